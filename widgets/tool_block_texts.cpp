/*
 * Turns a tool block into the strings its card shows: header, one-line summary, details and error.
 * BuildToolBlockTexts drives the rest. It makes the summary first, because whether that was cut
 * decides if the full command joins the details, and then sends details and error through
 * ShortenedDetails, the error after UserErrorText has reworded time-out notes. The functions keep
 * no state between calls.
 */
#include "widgets/tool_block_texts.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <string_view>

#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "tools/core/tool_format.h"
#include "widgets/transcript_model.h"

namespace {

constexpr size_t kSummaryLimit = 200;
constexpr size_t kSummaryKept = 196;

constexpr std::string_view kTimeoutNoteStart = "[timed out after ";

void AppendShownLine(std::string& out, std::string_view line) {
    // The limit counts bytes: a line of exactly 400 stays whole, and the mark comes on top of the
    // bytes kept.
    if (line.size() > kDetailsLineBytes) {
        const std::string whole(line);
        out.append(whole, 0, Utf8SafeCutLength(whole, kDetailsLineBytes));
        out += " " GLYPH_ELLIPSIS;
    } else {
        out.append(line);
    }
    out += '\n';
}

}  // namespace

// The first pass only measures. Text within all three limits comes back byte for byte; otherwise
// the second pass rewrites it with a plain LF after every line, so a CR before a line break is
// dropped.
std::string ShortenedDetails(const std::string& details) {
    size_t lines = 0;
    bool longLine = false;
    size_t start = 0;
    while (start < details.size()) {
        size_t end = details.find('\n', start);
        if (end == std::string::npos) end = details.size();
        if (end - start > kDetailsLineBytes) longLine = true;
        ++lines;
        // A final line break opens no further line: "a\nb\n" counts as 2.
        start = end + 1;
    }
    if (details.size() <= kDetailsWholeBytes && lines <= kDetailsWholeLines && !longLine) return details;

    // One pass: the head is written as it comes, the tail kept as views.
    std::string out;
    // The views point into `details`, which outlives them, so holding the tail copies no text.
    std::deque<std::string_view> tail;
    const std::string_view text(details);
    // Text can be over a limit and still not be split: 120 lines totalling 40000 bytes are all
    // written, with only the long ones cut.
    const bool split = lines > kDetailsHeadLines + kDetailsTailLines;
    size_t number = 0;
    start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!split || number < kDetailsHeadLines) {
            AppendShownLine(out, line);
        } else {
            tail.push_back(line);
            if (tail.size() > kDetailsTailLines) tail.pop_front();
        }
        ++number;
        start = end + 1;
    }
    if (split) {
        // A split needs at least 141 lines, so the tail is full here and at least one line is left
        // out: 1000 lines give 1000 - 100 - 40 = 860.
        const size_t left = lines - kDetailsHeadLines - tail.size();
        out += "\n[" GLYPH_ELLIPSIS " " + FormatThousands(left) + " more line" + (left == 1 ? "" : "s") +
               " not shown here (" + FormatSizeOneDecimal(details.size()) +
               " in all) " GLYPH_ELLIPSIS "]\n\n";
        for (std::string_view line : tail) AppendShownLine(out, line);
    }
    return out;
}

// Scans for the note's opening words and copies what lies between matches. "[timed out after 15s
// with no output; ...]" on a line of its own becomes "Stopped after the 15 s time-out; no output".
std::string UserErrorText(const std::string& error) {
    std::string out;
    size_t at = 0;
    while (at < error.size()) {
        const size_t found = error.find(kTimeoutNoteStart, at);
        if (found == std::string::npos) break;
        const bool lineStart = found == 0 || error[found - 1] == '\n';
        size_t digits = found + kTimeoutNoteStart.size();
        size_t afterDigits = digits;
        while (afterDigits < error.size() && std::isdigit(static_cast<unsigned char>(error[afterDigits])))
            ++afterDigits;
        const size_t close = error.find(']', afterDigits);
        // The bounds test must come before the compares: once error[afterDigits] exists,
        // afterDigits + 1 is at most the size, and compare does not throw.
        const bool runnerNote = lineStart && afterDigits > digits && afterDigits < error.size() &&
                                error[afterDigits] == 's' && close != std::string::npos &&
                                (error.compare(afterDigits + 1, 15, " with no output") == 0 ||
                                 error.compare(afterDigits + 1, 1, ";") == 0 || close == afterDigits + 1);
        if (!runnerNote) {
            // Copies through the "[" and resumes right after it, so the search moves on and the
            // rest of the text is kept by a later append.
            out.append(error, at, found + 1 - at);
            at = found + 1;
            continue;
        }
        out.append(error, at, found - at);
        out += "Stopped after the " + error.substr(digits, afterDigits - digits) + " s time-out";
        if (error.compare(afterDigits + 1, 15, " with no output") == 0) out += "; no output";
        at = close + 1;
        // The note's own line end goes with it; the next line starts fresh.
        if (at < error.size() && error[at] == '\r') ++at;
        if (at < error.size() && error[at] == '\n') ++at;
        out += '\n';
    }
    out.append(error, at, std::string::npos);
    return out;
}

std::string ToolSummaryLine(const std::string& commandEcho, bool* cut) {
    std::string line;
    line.reserve(commandEcho.size());
    // Breaks turn into spaces before the repeat test, so "a\r\n\tb" gives "a b".
    for (char c : commandEcho) {
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
        if (c == ' ' && !line.empty() && line.back() == ' ') continue;
        line += c;
    }
    // Counted in code points, not bytes, so no character is split. 200 stay as they are; 201
    // become 196 and the mark.
    std::u32string chars = DecodeUtf8(line);
    const bool shortened = chars.size() > kSummaryLimit;
    if (cut) *cut = shortened;
    if (!shortened) return line;
    return EncodeUtf8(chars.substr(0, kSummaryKept)) + GLYPH_ELLIPSIS;
}

std::string TrimTrailingSpace(const std::string& text) {
    size_t end = text.find_last_not_of(" \t\r\n\f\v");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

ToolBlockTexts BuildToolBlockTexts(const ToolBlock& block, bool startExpanded) {
    ToolBlockTexts texts;
    bool cut = false;
    texts.summary = ToolSummaryLine(block.commandEcho, &cut);
    texts.details = block.body;
    // The summary has lost part of the command, so the details carry it in full ahead of the
    // output. Blocks that need approval keep the body alone.
    if (cut && !block.requiresApproval) {
        texts.details = "Full command:\n" + block.commandEcho;
        if (!block.body.empty()) texts.details += "\n\nOutput:\n" + block.body;
    }
    // Shortening follows the joining, so the limits cover command and output together.
    texts.details = ShortenedDetails(texts.details);
    texts.error = ShortenedDetails(UserErrorText(block.error));
    texts.hasDetails = !texts.details.empty() || !block.error.empty();
    // A failure opens the block by itself, but nothing counts as expanded without details or an
    // error to show.
    texts.expanded = texts.hasDetails && (startExpanded || ToolBlockShowsFailure(block));
    if (!block.icon.empty() || !block.title.empty()) {
        if (!block.icon.empty()) texts.header = block.icon + " ";
        texts.header += block.title;
        for (const auto& chip : block.chips) texts.header += "  " GLYPH_MIDDLE_DOT "  " + chip;
    }
    return texts;
}
