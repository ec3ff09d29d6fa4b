#pragma once

// What the window's own commands say: Stop of a tool that has run long, the
// reminder popup, a new window that could not open, and a new chat that
// ended a Skill draft.

#include <string>

inline constexpr const char* kLongRunningStopCaption = "Stop Long-Running Task";

// The question before Stop ends a tool that has run for `seconds`.
inline std::string LongRunningStopQuestion(long long seconds) {
    const long long rest = seconds % 60;
    return "A tool has been running for " + std::to_string(seconds / 60) + ":" + (rest < 10 ? "0" : "") +
           std::to_string(rest) +
           ". Stop this tool and cancel the current turn?\n\nOutput already captured is kept. Files already "
           "written are not undone.\n\nIf this tool finishes while this dialog is open, this confirmation "
           "will "
           "not stop the next step.";
}

inline constexpr const char* kReminderCaption = "Corvantis Reminder";
inline constexpr const char* kReminderSnoozeLabel = "Snooze 10 min";
inline constexpr const char* kReminderDismissLabel = "Dismiss";
inline constexpr const char* kReminderNotSavedText =
    "Reminder state could not be saved. It may appear again after restart.";

inline std::string ReminderPopupText(const std::string& message, const std::string& dueLocal) {
    return message + "\n\nDue: " + dueLocal;
}

inline std::string NewWindowFailedText(const std::string& reason) {
    return "Could not open a new window: " + reason;
}

inline constexpr const char* kSkillDraftCancelledByNewChatText =
    "Skill design session cancelled because a new chat was started.";

// Why a window could not be built; shown by the window that asked for it.
inline constexpr const char* kWindowNeedsAppStateText = "The main window needs the application state.";
inline constexpr const char* kWindowNeedsModelServiceText = "The main window needs the model service.";

// The window's title; a conversation's title comes before the suffix.
inline constexpr const char* kWindowTitle = "Corvantis";
inline constexpr const char* kWindowTitleSuffix = " - Corvantis";
