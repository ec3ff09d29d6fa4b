/*
 * Polls for a condition while running the toolkit's events on the calling thread. Both WaitUntil
 * and Settle go through Pump, which alternates one round of events with one check; PumpedLoop
 * supplies the event loop for that round. Settle works in stages: it starts watching the shown
 * windows, posts a marker, waits for marker and paints, then waits for the display queue to empty.
 */
#include "tests/support/wait_until.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <thread>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/toplevel.h>

#include "platform/worker_count.h"

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace cvtest {
namespace {

// False for a console app as well as for no app at all; the GUI parts below are then skipped.
bool HasDisplay() {
    wxAppConsole* app = wxAppConsole::GetInstance();
    return app && app->IsGUI();
}

// The loop a window test pumps: the running one, or one made for the wait
// (tests run inside OnInit's caller, where none is active).
class PumpedLoop {
public:
    PumpedLoop() {
        if (!HasDisplay()) return;
        m_loop = wxEventLoopBase::GetActive();
        if (!m_loop) {
            m_own = std::make_unique<wxEventLoop>();
            // Made active so that handlers run during the wait find a current loop.
            wxEventLoopBase::SetActive(m_own.get());
            m_loop = m_own.get();
        }
    }
    ~PumpedLoop() {
        // Clearing is the right way back, since an own loop is made only when none was active.
        if (m_own) wxEventLoopBase::SetActive(nullptr);
    }
    PumpedLoop(const PumpedLoop&) = delete;
    PumpedLoop& operator=(const PumpedLoop&) = delete;

    void RunOnce() {
        // Display events go first, then events posted to handlers, then one idle pass, so idle
        // handlers see the results of both.
        if (m_loop)
            while (m_loop->Pending()) m_loop->Dispatch();
        if (wxAppConsole* app = wxAppConsole::GetInstance()) app->ProcessPendingEvents();
        if (m_loop) m_loop->ProcessIdle();
    }
    bool DisplayQuiet() const { return !m_loop || !m_loop->Pending(); }

private:
    wxEventLoopBase* m_loop = nullptr;
    std::unique_ptr<wxEventLoop> m_own;
};

// The condition is checked before the clock, so it gets at least one check even with a deadline of
// zero. The deadline can't interrupt a handler that is running. A null `loop` leaves events
// untouched.
bool Pump(PumpedLoop* loop, const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (loop) loop->RunOnce();
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void SyncDisplay() {
#ifdef __WXGTK__
    if (HasDisplay())
        if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
#endif
}

#ifdef __WXGTK__
// A shown window's frame clock, watched until it has run one paint phase:
// then whatever was invalidated before the watch began has been painted.
class FramePainted {
public:
    explicit FramePainted(wxWindow* window) : m_window(window) {
        GtkWidget* widget = window->GetHandle();
        GdkWindow* native = widget ? gtk_widget_get_window(widget) : nullptr;
        m_clock = native ? gdk_window_get_frame_clock(native) : nullptr;
        if (!m_clock) return;
        // Holds the clock until the destructor, even if its window is destroyed during the wait.
        g_object_ref(m_clock);
        // The signal keeps the address of this object, so it must not move while connected.
        m_handler = g_signal_connect(m_clock, "after-paint", G_CALLBACK(&FramePainted::OnAfterPaint), this);
        // A window with nothing to redraw might not run a frame by itself, and the wait would then
        // time out.
        gdk_frame_clock_request_phase(
            m_clock,
            static_cast<GdkFrameClockPhase>(GDK_FRAME_CLOCK_PHASE_PAINT | GDK_FRAME_CLOCK_PHASE_AFTER_PAINT));
    }
    ~FramePainted() {
        if (!m_clock) return;
        if (g_signal_handler_is_connected(m_clock, m_handler))
            g_signal_handler_disconnect(m_clock, m_handler);
        g_object_unref(m_clock);
    }
    FramePainted(const FramePainted&) = delete;
    FramePainted& operator=(const FramePainted&) = delete;

    // A window closed meanwhile paints no more and is not waited for.
    bool Done() const {
        if (m_painted || !m_clock) return true;
        // The order matters: the list is searched by pointer value first, so a window already
        // destroyed is never dereferenced.
        return !wxTopLevelWindows.Find(m_window) || m_window->IsBeingDeleted() ||
               !m_window->IsShownOnScreen();
    }

private:
    static void OnAfterPaint(GdkFrameClock*, gpointer self) {
        static_cast<FramePainted*>(self)->m_painted = true;
    }

    wxWindow* m_window;
    GdkFrameClock* m_clock = nullptr;
    gulong m_handler = 0;
    bool m_painted = false;
};
#endif

}  // namespace

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline,
               WhileWaiting meanwhile) {
    if (meanwhile == WhileWaiting::LeaveEventsQueued) return Pump(nullptr, condition, deadline);
    PumpedLoop loop;
    return Pump(&loop, condition, deadline);
}

bool Settle(std::chrono::milliseconds deadline) {
    wxAppConsole* app = wxAppConsole::GetInstance();
    // With no app there is no event queue to settle.
    if (!app) return true;
    PumpedLoop loop;
#ifdef __WXGTK__
    // A deque because adding to it leaves earlier elements where they are, which the signal
    // handlers rely on.
    std::deque<FramePainted> frames;
    if (HasDisplay())
        for (wxWindow* window : wxTopLevelWindows)
            if (window->IsShownOnScreen() && !window->IsBeingDeleted()) frames.emplace_back(window);
    auto painted = [&] {
        return std::all_of(frames.begin(), frames.end(),
                           [](const FramePainted& frame) { return frame.Done(); });
    };
#else
    auto painted = [] { return true; };
#endif
    SyncDisplay();
    // Shared, so a marker that runs after a failed wait writes to live memory.
    auto ran = std::make_shared<bool>(false);
    app->CallAfter([ran] { *ran = true; });
    if (!Pump(
            &loop, [&] { return *ran && painted(); }, deadline))
        return false;
    // What the paints drew has reached the X server, and its answers are in.
    SyncDisplay();
    // Starts a full deadline of its own, so Settle can take up to about twice `deadline`.
    return Pump(
        &loop, [&] { return loop.DisplayQuiet(); }, deadline);
}

bool SettleAfterWorkers(std::chrono::milliseconds deadline) {
    const auto start = std::chrono::steady_clock::now();
    if (!WaitUntil([] { return platform::LiveWorkers() == 0; }, deadline)) return false;
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Settling gets what is left, but at least a second: of 10000 ms with 4000 spent, 6000 remain;
    // with 9700 spent it gets 1000, not 300.
    return Settle(std::max(deadline - spent, std::chrono::milliseconds(1000)));
}

}  // namespace cvtest
