#pragma once

// The one way tests wait: run the toolkit's events until a condition holds or
// a deadline passes. A window test never pumps for a fixed time; where it
// checks that something did NOT happen, it first waits for `Settle`, the
// positive sign that everything queued so far has been handled.

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

namespace cvtest {

// Long enough for a loaded machine; a wait that passes returns at once.
inline constexpr std::chrono::milliseconds kDefaultWait{10000};
// For downloads and launches of real processes.
inline constexpr std::chrono::milliseconds kLongWait{60000};

// What the waiting thread does meanwhile. A test that checks what is still
// queued after another thread acted leaves the events alone.
enum class WhileWaiting { RunEvents, LeaveEventsQueued };

// Runs queued events (and, in a window test, the display's events and idle
// handlers) until `condition` holds; false when `deadline` passed first.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline = kDefaultWait,
               WhileWaiting meanwhile = WhileWaiting::RunEvents);

// Waits until the event loop has handled what was asked of it so far: a round
// trip to the X server (so its replies are queued), a marker posted behind
// the pending events has run with an idle pass after it, every shown window
// has painted a frame since, and the display's queue has run dry.
bool Settle(std::chrono::milliseconds deadline = kDefaultWait);

// Waits until every worker thread has ended, then settles: whatever a worker
// that was told to stop still posted has been handled.
bool SettleAfterWorkers(std::chrono::milliseconds deadline = kDefaultWait);

}  // namespace cvtest

// The assertion forms: fail the test naming the condition waited for.
#define CV_EXPECT_WAIT(condition, ...)                                                     \
    EXPECT_TRUE(::cvtest::WaitUntil([&]() -> bool { return (condition); }, ##__VA_ARGS__)) \
        << "waited in vain for: " #condition
#define CV_ASSERT_WAIT(condition, ...)                                                     \
    ASSERT_TRUE(::cvtest::WaitUntil([&]() -> bool { return (condition); }, ##__VA_ARGS__)) \
        << "waited in vain for: " #condition
#define CV_ASSERT_SETTLED(...) ASSERT_TRUE(::cvtest::Settle(__VA_ARGS__)) << "the event loop never went quiet"
