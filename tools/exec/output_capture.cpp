/*
 * Keeps oversized command output out of the transcript by saving it to a file and leaving a short
 * preview in its place. SaveOutputCaptureFile is the main path: it tests the thresholds, opens the
 * folder, claims a free name, writes the text and its cap note, adds a card to the record and only
 * then swaps the text for BuildCapturePreview. The stem and candidate helpers are shared with
 * MakeUniqueOutputPath, which finds a name but creates nothing. CutToWholeLines and EndCappedText
 * trim text that stopped at a cap.
 */
#include "tools/exec/output_capture.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "platform/dir_relative.h"
#include "platform/fs.h"
#include "tools/core/tool_format.h"

// Begins and ends with a line feed, as the counted form below does. EndCappedText strips the first
// one and SaveOutputCaptureFile counts both as lines, so the two forms must keep this shape.
const char kCaptureCapNote[] = "\n[Corvantis output capture cap reached; additional output was discarded.]\n";

std::string CaptureCapNote(uint64_t moreBytes) {
    if (moreBytes == 0) return kCaptureCapNote;
    // Exact bytes: a rounded size could say more than was counted.
    return "\n[Corvantis output capture cap reached; at least " + FormatThousands(moreBytes) +
           " more bytes of output were discarded.]\n";
}

// For "ab\ncd" the text becomes "ab\n" and the count grows by 2. A text that already ends in a
// line feed, or has none, is left alone.
void CutToWholeLines(std::string& text, uint64_t& discardedBytes) {
    const size_t lastBreak = text.rfind('\n');
    if (lastBreak == std::string::npos || lastBreak + 1 == text.size()) return;
    discardedBytes += text.size() - (lastBreak + 1);
    text.resize(lastBreak + 1);
}

void EndCappedText(std::string& text, uint64_t totalBytes) {
    const size_t lastBreak = text.rfind('\n');
    if (lastBreak != std::string::npos) text.resize(lastBreak + 1);
    // Taken after the cut and before a line feed is added, so the lost part line counts as
    // discarded and the added byte does not. With "ab\ncd" and a total of 100, 3 bytes stay and 97
    // are reported; a total of 0 gives the note without a number.
    const uint64_t more = totalBytes > text.size() ? totalBytes - text.size() : 0;
    if (!text.empty() && text.back() != '\n') text += '\n';
    // The note's own leading line feed would leave a blank line.
    text += CaptureCapNote(more).substr(1);
}

namespace {

constexpr size_t kStemMaxChars = 48;
// Must equal the head plus the tail (80 + 30): the marker reports n - kPreviewAllLines as omitted,
// and the two parts would overlap or leave uncounted lines otherwise.
constexpr size_t kPreviewAllLines = 110;
constexpr size_t kPreviewHeadLines = 80;
constexpr size_t kPreviewTailLines = 30;

bool IsAsciiAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsStemBreak(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '/' ||
           c == ':' || c == '\\' || c == '|';
}

bool OverThresholds(const std::string& text) {
    return text.size() > kCaptureThresholdBytes || CountLines(text) > kCaptureThresholdLines;
}

int32_t ClampCount(size_t count) {
    return count > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(count);
}

}  // namespace

double MonotonicSeconds() {
    return static_cast<double>(SteadyNowNs()) / 1e9;
}

std::vector<std::string> SplitTextLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        size_t length = end - start;
        // Drops one CR at most. "a\r\n\nb" gives "a", "" and "b".
        if (length > 0 && text[start + length - 1] == '\r') --length;
        lines.emplace_back(text, start, length);
        start = end + 1;
    }
    return lines;
}

// "Get-Date | Out" becomes "get-date_out": the space gives "_", and the bar and the second space
// find one already there. Bytes outside ASCII are dropped, so the length limit cannot split a
// character.
std::string SanitizeOutputStem(const std::string& text, const std::string& fallback) {
    std::string stem;
    for (const char ch : text) {
        // The limit applies before the trailing trim, so a long source can end up with fewer than
        // 48 characters.
        if (stem.size() >= kStemMaxChars) break;
        const auto c = static_cast<unsigned char>(ch);
        if (IsAsciiAlnum(c)) {
            stem += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        } else if (c == '_' || c == '-' || c == '.') {
            stem += ch;
        } else if (IsStemBreak(c)) {
            if (!stem.empty() && stem.back() != '_') stem += '_';
        }
    }
    while (!stem.empty() && (stem.back() == '_' || stem.back() == '.')) stem.pop_back();
    return stem.empty() ? fallback : stem;
}

std::string OutputNameCandidate(const std::string& stem, const std::string& extension, int index) {
    return index <= 1 ? stem + extension : stem + "_" + std::to_string(index) + extension;
}

UniqueOutputPath MakeUniqueOutputPath(const std::string& folder, const std::string& stemSource,
                                      const std::string& extension) {
    const std::string stem = SanitizeOutputStem(stemSource, "tool_output");
    int err = 0;
    const platform::UniqueFd dirFd = platform::OpenDirectoryPath(folder, &err);
    if (!dirFd) {
        // A folder that is not there yet holds nothing.
        if (err != ENOENT) return {};
        const std::string name = OutputNameCandidate(stem, extension, 1);
        return {JoinPath(folder, name), name};
    }
    for (int index = 1; index <= kOutputNameCandidates; ++index) {
        const std::string name = OutputNameCandidate(stem, extension, index);
        platform::EntryIdentity existing;
        // A name that cannot be examined is not taken for free; the search moves on to the next
        // candidate.
        if (platform::StatEntryAt(dirFd.Get(), name, &existing, &err) && !existing.exists)
            return {JoinPath(folder, name), name};
    }
    return {};
}

