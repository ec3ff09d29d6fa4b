#pragma once

// Byte classes of the tool-call parsers. ASCII only: a model's tool names
// and tags never need more, and UTF-8 bytes of other text never match.

#include <string>

// Space, tab, line feed, vertical tab, form feed, carriage return.
inline bool IsCLocaleSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Letters, digits and "_".
inline bool IsIdentifierByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

inline std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Whether text[begin, end) holds only C-locale whitespace.
inline bool OnlySpaceBetween(const std::string& text, size_t begin, size_t end) {
    for (size_t i = begin; i < end && i < text.size(); ++i)
        if (!IsCLocaleSpace(text[i])) return false;
    return true;
}
