#pragma once

// The one-shot timer behind the session's stream flush. The session runs
// it on a toolkit timer of its own; headless tests use a timer of their own
// and fire it from their loop.

#include <functional>
#include <memory>

class wxTimer;

class SessionTimer {
public:
    virtual ~SessionTimer() = default;
    virtual void StartOnce(int ms) = 0;
    virtual void Stop() = 0;
    virtual bool IsRunning() const = 0;
};

// A toolkit timer that calls `onFire` on the GUI thread.
class WxSessionTimer : public SessionTimer {
public:
    explicit WxSessionTimer(std::function<void()> onFire);
    ~WxSessionTimer() override;
    void StartOnce(int ms) override;
    void Stop() override;
    bool IsRunning() const override;

private:
    std::unique_ptr<wxTimer> m_timer;
};
