#pragma once

// The grep search's byte scanning: a literal finder that filters 16 bytes at
// a time on two of the pattern's rarer bytes and checks each candidate
// whole, and a line-feed count of the same width.

#include <cstddef>
#include <string>

class GrepLiteral {
public:
    explicit GrepLiteral(const std::string& pattern);

    // The first occurrence starting at or after `from` and ending by `end`;
    // nullptr when there is none. An empty pattern is found at `from`.
    const char* Find(const char* from, const char* end) const;

private:
    std::string m_pattern;
    size_t m_first = 0;  // offsets of the two filter bytes
    size_t m_second = 0;
};

size_t CountLineFeeds(const char* from, const char* end);
