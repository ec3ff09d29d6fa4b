/*
 * Replaces one unique stretch of a text file. The arguments are split into a path, an old text and
 * a new text; the old text is looked up in a copy of the file with LF line breaks, and a table of
 * offsets carries the hit back to the real bytes, so the bytes around it stay as they were.
 * RunEditTool keeps one guard alive from before the read until after the rename: it checks the
 * target, reads it, splices, stages the result in a temporary file, verifies the target again and
 * only then renames.
 */
#include "tools/files/edit_tool.h"

#include <unistd.h>

#include <cerrno>

#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "tools/core/tool_context.h"
#include "tools/core/tool_dispatch.h"
#include "tools/files/edit_diff.h"
#include "tools/files/file_change_guard.h"
#include "tools/core/system_error_text.h"
#include "tools/files/file_kind.h"
#include "tools/core/tool_format.h"
#include "tools/files/write_roots.h"
#include "tools/files/write_store_guard.h"

namespace {

// Both markers are 9 bytes long, and ParseEditArguments steps over them with a literal 9, so a
// change of length must be made there too.
const char* const kOldMarker = "<<<OLD>>>";
const char* const kNewMarker = "<<<NEW>>>";

}  // namespace

// Used on the tool's arguments, where a lone CR counts as a line break too: "a\rb\r\nc" becomes
// "a\nb\nc".
std::string NormalizeLineBreaks(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        // The LF of a CR LF pair is skipped, since the CR has already produced the line break.
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

std::string CrlfToLf(const std::string& text) {
    return NormalizeCrlfWithOffsets(text, nullptr);
}

// For "a\r\nb" the result is "a\nb" and the offsets are 0, 1, 3, 4. A pair is recorded at its CR,
// so a range that ends before the line break ends before the CR as well.
std::string NormalizeCrlfWithOffsets(const std::string& text, std::vector<size_t>* offsets) {
    std::string out;
    out.reserve(text.size());
    if (offsets) {
        offsets->clear();
        offsets->reserve(text.size() + 1);
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (offsets) offsets->push_back(i);
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    // The extra entry lets the end of a match that reaches the end of the text be looked up like
    // any other position.
    if (offsets) offsets->push_back(text.size());
    return out;
}

// Expects LF line breaks. A marker with other text or even a space on its line does not count, so
// the blocks may mention a marker inside a line.
size_t FindMarkerLine(const std::string& text, const std::string& marker, size_t start) {
    size_t at = start;
    while (at <= text.size()) {
        at = text.find(marker, at);
        if (at == std::string::npos) return std::string::npos;
        const bool startsLine = at == 0 || text[at - 1] == '\n';
        const size_t end = at + marker.size();
        const bool endsLine = end == text.size() || text[end] == '\n';
        if (startsLine && endsLine) return at;
        // The hit was inside a longer line; the search goes on one byte further.
        ++at;
    }
    return std::string::npos;
}

// Fills in the path before it looks for the markers, so a result that failed on the markers still
// carries the path. RunEditTool relies on that to test the write roots first.
EditArguments ParseEditArguments(const std::string& args) {
    EditArguments parsed;
    auto fail = [&](const std::string& error) {
        parsed.error = error;
        return parsed;
    };
    if (args.empty()) return fail("edit args are empty.");
    const std::string text = NormalizeLineBreaks(args);
    const size_t firstLf = text.find('\n');
    if (firstLf == std::string::npos)
        return fail("edit args must contain a path on the first line, then <<<OLD>>>...<<<NEW>>>... blocks.");
    std::string path = text.substr(0, firstLf);
    while (!path.empty() &&
           (path.back() == ' ' || path.back() == '\t' || path.back() == '\r' || path.back() == '\n'))
        path.pop_back();
    if (path.empty()) return fail("edit requires a path on the first line of <args>.");
    parsed.path = path;

    const size_t oldAt = FindMarkerLine(text, kOldMarker, firstLf + 1);
    if (oldAt == std::string::npos)
        return fail(
            "missing <<<OLD>>> sentinel. The grammar is:\n  <args>path/to/file\n  <<<OLD>>>\n  text being "
            "replaced\n "
            " <<<NEW>>>\n  text replacing it\n  </args>");
    const size_t oldEnd = oldAt + 9;
    // The marker ends the text with no LF after it, so there is no following line in which the
    // second marker could stand.
    if (oldEnd >= text.size()) return fail("missing <<<NEW>>> sentinel after <<<OLD>>>.");
    const size_t newAt = FindMarkerLine(text, kNewMarker, oldEnd + 1);
    if (newAt == std::string::npos) return fail("missing <<<NEW>>> sentinel.");
    // The LF before the second marker belongs to the grammar, not to the old text. With
    // "f\n<<<OLD>>>\na\n<<<NEW>>>\nb", oldEnd is 11 and newAt is 14, so one byte from 12 is taken:
    // "a". When the markers are on adjacent lines the length would wrap below zero, hence the
    // separate case.
    parsed.oldText = newAt == oldEnd + 1 ? std::string() : text.substr(oldEnd + 1, newAt - 1 - (oldEnd + 1));
    const size_t newEnd = newAt + 9;
    // Everything after the marker's line is taken, including further marker lines and a final LF.
    // With nothing there the new text is empty, and the edit deletes the old text.
    parsed.newText = newEnd >= text.size() ? std::string() : text.substr(newEnd + 1);
    // Adjacent markers and a single blank line between them both end up here. An empty text names
    // no place in the file, and FindHits returns no hits for it.
    if (parsed.oldText.empty())
        return fail(
            "<<<OLD>>> block is empty. Provide the text you want replaced, with enough surrounding context "
            "that it "
            "appears exactly once in the file. To prepend, include the file's first line as OLD and "
            "your-prepended-text + that line as NEW.");
    parsed.ok = true;
    return parsed;
}

namespace {

// Moves on by one byte after a hit, so "aa" is found twice in "aaa" and is reported as ambiguous.
// Stopping at 16 bounds the work; a count of 16 therefore means 16 or more.
std::vector<size_t> FindHits(const std::string& text, const std::string& needle) {
    std::vector<size_t> hits;
    if (needle.empty()) return hits;
    size_t at = text.find(needle);
    while (at != std::string::npos && hits.size() < 16) {
        hits.push_back(at);
        at = text.find(needle, at + 1);
    }
    return hits;
}

// LF count and how many of them follow a CR, over [from, to).
void CountLineBreaks(const std::string& text, size_t from, size_t to, size_t* total, size_t* crlf) {
    *total = 0;
    *crlf = 0;
    // The byte before an LF is checked even when it lies before `from`, so a range that starts on
    // the LF of a pair still counts it as CR LF.
    for (size_t i = from; i < to && i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        ++*total;
        if (i > 0 && text[i - 1] == '\r') ++*crlf;
    }
}

}  // namespace

int CountOccurrences(const std::string& text, const std::string& needle) {
    return static_cast<int>(FindHits(text, needle).size());
}

std::vector<int> OccurrenceLineNumbers(const std::string& text, const std::string& needle) {
    std::vector<int> lines;
    int line = 1;
    size_t counted = 0;
    for (size_t hit : FindHits(text, needle)) {
        for (; counted < hit; ++counted) line += text[counted] == '\n';
        lines.push_back(line);
    }
    return lines;
}

bool RegionUsesCrlf(const std::string& text, size_t start, size_t end) {
    size_t total = 0;
    size_t crlf = 0;
    CountLineBreaks(text, start, end, &total, &crlf);
    // The majority inside the stretch decides, and a tie goes to CR LF: one pair among two line
    // breaks is enough.
    if (total > 0) return 2 * crlf >= total;
    // A stretch within one line has no style of its own, so it takes that of the first line break
    // at or after its end, or failing that the last one before its start.
    const size_t next = text.find('\n', end);
    if (next != std::string::npos) return next > 0 && text[next - 1] == '\r';
    // At start 0 there is nothing before the stretch, and start - 1 would wrap round and search
    // the whole text.
    const size_t previous = start == 0 ? std::string::npos : text.rfind('\n', start - 1);
    if (previous != std::string::npos) return previous > 0 && text[previous - 1] == '\r';
    CountLineBreaks(text, 0, std::min<size_t>(text.size(), 65536), &total, &crlf);
    return total > 0 && 2 * crlf >= total;
}

// The input must have plain LF line breaks; a CR LF already in it would come out as CR CR LF.
std::string LfToCrlf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

ToolResult RunEditTool(const std::string& args, const ToolContext& context) {
    const int64_t start = SteadyNowNs();
    ToolResult result;
    // Each return passes through here, so each result gets the elapsed-time chip last. The result
    // is shared with finishWithDiff, which fills in the output first.
    auto finish = [&](std::vector<std::string> chips, const std::string& error) {
        result.chips = std::move(chips);
        result.chips.push_back(FormatElapsedChip(start));
        result.error = error;
        return result;
    };
    std::string diff;
    // Used once a temporary file has been created, so that a failed commit still shows the change
    // that was attempted.
    auto finishWithDiff = [&](std::vector<std::string> chips, const std::string& error) {
        result.output = diff;
        result.detail = "diff";
        return finish(std::move(chips), error);
    };

    const EditArguments parsed = ParseEditArguments(args);
    const std::string refusal = "Refuses to edit outside the allowed write roots.";
    if (!parsed.ok) {
        // A call the grammar rejects gets no folder-access card either: one
        // aimed outside the roots is told so first.
        const std::string aimed = context.workingDir.empty() || parsed.path.empty()
                                      ? std::string()
                                      : ResolveWriteTarget(parsed.path, context);
        if (!aimed.empty() && !IsWithinWriteRoots(aimed, context))
            return finish({"blocked"}, WriteRootRefusal(refusal, aimed, context));
        // The target is inside the roots or could not be resolved, so the grammar error is what
        // the caller needs to see.
        return finish({"failed"}, parsed.error);
    }
    if (context.workingDir.empty()) return finish({"blocked"}, "No working directory set; refuse to edit.");
    const std::string target = ResolveWriteTarget(parsed.path, context);
    if (target.empty()) return finish({"failed"}, "Could not resolve path: " + parsed.path);
    // Our own root test, whatever the folder-access card did.
    if (!IsWithinWriteRoots(target, context))
        return finish({"blocked"}, WriteRootRefusal(refusal, target, context));

    // Lives until the function returns, so the lock and the held folder cover the read, the
    // staging and the rename. Begin is told not to accept missing parent folders, as an edit needs
    // an existing file.
    NativeFileChangeGuard guard;
    if (!guard.Begin(target, FindWriteRoot(target, context), false))
        return finish({"blocked"}, guard.Message());
    if (WouldChangeStore(context, guard.ParentFd(), guard.Leaf()))
        return finish({"blocked"}, StoreChangeRefusal("edit"));
    std::string suggestion;
    if (!IsSafeLeafName(guard.Leaf(), &suggestion))
        return finish({"blocked"}, "Filename '" + guard.Leaf() +
                                       "' has characters or a shape that aren't safe on Windows.");
    if (ClassifyFileKind(target) == FileKind::Executable)
        return finish({"blocked"},
                      "Refuses to edit files with executable or scriptable extensions. If the user wants "
                      "this, they can "
                      "edit the file manually.");
    const platform::EntryIdentity& entry = guard.TargetInfo();
    if (entry.exists && entry.isDirectory)
        return finish({"missing"}, "Path is a directory, not a file: " + target);
    if (!entry.exists || !entry.isRegular)
        return finish({"missing"}, "File does not exist: " + target + ".\nUse write to create new files.");

    // Read through the held folder: the file Begin saw, not whatever a path
    // would lead to now.
    int err = 0;
    platform::UniqueFd file = platform::OpenChildForRead(guard.ParentFd(), guard.Leaf(), &err);
    platform::EntryIdentity opened;
    // Device and inode are compared together, because an inode number identifies a file only
    // within its device. A file swapped in after Begin is refused here.
    if (!file || !platform::StatDescriptor(file.Get(), &opened, &err) || opened.inode != entry.inode ||
        opened.device != entry.device)
        return finish({"failed"}, "Could not open file for reading: " + target);
    // Checked before the buffer is allocated. A file of exactly 1048576 bytes is still accepted.
    if (opened.size > kEditFileCap)
        return finish({"too large"}, "File too large to edit: " + FormatByteSize(opened.size) + " (max " +
                                         FormatByteSize(kEditFileCap) + ").");
    std::string content(opened.size, '\0');
    size_t got = 0;
    // A read may deliver less than was asked for, so it is repeated until the buffer is full. An
    // early end means the file has shrunk and is reported below; growth is caught later by
    // VerifyTargetUnchanged, which compares the size.
    while (got < content.size()) {
        const ssize_t n = ::read(file.Get(), content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < content.size())
        return finish({"failed"}, "Could not read the complete file: " + target + " (expected " +
                                      FormatByteSize(content.size()) + ", read " + FormatByteSize(got) +
                                      ").");
    file.Reset();
    if (content.find('\0') != std::string::npos)
        return finish(
            {"blocked"},
            "Refuses to edit files that appear to be binary or UTF-16 encoded (NUL bytes found): " + target);

    // With content "a\r\nb\r\nc" and old text "b", the hit in the normalised text is 2 and the
    // offsets give the bytes [3, 4). The next line break is CR LF, so a new text "x\ny" is written
    // as "x\r\ny".
    std::vector<size_t> offsets;
    const std::string normalized = NormalizeCrlfWithOffsets(content, &offsets);
    const std::string oldText = CrlfToLf(parsed.oldText);
    const std::string newText = CrlfToLf(parsed.newText);
    const std::vector<size_t> hits = FindHits(normalized, oldText);
    if (hits.empty())
        return finish(
            {"not found"},
            "OLD string not found in file: " + target +
                ".\nThe match is byte-for-byte (with line endings normalized to LF). If the file has "
                "indentation or whitespace different from your OLD block, copy the exact text from a read of "
                "the file first.");
    if (hits.size() > 1) {
        const int count = static_cast<int>(hits.size());
        std::string lines;
        for (int line : OccurrenceLineNumbers(normalized, oldText)) {
            if (!lines.empty()) lines += ", ";
            lines += std::to_string(line);
        }
        return finish(
            {"ambiguous", std::to_string(count) + (count >= 16 ? "+x" : "x")},
            "OLD string matches " + std::to_string(count) + (count >= 16 ? " or more" : "") + " places in " +
                target + " (lines " + lines +
                ").\nAdd more surrounding context to your OLD block so it identifies exactly one location.");
    }

    const size_t hit = hits[0];
    const size_t stretchStart = offsets[hit];
    const size_t stretchEnd = offsets[hit + oldText.size()];
    const std::string replacement =
        RegionUsesCrlf(content, stretchStart, stretchEnd) ? LfToCrlf(newText) : newText;
    // Only the stretch is replaced; the pieces on either side come from the original bytes, so a
    // file with mixed line breaks keeps them elsewhere.
    const std::string edited = content.substr(0, stretchStart) + replacement + content.substr(stretchEnd);
    // The new text may be longer than the old, so a file that was under the cap can still go over
    // it.
    if (edited.size() > kEditFileCap)
        return finish({"too large"}, "Result of edit would exceed cap: " + FormatByteSize(edited.size()) +
                                         " (max " + FormatByteSize(kEditFileCap) + ").");
    int removed = 0;
    int added = 0;
    // Built from the LF texts, so a CR does not show up in the diff, and before staging, so the
    // failure results below can use it.
    diff = BuildEditDiff(normalized, hit, oldText.size(), newText, &removed, &added);

    StagedFile staged;
    std::string stageError;
    const StageResult stage =
        StageContent(guard, target, edited, ModeForNewContent(entry), &staged, &stageError);
    // Nothing was written in this case, so the error goes out without a diff.
    if (stage == StageResult::NotCreated) return finish({"failed"}, stageError);
    if (stage != StageResult::Staged) return finishWithDiff({"failed"}, stageError);
    // Passing the content makes this compare the bytes as well as the identity. On a mismatch the
    // staged file is left in place and its path is given to the user.
    if (!guard.VerifyTargetUnchanged(&content))
        return finishWithDiff({"conflict"},
                              guard.Message() + "\nThe attempted edit is preserved at: " + staged.path);
    // Must follow the verification, which leaves the target open for reading.
    guard.CloseTargetHandle();
    if (!platform::RenameAt(guard.ParentFd(), staged.name, guard.Leaf(), true, &err))
        return finishWithDiff({"failed"}, "Rename failed (" + DescribeSystemError(err) +
                                              ").\nThe edited content is preserved at: " + staged.path);
    // The rename has already taken effect, so the outcome of this sync does not change the result.
    guard.SyncHeldFolder();
    return finishWithDiff({"edited", std::to_string(removed) + "-", std::to_string(added) + "+"}, "");
}

DispatchOutcome ExecuteEditTool(const ToolInvocation& call, const ToolContext& context, const DispatchDeps&) {
    DispatchOutcome outcome = MakeCompletedToolOutcome(call, "edit", "Edit");
    outcome.result.icon = GLYPH_UPRIGHT_PENCIL;  // set after the registry's, so it always wins
    outcome.result.commandEcho = FormatFirstLineCommandEcho("edit", call.args);
    const ToolResult body = RunEditTool(call.args, context);
    outcome.result.chips = body.chips;
    outcome.result.body = body.output;
    outcome.result.error = body.error;
    outcome.result.detail = body.detail;
    return outcome;
}

bool ValidateEditArgs(const std::string& args, std::string& error) {
    if (!RequireNonEmptyArgs(
            args, error,
            "edit requires a path on the first line of args, then <<<OLD>>> and <<<NEW>>> blocks"))
        return false;
    // Only looks for the marker anywhere in the arguments; whether it stands on a line of its own
    // is settled later by ParseEditArguments.
    if (args.find(kOldMarker) == std::string::npos) {
        error = "edit args must include a <<<OLD>>> sentinel on its own line";
        return false;
    }
    if (args.find(kNewMarker) == std::string::npos) {
        error = "edit args must include a <<<NEW>>> sentinel on its own line";
        return false;
    }
    return true;
}
