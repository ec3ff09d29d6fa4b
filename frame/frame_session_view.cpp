// The window as its chat session's view.

#include "frame/frame_session_view.h"

#include <wx/dialog.h>
#include <wx/window.h>

#include "agent/project_context_cache.h"
#include "app/app_state.h"
#include "conversation/chat_history.h"
#include "conversation/context_budget.h"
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
#include "widgets/chat_input_ctrl.h"
#include "widgets/status_dot.h"

namespace {

// Gives null both when no lookup was supplied and when the part does not exist yet, so callers
// need a single test. The result is fetched anew at each use and not kept.
template <typename T>
T* Part(const std::function<T*()>& lookup) {
    return lookup ? lookup() : nullptr;
}

}  // namespace

// The raw pointers in Parts are borrowed: nothing here deletes them, so their owners must keep
// them alive while this view is in use.
FrameSessionView::FrameSessionView(Parts parts) : m_parts(std::move(parts)) {}

// --------------------------------------------------------- busy controls

void FrameSessionView::ShowBusy(bool busy) {
    if (SendController* send = Part(m_parts.send)) send->ShowSendControls(busy, !busy);
    if (!busy) {
        ChatInputCtrl* input = Part(m_parts.input);
        // Focus returns only when the work ends. Unlike FocusComposer, this neither raises the
        // window nor moves the insertion point.
        if (input && input->IsEnabled()) input->SetFocus();
    }
}

void FrameSessionView::ShowApprovalPending(bool pending) {
    if (SendController* send = Part(m_parts.send)) send->SetApprovalPending(pending);
}

// -------------------------------------------------------------- composer

void FrameSessionView::FocusComposer() {
    ChatInputCtrl* input = Part(m_parts.input);
    if (Closing() || !input || !input->IsEnabled()) return;
    // A dialog still up keeps its own focus (one dialog can open another).
    for (wxWindow* window : wxTopLevelWindows) {
        // Only a modal dialog stops the focus change; a modeless one that is open does not.
        if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog && dialog->IsModal()) return;
    }
    // Raised only after all the checks, so a call that is turned down does not bring the window
    // forward.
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

// ------------------------------------------------ header, meter, status dot

void FrameSessionView::SaveConversation() {
    // The result is dropped here; a caller that must know whether the save worked uses
    // SaveConversationDurably.
    if (ConversationController* conversations = Part(m_parts.conversations))
        conversations->SaveConversation(true, false, true);
}

bool FrameSessionView::SaveConversationDurably() {
    ConversationController* conversations = Part(m_parts.conversations);
    // With no controller yet this is false, so the caller is told that nothing was saved.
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
    // Set before Refresh, so the repaint it requests finds the new state.
    dot->m_active = false;
    dot->Refresh();
}

void FrameSessionView::SkillsChanged() {
    // Invalidated before the strip is refreshed, so a refresh that consults the cache does not
    // meet the old entry.
    if (m_parts.projectContext) m_parts.projectContext->Invalidate();
    if (m_parts.refreshProjectStrip) m_parts.refreshProjectStrip();
}

bool FrameSessionView::AgentMode() const {
    HeaderController* header = Part(m_parts.header);
    return header && header->AgentMode();
}

int FrameSessionView::AgentStepCap() const {
    HeaderController* header = Part(m_parts.header);
    // 40 steps apply until the header exists.
    return header ? header->AgentStepCap() : 40;
}

// ------------------------------------------------------ a turn's inputs

TurnInputs FrameSessionView::AskTurnInputs() {
    return Inputs(false);
}

// AskTurnInputs passes false, so project text is gathered only in agent mode;
// BuildAgentSystemPrompt passes true to have it in either mode. The switcher, models and app are
// used without a null test, so all three must exist before a turn's inputs are asked for.
TurnInputs FrameSessionView::Inputs(bool withProjectContext) {
    TurnInputs inputs;
    ModelSwitcher* switcher = Part(m_parts.switcher);
    inputs.target = switcher->ResolveTargetForConversation();
    inputs.modelId = switcher->ActiveModelId();
    inputs.agentMode = AgentMode();
    inputs.stepCap = AgentStepCap();
    inputs.toolProtocol = CurrentToolProtocol();
    // The model being switched to counts: the request goes to it.
    const std::string budgetModel =
        !switcher->PendingModelId().empty() ? switcher->PendingModelId() : m_parts.models->SelectedModel();
    // With model A selected and a switch to B pending, the budget is worked out for B; with
    // nothing pending, for A.
    inputs.contextBudgetTokens =
        ContextBudgetTokens(IsRemoteModelId(budgetModel), m_parts.app->Settings().contextLength);
    // Both must hold: an active model is not enough while the switcher is out of sync.
    inputs.modelReady = m_parts.models->IsModelActive() && switcher->InSync();
    inputs.windowBusy = m_parts.windowBusy && m_parts.windowBusy();
    // Otherwise the field keeps its default and the cache is not asked.
    if ((inputs.agentMode || withProjectContext) && m_parts.projectContext)
        inputs.projectContext = m_parts.projectContext->GetPromptContext();
    return inputs;
}

ToolProtocol FrameSessionView::CurrentToolProtocol() const {
    return m_parts.toolProtocol ? m_parts.toolProtocol() : kToolProtocolUnknown;
}

std::string FrameSessionView::BuildAgentSystemPrompt() {
    // Needs the session to exist, as the pointer is used untested.
    return Part(m_parts.session)->AgentPromptFor(Inputs(true));
}

void FrameSessionView::AgentLoopEnded(AgentStopReason reason) {
    // Taken out before any check, so a held switch lasts for one turn end only. If the turn stops
    // for another reason than kAgentStopNormal, the choice is dropped and a later normal end does
    // not apply it. The clear() is needed because a moved-from string has no guaranteed content.
    const std::string deferred = std::move(m_deferredModelSwitch);
    m_deferredModelSwitch.clear();
    if (deferred.empty() || reason != kAgentStopNormal || Closing()) return;
    // Works on the local copy, so a switch deferred anew during this call is not wiped.
    Part(m_parts.switcher)->SwitchToModel(deferred);
    FocusComposer();
}

std::string FrameSessionView::SetupConnection(const std::string& provider, const std::string& modelQuery) {
    // Without a setup callback the caller still gets a text to show, kSetupUnavailable.
    return m_parts.setupConnection ? m_parts.setupConnection(provider, modelQuery) : kSetupUnavailable;
}
