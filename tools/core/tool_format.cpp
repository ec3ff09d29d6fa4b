/*
 * Formats sizes, counts, times and byte dumps for tool output, and holds the checks applied to raw
 * file bytes. Apart from the clock reading and a label table built on first use, the functions
 * work on their arguments alone. Several fit together around a file read: ContextByteBudget sets
 * how many bytes may be used, TrimIncompleteUtf8Tail tidies a buffer cut at such a limit, and
 * LooksBinary spots data that FormatHexPreview can show instead of text.
 */
#include "tools/core/tool_format.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "app/path_helpers.h"

std::string FormatThousands(uint64_t number) {
    std::string digits = std::to_string(number);
    // Works from the right so that a comma never shifts a position still to come. 3041225 has 7
    // digits: commas go in at 4 and then at 1, and the loop ends with at = 1. Stopping at 3 keeps
    // "225" free of a leading comma.
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

std::string FormatByteSize(uint64_t bytes) {
    const double size = static_cast<double>(bytes);
    if (bytes < 1024ULL) return std::to_string(bytes) + " B";
    // 1048575 bytes round to "1024.0 KB": the unit follows the count, not the
    // rounded text.
    if (bytes < 1048576ULL) return FormatFixed(size / 1024.0, "KB", 1);
    return FormatFixed(size / 1048576.0, "MB", 2);
}

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string FormatElapsedSeconds(double seconds) {
    return FormatFixed(seconds, "", seconds < 10.0 ? 2 : 1) + "s";
}

std::string FormatElapsedChip(int64_t startNs) {
    // startNs has to come from SteadyNowNs in this process: the steady clock's zero point is
    // arbitrary.
    return FormatElapsedSeconds(static_cast<double>(SteadyNowNs() - startNs) / 1e9);
}

uint64_t ContextByteBudget(int32_t contextTokens, uint64_t ceilingBytes) {
    // The test comes before the subtraction because an unsigned difference below zero would wrap
    // to a huge budget.
    const uint64_t usable = contextTokens > 3000 ? static_cast<uint64_t>(contextTokens) - 3000 : 0;
    // 8192 tokens give 5192 * 3 = 15576 bytes. The ceiling is applied last, so one below the floor
    // wins over it.
    return std::min(std::max(usable * 3, kContextBudgetFloorBytes), ceilingBytes);
}

void TrimIncompleteUtf8Tail(std::string& text) {
    size_t lead = text.size();
    while (lead > 0 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead == 0) return;  // empty, or continuation bytes only
    --lead;
    const unsigned char c = static_cast<unsigned char>(text[lead]);
    size_t needed;
    if ((c & 0xE0) == 0xC0)
        needed = 1;
    else if ((c & 0xF0) == 0xE0)
        needed = 2;
    else if ((c & 0xF8) == 0xF0)
        needed = 3;
    else
        return;  // ASCII or not a lead byte
    // "a" followed by E2 82 has its lead at 1 and needs two more bytes but has one, so the text is
    // cut back to "a".
    if (text.size() - lead - 1 < needed) text.resize(lead);
}

bool LooksBinary(const char* bytes, size_t length) {
    return bytes && std::memchr(bytes, 0, std::min<size_t>(length, 4096)) != nullptr;
}

bool LooksBinary(const std::string& bytes) {
    return LooksBinary(bytes.data(), bytes.size());
}

std::string FormatHexPreview(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    const size_t shown = std::min<size_t>(bytes.size(), 256);
    std::string out;
    // A full row takes 79 bytes: 8 offset digits, 2 blanks, 48 for the cells, 1 for the middle
    // gap, 2 before the characters, 16 characters and 2 to close.
    out.reserve((shown / 16 + 1) * 79);
    for (size_t line = 0; line < shown; line += 16) {
        for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(line >> shift) & 0xF];
        out += "  ";
        for (size_t i = 0; i < 16; ++i) {
            if (i == 8) out += ' ';
            if (line + i < shown) {
                const unsigned char c = static_cast<unsigned char>(bytes[line + i]);
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
                out += ' ';
            } else {
                out += "   ";
            }
        }
        out += " |";
        for (size_t i = line; i < std::min(line + 16, shown); ++i) {
            const unsigned char c = static_cast<unsigned char>(bytes[i]);
            out += (c >= 32 && c <= 126) ? static_cast<char>(c) : '.';
        }
        out += "|\n";
    }
    return out;
}

std::string FileToolLanguageLabel(const std::string& path) {
    // Built once; the first call may come from any tool thread.
    static const std::unordered_map<std::string_view, std::string_view> kLabels = {
        {"cpp", "cpp"},        {"cc", "cpp"},          {"cxx", "cpp"},       {"h", "cpp"},
        {"hpp", "cpp"},        {"hh", "cpp"},          {"c", "c"},           {"py", "python"},
        {"js", "javascript"},  {"mjs", "javascript"},  {"ts", "typescript"}, {"json", "json"},
        {"md", "markdown"},    {"html", "html"},       {"htm", "html"},      {"go", "go"},
        {"rb", "ruby"},        {"ini", "ini"},         {"css", "css"},       {"sh", "bash"},
        {"ps1", "powershell"}, {"psm1", "powershell"}, {"xml", "xml"},       {"yaml", "yaml"},
        {"yml", "yaml"},       {"toml", "toml"},       {"sql", "sql"},       {"rs", "rust"},
        {"java", "java"},      {"php", "php"},         {"bat", "batch"},     {"cmd", "batch"},
    };
    // The text after the last dot of the whole path: "my.dir/readme" has
    // "dir/readme", which no label matches.
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return std::string();
    // The lower-cased temporary lives to the end of this statement, long enough for the
    // string_view key made from it; the iterator refers to the table alone.
    const auto found = kLabels.find(ToLowerCopy(path.substr(dot + 1)));
    return found == kLabels.end() ? std::string() : std::string(found->second);
}
