#include "tests/transport/chat_event_recorder.h"

#include <chrono>
#include <thread>

#include <wx/app.h>

#include "app/events.h"
#include "app/path_helpers.h"
#include "transport/chat_worker_thread.h"

namespace cvtest {

ChatEventRecorder::ChatEventRecorder() {
    Bind(EVT_CHAT_DELTA, &ChatEventRecorder::OnEvent, this);
    Bind(EVT_CHAT_COMPLETE, &ChatEventRecorder::OnEvent, this);
    Bind(EVT_CHAT_ERROR, &ChatEventRecorder::OnEvent, this);
}

ChatEventRecorder::~ChatEventRecorder() {
    ClearAliveFlag(m_alive);
    DeletePendingEvents();
}

void ChatEventRecorder::OnEvent(wxCommandEvent& event) {
    Event record;
    record.type = event.GetEventType();
    record.requestId = event.GetExtraLong();
    record.text = WxToUtf8(event.GetString());
    if (record.type == EVT_CHAT_ERROR) record.error = ChatErrorOf(event);
    if (auto* payload = dynamic_cast<AssistantCompletePayload*>(event.GetClientObject())) {
        event.SetClientObject(nullptr);
        record.payload.reset(payload);
    }
    m_events.push_back(std::move(record));
}

void ChatEventRecorder::Pump(int ms, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Through the application object: wxEvtHandler::ProcessPendingEvents
        // must not be called on a handler with nothing queued.
        if (wxAppConsole* app = wxAppConsole::GetInstance()) app->ProcessPendingEvents();
        if (done && done()) return;
        if (std::chrono::steady_clock::now() >= until) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool ChatEventRecorder::WaitForFinal(int ms) {
    Pump(ms, [this]() { return Final() != nullptr; });
    return Final() != nullptr;
}

int ChatEventRecorder::Count(wxEventType type) const {
    int n = 0;
    for (const Event& e : m_events)
        if (e.type == type) ++n;
    return n;
}

std::string ChatEventRecorder::Deltas() const {
    std::string text;
    for (const Event& e : m_events)
        if (e.type == EVT_CHAT_DELTA) text += e.text;
    return text;
}

const ChatEventRecorder::Event* ChatEventRecorder::Final() const {
    for (const Event& e : m_events)
        if (e.type == EVT_CHAT_COMPLETE || e.type == EVT_CHAT_ERROR) return &e;
    return nullptr;
}

ChatTarget StandinTarget(const std::string& baseUrl, bool remote) {
    ChatTarget target;
    target.baseUrl = baseUrl;
    target.isLocal = !remote;
    target.modelId = "test-model";
    return target;
}

std::string SimpleBody() {
    return "{\"messages\":[{\"content\":\"hello\",\"role\":\"user\"}],\"model\":\"test-model\",\"stream\":"
           "true}";
}

std::shared_ptr<ChatRequestControl> StartWorker(ChatEventRecorder& recorder, const ChatTarget& target,
                                                const std::string& body, int32_t requestId,
                                                const std::function<void(ChatRequestControl&)>& tune) {
    auto control = std::make_shared<ChatRequestControl>();
    if (tune) tune(*control);
    auto* thread = new ChatWorkerThread(&recorder, target, body, control, recorder.m_alive, requestId);
    if (thread->Run() != wxTHREAD_NO_ERROR) {
        delete thread;
        return nullptr;
    }
    return control;
}

bool WaitWorkerGone(const std::shared_ptr<ChatRequestControl>& control, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (control.use_count() > 1) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace cvtest
