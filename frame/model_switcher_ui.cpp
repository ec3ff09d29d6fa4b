/*
 * Forwards the popup to the toolkit and hands every caller the same function-local instance.
 */
#include "frame/model_switcher_ui.h"

#include <wx/menu.h>
#include <wx/window.h>

void ModelSwitcherUi::PopupMenu(wxWindow& window, wxMenu& menu, const wxPoint& where) {
    window.PopupMenu(&menu, where);
}

ModelSwitcherUi& DefaultModelSwitcherUi() {
    static ModelSwitcherUi ui;
    return ui;
}
