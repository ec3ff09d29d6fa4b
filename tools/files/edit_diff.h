#pragma once

// The short line diff an edit reports: the whole lines that held the old
// text, the same lines with the new text in place, up to three unchanged
// lines on either side; long blocks shown by their ends.

#include <string>
#include <vector>

// An empty text has no lines; a text ending in LF has an empty last line.
std::vector<std::string> SplitLines(const std::string& text);
// 21 lines or more: the first 10, "[... K more lines omitted ...]", the
// last 10.
void CollapseLongLineList(std::vector<std::string>& lines);
// `text` has LF line breaks; the hit of the old text is [at, at + length);
// `replacement` has LF line breaks. The counts are taken before collapsing.
std::string BuildEditDiff(const std::string& text, size_t at, size_t length, const std::string& replacement,
                          int* removed, int* added);
