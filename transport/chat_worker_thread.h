#pragma once

// One chat request on its own detached thread: POSTs the body to the
// target's chat endpoint over HTTP or HTTPS, decodes the streamed reply and
// reports to the receiver with EVT_CHAT_DELTA, EVT_CHAT_COMPLETE and
// EVT_CHAT_ERROR, each stamped with the request id. Never touches a window.

#include <cstdint>
#include <memory>
#include <string>

#include <wx/thread.h>

#include "app/chat_target.h"
#include "platform/worker_count.h"
#include "transport/chat_request_control.h"

class wxEvtHandler;

class ChatWorkerThread : public wxThread {
public:
    ChatWorkerThread(wxEvtHandler* handler, ChatTarget target, std::string body,
                     std::shared_ptr<ChatRequestControl> control, std::weak_ptr<bool> alive,
                     int32_t requestId);
    ~ChatWorkerThread() override;

protected:
    ExitCode Entry() override;

private:
    void RunRequest();

    wxEvtHandler* m_handler;
    ChatTarget m_target;
    std::string m_body;
    std::shared_ptr<ChatRequestControl> m_control;
    std::weak_ptr<bool> m_alive;
    int32_t m_requestId;
    platform::WorkerScope m_workerScope;
};

// Up to `maxBytes` of a failed response's body, with " ... (truncated)"
// when the cap was reached.
std::string ReadErrorBody(std::istream& in, size_t maxBytes = 65536);
