/*
 * Formats elapsed seconds with two decimals below ten and one from there on: 0.5 gives "0.50s",
 * 12.34 gives "12.3s".
 */
#include "tools/files/tool_elapsed.h"

#include <cstdio>

std::string ElapsedChipSince(ToolClock::time_point start) {
    const double seconds = std::chrono::duration<double>(ToolClock::now() - start).count();
    char text[32];
    std::snprintf(text, sizeof text, seconds < 10.0 ? "%.2fs" : "%.1fs", seconds);
    return text;
}

// A last line without a line break still counts: "a\nb" and "a\nb\n" both give 2.
int32_t CountContentLines(const std::string& text) {
    if (text.empty()) return 0;
    int32_t lines = 0;
    for (char c : text) lines += c == '\n';
    return text.back() == '\n' ? lines : lines + 1;
}
