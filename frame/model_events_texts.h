#pragma once

// Why the prompt prewarm of a new chat did not start; the last outcome
// tests and the log read.

inline constexpr const char* kPrewarmWindowClosingText = "window closing";
inline constexpr const char* kPrewarmAgentOffText = "Agent mode is off";
inline constexpr const char* kPrewarmBusyText = "this window is busy";
inline constexpr const char* kPrewarmNotEmptyText =
    "only a new, empty chat is primed (this chat's own KV is saved/restored instead)";
inline constexpr const char* kPrewarmModelNotLoadedText = "the model isn't loaded yet";
inline constexpr const char* kPrewarmRemoteText = "remote models cache prompts on the provider side";
inline constexpr const char* kPrewarmNoToolsText = "this model runs without agent tools";
inline constexpr const char* kPrewarmProtocolUnknownText = "tool protocol not detected yet";
