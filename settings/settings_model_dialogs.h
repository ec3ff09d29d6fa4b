#pragma once

// How the settings dialog opens the model manager and the model downloader.
// Both live in a library above this one, so the application's wiring
// installs the openers once at start-up; tests hand a dialog their own.

#include <functional>
#include <string>

#include "app/theme_data.h"

class wxWindow;

struct SettingsModelDialogs {
    // Runs Manage Models modally: parent, theme, loaded model path,
    // configured model path.
    std::function<void(wxWindow*, const ThemeData&, const std::string&, const std::string&)> manageModels;
    // Runs the downloader modally; true when something was downloaded.
    std::function<bool(wxWindow*, const ThemeData&)> downloadModels;
};

// Before the first settings dialog; on the GUI thread.
void InstallSettingsModelDialogs(SettingsModelDialogs dialogs);
const SettingsModelDialogs& InstalledSettingsModelDialogs();
