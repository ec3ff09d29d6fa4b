#include "connections/connection_ui.h"

#include <wx/dialog.h>

int ConnectionUi::RunModal(wxDialog& dialog) const {
    return runModal ? runModal(dialog) : dialog.ShowModal();
}

WizardOutcome ConnectionUi::RunWizard(const WizardRequest& request) const {
    const std::function<int(wxDialog&)> modal = [this](wxDialog& dialog) { return RunModal(dialog); };
    return runWizard ? runWizard(request, modal) : RunConnectionWizard(request, modal);
}

ConnectionUi DefaultConnectionUi(UiServices& ui) {
    ConnectionUi out;
    out.ui = &ui;
    return out;
}
