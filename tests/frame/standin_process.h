#pragma once

// The stand-in chat server (tests/standins) as a child process of a test.

#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace cvtest {

// The stand-in server as its own process; its port once it listens.
class StandinProcess {
public:
    ~StandinProcess();
    bool Start(const std::vector<std::string>& replyArgs, const std::string& recordDir);
    // Another stand-in executable that speaks the same start-up protocol.
    bool StartProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& recordDir);
    int Port() const { return m_port; }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    void Stop();
    pid_t Pid() const { return m_child ? m_child->Pid() : 0; }
    // Hands the running process to a new owner (the server manager, as a
    // finished launch would); the port stays known here.
    std::unique_ptr<platform::ChildProcess> TakeChild() { return std::move(m_child); }

private:
    std::unique_ptr<platform::ChildProcess> m_child;
    int m_port = 0;
};

// A loopback port that nothing listens on.
int ClosedLoopbackPort();

}  // namespace cvtest
