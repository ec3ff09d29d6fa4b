/*
 * Gives value controls below a window a wheel handler, walking down through child windows and
 * leaving nested top-level windows alone. The handler lets a focused control keep the notch and
 * otherwise scrolls the nearest scrolled ancestor.
 */
#include "settings/wheel_filter.h"

#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/scrolwin.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/window.h>

#include "settings/tick_slider.h"

namespace {

bool TakesWheelAsValue(wxWindow* window) {
    return dynamic_cast<wxChoice*>(window) || dynamic_cast<wxComboBox*>(window) ||
           dynamic_cast<wxSlider*>(window) || dynamic_cast<wxSpinCtrl*>(window) ||
           dynamic_cast<wxSpinCtrlDouble*>(window) || dynamic_cast<TickSlider*>(window);
}

bool HasFocusWithin(wxWindow* control) {
    // Walks up from the focused window because the focus may sit on an inner child of a composite
    // control, which still counts as the control having it.
    for (wxWindow* focus = wxWindow::FindFocus(); focus; focus = focus->GetParent()) {
        if (focus == control) return true;
        if (focus->IsTopLevel()) break;
    }
    return false;
}

void OnWheel(wxMouseEvent& event) {
    auto* control = static_cast<wxWindow*>(event.GetEventObject());
    if (!control || HasFocusWithin(control)) {
        event.Skip();
        return;
    }
    // Not skipped: the control never sees the notch.
    for (wxWindow* up = control->GetParent(); up && !up->IsTopLevel(); up = up->GetParent()) {
        auto* page = dynamic_cast<wxScrollHelper*>(up);
        if (!page) continue;
        int x = 0;
        int y = 0;
        page->GetViewStart(&x, &y);
        // Guards the division against a zero delta. Rotation 120 with 3 lines per action and delta
        // 120 gives -3, so the page moves three scroll units up.
        const int delta = event.GetWheelDelta() > 0 ? event.GetWheelDelta() : 120;
        const int lines = -event.GetWheelRotation() * event.GetLinesPerAction() / delta;
        if (event.GetWheelAxis() == wxMOUSE_WHEEL_HORIZONTAL)
            page->Scroll(x - lines, -1);
        else
            page->Scroll(-1, y + lines);
        return;
    }
}

}  // namespace

void KeepWheelForPage(wxWindow* root) {
    if (!root) return;
    for (wxWindow* child : root->GetChildren()) {
        if (child->IsTopLevel()) continue;
        if (TakesWheelAsValue(child)) child->Bind(wxEVT_MOUSEWHEEL, &OnWheel);
        KeepWheelForPage(child);
    }
}
