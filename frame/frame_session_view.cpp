// The window as its chat session's view.

#include "frame/frame_session_view.h"

#include <wx/dialog.h>
#include <wx/window.h>

#include "agent/project_context_cache.h"
#include "agent/system_prompts.h"
#include "app/app_state.h"
#include "conversation/chat_history.h"
#include "frame/composer_attachments.h"
#include "frame/context_meter_controller.h"
#include "frame/conversation_controller.h"
#include "frame/header_controller.h"
#include "frame/model_switcher.h"
#include "frame/send_controller.h"
#include "frame/settings_texts.h"
#include "models/model_ids.h"
#include "models/model_service.h"
#include "session/chat_session.h"
#include "session/skill_draft_turn.h"
#include "tools/core/tool_registry.h"
#include "widgets/chat_input_ctrl.h"
#include "widgets/status_dot.h"

namespace {

template <typename T>
T* Part(const std::function<T*()>& lookup) {
    return lookup ? lookup() : nullptr;
}

}  // namespace

FrameSessionView::FrameSessionView(Parts parts) : m_parts(std::move(parts)) {}

bool FrameSessionView::WindowClosing() const {
    return m_parts.closing && m_parts.closing();
}

// --------------------------------------------------------- busy controls

void FrameSessionView::ShowBusy(bool busy) {
    if (SendController* send = Part(m_parts.send)) send->ShowSendControls(busy, !busy);
    if (!busy) {
        ChatInputCtrl* input = Part(m_parts.input);
        if (input && input->IsEnabled()) input->SetFocus();
    }
}

void FrameSessionView::EnterApprovalPending() {
    if (SendController* send = Part(m_parts.send)) send->SetApprovalPending(true);
}

void FrameSessionView::LeaveApprovalPending() {
    if (SendController* send = Part(m_parts.send)) send->SetApprovalPending(false);
}

// -------------------------------------------------------------- composer

void FrameSessionView::FocusComposer() {
    ChatInputCtrl* input = Part(m_parts.input);
    if (WindowClosing() || !input || !input->IsEnabled()) return;
    // A dialog still up keeps its own focus (one dialog can open another).
    for (wxWindow* window : wxTopLevelWindows) {
        if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog && dialog->IsModal()) return;
    }
    if (m_parts.window) m_parts.window->Raise();
    input->SetFocus();
    input->SetInsertionPointEnd();
    input->Refresh();
}

void FrameSessionView::ClearComposer() {
    ChatInputCtrl* input = Part(m_parts.input);
    if (!input) return;
    input->Clear();
    // What the composer's text event does: its height and the meter follow.
    if (ComposerAttachments* composer = Part(m_parts.composer)) composer->ApplyComposerHeight();
    UpdateContextMeter();
}

void FrameSessionView::EnsureConversationPath() {
    if (ComposerAttachments* composer = Part(m_parts.composer)) composer->EnsureConversationPath();
}

int FrameSessionView::ContextBudgetTokens() const {
    ModelSwitcher* switcher = Part(m_parts.switcher);
    const std::string id = switcher && !switcher->PendingModelId().empty() ? switcher->PendingModelId()
                                                                           : m_parts.models->SelectedModel();
    if (IsRemoteModelId(id)) return 262144;
    return m_parts.app->Settings().contextLength > 0 ? m_parts.app->Settings().contextLength : 8192;
}

// ------------------------------------------------ header, meter, status dot

void FrameSessionView::SaveConversation() {
    if (ConversationController* conversations = Part(m_parts.conversations))
        conversations->SaveConversation(true, false, true);
}

bool FrameSessionView::SaveConversationDurably() {
    ConversationController* conversations = Part(m_parts.conversations);
    return conversations && conversations->SaveConversation(false, true, true);
}

void FrameSessionView::UpdateThinkingPill() {
    if (HeaderController* header = Part(m_parts.header)) header->UpdateThinkingPill();
}

void FrameSessionView::UpdateContextMeter() {
    if (ContextMeterController* meter = Part(m_parts.contextMeter)) meter->Update();
}

void FrameSessionView::ShowConnectionLost() {
    StatusDot* dot = Part(m_parts.statusDot);
    if (!dot) return;
    dot->m_active = false;
    dot->Refresh();
}

bool FrameSessionView::AgentMode() const {
    HeaderController* header = Part(m_parts.header);
    return header && header->AgentMode();
}

int FrameSessionView::AgentStepCap() const {
    HeaderController* header = Part(m_parts.header);
    return header ? header->AgentStepCap() : 40;
}

// ------------------------------------------------------ target and model

ChatTarget FrameSessionView::ResolveTarget() {
    return Part(m_parts.switcher)->ResolveTargetForConversation();
}

std::string FrameSessionView::ActiveModelId() {
    return Part(m_parts.switcher)->ActiveModelId();
}

std::string FrameSessionView::SelectedModelId() const {
    ModelSwitcher* switcher = Part(m_parts.switcher);
    return switcher ? switcher->CurrentModelId() : std::string();
}

ToolProtocol FrameSessionView::CurrentToolProtocol() const {
    return m_parts.toolProtocol ? m_parts.toolProtocol() : kToolProtocolUnknown;
}

void FrameSessionView::AgentLoopEnded(AgentStopReason reason) {
    const std::string deferred = std::move(m_deferredModelSwitch);
    m_deferredModelSwitch.clear();
    if (deferred.empty() || reason != kAgentStopNormal || WindowClosing()) return;
    Part(m_parts.switcher)->SwitchToModel(deferred);
    FocusComposer();
}

std::string FrameSessionView::SetupConnection(const std::string& provider, const std::string& modelQuery) {
    return m_parts.setupConnection ? m_parts.setupConnection(provider, modelQuery) : kSetupUnavailable;
}

// ----------------------------------------------------------------- prompts

std::string FrameSessionView::BuildSystemPromptAddendum() {
    return std::string(
               "The latest user message begins with a [Session context: ...] line containing the current "
               "local date and "
               "time. Treat that as the present moment; never assume today's date from memory.\nTo connect "
               "an AI "
               "provider, the user opens Settings > Connections. API keys belong only in that dialog, never "
               "chat.\n"
               "Corvantis has persistent in-app reminders. In normal (non-agent) mode you cannot invoke the "
               "reminder "
               "tool yourself; if the user asks to set one, tell them to enable Agent mode, or they can use "
               "/reminder_create directly.\n\n") +
           Part(m_parts.session)->SkillDraft().Design().BuildDesignPrompt();
}

std::string FrameSessionView::BuildAgentSystemPrompt() {
    ChatSession& session = *Part(m_parts.session);
    SystemPromptInputs inputs;
    inputs.isDefaultWorkspace = m_parts.history->GetToolCwd().empty();
    inputs.workingDir = session.GetToolWorkingDirectory();
    inputs.projectContext = m_parts.projectContext->GetPromptContext();
    inputs.skillDesignContext = session.SkillDraft().Design().BuildDesignPrompt();
    inputs.safetySummary = ToolRegistry::Instance().SafetySummary();
    return CurrentToolProtocol() == kToolProtocolNative ? BuildNativeToolSystemPrompt(inputs)
                                                        : BuildXmlToolSystemPrompt(inputs);
}
