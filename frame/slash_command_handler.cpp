// The slash commands typed into the composer.

#include "frame/slash_command_handler.h"

#include <Poco/Logger.h>

#include "app/app_state.h"
#include "conversation/chat_history.h"
#include "frame/header_controller.h"
#include "frame/slash_command_texts.h"
#include "frame/slash_commands.h"
#include "session/chat_session.h"
#include "session/skill_draft_turn.h"

SlashCommandHandler::SlashCommandHandler(Parts parts) : m_parts(std::move(parts)) {}

// Tries each command in turn and takes the first match. A command's composer text is cleared
// before its action runs. Text that matches no command goes to the session's Skill draft, whose
// answer becomes the return value, and this function leaves the composer alone in that case.
bool SlashCommandHandler::Handle(const std::string& text, bool hasAttachments) {
    if (hasAttachments) return false;
    std::string argument;
    // Compared whole, so "/yay now" is not this command and falls through to the later checks.
    if (text == "/yay!" || text == "/yay") {
        m_parts.clearComposer();
        m_parts.startFireworks();
        return true;
    }
    // One `argument` string serves all the checks because a failed match leaves it untouched.
    if (MatchCommandWord(text, "/cd", &argument)) {
        m_parts.clearComposer();
        m_parts.changeDirectory(argument);
        return true;
    }
    if (MatchCommandWord(text, "/agent_steps", &argument)) {
        m_parts.clearComposer();
        HandleAgentStepsCommand(argument);
        return true;
    }
    if (MatchCommandWord(text, "/think", &argument)) {
        m_parts.clearComposer();
        HandleThinkCommand(argument);
        return true;
    }
    if (MatchCommandWord(text, "/bench", &argument)) {
        m_parts.clearComposer();
        m_parts.runBench(argument);
        return true;
    }
    if (MatchCommandWord(text, "/grep", &argument)) {
        m_parts.clearComposer();
        m_parts.session->RunSlashToolCommand("grep", argument);
        return true;
    }
    if (MatchCommandWord(text, "/web_fetch_url", &argument)) {
        m_parts.clearComposer();
        m_parts.session->RunSlashToolCommand("web_fetch_url", argument);
        return true;
    }
    const ReminderSlashCommand reminder = ParseReminderSlashCommand(text);
    if (reminder.recognised) {
        m_parts.clearComposer();
        m_parts.session->RunSlashToolCommand(reminder.toolName, reminder.arguments);
        return true;
    }
    return m_parts.session->SkillDraft().HandleDesignReply(text);
}

// Show and Usage only report the current cap; Set stores the new one and then refreshes the
// header.
void SlashCommandHandler::HandleAgentStepsCommand(const std::string& argument) {
    AppState& app = *m_parts.app;
    const int current = app.Settings().agentMaxToolSteps;
    const AgentStepsCommand command = ParseAgentStepsArgument(argument);
    switch (command.kind) {
        case AgentStepsCommand::Kind::Show:
            m_parts.notice(AgentStepsShowText(current));
            return;
        case AgentStepsCommand::Kind::Usage:
            m_parts.notice(AgentStepsUsageText(current));
            return;
        case AgentStepsCommand::Kind::Set:
            break;
    }
    // Typing the cap already in force skips the save and the log line but still gets the header
    // refresh and the answer.
    if (command.cap != current) {
        app.SetAgentMaxToolSteps(command.cap);
        app.SaveSettings();
        if (app.Logger())
            app.Logger()->information("Agent max tool steps changed from " + std::to_string(current) +
                                      " to " + std::to_string(command.cap));
    }
    // The stored setting is read back and clamped, so the header gets a value within 4 to 60.
    m_parts.header->SetAgentStepCap(ClampAgentSteps(app.Settings().agentMaxToolSteps));
    m_parts.notice(AgentStepsSetText(command.cap, command.requested));
}

// Negative results of the parser are answers to print; 0 to 5 are levels. "/think high" parses to
// 5, which goes to the header and prints no notice here.
void SlashCommandHandler::HandleThinkCommand(const std::string& argument) {
    const int level = ParseThinkArgument(argument);
    ChatHistory* history = m_parts.history.get();
    // Without a current history the level reads as 0, which is named "auto".
    const int current = history ? static_cast<int>(history->GetThinkLevel()) : 0;
    if (level == -1) {
        m_parts.notice(ThinkShowText(ThinkingLevelName(current)));
        return;
    }
    if (level == -2) {
        m_parts.notice(ThinkUsageText(ThinkingLevelName(current)));
        return;
    }
    m_parts.header->ApplyThinkingChoice(level);
}
