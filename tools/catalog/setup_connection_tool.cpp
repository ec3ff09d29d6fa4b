#include "tools/catalog/setup_connection_tool.h"

#include <Poco/JSON/Parser.h>

#include "app/path_helpers.h"

namespace {

constexpr size_t kMaxArgsBytes = 512;
constexpr size_t kMaxQueryBytes = 100;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape at `at` (the backslash), or -1.
long EscapedUnit(const std::string& text, size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    long unit = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        const int digit = HexValue(text[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// False when a "\u" escape names half of a surrogate pair without its other
// half. Parsers differ in what they make of one (U+FFFD, CESU bytes, an
// error), so the text itself decides.
bool SurrogateEscapesPaired(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') continue;
        const long unit = EscapedUnit(text, i);
        if (unit < 0) {
            ++i;  // any other escape: its second character is not a backslash
            continue;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const long low = EscapedUnit(text, i + 6);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            i += 6;
        }
        i += 5;
    }
    return true;
}

bool IsQueryText(const std::string& query) {
    if (query.size() > kMaxQueryBytes) return false;
    for (unsigned char c : query)
        if (c < 0x20 || c == 0x7F) return false;
    // The wizard shows the query: it must be text.
    return RepairUtf8(query) == query;
}

}  // namespace

bool ParseSetupConnectionArgs(const std::string& args, std::string& provider, std::string& modelQuery) {
    if (args.size() > kMaxArgsBytes) return false;
    Poco::JSON::Object::Ptr object;
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var value = parser.parse(args);
        if (value.type() != typeid(Poco::JSON::Object::Ptr)) return false;
        object = value.extract<Poco::JSON::Object::Ptr>();
    } catch (...) {
        return false;
    }
    if (!object || !object->has("provider")) return false;
    std::vector<std::string> names;
    object->getNames(names);
    for (const std::string& name : names) {
        if (name != "provider" && name != "model_query") return false;
        if (!object->get(name).isString()) return false;
    }
    const std::string chosen = object->getValue<std::string>("provider");
    if (chosen != "openrouter" && chosen != "openai" && chosen != "custom") return false;
    const std::string query =
        object->has("model_query") ? object->getValue<std::string>("model_query") : std::string();
    if (!IsQueryText(query) || !SurrogateEscapesPaired(args)) return false;
    provider = chosen;
    modelQuery = query;
    return true;
}

bool ValidateSetupConnectionArgs(const std::string& args, std::string& error) {
    std::string provider, query;
    if (ParseSetupConnectionArgs(args, provider, query)) return true;
    error =
        "Use provider openrouter, openai or custom, and optional model_query (up to 100 bytes). Do not "
        "include API keys.";
    return false;
}

DispatchOutcome ExecuteSetupConnectionTool(const ToolInvocation& call, const ToolContext& context,
                                           const DispatchDeps&) {
    DispatchOutcome outcome = MakeCompletedToolOutcome(call, "setup_connection", "Set up AI provider");
    // The arguments are never echoed: only what the wizard is opened for.
    outcome.result.commandEcho = "Open connection setup";
    std::string provider, query;
    if (!ParseSetupConnectionArgs(call.args, provider, query)) {
        outcome.result.error = "Invalid setup request.";
        return outcome;
    }
    if (!context.connectionSetup) {
        outcome.result.error = "Connection setup is unavailable in this context.";
        return outcome;
    }
    outcome.result.body = context.connectionSetup(provider, query);
    return outcome;
}
