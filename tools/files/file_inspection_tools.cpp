/*
 * Turns the text arguments of the inspection tools into paths, line counts and ranges, and runs
 * the tools with them. Validators see only the argument text; for read_head, read_range and grep
 * they use the same parsers as the executors. An executor repairs or resolves the path, records
 * the command echo, and for the three readers refuses the application's own stores before it calls
 * the active body. Grep differs: it is handed to a GrepExecutor and reported as asynchronous once
 * it has started.
 */
#include "tools/files/file_inspection_tools.h"

#include <cctype>

#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "tools/core/resolve_path.h"
#include "tools/files/file_inspection_bodies.h"
#include "tools/files/grep_executor.h"
#include "tools/files/path_repair.h"
#include "tools/core/store_guard.h"

namespace {

// read and read_range take over the body's output budget; read_head and ls pass false and leave
// the record's own value in place.
void CopyBody(ToolRunResult& result, const ToolResult& body, bool withBudget) {
    result.chips = body.chips;
    result.body = body.output;
    result.error = body.error;
    result.detail = body.detail;
    if (withBudget) result.outputBudgetBytes = body.outputBudgetBytes;
}

// The store guard after repair and resolution: true (and the record filled)
// when the target is one of the application's own stores.
bool RefuseStoreTarget(ToolRunResult& result, const char* tool, const std::string& target,
                       const ToolContext& context) {
    const std::string full = ResolveToolPath(target, context.workingDir, context.projectRoot);
    // A path that does not resolve is not refused here; the executor goes on and leaves the
    // failure to the body.
    if (full.empty() || !StoreGuard(context).Protects(full)) return false;
    result.chips = {"blocked"};
    result.error = StoreGuardRefusal(tool);
    return true;
}

bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Digits only, fitting 32 bits unsigned.
bool ParseUnsigned32(const std::string& text, uint64_t& value) {
    // The limit is tested after each digit, so the 64-bit value cannot overflow however long the
    // text is: 4294967295 passes and 4294967296 fails. `value` may hold a partial number after a
    // failure, which is why the callers parse into a local.
    if (!AllDigits(text)) return false;
    value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull) return false;
    }
    return true;
}

// Before and after the first space or tab, both trimmed; false without one.
bool SplitAtBlank(const std::string& text, std::string& first, std::string& rest) {
    // Only the first blank splits, so a path keeps its own: "20 my notes.txt" gives "20" and "my
    // notes.txt".
    const size_t blank = text.find_first_of(" \t");
    if (blank == std::string::npos) return false;
    first = TrimAsciiBlanks(text.substr(0, blank));
    rest = TrimAsciiBlanks(text.substr(blank + 1));
    return true;
}

}  // namespace

bool ParseReadHeadLineCount(const std::string& text, uint64_t& lineCount) {
    // A count of 0 becomes 1 and 900 becomes 500, so the body's meaning of 0 (its default) is not
    // reached from here. `lineCount` stays as it was when the text is not a number.
    uint64_t value = 0;
    if (!ParseUnsigned32(TrimAsciiBlanks(text), value)) return false;
    lineCount = value == 0 ? 1 : (value > 500 ? 500 : value);
    return true;
}

// Accepts a count and a path on two lines, "COUNT PATH", "--head COUNT PATH" or a bare path. It
// has no failure result: text that does not start with a count is taken as the path with 40 lines,
// and an empty path tells the caller that none was given.
void ParseReadHeadArgs(const std::string& args, std::string& path, uint64_t& lineCount,
                       const ToolContext* context) {
    const std::string t = TrimAsciiBlanks(args);
    lineCount = 40;
    path.clear();
    if (t.empty()) return;
    const size_t lf = t.find('\n');
    // When the first line is not a count, the whole text, line feed included, goes on to the forms
    // below.
    if (lf != std::string::npos) {
        uint64_t count = 0;
        if (ParseReadHeadLineCount(TrimAsciiBlanks(t.substr(0, lf)), count)) {
            lineCount = count;
            path = TrimAsciiBlanks(t.substr(lf + 1));
            return;
        }
    }
    std::string first;
    std::string rest;
    if (!StartsWithNoCase(t, "--head")) {
        uint64_t count = 0;
        if (!SplitAtBlank(t, first, rest) || !ParseReadHeadLineCount(first, count)) {
            path = t;
            return;
        }
        // For "2024 notes.txt" the count reading means 500 lines of "notes.txt". The whole text
        // wins only if it names something that exists and "notes.txt" does not; if both exist, the
        // count reading stays. Without a context the disk is not asked and the count reading is
        // taken.
        if (context && PathArgumentNamesExisting(t, *context) && !PathArgumentNamesExisting(rest, *context)) {
            path = t;  // a file whose name begins with digits and a blank
            return;
        }
        lineCount = count;
        path = rest;
        return;
    }
    // 6 is the length of "--head". "--head 20 a.txt" gives 20 lines of a.txt, and "--head a.txt"
    // keeps the 40 set above.
    const std::string c = TrimAsciiBlanks(t.substr(6));
    uint64_t count = 0;
    if (SplitAtBlank(c, first, rest) && ParseReadHeadLineCount(first, count)) {
        lineCount = count;
        path = rest;
        return;
    }
    path = c;
}

