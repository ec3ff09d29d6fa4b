/*
 * Builds the answer lines for the slash commands as plain strings. The functions keep no state and
 * do no parsing: callers pass in the folder, the cap or the level name already worked out. The
 * 4-60 range is spelled out in the agent step texts, so it has to change together with
 * ClampAgentSteps.
 */
#pragma once

// What the slash commands typed into the composer answer: "/yay", "/cd",
// "/agent_steps" and "/think".

#include <string>

inline constexpr const char* kFireworksText = "* fireworks *";

inline std::string WorkingDirectoryText(const std::string& folder) {
    return "Working directory: " + folder;
}
// Starts with the current folder, so the usage answer also tells where the window is.
inline std::string CdUsageText(const std::string& folder) {
    return WorkingDirectoryText(folder) + "\nUsage: /cd <path>";
}
inline std::string CdUnresolvedText(const std::string& argument) {
    return "Could not resolve path: " + argument;
}
inline std::string CdNotADirectoryText(const std::string& path) {
    return "Not a directory: " + path;
}

inline std::string AgentStepsShowText(int current) {
    return "Agent tool-step cap: " + std::to_string(current) +
           " steps per turn. Use /agent_steps <n> (4-60) to change it.";
}
inline std::string AgentStepsUsageText(int current) {
    return "Usage: /agent_steps <n> where n is 4-60. Current: " + std::to_string(current) + ".";
}
// `requested` differs from `cap` when it was clamped.
inline std::string AgentStepsSetText(int cap, long long requested) {
    std::string line = "Agent tool-step cap set to " + std::to_string(cap) + " steps per turn.";
    // A request of 100 gives cap 60 and adds the clamp remark; a request of 20 gives cap 20 and
    // only the first sentence.
    if (requested != cap)
        line += " (Requested " + std::to_string(requested) + " was clamped to the supported 4-60 range.)";
    return line;
}

// Expects the lower-case name that ThinkingLevelName returns, the same word the user would type.
inline std::string ThinkShowText(const std::string& levelName) {
    return std::string("Thinking mode: ") + levelName +
           ". Use /think on | off | auto, or an effort level: /think low | medium | high. auto = backend "
           "default "
           "(nothing added to the request); off requests no reasoning; on/low/medium/high request thinking. "
           "Support depends on the model and provider. Local models treat any level as on.";
}
inline std::string ThinkUsageText(const std::string& levelName) {
    return std::string("Usage: /think on | off | auto | low | medium | high. Current: ") + levelName + ".";
}
