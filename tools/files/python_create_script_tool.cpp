/*
 * Saves a script in stages: ExecutePythonCreateScriptTool hands the call's text and folders to
 * CreatePythonScript, which splits the text, applies the name rules, picks the folder and then
 * walks through candidate names. For a free candidate the source is written to a temporary
 * neighbour, the syntax check runs on that neighbour, and a rename gives it the candidate name.
 * The order matters, because the final name is what tells others that the script is complete. The
 * functions here keep no state between calls, so parallel calls meet only in the file system,
 * where the rename decides who gets a name.
 */
#include "tools/files/python_create_script_tool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "app/app_folders.h"
#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "platform/fs.h"
#include "tools/core/tool_context.h"
#include "tools/core/tool_format.h"
#include "tools/core/builtin_helper_scripts.h"
#include "tools/core/system_error_text.h"
#include "tools/files/python_syntax_check.h"

namespace {

constexpr size_t kMaxWritePiece = size_t{1} << 30;  // 1 GiB per write call

std::string SystemErrorTail(int error) {
    return " (" + DescribeSystemError(error) + ")";
}

// Whole milliseconds with the rest cut off: 12 s and 345678901 ns give 12345. It only helps to
// make temporary names distinct, so the clock's starting point does not matter.
uint64_t MonotonicMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// Uses lstat so that a dangling symbolic link also counts as taken. An lstat error of another kind
// reads as free, which is tolerable because the final rename refuses an existing target anyway.
bool PathTaken(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Splits at the last dot, and the extension keeps it: "a.b.py" gives "a.b" and ".py", while ".py"
// gives an empty stem.
std::pair<std::string, std::string> StemAndExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {name, ".py"};
    return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

// "a.py\nprint(1)" gives the name "a.py" and the content "print(1)\n". Without a line feed the
// content is empty, which CreatePythonScript later refuses.
void SplitScriptArgs(const std::string& args, std::string& name, std::string& content) {
    const size_t lf = args.find('\n');
    if (lf == std::string::npos) {
        name = TrimAsciiBlanks(args);
        content.clear();
        return;
    }
    name = TrimAsciiBlanks(args.substr(0, lf));
    content = args.substr(lf + 1);
    // Empty content stays empty here; adding a line feed would hide the missing source from the
    // caller's check.
    if (!content.empty() && content.back() != '\n') content += '\n';
}

// Writes nameOut only on success and errorOut only on refusal. The checks build on each other: the
// later ones see the name with its extension already added.
bool ValidateScriptFileName(const std::string& rawName, std::string& nameOut, std::string& errorOut) {
    std::string name = TrimAsciiBlanks(rawName);
    if (name.empty()) {
        errorOut = "python_create_script requires a filename on the first line of args.";
        return false;
    }
    if (name.find_first_of("/\\:") != std::string::npos) {
        errorOut =
            "python_create_script accepts a filename only, not a path. Scripts are saved in the conversation "
            "Scripts folder " GLYPH_EM_DASH
            " or, in a project chat, directly in the active project's "
            "Workflows folder " GLYPH_EM_DASH
            " and are runnable from there by bare filename with "
            "python_run_script.";
        return false;
    }
    // "report" becomes "report.py", "report.PY" passes with its case kept, and "notes.txt" is
    // refused. "report." is refused too, since its extension is a lone dot.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        name += ".py";
    } else if (ToLowerCopy(name.substr(dot)) != ".py") {
        errorOut = "python_create_script only creates .py files.";
        return false;
    }
    // A name that would need changing is refused with a suggestion, not silently altered, so the
    // script never lands under a name the caller did not ask for.
    const std::string safe = MakeSafeFileName(name, "");
    if (safe != name) {
        errorOut = "Unsafe Python script filename '" + name + "'. Try '" +
                   (safe.empty() ? "script.py" : safe) + "'.";
        return false;
    }
    // Has to follow the extension step, so that a helper's name typed without ".py" is caught as
    // well.
    if (IsBuiltinHelperScript(name)) {
        errorOut = "Reserved Python helper filename: " + name +
                   ". Choose a project-specific name such as custom_" + name +
                   " so user-created scripts never collide with Corvantis built-in helpers.";
        return false;
    }
    nameOut = name;
    return true;
}

// "report.py" with process 4242, clock 12345 and attempt 0 becomes
// "report.corvantis_tmp_4242_12345_0.py". It sits in the destination folder because a rename
// cannot cross file systems.
std::string MakeTempScriptPath(const std::string& folder, const std::string& fileName, int attempt) {
    const auto [stem, extension] = StemAndExtension(fileName);
    return JoinPath(folder, stem + kPythonScriptTempMarker + std::to_string(::getpid()) + "_" +
                                std::to_string(MonotonicMilliseconds()) + "_" + std::to_string(attempt) +
                                extension);
}

// On success the caller owns the file and must rename or remove it.
bool WriteTempScriptFile(const std::string& tempPath, const std::string& content, std::string& errorOut) {
    if (tempPath.empty()) {
        errorOut = "Path conversion failed: " + tempPath;
        return false;
    }
    platform::UniqueFd fd = platform::CreateExclusive(tempPath, 0644);
    if (!fd) {
        errorOut = "Could not create temp Python script: " + tempPath + SystemErrorTail(errno);
        return false;
    }
    // The error code arrives by value, so it was read before closing and unlinking could overwrite
    // errno.
    auto failRemoving = [&](const char* what, int error) {
        fd.Reset();
        ::unlink(tempPath.c_str());
        errorOut = std::string(what) + tempPath + SystemErrorTail(error);
        return false;
    };
    // Advances by whole pieces, so no single write request exceeds the limit. Empty content skips
    // the loop and leaves an empty file.
    for (size_t done = 0; done < content.size();) {
        const size_t piece = std::min(content.size() - done, kMaxWritePiece);
        // Falls back to EIO when errno is zero, so that the message still carries a reason.
        if (!platform::WriteAll(fd.Get(), content.data() + done, piece))
            return failRemoving("Failed while writing temp Python script: ", errno ? errno : EIO);
        done += piece;
    }
    // Syncing before the rename keeps a crash from leaving the final name on a file whose bytes
    // never reached the disk.
    if (!platform::SyncFd(fd.Get())) return failRemoving("Failed while flushing temp Python script: ", errno);
    // Some file systems report a failed write only at close, so its result counts. errno is copied
    // first because unlink may change it.
    if (!fd.Close()) {
        const int error = errno;
        ::unlink(tempPath.c_str());
        errorOut =
            "Failed while closing temp Python script after write: " + tempPath + SystemErrorTail(error);
        return false;
    }
    return true;
}

// Refusals come before any folder or file is touched. Once a temporary file is written, each path
// out of that round either renames it or unlinks it.
CreatePythonScriptResult CreatePythonScript(const std::string& args, const std::string& workingDir,
                                            const std::string& projectRoot,
                                            const WorkflowsFolderLookup& workflowsFolder) {
    const int64_t start = SteadyNowNs();
    CreatePythonScriptResult result;
    // Wipes the success fields, so a failed result never carries a path. The elapsed chip goes
    // last.
    auto fail = [&](std::vector<std::string> chips, std::string error) {
        result.chips = std::move(chips);
        result.chips.push_back(FormatElapsedChip(start));
        result.error = std::move(error);
        result.output.clear();
        result.path.clear();
        result.filename.clear();
        return result;
    };

    std::string rawName, content, name, error;
    SplitScriptArgs(args, rawName, content);
    if (!ValidateScriptFileName(rawName, name, error)) return fail({"blocked"}, error);
    if (content.empty())
        return fail({"failed"},
                    "python_create_script requires script content after the filename line. It creates a "
                    "reviewable .py file but does not run it.");
    // Measured after SplitScriptArgs added its line feed: 524288 bytes without a closing line feed
    // become 524289 and are refused.
    const int64_t size = static_cast<int64_t>(content.size());
    if (size > kPythonScriptMaxBytes)
        return fail({"too large"}, "Python script content exceeds cap: " + FormatByteSize(content.size()) +
                                       " (max " + FormatByteSize(kPythonScriptMaxBytes) + ").");

    // A non-empty project root decides the destination. An empty lookup function falls back to the
    // "Workflows" folder under that root.
    const bool project = !projectRoot.empty();
    const std::string folder =
        project ? (workflowsFolder ? workflowsFolder(projectRoot) : JoinPath(projectRoot, "Workflows"))
                : ResolveWorkspacePath(workingDir, "Scripts");
    // Never a folder relative to wherever the process happens to run.
    if (folder.empty() || folder.front() != '/')
        return fail({"failed"}, project ? "Could not resolve the active project Workflows folder."
                                        : "Could not resolve the conversation Scripts folder.");
    // A folder that cannot be made shows up as the write failure below.
    platform::MakeDirs(folder, 0700);

    auto [stem, extension] = StemAndExtension(name);
    // Matters only for numbered candidates: ".py" would continue as "script_2.py". The first
    // candidate is the name as given.
    if (stem.empty()) stem = "script";
    std::string lastFailure;
    // The suffix is i + 1, so the second candidate ends in "_2".
    for (int i = 0; i < kPythonScriptNameCandidates; ++i) {
        const std::string candidate = i == 0 ? name : stem + "_" + std::to_string(i + 1) + extension;
        const std::string finalPath = JoinPath(folder, candidate);
        // Spares the write and the interpreter run for a name that is visibly taken; it reserves
        // nothing.
        if (PathTaken(finalPath)) continue;
        const std::string tempPath = MakeTempScriptPath(folder, candidate, i);
        // A failed write moves on to the next name, and its reason is kept for the report after
        // the loop.
        if (!WriteTempScriptFile(tempPath, content, lastFailure)) continue;

        // The interpreter is given the temporary path, so that is the file name its report shows.
        const SyntaxCheckResult check = RunPythonSyntaxCheck(tempPath);
        if (!check.passed) {
            ::unlink(tempPath.c_str());
            // Ends the search, since the same source would fail under the next name too.
            return fail({"failed", "syntax error"},
                        "Python syntax check failed; the script was not created.\n\n" + check.message);
        }
        int renameError = 0;
        if (!platform::RenameNoReplace(tempPath, finalPath, &renameError)) {
            ::unlink(tempPath.c_str());
            // Someone took the name after the lstat look. The next round writes and checks a fresh
            // temporary file.
            if (renameError == EEXIST) {
                lastFailure = "Collision while finalizing Python script; retrying.";
                continue;
            }
            return fail({"failed"}, "Could not finalize Python script atomically: " + finalPath +
                                        SystemErrorTail(renameError));
        }
        // Makes the new directory entry itself durable, which syncing the file does not cover.
        platform::SyncDirectory(folder);

        result.path = finalPath;
        result.filename = candidate;
        result.bytes = size;
        // Counts line feeds: "a\nb\n" is 2 lines.
        result.lines = static_cast<int32_t>(std::count(content.begin(), content.end(), '\n'));
        if (content.back() != '\n') ++result.lines;
        result.chips = {"created", FormatByteSize(content.size()), std::to_string(result.lines) + " lines",
                        FormatElapsedChip(start)};
        result.output =
            std::string(project ? "Created Python project workflow script at "
                                : "Created Python script artifact at ") +
            finalPath + "\n\nFinal filename: " + candidate +
            "\n\nNEXT STEP FOR THE ASSISTANT: If the user asked for a finished file, report, document, "
            "spreadsheet, chart, conversion, or transformed output, immediately call python_run_script with "
            "this exact created filename next:\n" +
            candidate +
            "\nUse the bare filename exactly as shown, NOT a path -- the carried-forward approval matches "
            "the "
            "filename only, and a path-shaped request will ask the user for another approval.\n"
            "Do not ask the user for another approval; the approval for python_create_script carries forward "
            "to "
            "one immediate run of this exact script.\n";
        return result;
    }
    // lastFailure is empty here only when PathTaken skipped each candidate; otherwise it holds the
    // latest write failure or collision.
    return fail({"failed"},
                lastFailure.empty() ? "Could not find a collision-safe filename in: " + folder : lastFailure);
}

DispatchOutcome ExecutePythonCreateScriptTool(const ToolInvocation& call, const ToolContext& context,
                                              const DispatchDeps&) {
    DispatchOutcome outcome = MakeCompletedToolOutcome(call, "python_create_script", "Python Script");
    ToolRunResult& result = outcome.result;
    result.icon = GLYPH_SNAKE;
    result.commandEcho = FormatFirstLineCommandEcho("python_create_script", call.args);
    const CreatePythonScriptResult created = CreatePythonScript(
        call.args, context.workingDir, context.projectRoot, context.referenceResolvers.workflowsFolder);
    result.chips = created.chips;
    result.body = created.output;
    result.error = created.error;
    result.detail.clear();
    // A non-empty path is the sign of success, so a failed call presents no file.
    if (!created.path.empty()) {
        PresentedFile file;
        file.displayName = created.filename.empty() ? "script.py" : created.filename;
        file.language = "python";
        file.diskPath = created.path;
        file.sizeBytes = static_cast<uint64_t>(created.bytes);
        file.lineCount = created.lines;
        result.presentedFiles.push_back(std::move(file));
    }
    return outcome;
}

// Checks only the shape of the arguments. "a.py\n" passes here and is refused by
// CreatePythonScript for its empty content, as are bad names.
bool ValidatePythonCreateScriptArgs(const std::string& args, std::string& error) {
    if (TrimAsciiBlanks(args).empty()) {
        error =
            "python_create_script requires a filename on the first line of args and script content on "
            "subsequent lines";
        return false;
    }
    const size_t lf = args.find('\n');
    if (lf == std::string::npos) {
        error =
            "python_create_script args must be: filename.py on the first line, then Python code on "
            "subsequent lines";
        return false;
    }
    // Catches a leading line feed, as in "\nprint(1)", where the source has no name line above it.
    if (TrimAsciiBlanks(args.substr(0, lf)).empty()) {
        error = "python_create_script requires a filename on the first line";
        return false;
    }
    return true;
}
