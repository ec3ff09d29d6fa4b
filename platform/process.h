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
    // PR_SET_PDEATHSIG(SIGKILL): the kernel kills the child when the THREAD
    // that spawned it ends, so spawn from a thread that outlives the child
    // (the GUI thread or the owner's own worker).
    bool killWithParent = true;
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
};

// Starts a program that outlives us and that nobody waits for (a double fork:
// the intermediate child is reaped at once). New session, stdio on
// /dev/null, no parent-death signal.
bool SpawnDetached(const std::vector<std::string>& argv, std::string* error);

// Finds an executable regular file: `name` itself when it holds a "/", else
// in `extraDirs`, then the folder of this executable, then PATH (empty PATH
// entries, meaning the current folder, are skipped). Empty when not found.
std::string FindProgram(const std::string& name, const std::vector<std::string>& extraDirs);

// The folder of the running executable ("/proc/self/exe").
std::string ExecutableDir();

}  // namespace platform