// Unlike the read_head count, 0 is refused rather than raised to 1. `value` is written only on
// success.
bool ParseLineNumber(const std::string& text, uint64_t& value) {
    uint64_t parsed = 0;
    if (!ParseUnsigned32(text, parsed) || parsed == 0) return false;
    value = parsed;
    return true;
}

// Ranges come first, then the path, split by a line feed or else by the first blank. `path` and
// `ranges` are cleared at the start and filled only when every entry has parsed, so they are empty
// after a failure. END before START passes here; ValidateReadRangeArgs and the bodies refuse it.
bool ParseReadRangeArgs(const std::string& args, std::string& path,
                        std::vector<std::pair<uint64_t, uint64_t>>& ranges, std::string* error) {
    auto fail = [&](const std::string& message) {
        if (error) *error = message;
        return false;
    };
    const std::string t = TrimAsciiBlanks(args);
    path.clear();
    ranges.clear();
    if (t.empty()) return fail("read_range received no arguments.");
    std::string rangeText;
    std::string pathText;
    const size_t lf = t.find('\n');
    // Only this form allows blanks after the commas. On one line, "1:5, 10:20 a.txt" splits into
    // "1:5," and "10:20 a.txt", and the comma at the end then fails as an empty entry.
    if (lf != std::string::npos) {
        rangeText = TrimAsciiBlanks(t.substr(0, lf));
        pathText = TrimAsciiBlanks(t.substr(lf + 1));
    } else if (!SplitAtBlank(t, rangeText, pathText)) {
        return fail("read_range needs a line range AND a path, but got only \"" + t + "\".");
    }
    if (pathText.empty()) return fail("read_range is missing the file path after the range(s).");
    std::vector<std::pair<uint64_t, uint64_t>> parsed;
    size_t start = 0;
    while (true) {
        const size_t comma = rangeText.find(',', start);
        std::string entry = TrimAsciiBlanks(
            rangeText.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        const std::string emptyEntry =
            "read_range has an empty range entry; remove the stray comma in \"" + rangeText + "\".";
        if (entry.empty()) return fail(emptyEntry);
        // One leading "@" is dropped, so "@10:20" reads as 10:20; an "@" alone counts as an empty
        // entry.
        if (entry[0] == '@') entry.erase(0, 1);
        if (entry.empty()) return fail(emptyEntry);
        // The first ":" or "-" separates the pair, and both sides must be present. "10:20:30"
        // passes this test but fails below, because "20:30" is not all digits.
        const size_t sep = entry.find_first_of(":-");
        if (sep == std::string::npos || sep == 0 || sep == entry.size() - 1)
            return fail("read_range range \"" + entry + "\" is not a START:END pair.");
        uint64_t first = 0;
        uint64_t last = 0;
        if (!ParseLineNumber(entry.substr(0, sep), first) || !ParseLineNumber(entry.substr(sep + 1), last))
            return fail("read_range range \"" + entry +
                        "\" must be two positive whole line numbers (1-based; 0 is not a line).");
        parsed.emplace_back(first, last);
        if (comma == std::string::npos) break;
        // After a comma at the very end, `start` equals the text's length; substr then gives an
        // empty string, which the next round reports.
        start = comma + 1;
    }
    ranges = std::move(parsed);
    path = pathText;
    return true;
}

GrepExecutor* GrepWorkerOf(const DispatchDeps& deps) {
    return deps.grep;
}

DispatchOutcome ExecuteReadTool(const ToolInvocation& call, const ToolContext& context, const DispatchDeps&) {
    DispatchOutcome outcome = MakeCompletedToolOutcome(call, "read", "Read");
    outcome.result.icon = GLYPH_PAGE;
    const std::string target = ResolvePathArgumentWithRepairs(call.args, context);
    // Set before the store check, so a refused call still shows the repaired target.
    outcome.result.commandEcho = FormatCommandEcho(call, target);
    if (RefuseStoreTarget(outcome.result, "read", target, context)) return outcome;
    CopyBody(outcome.result, ActiveFileInspectionBodies().read(target, context), true);
    return outcome;
}

DispatchOutcome ExecuteReadHeadTool(const ToolInvocation& call, const ToolContext& context,
                                    const DispatchDeps&) {
    DispatchOutcome outcome = MakeCompletedToolOutcome(call, "read_head", "Read Head");
    outcome.result.icon = GLYPH_PAGE;
    std::string path;
    uint64_t count = 40;
    ParseReadHeadArgs(call.args, path, count, &context);
    const std::string target = ResolvePathArgumentWithRepairs(path, context);
    // Built from the parsed values: a request for 900 lines is echoed with 500, the count the body
    // receives.
    outcome.result.commandEcho = "/read_head " + std::to_string(count) + " " + target;
    if (RefuseStoreTarget(outcome.result, "read_head", target, context)) return outcome;
    CopyBody(outcome.result, ActiveFileInspectionBodies().readHead(target, context, count), false);
    return outcome;
}

DispatchOutcome ExecuteReadRangeTool(const ToolInvocation& call, const ToolContext& context,
                                     const DispatchDeps&) {
    DispatchOutcome outcome = MakeCompletedToolOutcome(call, "read_range", "Read Range");
    outcome.result.icon = GLYPH_PAGE;
    std::string path;
    LineRanges ranges;
    std::string error;
    if (!ParseReadRangeArgs(call.args, path, ranges, &error)) {
        // The call is const, so a copy carries the tool name for the echo. Nothing was parsed, so
        // the echo shows the first line of the raw arguments instead of a path.
        ToolInvocation named = call;
        named.name = "read_range";
        outcome.result.commandEcho = FormatCommandEcho(named, FirstArgumentLine(TrimAsciiBlanks(call.args)));
        outcome.result.chips = {"failed"};
        outcome.result.error = error.empty() ? "read_range could not parse its arguments." : error;
        return outcome;
    }
    const std::string target = ResolvePathArgumentWithRepairs(path, context);
    std::string echo = "/read_range ";
    // Writes the ranges in one form, whatever the caller used: "@5-10" is echoed as "5:10".
    for (size_t i = 0; i < ranges.size(); ++i)
        echo += (i ? "," : "") + std::to_string(ranges[i].first) + ":" + std::to_string(ranges[i].second);
    outcome.result.commandEcho = echo + " " + target;
    if (RefuseStoreTarget(outcome.result, "read_range", target, context)) return outcome;
    CopyBody(outcome.result, ActiveFileInspectionBodies().readRange(target, context, ranges), true);
    return outcome;
}

DispatchOutcome ExecuteLsTool(const ToolInvocation& call, const ToolContext& context, const DispatchDeps&) {
    DispatchOutcome outcome = MakeCompletedToolOutcome(call, "ls", "List");
    outcome.result.icon = GLYPH_FOLDER;
    const std::string target = ResolveProjectFolderAlias(call.args, context);
    outcome.result.commandEcho = FormatCommandEcho(call, target);
    CopyBody(outcome.result, ActiveFileInspectionBodies().list(target, context), false);
    return outcome;
}

DispatchOutcome ExecutePwdTool(const ToolInvocation& call, const ToolContext& context, const DispatchDeps&) {
    DispatchOutcome outcome = MakeCompletedToolOutcome(call, "pwd", "Pwd");
    outcome.result.icon = GLYPH_ARROWHEAD;
    outcome.result.commandEcho = "/pwd";
    outcome.result.body = context.workingDir + "\n";
    return outcome;
}

DispatchOutcome ExecuteGrepTool(const ToolInvocation& call, const ToolContext& context,
                                const DispatchDeps& deps) {
    return ExecuteGrepToolWith(call, context, GrepWorkerOf(deps));
}

DispatchOutcome ExecuteGrepToolWith(const ToolInvocation& call, const ToolContext& context,
                                    GrepExecutor* grep) {
    DispatchOutcome outcome;
    // Error is the starting status, so each early return below only has to fill in its sentence;
    // it changes to Async only after Start succeeds.
    outcome.status = DispatchStatus::Error;
    ToolRunResult& r = outcome.result;
    r.toolName = "grep";
    r.rawCallText = call.rawText;
    r.toolCallId = call.toolCallId;
    r.title = "Grep";
    // The raw arguments serve as the echo until the path is resolved; failures before that point
    // keep this form.
    r.commandEcho = FormatCommandEcho(call, call.args);
    if (!grep) {
        r.error = "Grep executor not available in this context.";
        return outcome;
    }
    const GrepArguments a = ParseGrepArguments(call.args);
    if (!a.error.empty()) {
        r.error = a.error;
        return outcome;
    }
    // Without a path the search covers the working folder. The echo below then leaves the path
    // out, as the caller did.
    const std::string target =
        a.path.empty() ? context.workingDir : ResolvePathArgumentWithRepairs(a.path, context);
    const std::string full = ResolveToolPath(target, context.workingDir, context.projectRoot);
    if (full.empty()) {
        r.error = "Could not resolve path: " + target;
        return outcome;
    }
    if (!IsExistingFile(full) && !IsExistingDirectory(full)) {
        r.error = "Path not found: " + full;
        return outcome;
    }
    std::string echo = "/grep ";
    if (a.contextLines != 0) echo += "-C " + std::to_string(a.contextLines) + " ";
    echo += a.pattern;
    if (!a.path.empty()) echo += " " + target;
    r.commandEcho = echo;
    if (StoreGuard(context).Protects(full)) {
        r.chips = {"blocked"};
        r.error = StoreGuardRefusal("grep");
        return outcome;
    }
    // The match results are not in this outcome: on success it carries the echo and the Async
    // status.
    if (grep->Start(a.pattern, full, echo, context, a.contextLines)) {
        outcome.status = DispatchStatus::Async;
        return outcome;
    }
    r.error = "Could not start grep (already running?).";
    return outcome;
}

bool ValidateReadArgs(const std::string& args, std::string& error) {
    return RequireNonEmptyArgs(args, error, "read requires a non-empty file path in args");
}

bool ValidateReadHeadArgs(const std::string& args, std::string& error) {
    std::string path;
    uint64_t count = 40;
    // The null context keeps validation off the disk. "20" alone passes as a file named 20, since
    // no blank follows it, while "--head" alone leaves the path empty and is refused.
    ParseReadHeadArgs(args, path, count, nullptr);
    if (!TrimAsciiBlanks(path).empty()) return true;
    error = "read_head requires a file path, optionally preceded by a line count";
    return false;
}

bool ValidateReadRangeArgs(const std::string& args, std::string& error) {
    std::string path;
    LineRanges ranges;
    std::string parseError;
    // The parser's reason, when there is one, goes before the syntax reminder. The limits on the
    // number of ranges and lines are left to the bodies.
    if (!ParseReadRangeArgs(args, path, ranges, &parseError) || TrimAsciiBlanks(path).empty()) {
        error =
            (parseError.empty() ? std::string() : parseError + " ") +
            "read_range requires \"START:END[,START:END...] <file path>\" (1-based inclusive ranges first, "
            "then the path; e.g. read_range 4990:5010,7990:8010 Vars/read_0001.txt)";
        return false;
    }
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (ranges[i].second < ranges[i].first) {
            error = "read_range END must be >= START in range " + std::to_string(i + 1);
            return false;
        }
    }
    return true;
}

