#include "tools/core/tool_call_parser.h"

#include <Poco/JSON/Parser.h>

#include "tools/core/tool_registry.h"

namespace {

constexpr size_t kMaxBlockBytes = 65536;
const std::string kOpener = "<tool_call>";
const std::string kCloser = "</tool_call>";
const std::string kFormat = "<tool_call><name>TOOL_NAME</name><args>ARGS</args></tool_call>";

// First opener outside <think> ... </think>.
size_t FindOpener(const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        const size_t open = text.find(kOpener, at);
        const size_t think = text.find("<think>", at);
        if (open == std::string::npos) return std::string::npos;
        if (think != std::string::npos && think < open) {
            const size_t thinkEnd = text.find("</think>", think);
            if (thinkEnd == std::string::npos) return std::string::npos;
            at = thinkEnd + 8;
            continue;
        }
        return open;
    }
    return std::string::npos;
}

bool Between(const std::string& body, const std::string& open, const std::string& close, std::string& out) {
    const size_t a = body.find(open);
    if (a == std::string::npos) return false;
    const size_t b = body.find(close, a + open.size());
    if (b == std::string::npos) return false;
    out = body.substr(a + open.size(), b - a - open.size());
    return true;
}

void Validate(ToolInvocation& call) {
    std::string error;
    call.valid = ValidateToolNameAndArgs(call.name, call.args, error);
    call.error = error;
}

}  // namespace

ParsedToolCalls ParseToolCallsFromText(const std::string& text) {
    ParsedToolCalls parsed;
    parsed.visible_text = text;
    const size_t open = FindOpener(text);
    if (open == std::string::npos) return parsed;
    const size_t close = text.find(kCloser, open + kOpener.size());
    const size_t end = close == std::string::npos ? text.size() : close + kCloser.size();
    const std::string block = text.substr(open, end - open);
    const std::string preview = block.size() > 1300 ? block.substr(0, 1300) + "..." : block;
    if (close == std::string::npos || block.size() > kMaxBlockBytes) {
        parsed.errors.push_back({preview, close == std::string::npos
                                              ? "Tool call block was not closed. Use exactly: " + kFormat
                                              : "Tool call block is too large (over 65536 bytes)."});
        return parsed;
    }
    const std::string body = text.substr(open + kOpener.size(), close - open - kOpener.size());
    std::string name;
    if (!Between(body, "<name>", "</name>", name) || TrimToolCallText(name).empty()) {
        parsed.errors.push_back({preview, "Tool call is missing its <name> tag. Use exactly: " + kFormat});
        return parsed;
    }
    std::string args;
    Between(body, "<args>", "</args>", args);
    parsed.call.name = TrimToolCallText(name);
    parsed.call.args = args;
    parsed.call.raw_text = block;
    Validate(parsed.call);
    parsed.has_call = true;
    parsed.visible_text = text.substr(0, open) + text.substr(end);
    return parsed;
}

std::vector<ToolInvocation> ParseNativeToolCalls(const std::string& json, std::string& error) {
    std::vector<ToolInvocation> calls;
    error.clear();
    try {
        Poco::JSON::Parser parser;
        Poco::JSON::Array::Ptr array = parser.parse(json).extract<Poco::JSON::Array::Ptr>();
        for (size_t i = 0; array && i < array->size(); ++i) {
            Poco::JSON::Object::Ptr item = array->getObject(static_cast<unsigned>(i));
            if (!item) continue;
            ToolInvocation call;
            if (item->has("id")) call.tool_call_id = item->getValue<std::string>("id");
            Poco::JSON::Object::Ptr function = item->getObject("function");
            if (!function) continue;
            call.name = TrimToolCallText(function->optValue<std::string>("name", ""));
            const std::string arguments = function->optValue<std::string>("arguments", "");
            call.raw_text = arguments;
            if (!TrimToolCallText(arguments).empty()) {
                try {
                    Poco::JSON::Parser argParser;
                    Poco::JSON::Object::Ptr object =
                        argParser.parse(arguments).extract<Poco::JSON::Object::Ptr>();
                    if (object && object->size() == 1) {
                        call.args = object->begin()->second.convert<std::string>();
                    } else if (object && object->has("args")) {
                        call.args = object->getValue<std::string>("args");
                    } else if (object && object->size() > 1) {
                        call.args = arguments;
                    }
                } catch (const Poco::Exception&) {
                    call.args = arguments;  // not JSON: taken as the legacy text
                }
            }
            std::string validation;
            call.valid = ValidateToolNameAndArgs(call.name, call.args, validation);
            call.error = validation;
            calls.push_back(std::move(call));
        }
    } catch (const Poco::Exception& e) {
        error = "Could not read the native tool calls: " + e.displayText();
        calls.clear();
    } catch (const std::exception& e) {
        error = std::string("Could not read the native tool calls: ") + e.what();
        calls.clear();
    }
    return calls;
}
