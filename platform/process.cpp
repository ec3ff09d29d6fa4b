/*
 * Starts programs with fork and execve, follows and signals them until they are reaped, and reads
 * /proc to answer questions about other processes. Both ways of starting share one path:
 * ExecArrays::Build checks the request and resolves the program, a ChildPlan borrows its pointers,
 * and after the fork RunChild works through the plan. A close-on-exec report pipe then tells the
 * starter whether the exec took place. In ChildProcess the pid may be signalled or waited for only
 * until m_reaped is set, because the number can be reused afterwards. HasEnded and ExitWatch look
 * at an exit without collecting it, so the owner can still reap.
 */
#include "platform/process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/dir_reader.h"
#include "platform/fs.h"

extern char** environ;

namespace platform {

namespace {

// What the child reports through the exec-failure pipe.
enum ChildStage : int { kStageChdir = 1, kStageExec = 2, kStageFork = 3, kStageSetup = 4 };
// Travels through the pipe as raw bytes. Both ends are the same program, so the layout matches.
struct ChildReport {
    int stage;
    int err;
};

// A stdio slot holds a real descriptor, 0 or higher, or one of these two negative marks. As
// kDevNull is also the default, a slot nobody fills, such as standard input in SpawnDetached, ends
// up on /dev/null.
constexpr int kInherit = -2;
constexpr int kDevNull = -1;

// Everything the child needs, prepared before fork: after fork only
// async-signal-safe calls are allowed.
struct ChildPlan {
    // These pointers are borrowed from an ExecArrays and the spawn options, which must stay alive
    // and unchanged until the fork.
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* cwd = nullptr;
    int stdio[3] = {kDevNull, kDevNull, kDevNull};
    bool stderrToStdout = false;
    int reportFd = -1;
    bool newSession = false;
    bool killWithParent = false;
    pid_t parent = 0;
    int maxFd = 1024;
    bool limitData = false;
    struct rlimit dataLimit = {0, 0};
};

// Reads errno first, so it has to be called straight after the failing call. It leaves through
// _exit, so exit handlers and buffered output copied from the parent do not run a second time in
// the child.
[[noreturn]] void ChildFail(const ChildPlan& plan, int stage) {
    ChildReport report{stage, errno};
    ssize_t ignored = ::write(plan.reportFd, &report, sizeof report);
    (void)ignored;
    ::_exit(127);
}

// Closes first to last, both included. An empty range is normal: with the report descriptor at 3,
// RunChild asks for 3 to 2 and nothing happens.
void CloseFrom(int first, int last, int maxFd) {
    if (first > last) return;
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0u) == 0)
        return;
#endif
    // Reached when the kernel refuses close_range or the headers lack it. An upper end of INT_MAX
    // is cut to maxFd here, so 8 to INT_MAX with a maxFd of 1024 closes 8 to 1024.
    int end = last < maxFd ? last : maxFd;
    for (int fd = first; fd <= end; ++fd) ::close(fd);
}

