// Slash commands typed into the composer, handled by the window and never
// sent as typed; the replies that steer a Skill design go to the session's
// draft turn, whose window hooks are wired here.

#include <random>

#include <Poco/Logger.h>

#include "app/app_state.h"
#include "conversation/chat_history.h"
#include "models/model_ids.h"
#include "frame/model_switcher.h"
#include "frame/bench_command.h"
#include "frame/my_frame.h"
#include "session/chat_session.h"
#include "frame/slash_commands.h"
#include "models/model_service.h"
#include "session/skill_draft_turn.h"
#include "widgets/chat_display.h"
#include "widgets/fireworks_animation.h"

bool MyFrame::HandleSlashCommand(const std::string& text, bool hasAttachments) {
    if (hasAttachments) return false;
    std::string argument;
    if (text == "/yay!" || text == "/yay") {
        ClearComposer();
        StartFireworks();
        return true;
    }
    if (MatchCommandWord(text, "/cd", &argument)) {
        ClearComposer();
        HandleCdCommand(argument);
        return true;
    }
    if (MatchCommandWord(text, "/agent_steps", &argument)) {
        ClearComposer();
        HandleAgentStepsCommand(argument);
        return true;
    }
    if (MatchCommandWord(text, "/think", &argument)) {
        ClearComposer();
        HandleThinkCommand(argument);
        return true;
    }
    if (MatchCommandWord(text, "/bench", &argument)) {
        ClearComposer();
        m_bench->HandleCommand(argument);
        return true;
    }
    if (MatchCommandWord(text, "/grep", &argument)) {
        ClearComposer();
        m_session->RunSlashToolCommand("grep", argument);
        return true;
    }
    const ReminderSlashCommand reminder = ParseReminderSlashCommand(text);
    if (reminder.recognised) {
        ClearComposer();
        m_session->RunSlashToolCommand(reminder.toolName, reminder.arguments);
        return true;
    }
    return m_session->SkillDraft().HandleDesignReply(text);
}

void MyFrame::WireSkillDraft() {
    SkillDraftTurn::Hosts hosts;
    hosts.windowBusy = [this] { return IsBusy(); };
    hosts.modelReady = [this] {
        // No switch in progress and the conversation's model is the one served.
        return m_modelService->m_modelActive && m_modelSwitcher && m_modelSwitcher->InSync();
    };
    hosts.budgetIsRemote = [this] {
        const std::string id = m_modelSwitcher && !m_modelSwitcher->PendingModelId().empty()
                                   ? m_modelSwitcher->PendingModelId()
                                   : m_modelService->m_model;
        return IsRemoteModelId(id);
    };
    hosts.invalidateSlotOwnership = [this] { m_modelService->m_server->InvalidateSlotOwnership(); };
    hosts.invalidatePromptContext = [this] { m_projectContext.Invalidate(); };
    hosts.refreshProjectStrip = [this] { RefreshProjectStrip(); };
    m_session->SkillDraft().SetHosts(std::move(hosts));
}

void MyFrame::StartFireworks() {
    m_display->AppendSystemMessage("* fireworks *");
    std::random_device device;
    m_fireworks.reset();
    m_fireworks = std::make_unique<FireworksAnimation>(device());
    m_fireworks->Restart();
    m_animationTimer.Start(m_fireworks->FrameIntervalMs());
}

void MyFrame::HandleAgentStepsCommand(const std::string& argument) {
    const int current = m_app->Settings().agentMaxToolSteps;
    const AgentStepsCommand command = ParseAgentStepsArgument(argument);
    switch (command.kind) {
        case AgentStepsCommand::Kind::Show:
            m_display->AppendSystemMessage("Agent tool-step cap: " + std::to_string(current) +
                                           " steps per turn. Use /agent_steps <n> (4-60) to change it.");
            return;
        case AgentStepsCommand::Kind::Usage:
            m_display->AppendSystemMessage(
                "Usage: /agent_steps <n> where n is 4-60. Current: " + std::to_string(current) + ".");
            return;
        case AgentStepsCommand::Kind::Set:
            break;
    }
    if (command.cap != current) {
        m_app->SetAgentMaxToolSteps(command.cap);
        m_app->SaveSettings();
        if (m_app->Logger())
            m_app->Logger()->information("Agent max tool steps changed from " + std::to_string(current) +
                                         " to " + std::to_string(command.cap));
    }
    m_agentStepCap = ClampAgentSteps(m_app->Settings().agentMaxToolSteps);
    std::string line = "Agent tool-step cap set to " + std::to_string(command.cap) + " steps per turn.";
    if (command.requested != command.cap)
        line +=
            " (Requested " + std::to_string(command.requested) + " was clamped to the supported 4-60 range.)";
    m_display->AppendSystemMessage(line);
}

void MyFrame::HandleThinkCommand(const std::string& argument) {
    const int level = ParseThinkArgument(argument);
    const int current = m_history ? static_cast<int>(m_history->GetThinkLevel()) : 0;
    if (level == -1) {
        m_display->AppendSystemMessage(
            std::string("Thinking mode: ") + ThinkingLevelName(current) +
            ". Use /think on | off | auto, or an effort level: /think low | medium | high. auto = backend "
            "default "
            "(nothing added to the request); off requests no reasoning; on/low/medium/high request thinking. "
            "Support depends on the model and provider. Local models treat any level as on.");
        return;
    }
    if (level == -2) {
        m_display->AppendSystemMessage(
            std::string("Usage: /think on | off | auto | low | medium | high. Current: ") +
            ThinkingLevelName(current) + ".");
        return;
    }
    ApplyThinkingChoice(level);
}
