/*
 * Starts a child with both outputs piped, drains the two pipes side by side until both end or the
 * deadline passes, and then reaps it. A second helper tells whether a pid is really dead.
 */
#include "tests/support/child_output.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace cvtest {

ChildOutput RunCollectingOutput(platform::SpawnOptions options, std::chrono::milliseconds limit) {
    ChildOutput run;
    options.stdoutMode = platform::ChildStdio::Pipe;
    options.stderrMode = platform::ChildStdio::Pipe;
    platform::ChildProcess child;
    if (!child.Spawn(options, &run.stderrText)) return run;
    run.started = true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool outOpen = true;
    bool errOpen = true;
    while ((outOpen || errOpen) && std::chrono::steady_clock::now() < deadline) {
        // poll ignores a negative fd, so a pipe that has ended keeps its slot without waking the
        // loop.
        pollfd fds[2] = {{outOpen ? child.StdoutFd() : -1, POLLIN, 0},
                         {errOpen ? child.StderrFd() : -1, POLLIN, 0}};
        // The 200 ms cap brings a silent child's loop back to the deadline test.
        if (::poll(fds, 2, 200) <= 0) continue;
        char buffer[65536];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0)
                (i == 0 ? run.stdoutText : run.stderrText).append(buffer, static_cast<size_t>(got));
            else
                (i == 0 ? outOpen : errOpen) = false;
        }
    }
    // A pipe still open here means the deadline passed; killing the group also reaches
    // grandchildren that hold it.
    if (outOpen || errOpen) child.KillProcessGroup();
    child.Wait(10000);
    run.exitCode = child.Exited() ? child.ExitCode() : -1;
    return run;
}

bool ProcessGone(pid_t pid) {
    // Signal 0 only probes. Any error but ESRCH, such as EPERM, means the pid still exists.
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name in parentheses may itself hold ')', so the last one counts: in "12 (a) b) Z 1" the
    // state letter stands two past it.
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() &&
           (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

}  // namespace cvtest
