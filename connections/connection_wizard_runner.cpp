// The connection wizard as the list and the setup command open it.

#include "connections/connection_ui.h"

#include "app/theme_data.h"
#include "connections/endpoint_edit_dialog.h"
#include "widgets/ui_services.h"

// Fills the gaps in the request: a Nord theme built once, the default UI services, and ShowModal
// when no hook is given. The selection is read while the dialog still exists, and only when the
// primary button ended it; any other result carries an empty selection.
WizardOutcome RunConnectionWizard(const WizardRequest& request,
                                  const std::function<int(wxDialog&)>& runModal) {
    static const ThemeData fallback = MakeNordTheme();
    EndpointEditDialog dialog(request.parent, request.title, request.start, request.secrets,
                              request.theme ? *request.theme : fallback, request.isNew, request.store,
                              request.modelQuery, request.ui ? *request.ui : DefaultUiServices());
    const int result = runModal ? runModal(dialog) : dialog.ShowModal();
    if (result != EndpointEditDialog::kPrimaryButtonId) return {result, std::string()};
    return {result, dialog.SelectedModelRef()};
}
