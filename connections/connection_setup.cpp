/*
 * Opens connection setup as a wizard for one named provider or as the full connections list, both
 * only after CheckSettingsLoaded agrees. Each empties `selection` before its first possible
 * return, so a caller never reads a model left from an earlier call.
 */
#include "connections/connection_setup.h"

#include <wx/defs.h>

#include "app/path_helpers.h"
#include "connections/connection_setup_start.h"
#include "connections/endpoints_dialog.h"
#include "connections/settings_load_check.h"
#include "transport/endpoint_store.h"

bool RunConnectionSetup(wxWindow* parent, EndpointStore* endpoints, SecretsStore* secrets,
                        const ThemeData& theme, const std::string& provider, const std::string& modelQuery,
                        std::string* selection, const ConnectionUi& ui) {
    if (selection) selection->clear();
    // An unknown provider is refused before any question is asked.
    const int kind = ConnectionSetupPresetKind(provider);
    // The order matters: an unknown provider or a null store ends here before the load check can
    // prompt, and the next line dereferences `endpoints`.
    if (kind < 0 || !endpoints || !CheckSettingsLoaded(parent, endpoints, secrets, *ui.ui)) return false;
    const ConnectionSetupStart start = MakeConnectionSetupStart(kind, *endpoints);

    WizardRequest request;
    request.parent = parent;
    request.title = start.isNew ? "Add AI provider" : "Set up AI provider";
    request.start = start.endpoint;
    request.secrets = secrets;
    request.theme = &theme;
    request.isNew = start.isNew;
    request.store = endpoints;
    request.modelQuery = Utf8ToWx(modelQuery);
    const WizardOutcome outcome = ui.RunWizard(request);
    if (outcome.result != wxID_OK) return false;
    if (selection) *selection = outcome.selection;
    return true;
}

// The 0 for a refused load check differs from wxID_OK (5100) and wxID_CANCEL (5101). `selection`
// is filled only on wxID_OK.
int ShowConnectionsList(wxWindow* parent, EndpointStore* endpoints, SecretsStore* secrets,
                        const ThemeData& theme, std::string* selection, const ConnectionUi& ui) {
    if (selection) selection->clear();
    if (!CheckSettingsLoaded(parent, endpoints, secrets, *ui.ui)) return 0;
    EndpointsDialog dialog(parent, endpoints, secrets, theme, ui);
    const int result = ui.RunModal(dialog);
    if (result == wxID_OK && selection) *selection = dialog.selected_model;
    return result;
}
