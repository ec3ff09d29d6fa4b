// The window as the agent loop's event sink: agent events become tool
// blocks, approval cards and busy-state changes, and every event of a turn
// goes to that turn's trace file.

#include <Poco/Logger.h>

#include "agent/agent_loop.h"
#include "agent/tool_result_controller.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "conversation/chat_history.h"
#include "frame/agent_trace.h"
#include "frame/conversation_controller.h"
#include "frame/model_ids.h"
#include "frame/model_switcher.h"
#include "frame/my_frame.h"
#include "models/model_service.h"
#include "tools/core/tool_registry.h"
#include "transport/chat_request_client.h"
#include "widgets/chat_display.h"
#include "widgets/chat_input_ctrl.h"

void MyFrame::CreateAgentLoop() {
    m_agentTrace = std::make_unique<AgentTraceWriter>([this] { return OpenAgentTrace(); });
    m_toolResults = std::make_unique<ToolResultController>(this, m_history, [this] { return m_closing; });
    m_agentLoop = std::make_unique<AgentLoop>(m_history, this, m_app);
    m_agentLoop->m_maxToolSteps = m_agentStepCap;

    AgentLoopCallbacks callbacks;
    callbacks.sendRequest = [this](const std::string& body, unsigned long requestId) {
        if (m_closing) return false;
        ResetStreamBuffer();
        const ChatTarget target = m_modelSwitcher->ResolveTargetForConversation();
        if (m_app->m_logger)
            m_app->m_logger->debug("agent: request sent (" + std::to_string(body.size()) + " bytes)");
        return m_requestClient->Start(target, body, static_cast<int32_t>(requestId));
    };
    callbacks.buildToolContext = [this] { return BuildToolContext(); };
    callbacks.systemPromptText = [this] { return BuildAgentSystemPrompt(); };
    callbacks.nextRequestId = [this] { return static_cast<unsigned long>(++m_requestId); };
    callbacks.toolProtocol = [this] { return m_toolProtocol; };
    callbacks.modelName = [this] { return m_modelSwitcher->ActiveModelId(); };
    m_agentLoop->SetCallbacks(std::move(callbacks));
}

void MyFrame::BeginAgentTurn() {
    if (!m_agentLoop) return;
    m_agentLoop->m_maxToolSteps = m_agentStepCap;
    m_agentLoop->m_contextBudget = ContextBudgetTokens();
    m_agentLoop->BeginTurn();
    m_agentLoop->m_toolProtocol = m_toolProtocol;
}

bool MyFrame::HandAgentReply(const std::string& finalText, const std::string& toolCallsJson) {
    if (!m_agentLoop || !m_agentLoop->IsActive()) {
        m_agentTurnActive = false;
        return false;
    }
    if (!toolCallsJson.empty() && m_app->m_logger)
        m_app->m_logger->information("Structured tool_calls extracted: " + std::to_string(toolCallsJson.size()) +
                                     " bytes JSON");
    const bool goesOn = m_agentLoop->OnAssistantResponseComplete(finalText, toolCallsJson);
    if (!goesOn) m_agentTurnActive = false;
    return goesOn;
}

void MyFrame::StopAgentTurn(int reason) {
    m_toolCallDetector.Reset();
    m_shownVisibleLength = 0;
    if (m_agentLoop && m_agentLoop->IsActive()) {
        if (reason == kAgentStopCancelled) m_agentLoop->SkipQueuedCalls("the agent loop was stopped by the user.");
        m_agentLoop->Stop(static_cast<AgentStopReason>(reason), std::string());
    }
    m_agentTurnActive = false;
}

std::string MyFrame::OpenAgentTrace() {
    const std::string path = NewAgentTracePath(GetLogsDir());
    m_lastAgentTracePath = path;
    return path;
}

void MyFrame::WriteAgentTraceEvent(const AgentEvent& event) {
    if (m_agentTrace) m_agentTrace->Write(event);
}

void MyFrame::OnAgentEvent(const AgentEvent& event) {
    WriteAgentTraceEvent(event);
    switch (event.type) {
        case kAgentLoopBegin: OnLoopBegin(); break;
        case kAgentIterationBegin: OnIterationBegin(); break;
        case kAgentToolOutput:
        case kAgentStatus:
        case kAgentError:
        case kAgentFileCreated:
        case kAgentEditApplied:
        case kAgentDirectoryCreated:
        case kAgentFileDeleted: OnToolBlock(event.block, event.start_expanded); break;
        case kAgentApprovalRequired: OnApprovalRequired(event.block); break;
        case kAgentTurnComplete: OnTurnComplete(event.message); break;
        case kAgentLoopEnd: OnLoopEnd(event.reason, event.message); break;
        default: break;  // tool_call is traced only
    }
}

void MyFrame::OnIterationBegin() {
    if (m_closing) return;
    m_requestClient->MarkIdle();
    m_toolCallDetector.Reset();
    m_shownVisibleLength = 0;
    m_display->BeginStreamingBlock(ModelDisplayName(m_modelSwitcher->ActiveModelId()), m_app->m_theme.assistantName);
    m_busyState = 1;
    SetBusyState(true);
}

void MyFrame::OnToolBlock(const ToolBlock& block, bool startExpanded) {
    if (m_closing) return;
    m_display->AppendToolBlock(block, startExpanded);
}

void MyFrame::OnApprovalRequired(const ToolBlock& block) {
    if (m_closing) return;
    // The reply that asked has ended; its request holds nothing any more.
    m_requestClient->MarkIdle();
    ToolBlock card = block;
    card.requires_approval = true;
    m_display->AppendToolBlock(card, false);
    EnterApprovalPending();
}

void MyFrame::OnTurnComplete(const std::string& text) {
    if (text.empty() || m_closing) return;
    const std::string modelId = m_modelSwitcher->ActiveModelId();
    m_display->AppendAssistantMessage(ModelDisplayName(modelId), text, m_app->m_theme.assistantName);
    if (m_history->IsLastAssistantEmpty())
        m_history->SetLastAssistantContent(text);
    else
        m_history->AppendAssistantMessage(text, modelId);
}

void MyFrame::OnLoopEnd(int reason, const std::string& text) {
    m_agentTurnActive = false;
    if (m_closing) return;
    // A card still on show belongs to a call that will never run now.
    m_display->RemoveApprovalCard();
    if (!text.empty()) m_display->AppendSystemMessage(text);
    m_requestClient->MarkIdle();
    m_toolCallDetector.Reset();
    m_shownVisibleLength = 0;
    SetBusyState(false);
    m_display->ClearArtifactContext();
    if (!m_history->m_messages.empty()) m_conversations->SaveConversation(true, false, true);
    const std::string deferred = std::move(m_deferredModelSwitch);
    m_deferredModelSwitch.clear();
    if (!deferred.empty() && reason == kAgentStopNormal && m_modelSwitcher->SelectRemoteModel(deferred))
        FocusComposer();
}
