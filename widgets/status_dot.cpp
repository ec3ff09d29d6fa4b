/*
 * Paints a filled circle on the parent's background colour, reading the members at each paint, so
 * a changed value shows at the next repaint.
 */
#include "widgets/status_dot.h"

#include <wx/dcbuffer.h>

StatusDot::StatusDot(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size) {
    // Paints every pixel itself, so the toolkit need not erase first.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, id, pos, size, wxTAB_TRAVERSAL | wxBORDER_NONE);
    Bind(wxEVT_PAINT, &StatusDot::OnPaint, this);
}

StatusDot::~StatusDot() = default;

void StatusDot::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxWindow* parent = GetParent();
    dc.SetBackground(wxBrush(parent ? parent->GetBackgroundColour() : GetBackgroundColour()));
    dc.Clear();
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(m_active ? m_activeColour : m_inactiveColour));
    const int d = m_diameter;
    // A diameter of 10 gives centre (5, 5) and radius 4, keeping the edge inside the square.
    dc.DrawCircle(d / 2, d / 2, d / 2 - 1);
}
