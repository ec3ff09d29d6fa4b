#pragma once

// The one-shot timer behind the session's stream flush. The window runs it
// on a toolkit timer whose event reaches the window's handler; headless
// tests use a timer of their own and fire it from their loop.

#include <memory>

class wxEvtHandler;
class wxTimer;

class SessionTimer {
public:
    virtual ~SessionTimer() = default;
    virtual void StartOnce(int ms) = 0;
    virtual void Stop() = 0;
    virtual bool IsRunning() const = 0;
};

// A toolkit timer that sends its event, with `id`, to `owner`.
class WxSessionTimer : public SessionTimer {
public:
    WxSessionTimer(wxEvtHandler* owner, int id);
    ~WxSessionTimer() override;
    void StartOnce(int ms) override;
    void Stop() override;
    bool IsRunning() const override;

private:
    std::unique_ptr<wxTimer> m_timer;
};
