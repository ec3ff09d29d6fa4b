/*
 * Converts the JSON tool calls of a model reply into invocations whose arguments are the
 * line-based text the tools read. ParseNativeToolCalls walks the array, refuses a call with
 * unusable arguments, hands the rest to NativeArgumentsToLegacyArgs and validates the result. The
 * conversion reads members through small helpers that turn missing, null and unreadable values
 * into the empty text, so a tool's branch can fall back on the "args" member. Parse exceptions are
 * caught here and end as an error text, an empty result or a skipped element.
 */
#include "agent/native_tool_calls.h"

#include <sstream>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include "app/elided_tool_call_marker.h"
#include "app/glyphs.h"
#include "app/json_count.h"
#include "tools/core/tool_call_parser.h"
#include "tools/core/tool_registry.h"

namespace {

// Puts the shared constant first and unchanged, so a test for that beginning still matches with
// the advice appended.
const std::string kInvalidJsonRefusal =
    std::string(kNativeInvalidJsonError) +
    " No tool was executed. Reissue the complete tool call using the parameter names from the tool catalog.";

// The member names a model uses for "the path", tried in this order.
const char* const kPathAliases[] = {"path", "file_path", "filepath", "file", "filename", "directory", "dir"};

// Malformed text throws here; both callers run it inside a try block.
Poco::Dynamic::Var ParseJson(const std::string& text) {
    Poco::JSON::Parser parser;
    return parser.parse(text);
}

// Null stands for malformed text as well as for valid JSON of another kind, such as "[1]" or "5".
Poco::JSON::Object::Ptr ParseObject(const std::string& text) {
    try {
        const Poco::Dynamic::Var value = ParseJson(text.empty() ? "{}" : text);
        if (value.type() == typeid(Poco::JSON::Object::Ptr)) return value.extract<Poco::JSON::Object::Ptr>();
    } catch (...) {
    }
    return nullptr;
}

// Objects and arrays are written back as JSON before the general conversion is tried. A failed
// conversion gives the empty text, which callers can't tell from an absent member.
std::string VarToText(const Poco::Dynamic::Var& value) {
    try {
        if (value.isEmpty()) return std::string();
        if (value.isString()) return value.extract<std::string>();
        std::ostringstream out;
        if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
            Poco::JSON::Stringifier::stringify(value.extract<Poco::JSON::Object::Ptr>(), out);
            return out.str();
        }
        if (value.type() == typeid(Poco::JSON::Array::Ptr)) {
            Poco::JSON::Stringifier::stringify(value.extract<Poco::JSON::Array::Ptr>(), out);
            return out.str();
        }
        return value.convert<std::string>();
    } catch (...) {
        return std::string();
    }
}

// A member read as a whole number; false when absent or unreadable.
bool ReadInt64(const Poco::JSON::Object::Ptr& object, const std::string& name, int64_t& out) {
    if (!object || !object->has(name)) return false;
    try {
        const Poco::Dynamic::Var value = object->get(name);
        if (value.isEmpty()) return false;
        // Booleans stay out of the whole-number check and go to the general conversion below, as
        // does a number sent as a string, such as "20".
        if (value.isNumeric() && !value.isBoolean()) {
            const auto whole = JsonWholeNumber(value, INT64_MIN, INT64_MAX);
            if (!whole) return false;
            out = *whole;
            return true;
        }
        out = value.convert<Poco::Int64>();
        return true;
    } catch (...) {
        return false;
    }
}

// An empty value does not end the search: {"path": "", "file": "a.txt"} gives "a.txt".
std::string FindAliasedPath(const Poco::JSON::Object::Ptr& object) {
    for (const char* alias : kPathAliases) {
        std::string value = GetJsonStringValue(object, alias);
        if (!value.empty()) return value;
    }
    return std::string();
}

// An empty string counts as not present, so such a call takes the fallback of its branch.
bool Present(const Poco::JSON::Object::Ptr& object, const std::string& name) {
    return !GetJsonStringValue(object, name).empty();
}

