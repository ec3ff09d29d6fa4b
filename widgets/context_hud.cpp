/*
 * Shows a model of titled sections, rows and bars in a small self-painted window with a row of
 * text buttons below. FitSize() measures the content through Measure() and stores the metrics that
 * OnPaint() later lays out with, so it has to run before painting; Reposition() then works from
 * the size the window has been given. Painting also records the hit box of each button, which the
 * mouse handlers test. Rows that do not fit are scrolled by m_scroll, while the buttons stay in
 * place.
 */
#include "widgets/context_hud.h"

#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/control.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/settings.h>

#include <algorithm>

#include "app/path_helpers.h"
#include "widgets/hud_layout.h"
#include "widgets/mono_font.h"

namespace {

// These two colours are fixed and do not follow the theme.
const wxColour kWarningColour(224, 175, 104);
const wxColour kDangerColour(224, 108, 117);

}  // namespace

ContextHud::ContextHud(wxWindow* parent, const ThemeData& theme, HudModel model, Actions actions)
    : m_theme(theme), m_model(std::move(model)), m_actions(std::move(actions)), m_copiedTimer(this) {
    // wxAutoBufferedPaintDC in OnPaint() requires this style. OnPaint() clears the whole window
    // itself, so no separate background erase is needed.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, wxBORDER_NONE);
    SetBackgroundColour(m_theme.dialogBackground);
    m_font = MakeMonospaceFont("Consolas", 10);
    m_boldFont = m_font.Bold();
    RebuildButtons();
    Bind(wxEVT_PAINT, &ContextHud::OnPaint, this);
    Bind(wxEVT_MOTION, &ContextHud::OnMotion, this);
    Bind(wxEVT_LEAVE_WINDOW, &ContextHud::OnLeave, this);
    Bind(wxEVT_LEFT_UP, &ContextHud::OnLeftUp, this);
    Bind(wxEVT_MOUSEWHEEL, &ContextHud::OnMouseWheel, this);
    // Bound by the timer's id, so events of other timers do not reset the "Copied" label.
    Bind(wxEVT_TIMER, &ContextHud::OnCopiedTimer, this, m_copiedTimer.GetId());
}

ContextHud::~ContextHud() {
    m_copiedTimer.Stop();
}

void ContextHud::RebuildButtons() {
    m_buttons.clear();
    // The old index could point at a different button, or past the end, once the list is rebuilt.
    // New buttons have empty hit boxes and cannot be clicked until the next paint places them.
    m_hovered = -1;
    // Copy stats has to stay first: OnPaint() swaps the label of button 0 while m_copied is set.
    m_buttons.push_back({"[ Copy stats ]", wxRect(), false, [this] { CopyStats(); }});
    if (m_actions.openLog) {
        m_buttons.push_back({"[ Open log ]", wxRect(), false, [this] {
                                 if (m_actions.openLog) m_actions.openLog();
                             }});
    }
    m_buttons.push_back({"[ Close ]", wxRect(), true, [this] { CloseFromButton(); }});
}

wxSize ContextHud::Measure() {
    wxClientDC dc(this);
    HudMeasurer measurer;
    measurer.fromDip = [this](int v) { return FromDIP(v); };
    // Both width functions share one DC, so each selects its font on every call and they can be
    // used in any order. They hold a reference to the local DC and are valid only during this
    // function.
    measurer.textWidth = [&dc, this](const wxString& text) {
        dc.SetFont(m_font);
        return dc.GetTextExtent(text).GetWidth();
    };
    measurer.boldTextWidth = [&dc, this](const wxString& text) {
        dc.SetFont(m_boldFont);
        return dc.GetTextExtent(text).GetWidth();
    };
    dc.SetFont(m_font);
    measurer.charHeight = dc.GetCharHeight();

    std::vector<wxString> labels;
    for (const Button& button : m_buttons) labels.push_back(button.label);
    const HudLayout layout = MeasureHud(m_model, labels, measurer);
    m_inset = layout.inset;
    m_gap = layout.gap;
    m_barWidth = layout.barWidth;
    m_barHeight = layout.barHeight;
    m_lineHeight = layout.lineHeight;
    m_labelWidth = layout.labelWidth;
    m_barValueWidth = layout.barValueWidth;
    m_width = layout.width;
    m_contentHeight = layout.contentHeight;
    m_footerHeight = layout.footerHeight;
    return layout.preferred;
}

