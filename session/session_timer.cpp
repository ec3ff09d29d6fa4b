#include "session/session_timer.h"

#include <wx/timer.h>

WxSessionTimer::WxSessionTimer(wxEvtHandler* owner, int id) : m_timer(std::make_unique<wxTimer>(owner, id)) {}

WxSessionTimer::~WxSessionTimer() = default;

void WxSessionTimer::StartOnce(int ms) {
    m_timer->StartOnce(ms);
}

void WxSessionTimer::Stop() {
    m_timer->Stop();
}

bool WxSessionTimer::IsRunning() const {
    return m_timer->IsRunning();
}
