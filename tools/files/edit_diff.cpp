/*
 * Builds a small line diff for one replacement inside a text. BuildEditDiff widens the edited span
 * to whole lines, forms the old and new versions of that block, adds up to three context lines on
 * either side and prefixes each line with a space, "-" or "+". It relies on SplitLines for the
 * blocks, ContextLines for the surroundings and CollapseLongLineList to keep long edits short.
 */
#include "tools/files/edit_diff.h"

namespace {

// The lines of a context stretch taken with its final LF: a stretch of one
// empty line is one line, not none.
std::vector<std::string> ContextLines(std::string stretch) {
    if (stretch.empty()) return {};
    // SplitLines would turn the final LF into an extra empty line, so "a\nb\n" must lose it to
    // give two lines.
    if (stretch.back() == '\n') stretch.pop_back();
    if (stretch.empty()) return {""};
    return SplitLines(stretch);
}

}  // namespace

// LF separates lines here rather than ending them: "a\nb\n" gives "a", "b" and "", while an empty
// text gives no line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    size_t start = 0;
    for (;;) {
        const size_t lf = text.find('\n', start);
        if (lf == std::string::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
}

void CollapseLongLineList(std::vector<std::string>& lines) {
    // The result is 21 lines, ten from each end and the marker; 30 lines become 21 with "10 more
    // lines omitted".
    if (lines.size() < 21) return;
    std::vector<std::string> shortened(lines.begin(), lines.begin() + 10);
    shortened.push_back("[... " + std::to_string(lines.size() - 20) + " more lines omitted ...]");
    shortened.insert(shortened.end(), lines.end() - 10, lines.end());
    lines = std::move(shortened);
}

// Needs at + length to lie within the text. For "a\nbcd\ne" with at 3, length 1 and replacement
// "X", the block is "bcd", and the diff is " a", "-bcd", "+bXd", " e".
std::string BuildEditDiff(const std::string& text, size_t at, size_t length, const std::string& replacement,
                          int* removed, int* added) {
    // At position 0, at - 1 would wrap round, hence the separate case.
    const size_t lastLf = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
    const size_t blockStart = lastLf == std::string::npos ? 0 : lastLf + 1;
    // If the span ends with an LF, the search runs on to the end of the next line, so that line
    // belongs to the block too.
    size_t blockEnd = text.find('\n', at + length);
    if (blockEnd == std::string::npos) blockEnd = text.size();

    const std::string removedBlock = text.substr(blockStart, blockEnd - blockStart);
    const std::string addedBlock = text.substr(blockStart, at - blockStart) + replacement +
                                   text.substr(at + length, blockEnd - (at + length));

    size_t before = blockStart;
    for (int step = 0; step < 3 && before > 0; ++step) {
        // The character at before - 1 is the LF ending the previous line; starting at before - 2
        // steps over it to find that line's beginning.
        const size_t lf = before >= 2 ? text.rfind('\n', before - 2) : std::string::npos;
        before = lf == std::string::npos ? 0 : lf + 1;
    }
    const std::vector<std::string> contextBefore = ContextLines(text.substr(before, blockStart - before));

    // Steps over the LF that ends the block, which would otherwise show up as an empty context
    // line.
    const size_t afterStart = blockEnd < text.size() && text[blockEnd] == '\n' ? blockEnd + 1 : blockEnd;
    size_t afterEnd = afterStart;
    for (int step = 0; step < 3 && afterEnd < text.size(); ++step) {
        const size_t lf = text.find('\n', afterEnd);
        afterEnd = lf == std::string::npos ? text.size() : lf + 1;
    }
    const std::vector<std::string> contextAfter =
        ContextLines(text.substr(afterStart, afterEnd - afterStart));

    std::vector<std::string> removedLines = SplitLines(removedBlock);
    std::vector<std::string> addedLines = SplitLines(addedBlock);
    // A line emptied by the edit is still a line while its LF remains.
    if (addedLines.empty() && blockEnd < text.size()) addedLines.push_back("");
    // Counted before shortening: 50 removed lines report 50 although only 21 are printed.
    if (removed) *removed = static_cast<int>(removedLines.size());
    if (added) *added = static_cast<int>(addedLines.size());
    CollapseLongLineList(removedLines);
    CollapseLongLineList(addedLines);

    std::string diff;
    for (const std::string& line : contextBefore) diff += " " + line + "\n";
    for (const std::string& line : removedLines) diff += "-" + line + "\n";
    for (const std::string& line : addedLines) diff += "+" + line + "\n";
    for (const std::string& line : contextAfter) diff += " " + line + "\n";
    return diff;
}
