#pragma once

// The wait tool's timer: one wait per window at a time, on the GUI thread.
// A wait ends when its one-shot timer fires or when it is cancelled, and
// either way posts exactly one EVT_WAIT_RESULT (id 0, a WaitResultClientData
// as client object that the receiver detaches and owns) through
// PostToAliveHandler, so a closed window receives nothing.

#include <cstdint>
#include <memory>
#include <string>

#include <wx/clntdata.h>
#include <wx/event.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>

struct WaitResult {
    int32_t requestedSeconds = 0;
    double elapsedSeconds = 0;  // measured, not the requested time
    std::string reason;
    bool cancelled = false;  // ended by WaitExecutor::Cancel
};

class WaitResultClientData : public wxClientData {
public:
    explicit WaitResultClientData(WaitResult result) : m_result(std::move(result)) {}
    ~WaitResultClientData() override = default;
    const WaitResult& Result() const { return m_result; }

private:
    WaitResult m_result;
};

class WaitExecutor : public wxEvtHandler {
public:
    WaitExecutor(wxEvtHandler* owner, std::weak_ptr<bool> ownerAlive);
    // Stops a running timer; no result is posted.
    ~WaitExecutor() override;
    WaitExecutor(const WaitExecutor&) = delete;
    WaitExecutor& operator=(const WaitExecutor&) = delete;

    // False, changing nothing, while a wait runs or for `seconds` of 0 or
    // less; false as well when the timer cannot take that many milliseconds
    // or does not start. GUI thread only.
    bool Start(int32_t seconds, const std::string& reason);
    // Ends a running wait at once, its result marked cancelled; nothing when
    // idle. GUI thread only.
    void Cancel();
    bool IsRunning() const { return m_running; }

private:
    void OnTimer(wxTimerEvent& event);
    void Finish(bool cancelled);

    wxEvtHandler* m_owner;
    std::weak_ptr<bool> m_ownerAlive;
    wxTimer m_timer;
    bool m_running = false;
    int32_t m_requestedSeconds = 0;
    std::string m_reason;
    wxStopWatch m_stopwatch;
};
