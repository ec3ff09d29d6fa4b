/*
 * Builds the marker that stands for the cut part of an old tool call and recognises it in text;
 * both functions share kElidedPhrase, so they change together.
 */
#include "app/elided_tool_call_marker.h"

namespace {

constexpr const char* kElidedPhrase = "of this old, already-executed tool call elided to fit context";

}  // namespace

bool IsElidedToolCallText(const std::string& text) {
    static const std::string phrase(kElidedPhrase);
    static const std::string moreBytes(" more bytes ");
    for (size_t at = text.find(phrase); at != std::string::npos; at = text.find(phrase, at + 1)) {
        if (at < moreBytes.size() || text.compare(at - moreBytes.size(), moreBytes.size(), moreBytes) != 0)
            continue;
        size_t digitsEnd = at - moreBytes.size();
        size_t digitsStart = digitsEnd;
        while (digitsStart > 0 && text[digitsStart - 1] >= '0' && text[digitsStart - 1] <= '9') --digitsStart;
        // Text that merely describes the marker, with "<n>" in place of a number, has no digits
        // here and does not count.
        if (digitsStart == digitsEnd) continue;
        // 12 is the length of "[TRUNCATED: "; the start check keeps the subtraction from wrapping
        // below zero.
        if (digitsStart >= 12 && text.compare(digitsStart - 12, 12, "[TRUNCATED: ") == 0) return true;
        if (digitsStart >= 1 && text[digitsStart - 1] == '[') return true;
    }
    return false;
}

std::string MakeElidedToolCallMarker(uint64_t removedBytes, const std::string& path) {
    std::string marker = "... [TRUNCATED: " + std::to_string(removedBytes) + " more bytes " + kElidedPhrase +
                         ". Not runnable as shown";
    if (!path.empty()) marker += "; full text: " + path;
    return marker + "]";
}
