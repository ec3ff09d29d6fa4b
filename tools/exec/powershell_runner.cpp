/*
 * Runs one PowerShell command in a child process and turns its output, exit code and leftover
 * processes into the texts and flags of a CmdResult. The command is joined to a fixed prelude and
 * lint hints, converted to UTF-16, passed as Base64, then watched in short slices until it ends,
 * is cancelled or hits the deadline. During the run LiveOutputLine offers progress lines from the
 * pipe readers' callback, while ProcessTree remembers descendants so that strays can be listed and
 * killed later. Afterwards the order matters: output is drained, cut, repaired and decoded before
 * notes, file records, saved captures and hints are added.
 */
#include "tools/exec/powershell_runner.h"

#include <Poco/Logger.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "app/app_log.h"
#include "app/path_helpers.h"
#include "platform/pipe_readers.h"
#include "platform/process.h"
#include "tools/core/command_policy.h"
#include "tools/core/store_guard.h"
#include "tools/core/tool_context.h"
#include "tools/core/tool_format.h"
#include "tools/exec/artifact_lines.h"
#include "tools/exec/child_exit.h"
#include "tools/exec/job_leftovers.h"
#include "tools/exec/output_capture.h"
#include "tools/exec/powershell_output.h"
#include "tools/exec/workspace_snapshot.h"

// An empty settingPath means no setting was made, so the text asks for an install or a setting;
// otherwise it names the path that failed. An empty configPath is worded as "the configuration".
std::string PowerShellMissingText(const std::string& settingPath, const std::string& configPath) {
    const std::string where = configPath.empty() ? std::string("the configuration") : configPath;
    if (settingPath.empty())
        return "PowerShell 7 (pwsh) was not found on this computer, so the command did not run: install "
               "PowerShell 7 from your distribution's or Microsoft's packages so that pwsh is on PATH, or "
               "set " +
               std::string(kPowerShellPathSettingKey) + " in " + where +
               " to the full path of the pwsh program.";
    return "PowerShell was not found at " + settingPath + " (the " + kPowerShellPathSettingKey +
           " setting in " + where +
           ") and no pwsh is on PATH, so the command did not run: set it to the full path of the pwsh "
           "program, or install PowerShell 7 so that pwsh is on PATH.";
}
// The 2s is fixed text, not computed from kPowerShellReaderWaitMs, so the two have to be changed
// together.
const char kPipeHeldOpenNote[] =
    "[output capture warning] A process kept an output pipe open; Corvantis stopped waiting for that pipe "
    "after 2s.\n";
const char kCancelledByUserNote[] = "[cancelled by user]\n";

