// Sending a message: the Send handler, the queue that holds a message while
// its model loads, composing the stored user message and starting the
// request.

#include <ctime>

#include <Poco/Logger.h>
#include <wx/button.h>
#include <wx/msgdlg.h>

#include "app/app_state.h"
#include "app/conversation_folders.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_title.h"
#include "conversation/pending_attachments.h"
#include "frame/conversation_controller.h"
#include "models/model_ids.h"
#include "frame/model_switcher.h"
#include "frame/my_frame.h"
#include "frame/send_queue_notice.h"
#include "frame/send_texts.h"
#include "frame/slash_commands.h"
#include "session/user_message_text.h"
#include "models/model_service.h"
#include "tools/core/tool_registry.h"
#include "session/skill_draft_turn.h"
#include "session/chat_session.h"
#include "transport/chat_request_client.h"
#include "widgets/chat_display.h"
#include "widgets/chat_input_ctrl.h"
#include "widgets/status_dot.h"
#include "widgets/ui_services.h"

// Skips this window's own entry and any sink without a busy callback, which could not be called.
bool MyFrame::AnyOtherWindowBusyOnLocalServer() const {
    for (const ModelServiceSink& sink : m_modelService->m_sinks)
        if (sink.frame != this && sink.busy && sink.busy() == FrameBusyKind::LocalServer) return true;
    return false;
}

std::string MyFrame::ComposerText() const {
    return LeftTrimMessageText(WxToUtf8(m_input->GetValue()));
}

void MyFrame::ClearComposer() {
    m_input->Clear();
    // The handler is called directly, so whatever depends on the text is up to date before
    // ClearComposer returns.
    wxCommandEvent changed(wxEVT_TEXT, m_input->GetId());
    OnInputTextChanged(changed);
}

bool MyFrame::IsConversationModelReady() const {
    return m_modelService->m_modelActive && m_modelSwitcher->InSync();
}

// A pending model takes precedence over the loaded one, so the budget already fits the model about
// to be used. A pending remote id gives 262144 even while a local model runs; a local one with
// contextLength 0 gives 8192.
int MyFrame::ContextBudgetTokens() const {
    const std::string id = m_modelSwitcher && !m_modelSwitcher->PendingModelId().empty()
                               ? m_modelSwitcher->PendingModelId()
                               : m_modelService->m_model;
    if (IsRemoteModelId(id)) return 262144;
    return m_app->Settings().contextLength > 0 ? m_app->Settings().contextLength : 8192;
}

// The order of the checks matters. While an approval is open the text is an answer to it, not a
// message, so that case comes before the busy test that would otherwise swallow it.
void MyFrame::OnSend(wxCommandEvent&) {
    if (m_fireworks) return;
    const std::string text = ComposerText();
    if (m_session->Busy() == SessionBusy::Approval) {
        if (text.empty()) return;
        const ApprovalReply reply = ParseApprovalReply(text);
        // An answer that can't be parsed stays in the composer and the approval stays open.
        if (reply == ApprovalReply::None) {
            m_display->AppendSystemMessage(kApprovalStillPendingText);
            FocusComposer();
            return;
        }
        ClearComposer();
        // The two flags are approval and its scope: Deny gives false and false, ApproveForChat
        // gives true and true, any other accepted reply gives true and false.
        m_session->ResolveApproval(reply != ApprovalReply::Deny, reply == ApprovalReply::ApproveForChat);
        return;
    }
    if (m_session->Busy() != SessionBusy::Idle || IsBusy()) return;
    if (m_queuedSend && m_queuedReadyAwaitingProtocol) {
        m_display->InsertSystemMessage(kModelReadyFinishingSetupText);
        return;
    }
    const bool hasAttachments = m_attachments->Count() > 0;
    if (text.empty() && !hasAttachments) return;

    // This is only a notice; the send goes on.
    if (IsConversationModelReady() && m_app->ActiveTarget().isLocal && AnyOtherWindowBusyOnLocalServer())
        m_display->AppendSystemMessage(kModelBusyElsewhereText);

    // A remote model chosen earlier is activated only now. Readiness is then asked again below
    // instead of being assumed, and a model still not ready falls through to the queue.
    if (!IsConversationModelReady() && m_modelSwitcher->HasPendingRemoteSelection()) {
        if (m_modelSwitcher->IsConversationModelUnmatched()) {
            m_display->AppendSystemMessage(m_modelSwitcher->UnmatchedConnectionMessage());
            return;
        }
        if (AnyOtherWindowBusyOnLocalServer() &&
            m_ui.ShowMessage(this, kInterruptForRemoteQuestion, kModelSwitchCaption,
                             wxYES_NO | wxICON_WARNING) != wxYES)
            return;
        if (!m_modelSwitcher->SelectRemoteModel(m_modelSwitcher->CurrentModelId())) return;
    }

    if (IsConversationModelReady()) {
        if (HandleSlashCommand(text, hasAttachments)) return;
        m_session->ComposeUserMessage(text, hasAttachments);
        m_session->StartChatRequest();
        return;
    }
    // Only one send can wait at a time. The text stays in the composer.
    if (m_queuedSend) {
        m_display->InsertSystemMessage(kModelStillLoadingText);
        return;
    }
    QueueSend();
}

