#pragma once

// The process-wide registry of the tools the model and the user may call,
// and how one call is dispatched to its tool. This library holds no tools:
// each tool library exports one registration function, and the
// application's wiring calls them all once at start-up, before any window or
// worker looks a tool up. Never changed afterwards, so lookups need no lock.

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/core/tool_context.h"
#include "tools/core/tool_invocation.h"
#include "tools/core/tool_result.h"
#include "tools/core/tool_run_result.h"

enum class ToolPolicyKind : int { None = 0, ControlledWrite = 1, ApprovalCard = 2 };

struct ToolPolicy {
    ToolPolicyKind kind = ToolPolicyKind::None;
    bool read_only = false;
    bool mutates = false;
    bool reads_outside_cwd = false;
    bool write_root_scoped = false;
    int level_a = 0;
    int level_b = 0;
    bool async = false;
    bool background_worker = false;
    bool policy_enforced = false;
    std::string note;

    static ToolPolicy ReadOnly(std::string note, bool readsOutsideCwd, bool policyEnforced);
    static ToolPolicy ControlledWrite(std::string note);
};

enum class DispatchStatus : int { Completed = 0, Async = 1, Error = 2 };

struct DispatchOutcome {
    DispatchStatus status = DispatchStatus::Error;
    ToolRunResult result;
};

// The long-running workers a call may need. None is built yet, so a call
// gets none.
struct DispatchDeps {};

struct ToolSpec {
    std::string name;
    std::string description;
    std::string parameters;  // JSON object schema
    ToolPolicy policy;
    bool batch_safe = false;
    std::string display_name;
    std::string icon;
    std::function<bool(const std::string& args, std::string& error)> validator;
    std::function<DispatchOutcome(const ToolInvocation&, const ToolContext&, const DispatchDeps&)> executor;
};

class ToolRegistry {
public:
    static ToolRegistry& Instance();

    // Lookup by name, ignoring surrounding blanks and ASCII case.
    const ToolSpec* Find(const std::string& name) const;
    std::vector<const ToolSpec*> ListSpecs() const;
    // The native function definitions of every tool, as a JSON array text.
    std::string BuildNativeToolsJson() const;
    // The safety summary for the native system prompt.
    std::string SafetySummary() const;

    // Files a spec under its key; a second spec with the same key replaces
    // the first and keeps its place.
    void IndexTool(ToolSpec spec);
    // Files a spec built from its parts (display name and icon empty).
    void AddTool(std::string name, std::string description, std::string parameters, ToolPolicy policy,
                 bool batchSafe, decltype(ToolSpec::validator) validator,
                 decltype(ToolSpec::executor) executor);

private:
    ToolRegistry() = default;

    std::unordered_map<std::string, ToolSpec> m_byKey;
    std::vector<std::string> m_order;
};

std::string ToolRegistryKey(const std::string& name);

// Without leading and trailing space, tab, CR and LF.
std::string TrimToolCallText(const std::string& text);

// Known tool and arguments its validator accepts; else `error` says why.
bool ValidateToolNameAndArgs(const std::string& name, const std::string& args, std::string& error);

// The one-line text a card shows for the call.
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

// Dispatch (InvokeRegisteredTool) lives beside the registry.
#include "tools/core/tool_dispatch.h"
