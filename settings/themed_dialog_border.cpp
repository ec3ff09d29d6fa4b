/*
 * Nests the dialog's sizer in an outer one with a one-pixel margin, widens the minimum and client
 * sizes where needed, and outlines the client area on each paint event.
 */
#include "settings/themed_dialog_border.h"

#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/sizer.h>

void KeepThemedBorder(wxDialog* dialog, const wxColour& colour) {
    if (!dialog) return;
    wxSizer* content = dialog->GetSizer();
    if (!content) return;
    const wxSize before = content->CalcMin();
    // The content keeps one pixel off each edge, so no child covers the line.
    auto* frame = new wxBoxSizer(wxVERTICAL);
    // False keeps the old sizer alive; the default would delete `content` before it is nested
    // below.
    dialog->SetSizer(frame, false);
    frame->Add(content, 1, wxEXPAND | wxALL, 1);
    const wxSize grow(2, 2);
    if (dialog->GetMinSize() != wxDefaultSize && before.x > 0)
        dialog->SetMinSize(dialog->GetMinSize() + grow);
    wxSize client = dialog->GetClientSize();
    // Content needing 300x200 now needs 302x202; a roomier client area stays as it is.
    client.IncTo(frame->CalcMin());
    dialog->SetClientSize(client);
    dialog->Bind(wxEVT_PAINT, [dialog, colour](wxPaintEvent&) {
        wxPaintDC dc(dialog);
        const wxSize size = dialog->GetClientSize();
        dc.SetPen(wxPen(colour, 1));
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.DrawRectangle(0, 0, size.x, size.y);
    });
    dialog->Layout();
}
