#pragma once

// The markdown subset the transcript draws, as pure functions over one line:
// fences and their info strings, language labels, line kinds and inline
// spans. Bytes are UTF-8; only ASCII bytes are ever markup.

#include <string>
#include <utility>
#include <vector>

// After leading spaces and tabs the line begins with three backticks.
bool IsCodeFenceLine(const std::string& line);
// (language, file name) from a fence's info string; both may be empty.
std::pair<std::string, std::string> ParseFenceFileName(const std::string& info);
// A plain file name such as "main.py" (no folders).
bool LooksLikeFileName(const std::string& text);
// Display label for a fence language tag ("py" -> "Python").
std::string CodeFenceLanguageLabel(const std::string& tag);
// The info string of a fence line (after the backticks, trailing blanks cut).
std::string FenceInfo(const std::string& line);

// Three or more of the same '*', '-' or '_', spaces and tabs ignored.
bool IsHorizontalRule(const std::string& line);
// 1..6 for "# " .. "###### " at the very start, else 0.
int HeadingLevel(const std::string& line);

struct ListMarker {
    bool found = false;
    int level = 0;          // leading blanks / 2
    std::string marker;     // "• " for bullets, "12. " for numbered items
    size_t restOffset = 0;  // where the item text begins
};
ListMarker BulletItem(const std::string& line);
ListMarker NumberedItem(const std::string& line);

enum class SpanKind { Plain, Code, Bold, Italic, BoldItalic };
struct InlineSpan {
    SpanKind kind;
    std::string text;
};
// Splits a line into spans; spans do not nest. Empty spans are kept (they
// draw nothing) so the split follows the scanning rules exactly.
std::vector<InlineSpan> SplitInlineSpans(const std::string& line);
