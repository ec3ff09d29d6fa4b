#include "settings/modal_scrim.h"

#include <exception>
#include <memory>
#include <utility>

#include <wx/dcclient.h>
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
    ModalScrim(wxDialog* dialog, bool dismissOnClick, wxBitmap picture)
        : m_dialog(dialog), m_dismissOnClick(dismissOnClick), m_picture(std::move(picture)) {}

    bool Create(wxWindow* parent) {
        if (m_picture.IsOk()) SetBackgroundStyle(wxBG_STYLE_PAINT);
        if (!wxPopupWindow::Create(parent, wxBORDER_NONE)) return false;
        SetName("CorvantisModalScrim");
        SetBackgroundColour(*wxBLACK);
        if (m_picture.IsOk()) {
            Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
                wxPaintDC dc(this);
                dc.DrawBitmap(m_picture, 0, 0, false);
            });
        } else {
            scrim_native::SetOpacity(this, kScrimOpacity);
        }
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
        return true;
    }

private:
    wxWeakRef<wxDialog> m_dialog;
    bool m_dismissOnClick;
    bool m_pressed = false;
    wxBitmap m_picture;
};

// Shared by the call and the dialog's show handler, which stays bound after
// the call and does nothing once the overlay is gone.
struct ScrimHolder {
    wxWeakRef<ModalScrim> scrim;
};

void TakeDown(ScrimHolder& holder) {
    if (ModalScrim* scrim = holder.scrim) {
        scrim->Hide();
        scrim->Destroy();
    }
    holder.scrim = nullptr;
}

// Takes the overlay down however the modal loop ends.
class ScrimTeardown {
public:
    explicit ScrimTeardown(std::shared_ptr<ScrimHolder> holder) : m_holder(std::move(holder)) {}
    ~ScrimTeardown() { TakeDown(*m_holder); }
    ScrimTeardown(const ScrimTeardown&) = delete;
    ScrimTeardown& operator=(const ScrimTeardown&) = delete;

private:
    std::shared_ptr<ScrimHolder> m_holder;
};

void KeepUnderDialog(ModalScrim* scrim, wxDialog* dialog) {
    scrim_native::StackBelow(scrim, dialog);
    dialog->Raise();
}

void ShowScrim(const std::shared_ptr<ScrimHolder>& holder, wxWindow* parent, wxDialog* dialog,
               bool dismissOnClick) {
    if (!parent || !parent->GetHandle() || !parent->IsShownOnScreen()) return;
    const wxSize size = parent->GetClientSize();
    if (size.x <= 0 || size.y <= 0) return;
    const auto& query = ScreenQueryForTests();
    const ScrimKind kind = ChooseScrimKind(query ? query(parent) : QueryScrimScreen(parent));
    // Fixed at the start: it does not follow later moves of the parent.
    const wxRect area(parent->ClientToScreen(wxPoint(0, 0)), size);

    wxBitmap picture;
    if (kind == ScrimKind::Snapshot) {
        const wxImage shot = scrim_native::RenderClientArea(parent);
        if (!shot.IsOk()) return;
        picture = wxBitmap(DarkenedByHalf(shot));
        if (!picture.IsOk()) return;
    }

    auto* scrim = new ModalScrim(dialog, dismissOnClick, std::move(picture));
    if (!scrim->Create(parent)) {
        delete scrim;
        return;
    }
    holder->scrim = scrim;
    scrim->SetSize(area);
    scrim->Show();
    if (dialog->IsShown()) KeepUnderDialog(scrim, dialog);
    dialog->Bind(wxEVT_SHOW, [holder, dialog](wxShowEvent& event) {
        event.Skip();
        if (!event.IsShown() || !holder->scrim || !dialog->GetHandle()) return;
        KeepUnderDialog(holder->scrim, dialog);
    });
}

}  // namespace

ScrimKind ChooseScrimKind(const ScrimScreen& screen) {
    return screen.canSetTransparent && screen.composited ? ScrimKind::Translucent : ScrimKind::Snapshot;
}

wxImage DarkenedByHalf(const wxImage& image) {
    if (!image.IsOk()) return wxImage();
    wxImage darker = image.Copy();
    unsigned char* data = darker.GetData();
    const size_t bytes = static_cast<size_t>(darker.GetWidth()) * static_cast<size_t>(darker.GetHeight()) * 3;
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<unsigned char>(data[i] / 2);
    return darker;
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
    auto holder = std::make_shared<ScrimHolder>();
    ScrimTeardown teardown(holder);
    try {
        ShowScrim(holder, parent, dialog, dismissOnClick);
    } catch (const std::exception&) {
        // No overlay is better than no dialog.
        TakeDown(*holder);
    }
    try {
        return dialog->ShowModal();
    } catch (...) {
        // A loop left by an exception leaves the dialog shown and modal, and
        // its input grab would keep every other window from the user.
        if (dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
        throw;
    }
}
