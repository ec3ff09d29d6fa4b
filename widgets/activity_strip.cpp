#include "widgets/activity_strip.h"

#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

#include "app/path_helpers.h"
#include "app/theme_data.h"

void ActivityStrip::Ticker::Notify() {
    if (m_strip->IsActive()) m_strip->Render();
}

ActivityStrip::ActivityStrip(wxFrame* frame, wxWindow* parent, const ThemeData& theme,
                             ActivityText::Clock clock)
    : m_owner(frame), m_ticker(this), m_state(std::move(clock)) {
    m_panel = new wxPanel(parent, wxID_ANY);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    m_gauge = new wxGauge(m_panel, wxID_ANY, 100, wxDefaultPosition, m_panel->FromDIP(wxSize(110, 10)),
                          wxGA_HORIZONTAL | wxGA_SMOOTH);
    row->Add(m_gauge, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, m_panel->FromDIP(12));
    m_label = new wxStaticText(m_panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    row->Add(m_label, 1, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, m_panel->FromDIP(10));
    m_panel->SetSizer(row);
    m_panel->SetMinSize(wxSize(-1, m_panel->FromDIP(24)));
    ApplyTheme(theme);
    m_panel->Hide();
}

ActivityStrip::~ActivityStrip() {
    m_ticker.Stop();
}

void ActivityStrip::ApplyTheme(const ThemeData& theme) {
    if (!m_panel) return;
    m_panel->SetBackgroundColour(theme.background);
    if (m_label) {
        m_label->SetBackgroundColour(theme.background);
        m_label->SetForegroundColour(theme.mutedText);
        // From the label's own font as created, so repeated theme changes
        // do not shrink the text a point each time.
        if (!m_baseFont.IsOk()) m_baseFont = m_label->GetFont();
        wxFont font = m_baseFont;
        font.SetFamily(wxFONTFAMILY_TELETYPE);
        font.SetPointSize(std::max(8, m_baseFont.GetPointSize() - 1));
        m_label->SetFont(font);
    }
    m_panel->Refresh();
}

void ActivityStrip::RelayoutParent() {
    if (wxWindow* parent = m_panel->GetParent()) parent->Layout();
}

void ActivityStrip::Start(const std::string& title, int timeoutSeconds, bool timeBased) {
    m_state.Start(title, timeoutSeconds, timeBased);
    m_askedForAttention = false;
    m_panel->Show();
    RelayoutParent();
    Render();
    // Restarting keeps the one ticker.
    m_ticker.Start(1000, wxTIMER_CONTINUOUS);
}

void ActivityStrip::SetDetail(const std::string& detail) {
    if (!m_state.SetDetail(detail)) return;
    Render();
}

double ActivityStrip::Elapsed() const {
    return m_state.Elapsed();
}

void ActivityStrip::Render() {
    if (!m_state.IsActive() || !m_label) return;
    const int p = m_state.Progress();
    if (p >= 0) {
        m_gauge->SetValue(std::clamp(p, 0, 100));
    } else {
        m_gauge->Pulse();
    }
    m_lastText = m_state.Text();
    // Markup characters in a detail are text, not mnemonics.
    m_label->SetLabelText(Utf8ToWx(m_lastText));
    // This build has no taskbar progress; the gauge is the only indicator.
}

void ActivityStrip::Finish() {
    if (!m_state.IsActive()) return;
    const double elapsed = m_state.Finish();
    m_ticker.Stop();
    m_panel->Hide();
    RelayoutParent();
    const bool windowActive = m_owner && m_owner->IsActive();
    // GTK's request yields to the running main loop and crashes without one
    // (a tool finishing while the application shuts down).
    if (m_owner && wxEventLoopBase::GetActive() &&
        ActivityText::ShouldRequestAttention(elapsed, windowActive)) {
        m_owner->RequestUserAttention(wxUSER_ATTENTION_INFO);
        m_askedForAttention = true;
    }
}