// Does not return: it ends in the new program or in _exit. The stdio slots are set up before the
// other descriptors are closed, since their sources are among those being closed.
[[noreturn]] void RunChild(const ChildPlan& plan) {
    // The signal mask survives exec, and the child has the mask of the thread that forked. A
    // signal blocked there would otherwise stay blocked in the new program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals are inherited across exec; the program starts clean.
    for (int sig = 1; sig < NSIG; ++sig) {
        // The system does not let the action of these two be changed.
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = SIG_DFL;
        ::sigaction(sig, &sa, nullptr);
    }
    // Either way the child leads a process group whose id is its own pid, which is what lets a
    // group kill be addressed by that pid. A new session also detaches it from the controlling
    // terminal.
    if (plan.newSession) {
        if (::setsid() < 0) ChildFail(plan, kStageSetup);
    } else {
        ::setpgid(0, 0);
    }
    // The death signal is sent only for a parent that dies after the prctl call. The parent's pid
    // is therefore compared afterwards, to catch one that died between the fork and this point.
    if (plan.killWithParent) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != plan.parent) ::_exit(127);  // the parent is already gone
    }
    if (plan.limitData && ::setrlimit(RLIMIT_DATA, &plan.dataLimit) != 0) ChildFail(plan, kStageSetup);
    // The order matters: standard output is in place before target 2 is handled, so dup2(1, 2)
    // copies the final output and not the one inherited from the parent.
    for (int target = 0; target < 3; ++target) {
        int src = plan.stdio[target];
        if (target == 2 && plan.stderrToStdout) {
            if (::dup2(1, 2) < 0) ChildFail(plan, kStageSetup);
            continue;
        }
        if (src == kInherit) continue;
        if (src == kDevNull) {
            // Opened without close-on-exec because the result may already be the target, when that
            // number was free. It must then survive the exec as it is.
            int fd = ::open("/dev/null", O_RDWR);
            if (fd < 0) ChildFail(plan, kStageSetup);
            if (fd != target) {
                if (::dup2(fd, target) < 0) ChildFail(plan, kStageSetup);
                ::close(fd);
            }
            continue;
        }
        // The copy made by dup2 does not carry the close-on-exec flag, so the target stays open in
        // the program while the source goes away.
        if (::dup2(src, target) < 0) ChildFail(plan, kStageSetup);
    }
    if (plan.cwd && ::chdir(plan.cwd) != 0) ChildFail(plan, kStageChdir);
    // Closes everything above 2 in two ranges around the report descriptor. That one must remain
    // to carry an exec failure; on success its close-on-exec flag closes it, and the parent reads
    // end of file.
    CloseFrom(3, plan.reportFd - 1, plan.maxFd);
    CloseFrom(plan.reportFd + 1, INT_MAX, plan.maxFd);
    ::execve(plan.path, plan.argv, plan.envp);
    // execve returns only when it failed, with errno still set for the report.
    ChildFail(plan, kStageExec);
}

// A close-on-exec pipe whose ends are never 0, 1 or 2, so the child's dup2
// onto its standard descriptors cannot clobber another end.
bool MakePipe(int fds[2]) {
    int raw[2];
    if (::pipe2(raw, O_CLOEXEC) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        // Low numbers turn up when this process runs with a standard descriptor closed. If pipe2
        // gives 0 and 5, the 0 is copied to the lowest free number from 3 up and then closed.
        if (raw[i] < 3) {
            int moved = ::fcntl(raw[i], F_DUPFD_CLOEXEC, 3);
            int e = errno;
            ::close(raw[i]);
            if (moved < 0) {
                ::close(raw[1 - i]);
                errno = e;
                return false;
            }
            raw[i] = moved;
        }
        fds[i] = raw[i];
    }
    return true;
}

// Resetting to -1 makes a second call on the same variable harmless; otherwise it could close an
// unrelated descriptor that had since been given the same number.
void CloseFd(int* fd) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
}

