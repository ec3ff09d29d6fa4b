// The composer as the session's view: its focus, clearing it after a send,
// the context budget of the next request, and the Skill draft's reset.
// Sending itself is the send controller's.

#include "app/app_state.h"
#include "frame/model_switcher.h"
#include "frame/my_frame.h"
#include "frame/send_controller.h"
#include "models/model_ids.h"
#include "models/model_service.h"
#include "session/chat_session.h"
#include "session/skill_draft_turn.h"
#include "widgets/chat_input_ctrl.h"

void MyFrame::ClearComposer() {
    m_input->Clear();
    wxCommandEvent changed(wxEVT_TEXT, m_input->GetId());
    OnInputTextChanged(changed);
}

int MyFrame::ContextBudgetTokens() const {
    const std::string id = m_modelSwitcher && !m_modelSwitcher->PendingModelId().empty()
                               ? m_modelSwitcher->PendingModelId()
                               : m_modelService->m_model;
    if (IsRemoteModelId(id)) return 262144;
    return m_app->Settings().contextLength > 0 ? m_app->Settings().contextLength : 8192;
}

void MyFrame::ResetSkillDesign() {
    m_session->SkillDraft().Reset();
    m_send->ClearQueuedPrompt();
}

void MyFrame::FocusComposer() {
    if (m_closing || !m_input->IsEnabled()) return;
    Raise();
    m_input->SetFocus();
    m_input->SetInsertionPointEnd();
    m_input->Refresh();
}

void MyFrame::RestoreComposerFocusDeferred() {
    std::weak_ptr<bool> alive = m_alive;
    CallAfter([this, alive] {
        if (auto flag = alive.lock(); !flag || !*flag) return;
        FocusComposer();
        CallAfter([this, alive] {
            if (auto again = alive.lock(); again && *again) FocusComposer();
        });
    });
}
