/*
 * Passes each tick of a self-starting, repeating timer on to the session manager it refers to.
 */
#include "frame/py_session_idle_timer.h"

#include "tools/exec/python_session_manager.h"

PySessionIdleTimer::PySessionIdleTimer(PythonSessionManager& sessions) : m_sessions(sessions) {
    Start(kPySessionIdleTickMs, wxTIMER_CONTINUOUS);
}

void PySessionIdleTimer::Notify() {
    m_sessions.CloseIdleSessions();
}
