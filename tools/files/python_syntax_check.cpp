/*
 * Starts a Python interpreter as a child process that compiles a file, and turns its exit code and
 * output into a verdict. RunPythonSyntaxCheck tries the interpreters in order, lets a second
 * thread collect output while it waits, then kills the group, reaps the child and joins the reader
 * before judging. Only an unusable path or a reported compile error fails the file. The
 * interpreter list comes from a process-wide override guarded by a mutex, or else from the program
 * table.
 */
#include "tools/files/python_syntax_check.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/path_helpers.h"
#include "app/startup_tables.h"
#include "platform/process.h"
#include "tools/core/system_error_text.h"

// compile() parses without executing. The bytes are read raw so that Python applies the file's own
// encoding line, and the hook prints only the final error, without a traceback through this
// script.
const char* const kPythonSyntaxCheckScript =
    "import sys,traceback as t;sys.excepthook=lambda c,e,b:sys.stderr.write(''.join("
    "t.format_exception_only(c,e)));compile(open(sys.argv[1],'rb').read(),sys.argv[1],'exec',"
    "dont_inherit=True)";

namespace {

constexpr const char* kTruncatedMarker = "\n[... syntax-check output truncated ...]\n";

// Reads the child's merged output until the pipe closes. After `stop` (the
// child was reaped) it drains only what is already there: a grandchild that
// left the group could otherwise hold the pipe open for ever.
void ReadOutput(int fd, std::string* out, const std::atomic<bool>* stop) {
    // Once capped, reading goes on and the bytes are dropped; stopping would let a talkative child
    // block on a full pipe.
    bool capped = false;
    char block[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The 50 ms limit is what lets a silent pipe notice `stop`.
        const int ready = ::poll(&p, 1, 50);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return;
        if (ready == 0) {
            if (stop->load()) return;
            continue;
        }
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        if (!capped) capped = !AppendSyntaxCheckOutput(*out, block, static_cast<size_t>(got));
    }
}

// A non-zero exit alone may be the interpreter's own trouble, so the error's name must appear. The
// two subclasses print under their own names and need their own search.
bool ContainsCompileError(const std::string& output) {
    return output.find("SyntaxError") != std::string::npos ||
           output.find("IndentationError") != std::string::npos ||
           output.find("TabError") != std::string::npos;
}

// The child is looked at before the clock, so one that has already ended counts as finished even
// at the deadline.
bool WaitForEnd(const platform::ChildProcess& child, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!child.HasEnded()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

// With 65000 bytes held, a block of 4096 makes 69096: the text is cut to at most 65536, the marker
// follows and the result is false.
bool AppendSyntaxCheckOutput(std::string& collected, const char* block, size_t size) {
    if (collected.size() >= kSyntaxCheckOutputCap) return false;
    collected.append(block, size);
    if (collected.size() < kSyntaxCheckOutputCap) return true;
    collected.resize(Utf8SafeCutLength(collected, kSyntaxCheckOutputCap));
    collected += kTruncatedMarker;
    return false;
}

namespace {

std::mutex g_overrideMutex;
bool g_overridden = false;
std::vector<std::string> g_overridePrograms;

}  // namespace

// Saves the current override and installs its own, so scopes nest. They must end in reverse order
// of creation, or an older list comes back too early.
ScopedSyntaxCheckInterpreters::ScopedSyntaxCheckInterpreters(std::vector<std::string> programs) {
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    m_hadPrevious = g_overridden;
    m_previous = std::move(g_overridePrograms);
    g_overridePrograms = std::move(programs);
    g_overridden = true;
}

ScopedSyntaxCheckInterpreters::~ScopedSyntaxCheckInterpreters() {
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    g_overridePrograms = std::move(m_previous);
    g_overridden = m_hadPrevious;
}

std::vector<std::string> DefaultSyntaxCheckInterpreters() {
    {
        // The lock covers only the copy of the override and is released before the program table
        // is consulted.
        std::lock_guard<std::mutex> lock(g_overrideMutex);
        if (g_overridden) return g_overridePrograms;
    }
    std::vector<std::string> programs;
    for (const PythonProgram& row : ChoosePythonPrograms(""))
        if (std::find(programs.begin(), programs.end(), row.program) == programs.end())
            programs.push_back(row.program);
    return programs;
}

// Builds fresh options on each call, so an override in force at that moment is picked up.
SyntaxCheckResult RunPythonSyntaxCheck(const std::string& path) {
    return RunPythonSyntaxCheck(path, SyntaxCheckOptions{});
}

SyntaxCheckResult RunPythonSyntaxCheck(const std::string& path, const SyntaxCheckOptions& options) {
    SyntaxCheckResult result;
    // An argument ends at its first NUL byte, so such a path would name a different file.
    if (path.empty() || path.find('\0') != std::string::npos) {
        result.passed = false;
        result.message = "Path conversion failed during Python syntax check.";
        return result;
    }
    std::string notes;
    for (const std::string& interpreter : options.interpreters) {
        platform::SpawnOptions spawn;
        // "-I" keeps environment settings and the user's own packages out of the run; "-B" writes
        // no bytecode files.
        spawn.argv = {interpreter, "-I", "-B", "-c", kPythonSyntaxCheckScript, path};
        spawn.stdinMode = platform::ChildStdio::Null;
        spawn.stdoutMode = platform::ChildStdio::Pipe;
        spawn.stderrToStdout = true;
        platform::ChildProcess child;
        std::string spawnError;
        if (!child.Spawn(spawn, &spawnError)) {
            // Supplies ENOENT when the failed start left no error number, so the note still gives
            // a reason.
            const int err = child.SpawnErrno() != 0 ? child.SpawnErrno() : ENOENT;
            notes += SystemErrorSentence("Could not start syntax check with " + interpreter, err) + "\n";
            continue;
        }
        std::string output;
        std::atomic<bool> reaped{false};
        // Reads alongside the wait; otherwise output larger than the pipe would stall the child
        // until the timeout.
        std::thread reader(ReadOutput, child.StdoutFd(), &output, &reaped);
        // Waits without reaping, so the group id stays ours while what the
        // interpreter left behind in its group is killed with it.
        const bool timedOut = !WaitForEnd(child, options.waitMs);
        child.KillProcessGroup(SIGKILL);
        child.Wait(options.graceMs);
        // Set only after the reaping wait, and the join comes before the close, so the reader
        // never uses a closed descriptor and `output` is complete when read below.
        reaped.store(true);
        reader.join();
        child.CloseStdout();
        // A child that did not exit normally counts as exit 1.
        const int exitCode = child.Exited() ? child.ExitCode() : 1;

        // Tested first, because the kill above also produces a non-zero code. Exit 0 leaves the
        // message empty.
        if (timedOut) {
            result.message = "Python syntax check timed out; not treated as a syntax failure.";
        } else if (exitCode != 0 && ContainsCompileError(output)) {
            result.passed = false;
            result.message = output;
        } else if (exitCode != 0) {
            result.message = !output.empty() ? output
                                             : "Python syntax check could not run (exit " +
                                                   std::to_string(exitCode) + ").";
        }
        return result;
    }
    // Reached when no interpreter started: the file passes, with one note for each attempt.
    result.message = notes;
    return result;
}
