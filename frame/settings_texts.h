#pragma once

// What the window's settings, about and connection-setup commands say.
// The settings apply plan's notices are in frame/settings_apply.h.

#include <string>

inline constexpr const char* kSettingsCaption = "Settings";
inline constexpr const char* kModelSwitchCaption = "Model Switch";
inline std::string LoadingModelNotice(const std::string& displayName) {
    return "Loading " + displayName + "...";
}

inline constexpr const char* kEndpointStoreMissingText =
    "Endpoint store is not available. Restart Corvantis and try again.";
inline constexpr const char* kRemoteEndpointsCaption = "Remote Endpoints";

// What the model hears back from the connection-setup tool.
inline constexpr const char* kSetupUnavailable = "Connection setup is unavailable.";
inline constexpr const char* kSetupCancelled = "Connection setup cancelled. No changes were saved.";
inline constexpr const char* kSavedUnchanged = "Connection saved. Model selection unchanged.";
inline constexpr const char* kSavedDeferred =
    "Connection saved. Applying your selected model when this setup turn ends.";
inline constexpr const char* kSavedRequested = "Connection saved. Model selection requested.";
