#include "settings/modal_scrim.h"

#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/popupwin.h>
#include <wx/app.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include "settings/modal_scrim_native.h"

namespace {

constexpr double kScrimOpacity = 128.0 / 255.0;
// About a second of frames.
constexpr int kFramesToWait = 60;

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

// Owned by the call; the dialog's show handler, which stays bound after the
// call, and the wait for a picture hold it weakly and do nothing once it is
// gone.
struct ScrimHolder {
    wxWeakRef<ModalScrim> scrim;
    std::unique_ptr<scrim_native::FramePaintWatch> paintWatch;
    int framesWaited = 0;
};

void TakeDown(ScrimHolder& holder) {
    holder.paintWatch.reset();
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

// The dimmed picture of the client area as it really looks, or an invalid
// bitmap when none can be had now.
wxBitmap TruePicture(wxWindow* parent) {
    const wxImage shot = scrim_native::RenderClientArea(parent);
    if (!shot.IsOk()) return wxBitmap();
    return wxBitmap(DarkenedByHalf(shot));
}

bool UsableParent(wxWindow* parent) {
    if (!parent || !parent->GetHandle() || !parent->IsShownOnScreen()) return false;
    const wxSize size = parent->GetClientSize();
    return size.x > 0 && size.y > 0;
}

void PlaceScrim(const std::shared_ptr<ScrimHolder>& holder, wxWindow* parent, wxDialog* dialog,
                bool dismissOnClick, wxBitmap picture) {
    // Fixed when placed: it does not follow later moves of the parent.
    const wxRect area(parent->ClientToScreen(wxPoint(0, 0)), parent->GetClientSize());
    auto* scrim = new ModalScrim(dialog, dismissOnClick, std::move(picture));
    if (!scrim->Create(parent)) {
        delete scrim;
        return;
    }
    holder->scrim = scrim;
    scrim->SetSize(area);
    scrim->Show();
    if (dialog->IsShown()) KeepUnderDialog(scrim, dialog);

    std::weak_ptr<ScrimHolder> weak = holder;
    dialog->Bind(wxEVT_SHOW, [weak, dialog](wxShowEvent& event) {
        event.Skip();
        const std::shared_ptr<ScrimHolder> held = weak.lock();
        if (!event.IsShown() || !held || !held->scrim || !dialog->GetHandle()) return;
        KeepUnderDialog(held->scrim, dialog);
    });
}

void ShowScrim(const std::shared_ptr<ScrimHolder>& holder, wxWindow* parent, wxDialog* dialog,
               bool dismissOnClick) {
    if (!UsableParent(parent)) return;
    const auto& query = ScreenQueryForTests();
    const ScrimKind kind = ChooseScrimKind(query ? query(parent) : QueryScrimScreen(parent));
    if (kind == ScrimKind::Translucent) {
        PlaceScrim(holder, parent, dialog, dismissOnClick, wxBitmap());
        return;
    }
    // Drawn only after the window's next frame: a window just shown, or
    // relaid out by the click that opens the dialog (a button's pressed
    // state), has its layout pending until then and draws nothing. Until a
    // true picture comes the dialog shows alone; a black sheet would hide
    // the window the user came from.
    std::weak_ptr<ScrimHolder> weak = holder;
    wxWeakRef<wxWindow> parentRef(parent);
    wxWeakRef<wxDialog> dialogRef(dialog);
    auto attempt = [weak, parentRef, dialogRef, dismissOnClick] {
        const std::shared_ptr<ScrimHolder> held = weak.lock();
        if (!held || !held->paintWatch) return;
        if (!parentRef || !dialogRef || ++held->framesWaited > kFramesToWait) {
            held->paintWatch.reset();
            return;
        }
        wxBitmap picture =
            dialogRef->IsModal() && UsableParent(parentRef) ? TruePicture(parentRef) : wxBitmap();
        if (!picture.IsOk()) {
            held->paintWatch->RequestFrame();
            return;
        }
        held->paintWatch.reset();
        PlaceScrim(held, parentRef, dialogRef, dismissOnClick, std::move(picture));
    };
    holder->paintWatch = std::make_unique<scrim_native::FramePaintWatch>(parent, [attempt] {
        // Out of the frame clock's own dispatch: the attempt makes a window.
        if (wxTheApp) wxTheApp->CallAfter(attempt);
    });
    if (!holder->paintWatch->Watching()) {
        holder->paintWatch.reset();
        return;
    }
    holder->paintWatch->RequestFrame();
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

void SetScrimScreenQuery(std::function<ScrimScreen(wxWindow*)> query) {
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
