#include "app/events.h"

#include <gtest/gtest.h>

#include <wx/app.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
        Bind(EVT_TOOL_PROTOCOL_DETECTED, [this](wxThreadEvent&) { ++m_threadEvents; });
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
void Drain(wxEvtHandler&) {
    wxAppConsole::GetInstance()->ProcessPendingEvents();
}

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

// A window that closes with results still queued frees them; a queued clone
// takes the object, so it is freed once.
TEST(Events, AQueuedEventDeletedUnhandledFreesItsObjectOnce) {
    g_destroyed = 0;
    {
        Receiver receiver;
        auto alive = std::make_shared<bool>(true);
        EXPECT_TRUE(PostToAliveHandler(&receiver, alive, EventWithData(1)));
        receiver.DeletePendingEvents();
        EXPECT_EQ(g_destroyed, 1);
        EXPECT_TRUE(PostToAliveHandler(&receiver, alive, EventWithData(2)));
    }  // the handler's destructor deletes what is still queued
    EXPECT_EQ(g_destroyed, 2);

    Receiver receiver;
    {
        std::unique_ptr<wxCommandEvent> original(EventWithData(3));
        receiver.AddPendingEvent(*original);  // queues a clone
    }
    EXPECT_EQ(g_destroyed, 2);
    Drain(receiver);
    EXPECT_EQ(receiver.m_delivered, 1);
    EXPECT_EQ(g_destroyed, 3);
}

TEST(Events, DroppedThreadEventFreesItsPayload) {
    Receiver receiver;
    auto alive = std::make_shared<bool>(false);
    auto payload = std::make_shared<int>(7);
    auto* event = new wxThreadEvent(EVT_TOOL_PROTOCOL_DETECTED);
    event->SetPayload(payload);
    EXPECT_EQ(payload.use_count(), 2);
    EXPECT_FALSE(PostToAliveHandler(&receiver, alive, event));
    EXPECT_EQ(payload.use_count(), 1);

    *alive = true;
    event = new wxThreadEvent(EVT_TOOL_PROTOCOL_DETECTED);
    event->SetPayload(payload);
    EXPECT_TRUE(PostToAliveHandler(&receiver, alive, event));
    Drain(receiver);
    EXPECT_EQ(receiver.m_threadEvents, 1);
    EXPECT_EQ(payload.use_count(), 1);
}

namespace {

// Binds one handler per event type, with the event class the type is
// declared with, and records which posted event reached which handler.
class TypeRouter : public wxEvtHandler {
public:
    template <typename E>
    void Add(const wxEventTypeTag<E>& type) {
        const int index = static_cast<int>(m_makers.size());
        m_hits.emplace_back();
        Bind(type, [this, index](E& event) {
            m_hits[index].push_back(static_cast<int>(event.GetExtraLong()));
            m_texts.push_back(event.GetString().utf8_string());
        });
        const wxEventType id = type;
        m_makers.push_back([id, index]() -> wxEvent* {
            auto* event = new E(id);
            event->SetExtraLong(index);
            event->SetString(wxString::FromUTF8("t\xC3\xA9xt " + std::to_string(index)));
            return event;
        });
    }
    std::vector<std::function<wxEvent*()>> m_makers;
    std::vector<std::vector<int>> m_hits;
    std::vector<std::string> m_texts;
};

}  // namespace

// Every event a worker posts reaches the one handler bound to its type,
// with its fields, and no other.
TEST(Events, EveryTypeReachesOnlyItsOwnHandlerFromAWorker) {
    TypeRouter router;
    router.Add(EVT_MODEL_SERVICE_STATE);
    router.Add(EVT_CHAT_DELTA);
    router.Add(EVT_CHAT_COMPLETE);
    router.Add(EVT_CHAT_ERROR);
    router.Add(EVT_TOOL_WORKER_RESULT);
    router.Add(EVT_TOOL_PROTOCOL_DETECTED);
    router.Add(EVT_LOCAL_SERVER_READY);
    router.Add(EVT_LOCAL_SERVER_ERROR);

    auto alive = std::make_shared<bool>(true);
    std::thread worker([&] {
        for (const auto& make : router.m_makers) EXPECT_TRUE(PostToAliveHandler(&router, alive, make()));
    });
    worker.join();
    Drain(router);

    ASSERT_EQ(router.m_texts.size(), router.m_makers.size());
    for (size_t i = 0; i < router.m_hits.size(); ++i) {
        EXPECT_EQ(router.m_hits[i], std::vector<int>{static_cast<int>(i)}) << "type " << i;
        EXPECT_EQ(router.m_texts[i], "t\xC3\xA9xt " + std::to_string(i));
    }
}
