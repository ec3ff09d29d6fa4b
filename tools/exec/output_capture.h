#pragma once

// A standard output or error text too large for the transcript and the model
// is saved whole under the conversation's ToolOutputs folder (or
// Shared/ToolOutputs), presented as a file card, and replaced by a preview of
// its first and last lines. Every line break written here is LF.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/exec/run_record_view.h"

// Captured when longer than this many bytes or more than this many lines.
inline constexpr size_t kCaptureThresholdBytes = 16384;
inline constexpr size_t kCaptureThresholdLines = 120;
// Candidates tried for a free file name: name, name_2 ... name_1000.
inline constexpr int kOutputNameCandidates = 1000;

// Seconds of the steady clock, for run durations and deadlines.
double MonotonicSeconds();

// The text cut at each LF, one CR dropped from the end of every piece; an
// empty text gives no lines and a final LF no empty last line.
std::vector<std::string> SplitTextLines(const std::string& text);
// The same lines handed to `visit` as views into `text`, nothing copied: a
// flood of short lines costs no string each.
template <typename Visit>
void ForEachTextLine(std::string_view text, Visit&& visit) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        size_t length = end - start;
        if (length > 0 && text[start + length - 1] == '\r') --length;
        visit(text.substr(start, length));
        start = end + 1;
    }
}

// A file stem of at most 48 characters: ASCII letters and digits lower-cased,
// "_", "-" and "." kept, white space, "/", ":", "\" and "|" folded into one
// "_", everything else dropped; trailing "_" and "." removed. `fallback`
// when nothing is left.
std::string SanitizeOutputStem(const std::string& text, const std::string& fallback);

// The candidate file name number `index` (1 to kOutputNameCandidates):
// stem + extension, then stem + "_<index>" + extension.
std::string OutputNameCandidate(const std::string& stem, const std::string& extension, int index);

struct UniqueOutputPath {
    std::string path;  // both empty when every candidate is taken
    std::string name;
};
// The first candidate in `folder` where nothing exists, links included (a
// dangling link takes its name too). The stem is SanitizeOutputStem of
// `stemSource` with the fallback "tool_output".
UniqueOutputPath MakeUniqueOutputPath(const std::string& folder, const std::string& stemSource,
                                      const std::string& extension);

// The text that replaces a captured output: a head naming the saved file and
// the count of lines, then every line when there are at most 110, else lines
// 1 to 80, a marker with the count left out, and the last 30.
std::string BuildCapturePreview(const std::string& text, const std::string& savedName, bool capped);

// The note that ends a saved file whose output reached the runner's cap.
extern const char kCaptureCapNote[];
// The same note when it is known how much more came: "... cap reached; at
// least 3,041,225 more bytes of output were discarded." (kCaptureCapNote
// for 0).
std::string CaptureCapNote(uint64_t moreBytes);
// A text that stopped at a capture cap, cut back to its last whole line and
// ended by CaptureCapNote. `totalBytes` is how much the program wrote (0 when
// unknown); the cut part line counts into what was discarded. A text with no
// line break at all keeps its bytes, the note on a line of its own.
void EndCappedText(std::string& text, uint64_t totalBytes);

// When `text` is over either threshold: saves it (with the cap note when
// `capped`) as ToolOutputs/<stem>_<streamLabel>.txt, the first free name,
// created new with mode 0600 and never through a link; adds its card to the
// record and replaces `text` by the preview. A name taken meanwhile moves on
// to the next candidate. Any failure leaves `text` whole and adds no card.
// True when the text was saved. The cap note is CaptureCapNote of
// `discardedBytes`, what the stream carried past the cap.
bool SaveOutputCaptureFile(RunRecordView& record, std::string& text, const std::string& workingFolder,
                           const std::string& stemSource, const std::string& streamLabel, bool capped,
                           uint64_t discardedBytes = 0);

// A stream text that stopped at its cap loses the line the cap cut in two
// (a text without any line break keeps its bytes); the cut bytes count into
// `discardedBytes`.
void CutToWholeLines(std::string& text, uint64_t& discardedBytes);
