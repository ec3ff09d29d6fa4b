/*
 * Turns one tool call's text into a whole file on disk and reports the outcome as a result card.
 * The three Execute functions differ only in names, icon and two flags, and meet in
 * RunWriteExecutor, which hands the arguments to RunWriteFileTool and copies its result into the
 * outcome. RunWriteFileTool works in a fixed order: tests on the text, tests on the resolved path,
 * tests on the folder held by the guard, staging, the Python check, a last look at the target,
 * then the rename. Until that rename the target itself is untouched, so an earlier return leaves
 * the old file as it was. An empty path in the result is how the executor recognises a failure.
 */
#include "tools/files/write_file_tool.h"

#include <unistd.h>

#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "platform/fs.h"
#include "tools/core/tool_context.h"
#include "tools/core/tool_dispatch.h"
#include "tools/files/file_change_guard.h"
#include "tools/core/system_error_text.h"
#include "tools/files/file_kind.h"
#include "tools/files/python_syntax_check.h"
#include "tools/core/tool_format.h"
#include "tools/files/write_roots.h"
#include "tools/files/write_store_guard.h"

namespace {

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
    // Only the text is lowered, so the suffix has to be passed in lower case; ".PY" in the path
    // matches ".py", but a suffix of ".PY" would match nothing.
    return text.size() >= suffix.size() && AsciiLowerCopy(text.substr(text.size() - suffix.size())) == suffix;
}

}  // namespace

// Only the first LF divides the arguments: "a.txt \r\nhi" gives the path "a.txt" and the content
// "hi\n". Without an LF the whole text is the path and the content is empty. Blanks before the
// path are kept.
std::pair<std::string, std::string> SplitPathAndContent(const std::string& args) {
    const size_t lf = args.find('\n');
    std::string path = lf == std::string::npos ? args : args.substr(0, lf);
    std::string content = lf == std::string::npos ? std::string() : args.substr(lf + 1);
    while (!path.empty() &&
           (path.back() == ' ' || path.back() == '\t' || path.back() == '\r' || path.back() == '\n'))
        path.pop_back();
    // Empty content stays empty, so that an empty file can be asked for; the added LF would make
    // it one byte long.
    if (!content.empty() && content.back() != '\n') content += '\n';
    return {path, content};
}

bool IsPythonSourcePath(const std::string& path) {
    return (path.size() >= 3 && EndsWithNoCase(path, ".py")) || EndsWithNoCase(path, ".pyw");
}

bool IsPowerShellScriptPath(const std::string& path) {
    return path.size() >= 4 && EndsWithNoCase(path, ".ps1");
}