// The `handled` flag tells the caller whether the result is final, even when it is empty. Ranges 1
// to 20 and 40 to 60 give "1:20,40:60", a line break and the path; without a filled "ranges" array
// the single "start" and "end" pair is tried.
std::string ReadRangeArgs(const Poco::JSON::Object::Ptr& object, const std::string& path, bool& handled) {
    handled = false;
    Poco::JSON::Array::Ptr ranges;
    try {
        if (object->has("ranges") && object->get("ranges").type() == typeid(Poco::JSON::Array::Ptr))
            ranges = object->getArray("ranges");
    } catch (...) {
    }
    if (ranges && ranges->size() > 0) {
        // Set before the loop, so that a bad range returns the empty text as final and read_range
        // does not fall back on "args".
        handled = true;
        std::string list;
        for (size_t i = 0; i < ranges->size(); ++i) {
            Poco::JSON::Object::Ptr range;
            try {
                range = ranges->getObject(static_cast<unsigned>(i));
            } catch (...) {
            }
            int64_t start = 0;
            int64_t end = 0;
            if (!range || !ReadInt64(range, "start", start) || !ReadInt64(range, "end", end) || start <= 0 ||
                end <= 0)
                return std::string();  // one bad range spoils the call: no guessing
            if (!list.empty()) list += ",";
            list += std::to_string(start) + ":" + std::to_string(end);
        }
        return list + "\n" + path;
    }
    int64_t start = 0;
    int64_t end = 0;
    if (!ReadInt64(object, "start", start)) start = 0;
    if (!ReadInt64(object, "end", end)) end = 0;
    // Leaves `handled` false, so the caller tries "args" instead.
    if (start <= 0 || end <= 0) return std::string();
    handled = true;
    return std::to_string(start) + ":" + std::to_string(end) + "\n" + path;
}

// The fallback for a call that already carries legacy text: its "args" member is passed on as it
// stands.
std::string Generic(const Poco::JSON::Object::Ptr& object) {
    return GetJsonStringValue(object, "args");
}

}  // namespace

std::string PowerShellTimeoutRangeText() {
    return std::to_string(kPowerShellTimeoutMinSeconds) + "-" + std::to_string(kPowerShellTimeoutMaxSeconds) +
           " seconds";
}

// Missing, null and unreadable members all come back as the empty text. Code that must tell absent
// from bad, such as the time-out and the grep context, asks has() first.
std::string GetJsonStringValue(const Poco::JSON::Object::Ptr& object, const std::string& name) {
    if (!object) return std::string();
    try {
        if (!object->has(name)) return std::string();
        return VarToText(object->get(name));
    } catch (...) {
        return std::string();
    }
}

// Elements go through VarToText, so a nested object becomes its JSON text and an empty string
// keeps its place in the list.
std::vector<std::string> GetJsonStringArray(const Poco::JSON::Object::Ptr& object, const std::string& name) {
    std::vector<std::string> out;
    if (!object) return out;
    try {
        if (!object->has(name) || object->get(name).type() != typeid(Poco::JSON::Array::Ptr)) return out;
        const Poco::JSON::Array::Ptr array = object->getArray(name);
        for (size_t i = 0; array && i < array->size(); ++i) {
            const Poco::Dynamic::Var element = array->get(static_cast<unsigned>(i));
            if (element.isEmpty()) continue;
            out.push_back(VarToText(element));
        }
    } catch (...) {
        // A failure midway drops the elements read so far, so no caller acts on part of a list.
        out.clear();
    }
    return out;
}

bool IsJsonObjectText(const std::string& text) {
    return ParseObject(text) != nullptr;
}