bool ValidateLsArgs(const std::string& args, std::string& error) {
    std::string t = TrimAsciiBlanks(args);
    if (t.empty()) return true;
    if (HasLineBreak(t)) {
        error =
            "ls accepts one directory path only; multiline commands are not valid. Use the powershell tool "
            "for shell commands. No directory lookup was performed.";
        return false;
    }
    // Strips one matching pair of quotes. The size test keeps a lone quote from counting as both
    // ends; a lone double quote is then refused by the loop below.
    if (t.size() > 1 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front())
        t = t.substr(1, t.size() - 2);
    if (t.empty()) return true;
    // The bytes must be unsigned: where plain char is signed, the bytes of a non-ASCII folder name
    // would be negative and fail the test against 0x20.
    for (unsigned char c : t) {
        if (c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*' || c < 0x20) {
            error =
                "ls accepts one directory path only; wildcards, pipelines, redirection, and shell commands "
                "are not valid. Use the powershell tool for shell commands. No directory lookup was "
                "performed.";
            return false;
        }
    }
    return true;
}

bool ValidatePwdArgs(const std::string&, std::string&) {
    return true;
}

bool ValidateGrepArgs(const std::string& args, std::string& error) {
    // The executor parses the same text again; only the error matters here.
    const GrepArguments a = ParseGrepArguments(args);
    if (a.error.empty()) return true;
    error = a.error;
    return false;
}