// A directory can also pass the X_OK test, so the regular-file check is needed. stat follows
// symbolic links, so a link to a program counts.
bool IsExecutableFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string SearchDirs(const std::string& name, const std::string& pathList) {
    size_t start = 0;
    // The bound includes the size so that the last entry is handled like the others. For
    // ":/usr/bin:" the empty first and last entries are skipped, not taken as the current
    // directory, and only /usr/bin is tried.
    while (start <= pathList.size()) {
        size_t end = pathList.find(':', start);
        if (end == std::string::npos) end = pathList.size();
        std::string dir = pathList.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
            if (IsExecutableFile(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::string();
}

// Doubles the buffer while getcwd says it is too small, from 4096 bytes up to a last try at 2 MiB.
// Gives an empty string on failure.
std::string CurrentDir() {
    std::string buffer(4096, '\0');
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE || buffer.size() > (1u << 20)) return std::string();
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

// An unlimited or very large limit is replaced by 65536, which keeps the fallback loop in
// CloseFrom short.
int MaxFd() {
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < (1u << 20))
        return static_cast<int>(rl.rlim_cur);
    return 65536;
}

// The argument and environment arrays of one exec, owning their strings.
struct ExecArrays {
    std::vector<std::string> argStrings;
    std::vector<std::string> envStrings;
    // argv and envp point into the strings above. After Build neither those strings nor their
    // vectors may change, or the pointers would dangle.
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string path;

    // Does all the allocating and searching before the fork, where that is still allowed. On
    // false, a sentence for the user is in `error` if one was given.
    bool Build(const SpawnOptions& options, std::string* error) {
        auto fail = [&](const std::string& why) {
            if (error) *error = why;
            return false;
        };
        if (options.argv.empty() || options.argv[0].empty()) return fail("No program was given to start.");
        // execve takes C strings, so an argument would silently end at an embedded NUL.
        for (const std::string& arg : options.argv)
            if (arg.find('\0') != std::string::npos) return fail("A program argument contains a NUL byte.");
        argStrings = options.argv;

        for (char** e = environ; e && *e; ++e) envStrings.emplace_back(*e);
        std::string pathValue;
        const char* envPath = std::getenv("PATH");
        pathValue = envPath ? envPath : "/usr/local/bin:/usr/bin:/bin";
        for (const auto& [name, value] : options.extraEnv) {
            if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos ||
                value.find('\0') != std::string::npos)
                return fail("The environment variable name \"" + name + "\" is not valid.");
            // The "=" is part of the comparison, so setting PATH leaves an entry such as
            // PATH_EXTRA=1 alone. If the inherited environment holds the name twice, both entries
            // are replaced.
            std::string prefix = name + "=";
            bool replaced = false;
            for (std::string& entry : envStrings) {
                if (entry.compare(0, prefix.size(), prefix) == 0) {
                    entry = prefix + value;
                    replaced = true;
                }
            }
            if (!replaced) envStrings.push_back(prefix + value);
            // The program is looked up on the PATH the child will have, not on the caller's.
            if (name == "PATH") pathValue = value;
        }

        const std::string& program = options.argv[0];
        if (program.find('/') != std::string::npos) {
            path = program;
            // Resolved against the caller's directory now, because the child may change to another
            // one before the exec. With /srv/app as the current directory, ./tool becomes
            // /srv/app/./tool.
            if (path[0] != '/') path = CurrentDir() + "/" + path;
            if (!IsExecutableFile(path))
                return fail("Could not start \"" + program + "\": no executable file there.");
        } else {
            path = SearchDirs(program, pathValue);
            if (path.empty())
                return fail("Could not start \"" + program + "\": the program was not found on PATH.");
        }
        // Pointers are taken only once both vectors are full. Growing a vector moves its strings,
        // and a short string keeps its characters inside the object, so an earlier pointer could
        // go stale.
        for (std::string& s : argStrings) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (std::string& s : envStrings) envp.push_back(s.data());
        envp.push_back(nullptr);
        return true;
    }
};

// Runs in the parent, because building strings and calling strerror are not allowed in the child
// after fork. Only a failed chdir names the folder.
std::string ReportSentence(const ChildReport& report, const SpawnOptions& options) {
    const std::string& program = options.argv[0];
    std::string reason = std::strerror(report.err);
    if (report.stage == kStageChdir)
        return "Could not start \"" + program + "\" in the folder \"" + options.workingDir + "\": " + reason +
               ".";
    return "Could not start \"" + program + "\": " + reason + ".";
}

// Reads the child's report: true with `report` filled when the child failed
// before exec; false when the pipe closed by exec.
bool ReadReport(int fd, ChildReport* report) {
    // Blocks until a report arrives or the last write end closes. The caller must have closed its
    // own write end first, or a successful exec would leave it waiting forever.
    size_t got = 0;
    char* p = reinterpret_cast<char*>(report);
    while (got < sizeof *report) {
        ssize_t n = ::read(fd, p + got, sizeof *report - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got == sizeof *report;
}

}  // namespace

// A child that has not been reaped does not outlive its object: its whole group is killed and the
// wait has no time limit, so no zombie is left.
ChildProcess::~ChildProcess() {
    CloseStdin();
    CloseStdout();
    CloseStderr();
    if (m_pid > 0 && !m_reaped) {
        KillProcessGroup(SIGKILL);
        Wait(-1);
    }
}

// Returns once the child has reached its exec or reported why it could not. On success the object
// holds the pid and the parent's pipe ends; on failure it is without a child again and
// m_spawnErrno holds the cause.
bool ChildProcess::Spawn(const SpawnOptions& options, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    m_spawnErrno = 0;
    // Reaping leaves m_pid set, so an object whose child has ended is refused too. A failed start
    // puts it back to -1, so that one can be retried.
    if (m_pid > 0) return fail("This process object already holds a child.");
    ExecArrays arrays;
    if (!arrays.Build(options, error)) {
        m_spawnErrno = ENOENT;
        return false;
    }

    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, report[2] = {-1, -1};
    // Given descriptors are copied above 2 first, so that the child's dup2
    // onto 0, 1 and 2 cannot overwrite one before it is used.
    int givenFds[2] = {-1, -1};
    auto closeAll = [&] {
        for (int* p : {inPipe, outPipe, errPipe, report, givenFds}) {
            CloseFd(&p[0]);
            CloseFd(&p[1]);
        }
    };
    for (int i = 0; i < 2; ++i) {
        const ChildStdio m = i == 0 ? options.stdoutMode : options.stderrMode;
        const int fd = i == 0 ? options.stdoutFd : options.stderrFd;
        // With standard error merged into standard output, its own descriptor is ignored and not
        // even checked.
        if (m != ChildStdio::Fd || (i == 1 && options.stderrToStdout)) continue;
        givenFds[i] = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1;
        if (givenFds[i] < 0) {
            // errno is kept before closeAll, whose close calls may change it. A negative
            // descriptor is reported as EBADF without asking the system.
            m_spawnErrno = fd >= 0 ? errno : EBADF;
            std::string why = std::strerror(m_spawnErrno);
            closeAll();
            return fail("Could not pass the output descriptor to \"" + options.argv[0] + "\": " + why + ".");
        }
    }
    bool wantErrPipe = options.stderrMode == ChildStdio::Pipe && !options.stderrToStdout;
    if ((options.stdinMode == ChildStdio::Pipe && !MakePipe(inPipe)) ||
        (options.stdoutMode == ChildStdio::Pipe && !MakePipe(outPipe)) ||
        (wantErrPipe && !MakePipe(errPipe)) || !MakePipe(report)) {
        m_spawnErrno = errno;
        std::string why = std::strerror(errno);
        closeAll();
        return fail("Could not create the pipes for \"" + options.argv[0] + "\": " + why + ".");
    }
    if (options.stdinMode == ChildStdio::Pipe && options.stdinPipeSize > 0)
        ::fcntl(inPipe[1], F_SETPIPE_SZ, options.stdinPipeSize);

    // Turns a mode into a slot value. Without a given descriptor, Fd yields -1, which is the same
    // value as kDevNull.
    auto mode = [](ChildStdio m, int pipeEnd, int given = -1) {
        if (m == ChildStdio::Pipe) return pipeEnd;
        if (m == ChildStdio::Fd) return given;
        return m == ChildStdio::Inherit ? kInherit : kDevNull;
    };
    ChildPlan plan;
    plan.path = arrays.path.c_str();
    plan.argv = arrays.argv.data();
    plan.envp = arrays.envp.data();
    plan.cwd = options.workingDir.empty() ? nullptr : options.workingDir.c_str();
    plan.stdio[0] = mode(options.stdinMode, inPipe[0]);
    plan.stdio[1] = mode(options.stdoutMode, outPipe[1], givenFds[0]);
    plan.stdio[2] = mode(options.stderrMode, errPipe[1], givenFds[1]);
    plan.stderrToStdout = options.stderrToStdout;
    plan.reportFd = report[1];
    plan.killWithParent = options.killWithParent;
    // Has to be read before the fork; the child compares it with getppid to see whether its parent
    // is still there.
    plan.parent = ::getpid();
    plan.maxFd = MaxFd();
    if (options.memoryLimitBytes > 0) {
        // Only a privileged process may raise a hard limit.
        struct rlimit current;
        // Soft and hard limit get the same value, so an unprivileged child cannot raise it again.
        // Asking for 4 GiB under a hard limit of 2 GiB gives 2 GiB, where setrlimit would
        // otherwise fail the start.
        rlim_t limit = static_cast<rlim_t>(options.memoryLimitBytes);
        if (::getrlimit(RLIMIT_DATA, &current) == 0 && current.rlim_max != RLIM_INFINITY &&
            current.rlim_max < limit)
            limit = current.rlim_max;
        plan.limitData = true;
        plan.dataLimit = {limit, limit};
    }

    pid_t pid = ::fork();
    if (pid < 0) {
        m_spawnErrno = errno;
        std::string why = std::strerror(errno);
        closeAll();
        return fail("Could not start \"" + options.argv[0] + "\": " + why + ".");
    }
    if (pid == 0) RunChild(plan);
    CloseFd(&givenFds[0]);
    CloseFd(&givenFds[1]);

    // Also set from this side, so a group kill right after Spawn reaches it.
    ::setpgid(pid, pid);
    m_pid = pid;
    m_reaped = false;
    // The child's ends must go from this process. A write end kept here would hold back end of
    // file on the output pipes, and on the report pipe it would block ReadReport.
    CloseFd(&inPipe[0]);
    CloseFd(&outPipe[1]);
    CloseFd(&errPipe[1]);
    CloseFd(&report[1]);
    ChildReport childReport{};
    bool failed = ReadReport(report[0], &childReport);
    CloseFd(&report[0]);
    if (failed) {
        m_spawnErrno = childReport.err;
        // The child exits right after its report, so this wait is short. It collects the child
        // before the pid is forgotten.
        Wait(-1);
        m_pid = -1;
        m_reaped = false;
        closeAll();
        return fail(ReportSentence(childReport, options));
    }
    // An end that was not asked for is still -1 here, which later reads as closed.
    m_stdin = inPipe[1];
    m_stdout = outPipe[0];
    m_stderr = errPipe[0];
    return true;
}

void ChildProcess::CloseStdin() {
    CloseFd(&m_stdin);
}
void ChildProcess::CloseStdout() {
    CloseFd(&m_stdout);
}
void ChildProcess::CloseStderr() {
    CloseFd(&m_stderr);
}

bool ChildProcess::WriteStdin(const char* data, size_t size) {
    if (m_stdin < 0) return false;
    // Block SIGPIPE on this thread for the write and swallow one it raised,
    // so a child that went away cannot end the application.
    sigset_t pipeSet, oldSet, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    // A SIGPIPE pending before the write was not caused by it, and is left for whoever blocked it.
    sigpending(&pending);
    bool wasPending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
    bool ok = WriteAll(m_stdin, data, size);
    int e = errno;
    // The signal has to be taken while it is still blocked; restoring the mask first would deliver
    // it. The zero timeout keeps this from waiting if none is there.
    if (!ok && e == EPIPE && !wasPending) {
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
    // The caller names the write's own error, not the signal clean-up's.
    errno = e;
    return ok;
}

bool ChildProcess::KillProcessGroup(int sig) {
    // Once reaped, the pid (and so the group id) may belong to someone else.
    if (m_pid <= 0 || m_reaped) return false;
    // The pid serves as the group id because Spawn and the child both made the child leader of its
    // own group.
    return platform::KillProcessGroup(m_pid, sig);
}

// Collects the exit status and returns whether the child is reaped by now. Without `block`,
// waitpid gives 0 for a running child, so neither branch below applies and the answer is false.
bool ChildProcess::TryReap(bool block) {
    if (m_pid <= 0 || m_reaped) return m_reaped;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == m_pid) {
        m_reaped = true;
        if (WIFEXITED(status)) {
            m_exited = true;
            m_exitCode = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            m_exited = false;
            m_termSignal = WTERMSIG(status);
        }
    } else if (r < 0 && errno == ECHILD) {
        // Nobody else should reap our child; if it happened, it is gone.
        m_reaped = true;
        m_exited = false;
    }
    return m_reaped;
}

// A negative timeout waits without limit, and 0 makes a single check. Returning true means the
// child has been reaped, so its pid must not be used any more.
bool ChildProcess::Wait(int timeoutMs) {
    if (m_pid <= 0) return false;
    if (m_reaped) return true;
    if (timeoutMs < 0) return TryReap(true);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto pause = std::chrono::milliseconds(1);
    while (!TryReap(false)) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        std::this_thread::sleep_for(std::min(pause, left));
        // The pauses run 1, 2, 4, 8, 16 and then 32 ms, so a short-lived child is noticed quickly
        // and a long one costs few wake-ups.
        if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
    return true;
}

// Reaps the child if it has ended, so a false answer can also end the time in which its group may
// be signalled.
bool ChildProcess::IsRunning() {
    return m_pid > 0 && !TryReap(false);
}

// WNOWAIT leaves an ended child as a zombie. Its pid stays reserved, so KillProcessGroup can still
// reach others in the group and a later Wait gets the status.
bool ChildProcess::HasEnded() const {
    if (m_pid <= 0) return false;
    if (m_reaped) return true;
    siginfo_t info;
    // With WNOHANG, waitid also returns 0 when the child is still running. A zero si_pid is what
    // tells that case apart.
    std::memset(&info, 0, sizeof info);
    int r;
    do {
        r = ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return errno == ECHILD;
    return info.si_pid == m_pid;
}

namespace {

// A pidfd refers to the process itself and not to its number. On -1 the watch falls back to the
// plain pid.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#endif
    (void)pid;
    return -1;
}

}  // namespace

// Must be made before the child is reaped; otherwise the watch stays empty and Ended reports
// false. It owns the pidfd but not the child.
ExitWatch::ExitWatch(const ChildProcess& child) {
    if (!child.Started() || child.Reaped()) return;
    m_pid = child.Pid();
    m_pidfd = OpenPidFd(m_pid);
}

ExitWatch::~ExitWatch() {
    Reset();
}

// The source is emptied so that its destructor does not close the descriptor now held here.
ExitWatch::ExitWatch(ExitWatch&& other) noexcept : m_pid(other.m_pid), m_pidfd(other.m_pidfd) {
    other.m_pid = -1;
    other.m_pidfd = -1;
}

ExitWatch& ExitWatch::operator=(ExitWatch&& other) noexcept {
    // Without this check a self-move would close the very descriptor it is meant to keep.
    if (this != &other) {
        Reset();
        m_pid = other.m_pid;
        m_pidfd = other.m_pidfd;
        other.m_pid = -1;
        other.m_pidfd = -1;
    }
    return *this;
}

void ExitWatch::Reset() {
    if (m_pidfd >= 0) ::close(m_pidfd);
    m_pidfd = -1;
    m_pid = -1;
}

// False can mean still running, an empty watch or a failed query. True leaves the child for its
// owner to reap.
bool ExitWatch::Ended(int* code) const {
    if (m_pid <= 0) return false;
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    int r;
    do {
#ifdef P_PIDFD
        if (m_pidfd >= 0)
            r = ::waitid(P_PIDFD, static_cast<id_t>(m_pidfd), &info, WEXITED | WNOHANG | WNOWAIT);
        else
#endif
            r = ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        // ECHILD: the owner has reaped it already, so it has ended.
        if (errno != ECHILD) return false;
        // The status went to whoever reaped the child, so the code is unknown.
        if (code) *code = -1;
        return true;
    }
    if (info.si_pid == 0) return false;
    // Follows the shell convention: an exit with 3 gives 3, and a death by SIGKILL, signal 9,
    // gives 137.
    if (code) *code = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    return true;
}

bool KillProcessGroup(pid_t pgid, int sig) {
    // killpg takes 0 as the caller's own group, and 1 would become kill(-1), which reaches every
    // process the caller may signal.
    if (pgid <= 1) return false;
    return ::killpg(pgid, sig) == 0;
}

bool SignalProcess(pid_t pid, int sig) {
    // For kill, 0 and negative numbers mean groups or all processes, and 1 is the init process.
    if (pid <= 1) return false;
    return ::kill(pid, sig) == 0;
}

namespace {

struct ProcStat {
    pid_t pid = 0;
    pid_t ppid = 0;
    pid_t pgrp = 0;
    char state = '?';
    unsigned long long startTime = 0;
};

// Fields of /proc/<pid>/stat; the command name may hold spaces and
// parentheses, so parsing starts after its last ')'.
bool ReadProcStat(pid_t pid, ProcStat* out) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[1024];
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return false;
    buffer[n] = '\0';
    const char* close = std::strrchr(buffer, ')');
    if (!close || close[1] != ' ') return false;
    // For "42 (a) b) S 1 42" this lands on the S, although the name itself contains a parenthesis.
    const char* p = close + 2;
    out->pid = pid;
    out->state = *p;
    // Fields after the state: 4 ppid, 5 pgrp, ... 22 starttime.
    int field = 3;
    char* end = nullptr;
    p += 1;
    while (*p && field < 22) {
        while (*p == ' ') ++p;
        ++field;
        // Some fields between these can be negative, such as -1 for no terminal group. strtoull
        // still accepts them, and those values are not stored.
        const unsigned long long value = std::strtoull(p, &end, 10);
        if (end == p) return false;
        if (field == 4) out->ppid = static_cast<pid_t>(value);
        if (field == 5) out->pgrp = static_cast<pid_t>(value);
        if (field == 22) out->startTime = value;
        p = end;
    }
    // A line that stops before the start time counts as unreadable, as the identity checks depend
    // on that field.
    return field == 22;
}

// Not one consistent moment: processes come and go during the scan, and one that vanishes before
// its stat file is read is left out.
std::vector<ProcStat> AllProcesses() {
    std::vector<ProcStat> all;
    DirReader dir("/proc");
    DirEntry entry;
    while (dir.Next(&entry)) {
        char* end = nullptr;
        const long pid = std::strtol(entry.name.c_str(), &end, 10);
        // Skips names that are not wholly a number, such as "self" or "meminfo".
        if (pid <= 0 || !end || *end != '\0') continue;
        ProcStat stat;
        if (ReadProcStat(static_cast<pid_t>(pid), &stat)) all.push_back(stat);
    }
    return all;
}

}  // namespace

// Follows parent links down from `root`, which is itself left out. With 101 started by 100 and 102
// by 101, root 100 gives both. A process whose parent has died has been given a new parent, so it
// is found only if that one is in the tree.
std::vector<ProcessIdentity> ListDescendants(pid_t root) {
    std::vector<ProcessIdentity> found;
    if (root <= 1) return found;
    const std::vector<ProcStat> all = AllProcesses();
    std::vector<pid_t> frontier{root};
    // Takes an entry at most once. Since the entries are read at different moments, reused pids
    // could otherwise form a loop.
    std::vector<bool> taken(all.size(), false);
    while (!frontier.empty()) {
        const pid_t parent = frontier.back();
        frontier.pop_back();
        for (size_t i = 0; i < all.size(); ++i) {
            if (taken[i] || all[i].ppid != parent || all[i].pid == root) continue;
            taken[i] = true;
            if (all[i].state != 'Z') found.push_back({all[i].pid, all[i].startTime});
            frontier.push_back(all[i].pid);
        }
    }
    return found;
}

// The start time guards against a reused pid: a newer process with the same number has a different
// one. Zombies count as dead.
bool ProcessAlive(const ProcessIdentity& process) {
    if (process.pid <= 0) return false;
    ProcStat stat;
    return ReadProcStat(process.pid, &stat) && stat.startTime == process.startTime && stat.state != 'Z' &&
           stat.state != 'X';
}

std::vector<pid_t> ListProcessGroup(pid_t pgid) {
    std::vector<pid_t> members;
    if (pgid <= 1) return members;
    for (const ProcStat& stat : AllProcesses())
        if (stat.pgrp == pgid && stat.state != 'Z' && stat.state != 'X') members.push_back(stat.pid);
    return members;
}

bool CanLoadLibrary(const std::string& soname) {
    if (soname.empty()) return false;
    // Loading runs the library's initialisers in this process. RTLD_LOCAL keeps its symbols from
    // serving libraries loaded later.
    void* handle = ::dlopen(soname.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) return false;
    ::dlclose(handle);
    return true;
}

// Gives two hex digits a byte, so 16 bytes make 32 characters. An empty result for a nonzero size
// means the system gave no random data, and callers must check for it.
std::string RandomHexToken(size_t bytes) {
    std::string raw(bytes, '\0');
    size_t got = 0;
    while (got < bytes) {
        const ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::string();
        got += static_cast<size_t>(n);
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes * 2);
    // The unsigned type keeps the index in range: 0xA7 gives "a" and "7", while a negative char
    // would index before the table.
    for (unsigned char c : raw) {
        hex.push_back(kDigits[c >> 4]);
        hex.push_back(kDigits[c & 15]);
    }
    return hex;
}

bool SpawnDetached(const std::vector<std::string>& argv, std::string* error) {
    return SpawnDetached(argv, -1, error, nullptr);
}

// Forks twice so that the caller has no child to reap: the middle process ends at once and the
// system gives the program a new parent. Still returns only after the exec has succeeded or
// failed.
bool SpawnDetached(const std::vector<std::string>& argv, int outputFd, std::string* error, int* errorNumber) {
    int output = -1;
    auto fail = [&](const std::string& why, int code) {
        if (error) *error = why;
        if (errorNumber) *errorNumber = code;
        if (output >= 0) ::close(output);
        return false;
    };
    if (errorNumber) *errorNumber = 0;
    SpawnOptions options;
    options.argv = argv;
    ExecArrays arrays;
    if (!arrays.Build(options, error)) return fail(error ? *error : std::string(), ENOENT);
    // Above 2, so the child's dup2 onto its standard descriptors cannot
    // overwrite it before it is used.
    if (outputFd >= 0 && (output = ::fcntl(outputFd, F_DUPFD_CLOEXEC, 3)) < 0)
        return fail("Could not start \"" + argv[0] + "\": " + std::strerror(errno) + ".", errno);
    int report[2];
    if (!MakePipe(report))
        return fail("Could not start \"" + argv[0] + "\": " + std::strerror(errno) + ".", errno);
    ChildPlan plan;
    plan.path = arrays.path.c_str();
    plan.argv = arrays.argv.data();
    plan.envp = arrays.envp.data();
    plan.reportFd = report[1];
    // killWithParent stays off, since the middle process exits at once and would take the program
    // with it.
    plan.newSession = true;
    plan.maxFd = MaxFd();
    if (output >= 0) {
        plan.stdio[1] = output;
        plan.stderrToStdout = true;
    }

    pid_t middle = ::fork();
    if (middle < 0) {
        const int code = errno;
        ::close(report[0]);
        ::close(report[1]);
        return fail("Could not start \"" + argv[0] + "\": " + std::strerror(code) + ".", code);
    }
    if (middle == 0) {
        pid_t grandchild = ::fork();
        if (grandchild == 0) RunChild(plan);
        // Uses the same report pipe, so a failed second fork reaches the caller like a failed
        // exec.
        if (grandchild < 0) ChildFail(plan, kStageFork);
        ::_exit(0);
    }
    ::close(report[1]);
    int status;
    // Collects the middle process, which does not wait for the program, so this is brief. The wait
    // for the exec is in ReadReport.
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes when the grandchild execs (close-on-exec) or fails.
    ChildReport childReport{};
    bool failed = ReadReport(report[0], &childReport);
    ::close(report[0]);
    if (failed) return fail(ReportSentence(childReport, options), childReport.err);
    if (output >= 0) ::close(output);
    return true;
}

std::string ExecutableDir() {
    std::string buffer(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return std::string();
    // readlink adds no terminator, so its return value is the only length there is.
    buffer.resize(static_cast<size_t>(n));
    size_t slash = buffer.rfind('/');
    if (slash == std::string::npos) return std::string();
    // A program directly in the root, such as /tool, has its slash at 0 and would otherwise give
    // an empty string, which means failure here.
    return slash == 0 ? std::string("/") : buffer.substr(0, slash);
}

// A name with a slash is tested as it stands and not searched for. Otherwise the first match wins:
// extraDirs in their order, then the folder of the running program, then PATH.
std::string FindProgram(const std::string& name, const std::vector<std::string>& extraDirs) {
    if (name.empty()) return std::string();
    if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
    for (const std::string& dir : extraDirs) {
        if (dir.empty()) continue;
        std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
        if (IsExecutableFile(candidate)) return candidate;
    }
    std::string exeDir = ExecutableDir();
    if (!exeDir.empty()) {
        std::string candidate = exeDir + (exeDir.back() == '/' ? "" : "/") + name;
        if (IsExecutableFile(candidate)) return candidate;
    }
    const char* path = std::getenv("PATH");
    return path ? SearchDirs(name, path) : std::string();
}

}  // namespace platform
