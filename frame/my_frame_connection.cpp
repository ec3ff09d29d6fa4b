// The connection-setup command: the wizard for one provider over this
// window, and what the model hears back. A model handed back by the wizard
// is switched to at once, or when the running agent turn ends.

#include <wx/dialog.h>
#include <wx/thread.h>

#include "app/app_state.h"
#include "connections/connection_setup.h"
#include "frame/model_switcher.h"
#include "frame/my_frame.h"
#include "session/chat_session.h"
#include "settings/settings_dialog.h"
#include "transport/endpoint_store.h"
#include "widgets/ui_services.h"

namespace {

constexpr const char* kSetupUnavailable = "Connection setup is unavailable.";
constexpr const char* kSetupCancelled = "Connection setup cancelled. No changes were saved.";
constexpr const char* kSavedUnchanged = "Connection saved. Model selection unchanged.";
constexpr const char* kSavedDeferred =
    "Connection saved. Applying your selected model when this setup turn ends.";
constexpr const char* kSavedRequested = "Connection saved. Model selection requested.";

}  // namespace

std::string MyFrame::SetupConnection(const std::string& provider, const std::string& modelQuery) {
    // One wizard at a time, on the GUI thread, in a window that stays open.
    if (m_closing || !wxIsMainThread() || m_connectionSetupOpen || !m_app || !m_modelSwitcher)
        return kSetupUnavailable;

    const ConnectionUi ui = WindowConnectionUi();
    std::string selection;
    m_connectionSetupOpen = true;
    const bool saved = RunConnectionSetup(this, m_app->GetEndpointStore(), m_app->GetSecretsStore(),
                                          m_app->Theme(), provider, modelQuery, &selection, ui);
    m_connectionSetupOpen = false;
    if (!saved) return kSetupCancelled;
    if (selection.empty()) return kSavedUnchanged;
    if (m_session->AgentTurnActive()) {
        // Switching under the running turn would send its next step elsewhere.
        m_deferredModelSwitch = selection;
        return kSavedDeferred;
    }
    m_modelSwitcher->SelectRemoteModel(selection);
    return kSavedRequested;
}

ConnectionUi MyFrame::WindowConnectionUi() {
    ConnectionUi ui = DefaultConnectionUi(m_ui);
    if (m_connectionDialogHook) ui.runModal = m_connectionDialogHook;
    return ui;
}

void MyFrame::OfferConnections(SettingsDialog& dialog) {
    SettingsDialog::Connections connections;
    connections.open = [this](wxWindow* parent, std::string* selection) {
        EndpointStore* endpoints = m_app->GetEndpointStore();
        if (!endpoints) {
            m_ui.ShowMessage(parent, "Endpoint store is not available. Restart Corvantis and try again.",
                             "Remote Endpoints", wxOK | wxICON_INFORMATION);
            return 0;
        }
        return ShowConnectionsList(parent, endpoints, m_app->GetSecretsStore(), m_app->Theme(), selection,
                                   WindowConnectionUi());
    };
    connections.count = [this] {
        EndpointStore* endpoints = m_app->GetEndpointStore();
        return endpoints ? endpoints->m_endpoints.size() : size_t{0};
    };
    dialog.SetConnections(std::move(connections));
}
