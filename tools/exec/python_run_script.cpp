/*
 * Runs one user script for the Python worker and explains its effects to the caller. The argument
 * text is split into a script reference and argument lines, the reference is resolved to a file,
 * and the tracked folders are listed before the interpreter starts. After a run that ended by
 * itself, a failure may earn a hint about argument lines, while a success gets cards for announced
 * files or, failing that, a second listing compared with the first. All steps write into the same
 * PythonRunResult, and the output capture comes last because it may replace the texts the earlier
 * steps read and extend.
 */
#include "tools/exec/python_run_script.h"

#include <dirent.h>
#include <sys/stat.h>

#include <utility>

#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "platform/dir_reader.h"
#include "platform/dir_relative.h"
#include "tools/core/run_script_args.h"
#include "tools/core/run_script_resolution.h"
#include "tools/exec/output_capture.h"
#include "tools/exec/python_executor.h"
#include "tools/exec/python_helper_workspace.h"
#include "tools/exec/python_runner.h"
#include "tools/exec/run_record_view.h"

namespace {

// Tested on folders met during the walk, not on the tracked folder it starts from. Lower-casing
// first makes "System" and "VENV" match as well.
bool IsSkippedSnapshotFolder(const std::string& name) {
    static const char* const kSkipped[] = {
        ".git",         ".hg",   ".svn", ".cache", ".mypy_cache",   ".pytest_cache", "__pycache__",
        "node_modules", ".venv", "venv", "env",    "site-packages", "system"};
    const std::string lowered = ToLowerCopy(name);
    for (const char* skipped : kSkipped)
        if (lowered == skipped) return true;
    return false;
}

// Lists `dirFd` (the reader takes it over) below the path `folder`. Folders
// are opened relative to their parent without following a link, so a link
// (a loop among them) is listed like a file and never walked.
void ListTracked(platform::UniqueFd dirFd, const std::string& folder, std::set<std::string>& paths,
                 size_t& count) {
    platform::DirReader reader(std::move(dirFd));
    if (!reader) return;
    platform::DirEntry entry;
    // The limit is tested before the next entry is read. `count` is shared by the whole recursion,
    // so one deep subfolder can use up the allowance of its tracked folder.
    while (count < kScriptSnapshotFilesPerFolder && reader.Next(&entry)) {
        unsigned char type = entry.type;
        int err = 0;
        // Some file systems give no type with the entry, so it is looked up by name. An entry that
        // has vanished since it was read is passed over.
        if (type == DT_UNKNOWN) {
            platform::EntryIdentity identity;
            if (!platform::StatEntryAt(reader.Fd(), entry.name, &identity, &err) || !identity.exists)
                continue;
            // Only the folder distinction matters below, so links, FIFOs and sockets may all count
            // as DT_REG here.
            type = identity.isDirectory ? DT_DIR : DT_REG;
        }
        const std::string path = folder + "/" + entry.name;
        if (type == DT_DIR) {
            if (IsSkippedSnapshotFolder(entry.name)) continue;
            platform::UniqueFd child = platform::OpenChildDirectory(reader.Fd(), entry.name, &err);
            // A subfolder that cannot be opened is left out without an error, and the walk goes on
            // with its siblings.
            if (child) ListTracked(std::move(child), path, paths, count);
            continue;
        }
        paths.insert(path);
        ++count;
    }
}

// The separator goes in only when the text is non-empty and its last line is still open, so a note
// starts on its own line and never after a stray blank one.
void AppendAfterBreak(std::string& text, const char* separator, const std::string& note) {
    if (!text.empty() && text.back() != '\n') text += separator;
    text += note;
}

}  // namespace

// Two argument lines for report.py give "python_run_script report.py  ·  2 args". The echo also
// serves as the stem of the capture file names.
std::string PythonRunScriptEcho(const std::string& displayName, size_t argumentLines) {
    std::string echo = displayName.empty() ? "python_run_script" : "python_run_script " + displayName;
    if (argumentLines > 0)
        echo += "  " GLYPH_MIDDLE_DOT "  " + std::to_string(argumentLines) +
                (argumentLines == 1 ? " arg" : " args");
    return echo;
}

std::string MisusedArgLineHint(const std::vector<std::string>& argLines) {
    for (const std::string& line : argLines) {
        // A lone "-" and a line without a blank pass. "--mode fast" is caught, while "--mode" and
        // "fast" on two lines are not. The first match is enough for the hint.
        if (line.size() <= 1 || line[0] != '-' || line.find_first_of(" \t") == std::string::npos) continue;
        return "[hint] Each python_run_script args line is passed to the script as ONE argv token. The line "
               "\"" +
               line +
               "\" became a single token, which argument parsers reject. Put the flag and its value on "
               "separate "
               "lines, or write it as one token with '=' (e.g. --flag=value).";
    }
    return std::string();
}

std::set<std::string> SnapshotScriptWorkspace(const std::string& workingFolder,
                                              const std::string& projectRoot) {
    // The set drops paths reached twice when tracked folders overlap, though such entries still
    // count towards the limit of each folder that reaches them.
    std::set<std::string> paths;
    for (const std::string& tracked : HelperWatchFolders(workingFolder, projectRoot)) {
        int err = 0;
        platform::UniqueFd dirFd = platform::OpenDirectoryPath(tracked, &err);
        // A lane folder may not exist before the run. It is skipped then, and if the script makes
        // it, its files show up as new in the later snapshot.
        if (!dirFd) continue;
        std::string base = tracked;
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        size_t count = 0;  // per tracked folder
        // ListTracked puts "/" before each name, so the root folder is passed as an empty string
        // to give "/x" instead of "//x".
        ListTracked(std::move(dirFd), base == "/" ? std::string() : base, paths, count);
    }
    return paths;
}

