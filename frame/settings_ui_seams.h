#pragma once

// The dialogs and questions of the window's settings and about commands.
// An empty member uses the real dialog or message box; tests replace them.

#include <functional>

#include <wx/string.h>

#include "settings/settings_result.h"

class CvAboutDialog;

struct SettingsUiSeams {
    // Shows the settings dialog; true after OK, with `result` filled.
    std::function<bool(SettingsResult& result)> showSettings;
    // "Apply anyway?" while another window generates on the local server.
    std::function<bool()> confirmInterrupt;
    // The notice that settings cannot change while the window is busy.
    std::function<void(const wxString& text)> showBusyNotice;
    // Shows the built about dialog; returns its modal result.
    std::function<int(CvAboutDialog& dialog)> showAbout;
};
