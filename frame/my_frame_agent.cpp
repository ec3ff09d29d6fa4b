// The agent side of the window: the loop lives in the session, which turns
// its events into tool blocks, approval cards and busy changes; the window
// keeps the tool-result recorder and writes every event of a turn to that
// turn's trace file.

#include <Poco/Logger.h>

#include "agent/agent_loop.h"
#include "agent/tool_result_controller.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "conversation/chat_history.h"
#include "frame/agent_trace.h"
#include "frame/conversation_controller.h"
#include "frame/model_switcher.h"
#include "frame/my_frame.h"
#include "models/model_ids.h"
#include "models/model_service.h"
#include "session/chat_session.h"
#include "tools/core/tool_registry.h"
#include "transport/chat_request_client.h"
#include "widgets/chat_display.h"
#include "widgets/chat_input_ctrl.h"

void MyFrame::CreateAgentLoop() {
    m_agentTrace = std::make_unique<AgentTraceWriter>([this] { return OpenAgentTrace(); });
    m_toolResults = std::make_unique<ToolResultController>(this, m_history, [this] { return m_closing; });
    m_session->CreateAgentLoop();
}

AgentLoop* MyFrame::Agent() const {
    return m_session->Agent();
}

void MyFrame::BeginAgentTurn() {
    m_session->BeginAgentTurn();
}

bool MyFrame::HandAgentReply(const std::string& finalText, const std::string& toolCallsJson) {
    return m_session->HandAgentReply(finalText, toolCallsJson);
}

void MyFrame::StopAgentTurn(int reason) {
    m_session->StopAgentTurn(reason);
}

std::string MyFrame::OpenAgentTrace() {
    const std::string path = NewAgentTracePath(GetLogsDir());
    m_lastAgentTracePath = path;
    return path;
}

void MyFrame::WriteAgentTraceEvent(const AgentEvent& event) {
    if (m_agentTrace) m_agentTrace->Write(event);
}

void MyFrame::TraceAgentEvent(const AgentEvent& event) {
    WriteAgentTraceEvent(event);
}

void MyFrame::OnAgentEvent(const AgentEvent& event) {
    m_session->OnAgentEvent(event);
}

void MyFrame::OnIterationBegin() {
    m_session->OnIterationBegin();
}

void MyFrame::OnToolBlock(const ToolBlock& block, bool startExpanded) {
    m_session->OnToolBlock(block, startExpanded);
}

void MyFrame::OnApprovalRequired(const ToolBlock& block) {
    m_session->OnApprovalRequired(block);
}

void MyFrame::OnTurnComplete(const std::string& text) {
    m_session->OnTurnComplete(text);
}

void MyFrame::OnLoopEnd(int reason, const std::string& text) {
    m_session->OnLoopEnd(reason, text);
}

void MyFrame::AgentLoopEnded(int reason) {
    const std::string deferred = std::move(m_deferredModelSwitch);
    m_deferredModelSwitch.clear();
    if (!deferred.empty() && reason == kAgentStopNormal && m_modelSwitcher->SelectRemoteModel(deferred))
        FocusComposer();
}
