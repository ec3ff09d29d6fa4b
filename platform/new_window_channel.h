#pragma once

// The single-instance new-window request: a Unix stream socket in a private
// per-user folder. A second launch connects and sends one byte; the running
// instance opens a window.

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace platform {

// The one request byte of the protocol.
constexpr char kNewWindowRequestByte = 'N';
// How long a connected client may take to send its byte.
constexpr int kNewWindowRequestByteTimeoutMs = 1000;

// "<RuntimeDir>/corvantis", or empty when there is no runtime folder.
std::string NewWindowChannelFolder();

class NewWindowListener {
public:
    // `folder` empty means NewWindowChannelFolder(). A connected client
    // that sends nothing for `requestByteTimeoutMs` (negative: no limit) is
    // dropped.
    explicit NewWindowListener(std::string folder = std::string(),
                               int requestByteTimeoutMs = kNewWindowRequestByteTimeoutMs);
    ~NewWindowListener();
    NewWindowListener(const NewWindowListener&) = delete;
    NewWindowListener& operator=(const NewWindowListener&) = delete;

    // Creates the private folder, replaces a stale socket and starts the
    // listener thread. `onRequest` runs on that thread, once for each request
    // that finds nothing pending; requests arriving while one is pending merge
    // into it. Start and Stop belong to one owning thread.
    bool Start(std::function<void()> onRequest, std::string* error = nullptr);
    // Wakes and joins the listener thread and removes the socket. Idempotent.
    void Stop();
    // Called when the request is handled: true when one was pending, which is
    // then cleared.
    bool TakeRequest();

    bool IsRunning() const { return m_thread.joinable(); }
    // Connections taken from the socket so far.
    int Accepted() const { return m_accepted.load(); }
    const std::string& SocketPath() const { return m_socketPath; }

private:
    void Run();
    void ServeConnection(int fd);

    std::string m_folder;
    int m_requestByteTimeoutMs;
    std::string m_socketPath;
    std::function<void()> m_onRequest;
    std::thread m_thread;
    std::atomic<bool> m_pending{false};
    std::atomic<int> m_accepted{0};
    int m_listenFd = -1;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
};

// One attempt: connect, send the request byte, close. False when nobody
// listens. `folder` empty means NewWindowChannelFolder().
bool SendNewWindowRequest(const std::string& folder = std::string());

// True when the peer of the connected Unix socket `fd` runs as `uid`.
bool PeerHasUid(int fd, uid_t uid);

}  // namespace platform
