#include "app/events.h"

#include <gtest/gtest.h>

#include <wx/app.h>

#include <atomic>
#include <memory>

#include <wx/any.h>

namespace {

std::atomic<int> g_destroyed{0};

class CountedData : public wxClientData {
public:
    explicit CountedData(int value) : m_value(value) {}
    ~CountedData() override { ++g_destroyed; }
    int m_value;
};

// Stands in for a window: counts what reaches it and frees the payloads it takes.
class Receiver : public wxEvtHandler {
public:
    Receiver() {
        Bind(EVT_CHAT_DELTA, &Receiver::OnCommand, this);
        Bind(EVT_UPDATE_CHECK_DONE, [this](wxThreadEvent&) { ++m_threadEvents; });
    }
    void OnCommand(wxCommandEvent& event) {
        ++m_delivered;
        m_lastLong = event.GetExtraLong();
        m_lastText = event.GetString().ToStdString(wxConvUTF8);
        delete event.GetClientObject();
        event.SetClientObject(nullptr);
    }
    int m_delivered = 0;
    int m_threadEvents = 0;
    long m_lastLong = 0;
    std::string m_lastText;
};

wxCommandEvent* EventWithData(int value) {
    wxCommandEvent* event = MakeCommandEvent(EVT_CHAT_DELTA, value, "text");
    event->SetClientObject(new CountedData(value));
    return event;
}

// The handler's own ProcessPendingEvents takes one event per call and asserts
// on an empty queue; the application's runs every queued event.
void Drain(wxEvtHandler&) { wxAppConsole::GetInstance()->ProcessPendingEvents(); }

}  // namespace

TEST(Events, AliveReceiverGetsTheEventWithItsFields) {
    g_destroyed = 0;
    Receiver receiver;
    auto alive = std::make_shared<bool>(true);
    wxCommandEvent* event = MakeCommandEvent(EVT_CHAT_DELTA, 42, "h\xC3\xA9llo \xE2\x9C\x93");
    EXPECT_EQ(event->GetId(), 0);
    event->SetClientObject(new CountedData(1));
    EXPECT_TRUE(PostToAliveHandler(&receiver, alive, event));
    EXPECT_EQ(receiver.m_delivered, 0);  // queued, not handled on the spot
    Drain(receiver);
    EXPECT_EQ(receiver.m_delivered, 1);
    EXPECT_EQ(receiver.m_lastLong, 42);
    EXPECT_EQ(receiver.m_lastText, "h\xC3\xA9llo \xE2\x9C\x93");
    EXPECT_EQ(g_destroyed, 1);
}

TEST(Events, ClearedOrExpiredFlagDropsAndFrees) {
    g_destroyed = 0;
    Receiver receiver;
    auto alive = std::make_shared<bool>(true);
    ClearAliveFlag(alive);
    EXPECT_FALSE(*alive);
    EXPECT_FALSE(PostToAliveHandler(&receiver, alive, EventWithData(1)));

    std::weak_ptr<bool> expired;
    {
        auto gone = std::make_shared<bool>(true);
        expired = gone;
    }
    EXPECT_FALSE(PostToAliveHandler(&receiver, expired, EventWithData(2)));
    EXPECT_FALSE(PostToAliveHandler(&receiver, std::weak_ptr<bool>(), EventWithData(3)));

    Drain(receiver);
    EXPECT_EQ(receiver.m_delivered, 0);
    EXPECT_EQ(g_destroyed, 3);
    ClearAliveFlag(std::shared_ptr<bool>());  // an empty pointer is fine
}

TEST(Events, NullReceiverOrEventReturnsFalse) {
    g_destroyed = 0;
    auto alive = std::make_shared<bool>(true);
    EXPECT_FALSE(PostToAliveHandler(nullptr, alive, EventWithData(1)));
    EXPECT_EQ(g_destroyed, 1);
    Receiver receiver;
    EXPECT_FALSE(PostToAliveHandler(&receiver, alive, nullptr));
    Drain(receiver);
    EXPECT_EQ(receiver.m_delivered, 0);
}

TEST(Events, DroppedThreadEventFreesItsPayload) {
    Receiver receiver;
    auto alive = std::make_shared<bool>(false);
    auto payload = std::make_shared<int>(7);
    auto* event = new wxThreadEvent(EVT_UPDATE_CHECK_DONE);
    event->SetPayload(payload);
    EXPECT_EQ(payload.use_count(), 2);
    EXPECT_FALSE(PostToAliveHandler(&receiver, alive, event));
    EXPECT_EQ(payload.use_count(), 1);

    *alive = true;
    event = new wxThreadEvent(EVT_UPDATE_CHECK_DONE);
    event->SetPayload(payload);
    EXPECT_TRUE(PostToAliveHandler(&receiver, alive, event));
    Drain(receiver);
    EXPECT_EQ(receiver.m_threadEvents, 1);
    EXPECT_EQ(payload.use_count(), 1);
}

TEST(Events, EveryTypeIsDistinct) {
    const wxEventType types[] = {
        EVT_MODEL_SERVICE_STATE,   EVT_CHAT_DELTA,           EVT_CHAT_COMPLETE,
        EVT_CHAT_ERROR,            EVT_COMMAND_RESULT,       EVT_COMMAND_ERROR,
        EVT_COMMAND_PROGRESS,      EVT_WAIT_RESULT,          EVT_PYTHON_RESULT,
        EVT_PYTHON_ERROR,          EVT_PYTHON_SESSION_RESULT, EVT_FETCH_MODELS_DONE,
        EVT_CONNECTION_TEST_DONE,  EVT_GREP_RESULT,          EVT_WEB_FETCH_RESULT,
        EVT_WEB_FETCH_ERROR,       EVT_TOOL_WORKER_RESULT,   EVT_TOOL_PROTOCOL_DETECTED,
        EVT_MODEL_URL_PROBED,      EVT_LOCAL_SERVER_READY,   EVT_LOCAL_SERVER_ERROR,
        EVT_MODEL_DOWNLOAD_PROGRESS, EVT_MODEL_DOWNLOAD_DONE, EVT_MODEL_DOWNLOAD_FAILED,
        EVT_AUTOSAVE_DONE,         EVT_UPDATE_CHECK_DONE,    EVT_UPDATE_DOWNLOAD_PROGRESS,
        EVT_UPDATE_DOWNLOAD_DONE,
    };
    for (size_t i = 0; i < std::size(types); ++i)
        for (size_t j = i + 1; j < std::size(types); ++j) EXPECT_NE(types[i], types[j]) << i << " " << j;
}
