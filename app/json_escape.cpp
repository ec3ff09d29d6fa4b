/*
 * Appends text to a JSON string under construction, byte by byte and without the surrounding
 * quotes, which are left to the caller.
 */
#include "app/json_escape.h"

#include <cstdio>

void AppendJsonEscapedText(std::string& out, std::string_view text) {
    // The 16 spare bytes cover a few escapes; with more of them the string simply grows again.
    out.reserve(out.size() + text.size() + 16);
    // With a signed char, UTF-8 bytes from 0x80 up would be negative and fall into the
    // control-character branch below.
    for (unsigned char c : text) {
        switch (c) {
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
}
