// Slash commands typed into the composer, and the replies that steer a Skill
// design: handled by the window, never sent as typed.

#include <ctime>
#include <random>

#include <Poco/Logger.h>

#include "app/app_state.h"
#include "app/glyphs.h"
#include "conversation/chat_history.h"
#include "frame/conversation_controller.h"
#include "models/model_ids.h"
#include "frame/model_switcher.h"
#include "frame/my_frame.h"
#include "session/chat_session.h"
#include "frame/slash_commands.h"
#include "session/user_message_text.h"
#include "tools/core/tool_registry.h"
#include "models/model_service.h"
#include "projects/short_replies.h"
#include "projects/skill_design_session.h"
#include "transport/chat_request_client.h"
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
        HandleBenchCommand(argument);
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
    if (m_skillDesign && m_skillDesign->m_active) return HandleSkillDesignReply(text);
    return false;
}

void MyFrame::CreateSkillDesignSession() {
    SkillDesignSession::Hosts hosts;
    hosts.modelReady = [this] {
        // No switch in progress and the conversation's model is the one served.
        return m_modelService->m_modelActive && m_modelSwitcher && m_modelSwitcher->InSync();
    };
    hosts.activeModelId = [this] {
        return m_modelSwitcher ? m_modelSwitcher->ActiveModelId() : std::string();
    };
    hosts.activeModelLabel = [this] {
        return m_modelSwitcher ? ModelDisplayName(m_modelSwitcher->ActiveModelId()) : std::string();
    };
    hosts.budgetIsRemote = [this] {
        const std::string id = m_modelSwitcher && !m_modelSwitcher->m_pendingModelId.empty()
                                   ? m_modelSwitcher->m_pendingModelId
                                   : m_modelService->m_model;
        return IsRemoteModelId(id);
    };
    hosts.resolveTarget = [this] { return m_modelSwitcher->ResolveTargetForConversation(); };
    hosts.saveConversation = [this] {
        if (m_conversations) m_conversations->SaveConversation(true, false, true);
    };
    hosts.invalidateSlotOwnership = [this] { m_modelService->m_server->InvalidateSlotOwnership(); };

    SkillDesignSession::Callbacks callbacks;
    callbacks.isBusy = [this] { return IsBusy(); };
    callbacks.isClosing = [this] { return m_closing; };
    callbacks.nextRequestId = [this] { return static_cast<unsigned>(m_session->NextRequestId()); };
    callbacks.markGenerating = [this] { m_session->SetBusy(SessionBusy::Generating); };
    callbacks.setBusyUi = [this](bool busy) { m_session->SetBusyState(busy); };
    callbacks.resetStreamBuffer = [this] { m_session->ResetStreamBuffer(); };
    callbacks.invalidatePromptContext = [] {};
    callbacks.refreshProjectStrip = [this] { RefreshProjectStrip(); };
    m_skillDesign =
        std::make_unique<SkillDesignSession>(m_history, m_display.get(), m_app, &m_session->RequestClient(),
                                             std::move(hosts), std::move(callbacks));
}

void MyFrame::AppendDesignAssistantReply(const std::string& text) {
    const std::string model = m_modelSwitcher->ActiveModelId();
    m_display->AppendAssistantMessage(ModelDisplayName(model), text, m_app->m_theme.assistantName);
    m_history->AppendAssistantMessage(text, model);
    if (!m_history->GetMessages().empty() && m_conversations)
        m_conversations->SaveConversation(true, false, true);
}

bool MyFrame::HandleSkillDesignReply(const std::string& text) {
    const std::string reply = TrimToolCallText(text);
    if (IsCancelSkillSetupReply(reply)) {
        ClearComposer();
        m_skillDesign->Reset();
        m_display->AppendSystemMessage(
            "Skill design cancelled. The reserved starter SKILL.md file was left in place.");
        return true;
    }
    const bool direct = IsSkillDraftCommand(reply);
    if (!direct && !IsSkillDraftApproval(reply, m_history->LastAssistantContent())) return false;

    // Taken before the request itself joins the conversation.
    const std::string brief = m_skillDesign->BuildTranscript();
    m_display->AppendUserMessage(text, std::string(), {});
    m_history->AppendUserMessage(WithSessionContext(text, std::time(nullptr)), std::string(), {});
    ClearComposer();
    if (brief.empty()) {
        AppendDesignAssistantReply(
            "I am ready to help design this Skill, but I do not have enough design context yet. Tell me what "
            "you "
            "want it to do first. Once the design sounds right, say `draft this Skill`.");
        return true;
    }
    if (m_skillDesign->m_active) {
        m_skillDesign->m_authoringBrief = brief;
        m_skillDesign->m_helperScriptPath = SkillHelperScriptPath(m_skillDesign->m_skillMdPath);
    }
    AppendDesignAssistantReply("Great " GLYPH_EM_DASH " I" GLYPH_APOSTROPHE
                               "ll draft this Skill from our design conversation and choose the most "
                               "practical implementation path.");
    m_skillDesign->StartDraft();
    return true;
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
    const int current = m_app->m_agentMaxToolSteps;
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
        m_app->m_agentMaxToolSteps = command.cap;
        m_app->SaveSettings();
        if (m_app->m_logger)
            m_app->m_logger->information("Agent max tool steps changed from " + std::to_string(current) +
                                         " to " + std::to_string(command.cap));
    }
    m_agentStepCap = ClampAgentSteps(m_app->m_agentMaxToolSteps);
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

bool MyFrame::SkillDraftRunning() const {
    return m_skillDesign && m_skillDesign->m_drafting;
}

bool MyFrame::RouteSkillDraftCompletion(const std::string& finalText, bool repetitionStop) {
    if (!SkillDraftRunning()) return false;
    if (repetitionStop)
        m_skillDesign->OnDraftFailed(
            "Stopped this reply: the model kept repeating the same text. The interrupted Skill draft was not "
            "saved.");
    else
        m_skillDesign->OnDraftCompleted(finalText);
    return true;
}

bool MyFrame::RouteSkillDraftError(const std::string& error) {
    if (!SkillDraftRunning()) return false;
    m_skillDesign->OnDraftFailed(error);
    return true;
}

bool MyFrame::StopSkillDraft() {
    if (!SkillDraftRunning()) return false;
    m_session->ResetStreamBuffer();
    m_session->NextRequestId();  // late events of the builder request no longer match
    m_session->RequestClient().Cancel();
    m_skillDesign->m_drafting = false;
    m_session->SetBusyState(false);
    m_display->AppendSystemMessage(
        "Skill drafting stopped by user. The design session is still active. Say `draft this Skill` again "
        "when you "
        "are ready.");
    return true;
}
