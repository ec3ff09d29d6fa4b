/*
 * Holds the table of tools, built once from an installed builder, and derives from it texts that
 * describe the tools. InstallBuilder has to come first; Instance then fills the table through
 * IndexTool, and Find and ListSpecs read it. The native tools JSON and the name list are made once
 * from the finished table and kept. ValidateToolNameAndArgs and the result builders look a call's
 * spec up by name, while the call preview goes by the name alone. The state shared between threads
 * is guarded by a mutex, atomics and once-flags.
 */
#include "tools/core/tool_registry.h"

#include <atomic>
#include <mutex>
#include <sstream>
#include <typeinfo>

#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include "app/elided_tool_call_marker.h"
#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "tools/core/tool_call_parser.h"

ToolPolicy ToolPolicy::ReadOnly(std::string note, bool readsOutsideCwd, bool policyEnforced) {
    ToolPolicy policy;
    policy.readOnly = true;
    policy.readsOutsideCwd = readsOutsideCwd;
    policy.policyEnforced = policyEnforced;
    policy.note = std::move(note);
    return policy;
}

ToolPolicy ToolPolicy::ControlledWrite(std::string note) {
    ToolPolicy policy;
    policy.kind = ToolPolicyKind::ControlledWrite;
    policy.mutates = true;
    policy.writeRootScoped = true;
    policy.backgroundWorker = true;
    policy.note = std::move(note);
    return policy;
}

