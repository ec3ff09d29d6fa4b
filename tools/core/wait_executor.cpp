/*
 * Runs one wait on a one-shot toolkit timer and reports its end as a posted event. Start arms the
 * timer; OnTimer and Cancel both test m_running before they call Finish, which clears it, so one
 * wait posts one result.
 */
#include "tools/core/wait_executor.h"

#include <climits>

#include <wx/thread.h>

#include "app/events.h"

WaitExecutor::WaitExecutor(wxEvtHandler* owner, std::weak_ptr<bool> ownerAlive)
    : m_owner(owner), m_ownerAlive(std::move(ownerAlive)), m_timer(this) {
    Bind(wxEVT_TIMER, &WaitExecutor::OnTimer, this, m_timer.GetId());
}

WaitExecutor::~WaitExecutor() {
    if (m_timer.IsRunning()) m_timer.Stop();
}

bool WaitExecutor::Start(int32_t seconds, const std::string& reason) {
    wxASSERT_MSG(wxIsMainThread(), "WaitExecutor::Start must run on the GUI thread");
    if (m_running || seconds <= 0) return false;
    // The toolkit's timer counts milliseconds in an int.
    const int64_t milliseconds = static_cast<int64_t>(seconds) * 1000;
    // INT_MAX milliseconds is just under 25 days: 2147483 seconds still fits, 2147484 is refused.
    if (milliseconds > INT_MAX) return false;
    m_running = true;
    m_requestedSeconds = seconds;
    m_reason = reason;
    m_stopwatch.Start(0);
    if (!m_timer.StartOnce(static_cast<int>(milliseconds))) {
        // No tick will come, so the flag is taken back; left set, it would make the next Start
        // fail.
        m_running = false;
        return false;
    }
    return true;
}

void WaitExecutor::Cancel() {
    wxASSERT_MSG(wxIsMainThread(), "WaitExecutor::Cancel must run on the GUI thread");
    if (!m_running) return;
    if (m_timer.IsRunning()) m_timer.Stop();
    Finish(true);
}

void WaitExecutor::OnTimer(wxTimerEvent&) {
    // A tick handled after Cancel finds the flag cleared and posts no second result.
    if (m_running) Finish(false);
}

void WaitExecutor::Finish(bool cancelled) {
    m_running = false;
    WaitResult result;
    result.requestedSeconds = m_requestedSeconds;
    result.elapsedSeconds = static_cast<double>(m_stopwatch.Time()) / 1000.0;
    result.reason = m_reason;
    result.cancelled = cancelled;
    auto* event = MakeCommandEvent(EVT_WAIT_RESULT, 0, std::string());
    event->SetClientObject(new WaitResultClientData(std::move(result)));
    PostToAliveHandler(m_owner, m_ownerAlive, event);
}
