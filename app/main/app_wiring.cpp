/*
 * Hands functions and dialogs from higher libraries to the code that calls them through stored
 * callbacks, so that code need not include them. Each function fills or installs one such set, and
 * the work behind it runs later, when a callback is invoked.
 */
#include "app/main/app_wiring.h"

#include "models/dialogs/model_downloader_dialog.h"
#include "models/dialogs/model_manager_dialog.h"
#include "models/model_files.h"
#include "settings/settings_model_dialogs.h"
#include "widgets/ui_services.h"
#include "tools/catalog/tool_catalog.h"
#include "transport/store_files.h"

AppStateParts MakeAppStateParts() {
    AppStateParts parts;
    // The functions are stored, not called: no store is opened while the parts are built.
    parts.openSecretsStore = OpenSecretsStore;
    parts.openEndpointStore = OpenEndpointStore;
    parts.listModelFiles = ListModelFiles;
    return parts;
}

void RegisterAllTools() {
    InstallToolCatalog();
}

void RegisterModelDialogs() {
    SettingsModelDialogs dialogs;
    // The dialog is a local that gets the theme's address, so the theme must outlive the modal
    // call.
    dialogs.manageModels = [](wxWindow* parent, const ThemeData& theme, const std::string& loaded,
                              const std::string& configured) {
        ModelManagerDialog dialog(parent, &theme, loaded, configured);
        if (parent)
            DefaultUiServices().RunModal(*parent, dialog, false);
        else
            dialog.ShowModal();
    };
    dialogs.downloadModels = [](wxWindow* parent, const ThemeData& theme) {
        ModelDownloaderDialog dialog(parent, &theme, false);
        if (parent)
            DefaultUiServices().RunModal(*parent, dialog, false);
        else
            dialog.ShowModal();
        // Read after the modal loop has ended but while the dialog object still exists.
        return dialog.SomethingDownloaded();
    };
    InstallSettingsModelDialogs(std::move(dialogs));
}
