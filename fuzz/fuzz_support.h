#pragma once

// Shared pieces of the fuzz targets: a broken rule aborts with its text, so
// libFuzzer files the input as a finding; and a splitter that turns the
// input's first bytes into chunk lengths.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

[[noreturn]] inline void Broken(const char* rule, const std::string& detail = std::string()) {
    std::fprintf(stderr, "BROKEN RULE: %s\n%s\n", rule, detail.c_str());
    std::abort();
}

inline void Check(bool holds, const char* rule, const std::string& detail = std::string()) {
    if (!holds) Broken(rule, detail);
}

// The input as a header of split lengths and a body: the first byte says
// how many header bytes follow (at most 16), each of those is one chunk
// length (0 means 1); the rest of the body goes as the last chunk.
struct SplitInput {
    std::string body;
    std::vector<size_t> lengths;
};

inline SplitInput Split(const uint8_t* data, size_t size) {
    SplitInput out;
    if (size == 0) return out;
    size_t header = data[0] % 17;
    if (header > size - 1) header = size - 1;
    for (size_t i = 0; i < header; ++i) out.lengths.push_back(data[1 + i] == 0 ? 1 : data[1 + i]);
    out.body.assign(reinterpret_cast<const char*>(data) + 1 + header, size - 1 - header);
    return out;
}

// The body cut at the split lengths, in order.
inline std::vector<std::string> Chunks(const SplitInput& input) {
    std::vector<std::string> chunks;
    size_t at = 0;
    for (size_t length : input.lengths) {
        if (at >= input.body.size()) break;
        chunks.push_back(input.body.substr(at, length));
        at += chunks.back().size();
    }
    if (at < input.body.size()) chunks.push_back(input.body.substr(at));
    return chunks;
}

inline bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > text.size()) return false;
        uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

// True when `shorter` is `longer` with one contiguous run of bytes taken out.
inline bool IsLessOneRun(const std::string& longer, const std::string& shorter) {
    if (shorter.size() > longer.size()) return false;
    size_t prefix = 0;
    while (prefix < shorter.size() && shorter[prefix] == longer[prefix]) ++prefix;
    size_t suffix = 0;
    while (suffix < shorter.size() - prefix &&
           shorter[shorter.size() - 1 - suffix] == longer[longer.size() - 1 - suffix])
        ++suffix;
    return prefix + suffix == shorter.size();
}

}  // namespace fuzz
