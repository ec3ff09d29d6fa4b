#pragma once

// What the window's header says: the thinking menu and its notices, the
// agent-mode button and its notices.

#include <string>

#include "app/glyphs.h"
#include "app/model_capabilities.h"

// The thinking menu's entries, in the menu's order.
inline constexpr const char* kThinkingAutoLabel = "Auto (model default)";
inline constexpr const char* kThinkingOffLabel = "Off";
inline constexpr const char* kThinkingOffUnavailableLabel = "Off (unavailable for this model)";
inline constexpr const char* kThinkingOnLabel = "On";
inline constexpr const char* kThinkingLowLabel = "Low";
inline constexpr const char* kThinkingMediumLabel = "Medium";
inline constexpr const char* kThinkingHighLabel = "High";
inline constexpr const char* kThinkingSubmenuHelp = "Thinking override for this conversation";

// The model picker's submenu: "Thinking (High)".
inline std::string ThinkingSubmenuLabel(const std::string& levelTitle) {
    return "Thinking (" + levelTitle + ")";
}

inline std::string ThinkingOffUnsupportedText() {
    return std::string(kThinkingOffRefusedSentence) +
           " Choose Low, or Auto for the model's default. The current thinking setting has not changed.";
}

// The line after a thinking choice; `isAuto` adds the model's default.
inline std::string ThinkingSetText(const std::string& levelName, bool isAuto) {
    std::string line =
        "Thinking set to " + levelName + " for this conversation. Applies to the next message.";
    if (isAuto) line += " Using the model's default.";
    return line;
}

inline constexpr const char* kAgentModeOnText =
    GLYPH_ROBOT " Agent mode ON. The model can use read/ls/open/grep/pwd/powershell.";
inline constexpr const char* kAgentModeOffText = GLYPH_ROBOT " Agent mode OFF.";
inline constexpr const char* kAgentButtonTooltip =
    "Agent mode: when ON, the model can call tools (read, ls, open, grep, pwd, powershell) to answer "
    "your "
    "questions.  Click to toggle.";
