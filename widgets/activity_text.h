#pragma once

// The activity strip's state and texts, without a window: what runs, since
// when, its time limit, the latest progress detail and the percent read from
// it. The clock is injectable so tests can step time.

#include <cstdint>
#include <functional>
#include <string>

// m:ss, or h:mm:ss from one hour on; negative counts as 0.
std::string FormatElapsed(int64_t seconds);

// The last "N%" (digits and dots right before a "%", 0..100) rounded half
// up, or -1 when the text holds none.
int ScanPercent(const std::string& detail);

// A detail longer than 140 bytes becomes "…" and its tail (at most 139
// bytes, starting on a character).
std::string ShortenDetail(const std::string& detail);

class ActivityText {
public:
    // Monotonic nanoseconds.
    using Clock = std::function<int64_t()>;

    static constexpr size_t kDetailMaxBytes = 140;
    static constexpr int kWarningSeconds = 60;
    static constexpr double kAttentionSeconds = 20.0;

    // An empty clock means the system's monotonic clock.
    explicit ActivityText(Clock clock = {});

    // Also restarts a running activity: new clock start, detail and percent cleared.
    void Start(const std::string& title, int timeoutSeconds, bool timeBased);
    // Ignored (false) while inactive.
    bool SetDetail(const std::string& detail);
    // Ends the activity; returns the seconds it ran (0 when none ran).
    double Finish();

    bool IsActive() const { return m_active; }
    bool IsTimeBased() const { return m_timeBased; }
    int TimeoutSeconds() const { return m_timeoutSeconds; }
    const std::string& Title() const { return m_title; }
    const std::string& Detail() const { return m_detail; }
    // The percent from the details, -1 while none is known.
    int ScannedProgress() const { return m_progress; }

    // Seconds since Start while active, else 0.
    double Elapsed() const;
    // The shown percent: the scanned one, else the elapsed share of a timed
    // wait, else -1 (the gauge pulses).
    int Progress() const;
    // The strip's one line of text.
    std::string Text() const;

    // A long activity that ends while the window is in the background asks
    // for the user's attention.
    static bool ShouldRequestAttention(double elapsedSeconds, bool windowActive);

private:
    Clock m_clock;
    bool m_active = false;
    bool m_timeBased = false;
    int m_timeoutSeconds = 0;
    int m_progress = -1;
    std::string m_title;
    std::string m_detail;
    int64_t m_startNs = 0;
};
