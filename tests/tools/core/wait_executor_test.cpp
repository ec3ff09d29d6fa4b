// The wait timer in a console event loop: one result per started wait,
// cancelled or not, and none for a window that has gone.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include <wx/app.h>
#include <wx/evtloop.h>

#include "app/events.h"
#include "tools/core/wait_executor.h"

namespace {

using Clock = std::chrono::steady_clock;

// Stands in for the window: keeps every result it receives.
class Receiver : public wxEvtHandler {
public:
    // The unique_ptr takes the payload over and the event's pointer is cleared, so the data is
    // freed once, also when the assertion leaves the lambda early. A payload of another type fails
    // the test and is not recorded.
    Receiver() {
        Bind(EVT_WAIT_RESULT, [this](wxCommandEvent& event) {
            std::unique_ptr<wxClientData> data(event.GetClientObject());
            event.SetClientObject(nullptr);
            auto* wait = dynamic_cast<WaitResultClientData*>(data.get());
            ASSERT_NE(wait, nullptr);
            results.push_back(wait->Result());
        });
    }
    std::vector<WaitResult> results;
};

class WaitExecutorTest : public ::testing::Test {
protected:
    // The loop is made active without being run; RunUntil turns it by hand. The destructor resets
    // the pointer while m_loop still exists, because members are destroyed after its body.
    WaitExecutorTest() { wxEventLoopBase::SetActive(&m_loop); }
    ~WaitExecutorTest() override { wxEventLoopBase::SetActive(nullptr); }

    // Runs the loop (timers and queued events) until `condition` holds.
    template <typename Condition>
    bool RunUntil(Condition condition, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        const auto until = Clock::now() + deadline;
        for (;;) {
            // A dispatch waits at most 5 ms, so the condition is looked at again soon when nothing
            // arrives. The condition is tested before the deadline, so one that comes true in the
            // last round still counts.
            m_loop.DispatchTimeout(5);
            wxAppConsole::GetInstance()->ProcessPendingEvents();
            if (condition()) return true;
            if (Clock::now() >= until) return false;
        }
    }
    // Everything queued to the receiver so far has been handled.
    bool Drain() {
        // Events queued to one handler are handled in the order they were queued, so once the
        // marker is set, the results posted before this call have been recorded.
        bool marker = false;
        receiver.CallAfter([&marker] { marker = true; });
        return RunUntil([&] { return marker; });
    }
    // The deadline lies 20 seconds past the span, so false means a stuck loop: RunFor(500 ms)
    // turns true after about 500 ms and would give up at 20.5 s.
    bool RunFor(std::chrono::milliseconds span) {
        const auto until = Clock::now() + span;
        return RunUntil([&] { return Clock::now() >= until; }, span + std::chrono::seconds(20));
    }

    wxConsoleEventLoop m_loop;
    Receiver receiver;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

TEST_F(WaitExecutorTest, ACancelledWaitPostsOneResultWithTheTimeWaited) {
    WaitExecutor wait(&receiver, alive);
    const auto start = Clock::now();
    ASSERT_TRUE(wait.Start(60, "build running"));
    ASSERT_TRUE(RunFor(std::chrono::milliseconds(500)));
    wait.Cancel();
    // Read after Cancel, as start was read before Start, so the two readings enclose the wait. The
    // reported time must lie between 0.49 s and outer plus 0.01 s.
    const double outer = SecondsSince(start);
    // Checked before the loop turns again: Cancel itself ends the wait, while the result is
    // collected through the loop.
    EXPECT_FALSE(wait.IsRunning());
    ASSERT_TRUE(RunUntil([&] { return !receiver.results.empty(); }));
    ASSERT_TRUE(Drain());
    ASSERT_EQ(receiver.results.size(), 1u);
    const WaitResult& result = receiver.results[0];
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.requestedSeconds, 60);
    EXPECT_EQ(result.reason, "build running");
    EXPECT_GE(result.elapsedSeconds, 0.49);
    EXPECT_LE(result.elapsedSeconds, outer + 0.01);

    // A second cancel, and the stopped timer, add nothing.
    wait.Cancel();
    ASSERT_TRUE(Drain());
    EXPECT_EQ(receiver.results.size(), 1u);
}

TEST_F(WaitExecutorTest, NothingFollowsACancelPastTheTimersOwnEnd) {
    WaitExecutor wait(&receiver, alive);
    const auto start = Clock::now();
    ASSERT_TRUE(wait.Start(1, ""));
    wait.Cancel();
    // The loop runs past the 1 s mark at which the timer would have fired, so a second result from
    // it would show up in the count.
    ASSERT_TRUE(RunUntil([&] { return SecondsSince(start) > 1.5; }));
    ASSERT_TRUE(Drain());
    ASSERT_EQ(receiver.results.size(), 1u);
    EXPECT_TRUE(receiver.results[0].cancelled);
}

TEST_F(WaitExecutorTest, RefusedStartsChangeNothingAndTheFirstWaitEndsNormally) {
    WaitExecutor wait(&receiver, alive);
    EXPECT_FALSE(wait.Start(0, "none"));
    EXPECT_FALSE(wait.Start(-5, "negative"));
    EXPECT_FALSE(wait.IsRunning());
    wait.Cancel();  // idle: posts nothing
    ASSERT_TRUE(Drain());
    EXPECT_TRUE(receiver.results.empty());

    ASSERT_TRUE(wait.Start(1, "first"));
    // Both calls come while the first wait runs. Neither may replace its seconds or its reason,
    // which are checked once it has ended.
    EXPECT_FALSE(wait.Start(1, "second"));
    EXPECT_FALSE(wait.Start(2000000000, "too long"));
    ASSERT_TRUE(RunUntil([&] { return !receiver.results.empty(); }));
    ASSERT_TRUE(Drain());
    ASSERT_EQ(receiver.results.size(), 1u);
    EXPECT_FALSE(receiver.results[0].cancelled);
    EXPECT_EQ(receiver.results[0].requestedSeconds, 1);
    EXPECT_EQ(receiver.results[0].reason, "first");
    EXPECT_GE(receiver.results[0].elapsedSeconds, 0.95);
    EXPECT_FALSE(wait.IsRunning());
}

TEST_F(WaitExecutorTest, AClosedWindowReceivesNothing) {
    WaitExecutor wait(&receiver, alive);
    ASSERT_TRUE(wait.Start(1, "closing"));
    ClearAliveFlag(alive);
    // With the flag cleared there is no result to wait for, so the end of the wait is read from
    // IsRunning.
    ASSERT_TRUE(RunUntil([&] { return !wait.IsRunning(); }));  // the timer fired
    ASSERT_TRUE(Drain());
    EXPECT_TRUE(receiver.results.empty());

    // Also when the alive flag itself is gone.
    std::weak_ptr<bool> gone;
    {
        auto temporary = std::make_shared<bool>(true);
        // temporary is the sole owner, so gone has expired once the block ends.
        gone = temporary;
    }
    // An executor whose flag has expired still starts and cancels as usual; what is dropped is the
    // result.
    WaitExecutor orphan(&receiver, gone);
    ASSERT_TRUE(orphan.Start(1, ""));
    orphan.Cancel();
    ASSERT_TRUE(Drain());
    EXPECT_TRUE(receiver.results.empty());
}
