// The window as its chat session's view: the per-turn save, the status dot,
// the conversation's target as the model switcher resolves it, and the
// model switch a saved connection held until the agent turn ended. The busy
// controls are in my_frame_state.cpp, the prompts and the tool context in
// my_frame_tools.cpp and the session.

#include "agent/agent_event.h"
#include "frame/context_meter_controller.h"
#include "frame/conversation_controller.h"
#include "frame/model_switcher.h"
#include "frame/my_frame.h"
#include "widgets/status_dot.h"

void MyFrame::SaveConversation() {
    if (m_conversations) m_conversations->SaveConversation(true, false, true);
}

void MyFrame::ShowConnectionLost() {
    m_statusDot->m_active = false;
    m_statusDot->Refresh();
}

ChatTarget MyFrame::ResolveTarget() {
    return m_modelSwitcher->ResolveTargetForConversation();
}

std::string MyFrame::ActiveModelId() {
    return m_modelSwitcher->ActiveModelId();
}

std::string MyFrame::SelectedModelId() const {
    return m_modelSwitcher ? m_modelSwitcher->CurrentModelId() : std::string();
}

void MyFrame::AgentLoopEnded(AgentStopReason reason) {
    const std::string deferred = std::move(m_deferredModelSwitch);
    m_deferredModelSwitch.clear();
    if (deferred.empty() || reason != kAgentStopNormal || m_closing) return;
    m_modelSwitcher->SwitchToModel(deferred);
    FocusComposer();
}

void MyFrame::UpdateContextMeter() {
    if (m_contextMeter) m_contextMeter->Update();
}
