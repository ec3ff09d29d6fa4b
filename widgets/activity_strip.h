#pragma once

// The thin strip above the input area while a tool runs on or the agent
// waits: a gauge and one line with the activity, the time spent and allowed,
// the latest progress detail, the Stop hint and the time-out warning. A plain
// object owned by the main window; the panel belongs to the chat column.

#include <wx/font.h>
#include <wx/timer.h>

#include <string>

#include "widgets/activity_text.h"

class wxFrame;
class wxGauge;
class wxPanel;
class wxStaticText;
class wxWindow;
struct ThemeData;

class ActivityStrip {
public:
    // `clock` is for tests; empty means the monotonic clock.
    ActivityStrip(wxFrame* frame, wxWindow* parent, const ThemeData& theme, ActivityText::Clock clock = {});
    ~ActivityStrip();
    ActivityStrip(const ActivityStrip&) = delete;
    ActivityStrip& operator=(const ActivityStrip&) = delete;

    void ApplyTheme(const ThemeData& theme);
    void Start(const std::string& title, int timeoutSeconds, bool timeBased);
    void SetDetail(const std::string& detail);
    double Elapsed() const;
    void Render();
    void Finish();

    bool IsActive() const { return m_state.IsActive(); }
    wxPanel* Panel() const { return m_panel; }
    wxGauge* Gauge() const { return m_gauge; }
    wxStaticText* Label() const { return m_label; }
    bool IsTicking() const { return m_ticker.IsRunning(); }
    // The last text the label was given (the label itself may ellipsize it).
    const std::string& LastText() const { return m_lastText; }
    // True after a Finish that asked for the user's attention.
    bool AskedForAttention() const { return m_askedForAttention; }

private:
    class Ticker : public wxTimer {
    public:
        explicit Ticker(ActivityStrip* strip) : m_strip(strip) {}
        void Notify() override;

    private:
        ActivityStrip* m_strip;
    };

    void RelayoutParent();

    wxFrame* m_owner = nullptr;
    wxPanel* m_panel = nullptr;
    wxGauge* m_gauge = nullptr;
    wxStaticText* m_label = nullptr;
    wxFont m_baseFont;
    Ticker m_ticker;
    ActivityText m_state;
    std::string m_lastText;
    bool m_askedForAttention = false;
};
