#pragma once

// Texts and limits every file tool shares: sizes, the elapsed-time chip, the
// output budget taken from the model's context, the UTF-8-safe end of a cut
// read, the binary test, the hex preview and the language label.
// Numbers are written in the C locale, whatever the process locale.

#include <cstddef>
#include <cstdint>
#include <string>

// "512 B", "1.5 KB" (up to "1024.0 KB" for 1048575), "64.00 MB"; no larger
// unit. Menus and drop notices use FormatSizeOneDecimal (app/) instead.
std::string FormatByteSize(uint64_t bytes);
// "3,041,225": the digits in groups of three, for counts said in words.
std::string FormatThousands(uint64_t number);

// A reading of the monotonic clock in nanoseconds: the start time a tool
// body hands to FormatElapsedChip.
int64_t SteadyNowNs();
// "0.04s" below 10 seconds, "12.5s" from 10 seconds on.
std::string FormatElapsedChip(int64_t startNs);
std::string FormatElapsedSeconds(double seconds);

// 3 bytes per token above a reserve of 3000 tokens, kept within 4096 and
// the ceiling (49152 for most tools; the read tool passes its own).
inline constexpr uint64_t kContextBudgetFloorBytes = 4096;
inline constexpr uint64_t kContextBudgetCeilingBytes = 49152;
uint64_t ContextByteBudget(int32_t contextTokens, uint64_t ceilingBytes = kContextBudgetCeilingBytes);

// Drops an incomplete UTF-8 sequence at the end of a buffer cut at a byte
// budget; a complete character, ASCII or invalid bytes stay.
void TrimIncompleteUtf8Tail(std::string& text);

// A zero byte among the first 4096 bytes.
bool LooksBinary(const char* bytes, size_t length);
bool LooksBinary(const std::string& bytes);

// The first 256 bytes as `hexdump -C -v` prints them, without its closing
// offset line: 16 bytes a line, offset, hex cells, "|characters|".
std::string FormatHexPreview(const std::string& bytes);

// The language label of the text after the path's last "." ("cpp",
// "python", "markdown", ...), or "" when there is none or it is unknown.
std::string FileToolLanguageLabel(const std::string& path);
