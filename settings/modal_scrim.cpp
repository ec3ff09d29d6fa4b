#include "settings/modal_scrim.h"

#include <memory>
#include <utility>

#include <wx/dialog.h>
#include <wx/popupwin.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include "settings/modal_scrim_native.h"

namespace {

constexpr double kScrimOpacity = 128.0 / 255.0;

std::function<ScrimScreen(wxWindow*)>& ScreenQueryForTests() {
    static std::function<ScrimScreen(wxWindow*)> query;
    return query;
}

// Borderless, never takes the focus; swallows the clicks that land on it.
class ModalScrim : public wxPopupWindow {
public:
    ModalScrim(wxWindow* parent, wxDialog* dialog, bool dismissOnClick)
        : wxPopupWindow(parent, wxBORDER_NONE), m_dialog(dialog), m_dismissOnClick(dismissOnClick) {
        SetName("CorvantisModalScrim");
        SetBackgroundColour(*wxBLACK);
        scrim_native::SetOpacity(this, kScrimOpacity);
        scrim_native::LeaveModalGrabs(this);
        Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) { m_pressed = true; });
        Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& event) {
            // Down and up both on the overlay: a press that slid off is no click.
            const bool clicked = m_pressed && GetClientRect().Contains(event.GetPosition());
            m_pressed = false;
            if (clicked && m_dismissOnClick && m_dialog) {
                // Through the event queue, as a close request the dialog may refuse.
                wxWeakRef<wxDialog> dialog(m_dialog.get());
                CallAfter([dialog] {
                    if (dialog && dialog->IsModal()) dialog->Close();
                });
            }
        });
        auto swallow = [](wxMouseEvent&) {};
        const wxEventTypeTag<wxMouseEvent> swallowed[] = {
            wxEVT_RIGHT_DOWN,  wxEVT_RIGHT_UP,     wxEVT_MIDDLE_DOWN,   wxEVT_MIDDLE_UP,
            wxEVT_LEFT_DCLICK, wxEVT_RIGHT_DCLICK, wxEVT_MIDDLE_DCLICK, wxEVT_AUX1_DOWN,
            wxEVT_AUX1_UP,     wxEVT_AUX2_DOWN,    wxEVT_AUX2_UP,       wxEVT_MOUSEWHEEL};
        for (const auto& type : swallowed) Bind(type, swallow);
        Bind(wxEVT_CONTEXT_MENU, [](wxContextMenuEvent&) {});
    }

private:
    wxWeakRef<wxDialog> m_dialog;
    bool m_dismissOnClick;
    bool m_pressed = false;
};

// Shared by the call and the dialog's show handler, which stays bound after
// the call and does nothing once the overlay is gone.
struct ScrimHolder {
    wxWeakRef<ModalScrim> scrim;
};

// Takes the overlay down however the modal loop ends.
class ScrimTeardown {
public:
    explicit ScrimTeardown(std::shared_ptr<ScrimHolder> holder) : m_holder(std::move(holder)) {}
    ~ScrimTeardown() {
        if (!m_holder) return;
        if (ModalScrim* scrim = m_holder->scrim) {
            scrim->Hide();
            scrim->Destroy();
        }
        m_holder->scrim = nullptr;
    }
    ScrimTeardown(const ScrimTeardown&) = delete;
    ScrimTeardown& operator=(const ScrimTeardown&) = delete;

private:
    std::shared_ptr<ScrimHolder> m_holder;
};

void KeepUnderDialog(ModalScrim* scrim, wxDialog* dialog) {
    scrim_native::StackBelow(scrim, dialog);
    dialog->Raise();
}

std::shared_ptr<ScrimHolder> ShowScrim(wxWindow* parent, wxDialog* dialog, bool dismissOnClick) {
    if (!parent || !parent->GetHandle() || !parent->IsShownOnScreen()) return nullptr;
    const wxSize size = parent->GetClientSize();
    if (size.x <= 0 || size.y <= 0) return nullptr;
    const auto& query = ScreenQueryForTests();
    if (!ScrimFitsScreen(query ? query(parent) : QueryScrimScreen(parent))) return nullptr;

    auto holder = std::make_shared<ScrimHolder>();
    auto* scrim = new ModalScrim(parent, dialog, dismissOnClick);
    holder->scrim = scrim;
    // Fixed at the start: it does not follow later moves of the parent.
    scrim->SetSize(wxRect(parent->ClientToScreen(wxPoint(0, 0)), size));
    scrim->Show();
    if (dialog->IsShown()) KeepUnderDialog(scrim, dialog);
    dialog->Bind(wxEVT_SHOW, [holder, dialog](wxShowEvent& event) {
        event.Skip();
        if (!event.IsShown() || !holder->scrim || !dialog->GetHandle()) return;
        KeepUnderDialog(holder->scrim, dialog);
    });
    return holder;
}

}  // namespace

bool ScrimFitsScreen(const ScrimScreen& screen) {
    return screen.canSetTransparent && screen.composited;
}

ScrimScreen QueryScrimScreen(wxWindow* parent) {
    ScrimScreen screen;
    wxWindow* top = parent ? wxGetTopLevelParent(parent) : nullptr;
    if (auto* window = dynamic_cast<wxTopLevelWindow*>(top))
        screen.canSetTransparent = window->CanSetTransparent();
    screen.composited = scrim_native::ScreenIsComposited(top);
    return screen;
}

void SetScrimScreenQueryForTests(std::function<ScrimScreen(wxWindow*)> query) {
    ScreenQueryForTests() = std::move(query);
}

int CvShowModalWithScrim(wxWindow* parent, wxDialog* dialog, bool dismissOnClick) {
    if (!dialog) return wxID_CANCEL;
    ScrimTeardown teardown(ShowScrim(parent, dialog, dismissOnClick));
    return dialog->ShowModal();
}