std::string BuildCapturePreview(const std::string& text, const std::string& savedName, bool capped) {
    // Only the head and the tail are shown: those lines are kept as views
    // while the rest are counted.
    std::vector<std::string_view> head;
    // A ring of the latest 30 lines: line n overwrites line n - 30. Like `head`, it holds views
    // into `text`, which must stay unchanged until `out` is built.
    std::string_view tail[kPreviewTailLines];
    size_t n = 0;
    ForEachTextLine(text, [&](std::string_view line) {
        // Keeps 110 lines rather than 80, since a text of up to 110 is shown whole from `head` and
        // the total is not known yet.
        if (n < kPreviewAllLines) head.push_back(line);
        tail[n % kPreviewTailLines] = line;
        ++n;
    });
    std::string out = "Large output saved to " + savedName + ".\nShowing preview";
    if (n > 0) out += " of " + std::to_string(n) + " captured line" + (n == 1 ? "" : "s");
    out += ".";
    if (capped) out += " Output hit the capture cap; the saved file contains the captured portion.";
    out += "\n\n";
    if (n == 0) return out + text;
    auto appendLine = [&out](std::string_view line) {
        out.append(line);
        out += '\n';
    };
    if (n <= kPreviewAllLines) {
        for (std::string_view line : head) appendLine(line);
        return out;
    }
    for (size_t i = 0; i < kPreviewHeadLines; ++i) appendLine(head[i]);
    out += "\n[... " + std::to_string(n - kPreviewAllLines) + " lines omitted; open " + savedName +
           " for full captured output ...]\n\n";
    // Walks by line number, so the ring comes out in order. With 200 lines it shows 170 to 199
    // counted from 0, starting at slot 20, and the marker above says 90 were omitted.
    for (size_t i = n - kPreviewTailLines; i < n; ++i) appendLine(tail[i % kPreviewTailLines]);
    return out;
}

bool SaveOutputCaptureFile(RunRecordView& record, std::string& text, const std::string& workingFolder,
                           const std::string& stemSource, const std::string& streamLabel, bool capped,
                           uint64_t discardedBytes) {
    if (!OverThresholds(text)) return false;
    std::string folder = ResolveWorkspacePath(workingFolder, "ToolOutputs");
    if (folder.empty()) folder = JoinPath(".", "ToolOutputs");
    if (!MakeUserDirs(folder)) return false;
    // ToolOutputs itself is reached without following a link: one planted in
    // its place would lead the capture out of the conversation.
    int err = 0;
    const platform::UniqueFd parentFd = platform::OpenDirectoryPath(ParentDirectory(folder), &err);
    if (!parentFd) return false;
    const platform::UniqueFd dirFd = platform::OpenChildDirectory(parentFd.Get(), PathLeafName(folder), &err);
    if (!dirFd) return false;

    // The cap note is written after the text, not appended to a copy of it.
    const std::string note = capped ? CaptureCapNote(discardedBytes) : std::string();
    // The text gets its missing line feed first, so a blank line stands before the note either
    // way. Both "a" and "a\n" end up as three lines, which is the 1 + 2 that savedLines adds up.
    std::string tail;
    if (capped) {
        if (!text.empty() && text.back() != '\n') tail += '\n';
        tail += note;
    }
    // The note ends in a line feed, and its first one ends the text's last
    // line if that had none: it adds as many lines as it has line feeds.
    const size_t savedLines =
        CountLines(text) + (capped ? static_cast<size_t>(std::count(note.begin(), note.end(), '\n')) : 0);

    const std::string stem = SanitizeOutputStem(stemSource + "_" + streamLabel, "tool_output");
    for (int index = 1; index <= kOutputNameCandidates; ++index) {
        const std::string name = OutputNameCandidate(stem, ".txt", index);
        // Free only when nothing at all is there: a link of any kind keeps
        // its name, so the capture never writes where one points.
        platform::EntryIdentity existing;
        // A failed look ends the attempt with the text untouched, unlike MakeUniqueOutputPath,
        // which tries the next name.
        if (!platform::StatEntryAt(dirFd.Get(), name, &existing, &err)) return false;
        if (existing.exists) continue;
        // This exclusive creation is what claims the name; the look before it merely skips names
        // known to be taken.
        platform::UniqueFd out = platform::CreateExclusiveAt(dirFd.Get(), name, 0600, &err);
        if (!out) {
            if (err == EEXIST) continue;  // taken since the look
            return false;
        }
        const bool written = platform::WriteAll(out.Get(), text.data(), text.size()) &&
                             platform::WriteAll(out.Get(), tail.data(), tail.size());
        platform::EntryIdentity file;
        // Asked while the descriptor is still open. If it fails, the capture still counts as saved
        // and the card just shows a size of 0.
        const bool sized = written && platform::StatDescriptor(out.Get(), &file, &err);
        // Close stands first so that it runs whether or not the writes worked, and its failure
        // counts too, because a write error may surface only then. The partial file is removed and
        // the text stays whole.
        if (!out.Close() || !written) {
            platform::UnlinkAt(dirFd.Get(), name, false, &err);
            return false;
        }

        PresentedFile card;
        card.displayName = name;
        card.language = "text";
        card.diskPath = JoinPath(folder, name);
        card.sizeBytes = sized ? file.size : 0;
        card.lineCount = ClampCount(savedLines);
        record.AddPresentedFile(std::move(card));
        // Comes last, when the file is complete, since this replaces the full text in memory.
        text = BuildCapturePreview(text, name, capped);
        return true;
    }
    return false;
}
