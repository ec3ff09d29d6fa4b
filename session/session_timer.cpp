/*
 * Adapts a wxTimer to the session's timer interface by forwarding its Notify to a callback.
 */
#include "session/session_timer.h"

#include <wx/timer.h>

namespace {

class CallbackTimer : public wxTimer {
public:
    explicit CallbackTimer(std::function<void()> onFire) : m_onFire(std::move(onFire)) {}
    // Calls the callback unchecked: an empty std::function would throw here.
    void Notify() override { m_onFire(); }

private:
    std::function<void()> m_onFire;
};

}  // namespace

WxSessionTimer::WxSessionTimer(std::function<void()> onFire)
    : m_timer(std::make_unique<CallbackTimer>(std::move(onFire))) {}

// Defined here because deleting the timer needs the complete wxTimer type, which the header only
// declares.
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
