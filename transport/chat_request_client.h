#pragma once

// The per-window request starter: one running chat request at a time, its
// cancel state, and an unusable target reported as an ordinary
// EVT_CHAT_ERROR so the owner handles every failure in one place. GUI thread
// only.

#include <cstdint>
#include <memory>
#include <string>

#include "app/chat_target.h"
#include "transport/chat_request_control.h"

class wxEvtHandler;

class ChatRequestClient {
public:
    ChatRequestClient(wxEvtHandler* handler, std::weak_ptr<bool> alive);
    ~ChatRequestClient();
    ChatRequestClient(const ChatRequestClient&) = delete;
    ChatRequestClient& operator=(const ChatRequestClient&) = delete;

    // True: under way, or its failure was posted with `requestId`; one final
    // event follows unless cancelled. False: nothing started, nothing posted.
    bool Start(const ChatTarget& target, const std::string& body, int32_t requestId);
    void Cancel();
    // The owner's handler of the final event of the current request calls this.
    void MarkIdle();
    bool IsBusy() const { return m_busy; }

    // Time-outs and caps handed to every new request (tests shorten them).
    ChatWorkerTimeouts m_timeouts;
    ChatStreamLimits m_limits;

private:
    wxEvtHandler* m_handler;
    std::weak_ptr<bool> m_alive;
    std::shared_ptr<ChatRequestControl> m_control;
    bool m_busy = false;
};
