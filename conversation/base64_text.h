#pragma once

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).

#include <string>
#include <string_view>

std::string EncodeBase64(std::string_view bytes);
void AppendBase64(std::string& out, std::string_view bytes);
// False for text that is not Base64 (white space is skipped).
bool DecodeBase64(std::string_view text, std::string& out);
