#pragma once

// Child processes started from an argument vector (never a shell string),
// each leading its own process group, with every inherited descriptor
// closed. One ChildProcess owns and reaps one child.

#include <sys/types.h>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

namespace platform {

enum class ChildStdio {
    Null,     // /dev/null
    Pipe,     // a pipe whose other end the parent holds
    Inherit,  // the parent's own descriptor
    Fd,       // a descriptor the parent gives (SpawnOptions::stdoutFd / stderrFd)
};

struct SpawnOptions {
    // argv[0] is the program: a path, or a name looked up on PATH.
    std::vector<std::string> argv;
    std::string workingDir;  // empty: the parent's current folder
    // Added to (or replacing in) the parent's environment.
    std::vector<std::pair<std::string, std::string>> extraEnv;
    ChildStdio stdinMode = ChildStdio::Null;
    ChildStdio stdoutMode = ChildStdio::Null;
    ChildStdio stderrMode = ChildStdio::Null;
    bool stderrToStdout = false;  // stderr goes where stdout goes
    // With ChildStdio::Fd: where the child's output goes (a log file, say).
    // The parent keeps its descriptor and closes it when it likes.
    int stdoutFd = -1;
    int stderrFd = -1;
    // PR_SET_PDEATHSIG(SIGKILL): the kernel kills the child when the THREAD
    // that spawned it ends, so spawn from a thread that outlives the child
    // (the GUI thread or the owner's own worker).
    bool killWithParent = true;
    // When above 0: the child's RLIMIT_DATA (soft and hard, lowered to our
    // own hard limit), set before exec. RLIMIT_DATA, not RLIMIT_AS: it counts
    // the private writable memory a program allocates (heap, anonymous maps),
    // which is what a per-process memory cap means, and leaves out the
    // address space merely mapped or reserved (shared libraries, thread and
    // allocator reservations), which RLIMIT_AS would charge to the child.
    unsigned long long memoryLimitBytes = 0;
    // When above 0: the size asked for the stdin pipe (F_SETPIPE_SZ). A
    // refusal (above /proc/sys/fs/pipe-max-size without privilege) keeps
    // the system's default.
    int stdinPipeSize = 0;
};

class ChildProcess {
public:
    ChildProcess() = default;
    // A child still running is killed with its group and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the child; false with one sentence in `error` when the program
    // cannot be found or started (exec failures are reported, not exit 127).
    bool Spawn(const SpawnOptions& options, std::string* error);
    // The errno behind the last failed Spawn (0 when none is known).
    int SpawnErrno() const { return m_spawnErrno; }

    pid_t Pid() const { return m_pid; }
    bool Started() const { return m_pid > 0; }
    // Parent ends of the pipes (-1 when not piped). Close them through the
    // Close* calls so the object does not close them twice.
    int StdinFd() const { return m_stdin; }
    int StdoutFd() const { return m_stdout; }
    int StderrFd() const { return m_stderr; }
    void CloseStdin();
    void CloseStdout();
    void CloseStderr();
    // Writes everything to the child's stdin; a child that closed its end
    // gives false rather than SIGPIPE.
    bool WriteStdin(const char* data, size_t size);

    // Signals the whole process group (grandchildren included).
    bool KillProcessGroup(int sig = SIGKILL);
    // Waits up to `timeoutMs` (-1: no limit) and reaps. True once reaped.
    bool Wait(int timeoutMs);
    // Reaps without blocking; true while the child has not been reaped.
    bool IsRunning();
    // True once the child has ended, without reaping it, so that another
    // thread watching the same child (ExitWatch) still sees its status.
    bool HasEnded() const;

    bool Reaped() const { return m_reaped; }
    bool Exited() const { return m_reaped && m_exited; }
    int ExitCode() const { return m_exitCode; }
    bool Signaled() const { return m_reaped && !m_exited; }
    int TermSignal() const { return m_termSignal; }

private:
    bool TryReap(bool block);

    pid_t m_pid = -1;
    bool m_reaped = false;
    bool m_exited = false;
    int m_exitCode = -1;
    int m_termSignal = 0;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_stderr = -1;
    int m_spawnErrno = 0;
};

// Watches one child for its end from another thread without reaping it: the
// child's owner stays the one that reaps. Holds a pidfd where the kernel has
// them, so a reaped and reused pid is never mistaken for the child.
class ExitWatch {
public:
    ExitWatch() = default;
    // A watch on a started, not yet reaped child.
    explicit ExitWatch(const ChildProcess& child);
    ~ExitWatch();
    ExitWatch(ExitWatch&& other) noexcept;
    ExitWatch& operator=(ExitWatch&& other) noexcept;
    ExitWatch(const ExitWatch&) = delete;
    ExitWatch& operator=(const ExitWatch&) = delete;

    bool Valid() const { return m_pid > 0; }
    // Non-blocking. True once the child has ended; `code` is then its exit
    // status, or 128 + the signal number for a child killed by a signal (the
    // shells' convention), or -1 when the status is gone (already reaped).
    bool Ended(int* code) const;
    // Drops the watch (and its pidfd).
    void Reset();

private:
    pid_t m_pid = -1;
    int m_pidfd = -1;
};

// Sends `sig` to the process group `pgid`. Refuses (false) a pgid of 1 or
// less, which would reach every process the user may signal.
bool KillProcessGroup(pid_t pgid, int sig);
// Sends `sig` to one process. Refuses a pid of 1 or less.
bool SignalProcess(pid_t pid, int sig);

// A process as /proc knows it: the start time tells a pid that was reused
// from the process that had it before.
struct ProcessIdentity {
    pid_t pid = 0;
    unsigned long long startTime = 0;  // clock ticks after boot
};
// Every living descendant of `root` (children, their children, ...), found
// through the parent links in /proc. Empty for a pid of 1 or less.
std::vector<ProcessIdentity> ListDescendants(pid_t root);
// True while that very process (same pid and start time) exists and is not
// a zombie.
bool ProcessAlive(const ProcessIdentity& process);
// Members of process group `pgid` that are alive (not zombies).
std::vector<pid_t> ListProcessGroup(pid_t pgid);

// True when the dynamic loader can load the shared library `soname` (it is
// unloaded again at once): how a caller asks whether a driver is installed.
bool CanLoadLibrary(const std::string& soname);

// `bytes` bytes from the kernel's random source as lower-case hex, empty
// when the source fails: for one-time credentials handed to a child.
std::string RandomHexToken(size_t bytes);

// Starts a program that outlives us and that nobody waits for (a double fork:
// the intermediate child is reaped at once). New session, stdio on
// /dev/null, no parent-death signal.
bool SpawnDetached(const std::vector<std::string>& argv, std::string* error);
// The same with the program's standard output and error going to
// `outputFd` (-1: /dev/null); `errorNumber`, when given, gets the errno
// behind a failed start (ENOENT when the program is no executable file).
bool SpawnDetached(const std::vector<std::string>& argv, int outputFd, std::string* error, int* errorNumber);

// Finds an executable regular file: `name` itself when it holds a "/", else
// in `extraDirs`, then the folder of this executable, then PATH (empty PATH
// entries, meaning the current folder, are skipped). Empty when not found.
std::string FindProgram(const std::string& name, const std::vector<std::string>& extraDirs);

// The folder of the running executable ("/proc/self/exe").
std::string ExecutableDir();

}  // namespace platform
