#pragma once

// Byte classes of the tool-call parsers. ASCII only: a model's tool names
// and tags never need more, and UTF-8 bytes of other text never match.

#include <string.h>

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

// text.find(tag, from); through memmem on long texts, where it is several
// times faster (on a few dozen held bytes its set-up costs more).
inline size_t FindBytes(const std::string& text, const std::string& tag, size_t from) {
    if (from > text.size()) return std::string::npos;
    if (text.size() - from < 512) return text.find(tag, from);
    const void* hit = memmem(text.data() + from, text.size() - from, tag.data(), tag.size());
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : std::string::npos;
}