// With `overwrite` an existing file is replaced and a missing one is created; without it an
// existing entry is refused. `powerShellOnly` swaps the test on file kinds for a .ps1 test.
// Failures come back in the result's error and chips.
FileToolResult RunWriteFileTool(const std::string& args, const ToolContext& context, bool overwrite,
                                bool powerShellOnly) {
    const int64_t start = SteadyNowNs();
    FileToolResult result;
    // Every refusal ends here, so the elapsed time is the last chip as it is on success, and path
    // stays empty because it is filled in only after the rename.
    auto fail = [&](std::vector<std::string> chips, const std::string& error) {
        result.chips = std::move(chips);
        result.chips.push_back(FormatElapsedChip(start));
        result.error = error;
        return result;
    };

    const auto [pathLine, content] = SplitPathAndContent(args);
    if (TrimAsciiBlanks(pathLine).empty())
        return fail({"failed"}, std::string(overwrite ? "overwrite_file" : "write") +
                                    " requires a path on the first line of <args>.");
    // The size is taken after the final LF was added: 1048576 bytes without one become 1048577 and
    // are refused, while the same length ending in LF just fits.
    if (content.size() > kWriteContentCap)
        return fail({"too large"}, "Content exceeds write cap: " + FormatByteSize(content.size()) + " (max " +
                                       FormatByteSize(kWriteContentCap) + ").");
    if (context.workingDir.empty()) return fail({"blocked"}, "No working directory set; refuse to write.");

    // The root test needs the resolved form, since a relative path or one with ".." does not show
    // where it leads. From here on the target, not the path line, is used.
    const std::string target = ResolveWriteTarget(pathLine, context);
    if (target.empty()) return fail({"failed"}, "Could not resolve path: " + pathLine);
    // Our own root test, whatever the folder-access card decided.
    if (!IsWithinWriteRoots(target, context))
        return fail({"blocked"},
                    WriteRootRefusal("Refuses to write outside the allowed write roots.", target, context));

    NativeFileChangeGuard guard;
    // The guard gets the very root that holds the target. It has to begin before its folder
    // descriptor, leaf and target information are used below.
    if (!guard.Begin(target, FindWriteRoot(target, context), false))
        return fail({"blocked"}, guard.Message());
    // This test needs the open folder, because it compares device and inode rather than path text,
    // so a store reached under another name is still recognised.
    if (WouldChangeStore(context, guard.ParentFd(), guard.Leaf()))
        return fail({"blocked"}, StoreChangeRefusal(overwrite ? "overwrite_file" : "write"));

    // The leaf the change really lands on; a "\" in it is refused as unsafe.
    const std::string leaf = guard.Leaf();
    // Filled in even when the name is refused; it can be empty, and then the message falls back to
    // "another name".
    std::string suggestion;
    if (!IsSafeLeafName(leaf, &suggestion))
        return fail({"blocked"}, "Filename '" + leaf +
                                     "' has characters or a shape that aren't safe on Windows. Try '" +
                                     (suggestion.empty() ? std::string("another name") : suggestion) + "'.");
    // The script tool accepts the .ps1 ending alone and skips the kind test, which would otherwise
    // be the one to judge scripts. The other two tools take the second branch and refuse whatever
    // is classified as executable.
    if (powerShellOnly) {
        if (!IsPowerShellScriptPath(target))
            return fail({"blocked"}, "write_powershell_script only creates or replaces .ps1 files.");
    } else if (ClassifyFileKind(target) == FileKind::Executable) {
        return fail(
            {"blocked"},
            overwrite
                ? "Refuses to overwrite files with executable or scriptable extensions. Use "
                  "write_powershell_script for approved .ps1 project scripts, or edit the file manually."
                : "Refuses to create files with executable or scriptable extensions. Use "
                  "write_powershell_script for approved .ps1 project scripts, or drop the file in "
                  "manually.");
    }
    // What the guard found at the target decides both the refusals here and the mode of the staged
    // file. An overwrite with nothing there passes both tests and goes on to create the file.
    const platform::EntryIdentity& existing = guard.TargetInfo();
    if (overwrite && existing.exists && existing.isDirectory)
        return fail({"blocked"}, "Refuses to overwrite a directory: " + target);
    if (!overwrite && existing.exists)
        return fail({"exists"},
                    "File or directory already exists: " + target +
                        ".\nUse overwrite_file to replace the whole file, or edit for a small unique text "
                        "replacement.");

    // The full content goes to a separate name in the held folder first, so a write that breaks
    // off halfway cannot leave the target half written.
    StagedFile staged;
    std::string stageError;
    if (StageContent(guard, target, content, ModeForNewContent(existing), &staged, &stageError) !=
        StageResult::Staged)
        return fail({"failed"}, stageError);

    // The check runs on the staged copy, before the rename, so that source which fails to compile
    // cannot replace a working file.
    if (IsPythonSourcePath(target)) {
        const SyntaxCheckResult check = RunPythonSyntaxCheck(staged.path);
        if (!check.passed) {
            int ignored = 0;
            // The staged copy is of no use after a syntax error and is removed. A failed removal
            // is ignored, as the syntax error is what the caller has to hear.
            platform::UnlinkAt(guard.ParentFd(), staged.name, false, &ignored);
            return fail({"failed", "syntax error"},
                        std::string("Python syntax check failed; the file was not ") +
                            (overwrite ? "overwritten" : "created") + ".\n\n" + check.message);
        }
    }

    // Staging and the syntax check take time in which another program may change the target. On a
    // conflict the staged file is kept and named, so the new content is not lost.
    if (!guard.VerifyTargetUnchanged(nullptr))
        return fail({"conflict"}, guard.Message() + "\nThe proposed file is preserved at: " + staged.path);
    guard.CloseTargetHandle();
    int err = 0;
    // Replacing is allowed only for an overwrite whose target was there at the start. If an
    // overwrite began with no file and one appears meanwhile, the flag is false and the rename
    // reports EEXIST instead of wiping out the newcomer.
    if (!platform::RenameAt(guard.ParentFd(), staged.name, guard.Leaf(), overwrite && guard.TargetExisted(),
                            &err)) {
        if (err == EEXIST)
            return fail({"exists"}, "File appeared at the target path during write: " + target +
                                        ".\nThe staged content is preserved at: " + staged.path);
        return fail({"failed"}, "Rename failed (" + DescribeSystemError(err) +
                                    ").\nThe staged content is preserved at: " + staged.path);
    }
    // The rename is in place; a failed folder sync cannot be undone here.
    guard.SyncHeldFolder();

    result.path = target;
    result.fileName = leaf;
    // Size and line count describe what was written, including the added LF: the argument "hi"
    // counts as 3 bytes.
    result.sizeBytes = static_cast<int64_t>(content.size());
    result.lineCount = static_cast<int32_t>(CountLines(content));
    result.chips = {overwrite ? "overwritten" : "created"};
    if (content.empty()) {
        result.chips.push_back("empty");
    } else {
        result.chips.push_back(FormatByteSize(content.size()));
        result.chips.push_back(std::to_string(result.lineCount) + " lines");
    }
    result.chips.push_back(FormatElapsedChip(start));
    result.output = std::string(overwrite ? "Overwrote " : "Wrote ") +
                    (content.empty() ? std::string("empty file") : FormatByteSize(content.size())) + " to " +
                    target + "\n";
    return result;
}

