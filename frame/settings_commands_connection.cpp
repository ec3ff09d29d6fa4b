// The connection-setup command: the wizard for one provider over the
// window, and what the model hears back. A model handed back by the wizard
// is switched to at once, or when the running agent turn ends. And the
// settings dialog's rows that reach the window's services: the connections
// list and the models folder's picker and file manager.

#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/thread.h>

#include "app/app_state.h"
#include "connections/connection_setup.h"
#include "connections/connection_ui.h"
#include "frame/model_switcher.h"
#include "frame/settings_commands.h"
#include "frame/settings_texts.h"
#include "session/chat_session.h"
#include "settings/settings_dialog.h"
#include "transport/endpoint_store.h"
#include "widgets/ui_services.h"

std::string SettingsCommands::SetupConnection(const std::string& provider, const std::string& modelQuery) {
    // One wizard at a time, on the GUI thread, in a window that stays open.
    if (m_deps.isClosing() || !wxIsMainThread() || m_connectionSetupOpen || !m_deps.app || !m_deps.switcher)
        return kSetupUnavailable;

    const ConnectionUi ui = WindowConnectionUi();
    std::string selection;
    m_connectionSetupOpen = true;
    const bool saved =
        RunConnectionSetup(m_deps.window, m_deps.app->GetEndpointStore(), m_deps.app->GetSecretsStore(),
                           m_deps.app->Theme(), provider, modelQuery, &selection, ui);
    m_connectionSetupOpen = false;
    if (!saved) return kSetupCancelled;
    if (selection.empty()) return kSavedUnchanged;
    if (m_deps.session->AgentTurnActive()) {
        // Switching under the running turn would send its next step elsewhere.
        m_deps.deferModelSwitch(selection);
        return kSavedDeferred;
    }
    m_deps.switcher->SelectRemoteModel(selection);
    return kSavedRequested;
}

ConnectionUi SettingsCommands::WindowConnectionUi() {
    ConnectionUi ui = DefaultConnectionUi(*m_deps.ui);
    if (m_connectionDialogHook) ui.runModal = m_connectionDialogHook;
    return ui;
}

void SettingsCommands::OfferConnections(SettingsDialog& dialog) {
    SettingsDialog::Connections connections;
    connections.open = [this](wxWindow* parent, std::string* selection) {
        EndpointStore* endpoints = m_deps.app->GetEndpointStore();
        if (!endpoints) {
            m_deps.ui->ShowMessage(parent, kEndpointStoreMissingText, kRemoteEndpointsCaption,
                                   wxOK | wxICON_INFORMATION);
            return 0;
        }
        return ShowConnectionsList(parent, endpoints, m_deps.app->GetSecretsStore(), m_deps.app->Theme(),
                                   selection, WindowConnectionUi());
    };
    connections.count = [this] {
        EndpointStore* endpoints = m_deps.app->GetEndpointStore();
        return endpoints ? endpoints->m_endpoints.size() : size_t{0};
    };
    dialog.SetConnections(std::move(connections));

    SettingsDialog::FolderOpeners openers;
    openers.chooseFolder = [this](wxWindow* parent, const std::string& title, const std::string& start) {
        return m_deps.ui->ChooseFolder(parent, title, start);
    };
    openers.openFolder = [this](const std::string& folder) {
        std::string ignored;
        m_deps.ui->OpenWithDefaultApp(folder, &ignored);
    };
    dialog.SetFolderOpeners(std::move(openers));
}