namespace {

using Clock = std::chrono::steady_clock;

// PreludeText pastes this into a single-quoted PowerShell string, so each apostrophe must be
// written twice here; a single one would end the string early and break the whole prelude.
const char kPreludeNativeStderrNote[] =
    "[Corvantis] The script stopped because a native program wrote the line above to a redirected stderr (2> "
    "or 2>&1). It is not necessarily an error from that program. some PowerShell versions turn redirected "
    "native stderr into error records, and $ErrorActionPreference was ''Stop'' at that point (the tool "
    "default, or set by the script), so the first stderr line ended the script; the program may have been "
    "stopped mid-run. Everything before that line already ran: files it wrote or appended are in place, so "
    "check them before rerunning (an append would repeat). Set $ErrorActionPreference = ''Continue'' before "
    "such a call and judge it by $LASTEXITCODE.";

// The pieces contain no line breaks and are separated by semicolons, so the prelude takes exactly
// one script line. Any statement added here needs its own closing semicolon.
std::string PreludeText() {
    std::string s;
    s += "$ProgressPreference = 'SilentlyContinue';";
    s += "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8;";
    s += "$OutputEncoding = [System.Text.Encoding]::UTF8;";
    // Keeps MSBuild worker nodes from staying alive for reuse after a build, where they would show
    // up as leftover processes.
    s += "$env:MSBUILDDISABLENODEREUSE = '1';";
    // Loads the zip classes ahead of the command. A failure is swallowed by the catch, because a
    // missing assembly must not end a script that may never use it.
    s += "try { Add-Type -AssemblyName System.IO.Compression, System.IO.Compression.FileSystem -ErrorAction "
         "SilentlyContinue } catch { };";
    // These defaults apply only when a call gives no -Encoding of its own, so an explicit choice
    // in the command still wins.
    s += "$PSDefaultParameterValues['Get-Content:Encoding']='UTF8';";
    s += "$PSDefaultParameterValues['Set-Content:Encoding']='UTF8';";
    s += "$PSDefaultParameterValues['Add-Content:Encoding']='UTF8';";
    s += "$PSDefaultParameterValues['Out-File:Encoding']='utf8';";
    s += "$PSDefaultParameterValues['Import-Csv:Encoding']='UTF8';";
    s += "$PSDefaultParameterValues['Export-Csv:Encoding']='UTF8';";
    // Turns non-terminating cmdlet errors into terminating ones, so they reach the trap below
    // instead of letting the script run on.
    s += "$ErrorActionPreference = 'Stop';";
    // An uncaught terminating error lands here: its text goes to stderr and the script ends with
    // exit code 1. Records whose id starts with NativeCommandError are marked as native stderr and
    // followed by the note, since they may not be errors at all.
    s += "trap { if ($_.FullyQualifiedErrorId -like 'NativeCommandError*') { "
         "[Console]::Error.WriteLine('[native "
         "stderr] ' + $_.ToString()); [Console]::Error.WriteLine('";
    s += kPreludeNativeStderrNote;
    s += "'); } else { [Console]::Error.WriteLine($_.ToString()); } exit 1 }";
    return s;
}

// Output is mostly ASCII: only a text with a byte above 0x7F is copied
// through the repair.
void MakeValidUtf8(std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            // The repair replaces the string being looped over, so the loop has to be left right
            // after it.
            text = RepairUtf8(text);
            return;
        }
    }
}

bool IsBlank(const std::string& text) {
    return text.find_first_not_of(" \t\n") == std::string::npos;
}

// stat follows symbolic links, so a link to a program passes. The regular-file test is needed
// because access with X_OK also succeeds on a searchable directory.
bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Exceptions from the logger are dropped, so a logging problem cannot stop the command from
// running.
void LogWarning(const std::string& text) {
    try {
        Poco::Logger::get(kAppLoggerName).warning("powershell: " + text);
    } catch (...) {
    }
}

// Every process of one run: the group, and the descendants seen at each slice
// (a descendant that called setsid left the group but not this list). Only a
// running leader is asked for its descendants: once it has ended they belong
// to init, and once it is reaped its pid may be another process's.
class ProcessTree {
public:
    // The pid is copied at construction because it is still needed as the group id after the
    // leader has been reaped; the child must already be spawned.
    explicit ProcessTree(const platform::ChildProcess& leader) : m_leader(leader), m_pid(leader.Pid()) {}

    void Look() {
        if (m_leader.HasEnded()) return;
        for (const platform::ProcessIdentity& process : platform::ListDescendants(m_pid))
            m_seen[process.pid] = process;
    }

    // Merges three sources by pid: remembered processes whose identity still matches, the current
    // descendants of those, and the members of the leader's group. Must be called after the leader
    // is reaped, or the dead leader itself would keep the group in existence.
    std::vector<platform::ProcessIdentity> AliveSubjects() {
        std::map<pid_t, platform::ProcessIdentity> alive;
        for (const auto& [pid, process] : m_seen) {
            if (!platform::ProcessAlive(process)) continue;
            alive[pid] = process;
            for (const platform::ProcessIdentity& below : platform::ListDescendants(pid)) {
                alive[below.pid] = below;
                // Storing the find lets KillAll reach it later. Inserting into a std::map leaves
                // the running iteration valid, and an added pid higher than the current one is
                // visited by this same loop.
                m_seen[below.pid] = below;
            }
        }
        // The leader is reaped by now: a signal of 0 tells whether anything
        // is left in its group (while any member lives, no other process can
        // take the group's id), so a command that left nothing costs no walk
        // over /proc.
        if (platform::KillProcessGroup(m_pid, 0)) {
            for (pid_t member : platform::ListProcessGroup(m_pid)) {
                if (member == m_pid || alive.count(member)) continue;
                // Processes known only through the group are not put into m_seen; KillAll reaches
                // them with its group signal instead.
                platform::ProcessIdentity identity{member, 0};
                alive[member] = identity;
            }
        }
        std::vector<platform::ProcessIdentity> list;
        for (const auto& [pid, process] : alive) list.push_back(process);
        return list;
    }

