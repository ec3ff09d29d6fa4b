#pragma once

// Tool calls out of a finished reply: the in-text "<tool_call>" blocks and
// the native tool-call JSON that the transport collected.

#include <string>
#include <vector>

#include "tools/core/tool_invocation.h"

struct ParsedToolCalls {
    std::string visible_text;  // the reply without the parsed block
    ToolInvocation call;
    bool has_call = false;
    std::vector<std::pair<std::string, std::string>> errors;  // (preview, message for the model)
};

// The first block outside thinking sections, in the tagged form
// "<tool_call><name>N</name><args>A</args></tool_call>"; the call is
// validated against the registry.
ParsedToolCalls ParseToolCallsFromText(const std::string& text);

// The calls of a native tool_calls array ([{"id", "function": {"name",
// "arguments"}}]). Arguments are a JSON object text; a single string member
// ("args", "path", ...) becomes the legacy argument text. Each call is
// validated; an unreadable array gives no calls and sets `error`.
std::vector<ToolInvocation> ParseNativeToolCalls(const std::string& json, std::string& error);
