// The Send handler, the queue that holds a message while its model loads,
// the send and stop controls, and the fireworks.

#include "frame/send_controller.h"

#include <random>

#include <Poco/Logger.h>
#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "app/app_state.h"
#include "app/path_helpers.h"
#include "conversation/pending_attachments.h"
#include "frame/model_switcher.h"
#include "frame/send_queue_notice.h"
#include "frame/slash_command_texts.h"
#include "frame/send_texts.h"
#include "frame/slash_commands.h"
#include "models/model_ids.h"
#include "models/model_service.h"
#include "session/chat_session.h"
#include "session/user_message_text.h"
#include "widgets/chat_display.h"
#include "widgets/chat_input_ctrl.h"
#include "widgets/fireworks_animation.h"
#include "widgets/status_dot.h"
#include "widgets/ui_services.h"

// m_parts is declared before the timers and so is filled first; they must take the window from it,
// as `parts` has been moved from. Both timers send their events to the same window, and the ids
// tell the two handlers apart.
SendController::SendController(Parts parts)
    : m_parts(std::move(parts)),
      m_protocolWaitTimer(m_parts.window, kProtocolWaitTimerId),
      m_animationTimer(m_parts.window, kAnimationTimerId) {
    m_parts.window->Bind(wxEVT_TIMER, &SendController::OnAnimationTimer, this, kAnimationTimerId);
    m_parts.window->Bind(wxEVT_TIMER, &SendController::OnToolProtocolTimeout, this, kProtocolWaitTimerId);
}

SendController::~SendController() {
    // The window holds handlers that point to this object. Left bound, a later timer event would
    // call into a destroyed controller.
    m_parts.window->Unbind(wxEVT_TIMER, &SendController::OnAnimationTimer, this, kAnimationTimerId);
    m_parts.window->Unbind(wxEVT_TIMER, &SendController::OnToolProtocolTimeout, this, kProtocolWaitTimerId);
}

bool SendController::AnyOtherWindowBusyOnLocalServer() const {
    return m_parts.models->AnyOtherWindowBusyOnLocalServer(m_parts.window);
}

std::string SendController::ComposerText() const {
    return LeftTrimMessageText(WxToUtf8(m_parts.input->GetValue()));
}

bool SendController::IsConversationModelReady() const {
    return m_parts.models->IsModelActive() && m_parts.switcher->InSync();
}

void SendController::LayoutInputRow() {
    if (m_parts.inputRow) m_parts.inputRow->Layout();
}

void SendController::ShowSendControls(bool busy, bool composerEnabled) {
    m_parts.sendButton->Show(!busy);
    m_parts.stopButton->Show(busy);
    m_parts.input->Enable(composerEnabled);
    // Entries of idleButtons may be null and are skipped.
    for (wxButton* button : m_parts.idleButtons)
        if (button) button->Enable(!busy);
    LayoutInputRow();
    if (m_parts.inputPanel) m_parts.inputPanel->Layout();
}

void SendController::SetApprovalPending(bool pending) {
    if (m_parts.display) m_parts.display->SetInteractive(true);
    m_parts.sendButton->Show(!pending);
    m_parts.stopButton->Show(pending);
    // The composer stays enabled while an approval waits because the answer can be typed there;
    // Send then reads it as a reply.
    m_parts.input->Enable(true);
    for (wxButton* button : m_parts.idleButtons)
        if (button) button->Enable(!pending);
    LayoutInputRow();
    m_parts.input->SetFocus();
}

