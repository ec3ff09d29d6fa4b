#include "tools/core/tool_registry.h"

#include <sstream>

#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include "app/glyphs.h"

ToolPolicy ToolPolicy::ReadOnly(std::string note, bool readsOutsideCwd, bool policyEnforced) {
    ToolPolicy policy;
    policy.read_only = true;
    policy.reads_outside_cwd = readsOutsideCwd;
    policy.policy_enforced = policyEnforced;
    policy.note = std::move(note);
    return policy;
}

ToolPolicy ToolPolicy::ControlledWrite(std::string note) {
    ToolPolicy policy;
    policy.kind = ToolPolicyKind::ControlledWrite;
    policy.mutates = true;
    policy.write_root_scoped = true;
    policy.background_worker = true;
    policy.note = std::move(note);
    return policy;
}

std::string ToolRegistryKey(const std::string& name) {
    std::string key = TrimToolCallText(name);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

ToolRegistry& ToolRegistry::Instance() {
    static ToolRegistry registry;
    return registry;
}

void ToolRegistry::AddTool(std::string name, std::string description, std::string parameters,
                           ToolPolicy policy, bool batchSafe, decltype(ToolSpec::validator) validator,
                           decltype(ToolSpec::executor) executor) {
    ToolSpec spec;
    spec.name = std::move(name);
    spec.description = std::move(description);
    spec.parameters = std::move(parameters);
    spec.policy = std::move(policy);
    spec.batch_safe = batchSafe;
    spec.validator = std::move(validator);
    spec.executor = std::move(executor);
    IndexTool(std::move(spec));
}

void ToolRegistry::IndexTool(ToolSpec spec) {
    const std::string key = ToolRegistryKey(spec.name);
    if (key.empty()) return;
    if (!m_byKey.count(key)) m_order.push_back(key);
    m_byKey[key] = std::move(spec);
}

const ToolSpec* ToolRegistry::Find(const std::string& name) const {
    auto it = m_byKey.find(ToolRegistryKey(name));
    return it == m_byKey.end() ? nullptr : &it->second;
}

std::vector<const ToolSpec*> ToolRegistry::ListSpecs() const {
    std::vector<const ToolSpec*> specs;
    specs.reserve(m_order.size());
    for (const std::string& key : m_order)
        if (auto it = m_byKey.find(key); it != m_byKey.end()) specs.push_back(&it->second);
    return specs;
}

std::string ToolRegistry::BuildNativeToolsJson() const {
    Poco::JSON::Array tools;
    for (const ToolSpec* spec : ListSpecs()) {
        Poco::JSON::Object::Ptr function = new Poco::JSON::Object();
        function->set("name", spec->name);
        function->set("description", spec->description);
        try {
            Poco::JSON::Parser parser;
            function->set("parameters", parser.parse(spec->parameters));
        } catch (const Poco::Exception&) {
            Poco::JSON::Object::Ptr empty = new Poco::JSON::Object();
            empty->set("type", "object");
            empty->set("properties", Poco::JSON::Object::Ptr(new Poco::JSON::Object()));
            function->set("parameters", empty);
        }
        Poco::JSON::Object::Ptr tool = new Poco::JSON::Object();
        tool->set("type", "function");
        tool->set("function", function);
        tools.add(tool);
    }
    std::ostringstream out;
    Poco::JSON::Stringifier::stringify(tools, out);
    return out.str();
}

std::string ToolRegistry::SafetySummary() const {
    std::string readOnly;
    std::string writes;
    std::string cards;
    std::string enforced;
    auto add = [](std::string& list, const std::string& name) { list += (list.empty() ? "" : ", ") + name; };
    for (const ToolSpec* spec : ListSpecs()) {
        if (spec->policy.kind == ToolPolicyKind::ApprovalCard) add(cards, spec->name);
        if (spec->policy.read_only) add(readOnly, spec->name);
        if (spec->policy.mutates) add(writes, spec->name);
        if (spec->policy.policy_enforced) add(enforced, spec->name);
    }
    std::string text = "Tool safety summary:\n";
    if (!readOnly.empty()) text += "  Read-only tools: " + readOnly + "\n";
    if (!writes.empty()) text += "  Controlled write/artifact tools: " + writes + "\n";
    if (!enforced.empty()) text += "  Policy-enforced tools: " + enforced + "\n";
    if (!cards.empty()) text += "  Approval-card tools: " + cards + "\n";
    return text;
}

bool ValidateToolNameAndArgs(const std::string& name, const std::string& args, std::string& error) {
    error.clear();
    const ToolSpec* spec = ToolRegistry::Instance().Find(name);
    if (!spec) {
        error = "Unknown tool: " + TrimToolCallText(name);
        return false;
    }
    if (spec->validator && !spec->validator(args, error)) {
        if (error.empty()) error = "Invalid arguments for " + spec->name + ".";
        return false;
    }
    return true;
}

std::string FormatToolCallPreview(const ToolInvocation& call) {
    const std::string args = TrimToolCallText(call.args);
    return args.empty() ? call.name : call.name + " " + args;
}

ToolRunResult MakeToolRunResultFrom(const ToolInvocation& call, const std::string& icon,
                                    const std::string& title, const std::string& commandEcho,
                                    std::vector<std::string> chips, std::string body, std::string error,
                                    std::string detail) {
    ToolRunResult result;
    result.tool_name = call.name.empty() ? "tool" : call.name;
    result.raw_call_text = call.raw_text;
    result.tool_call_id = call.tool_call_id;
    const ToolSpec* spec = ToolRegistry::Instance().Find(call.name);
    result.icon = spec && !spec->icon.empty() ? spec->icon : icon;
    result.title = spec && !spec->display_name.empty() ? spec->display_name : title;
    result.command_echo = commandEcho;
    result.chips = std::move(chips);
    result.body = std::move(body);
    result.error = std::move(error);
    result.detail = std::move(detail);
    return result;
}

DispatchOutcome CompletedToolOutcome(const ToolInvocation& call, const std::string& icon,
                                     const std::string& title, const std::string& commandEcho,
                                     const ToolResult& body) {
    DispatchOutcome outcome;
    outcome.status = DispatchStatus::Completed;
    outcome.result = MakeToolRunResultFrom(call, icon, title, commandEcho, body.tags, body.output, body.error,
                                           body.detail);
    return outcome;
}
