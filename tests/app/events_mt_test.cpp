#include "app/events.h"

#include <gtest/gtest.h>

#include <wx/app.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_destroyed{0};

class CountedData : public wxClientData {
public:
    ~CountedData() override { ++g_destroyed; }
};

class Receiver : public wxEvtHandler {
public:
    Receiver() { Bind(EVT_CHAT_DELTA, &Receiver::OnDelta, this); }
    void OnDelta(wxCommandEvent& event) {
        ++m_delivered;
        // Int 1 marks an event posted after the poster saw the clear.
        if (event.GetInt() == 1) ++m_deliveredAfterClear;
        delete event.GetClientObject();
        event.SetClientObject(nullptr);
    }
    int m_delivered = 0;
    int m_deliveredAfterClear = 0;
};

// The handler's own ProcessPendingEvents takes one event per call and asserts
// on an empty queue; the application's runs every queued event.
void Drain(wxEvtHandler&) {
    wxAppConsole::GetInstance()->ProcessPendingEvents();
}

}  // namespace

TEST(EventsThreaded, NothingArrivesAfterClearAndDropsAreFreed) {
    constexpr int kThreads = 8;
    constexpr int kPostsBeforeClear = 8000;  // in all, before the main thread clears
    constexpr int kPostsAfterClear = 500;    // per thread, once it has seen the clear
    g_destroyed = 0;
    Receiver receiver;
    auto alive = std::make_shared<bool>(true);
    std::weak_ptr<bool> weak = alive;
    std::atomic<bool> cleared{false};
    std::atomic<int> started{0};
    std::atomic<int> queued{0};
    std::atomic<int> dropped{0};
    std::atomic<int> acceptedAfterClear{0};
    std::atomic<int> posted{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++started;
            int seenCleared = 0;
            for (long i = 0; seenCleared < kPostsAfterClear; ++i) {
                const bool afterClear = cleared.load();
                if (afterClear) ++seenCleared;
                ++posted;
                wxCommandEvent* event = MakeCommandEvent(EVT_CHAT_DELTA, t * 1000000L + i, "x");
                event->SetInt(afterClear ? 1 : 0);
                event->SetClientObject(new CountedData);
                if (PostToAliveHandler(&receiver, weak, event)) {
                    ++queued;
                    if (afterClear) ++acceptedAfterClear;
                } else {
                    ++dropped;
                }
            }
        });
    }

    // Clear midway: the workers are still posting and go on until each has
    // seen the clear a few hundred times. (Draining here could chase the
    // workers forever: the application's drain runs until the queue is empty.)
    while (started.load() < kThreads || queued.load() < kPostsBeforeClear) std::this_thread::yield();
    ClearAliveFlag(alive);
    cleared = true;
    for (std::thread& thread : threads) thread.join();
    Drain(receiver);

    EXPECT_EQ(acceptedAfterClear.load(), 0);
    EXPECT_EQ(receiver.m_deliveredAfterClear, 0);
    EXPECT_GE(dropped.load(), kThreads * kPostsAfterClear);
    EXPECT_EQ(queued.load() + dropped.load(), posted.load());
    EXPECT_EQ(receiver.m_delivered, queued.load());
    // Delivered payloads were freed by the handler, dropped ones by the poster.
    EXPECT_EQ(g_destroyed.load(), posted.load());
}