// The order of the tests matters. An approval is answered before the busy test, because that state
// is itself not Idle and would be turned away there. Activating a remote model comes before the
// ready test, so a message can go out in the same call.
void SendController::Send() {
    if (m_fireworks) return;
    ChatSession& session = *m_parts.session;
    ChatDisplay& display = *m_parts.display;
    ModelSwitcher& switcher = *m_parts.switcher;
    const std::string text = ComposerText();
    if (session.Busy() == SessionBusy::Approval) {
        if (text.empty()) return;
        const ApprovalReply reply = ParseApprovalReply(text);
        if (reply == ApprovalReply::None) {
            display.AppendSystemMessage(kApprovalStillPendingText);
            m_parts.focusComposer();
            return;
        }
        m_parts.clearComposer();
        // Deny gives (false, false), ApproveForChat gives (true, true), and the remaining replies
        // approve just this once with (true, false).
        session.ResolveApproval(reply != ApprovalReply::Deny, reply == ApprovalReply::ApproveForChat);
        return;
    }
    if (session.Busy() != SessionBusy::Idle || m_parts.windowBusy()) return;
    // The queued message only waits for its protocol now; a second Send changes nothing and shows
    // a notice.
    if (m_queuedSend && m_queuedReadyAwaitingProtocol) {
        display.InsertSystemMessage(kModelReadyFinishingSetupText);
        return;
    }
    const bool hasAttachments = m_parts.attachments->Count() > 0;
    if (text.empty() && !hasAttachments) return;

    // This is only a notice; the message is still sent below.
    if (IsConversationModelReady() && m_parts.app->ActiveTarget().isLocal &&
        AnyOtherWindowBusyOnLocalServer())
        display.AppendSystemMessage(kModelBusyElsewhereText);

    if (!IsConversationModelReady() && switcher.HasPendingRemoteSelection()) {
        if (switcher.IsConversationModelUnmatched()) {
            display.AppendSystemMessage(switcher.UnmatchedConnectionMessage());
            return;
        }
        if (AnyOtherWindowBusyOnLocalServer() &&
            m_parts.ui->ShowMessage(m_parts.window, kInterruptForRemoteQuestion, kModelSwitchCaption,
                                    wxYES_NO | wxICON_WARNING) != wxYES)
            return;
        if (!switcher.SelectRemoteModel(switcher.CurrentModelId())) return;
    }

    // Asked again rather than remembered, since SelectRemoteModel above may have made the model
    // ready.
    if (IsConversationModelReady()) {
        if (m_parts.handleSlashCommand(text, hasAttachments)) return;
        session.ComposeUserMessage(text, hasAttachments);
        session.StartChatRequest();
        return;
    }
    // One message can wait at a time, and no text is stored for it: DispatchQueuedPrompt reads the
    // composer when the model is ready, so edits made while loading are sent too.
    if (m_queuedSend) {
        display.InsertSystemMessage(kModelStillLoadingText);
        return;
    }
    QueueSend();
}

void SendController::QueueSend() {
    ModelSwitcher& switcher = *m_parts.switcher;
    ModelService& models = *m_parts.models;
    ChatDisplay& display = *m_parts.display;
    // Only a local model is loaded here; a remote selection is activated on send.
    if (IsRemoteModelId(switcher.PendingModelId())) switcher.ClearPendingModel();
    // Asked before TakePendingModel, so answering No leaves the pending choice in place.
    if (LocalFileExists(switcher.PendingModelId()) && AnyOtherWindowBusyOnLocalServer() &&
        m_parts.ui->ShowMessage(m_parts.window, kInterruptForLocalQuestion, kModelSwitchCaption,
                                wxYES_NO | wxICON_WARNING) != wxYES)
        return;
    const std::string path = switcher.TakePendingModel();
    auto queueFor = [this, &display](const std::string& modelId) {
        m_queuedSend = true;
        m_queuedModelId = modelId;
        m_parts.sendButton->SetLabel(kQueuedButtonLabel);
        m_parts.sendButton->Enable(false);
        if (m_parts.sendButton->GetParent()) m_parts.sendButton->GetParent()->Layout();
        display.AppendSystemMessage(LoadingModelText(ModelDisplayName(modelId)));
    };
    if (!path.empty()) {
        // Nothing has been queued yet, so the Send button stays usable after this message.
        if (!LocalFileExists(path)) {
            display.AppendSystemMessage(kSavedModelMissingText);
            return;
        }
        // The known protocol belonged to the previous model. OnToolProtocolTimeout falls back to
        // xml only if it finds the value still unknown.
        m_parts.setToolProtocol(kToolProtocolUnknown);
        m_parts.statusDot->m_active = false;
        m_parts.statusDot->Refresh();
        // The queue is marked before the load is requested, so its flags are already set should an
        // answer come back during the call.
        queueFor(path);
        models.RequestLocalModel(path, models.LaunchOptions());
        return;
    }
    // No new model was picked, but a local one is selected: the message waits for that one.
    if (!models.SelectedModel().empty() && m_parts.app->ActiveTarget().isLocal) {
        const std::string model = models.SelectedModel();
        queueFor(model);
        // After a failed start nothing is loading: sending tries again.
        models.RetryFailedLocalModel();
        return;
    }
    const std::string& chosen = switcher.CurrentModelId();
    // Nothing can be queued here. The notice gets the conversation's model, or the selected one if
    // the conversation names none.
    display.AppendSystemMessage(
        SendQueueNotice({models.IsLoading(), chosen.empty() ? models.SelectedModel() : chosen}));
}

