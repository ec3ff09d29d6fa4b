#pragma once

// Fetched bytes to UTF-8: a UTF-16 byte-order mark, then the charset of the
// Content-Type header, then one declared in an HTML meta tag within the
// first 8192 bytes, then guesses (strict UTF-8, else Windows-1252). The
// conversions go through iconv; invalid input becomes U+FFFD, one byte at a
// time, so decoding never fails.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

std::string DecodeToUtf8ByCharset(std::string_view body, std::string_view contentType);

// Lower-cased charset label, or empty.
std::string CharsetFromContentType(std::string_view contentType);
std::string CharsetFromMetaTag(std::string_view body);

// The Windows code-page number that stands for a label (0 when the label is
// not in the table); the number only picks the iconv converter.
uint32_t CodePageForCharset(std::string_view label);
// "utf-16" and "utf-16le" are little-endian, "utf-16be" big-endian.
bool IsUtf16Charset(std::string_view label, bool& littleEndian);

// Pairs of bytes from `start`, a final odd byte dropped; an unpaired
// surrogate becomes U+FFFD.
std::string DecodeUtf16ToUtf8(std::string_view bytes, size_t start, bool littleEndian);
// Empty when the code page has no converter. UTF-8 (65001) passes valid
// text unchanged and repairs the rest.
std::string ConvertCodePageToUtf8(std::string_view bytes, uint32_t codePage);

std::string StripUtf8Bom(std::string text);
// At most n bytes, never ending inside a UTF-8 character.
std::string Utf8SafePrefix(std::string_view text, size_t n);
