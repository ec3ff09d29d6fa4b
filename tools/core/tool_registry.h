#pragma once

// The process-wide registry of the tools the model and the user may call,
// and how one call is dispatched to its tool. This library holds no tools:
// the catalogue lives in a library above the tool bodies, and the
// application's wiring installs its builder before the first window; the
// first Instance() call builds the registry from it, once. Never changed
// afterwards, so lookups need no lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/core/tool_context.h"
#include "tools/core/tool_invocation.h"
#include "tools/core/tool_result.h"
#include "tools/core/tool_run_result.h"

enum class ToolPolicyKind : int32_t { None = 0, ControlledWrite = 1, ApprovalCard = 2 };

struct ToolPolicy {
    ToolPolicyKind kind = ToolPolicyKind::None;
    bool readOnly = false;
    bool mutates = false;
    bool readsOutsideCwd = false;
    bool writeRootScoped = false;
    int32_t levelA = 0;
    int32_t levelB = 0;
    bool async = false;             // the executor starts a worker and answers Async
    bool backgroundWorker = false;  // synchronous, but run on the background tool worker
    bool policyEnforced = false;    // the tool applies its own run-time policy to every call
    std::string note;

    static ToolPolicy ReadOnly(std::string note, bool readsOutsideCwd, bool policyEnforced);
    static ToolPolicy ControlledWrite(std::string note);
};

enum class DispatchStatus : int32_t { Completed = 0, Async = 1, Error = 2 };

struct DispatchOutcome {
    DispatchStatus status = DispatchStatus::Error;
    ToolRunResult result;
};

class GrepExecutor;
class CommandExecutor;
class PythonExecutor;
class PythonSessionManager;
class WebFetchExecutor;

// The long-running workers an executor may start, owned by the window. A
// missing one is null; an executor that needs it then fails with its own
// message.
struct DispatchDeps {
    GrepExecutor* grep = nullptr;
    CommandExecutor* command = nullptr;             // the powershell tool's (tools/exec)
    PythonExecutor* python = nullptr;               // the Python tools' (tools/exec)
    PythonSessionManager* pythonSession = nullptr;  // py's persistent sessions (tools/exec)
    WebFetchExecutor* webFetch = nullptr;           // web_fetch_url's (tools/web)
};

using ToolValidator = std::function<bool(const std::string& args, std::string& error)>;
using ToolExecutor =
    std::function<DispatchOutcome(const ToolInvocation&, const ToolContext&, const DispatchDeps&)>;

struct ToolSpec {
    std::string name;
    std::string description;
    std::string parameters;  // JSON object schema
    ToolPolicy policy;
    bool batchSafe = false;
    std::string displayName;  // empty: readers use their own title
    std::string icon;         // empty: readers use their own icon
    ToolValidator validator;  // empty: every argument text is accepted
    ToolExecutor executor;
    // Why no call of the tool can start on this machine (a missing program),
    // or ""; empty: it always can. Such a call is not asked about: it fails
    // at once with its executor's card.
    std::function<std::string()> startProblem;

    ToolSpec() = default;
    ToolSpec(ToolSpec&&) = default;
    ToolSpec& operator=(ToolSpec&&) = default;
    ToolSpec(const ToolSpec&) = delete;
    ToolSpec& operator=(const ToolSpec&) = delete;
};

// Makes the specs the registry is built from, in the order the model sees them.
using ToolSpecBuilder = std::function<std::vector<ToolSpec>()>;

// How often each once-only build has run in this process.
struct ToolRegistryBuildCounts {
    int registry = 0;
    int nativeToolsJson = 0;
    int toolNameList = 0;
};

class ToolRegistry {
public:
    // An empty registry; the process-wide one is Instance().
    ToolRegistry() = default;
    ToolRegistry(const ToolRegistry&) = delete;
    ToolRegistry& operator=(const ToolRegistry&) = delete;

    // Sets what Instance() builds the registry from. False once the
    // registry is built: it never changes afterwards.
    static bool InstallBuilder(ToolSpecBuilder builder);

    // The process-wide registry. The first call after a builder is installed
    // builds it, once, whatever the thread; concurrent callers wait. Without
    // a builder it stays empty and unbuilt, so a later install still takes
    // effect. An exception from the builder reaches the caller and the next
    // call builds again.
    static ToolRegistry& Instance();
    static ToolRegistryBuildCounts BuildCounts();

    // Lookup by name, ignoring surrounding blanks and ASCII case.
    const ToolSpec* Find(const std::string& name) const;
    std::vector<const ToolSpec*> ListSpecs() const;
    bool Built() const { return m_built; }

    // The native function definitions of every tool of Instance(), as one
    // JSON array text, built once after the registry is; the same bytes
    // for every request of the process. Empty while Instance() is unbuilt.
    static const std::string& BuildNativeToolsJson();
    // The names of every tool of Instance(), joined by ", ", built once.
    static const std::string& ToolNameList();
    // The safety summary for both system prompts, built per call.
    std::string SafetySummary() const;

    // Files a spec under its key; a blank key is dropped, a second spec with
    // the same key replaces the first and keeps its place.
    void IndexTool(ToolSpec spec);

private:
    std::unordered_map<std::string, ToolSpec> m_byKey;
    std::vector<std::string> m_order;
    bool m_built = false;
};

std::string ToolRegistryKey(const std::string& name);

// " Safety: " and the policy's phrases, or empty when it has none.
std::string DescribeToolSafety(const ToolSpec& spec);
// The native tool definitions of every spec of the registry, compact JSON.
std::string BuildToolsJsonArray(const ToolRegistry& registry);
std::string JoinToolNames(const std::vector<std::string>& names);

// Without leading and trailing space, tab, CR and LF.
std::string TrimToolCallText(const std::string& text);

// Known tool and arguments its validator accepts; else `error` says why.
bool ValidateToolNameAndArgs(const std::string& name, const std::string& args, std::string& error);

// The call in slash form, as every tool card shows it: "/" + name and the
// trimmed arguments; the write family and edit show only their path line,
// `py` its first code line cut at 120 bytes on a character (" ..." when
// more lines follow), `powershell` its arguments exactly, `python_health`
// its bare name and `xlsx_create_workbook` no arguments; `setup_connection`
// only "Open connection setup" with its provider and model search.
std::string FormatToolCallPreview(const ToolInvocation& call);

// A finished call's record from what its tool body returned.
ToolRunResult MakeToolRunResultFrom(const ToolInvocation& call, const std::string& icon,
                                    const std::string& title, const std::string& commandEcho,
                                    std::vector<std::string> chips, std::string body, std::string error,
                                    std::string detail);

// A completed outcome whose record comes from what a tool body returned.
DispatchOutcome CompletedToolOutcome(const ToolInvocation& call, const std::string& icon,
                                     const std::string& title, const std::string& commandEcho,
                                     const ToolResult& body);