// Tries the anchor's display, then the display of this window, then the first one, so a window not
// yet on any display still gets an area.
wxRect ContextHud::DisplayClientArea() const {
    int index = m_anchor ? wxDisplay::GetFromWindow(m_anchor) : wxNOT_FOUND;
    if (index == wxNOT_FOUND) index = wxDisplay::GetFromWindow(this);
    if (index == wxNOT_FOUND) index = 0;
    return wxDisplay(static_cast<unsigned>(index)).GetClientArea();
}

// Returns the size without applying it; the caller has to resize the window.
wxSize ContextHud::FitSize() {
    Measure();
    HudLayout layout;
    layout.inset = m_inset;
    layout.lineHeight = m_lineHeight;
    layout.footerHeight = m_footerHeight;
    layout.contentHeight = m_contentHeight;
    // This height leaves exactly the content for the rows. With content 300, footer 40 and inset
    // 10 it is 360, and OnPaint() gets 360 - 20 - 40 = 300, so nothing scrolls. If the window is
    // held to 260, 200 remain and the rows scroll.
    layout.preferred = wxSize(m_width, m_contentHeight + m_footerHeight + 2 * m_inset);
    const wxSize size = FitHudSize(layout, DisplayClientArea(), [this](int v) { return FromDIP(v); });
    // A larger window or shorter content can leave the old offset past the end, so it is limited
    // again.
    m_scroll = ClampHudScroll(m_scroll, m_contentHeight, HudVisibleRowsHeight(size.GetHeight(), layout));
    return size;
}

// Uses the current size, so the result of FitSize() must be applied first. Without an anchor the
// window is placed relative to the display area itself.
void ContextHud::Reposition() {
    const wxRect area = DisplayClientArea();
    const wxRect reference = m_anchor ? m_anchor->GetScreenRect() : area;
    const int scrollBar = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, m_anchor);
    // GetMetric() returns a negative value when the platform lacks the metric; that counts as no
    // scroll bar.
    const wxPoint at = HudPosition(reference, area, GetSize(), std::max(0, scrollBar), FromDIP(12));
    if (at != GetPosition()) Move(at);
}

wxColour ContextHud::HighlightColour() const {
    return m_theme.name == "dark" ? m_theme.assistantName : m_theme.accent;
}

wxColour ContextHud::ColourForStyle(int style) const {
    switch (style) {
        case kHudMuted:
            return m_theme.mutedText;
        case kHudWarning:
            return kWarningColour;
        case kHudDanger:
            return kDangerColour;
        case kHudHighlight:
            return HighlightColour();
        default:
            return m_theme.text;
    }
}

// Draws in the font already selected on the DC and centres the text within m_lineHeight. A
// maxWidth of 0 or less means no limit, which is why callers with a computed width pass at least
// 1: a column with no room left must not turn the limit off.
void ContextHud::DrawClippedText(wxDC& dc, const wxString& text, int x, int y, const wxColour& colour,
                                 int maxWidth) {
    wxString shown = text;
    if (maxWidth > 0 && dc.GetTextExtent(text).GetWidth() > maxWidth) {
        shown = wxControl::Ellipsize(text, dc, wxELLIPSIZE_END, maxWidth, wxELLIPSIZE_FLAGS_NONE);
    }
    dc.SetTextForeground(colour);
    // An empty string is measured as "M" to give a usable height.
    const int height = dc.GetTextExtent(shown.empty() ? wxString("M") : shown).GetHeight();
    dc.DrawText(shown, x, y + (m_lineHeight - height) / 2);
}

void ContextHud::DrawBar(wxDC& dc, int x, int y, int width, double fraction, const wxColour& colour) {
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(m_trackColour));
    dc.DrawRectangle(x, y, width, m_barHeight);
    const int filled = HudBarFillWidth(fraction, width);
    if (filled >= 1) {
        dc.SetBrush(wxBrush(colour));
        // A small but non-empty fill is widened to 2 DIP so that it stays visible.
        dc.DrawRectangle(x, y, std::max(filled, FromDIP(2)), m_barHeight);
    }
}

