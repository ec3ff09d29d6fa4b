#include "settings/modal_scrim.h"

#include <wx/dialog.h>
#include <wx/popupwin.h>
#include <wx/window.h>

namespace {

// Borderless, never takes the focus; swallows the clicks that land on it.
class ModalScrim : public wxPopupWindow {
public:
    ModalScrim(wxWindow* parent, wxDialog* dialog, bool dismissOnClick)
        : wxPopupWindow(parent, wxBORDER_NONE), m_dialog(dialog), m_dismissOnClick(dismissOnClick) {
        SetName("CorvantisModalScrim");
        SetBackgroundColour(*wxBLACK);
        Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) { m_pressed = true; });
        Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) {
            const bool pressed = m_pressed;
            m_pressed = false;
            if (pressed && m_dismissOnClick && m_dialog) {
                // Through the event queue, as a close request the dialog may refuse.
                wxDialog* dialog = m_dialog;
                CallAfter([dialog] { dialog->Close(); });
            }
        });
        auto swallow = [](wxMouseEvent&) {};
        Bind(wxEVT_RIGHT_DOWN, swallow);
        Bind(wxEVT_RIGHT_UP, swallow);
        Bind(wxEVT_MIDDLE_DOWN, swallow);
        Bind(wxEVT_MIDDLE_UP, swallow);
        Bind(wxEVT_LEFT_DCLICK, swallow);
        Bind(wxEVT_RIGHT_DCLICK, swallow);
        Bind(wxEVT_CONTEXT_MENU, [](wxContextMenuEvent&) {});
    }

private:
    wxDialog* m_dialog;
    bool m_dismissOnClick;
    bool m_pressed = false;
};

}  // namespace

int CvShowModalWithScrim(wxWindow* parent, wxDialog* dialog, bool dismissOnClick) {
    if (!dialog) return wxID_CANCEL;
    ModalScrim* scrim = nullptr;
    if (parent && parent->GetHandle() && parent->IsShownOnScreen()) {
        const wxSize size = parent->GetClientSize();
        if (size.x > 0 && size.y > 0) {
            scrim = new ModalScrim(parent, dialog, dismissOnClick);
            scrim->SetPosition(parent->ClientToScreen(wxPoint(0, 0)));
            scrim->SetSize(size);
            // Without a compositor the overlay stays opaque black; still usable.
            scrim->SetTransparent(128);
            scrim->Show();
            // The dialog comes up above the overlay once it is shown.
            dialog->Bind(wxEVT_SHOW, [dialog](wxShowEvent& event) {
                if (event.IsShown()) dialog->Raise();
                event.Skip();
            });
        }
    }
    const int result = dialog->ShowModal();
    if (scrim) scrim->Destroy();
    return result;
}
