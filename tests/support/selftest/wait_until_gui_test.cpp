// The shared wait: what it runs while it waits, and what Settle promises.
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <wx/app.h>
#include <wx/frame.h>

namespace {

using namespace std::chrono_literals;

TEST(WaitUntil, RunsQueuedEventsUntilTheConditionHoldsAndFailsAtItsDeadline) {
    bool ran = false;
    // The thread is joined before the wait, so the event is already queued, yet it runs only when
    // WaitUntil handles events on this thread. That is why `ran` needs no atomic.
    std::thread poster([&ran] { wxTheApp->CallAfter([&ran] { ran = true; }); });
    poster.join();
    EXPECT_TRUE(cvtest::WaitUntil([&] { return ran; }));
    EXPECT_FALSE(cvtest::WaitUntil([] { return false; }, 20ms));
}

TEST(WaitUntil, LeavesEventsQueuedWhenAsked) {
    bool ran = false;
    wxTheApp->CallAfter([&ran] { ran = true; });
    std::atomic<bool> other{false};
    std::thread worker([&other] { other = true; });
    // The worker alone makes this condition true, so the wait can succeed while `ran` stays false;
    // Settle then runs the event.
    EXPECT_TRUE(cvtest::WaitUntil([&] { return other.load(); }, cvtest::kDefaultWait,
                                  cvtest::WhileWaiting::LeaveEventsQueued));
    worker.join();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(cvtest::Settle());
    EXPECT_TRUE(ran);
}

TEST(Settle, HandlesWhatWasQueuedAndPaintsWhatWasInvalidated) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "settle", wxPoint(30, 30), wxSize(300, 200));
    int paints = 0;
    frame->Bind(wxEVT_PAINT, [&paints](wxPaintEvent& event) {
        ++paints;
        event.Skip();
    });
    frame->Show();
    CV_ASSERT_WAIT(frame->IsShownOnScreen());
    CV_ASSERT_SETTLED();

    // Events queued before, and those they queue in turn, have run.
    int chained = 0;
    // One Settle is only required to run the outer event, hence "at least 1" below; the inner one
    // must have run after the last Settle, which makes 2.
    wxTheApp->CallAfter([&chained] {
        ++chained;
        wxTheApp->CallAfter([&chained] { ++chained; });
    });
    // Taken after the first Settle, so the paints caused by showing the window are not counted.
    const int before = paints;
    frame->Refresh();
    CV_ASSERT_SETTLED();
    EXPECT_GE(chained, 1);
    EXPECT_GT(paints, before) << "a refreshed window is painted by the time Settle returns";

    // wxWidgets deletes a top-level window later, from the event loop, so Settle has to finish the
    // job. Afterwards `frame` is only compared as an address.
    frame->Destroy();
    EXPECT_TRUE(cvtest::Settle());
    EXPECT_EQ(chained, 2);
    EXPECT_FALSE(wxTheApp->IsScheduledForDestruction(frame));
}

}  // namespace
