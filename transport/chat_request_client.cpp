/*
 * Starts one chat request at a time on a worker thread and shares a fresh ChatRequestControl with
 * it. After a successful Start the client stays busy until MarkIdle or Cancel, even when the
 * target was refused and only an error event was posted.
 */
#include "transport/chat_request_client.h"

#include <wx/event.h>

#include "app/events.h"
#include "transport/chat_error.h"
#include "transport/chat_worker_thread.h"

ChatRequestClient::ChatRequestClient(wxEvtHandler* handler, std::weak_ptr<bool> alive)
    : m_handler(handler), m_alive(std::move(alive)) {}

ChatRequestClient::~ChatRequestClient() {
    Cancel();
}

bool ChatRequestClient::Start(const ChatTarget& target, const std::string& body, int32_t requestId) {
    if (m_busy) return false;
    m_busy = true;
    m_control = std::make_shared<ChatRequestControl>();
    // Copied before the thread runs, so later changes reach the next request only.
    m_control->m_timeouts = m_timeouts;
    m_control->m_limits = m_limits;

    if (!target.m_error.empty() || target.baseUrl.empty()) {
        const std::string text = !target.m_error.empty()
                                     ? target.m_error
                                     : "Selected AI connection has no server address. No request was sent.";
        wxCommandEvent* event = MakeCommandEvent(EVT_CHAT_ERROR, requestId, text);
        StampChatError(*event, {ChatErrorKind::NotSent});
        if (PostToAliveHandler(m_handler, m_alive, event)) return true;
    } else {
        auto* thread = new ChatWorkerThread(m_handler, target, body, m_control, m_alive, requestId);
        if (thread->Run() == wxTHREAD_NO_ERROR) return true;
        // A detached thread that never ran is ours to delete.
        delete thread;
    }
    // Reached when posting or starting the thread failed; undoing the state lets Start be tried
    // again.
    m_control.reset();
    m_busy = false;
    return false;
}

// Signals and lets go without waiting for the worker, whose own shared reference keeps the control
// alive.
void ChatRequestClient::Cancel() {
    if (!m_busy || !m_control) return;
    m_control->Cancel();
    m_control.reset();
    m_busy = false;
}

void ChatRequestClient::MarkIdle() {
    m_control.reset();
    m_busy = false;
}
