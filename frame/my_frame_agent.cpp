// The agent side of the window: the loop, the tool-result recorder and the
// agent trace live in the session, which turns the loop's events into tool
// blocks, approval cards and busy changes; the window's methods pass on.

#include "agent/agent_loop.h"
#include "frame/model_switcher.h"
#include "frame/my_frame.h"
#include "session/chat_session.h"

// Hands the agent turn's calls and events to the chat session and returns its answers unchanged.
// AgentLoopEnded is the one method with work of its own: it applies the model switch that
// SetupConnection put off while a turn was active. Both trace writers end in the same session
// method, so calling both for one event would pass it there twice.
void MyFrame::CreateAgentLoop() {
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

void MyFrame::StopAgentTurn(AgentStopReason reason) {
    m_session->StopAgentTurn(reason);
}

std::string MyFrame::OpenAgentTrace() {
    return m_session->OpenAgentTrace();
}

void MyFrame::WriteAgentTraceEvent(const AgentEvent& event) {
    m_session->TraceAgentEvent(event);
}

void MyFrame::TraceAgentEvent(const AgentEvent& event) {
    m_session->TraceAgentEvent(event);
}

const std::string& MyFrame::LastAgentTracePath() const {
    return m_session->LastAgentTracePath();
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

void MyFrame::OnLoopEnd(AgentStopReason reason, const std::string& text) {
    m_session->OnLoopEnd(reason, text);
}

void MyFrame::AgentLoopEnded(AgentStopReason reason) {
    // The pending choice is taken and cleared before the reason is looked at, so a turn that ends
    // with any reason but kAgentStopNormal drops it, and no later turn can apply a stale one.
    const std::string deferred = std::move(m_deferredModelSwitch);
    m_deferredModelSwitch.clear();
    if (deferred.empty() || reason != kAgentStopNormal || m_closing) return;
    m_modelSwitcher->SwitchToModel(deferred);
    FocusComposer();
}