// Queues the intention to send, not the text: DispatchQueuedPrompt reads the composer later. Three
// cases follow: a pending local file is loaded, the current local model is waited for, or nothing
// is queued and a notice explains why.
void MyFrame::QueueSend() {
    // Only a local model is loaded here; a remote selection is activated on send.
    if (IsRemoteModelId(m_modelSwitcher->PendingModelId())) m_modelSwitcher->ClearPendingModel();
    // Asked before TakePendingModel, so that answering No returns with the selection still
    // pending.
    if (LocalFileExists(m_modelSwitcher->PendingModelId()) && AnyOtherWindowBusyOnLocalServer() &&
        m_ui.ShowMessage(this, kInterruptForLocalQuestion, kModelSwitchCaption, wxYES_NO | wxICON_WARNING) !=
            wxYES)
        return;
    const std::string path = m_modelSwitcher->TakePendingModel();
    auto queueFor = [this](const std::string& modelId) {
        m_queuedSend = true;
        m_queuedModelId = modelId;
        m_sendButton->SetLabel(kQueuedButtonLabel);
        m_sendButton->Enable(false);
        if (m_sendButton->GetParent()) m_sendButton->GetParent()->Layout();
        m_display->AppendSystemMessage(LoadingModelText(ModelDisplayName(modelId)));
    };
    if (!path.empty()) {
        if (!LocalFileExists(path)) {
            m_display->AppendSystemMessage(kSavedModelMissingText);
            return;
        }
        if (m_protocolBadge) UpdateModelTooltip(kToolProtocolUnknown);
        // The previous model's protocol must not carry over to the new one. The unknown value is
        // also what lets OnToolProtocolTimeout fall back to XML.
        m_toolProtocol = kToolProtocolUnknown;
        m_statusDot->m_active = false;
        m_statusDot->Refresh();
        // The queue state is set before the load is requested, so a report that arrives during the
        // request already finds the queued send.
        queueFor(path);
        m_modelService->RequestLocalModel(path, m_modelService->LaunchOptions());
        return;
    }
    if (!m_modelService->m_model.empty() && m_app->ActiveTarget().isLocal) {
        const std::string model = m_modelService->m_model;
        queueFor(model);
        // After a failed start nothing is loading: sending tries again.
        m_modelService->RetryFailedLocalModel();
        return;
    }
    const std::string& chosen = m_modelSwitcher->CurrentModelId();
    m_display->AppendSystemMessage(
        SendQueueNotice({m_modelService->m_state == kModelServiceLoading && !m_modelService->m_modelActive,
                         chosen.empty() ? m_modelService->m_model : chosen}));
}

// Ends the wait and gives the Send button back. The timer is stopped before the early return, so
// it can't keep running when nothing is queued.
void MyFrame::ClearQueuedPrompt() {
    if (m_protocolWaitTimer.IsRunning()) m_protocolWaitTimer.Stop();
    if (!m_queuedSend) return;
    m_queuedSend = false;
    m_queuedReadyAwaitingProtocol = false;
    m_queuedModelId.clear();
    m_sendButton->SetLabel(kSendButtonLabel);
    m_sendButton->Enable(true);
    if (m_sendButton->GetParent()) m_sendButton->GetParent()->Layout();
}

// Clears the queue state first, so the button and flags are back to normal before a request
// starts. The composer is read now, which means edits made during loading are sent; a composer
// emptied meanwhile sends nothing. If another turn or conversation work got in first, only a
// notice appears.
void MyFrame::DispatchQueuedPrompt() {
    if (!m_queuedSend) return;
    ClearQueuedPrompt();
    if (m_session->IsTurnIdle() && !(m_conversations && m_conversations->IsBusy())) {
        const std::string text = ComposerText();
        const bool hasAttachments = m_attachments->Count() > 0;
        if ((!text.empty() || hasAttachments) && !HandleSlashCommand(text, hasAttachments)) {
            m_session->ComposeUserMessage(text, hasAttachments);
            m_session->StartChatRequest();
        }
        return;
    }
    m_display->InsertSystemMessage(kQueuedSendOvertakenText);
}

// Ends the wait for protocol detection: if the protocol is still unknown, XML is assumed, and the
// queued prompt goes out either way.
void MyFrame::OnToolProtocolTimeout(wxTimerEvent&) {
    if (m_closing || !m_queuedSend || !m_queuedReadyAwaitingProtocol) return;
    if (m_toolProtocol == kToolProtocolUnknown) {
        m_toolProtocol = kToolProtocolXml;
        if (m_protocolBadge) UpdateModelTooltip(kToolProtocolXml);
        if (m_app->Logger())
            m_app->Logger()->warning(
                "Tool protocol detection did not report in time for a queued prompt - sending with xml");
    }
    DispatchQueuedPrompt();
}

void MyFrame::ResetSkillDesign() {
    m_session->SkillDraft().Reset();
    ClearQueuedPrompt();
}

void MyFrame::FocusComposer() {
    if (m_closing || !m_input->IsEnabled()) return;
    Raise();
    m_input->SetFocus();
    m_input->SetInsertionPointEnd();
    m_input->Refresh();
}

void MyFrame::RestoreComposerFocusDeferred() {
    // The callbacks may run after the window is gone, so they test the shared flag before touching
    // any member. A weak pointer keeps them from prolonging the flag's life.
    std::weak_ptr<bool> alive = m_alive;
    CallAfter([this, alive] {
        if (auto flag = alive.lock(); !flag || !*flag) return;
        FocusComposer();
        // The second round runs on a later pass of the event loop and takes the focus back if
        // something moved it after the first.
        CallAfter([this, alive] {
            if (auto again = alive.lock(); again && *again) FocusComposer();
        });
    });
}
