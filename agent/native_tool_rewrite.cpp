/*
 * Picks from a reply's tool call array the elements that belong to given invocations and writes
 * them back as JSON, and separately reads a time-out line at the top of a PowerShell call's text.
 * Both rewriting functions match on the element's id and return the empty text when the match is
 * not exact, so callers have to treat that as nothing to store. The time-out functions share the
 * range limits with the native call parser, so both ways of giving a time-out accept the same
 * seconds.
 */
#include "agent/native_tool_rewrite.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include "agent/native_tool_calls.h"

namespace {

// Malformed text, another JSON type and an array without elements all give null, so callers have
// one case to test.
Poco::JSON::Array::Ptr ParseArray(const std::string& text) {
    if (text.empty()) return nullptr;
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var value = parser.parse(text);
        if (value.type() != typeid(Poco::JSON::Array::Ptr)) return nullptr;
        Poco::JSON::Array::Ptr array = value.extract<Poco::JSON::Array::Ptr>();
        return array && array->size() > 0 ? array : nullptr;
    } catch (...) {
        return nullptr;
    }
}

// Null marks an element that is not an object; both callers pass over it.
Poco::JSON::Object::Ptr ElementObject(const Poco::JSON::Array::Ptr& array, size_t i) {
    const Poco::Dynamic::Var item = array->get(static_cast<unsigned>(i));
    if (item.type() != typeid(Poco::JSON::Object::Ptr)) return nullptr;
    return item.extract<Poco::JSON::Object::Ptr>();
}

// The element's "id" as text; false when it cannot be read as one.
bool ReadId(const Poco::JSON::Object::Ptr& element, std::string& id) {
    // An id sent as a number is compared as text, so 7 matches "7". A null id counts as
    // unreadable.
    try {
        if (!element->has("id")) return false;
        const Poco::Dynamic::Var value = element->get("id");
        if (value.isEmpty()) return false;
        id = value.isString() ? value.extract<std::string>() : value.convert<std::string>();
        return true;
    } catch (...) {
        return false;
    }
}

// Written without indentation. The elements are the parsed objects themselves, so members this
// code never looks at are written out too.
std::string Compact(const Poco::JSON::Array::Ptr& array) {
    std::ostringstream out;
    Poco::JSON::Stringifier::stringify(array, out);
    return out.str();
}

std::string TrimBlanks(const std::string& text) {
    const char* const blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

// If several elements share the id, the first one is stored, since the loop ends once one is
// chosen.
std::string RewriteAssistantToolCalls(const std::string& toolCallsJson, const std::string& toolCallId) {
    try {
        const Poco::JSON::Array::Ptr array = ParseArray(toolCallsJson);
        if (!array) return std::string();
        // Only an exact id: storing another call would leave it unanswered.
        if (toolCallId.empty()) return std::string();
        Poco::JSON::Object::Ptr chosen;
        for (size_t i = 0; i < array->size() && !chosen; ++i) {
            const Poco::JSON::Object::Ptr element = ElementObject(array, i);
            std::string id;
            if (element && ReadId(element, id) && id == toolCallId) chosen = element;
        }
        if (!chosen) return std::string();
        Poco::JSON::Array::Ptr out = new Poco::JSON::Array;
        out->add(chosen);
        return Compact(out);
    } catch (...) {
        return std::string();
    }
}

// The result is all or nothing. For a reply with ids a, b and c, invocations c and a give the
// array c, a; invocations a and a, or a and d, give the empty text.
std::string RewriteAssistantToolCallsForBatch(const std::string& toolCallsJson,
                                              const std::vector<ToolInvocation>& calls) {
    if (toolCallsJson.empty() || calls.empty()) return std::string();
    try {
        const Poco::JSON::Array::Ptr array = ParseArray(toolCallsJson);
        if (!array) return std::string();
        std::map<std::string, Poco::JSON::Object::Ptr> byId;
        for (size_t i = 0; i < array->size(); ++i) {
            const Poco::JSON::Object::Ptr element = ElementObject(array, i);
            std::string id;
            // An element without a usable id is left out of the map and does not spoil the batch,
            // since no invocation can name it.
            if (!element || !ReadId(element, id) || id.empty()) continue;
            // Two calls under one id cannot both be answered.
            if (!byId.emplace(id, element).second) return std::string();
        }
        Poco::JSON::Array::Ptr out = new Poco::JSON::Array;
        std::map<std::string, bool> used;
        for (const ToolInvocation& call : calls) {
            const auto found = byId.find(call.toolCallId);
            // An empty id, a second use of one id and an id the reply lacks each refuse the whole
            // batch, even when earlier calls matched.
            if (call.toolCallId.empty() || used.count(call.toolCallId) || found == byId.end())
                return std::string();
            used[call.toolCallId] = true;
            out->add(found->second);
        }
        return out->size() > 0 ? Compact(out) : std::string();
    } catch (...) {
        return std::string();
    }
}

// Digits have to fill the whole trimmed text: "20" gives 20000 ms, while "20s" stops the
// conversion early and is refused. On failure `timeoutMs` is left at 0.
bool ParseTimeoutSecondsValue(const std::string& text, int& timeoutMs) {
    timeoutMs = 0;
    const std::string trimmed = TrimBlanks(text);
    if (trimmed.empty()) return false;
    // strtoull reports overflow through errno but does not clear it on success, so an older ERANGE
    // would refuse a good value.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(trimmed.c_str(), &end, 10);
    if (errno == ERANGE || end != trimmed.c_str() + trimmed.size()) return false;
    // strtoull wraps a minus sign around; such a value is far out of range.
    if (value < static_cast<unsigned long long>(kPowerShellTimeoutMinSeconds) ||
        value > static_cast<unsigned long long>(kPowerShellTimeoutMaxSeconds))
        return false;
    timeoutMs = static_cast<int>(value * 1000);
    return true;
}

// Touches nothing unless the name is powershell and the first line starts with one of the two
// prefixes. "@timeout=60" above "Get-Date" leaves 60000 ms and the text "Get-Date".
void ParseLegacyTimeoutPrefix(ToolInvocation& call) {
    if (call.name != "powershell" || call.args.empty()) return;
    const size_t lf = call.args.find('\n');
    // Without a line break `lf` is npos and this takes the whole text, so a lone time-out line is
    // still recognised and then refused below.
    std::string first = call.args.substr(0, lf);
    if (!first.empty() && first.back() == '\r') first.pop_back();
    first = TrimBlanks(first);
    std::string value;
    // 9 and 17 are the lengths of the two prefixes and must change with them.
    if (first.rfind("@timeout=", 0) == 0)
        value = first.substr(9);
    else if (first.rfind("@timeout_seconds=", 0) == 0)
        value = first.substr(17);
    else
        return;
    int timeoutMs = 0;
    // The arguments are left as they were on this path, so the refused call still shows what was
    // sent.
    if (lf == std::string::npos || !ParseTimeoutSecondsValue(value, timeoutMs)) {
        call.valid = false;
        call.error = "PowerShell @timeout must be followed by a command and use an integer from " +
                     PowerShellTimeoutRangeText() + ".";
        return;
    }
    // The command starts after the line break and loses the blanks at both ends; if only blanks
    // followed, it ends up empty and is refused next.
    call.timeoutMs = timeoutMs;
    call.args = TrimBlanks(call.args.substr(lf + 1));
    if (call.args.empty()) {
        call.valid = false;
        call.error = "PowerShell @timeout must be followed by a command.";
    }
}