void ReportCreatedFiles(PythonRunResult& result, const std::set<std::string>& before,
                        const std::string& workingFolder, const std::string& projectRoot) {
    // The same folders must be passed as for `before`, since the comparison is by path text.
    const std::set<std::string> after = SnapshotScriptWorkspace(workingFolder, projectRoot);
    std::string list;
    size_t created = 0;
    size_t attached = 0;
    size_t notAttached = 0;
    for (const std::string& path : after) {
        // Only the path is compared, so a file that existed before and was overwritten is not
        // reported as created.
        if (before.count(path) != 0) continue;
        // The list stops growing at its limit, but `created` goes on counting for the "more" line
        // below.
        if (created < kScriptReportLines) list += "created: " + path + "\r\n";
        ++created;
        // lstat: the size without opening, so a FIFO never blocks the
        // worker, and only a regular file (not a link) becomes a card.
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        // An empty or oversized file stays in the list above but gets no card and does not count
        // as left out.
        if (size < 1 || size > kScriptReportCardMaxBytes) continue;
        if (attached < kScriptReportCards) {
            AddHelperArtifact(result, path);
            ++attached;
        } else {
            ++notAttached;
        }
    }
    if (notAttached > 0)
        AppendAfterBreak(result.stderrText, "\r\n",
                         "[Corvantis detected additional created files but only attached the first " +
                             std::to_string(kScriptReportCards) + " artifact cards.]\r\n");
    std::string& out = result.stdoutText;
    // The first break closes an unfinished last line and the second leaves a blank line between
    // the script's output and the note.
    if (!out.empty() && out.back() != '\n') out += "\r\n";
    if (!out.empty()) out += "\r\n";
    out += "[workspace changes]\r\n";
    if (created == 0) {
        out +=
            "no new files were detected in the conversation workspace after this run. If this script was "
            "supposed to create a file in the workspace, it did not. Files written to directories outside "
            "the "
            "workspace are not tracked by this manifest; if the script's own output above names a "
            "destination "
            "path it wrote to, trust that printed path instead of spending another tool call re-checking "
            "it.\r\n";
        return;
    }
    // With 15 created entries and a limit of 12, the list holds 12 lines and is followed by
    // "...and 3 more created file(s)".
    out += list;
    if (created > kScriptReportLines)
        out += "...and " + std::to_string(created - kScriptReportLines) + " more created file(s)\r\n";
}

void CapturePythonRunOutputs(PythonRunResult& result, const std::string& workingFolder) {
    const std::string stem =
        result.commandEcho.empty() ? std::string("python_run_output") : result.commandEcho;
    // The view is built on the result's own stdout and card list, so what the capture records
    // through it ends up in the result.
    RunRecordView record(result.stdoutText, result.presentedFiles,
                         RunOutcome{result.exitCode, result.timedOut, result.cancelled});
    SaveOutputCaptureFile(record, result.stdoutText, workingFolder, stem, "stdout", result.stdoutTruncated,
                          result.stdoutDropped);
    SaveOutputCaptureFile(record, result.stderrText, workingFolder, stem, "stderr", result.stderrTruncated,
                          result.stderrDropped);
}

// Needs the lanes, programs and limits of the job filled in. Each way out leaves either the
// script's outcome or a sentence in stderr with exit code -1.
void RunPythonRunScriptJob(const PythonJob& job, PythonRunResult& result) {
    std::string reference;
    std::vector<std::string> argLines;
    SplitArgLines(job.args, reference, argLines);
    std::string scriptPath, displayName, error;
    if (!ResolvePythonRunScriptArguments(reference, job.workingDir, job.projectRoot, job.lanes, scriptPath,
                                         displayName, error)) {
        // A refusal returns before the echo, the snapshots and the capture, so the error sentence
        // stays exactly as the resolver gave it.
        result.stderrText = error;
        result.exitCode = -1;
        return;
    }
    result.commandEcho = PythonRunScriptEcho(displayName, argLines.size());
    // This has to precede the run, or files the script makes would already be in the baseline and
    // never be reported.
    const std::set<std::string> before = SnapshotScriptWorkspace(job.workingDir, job.projectRoot);
    const bool started = RunFirstPythonCommand(
        job.limits, FindPythonInterpreter(job.programs, scriptPath, argLines), job.workingDir, result);
    // A stopped or timed-out run gets neither hint nor report, and its partial output goes
    // straight to the capture.
    if (started && !result.timedOut && !result.cancelled) {
        if (result.exitCode != 0) {
            const std::string hint = MisusedArgLineHint(argLines);
            if (!hint.empty()) AppendAfterBreak(result.stderrText, "\n", hint);
        } else if (!ParseHelperArtifactLines(result, job.workingDir, job.projectRoot)) {
            // Reached when no output line became a card, so a script that announces its files is
            // spared the second folder walk.
            ReportCreatedFiles(result, before, job.workingDir, job.projectRoot);
        }
    }
    // Runs even when no interpreter started. It comes last so that the announced paths are read
    // from the full output and the workspace note counts towards the size that is measured.
    CapturePythonRunOutputs(result, job.workingDir);
}
