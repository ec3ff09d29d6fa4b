#pragma once

// The window's one-minute tick that closes Python sessions left idle for
// more than 30 minutes (PythonSessionManager::CloseIdleSessions).

#include <wx/timer.h>

class PythonSessionManager;

inline constexpr int kPySessionIdleTickMs = 60000;

class PySessionIdleTimer : public wxTimer {
public:
    // Starts repeating at once; the manager outlives the timer.
    explicit PySessionIdleTimer(PythonSessionManager& sessions);
    void Notify() override;

private:
    PythonSessionManager& m_sessions;
};
