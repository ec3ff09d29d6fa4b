/*
 * Opens dialogs through the hooks a ConnectionUi carries, and through plain ShowModal or the real
 * wizard where a hook is empty.
 */
#include "connections/connection_ui.h"

#include <wx/dialog.h>

int ConnectionUi::RunModal(wxDialog& dialog) const {
    return runModal ? runModal(dialog) : dialog.ShowModal();
}

WizardOutcome ConnectionUi::RunWizard(const WizardRequest& request) const {
    const std::function<int(wxDialog&)> modal = [this](wxDialog& dialog) { return RunModal(dialog); };
    WizardRequest withUi = request;
    // A UiServices already set in the request wins over this one.
    if (!withUi.ui) withUi.ui = ui;
    return runWizard ? runWizard(withUi, modal) : RunConnectionWizard(withUi, modal);
}

ConnectionUi DefaultConnectionUi(UiServices& ui) {
    ConnectionUi out;
    out.ui = &ui;
    return out;
}
