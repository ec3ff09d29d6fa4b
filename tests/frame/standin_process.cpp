/*
 * Runs a server program as a child process and learns its port from the line it prints on a pipe.
 * Start picks the default program and leaves the work to StartProgram, which spawns it and waits
 * for "PORT " and a number. Stop, which the destructor also calls, kills the child's process group
 * and then waits for it.
 */
#include "tests/frame/standin_process.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "platform/unique_fd.h"

namespace cvtest {

StandinProcess::~StandinProcess() {
    Stop();
}

bool StandinProcess::Start(const std::vector<std::string>& replyArgs, const std::string& recordDir) {
    return StartProgram(CV_STANDIN_SERVER, replyArgs, recordDir);
}

bool StandinProcess::StartProgram(const std::string& program, const std::vector<std::string>& replyArgs,
                                  const std::string& recordDir) {
    platform::SpawnOptions options;
    options.argv = {program, "--record-dir", recordDir, "--lifetime-ms", "120000"};
    options.argv.insert(options.argv.end(), replyArgs.begin(), replyArgs.end());
    options.stdoutMode = platform::ChildStdio::Pipe;
    options.stderrMode = platform::ChildStdio::Inherit;
    std::string error;
    m_child = std::make_unique<platform::ChildProcess>();
    if (!m_child->Spawn(options, &error)) return false;
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each poll waits at most 100 ms, so the ten-second deadline holds even for a silent child.
    // The line may arrive in pieces and is collected until its newline.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{m_child->StdoutFd(), POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0) continue;
        char buffer[64];
        const ssize_t n = ::read(m_child->StdoutFd(), buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<size_t>(n));
    }
    if (line.compare(0, 5, "PORT ") != 0) return false;
    // "PORT 8123\n" gives 8123, as atoi stops at the newline. Text without digits gives 0 and
    // counts as a failed start.
    m_port = std::atoi(line.c_str() + 5);
    return m_port > 0;
}

void StandinProcess::Stop() {
    // After TakeChild the pointer is null, so the new owner's process is left alone.
    if (!m_child || !m_child->Started() || m_child->Reaped()) return;
    m_child->KillProcessGroup(SIGKILL);
    m_child->Wait(5000);
}

int ClosedLoopbackPort() {
    const platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back. Without a call
    // to listen, connections to it are not accepted.
    address.sin_port = 0;
    ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

}  // namespace cvtest
