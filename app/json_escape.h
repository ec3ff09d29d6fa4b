#pragma once

// The escaping of text inside a JSON string literal that the prompt prewarm
// body and the agent trace write: "\b", "\t", "\n", "\f", "\r", "\"" and
// "\\" as short forms, other bytes below 0x20 as "\u00xx" (lower-case hex),
// every other byte unchanged, so UTF-8 passes through as it is.

#include <string>
#include <string_view>

void AppendJsonEscapedText(std::string& out, std::string_view text);