void SendController::AwaitProtocolForQueued() {
    m_queuedReadyAwaitingProtocol = true;
    // Waits at most 15 seconds; after that OnToolProtocolTimeout sends the message anyway.
    m_protocolWaitTimer.StartOnce(15000);
}

void SendController::ClearQueuedPrompt() {
    // Stopped ahead of the queue test, so a running wait ends even when nothing is queued.
    if (m_protocolWaitTimer.IsRunning()) m_protocolWaitTimer.Stop();
    if (!m_queuedSend) return;
    m_queuedSend = false;
    m_queuedReadyAwaitingProtocol = false;
    m_queuedModelId.clear();
    m_parts.sendButton->SetLabel(kSendButtonLabel);
    m_parts.sendButton->Enable(true);
    if (m_parts.sendButton->GetParent()) m_parts.sendButton->GetParent()->Layout();
}

void SendController::DispatchQueuedPrompt() {
    if (!m_queuedSend) return;
    // Cleared first, which restores the Send button and makes a second dispatch return at once.
    ClearQueuedPrompt();
    ChatSession& session = *m_parts.session;
    if (session.IsTurnIdle() && !m_parts.conversationsBusy()) {
        const std::string text = ComposerText();
        const bool hasAttachments = m_parts.attachments->Count() > 0;
        // The composer may have been emptied meanwhile, and then nothing is sent. A handled slash
        // command also ends here.
        if ((!text.empty() || hasAttachments) && !m_parts.handleSlashCommand(text, hasAttachments)) {
            session.ComposeUserMessage(text, hasAttachments);
            session.StartChatRequest();
        }
        return;
    }
    // Another operation got in first. The text is not cleared here, so the user can send it again.
    m_parts.display->InsertSystemMessage(kQueuedSendOvertakenText);
}

void SendController::OnToolProtocolTimeout(wxTimerEvent&) {
    // A timer event can arrive after the queue was cleared, so both flags are tested again.
    if (Closing() || !m_queuedSend || !m_queuedReadyAwaitingProtocol) return;
    // A protocol detected in the meantime is kept.
    if (m_parts.toolProtocol() == kToolProtocolUnknown) {
        m_parts.setToolProtocol(kToolProtocolXml);
        if (m_parts.app->Logger())
            m_parts.app->Logger()->warning(
                "Tool protocol detection did not report in time for a queued prompt - sending with xml");
    }
    DispatchQueuedPrompt();
}

void SendController::StartFireworks() {
    m_parts.display->AppendSystemMessage(kFireworksText);
    std::random_device device;
    m_fireworks.reset();
    // While this object exists Send returns at once.
    m_fireworks = std::make_unique<FireworksAnimation>(device());
    m_fireworks->Restart();
    m_animationTimer.Start(m_fireworks->FrameIntervalMs());
}

void SendController::StopFireworks() {
    // The timer stops before the animation it steps is freed.
    if (m_animationTimer.IsRunning()) m_animationTimer.Stop();
    m_fireworks.reset();
    if (m_parts.display) m_parts.display->EndAnimation();
}

void SendController::OnAnimationTimer(wxTimerEvent&) {
    if (Closing()) return;
    if (!m_fireworks) {
        m_animationTimer.Stop();
        return;
    }
    if (!m_fireworks->Step()) {
        StopFireworks();
        // StopFireworks has freed the animation, so going on to the frame below would use a null
        // pointer.
        return;
    }
    m_parts.display->ShowAnimationFrame(m_fireworks->GetCells());
}
