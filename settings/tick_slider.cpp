/*
 * Draws a track with labelled ticks and turns mouse presses and drags into a selected tick index.
 * Painting and hit testing both go through the tick_slider_geometry functions with the current
 * client width, so a click lands on the tick that is seen there. m_index is the state that links
 * them: SelectFromX changes it, asks for a repaint and then tells the owner, while m_dragging
 * decides whether mouse movement counts.
 */
#include "settings/tick_slider.h"

#include <wx/dcbuffer.h>

#include "app/path_helpers.h"
#include "settings/tick_slider_geometry.h"

namespace {

// Five rows from 14 cover 14 to 18, whose middle row, 16, is the thumb's centre.
constexpr int kTrackY = 14;
constexpr int kTrackHeight = 5;
constexpr int kTrackRadius = 2;
constexpr int kThumbCentreY = 16;
constexpr int kRingRadius = 10;
constexpr int kThumbRadius = 8;
constexpr int kLabelTop = 31;

}  // namespace

TickSlider::TickSlider(wxWindow* parent, std::vector<int> ticks, std::vector<std::string> labels, int value,
                       std::function<void(int)> onChange)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, 56), wxTAB_TRAVERSAL | wxBORDER_NONE),
      m_ticks(std::move(ticks)),
      m_labels(std::move(labels)),
      m_onChange(std::move(onChange)) {
    // At least one tick must exist, since m_ticks[m_index] is read without a further check.
    if (m_ticks.empty()) {
        m_ticks = {value};
        m_labels = {std::to_string(value)};
    }
    // Missing labels become empty and surplus ones are dropped, because OnPaint indexes the labels
    // by tick.
    m_labels.resize(m_ticks.size());
    m_index = TickSliderIndexOfValue(m_ticks, value);
    // wxAutoBufferedPaintDC requires this style; OnPaint clears the whole background itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetMinSize(wxSize(380, 56));
    Bind(wxEVT_PAINT, &TickSlider::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &TickSlider::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &TickSlider::OnLeftUp, this);
    Bind(wxEVT_MOTION, &TickSlider::OnMotion, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &TickSlider::OnCaptureLost, this);
    Bind(wxEVT_SIZE, &TickSlider::OnSize, this);
}

void TickSlider::SetColours(const TickSliderColours& colours) {
    m_colours = colours;
    Refresh();
}

void TickSlider::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const int width = GetClientSize().GetWidth();
    // The parent's colour, so the control blends into the row it sits in.
    const wxColour background = GetParent() ? GetParent()->GetBackgroundColour() : GetBackgroundColour();
    dc.SetBackground(wxBrush(background));
    dc.Clear();
    dc.SetPen(*wxTRANSPARENT_PEN);

    dc.SetBrush(wxBrush(m_colours.track));
    dc.DrawRoundedRectangle(kTickSliderInset, kTrackY, width - 2 * kTickSliderInset, kTrackHeight,
                            kTrackRadius);
    const int pos = TickSliderThumbOffset(m_index, Count(), width);
    // At the first tick the offset is 0 and there is nothing to fill.
    if (pos > 0) {
        dc.SetBrush(wxBrush(m_colours.fill));
        dc.DrawRoundedRectangle(kTickSliderInset, kTrackY, pos, kTrackHeight, kTrackRadius);
    }
    // A ring in the background colour cuts the track around the thumb.
    dc.SetBrush(wxBrush(background));
    // Drawn over track and fill but under the thumb: radius 10 against 8 leaves a gap of two
    // pixels.
    dc.DrawCircle(kTickSliderInset + pos, kThumbCentreY, kRingRadius);
    dc.SetBrush(wxBrush(m_colours.thumb));
    dc.DrawCircle(kTickSliderInset + pos, kThumbCentreY, kThumbRadius);

    wxFont font = GetFont();
    font.SetPointSize(8);
    dc.SetFont(font);
    for (int i = 0; i < Count(); ++i) {
        const wxString label = Utf8ToWx(m_labels[i]);
        dc.SetTextForeground(i == m_index ? m_colours.activeLabel : m_colours.label);
        const int textWidth = dc.GetTextExtent(label).GetWidth();
        // Centres the label on its tick: text 20 pixels wide at a tick on x 132 starts at 122.
        dc.DrawText(label, TickSliderTickX(i, Count(), width) - textWidth / 2, kLabelTop);
    }
}

void TickSlider::SelectFromX(int x) {
    const int index = TickSliderIndexAtX(x, Count(), GetClientSize().GetWidth());
    // Movement within the reach of the same tick ends here, which keeps a drag from repeating the
    // callback.
    if (index == m_index) return;
    m_index = index;
    Refresh();
    if (m_onChange) m_onChange(m_ticks[m_index]);
}

void TickSlider::OnLeftDown(wxMouseEvent& event) {
    m_dragging = true;
    // With the mouse captured, a drag goes on when the pointer leaves the control.
    if (!HasCapture()) CaptureMouse();
    SelectFromX(event.GetX());
}

void TickSlider::OnMotion(wxMouseEvent& event) {
    if (m_dragging) SelectFromX(event.GetX());
}

void TickSlider::OnLeftUp(wxMouseEvent&) {
    if (!m_dragging) return;
    m_dragging = false;
    if (HasCapture()) ReleaseMouse();
}

void TickSlider::OnCaptureLost(wxMouseCaptureLostEvent&) {
    // The capture is already gone at this point, so there is nothing to release. wxWidgets expects
    // a window that captures the mouse to handle this event.
    m_dragging = false;
}

void TickSlider::OnSize(wxSizeEvent& event) {
    // Tick positions depend on the width, so a resize needs a full repaint.
    Refresh();
    event.Skip();
}
