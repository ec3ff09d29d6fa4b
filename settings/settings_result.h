#pragma once

// What the settings dialog reports after OK: the chosen values and one
// changed flag per group of settings.

#include <string>

struct SettingsResult {
    // A model picked through the connection manager; empty when none.
    std::string connectionModelId;
    std::string localModelPath;
    std::string themeName;
    int contextLength = 8192;
    int fontSize = 15;
    bool agentDefault = false;
    bool contextMeter = true;
    bool kvCacheQ8 = true;
    bool mtp = true;

    bool modelChanged = false;
    bool themeChanged = false;
    bool contextLengthChanged = false;
    bool fontSizeChanged = false;
    // The stored models folder override differs from the one at opening.
    bool modelsFolderChanged = false;
    bool agentDefaultChanged = false;
    bool kvCacheChanged = false;
    bool mtpChanged = false;
};