std::string ListJsonObjectKeys(const std::string& text) {
    if (text.empty()) return std::string();
    const Poco::JSON::Object::Ptr object = ParseObject(text);
    if (!object) return std::string();
    std::vector<std::string> names;
    object->getNames(names);
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

// Absence and a bad value are kept apart: without the member the result is true with 0 ms, while
// null, a fraction or 10 is refused. A value of 20 gives 20000 ms.
bool ParseNativeTimeoutSeconds(const std::string& argumentsJson, int& timeoutMs, std::string& error) {
    error.clear();
    timeoutMs = 0;
    const Poco::JSON::Object::Ptr object = ParseObject(argumentsJson);
    if (!object) {
        error = "PowerShell timeout_seconds could not be parsed.";
        return false;
    }
    if (!object->has("timeout_seconds")) return true;
    int64_t seconds = 0;
    if (!ReadInt64(object, "timeout_seconds", seconds) || seconds < kPowerShellTimeoutMinSeconds ||
        seconds > kPowerShellTimeoutMaxSeconds) {
        error = "PowerShell timeout_seconds must be an integer from " + PowerShellTimeoutRangeText() + ".";
        return false;
    }
    // The range check comes first, so the product is at most 1,800,000 and fits an int.
    timeoutMs = static_cast<int>(seconds * 1000);
    return true;
}

// Each branch builds the text one tool reads, usually the path on the first line and the rest
// below it. When the member a branch depends on is missing or empty, most branches return the
// "args" text instead. An empty result is not an error here; ParseNativeToolCalls leaves that
// decision to the validation that follows.
std::string NativeArgumentsToLegacyArgs(const std::string& name, const std::string& argumentsJson) {
    if (name == "pwd") return std::string();
    // Passes the JSON on untouched, before the parse below could turn it into an empty text.
    if (name == "setup_connection") return argumentsJson;
    const Poco::JSON::Object::Ptr object = ParseObject(argumentsJson);
    if (!object) return std::string();

    // The first line break separates name from content, so the content may have line breaks of its
    // own. Missing content gives an empty second part, not a fallback.
    if (name == "python_create_script") {
        if (Present(object, "filename"))
            return GetJsonStringValue(object, "filename") + "\n" + GetJsonStringValue(object, "content");
        return Generic(object);
    }
    if (name == "write" || name == "overwrite_file" || name == "write_powershell_script") {
        if (Present(object, "path"))
            return GetJsonStringValue(object, "path") + "\n" + GetJsonStringValue(object, "content");
        return Generic(object);
    }
    // The two marker lines are written even when "old_str" or "new_str" is missing, which leaves
    // that section empty. Path a.txt with x and y becomes the lines a.txt, <<<OLD>>>, x,
    // <<<NEW>>>, y.
    if (name == "edit") {
        if (Present(object, "path"))
            return GetJsonStringValue(object, "path") + "\n<<<OLD>>>\n" +
                   GetJsonStringValue(object, "old_str") + "\n<<<NEW>>>\n" +
                   GetJsonStringValue(object, "new_str");
        return Generic(object);
    }
    if (name == "read" || name == "open" || name == "ls" || name == "mkdir" || name == "delete") {
        const std::string path = FindAliasedPath(object);
        return path.empty() ? Generic(object) : path;
    }
    // Tries "paths" as an array, then as plain text, then the single path names, then "args".
    // Several paths are joined one per line.
    if (name == "view_image") {
        const std::vector<std::string> paths = GetJsonStringArray(object, "paths");
        if (!paths.empty()) {
            std::string joined;
            for (size_t i = 0; i < paths.size(); ++i) joined += (i ? "\n" : "") + paths[i];
            return joined;
        }
        const std::string text = GetJsonStringValue(object, "paths");
        if (!text.empty()) return text;
        const std::string path = FindAliasedPath(object);
        return path.empty() ? Generic(object) : path;
    }
    if (name == "read_head") {
        const std::string path = FindAliasedPath(object);
        if (path.empty()) return Generic(object);
        // The count stays 40 when "lines" is absent, unreadable or beyond 32 bits. Any other whole
        // number is passed on as sent, zero and negatives included.
        std::string count = "40";
        int64_t lines = 0;
        if (ReadInt64(object, "lines", lines) && lines >= INT32_MIN && lines <= INT32_MAX)
            count = std::to_string(lines);
        return count + "\n" + path;
    }
    if (name == "read_range") {
        const std::string path = FindAliasedPath(object);
        if (path.empty()) return Generic(object);
        bool handled = false;
        std::string text = ReadRangeArgs(object, path, handled);
        return handled ? text : Generic(object);
    }
    if (name == "grep") {
        if (!Present(object, "pattern")) return Generic(object);
        int64_t context = 0;
        // A context that is present but unusable empties the whole text instead of searching with
        // a guessed value; an absent one stays 0.
        if (object->has("context") && (!ReadInt64(object, "context", context) || context < 0))
            return std::string();
        std::string text =
            "@context=" + std::to_string(context) + "\n" + GetJsonStringValue(object, "pattern");
        const std::string path = GetJsonStringValue(object, "path");
        if (!path.empty()) text += "\n" + path;
        return text;
    }
    if (name == "python_run_script") {
        if (!Present(object, "script")) return Generic(object);
        std::string text = GetJsonStringValue(object, "script");
        // The loop takes each argument by value because it edits it. One argument fills one line,
        // so a line break inside it would split it in two; "a\nb" is sent as "a b".
        for (std::string arg : GetJsonStringArray(object, "argv")) {
            for (char& c : arg)
                if (c == '\r' || c == '\n') c = ' ';
            text += "\n" + arg;
        }
        return text;
    }
    return Generic(object);
}

// The checks run in a fixed order and the first failure decides the error text. A refused call is
// still added, so it keeps its place and id and the calls after it are still read; an element
// without a function object is skipped and leaves no entry.
std::vector<ToolInvocation> ParseNativeToolCalls(const std::string& toolCallsJson) {
    std::vector<ToolInvocation> calls;
    if (toolCallsJson.empty()) return calls;
    Poco::JSON::Array::Ptr array;
    try {
        const Poco::Dynamic::Var value = ParseJson(toolCallsJson);
        if (value.type() != typeid(Poco::JSON::Array::Ptr)) return calls;
        array = value.extract<Poco::JSON::Array::Ptr>();
    } catch (...) {
        return calls;
    }
    for (size_t i = 0; array && i < array->size(); ++i) {
        Poco::JSON::Object::Ptr element;
        Poco::JSON::Object::Ptr function;
        try {
            const Poco::Dynamic::Var item = array->get(static_cast<unsigned>(i));
            if (item.type() != typeid(Poco::JSON::Object::Ptr)) continue;
            element = item.extract<Poco::JSON::Object::Ptr>();
            if (!element->has("function") ||
                element->get("function").type() != typeid(Poco::JSON::Object::Ptr))
                continue;
            function = element->getObject("function");
        } catch (...) {
            continue;
        }
        ToolInvocation call;
        call.toolCallId = GetJsonStringValue(element, "id");
        call.name = GetJsonStringValue(function, "name");
        // Absent or null arguments are refused, while an empty string passes as "{}". Starting
        // from true makes a failed lookup count as missing.
        bool missing = true;
        try {
            missing = !function->has("arguments") || function->get("arguments").isEmpty();
        } catch (...) {
        }
        const std::string arguments = missing ? std::string() : GetJsonStringValue(function, "arguments");
        // Filled in before the checks, so refused calls carry their raw text too.
        call.rawText = "[native tool_call] " + call.name + "(" + arguments + ")";

        if (missing || !IsJsonObjectText(arguments)) {
            call.error = kInvalidJsonRefusal;
            calls.push_back(std::move(call));
            continue;
        }
        // The time-out travels in its own field and is read from the JSON now, because the legacy
        // text made below does not contain it.
        if (call.name == "powershell") {
            std::string error;
            if (!ParseNativeTimeoutSeconds(arguments, call.timeoutMs, error)) {
                call.error = error;
                calls.push_back(std::move(call));
                continue;
            }
        }
        // Looks at the raw JSON, before the conversion picks out single members and drops the
        // rest.
        if (IsElidedToolCallText(arguments)) {
            call.error = RejectElidedToolArguments(arguments);
            calls.push_back(std::move(call));
            continue;
        }
        call.args = NativeArgumentsToLegacyArgs(call.name, arguments);
        // Tested after the arguments, so an unnamed call with broken JSON gets the JSON refusal.
        if (call.name.empty()) {
            call.error = "tool call missing function name";
            calls.push_back(std::move(call));
            continue;
        }
        std::string error;
        call.valid = ValidateToolNameAndArgs(call.name, call.args, error);
        if (!call.valid) {
            // The keys are listed only when the conversion produced nothing from a non-empty
            // argument text. If a grep call sends just {"query": "x"}, it has neither "pattern"
            // nor "args", so a validation error would also name "query". For "{}" there are no
            // keys and the error stays as it is.
            const std::string keys =
                call.args.empty() && !arguments.empty() ? ListJsonObjectKeys(arguments) : std::string();
            if (!keys.empty())
                error += " (your tool call sent JSON argument keys: " + keys +
                         " " GLYPH_EM_DASH
                         " none match this tool's parameter schema; use the parameter names from the tool "
                         "catalog)";
            call.error = error;
        }
        calls.push_back(std::move(call));
    }
    return calls;
}
