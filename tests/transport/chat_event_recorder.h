#pragma once

// Test receiver of the chat request events: a plain event handler whose
// queued events the test thread processes, plus helpers to run one worker.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/event.h>

#include "app/chat_target.h"
#include "transport/assistant_complete_payload.h"
#include "transport/chat_error.h"
#include "transport/chat_request_control.h"

namespace cvtest {

class ChatEventRecorder : public wxEvtHandler {
public:
    struct Event {
        wxEventType type;
        long requestId;
        std::string text;
        std::shared_ptr<AssistantCompletePayload> payload;
        ChatError error;  // error events
    };

    ChatEventRecorder();
    ~ChatEventRecorder() override;

    // Processes queued events for up to `ms`, or until `done` holds.
    void Pump(int ms, const std::function<bool()>& done = {});
    // Waits for a complete or error event.
    bool WaitForFinal(int ms);

    int Count(wxEventType type) const;
    std::string Deltas() const;
    const Event* Final() const;  // the first complete or error event

    std::vector<Event> m_events;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

private:
    void OnEvent(wxCommandEvent& event);
};

// A target for the stand-in's base URL.
ChatTarget StandinTarget(const std::string& baseUrl, bool remote = false);
// A small chat-completions body.
std::string SimpleBody();

// Starts one worker; `tune` may shorten time-outs or caps first.
std::shared_ptr<ChatRequestControl> StartWorker(ChatEventRecorder& recorder, const ChatTarget& target,
                                                const std::string& body, int32_t requestId,
                                                const std::function<void(ChatRequestControl&)>& tune = {});
// True once the worker has let go of its share of the control.
bool WaitWorkerGone(const std::shared_ptr<ChatRequestControl>& control, int ms);

}  // namespace cvtest