namespace {

// The card's own icon replaces the registry's, so each tool keeps its mark.
DispatchOutcome RunWriteExecutor(const ToolInvocation& call, const ToolContext& context, const char* toolName,
                                 const char* fallbackTitle, const char* icon, bool overwrite,
                                 bool powerShellOnly) {
    // Name, title, icon and echo are set before the write, so a failed call shows them too.
    DispatchOutcome outcome = MakeCompletedToolOutcome(call, toolName, fallbackTitle);
    outcome.result.icon = icon;
    outcome.result.commandEcho = FormatFirstLineCommandEcho(toolName, call.args);
    const FileToolResult body = RunWriteFileTool(call.args, context, overwrite, powerShellOnly);
    outcome.result.chips = body.chips;
    outcome.result.body = body.output;
    outcome.result.error = body.error;
    outcome.result.detail = body.detail;
    // A path means the file is in place; only then is it offered on the card. After a failure
    // there may be no file to open.
    if (!body.path.empty()) {
        PresentedFile file;
        file.displayName = !body.fileName.empty() ? body.fileName
                           : powerShellOnly       ? "PowerShell script"
                                                  : "file";
        file.diskPath = body.path;
        // The cast cannot meet a negative value: the size is 0 by default and at most the write
        // cap.
        file.sizeBytes = static_cast<uint64_t>(body.sizeBytes);
        file.lineCount = body.lineCount;
        outcome.result.presentedFiles.push_back(std::move(file));
    }
    return outcome;
}

}  // namespace

DispatchOutcome ExecuteWriteTool(const ToolInvocation& call, const ToolContext& context,
                                 const DispatchDeps&) {
    return RunWriteExecutor(call, context, "write", "Write", GLYPH_MEMO, false, false);
}

DispatchOutcome ExecuteOverwriteFileTool(const ToolInvocation& call, const ToolContext& context,
                                         const DispatchDeps&) {
    return RunWriteExecutor(call, context, "overwrite_file", "Overwrite File", GLYPH_RECYCLE, true, false);
}

// Both flags are true, so this tool creates a missing script as well as replacing an existing one.
DispatchOutcome ExecuteWritePowerShellScriptTool(const ToolInvocation& call, const ToolContext& context,
                                                 const DispatchDeps&) {
    return RunWriteExecutor(call, context, "write_powershell_script", "PowerShell Script", GLYPH_MEMO, true,
                            true);
}

// Judges the argument text alone. The tests that need the context, such as the write roots, wait
// for RunWriteFileTool.
bool ValidateWriteArgs(const std::string& args, std::string& error) {
    return RequireNonEmptyArgs(
        args, error,
        "write requires a path on the first line of args, with optional file content on subsequent "
        "lines");
}

bool ValidateOverwriteFileArgs(const std::string& args, std::string& error) {
    return RequireNonEmptyArgs(
        args, error,
        "overwrite_file requires a path on the first line of args, with file content on subsequent "
        "lines");
}

bool ValidateWritePowerShellScriptArgs(const std::string& args, std::string& error) {
    return RequireNonEmptyArgs(
        args, error,
        "write_powershell_script requires a .ps1 path on the first line of args, with script content "
        "on subsequent lines");
}