void ContextHud::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxSize client = GetClientSize();
    const int W = client.GetWidth();
    const int H = client.GetHeight();

    dc.SetBackground(wxBrush(m_theme.dialogBackground));
    dc.Clear();
    dc.SetPen(wxPen(m_theme.border, 1));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(0, 0, W, H);
    // Set before the sections are drawn, because DrawBar() reads it.
    m_trackColour = HudTrackColour(m_theme.dialogBackground, m_theme.mutedText);

    const int V = std::max(0, H - 2 * m_inset - m_footerHeight);
    // The window may have been resized since the offset was last limited.
    m_scroll = ClampHudScroll(m_scroll, m_contentHeight, V);
    // Keeps rows that are partly scrolled out from painting over the border and the footer.
    dc.SetClippingRegion(0, m_inset, W, V);

    const int left = m_inset;
    const int right = W - m_inset;
    const int inner = right - left;
    const int valueX = left + m_labelWidth + m_gap;
    const int valueWidth = right - valueX;
    const int rowBarX = valueX + m_barValueWidth + m_gap;
    const int rowBarWidth = right - rowBarX;
    const int minRowBar = FromDIP(24);
    // When the space for row bars is under 24 DIP they are dropped from all rows, and the values
    // take the full width instead.
    const bool rowBars = rowBarWidth >= minRowBar;
    // Every row is drawn at its scrolled place, even when the clipping hides it. The steps added
    // to y below have to agree with the heights behind m_contentHeight; if they drew more, the
    // last rows could not be scrolled into view.
    int y = m_inset - m_scroll;

    for (size_t s = 0; s < m_model.sections.size(); ++s) {
        const HudModel::Section& section = m_model.sections[s];
        if (s > 0) {
            dc.SetPen(wxPen(m_theme.border, 1));
            dc.DrawLine(left, y + FromDIP(4), right, y + FromDIP(4));
            y += FromDIP(10);
        }
        int titleWidth = inner;
        if (!section.subtitle.empty()) {
            dc.SetFont(m_font);
            wxString subtitle = Utf8ToWx(section.subtitle);
            // The subtitle gets at most half the width and the title the rest. With inner 300, gap
            // 10 and a subtitle 100 wide, the title has 190.
            const int limit = inner / 2;
            if (dc.GetTextExtent(subtitle).GetWidth() > limit) {
                subtitle = wxControl::Ellipsize(subtitle, dc, wxELLIPSIZE_END, limit, wxELLIPSIZE_FLAGS_NONE);
            }
            const int drawn = dc.GetTextExtent(subtitle).GetWidth();
            // The subtitle takes the colour of its section's bar, except that a highlighted bar,
            // like no bar at all, leaves it muted. A negative bar value means there is none.
            const wxColour colour = section.bar >= 0 && section.barStyle != kHudHighlight
                                        ? ColourForStyle(section.barStyle)
                                        : m_theme.mutedText;
            DrawClippedText(dc, subtitle, right - drawn, y, colour, 0);
            titleWidth = inner - m_gap - drawn;
        }
        dc.SetFont(m_boldFont);
        DrawClippedText(dc, Utf8ToWx(section.title), left, y, m_theme.text, std::max(1, titleWidth));
        y += m_lineHeight;
        if (section.bar >= 0) {
            DrawBar(dc, left, y + FromDIP(2), inner, section.bar, ColourForStyle(section.barStyle));
            y += FromDIP(8) + m_barHeight;
        }
        dc.SetFont(m_font);
        for (const HudModel::Row& row : section.rows) {
            const wxColour colour = ColourForStyle(row.style);
            const bool withBar = row.bar >= 0 && rowBars;
            const int allowed = withBar ? std::min(valueWidth, m_barValueWidth) : valueWidth;
            if (!row.label.empty()) {
                DrawClippedText(dc, Utf8ToWx(row.label), left, y, m_theme.mutedText,
                                std::min(inner, m_labelWidth));
            }
            DrawClippedText(dc, Utf8ToWx(row.value), valueX, y, colour, std::max(1, allowed));
            if (withBar) {
                DrawBar(dc, rowBarX, y + (m_lineHeight - m_barHeight) / 2, rowBarWidth, row.bar,
                        HighlightColour());
            }
            y += m_lineHeight;
        }
    }
    // The footer lies outside the clipped area and would not appear without this.
    dc.DestroyClippingRegion();

    if (V > 0 && V < m_contentHeight) {
        const int trackWidth = FromDIP(3);
        const int x = W - FromDIP(3) - FromDIP(3);
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(m_trackColour));
        dc.DrawRectangle(x, m_inset, trackWidth, V);
        // The thumb's share of the track equals the visible share of the content. With V = 200 and
        // content 500 it is 80 high, and at the largest offset, 300, it is moved by 120 and ends
        // at the bottom of the track. The products use long long so that large heights do not
        // overflow int.
        const int thumb =
            std::max(FromDIP(16), static_cast<int>(static_cast<long long>(V) * V / m_contentHeight));
        int divisor = m_contentHeight - V;
        if (divisor < 2) divisor = 1;
        const int thumbY = m_inset + static_cast<int>(static_cast<long long>(V - thumb) * m_scroll / divisor);
        dc.SetBrush(wxBrush(m_theme.mutedText));
        dc.DrawRectangle(x, thumbY, trackWidth, thumb);
    }

    dc.SetFont(m_font);
    const int footerY = m_inset + V + FromDIP(10);
    int x = left;
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        Button& button = m_buttons[i];
        const wxString text = (i == 0 && m_copied) ? wxString("[ Copied ]") : button.label;
        // The hit box keeps the label's width, so it does not move while "Copied" shows.
        const int w = dc.GetTextExtent(button.label).GetWidth();
        const int bx = button.rightAligned ? right - w : x;
        button.hit = wxRect(bx, footerY, w, m_lineHeight);
        const wxColour colour = static_cast<int>(i) == m_hovered ? HighlightColour() : m_theme.mutedText;
        DrawClippedText(dc, text, bx, footerY, colour, 0);
        // Left buttons follow one another; right-aligned ones sit at the edge and take no space in
        // that sequence.
        if (!button.rightAligned) x += m_gap + w;
    }
}

