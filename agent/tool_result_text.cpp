/*
 * Assembles one tool run into a single block of text in a fixed order: tool name and echoed
 * command, a warning when the run failed, fenced output, fenced error, one JSON line per saved
 * file, and a closing status line. Strings pass through ValidUtf8 before they are appended, and
 * the fence is measured on the cleaned output and error together, so one fence fits both blocks.
 * The limits for long output are worked out separately, from the result's own budget plus fixed
 * preview sizes.
 */
#include "agent/tool_result_text.h"

#include <algorithm>

#include "app/path_helpers.h"
#include "conversation/json_text.h"

namespace {

// The counter restarts at every other character, so "a``b```" gives 3 and text without backticks
// gives 0.
size_t LongestBacktickRun(const std::string& text) {
    size_t best = 0, run = 0;
    for (char c : text) {
        run = c == '`' ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

// Compares the whole chip without regard to case: "Timed out" counts, "2 failed" does not. Of the
// exit chips "exit 1" and "exit -1" count, and "exit 0" does not.
bool IsFailureChip(const std::string& chip) {
    static const char* const kFailures[] = {"failed",    "blocked",   "error",     "missing",
                                            "too large", "timed out", "cancelled", "syntax error"};
    const std::string lower = ToLowerCopy(chip);
    for (const char* failure : kFailures)
        if (lower == failure) return true;
    return lower.rfind("exit ", 0) == 0 && lower != "exit 0";
}

// `text` must not be empty, because back() is undefined on an empty string; both callers test for
// that first. The newline is added only when missing, so the closing fence starts its own line
// without an extra blank one.
void AppendFenced(std::string& out, const std::string& fence, const std::string& language,
                  const std::string& text) {
    out += fence + language + "\n" + text;
    if (text.back() != '\n') out += "\n";
    out += fence + "\n";
}

}  // namespace

std::string FormatToolResultForModel(const std::string& toolName, const std::string& commandEcho,
                                     const std::string& output, const std::string& error,
                                     const std::vector<std::string>& chips, const std::string& outputLanguage,
                                     const std::vector<PresentedFile>& artifacts) {
    // Tool output is outside input: whatever bytes it carries, the stored
    // text is valid UTF-8.
    const std::string body = ValidUtf8(output);
    const std::string err = ValidUtf8(error);
    // One backtick longer than any run inside, so the content cannot close its own block: a
    // longest run of 4 gives a fence of 5, and text with none gets the minimum of 3.
    const std::string fence(
        std::max<size_t>(3, std::max(LongestBacktickRun(body), LongestBacktickRun(err)) + 1), '`');
    // Error text alone is enough: a run with "exit 0" that also wrote an error is reported as
    // failed.
    const bool failed = !err.empty() || std::any_of(chips.begin(), chips.end(), IsFailureChip);

    std::string out;
    out.reserve(body.size() + err.size() + 512);
    out += "[tool: " + ValidUtf8(toolName) + "]\n";
    out += "> " + ValidUtf8(commandEcho) + "\n";
    if (failed)
        out +=
            "\n[tool outcome]\nTOOL FAILED OR DID NOT COMPLETE SUCCESSFULLY. Do not claim success, do not "
            "invent "
            "generated files, and do not summarize stale output. Fix the problem, retry only with a "
            "corrected "
            "tool call, or explain the failure to the user.\n";
    if (!body.empty()) {
        out += "\n";
        AppendFenced(out, fence, ValidUtf8(outputLanguage), body);
    } else if (err.empty()) {
        // Written only when there is no error either; a run with just an error goes straight to
        // its [error] block.
        out += "\n[output]\n(no output)\n";
    }
    if (!err.empty()) {
        out += "\n[error]\n";
        AppendFenced(out, fence, std::string(), err);
    }
    bool headed = false;
    for (const PresentedFile& file : artifacts) {
        // A file without a disk path is left out. The heading waits for the first file that is
        // kept, so a list of only such files leaves no empty section.
        if (file.diskPath.empty()) continue;
        if (!headed) out += "\n[artifacts]\n";
        headed = true;
        out += "{\"disk_path\":";
        AppendJsonString(out, ValidUtf8(file.diskPath));
        out += ",\"display_name\":";
        AppendJsonString(out, ValidUtf8(file.displayName));
        out += ",\"language\":";
        AppendJsonString(out, ValidUtf8(file.language));
        out += ",\"line_count\":" + std::to_string(file.lineCount);
        out += ",\"size_bytes\":" + std::to_string(file.sizeBytes) + "}\n";
    }
    out += "\n[status: ";
    for (size_t i = 0; i < chips.size(); ++i) {
        if (i > 0) out += ", ";
        out += ValidUtf8(chips[i]);
    }
    out += "]";
    return out;
}

LargeOutputLimits ToolOutputLimits(const ToolRunResult& result) {
    LargeOutputLimits limits;
    // The threshold is the one limit that varies by result; the preview sizes below are the same
    // for all tools.
    limits.thresholdBytes = static_cast<uint64_t>(EffectiveOutputBudget(result));
    limits.headLines = 14;
    limits.tailLines = 8;
    limits.previewBytes = 2560;
    limits.shapeEntries = 24;
    limits.shapeBytes = 2048;
    return limits;
}