    // Looks once more before the first signal, because children can no longer be found through a
    // parent that has died. The group signal then takes the members in one go, and the list takes
    // those that left the group.
    void KillAll() {
        Look();
        platform::KillProcessGroup(m_pid, SIGKILL);
        // A killed parent's children move to init: kill from the list, by
        // identity, so a reused pid is never hit.
        for (const auto& [pid, process] : m_seen) {
            if (platform::ProcessAlive(process)) platform::SignalProcess(pid, SIGKILL);
        }
    }

private:
    // Held by reference, so the tree must not be used after the runner has given its ChildProcess
    // away.
    const platform::ChildProcess& m_leader;
    pid_t m_pid;
    // Keyed by pid but storing the full identity, which ProcessAlive checks before a signal is
    // sent. Entries stay after a process ends.
    std::map<pid_t, platform::ProcessIdentity> m_seen;
};

}  // namespace

// Relies on wchar_t holding a whole code point, as on Linux. Code points above 0xFFFF become a
// surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give 0xD83D and whose
// lower ten bits 0x200 give 0xDE00.
std::u16string Utf8ToUtf16(const std::string& text) {
    std::u16string out;
    for (wchar_t wc : Utf8ToWide(text)) {
        char32_t c = static_cast<char32_t>(wc);
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::u16string BuildPowerShellPrelude(const std::string& command) {
    std::string script = PreludeText() + "\r\n";
    const std::vector<std::string> hints = PowerShellLintHints(command);
    for (const std::string& hint : hints) {
        std::string text = "lint: " + hint;
        std::string quoted;
        for (char c : text) {
            quoted += c;
            // Within a single-quoted PowerShell string an apostrophe is written twice: don't
            // becomes don''t.
            if (c == '\'') quoted += '\'';
        }
        script += "Write-Output '" + quoted + "';";
    }
    if (!hints.empty()) script += "\r\n";
    script += command;
    return Utf8ToUtf16(script);
}

// Puts the low byte of each unit first, because -EncodedCommand expects Base64 over UTF-16LE. The
// single letter A gives the bytes 41 00 and encodes to QQA=.
std::string Base64EncodeUtf16(const std::u16string& text) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One or two bytes are left over here. Two give three characters and one '='; one gives two
    // characters and "==", as with a text of two units, whose four bytes leave one after the first
    // group.
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// The setting is used only if it is an absolute path to an executable file, so a bare "pwsh" there
// is refused. A refused setting fills the warning, if one is wanted, and the search falls back to
// pwsh; the caller treats an empty return as not found.
std::string FindPowerShellProgram(const std::string& settingPath, std::string* warning) {
    if (!settingPath.empty()) {
        if (settingPath[0] == '/' && IsExecutableFile(settingPath)) return settingPath;
        if (warning)
            *warning =
                std::string(kPowerShellPathSettingKey) +
                " does not name an executable file by its full path, so it is not used: " + settingPath;
    }
    return platform::FindProgram("pwsh", {});
}

namespace {

// The last `max` bytes, never starting inside a UTF-8 character.
std::string KeepTail(std::string text, size_t max) {
    if (text.size() <= max) return text;
    // The cut moves forward past continuation bytes, so the result may be shorter than max. With
    // max 3, "aébc" is five bytes: the cut falls at byte 2, inside the é, moves to 3 and leaves
    // "bc".
    size_t drop = text.size() - max;
    while (drop < text.size() && (static_cast<unsigned char>(text[drop]) & 0xC0) == 0x80) ++drop;
    return text.substr(drop);
}

// A lone carriage return counts too, so a progress display that rewrites its line in place still
// yields finished lines.
bool IsLineEnd(char c) {
    return c == '\n' || c == '\r';
}

}  // namespace

// Works on whole chunks: only the last non-blank line that ends in the chunk
// matters, so a flood of short lines costs one backward scan per read.
void LiveOutputLine::Append(const char* data, size_t size) {
    // The readers' callback and the run loop's TakeFresh share m_current, m_last and m_fresh, so
    // both take this lock.
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t lastEnd = size;
    for (size_t i = size; i > 0; --i) {
        if (IsLineEnd(data[i - 1])) {
            lastEnd = i - 1;
            break;
        }
    }
    // A found line end has an index below size, so equality means the chunk held none. The bytes
    // then only extend the unfinished line, which is capped so that endless output without breaks
    // cannot grow it.
    if (lastEnd == size) {
        m_current = KeepTail(m_current + std::string(data, size), kPowerShellProgressLineMax);
        return;
    }
    // Walks back line by line until one is not blank. With m_current "Cop" and the chunk
    // "ying\n\n50%", the empty line is passed over, "ying" joins to "Copying" in m_last, and "50%"
    // becomes the new m_current.
    size_t end = lastEnd;  // the line ends before data[end]
    while (true) {
        size_t begin = end;
        while (begin > 0 && !IsLineEnd(data[begin - 1])) --begin;
        std::string line(data + begin, end - begin);
        // Only the chunk's first line can continue what earlier chunks left unfinished.
        if (begin == 0) line = m_current + line;
        line = KeepTail(std::move(line), kPowerShellProgressLineMax);
        const size_t last = line.find_last_not_of(" \t");
        if (last != std::string::npos) {
            m_last = line.substr(0, last + 1);
            m_fresh = true;
            break;
        }
        if (begin == 0) break;
        // Steps over the line end itself; begin is above 0 here, so the subtraction cannot wrap.
        end = begin - 1;
    }
    m_current = KeepTail(std::string(data + lastEnd + 1, size - lastEnd - 1), kPowerShellProgressLineMax);
}

// Hands out a line at most once. Lines finished between two calls are lost except the last
// non-blank one, and an unfinished line is not reported until its end arrives.
bool LiveOutputLine::TakeFresh(std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_fresh) return false;
    m_fresh = false;
    line = m_last;
    return true;
}

// Only guarantees that the note starts on its own line; the note must bring its own final line
// break.
void AppendNoteLine(std::string& text, const std::string& note) {
    if (!text.empty() && text.back() != '\n') text += "\n";
    text += note;
}

// Seconds are rounded down, so 1500 ms reads as 1s. With noOutput the advice turns to narrowing
// scans, as there is no last line to point at.
std::string PowerShellTimeoutNote(int timeoutMs, bool noOutput) {
    std::string note = "[timed out after " + std::to_string(timeoutMs / 1000) + "s";
    if (noOutput) note += " with no output";
    note +=
        "; Corvantis killed the process tree. Likely causes: (1) it was waiting for input this tool cannot "
        "see or answer: an interactive prompt (Read-Host, a y/n or credential prompt) or a program that "
        "opened a window and waits for it to close. Run it non-interactively (-y, --batch, -NonInteractive, "
        "-Confirm:$false, redirected stdin) and do not rerun the same command unchanged. (2) it did far more "
        "work than intended";
    if (noOutput)
        note +=
            ": if it scans or compresses directories, exclude folders such as .git, build, node_modules, "
            "__pycache__ and .venv, and emit progress as it works so partial output survives a timeout";
    else
        note += "; the last output above shows where it stopped";
    note += ".]\n";
    return note;
}

std::string BuildHelperNoteExit0(const std::string& report) {
    return "[build helper cleanup] Command exited with code 0. Corvantis stopped remaining MSVC compiler "
           "helpers "
           "after the build command ended. This is informational cleanup, not a tool failure. Continue the "
           "requested work when the expected build outputs have been verified.\n[remaining-process "
           "check] " +
           report + "\n";
}

// Also chosen for exit code 0 when stderr holds text, since the success wording would then claim
// too much.
std::string BuildHelperNoteOtherExit(const std::string& report, int exitCode) {
    return "[build helper cleanup] Corvantis stopped leftover MSVC compiler helpers (" + report +
           ") after the command ended. Unrelated to the exit code " + std::to_string(exitCode) +
           "; diagnose the command's own output.\n";
}

std::string BackgroundStoppedNote(const std::string& report) {
    return "[background process stopped] PowerShell exited, but the job still reported child processes after "
           "the 1.5s cleanup grace period. Corvantis closed the job to stop remaining children. This warning "
           "alone does not mean the command failed; check its exit code, output and expected files.\n"
           "[remaining-process check] " +
           report + "\n";
}

// If the script is empty, no program is found or the spawn fails, it returns early with exitCode
// -1, notStarted set and the reason in stderrText. Past those points a process has run, and the
// remaining steps are taken whether it ended, timed out or was cancelled.
void RunPowerShellCommand(const PowerShellRunRequest& request, CmdResult& result) {
    const std::u16string script = BuildPowerShellPrelude(request.command);
    // The prelude alone is never empty, so an empty script means the conversion produced nothing.
    if (script.empty()) {
        result.stderrText = "Failed to encode command as UTF-16.";
        result.exitCode = -1;
        result.notStarted = true;
        return;
    }
    std::string warning;
    const std::string program = FindPowerShellProgram(request.settingPath, &warning);
    // A bad setting is only logged; the run goes on with the pwsh found instead.
    if (!warning.empty()) LogWarning(warning);
    if (program.empty()) {
        result.stderrText = PowerShellMissingText(request.settingPath, request.configPath);
        result.exitCode = -1;
        result.notStarted = true;
        return;
    }

    platform::SpawnOptions options;
    // As Base64 the script is one plain argument, so quotes, line breaks and non-ASCII text in the
    // command need no escaping.
    options.argv = {program, "-NoProfile",      "-NonInteractive",        "-OutputFormat",
                    "Text",  "-EncodedCommand", Base64EncodeUtf16(script)};
    options.workingDir = request.workingFolder;
    if (options.workingDir.empty()) {
        const char* profile = std::getenv("USERPROFILE");
        const char* home = std::getenv("HOME");
        if (profile && *profile)
            options.workingDir = profile;
        else if (home && *home)
            options.workingDir = home;
    }
    // A program that reads stdin gets end of input at once instead of waiting for an answer nobody
    // can give.
    options.stdinMode = platform::ChildStdio::Null;
    options.stdoutMode = platform::ChildStdio::Pipe;
    options.stderrMode = platform::ChildStdio::Pipe;
    options.killWithParent = true;

    WorkspaceSnapshot before;
    // Tied to the requested folder, not to the fallback above, so a run without a working folder
    // does not scan the home directory. The snapshot has to be taken before the spawn, or early
    // changes would be missed.
    const bool snapshotTaken = !request.workingFolder.empty();
    if (snapshotTaken) {
        size_t count = 0;
        SnapshotWorkspace(request.workingFolder, before, count);
    }

    // Owned on the heap: a leader that outlives the kill is handed to a
    // reaper thread of its own.
    auto child = std::make_unique<platform::ChildProcess>();
    std::string spawnError;
    if (!child->Spawn(options, &spawnError)) {
        result.stderrText = "Could not start PowerShell (" + program + "): " + spawnError;
        if (!result.stderrText.empty() && result.stderrText.back() != '.') result.stderrText += '.';
        result.exitCode = -1;
        result.notStarted = true;
        return;
    }

    // A larger pipe lets a flooding command write more between the reader's
    // wakes; where the system refuses, the default stays.
    ::fcntl(child->StdoutFd(), F_SETPIPE_SZ, 1 << 20);
    // Declared before the reader because the reader's callback holds a reference to it, so it must
    // be destroyed later.
    LiveOutputLine live;
    platform::PipeReaders reader(child->StdoutFd(), child->StderrFd(), kPowerShellStreamCap,
                                 [&live](const char* data, size_t size) { live.Append(data, size); });
    ProcessTree tree(*child);

    // The clock starts after the spawn, so time spent on the snapshot does not count against the
    // timeout.
    const double deadline = MonotonicSeconds() + request.timeoutMs / 1000.0;
    double nextProgress = 0;
    bool timedOut = false;
    bool cancelled = false;
    bool killed = false;
    // While a pipe is open, waiting on the reader serves as the pause; once both streams have
    // ended, the wait moves to the child so the loop does not spin.
    auto slice = [&](int ms) {
        if (!reader.Ended())
            reader.WaitUntil(Clock::now() + std::chrono::milliseconds(ms));
        else
            child->Wait(ms);
    };
    while (true) {
        slice(kPowerShellWaitSliceMs);
        // Tested before cancel and deadline, so a command that finished during the last slice
        // counts as finished, not as timed out.
        if (child->Reaped() || child->HasEnded()) break;
        tree.Look();
        const double now = MonotonicSeconds();
        if (now >= nextProgress) {
            std::string line;
            // The fresh line is taken even if no progress callback is set. It is repaired first
            // because it comes from raw output bytes.
            if (live.TakeFresh(line) && request.progress) request.progress(RepairUtf8(line));
            nextProgress = now + kPowerShellProgressIntervalS;
        }
        // Comes before the deadline test, so when both apply the run is reported as cancelled; the
        // two flags are never set together.
        if (request.cancel && request.cancel->load()) {
            cancelled = true;
            killed = true;
            break;
        }
        if (MonotonicSeconds() >= deadline) {
            timedOut = true;
            killed = true;
            break;
        }
    }

    bool leaderStuck = false;
    LeftoverOutcome leftovers;
    if (killed) {
        tree.KillAll();
        const auto waitEnd = Clock::now() + std::chrono::milliseconds(kPowerShellKillWaitMs);
        // Waits a limited time for the killed leader while still reading its pipes. With a pipe
        // open the reader wait is the pause and the child is only polled; otherwise the child wait
        // supplies the 10 ms.
        while (!child->Reaped() && Clock::now() < waitEnd) {
            if (!reader.Ended())
                reader.WaitUntil(std::min(waitEnd, Clock::now() + std::chrono::milliseconds(10)));
            child->Wait(reader.Ended() ? 10 : 0);
        }
        leaderStuck = !child->Reaped();
    } else {
        // The leader has already ended, so this only reaps it, which AliveSubjects depends on.
        child->Wait(-1);
        LeftoverCheck check;
        check.listAlive = [&]() {
            std::vector<LeftoverProcess> alive;
            for (const platform::ProcessIdentity& process : tree.AliveSubjects()) {
                LeftoverProcess entry;
                entry.pid = process.pid;
                entry.imagePath =
                    request.imagePathOf ? request.imagePathOf(process.pid) : ProcessImagePath(process.pid);
                alive.push_back(std::move(entry));
            }
            return alive;
        };
        check.endAll = [&]() { tree.KillAll(); };
        // Keeps reading during the grace period, so leftover processes are not blocked on a full
        // pipe and their output is still captured.
        check.pause = [&](int ms) {
            if (!reader.Ended())
                reader.WaitUntil(Clock::now() + std::chrono::milliseconds(ms));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        };
        leftovers = RunLeftoverCheck(check);
    }

    // 1. The rest of the output, for at most 2 s after the end.
    const bool heldOpen =
        !reader.WaitUntil(Clock::now() + std::chrono::milliseconds(kPowerShellReaderWaitMs));
    // Ends whatever still holds a pipe. This is the tree's last use and has to come before
    // TakeShellExitCode receives the child that the tree refers to.
    if (heldOpen) tree.KillAll();

    // 2. The exit code; a signal counts as the shells count it.
    result.exitCode = TakeShellExitCode(child, leaderStuck);

    // 3, 4. Truncation flags; the reader's cut keeps whole characters.
    // Taking stops the readers, so the flags are final after it.
    result.stdoutText = reader.TakeStdout();
    result.stderrText = reader.TakeStderr();
    result.stdoutTruncated = reader.StdoutTruncated();
    result.stderrTruncated = reader.StderrTruncated();
    result.stdoutDropped = reader.StdoutDropped();
    result.stderrDropped = reader.StderrDropped();
    result.truncated = result.stdoutTruncated || result.stderrTruncated;
    if (result.stdoutTruncated) CutToWholeLines(result.stdoutText, result.stdoutDropped);
    if (result.stderrTruncated) CutToWholeLines(result.stderrText, result.stderrDropped);
    if (result.stdoutTruncated) TrimIncompleteUtf8Tail(result.stdoutText);
    if (result.stderrTruncated) TrimIncompleteUtf8Tail(result.stderrText);
    // Whatever a program printed, the texts that leave here are valid UTF-8.
    MakeValidUtf8(result.stdoutText);
    MakeValidUtf8(result.stderrText);
    // 5, 6.
    DecodeClixmlErrorStream(result.stdoutText);
    // Error records are decoded before folding, so the folding works on plain lines rather than on
    // XML.
    DecodeClixmlErrorStream(result.stderrText);
    FoldFileCopyLines(result.stdoutText);
    FoldFileCopyLines(result.stderrText);

    result.timedOut = timedOut;
    result.cancelled = cancelled;
    result.backgroundStopped = leftovers.processesLeft;
    // 7. Leftovers.
    if (leftovers.processesLeft && leftovers.onlyBuildHelpers && !heldOpen) {
        result.buildHelpersCleaned = true;
        if (result.exitCode == 0 && result.stderrText.empty())
            AppendNoteLine(result.stdoutText, BuildHelperNoteExit0(leftovers.report));
        else
            AppendNoteLine(result.stdoutText, BuildHelperNoteOtherExit(leftovers.report, result.exitCode));
    } else {
        // Also reached when only build helpers were left but a pipe was held open; that case gets
        // the background warning instead of the cleanup note.
        result.buildHelpersCleaned = false;
        if (leftovers.processesLeft)
            AppendNoteLine(result.stderrText, BackgroundStoppedNote(leftovers.report));
    }
    // 8, 9.
    if (heldOpen) AppendNoteLine(result.stderrText, kPipeHeldOpenNote);
    // The cancel note is written only into an empty stderr; otherwise the program's own text
    // stands and result.cancelled alone tells of it.
    if (cancelled && result.stderrText.empty())
        result.stderrText = kCancelledByUserNote;
    else if (timedOut)
        AppendNoteLine(result.stderrText,
                       PowerShellTimeoutNote(request.timeoutMs,
                                             IsBlank(result.stdoutText) && IsBlank(result.stderrText)));

    // 10.
    const bool stdoutBlank = IsBlank(result.stdoutText);
    ToolContext storeContext;
    storeContext.workingDir = request.workingFolder;
    storeContext.projectRoot = request.projectRoot;
    storeContext.protectedStoreFiles = request.protectedStoreFiles;
    storeContext.protectedStoreFolders = request.protectedStoreFolders;
    const StoreGuard stores(storeContext);
    RunRecordView record(result.stdoutText, result.presentedFiles,
                         RunOutcome{result.exitCode, result.timedOut, result.cancelled});
    // 11, 12.
    std::string changes;
    // The report is kept aside and joined to stdout only after the capture files are written, so
    // it does not appear in the saved stdout.
    if (snapshotTaken) changes = ReportWorkspaceChanges(record, before, request.workingFolder, stores);
    CollectArtifactLines(record, request.workingFolder, request.projectRoot, stores);
    // 13.
    auto tooLong = [](const std::string& text) { return text.size() > 16384 || CountLines(text) > 120; };
    // One long stream is enough to hand over both: 121 lines on stdout send a three-line stderr
    // along too. Exactly 16384 bytes or 120 lines is not yet too long.
    if (tooLong(result.stdoutText) || tooLong(result.stderrText)) {
        const std::string stem = SanitizeOutputStem(request.command, "powershell_output");
        SaveOutputCaptureFile(record, result.stdoutText, request.workingFolder, stem, "stdout",
                              result.stdoutTruncated, result.stdoutDropped);
        SaveOutputCaptureFile(record, result.stderrText, request.workingFolder, stem, "stderr",
                              result.stderrTruncated, result.stderrDropped);
    }
    // 14.
    if (!changes.empty()) {
        // Together with the next line this sets the report off by an empty line: "done" and
        // "done\n" both become "done\n\n" before it. An empty stdout gets no leading breaks.
        if (!result.stdoutText.empty() && result.stdoutText.back() != '\n') result.stdoutText += "\n";
        if (!result.stdoutText.empty()) result.stdoutText += "\n";
        result.stdoutText += changes;
    }
    // 15.
    const bool clean = result.exitCode == 0 && !result.timedOut && !result.cancelled;
    auto appendHint = [&](const std::string& hint) {
        if (hint.empty()) return;
        AppendNoteLine(result.stdoutText, hint + "\n");
    };
    // Offered only when a successful run printed nothing and created no files, the sign of a
    // selection that matched nothing. It searches the report's wording, so that phrase must stay
    // in step with ReportWorkspaceChanges.
    if (clean && stdoutBlank &&
        (changes.empty() || changes.find("no files were created") != std::string::npos))
        appendHint(GetChildItemIncludeHint(request.command));
    // Needs only a successful run, whatever was printed, unlike the hint above.
    if (clean) appendHint(RecurseFileWildcardHint(request.command));
}
