/*
 * Shows a small popup marker centred on a screen point and paints it from fixed coordinates for a
 * 34-pixel square.
 */
#include "widgets/pan_origin_icon.h"

#include <wx/dcbuffer.h>
#include <wx/graphics.h>

#include <memory>

PanOriginIcon::PanOriginIcon(wxWindow* parent) {
    // wxAutoBufferedPaintDC needs this style on its window, so it is set before Create makes the
    // native window.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, wxBORDER_NONE);
    SetSize(wxSize(kSize, kSize));
    Bind(wxEVT_PAINT, &PanOriginIcon::OnPaint, this);
}

PanOriginIcon::~PanOriginIcon() = default;

void PanOriginIcon::ShowAt(const wxPoint& screenOrigin) {
    // Half the size is 17, the centre of everything drawn in OnPaint, so the ring's middle lands
    // on the origin.
    Move(screenOrigin - wxPoint(kSize / 2, kSize / 2));
    if (!IsShown()) Show();
}

void PanOriginIcon::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
    if (!gc) return;
    const wxColour grey(96, 96, 96);

    gc->SetPen(wxPen(grey, 1));
    gc->SetBrush(*wxTRANSPARENT_BRUSH);
    gc->DrawEllipse(1.5, 1.5, 31, 31);

    // The arrows are filled triangles without an outline.
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->SetBrush(wxBrush(grey));
    const wxPoint2DDouble up[] = {{17, 5}, {12.5, 11}, {21.5, 11}};
    gc->DrawLines(3, up);
    const wxPoint2DDouble down[] = {{17, 29}, {12.5, 23}, {21.5, 23}};
    gc->DrawLines(3, down);

    gc->SetBrush(*wxTRANSPARENT_BRUSH);
    gc->SetPen(wxPen(grey, 1));
    gc->DrawEllipse(14.5, 14.5, 5, 5);
}