void ContextHud::OnMouseWheel(wxMouseEvent& event) {
    // The same formula as in OnPaint(), so wheel steps stop where the painted rows end.
    const int V = std::max(0, GetClientSize().GetHeight() - 2 * m_inset - m_footerHeight);
    // Skipped events can still be handled elsewhere. When the rows do scroll, the wheel is
    // consumed even at either end.
    if (V >= m_contentHeight || event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL) {
        event.Skip();
        return;
    }
    const int scroll = HudWheelScroll(m_scroll, m_lineHeight, event.GetWheelRotation(),
                                      event.GetLinesPerAction(), event.GetWheelDelta(), m_contentHeight, V);
    if (scroll != m_scroll) {
        m_scroll = scroll;
        Refresh();
    }
}

void ContextHud::OnMotion(wxMouseEvent& event) {
    int hovered = -1;
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        if (m_buttons[i].hit.Contains(event.GetPosition())) hovered = static_cast<int>(i);
    }
    // Repaints only when the hovered button changes, not on every mouse move.
    if (hovered != m_hovered) {
        m_hovered = hovered;
        SetCursor(hovered >= 0 ? wxCursor(wxCURSOR_HAND) : wxNullCursor);
        Refresh();
    }
    event.Skip();
}

void ContextHud::OnLeave(wxMouseEvent& event) {
    if (m_hovered != -1) {
        m_hovered = -1;
        SetCursor(wxNullCursor);
        Refresh();
    }
    event.Skip();
}

void ContextHud::OnLeftUp(wxMouseEvent& event) {
    for (const Button& button : m_buttons) {
        if (button.hit.Contains(event.GetPosition()) && button.action) {
            // The action may rebuild the buttons; run a copy.
            const std::function<void()> action = button.action;
            action();
            // The loop must end here: if the action rebuilt the buttons, `button` no longer refers
            // to a valid element.
            return;
        }
    }
    event.Skip();
}

void ContextHud::CopyStats() {
    // If the clipboard cannot be opened the label stays as it is, so "Copied" does not appear
    // without a copy.
    if (!wxTheClipboard->Open()) return;
    // The clipboard takes ownership of the data object, so it is not deleted here.
    wxTheClipboard->SetData(new wxTextDataObject(Utf8ToWx(m_model.copyText)));
    wxTheClipboard->Close();
    m_copied = true;
    // Copying again while the label shows restarts the timer and the full display time.
    m_copiedTimer.StartOnce(kCopiedFeedbackMs);
    Refresh();
}

void ContextHud::OnCopiedTimer(wxTimerEvent&) {
    m_copied = false;
    Refresh();
}

void ContextHud::CloseFromButton() {
    if (m_actions.close) {
        // The callback is copied so that the deferred call does not touch this object, which may
        // be gone by then.
        std::function<void()> close = m_actions.close;
        // Runs after this click is handled, from the application rather than
        // the popup: the action destroys the popup.
        wxTheApp->CallAfter([close] { close(); });
    } else {
        // With no close action the window is only hidden and continues to exist.
        Hide();
    }
}
