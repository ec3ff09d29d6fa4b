#pragma once

// The slash commands typed into the composer, handled by the window and
// never sent as typed: "/yay", "/cd", "/agent_steps", "/think", "/bench",
// "/grep" and the reminder commands; any other text may be a reply that
// steers the session's Skill draft. GUI thread only.

#include <functional>
#include <string>

#include "conversation/current_history.h"

class AppState;
class ChatSession;
class HeaderController;

class SlashCommandHandler {
public:
    struct Parts {
        AppState* app = nullptr;
        ChatSession* session = nullptr;
        // The thinking level and the agent step cap.
        HeaderController* header = nullptr;
        CurrentHistory history;
        // A line in the transcript.
        std::function<void(const std::string&)> notice;
        std::function<void()> clearComposer;
        std::function<void()> startFireworks;
        std::function<void(const std::string& argument)> changeDirectory;
        std::function<void(const std::string& options)> runBench;
    };

    explicit SlashCommandHandler(Parts parts);

    // True when `text` was taken (and the composer cleared where a command
    // ran); a message with attachments is never a command.
    bool Handle(const std::string& text, bool hasAttachments);
    void HandleAgentStepsCommand(const std::string& argument);
    void HandleThinkCommand(const std::string& argument);

private:
    Parts m_parts;
};
