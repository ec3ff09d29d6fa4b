#pragma once

// The context heads-up display: a borderless popup over the bottom-right
// corner of the transcript with the context report. It never takes the focus
// or activates itself, so typing in the composer goes on while it is open.
// It scrolls with the wheel when the report is taller than the display.

#include <wx/font.h>
#include <wx/popupwin.h>
#include <wx/timer.h>

#include <functional>
#include <vector>

#include "app/theme_data.h"
#include "widgets/hud_model.h"

class wxDC;

class ContextHud : public wxPopupWindow {
public:
    struct Actions {
        std::function<void()> openLog;
        std::function<void()> close;  // destroys the popup; run after the click
    };

    struct Button {
        wxString label;
        wxRect hit;  // set while painting
        bool rightAligned = false;
        std::function<void()> action;
    };

    static constexpr int kCopiedFeedbackMs = 1200;

    ContextHud(wxWindow* parent, const ThemeData& theme, HudModel model, Actions actions);
    ~ContextHud() override;

    // Footer buttons: "Copy stats", "Open log" (only with an open-log action), "Close".
    void RebuildButtons();
    // Preferred size; updates the layout members.
    wxSize Measure();
    // The preferred size clamped to the display; clamps the scroll offset.
    wxSize FitSize();
    // Into the anchor's bottom-right corner, inside the display.
    void Reposition();

    wxColour ColourForStyle(int style) const;

    // Never the focus: clicks leave the keyboard with the composer.
    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

    ThemeData m_theme;
    HudModel m_model;
    Actions m_actions;
    wxWindow* m_anchor = nullptr;

    // Read access for the owner and tests.
    int ScrollOffset() const { return m_scroll; }
    int ContentHeight() const { return m_contentHeight; }
    int FooterHeight() const { return m_footerHeight; }
    int LineHeight() const { return m_lineHeight; }
    int Inset() const { return m_inset; }
    const std::vector<Button>& Buttons() const { return m_buttons; }
    int HoveredButton() const { return m_hovered; }
    bool IsShowingCopied() const { return m_copied; }
    const wxTimer& CopiedTimer() const { return m_copiedTimer; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnMouseWheel(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnCopiedTimer(wxTimerEvent& event);
    void CopyStats();
    void CloseFromButton();
    wxRect DisplayClientArea() const;
    wxColour HighlightColour() const;
    void DrawClippedText(wxDC& dc, const wxString& text, int x, int y, const wxColour& colour, int maxWidth);
    void DrawBar(wxDC& dc, int x, int y, int width, double fraction, const wxColour& colour);

    wxFont m_font;
    wxFont m_boldFont;
    int m_inset = 0;
    int m_gap = 0;
    int m_barWidth = 0;
    int m_barHeight = 0;
    int m_lineHeight = 0;
    int m_labelWidth = 0;
    int m_barValueWidth = 0;
    int m_width = 0;
    int m_contentHeight = 0;
    int m_footerHeight = 0;
    int m_scroll = 0;
    std::vector<Button> m_buttons;
    int m_hovered = -1;
    wxTimer m_copiedTimer;
    bool m_copied = false;
    wxColour m_trackColour;
};
