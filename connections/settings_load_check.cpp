/*
 * Asks the user what to do about a settings file that failed to load, and reports whether the
 * caller may go on. Both stores run through one template loop, which repeats until the store's
 * failure flag is clear or the user cancels. Connections are asked about first, and a cancel there
 * skips the question about keys.
 */
#include "connections/settings_load_check.h"

#include <wx/msgdlg.h>

#include "app/path_helpers.h"
#include "connections/connections_log.h"
#include "connections/settings_load_text.h"
#include "transport/endpoint_store.h"
#include "transport/secrets_store.h"
#include "widgets/ui_services.h"

namespace {

// Store needs no common base class, only Load() and the members m_loadFailed, m_loadError and
// m_backupPath under these names.
template <typename Store>
bool PromptLoadFailure(wxWindow* parent, Store* store, const wxString& what, const std::string& path,
                       UiServices& ui) {
    if (!store) return true;
    while (store->m_loadFailed) {
        // Built anew on each pass, so a retry that fails for another reason shows the current
        // error and backup path.
        const std::string text =
            SettingsLoadFailureText(WxToUtf8(what), path, store->m_loadError, store->m_backupPath);
        // Yes stands for Retry and No for Start Fresh; anything else counts as Cancel. Cancel is
        // also the default button, so a stray Enter does not choose Start Fresh.
        const int answer = ui.AskYesNoCancel(parent, text, "Saved Settings Not Loaded",
                                             wxYES_NO | wxCANCEL | wxICON_EXCLAMATION | wxCANCEL_DEFAULT,
                                             "Retry", "Start Fresh", "Cancel");
        if (answer == wxYES) {
            store->Load();
            continue;
        }
        if (answer == wxNO) {
            // Nothing is written now: the store's next save replaces the file.
            store->m_loadFailed = false;
            store->m_loadError.clear();
            ConnectionsLogWarning("starting fresh over the unreadable " + WxToUtf8(what) + " file");
            return true;
        }
        return false;
    }
    return true;
}

}  // namespace

bool PromptEndpointsLoadFailure(wxWindow* parent, EndpointStore* store, const wxString& what,
                                const std::string& path, UiServices& ui) {
    return PromptLoadFailure(parent, store, what, path, ui);
}

bool PromptSecretsLoadFailure(wxWindow* parent, SecretsStore* store, const wxString& what,
                              const std::string& path, UiServices& ui) {
    return PromptLoadFailure(parent, store, what, path, ui);
}

bool CheckSettingsLoaded(wxWindow* parent, EndpointStore* endpoints, SecretsStore* secrets, UiServices& ui) {
    // Start Fresh chosen here stays in force even if the keys prompt is cancelled afterwards.
    if (!PromptEndpointsLoadFailure(parent, endpoints, "connections", EndpointStore::FilePath(), ui))
        return false;
    return PromptSecretsLoadFailure(parent, secrets, "API keys", SecretsStore::FilePath(), ui);
}
