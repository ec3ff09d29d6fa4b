/*
 * Keeps one process-wide set of openers, created empty on first use; installing replaces it whole.
 */
#include "settings/settings_model_dialogs.h"

namespace {

SettingsModelDialogs& Slot() {
    static SettingsModelDialogs dialogs;
    return dialogs;
}

}  // namespace

void InstallSettingsModelDialogs(SettingsModelDialogs dialogs) {
    Slot() = std::move(dialogs);
}

const SettingsModelDialogs& InstalledSettingsModelDialogs() {
    return Slot();
}