// Storing and finding both go through this key, so " Read" and "read" are the same tool. Only
// ASCII letters are folded, so the key does not change with the locale.
std::string ToolRegistryKey(const std::string& name) {
    std::string key = TrimToolCallText(name);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

namespace {

// Held in a function-local static: the builder may be installed from another
// file's static initialiser, before this file's globals would be set up.
struct BuilderSlot {
    std::mutex mutex;
    ToolSpecBuilder builder;
};

BuilderSlot& Slot() {
    static BuilderSlot slot;
    return slot;
}

// Set once, after the table is filled. Its release store pairs with the acquire loads, so a thread
// that sees true also sees the finished table.
std::atomic<bool> g_registryBuilt{false};
std::atomic<int> g_registryBuilds{0};
std::atomic<int> g_nativeJsonBuilds{0};
std::atomic<int> g_nameListBuilds{0};

// Hands out a copy so that the builder runs without the mutex held; the build takes that mutex
// itself at its end.
ToolSpecBuilder InstalledBuilder() {
    std::lock_guard<std::mutex> lock(Slot().mutex);
    return Slot().builder;
}

}  // namespace

bool ToolRegistry::InstallBuilder(ToolSpecBuilder builder) {
    std::lock_guard<std::mutex> lock(Slot().mutex);
    // Refused once the table exists, as it is never built a second time. Until then a later
    // builder replaces the earlier one.
    if (g_registryBuilt.load(std::memory_order_acquire)) return false;
    Slot().builder = std::move(builder);
    return true;
}

ToolRegistry& ToolRegistry::Instance() {
    static ToolRegistry registry;
    static std::once_flag once;
    if (g_registryBuilt.load(std::memory_order_acquire)) return registry;
    // Copied, not taken: a builder that throws is still there for the
    // next call.
    const ToolSpecBuilder builder = InstalledBuilder();
    // The once-flag is not spent here, so a call made before any builder is installed gets the
    // empty registry and a later call can still build it.
    if (!builder) return registry;
    std::call_once(once, [&builder] {
        // If the builder throws, call_once leaves the flag unset and the next call tries again,
        // with no spec indexed yet. The builder must not call Instance itself: the built flag is
        // still false, and it would enter the same call_once from within.
        std::vector<ToolSpec> specs = builder();
        for (ToolSpec& spec : specs) registry.IndexTool(std::move(spec));
        registry.m_built = true;
        g_registryBuilds.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard<std::mutex> lock(Slot().mutex);
        // Last of all, because other threads skip the once-flag as soon as they see it set.
        g_registryBuilt.store(true, std::memory_order_release);
    });
    return registry;
}

ToolRegistryBuildCounts ToolRegistry::BuildCounts() {
    ToolRegistryBuildCounts counts;
    counts.registry = g_registryBuilds.load();
    counts.nativeToolsJson = g_nativeJsonBuilds.load();
    counts.toolNameList = g_nameListBuilds.load();
    return counts;
}

void ToolRegistry::IndexTool(ToolSpec spec) {
    std::string key = ToolRegistryKey(spec.name);
    if (key.empty()) return;
    // The check precedes the store below, which would create the entry. A name registered twice
    // keeps its first place in the order but takes the later spec.
    if (!m_byKey.count(key)) m_order.push_back(key);
    m_byKey[std::move(key)] = std::move(spec);
}

const ToolSpec* ToolRegistry::Find(const std::string& name) const {
    auto it = m_byKey.find(ToolRegistryKey(name));
    return it == m_byKey.end() ? nullptr : &it->second;
}

// Registration order, not the map's order; the tools JSON, the name list and the safety summary
// all inherit it.
std::vector<const ToolSpec*> ToolRegistry::ListSpecs() const {
    std::vector<const ToolSpec*> specs;
    specs.reserve(m_order.size());
    for (const std::string& key : m_order)
        if (auto it = m_byKey.find(key); it != m_byKey.end()) specs.push_back(&it->second);
    return specs;
}

std::string DescribeToolSafety(const ToolSpec& spec) {
    const ToolPolicy& policy = spec.policy;
    std::vector<std::string> phrases;
    if (policy.readOnly) phrases.emplace_back("read-only");
    if (policy.readsOutsideCwd) phrases.emplace_back("may inspect absolute local paths outside cwd");
    if (policy.mutates) phrases.emplace_back("mutates files/folders");
    if (policy.writeRootScoped) phrases.emplace_back("trusted-write-root scoped");
    if (policy.kind == ToolPolicyKind::ApprovalCard) phrases.emplace_back("requires approval");
    if (policy.policyEnforced) phrases.emplace_back("policy-enforced");
    if (phrases.empty()) return std::string();
    // Begins with a blank because the text is appended straight to the description. A policy with
    // only readOnly and policyEnforced set gives " Safety: read-only; policy-enforced."
    std::string text = " Safety: ";
    for (size_t i = 0; i < phrases.size(); ++i) text += (i ? "; " : "") + phrases[i];
    return text + ".";
}

namespace {

Poco::JSON::Object::Ptr ParametersObject(const std::string& parameters) {
    if (!parameters.empty()) {
        try {
            Poco::JSON::Parser parser;
            Poco::Dynamic::Var parsed = parser.parse(parameters);
            // Valid JSON that is not an object, such as "[]", also ends at the bare schema, so a
            // tool with unusable parameters is still offered.
            if (parsed.type() == typeid(Poco::JSON::Object::Ptr))
                return parsed.extract<Poco::JSON::Object::Ptr>();
        } catch (const Poco::Exception&) {
            // offered with the bare schema below
        }
    }
    Poco::JSON::Object::Ptr bare = new Poco::JSON::Object();
    bare->set("type", "object");
    return bare;
}

}  // namespace

// Each tool becomes an object of type "function" whose "function" member holds the name, the
// description with its safety sentence, and the parameter schema. The name keeps its registered
// spelling, not the folded key.
std::string BuildToolsJsonArray(const ToolRegistry& registry) {
    Poco::JSON::Array tools;
    for (const ToolSpec* spec : registry.ListSpecs()) {
        Poco::JSON::Object::Ptr function = new Poco::JSON::Object();
        function->set("name", spec->name);
        function->set("description", spec->description + DescribeToolSafety(*spec));
        function->set("parameters", ParametersObject(spec->parameters));
        Poco::JSON::Object::Ptr tool = new Poco::JSON::Object();
        tool->set("type", "function");
        tool->set("function", function);
        tools.add(tool);
    }
    std::ostringstream out;
    Poco::JSON::Stringifier::stringify(tools, out);
    return out.str();
}

const std::string& ToolRegistry::BuildNativeToolsJson() {
    static std::string text;
    static std::once_flag once;
    static const std::string none;
    const ToolRegistry& registry = Instance();
    // Must come before call_once: an early call would otherwise store the text of an empty
    // registry for the rest of the run. The text is returned by reference, so it never changes
    // after it is built.
    if (!registry.Built()) return none;
    std::call_once(once, [&registry] {
        text = BuildToolsJsonArray(registry);
        g_nativeJsonBuilds.fetch_add(1, std::memory_order_relaxed);
    });
    return text;
}

std::string JoinToolNames(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

const std::string& ToolRegistry::ToolNameList() {
    static std::string text;
    static std::once_flag once;
    static const std::string none;
    const ToolRegistry& registry = Instance();
    if (!registry.Built()) return none;
    std::call_once(once, [&registry] {
        std::vector<std::string> names;
        for (const ToolSpec* spec : registry.ListSpecs()) names.push_back(spec->name);
        text = JoinToolNames(names);
        g_nameListBuilds.fetch_add(1, std::memory_order_relaxed);
    });
    return text;
}

// Groups the tools by policy flag and writes a line for each group that has members. The groups
// overlap: a read-only tool that is also policy-enforced is named on both lines. The text is put
// together anew on each call, unlike the two cached ones.
std::string ToolRegistry::SafetySummary() const {
    std::vector<std::string> readOnly;
    std::vector<std::string> writes;
    std::vector<std::string> enforced;
    std::vector<std::string> cards;
    for (const ToolSpec* spec : ListSpecs()) {
        if (spec->policy.readOnly) readOnly.push_back(spec->name);
        if (spec->policy.mutates) writes.push_back(spec->name);
        if (spec->policy.policyEnforced) enforced.push_back(spec->name);
        if (spec->policy.kind == ToolPolicyKind::ApprovalCard) cards.push_back(spec->name);
    }
    std::string text = "Tool safety summary generated from ToolSpec metadata:\n";
    auto line = [&text](const std::vector<std::string>& names, const char* label, const char* tail) {
        if (!names.empty()) text += label + JoinToolNames(names) + tail;
    };
    line(readOnly, "  Read-only tools: ",
         ". These may inspect local paths outside the cwd when their tool/policy allows it.\n");
    line(
        writes, "  Controlled write/artifact tools: ",
        ". These use tool-specific path controls; native workspace writes stay scoped to trusted write roots "
        "(cwd, attached project, Skills, and explicit chat folder grants), and artifact helpers write only "
        "into the chat folder unless a project workflow explicitly writes project outputs.\n");
    line(enforced, "  Policy-enforced tools: ",
         ". Clearly read-only PowerShell inspection commands run immediately; broader valid PowerShell "
         "commands pause for approval; malformed commands are rejected.\n");
    line(cards, "  Approval-card tools: ", ". These pause for /approve or /deny before execution.\n");
    text +=
        "  Rule of thumb: use native read/file/artifact tools when they fit; use PowerShell for read-only "
        "inspection automatically and for broader developer/system automation only when the user approves "
        "the command.\n";
    return text;
}

// Checks in a fixed order: the name, then arguments copied from a shortened history entry, then
// the tool's own validator. The validator thus never sees elided text, and a tool without one
// accepts whatever passes the first two checks.
bool ValidateToolNameAndArgs(const std::string& name, const std::string& args, std::string& error) {
    error.clear();
    const ToolSpec* spec = ToolRegistry::Instance().Find(name);
    if (!spec) {
        error = "unknown tool: " + name;
        return false;
    }
    // Arguments copied from a shortened history entry would run only part
    // of the old call, whichever road the call came by.
    if (IsElidedToolCallText(args)) {
        error = RejectElidedToolArguments(args);
        return false;
    }
    if (spec->validator && !spec->validator(args, error)) {
        // The validator's return value decides; this only gives words to a refusal that brought
        // none.
        if (error.empty()) error = "Invalid arguments for " + spec->name + ".";
        return false;
    }
    return true;
}

namespace {

// The text up to its first LF, without trailing blanks and line ends.
std::string FirstPreviewLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() &&
           (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return line;
}

// At most `max` bytes, never ending inside a character: a cut that lands on
// a continuation byte moves back to that character's lead byte.
std::string CutAtCharacter(const std::string& text, size_t max) {
    if (text.size() <= max) return text;
    // text[cut] is the first byte left out. With max 120 and a three-byte character at bytes 119
    // to 121, the cut moves from 120 to 119 and the character is dropped whole.
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

constexpr size_t kPyEchoBytes = 120;

// What a setup_connection call is shown as, accepted or refused: the fixed
// words, the provider when it names one, and the model search when it could
// be one. No other value of the arguments (a key the model added among them)
// is ever repeated.
std::string SetupConnectionPreview(const std::string& args) {
    std::string provider, query;
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var value = parser.parse(args);
        if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
            const Poco::JSON::Object::Ptr object = value.extract<Poco::JSON::Object::Ptr>();
            if (object->has("provider") && object->get("provider").isString()) {
                const std::string text = object->getValue<std::string>("provider");
                if (text == "openrouter" || text == "openai" || text == "custom") provider = text;
            }
            if (object->has("model_query") && object->get("model_query").isString()) {
                const std::string text = object->getValue<std::string>("model_query");
                // A query is shown whole or not at all: over 100 bytes, changed by UTF-8 repair,
                // or holding a control character, it is left out.
                bool plain = text.size() <= 100 && RepairUtf8(text) == text;
                for (unsigned char c : text) plain = plain && c >= 0x20 && c != 0x7F;
                if (plain) query = text;
            }
        }
    } catch (...) {
    }
    std::string shown;
    if (!provider.empty()) shown = "provider " + provider;
    if (!query.empty()) shown += (shown.empty() ? "" : ", ") + std::string("model_query \"") + query + "\"";
    return shown.empty() ? "Open connection setup" : "Open connection setup (" + shown + ")";
}

}  // namespace

std::string FormatToolCallPreview(const ToolInvocation& call) {
    const std::string& name = call.name;
    // The command itself is what the user has to judge: shown exactly.
    if (name == "powershell") return call.args;
    if (name == "python_health") return "python_health";
    if (name == "xlsx_create_workbook") return "/xlsx_create_workbook";
    if (name == "setup_connection") return SetupConnectionPreview(call.args);
    if (name == "py") {
        // Trimmed first, so that a leading blank line does not empty the echo and a trailing one
        // does not add the dots: "\nx = 1\n" gives "/py x = 1". The dots stand for further lines,
        // not for a first line cut at the limit.
        const std::string code = TrimToolCallText(call.args);
        std::string echo = "/py " + CutAtCharacter(FirstPreviewLine(code), kPyEchoBytes);
        if (code.find('\n') != std::string::npos) echo += " ...";
        return echo;
    }
    // File content and edit blocks never reach the echo: only the path line.
    if (name == "python_create_script" || name == "write" || name == "overwrite_file" ||
        name == "write_powershell_script" || name == "edit") {
        // Not trimmed first: arguments that open with an empty line give the tool's name alone,
        // never a line of the content below.
        const std::string line = FirstPreviewLine(call.args);
        return line.empty() ? "/" + name : "/" + name + " " + line;
    }
    const std::string args = TrimToolCallText(call.args);
    return args.empty() ? "/" + name : "/" + name + " " + args;
}

ToolRunResult MakeToolRunResultFrom(const ToolInvocation& call, const std::string& icon,
                                    const std::string& title, const std::string& commandEcho,
                                    std::vector<std::string> chips, std::string body, std::string error,
                                    std::string detail) {
    ToolRunResult result;
    result.toolName = call.name.empty() ? "tool" : call.name;
    result.rawCallText = call.rawText;
    result.toolCallId = call.toolCallId;
    const ToolSpec* spec = ToolRegistry::Instance().Find(call.name);
    // The registered icon and title win over the ones passed in, which serve for an unknown tool
    // or a spec that leaves them empty.
    result.icon = spec && !spec->icon.empty() ? spec->icon : icon;
    result.title = spec && !spec->displayName.empty() ? spec->displayName : title;
    result.commandEcho = commandEcho;
    result.chips = std::move(chips);
    result.body = std::move(body);
    result.error = std::move(error);
    result.detail = std::move(detail);
    return result;
}

// Completed says that the tool ran to its end, not that it succeeded: a body with an error text
// gets the same status.
DispatchOutcome CompletedToolOutcome(const ToolInvocation& call, const std::string& icon,
                                     const std::string& title, const std::string& commandEcho,
                                     const ToolResult& body) {
    DispatchOutcome outcome;
    outcome.status = DispatchStatus::Completed;
    outcome.result = MakeToolRunResultFrom(call, icon, title, commandEcho, body.chips, body.output,
                                           body.error, body.detail);
    return outcome;
}
