#pragma once

// The cancel state of one chat request, shared by the request client (GUI
// thread) and the worker thread that runs it.
//
// Cancel never touches the TLS or HTTP session: the worker's thread alone
// reads, closes and destroys it. Cancel only shuts the raw socket down, which
// makes the worker's blocked read return at once; the worker then notices
// the flag and ends quietly.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

// Time-outs of one request, in milliseconds.
struct ChatWorkerTimeouts {
    int64_t connectMs = 30000;
    int64_t sendMs = 30000;
    int64_t receiveMs = 30000;
    int64_t headMs = 900000;         // waiting for the response head and the first data
    int64_t betweenDataMs = 120000;  // chat completions, once data flows
};

// Memory caps of one request, in bytes.
struct ChatStreamLimits {
    size_t lineBytes = 67108864;         // one line
    uint64_t streamBytes = 536870912;    // all lines together
    size_t eventBytes = 67108864;        // one Responses event
    size_t toolArgumentBytes = 4194304;  // arguments of one native tool call
    size_t imageBytes = 50331648;        // one image URL
    size_t imageTotalBytes = 201326592;  // all image URLs together
    size_t errorBodyBytes = 65536;       // body of a failed status
};

class ChatRequestControl {
public:
    ChatRequestControl() = default;
    ChatRequestControl(const ChatRequestControl&) = delete;
    ChatRequestControl& operator=(const ChatRequestControl&) = delete;

    // Any thread, any number of times.
    void Cancel();
    bool IsCancelled() const { return m_cancelled.load(std::memory_order_acquire); }
    const std::atomic<bool>* CancelFlag() const { return &m_cancelled; }

    // Worker: makes the connected socket reachable for Cancel. The flag test
    // and the registration share the lock, so a Cancel either finds the
    // socket or the worker learns here that it must not send. False when
    // cancelled (nothing registered).
    bool RegisterSocket(int fd);
    // Worker: forgets the socket. Must run before the socket is closed, so
    // Cancel never shuts down a descriptor that was reused meanwhile.
    void ClearSession();

    ChatWorkerTimeouts m_timeouts;
    ChatStreamLimits m_limits;

private:
    std::atomic<bool> m_cancelled{false};
    std::mutex m_mutex;
    int m_socketFd = -1;
};
