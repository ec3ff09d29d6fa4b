// Sending a message: the Send handler, the queue that holds a message while
// its model loads, composing the stored user message and starting the
// request.

#include <ctime>

#include <Poco/Logger.h>
#include <wx/button.h>
#include <wx/msgdlg.h>

#include "app/app_state.h"
#include "app/conversation_folders.h"
#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_title.h"
#include "conversation/pending_attachments.h"
#include "frame/conversation_controller.h"
#include "frame/model_ids.h"
#include "frame/model_switcher.h"
#include "frame/my_frame.h"
#include "frame/slash_commands.h"
#include "frame/user_message_text.h"
#include "models/model_service.h"
#include "tools/core/tool_registry.h"
#include "projects/skill_design_session.h"
#include "transport/chat_request_client.h"
#include "widgets/chat_display.h"
#include "widgets/chat_input_ctrl.h"
#include "widgets/status_dot.h"
#include "widgets/ui_services.h"

bool MyFrame::AnyOtherWindowBusyOnLocalServer() const {
    for (const ModelServiceSink& sink : m_modelService->m_sinks)
        if (sink.frame != this && sink.busy && sink.busy() == FrameBusyKind::LocalServer) return true;
    return false;
}

std::string MyFrame::ComposerText() const { return LeftTrimMessageText(WxToUtf8(m_input->GetValue())); }

void MyFrame::ClearComposer() {
    m_input->Clear();
    wxCommandEvent changed(wxEVT_TEXT, m_input->GetId());
    OnInputTextChanged(changed);
}

bool MyFrame::IsConversationModelReady() const {
    return m_modelService->m_modelActive && m_modelSwitcher->InSync();
}

int MyFrame::ContextBudgetTokens() const {
    const std::string id =
        m_modelSwitcher && !m_modelSwitcher->m_pendingModelId.empty() ? m_modelSwitcher->m_pendingModelId
                                                                       : m_modelService->m_model;
    if (IsRemoteModelId(id)) return 262144;
    return m_app->m_contextLength > 0 ? m_app->m_contextLength : 8192;
}

void MyFrame::OnSend(wxCommandEvent&) {
    if (m_fireworks) return;
    const std::string text = ComposerText();
    if (m_busyState == 7) {
        if (text.empty()) return;
        const ApprovalReply reply = ParseApprovalReply(text);
        if (reply == ApprovalReply::None) {
            m_display->AppendSystemMessage(
                "Approval is still pending. Use the buttons above, or type approve / allow once / deny. Your draft "
                "is kept in the input box.");
            FocusComposer();
            return;
        }
        ClearComposer();
        ResolveApproval(reply != ApprovalReply::Deny, reply == ApprovalReply::ApproveForChat);
        return;
    }
    if (m_busyState != 0 || IsBusy()) return;
    if (m_queuedSend && m_queuedReadyAwaitingProtocol) {
        m_display->InsertSystemMessage(
            "Model is ready " GLYPH_EM_DASH " finishing setup, your message will send in a moment.");
        return;
    }
    const bool hasAttachments = m_attachments->Count() > 0;
    if (text.empty() && !hasAttachments) return;

    if (IsConversationModelReady() && m_app->m_activeTarget.m_isLocal && AnyOtherWindowBusyOnLocalServer())
        m_display->AppendSystemMessage(
            "Model busy in another window " GLYPH_EM_DASH
            " this reply will start when that response finishes.");

    if (!IsConversationModelReady() && m_modelSwitcher->HasPendingRemoteSelection()) {
        if (m_modelSwitcher->m_unmatchedConversationModel) {
            m_display->AppendSystemMessage(m_modelSwitcher->UnmatchedConnectionMessage());
            return;
        }
        if (AnyOtherWindowBusyOnLocalServer() &&
            m_ui.ShowMessage(
                this,
                "Another window is generating on the local model. Activating this conversation's "
                "remote model will interrupt it.\n\nSwitch anyway?",
                "Model Switch", wxYES_NO | wxICON_WARNING) != wxYES)
            return;
        if (!m_modelSwitcher->SelectRemoteModel(m_modelSwitcher->m_currentModelId)) return;
    }

    if (IsConversationModelReady()) {
        if (HandleSlashCommand(text, hasAttachments)) return;
        ComposeUserMessage(text, hasAttachments);
        StartChatRequest();
        return;
    }
    if (m_queuedSend) {
        m_display->InsertSystemMessage("Model is still loading " GLYPH_EM_DASH
                                       " your message will send when it's ready.");
        return;
    }
    QueueSend();
}

void MyFrame::QueueSend() {
    // Only a local model is loaded here; a remote selection is activated on send.
    std::string& pending = m_modelSwitcher->m_pendingModelId;
    if (IsRemoteModelId(pending)) pending.clear();
    if (LocalFileExists(pending) && AnyOtherWindowBusyOnLocalServer() &&
        m_ui.ShowMessage(
            this,
            "Another window is generating on the local model. Loading this conversation's model will "
            "interrupt it.\n\nLoad anyway?",
            "Model Switch", wxYES_NO | wxICON_WARNING) != wxYES)
        return;
    const std::string path = std::move(pending);
    pending.clear();
    auto queueFor = [this](const std::string& modelId) {
        m_queuedSend = true;
        m_queuedModelId = modelId;
        m_sendButton->SetLabel("Queued");
        m_sendButton->Enable(false);
        if (m_sendButton->GetParent()) m_sendButton->GetParent()->Layout();
        m_display->AppendSystemMessage("Loading " + ModelDisplayName(modelId) +
                                       GLYPH_ELLIPSIS " your message will send when it's ready.");
    };
    if (!path.empty()) {
        if (!LocalFileExists(path)) {
            m_display->AppendSystemMessage(
                "The saved model for this conversation was not found. Choose a model from Settings or the model "
                "pill, then send again.");
            return;
        }
        if (m_protocolBadge) UpdateModelTooltip(0);
        m_toolProtocol = kToolProtocolUnknown;
        m_statusDot->m_active = false;
        m_statusDot->Refresh();
        queueFor(path);
        // The server launch belongs to the model service, which cannot start
        // llama-server in this build yet.
        if (m_app->m_logger)
            m_app->m_logger->warning("model: local model start requested but not available: " + path);
        return;
    }
    if (!m_modelService->m_model.empty() && m_app->m_activeTarget.m_isLocal) {
        queueFor(m_modelService->m_model);
        return;
    }
    m_display->AppendSystemMessage("Server is still loading the model. Please wait...");
}

void MyFrame::ClearQueuedPrompt() {
    if (m_protocolWaitTimer.IsRunning()) m_protocolWaitTimer.Stop();
    if (!m_queuedSend) return;
    m_queuedSend = false;
    m_queuedReadyAwaitingProtocol = false;
    m_queuedModelId.clear();
    m_sendButton->SetLabel("Send");
    m_sendButton->Enable(true);
    if (m_sendButton->GetParent()) m_sendButton->GetParent()->Layout();
}

void MyFrame::DispatchQueuedPrompt() {
    if (!m_queuedSend) return;
    ClearQueuedPrompt();
    if (m_busyState == 0 && !(m_conversations && m_conversations->IsBusy()) && !m_agentTurnActive) {
        const std::string text = ComposerText();
        const bool hasAttachments = m_attachments->Count() > 0;
        if ((!text.empty() || hasAttachments) && !HandleSlashCommand(text, hasAttachments)) {
            ComposeUserMessage(text, hasAttachments);
            StartChatRequest();
        }
        return;
    }
    m_display->InsertSystemMessage(
        "Another operation started before the model finished loading. Your message is still in the input box.");
}

void MyFrame::OnToolProtocolTimeout(wxTimerEvent&) {
    if (m_closing || !m_queuedSend || !m_queuedReadyAwaitingProtocol) return;
    if (m_toolProtocol == kToolProtocolUnknown) {
        m_toolProtocol = kToolProtocolXml;
        if (m_protocolBadge) UpdateModelTooltip(1);
        if (m_app->m_logger)
            m_app->m_logger->warning("Tool protocol detection did not report in time for a queued prompt - sending with xml");
    }
    DispatchQueuedPrompt();
}

void MyFrame::ResetSkillDesign() {
    if (m_skillDesign) m_skillDesign->Reset();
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
    std::weak_ptr<bool> alive = m_alive;
    CallAfter([this, alive] {
        if (auto flag = alive.lock(); !flag || !*flag) return;
        FocusComposer();
        CallAfter([this, alive] {
            if (auto again = alive.lock(); again && *again) FocusComposer();
        });
    });
}

void MyFrame::ComposeUserMessage(std::string text, bool hasAttachments) {
    const std::vector<PendingAttachment>& items = m_attachments->Items();
    bool anyImage = false;
    bool anyText = false;
    for (const PendingAttachment& item : items) {
        anyImage = anyImage || item.kind == PendingAttachmentKind::Image;
        anyText = anyText || item.kind == PendingAttachmentKind::Text;
    }
    if (text.empty() && hasAttachments) text = DefaultAttachmentPrompt(items.size(), anyImage, anyText);

    std::vector<AttachmentInfo> infos = m_attachments->BuildAttachmentInfos();
    std::vector<std::string> imagePaths;
    if (anyImage) {
        if (m_history->m_filePath.empty()) m_history->m_filePath = NewConversationFilePath();
        std::string title = m_history->m_title;
        if (title.empty() || title == "Untitled conversation" || title.rfind("[Session context:", 0) == 0)
            title = m_history->DeriveTitleFromFirstUserMessage();
        if (title == "Untitled conversation") title = SpecialTitleForRequest(text);
        GetOrCreateConversationFolder(m_history->m_filePath, title);
        const std::string folder = GetConversationFolder(m_history->m_filePath);
        m_attachments->SaveImagesToDisk(JoinPath(folder, "attachments"), "attachments",
                                        static_cast<unsigned>(m_history->m_messages.size()), infos);
        for (const AttachmentInfo& info : infos)
            if (!info.storage_path.empty()) imagePaths.push_back(folder + "/" + info.storage_path);
    }

    if (hasAttachments) {
        std::string names;
        for (const std::string& name : m_attachments->DisplayNames()) names += (names.empty() ? "" : ", ") + name;
        m_display->AppendUserMessage("[" + names + "] " + text, std::string(), imagePaths);
    } else {
        m_display->AppendUserMessage(text, std::string(), {});
    }
    ClearComposer();

    const ChatTarget target = m_modelSwitcher->ResolveTargetForConversation();
    const bool toolsAllowed = !target.m_imageOutput && !target.m_noTools;
    text = m_attachments->AppendTextBlocks(text, m_agentMode && toolsAllowed);
    text = m_attachments->AppendLargeTextReferences(text);
    text = m_attachments->AppendPdfNotes(text, m_agentMode);
    text = m_attachments->AppendSpreadsheetNotes(text, m_agentMode);
    text = m_attachments->AppendWordNotes(text, m_agentMode);
    text = m_attachments->AppendCsvNotes(text, m_agentMode);
    text = m_attachments->AppendZipNotes(text, m_agentMode);

    m_history->AppendUserMessage(WithSessionContext(text, std::time(nullptr)), std::string(), infos);
}

void MyFrame::StartChatRequest() {
    const std::string modelId = m_modelSwitcher->ActiveModelId();
    const ChatTarget target = m_modelSwitcher->ResolveTargetForConversation();
    const bool toolsAllowed = !target.m_imageOutput && !target.m_noTools;
    m_history->m_reasoningDialect = target.m_reasoningDialect;
    m_history->m_useResponses = target.m_useResponses;

    if (!target.m_isLocal && !target.m_imageOutput && m_history->m_thinkLevel == ThinkLevel::Off &&
        target.m_reasoningDialect == kReasoningOpenAi && target.m_modelId == "gpt-6-astra") {
        m_history->m_thinkLevel = ThinkLevel::Low;
        m_history->m_dirty = true;
        ++m_history->m_changeCounter;
        UpdateThinkingPill();
        m_display->AppendSystemMessage(
            "This model does not support Thinking Off. Changed this conversation to Low, its lowest supported "
            "reasoning effort.");
        m_conversations->SaveConversation(true, false, true);
    }
    if (m_agentMode && !toolsAllowed)
        m_display->AppendSystemMessage(target.m_imageOutput
                                           ? "image model: agent tools are disabled for this turn."
                                           : "chat/reasoning-only model: agent tools are disabled for this turn.");

    // An agent turn streams through the tool-call detector so in-text call
    // markup stays out of the transcript, and its replies go to the loop.
    const bool agentTurn = m_agentMode && toolsAllowed;
    const bool nativeTools = agentTurn && m_toolProtocol == kToolProtocolNative;
    m_history->SetActiveWorkingDirectory(GetToolWorkingDirectory());
    std::string body = m_history->BuildChatRequestJson(
        modelId, true, agentTurn ? BuildAgentSystemPrompt() : BuildSystemPromptAddendum(), ContextBudgetTokens(),
        nativeTools ? ToolRegistry::Instance().BuildNativeToolsJson() : std::string(), nativeTools, agentTurn,
        agentTurn ? false : target.m_imageOutput);
    if (m_attachments->HasKind(PendingAttachmentKind::Image) && !m_history->m_lastRequestHasAttachmentImages)
        body = m_attachments->InjectImagesIntoRequest(body);
    if (m_app->m_logger) m_app->m_logger->debug("Request sent (" + std::to_string(body.size()) + " bytes)");

    const size_t messageCount = m_history->m_messages.size();
    m_history->m_streamText.clear();
    m_history->m_streamPending = 0;
    m_history->AppendAssistantMessage(std::string(), modelId);
    m_display->BeginStreamingBlock(ModelDisplayName(modelId), m_app->m_theme.assistantName);

    if (m_history->m_filePath.empty()) m_history->m_filePath = NewConversationFilePath();
    // The folder exists from the first request on, so the first reply's
    // statistics have somewhere to go.
    GetOrCreateConversationFolder(m_history->m_filePath, m_history->EffectiveTitle());
    m_modelService->NoteSlotOwner(this, m_history->m_filePath);

    if (agentTurn) {
        m_toolCallDetector.Reset();
        m_shownVisibleLength = 0;
        m_agentTurnActive = true;
        BeginAgentTurn();
    }
    ResetStreamBuffer();
    ++m_requestId;
    m_busyState = 1;
    m_display->SetInteractive(false);
    ShowSendControls(true, false);

    if (m_app->m_logger) {
        const char* protocol = m_toolProtocol == kToolProtocolNative ? "native protocol"
                               : m_toolProtocol == kToolProtocolXml  ? "xml protocol"
                                                                     : "protocol unknown";
        const bool tools = body.find("\"tools\":") != std::string::npos;
        m_app->m_logger->information(std::string("Request shape (") + protocol + "): tools=" +
                                     (tools ? "yes" : "no") + ", messages=" + std::to_string(messageCount) +
                                     ", body=" + std::to_string(body.size()) + " bytes");
        m_app->m_logger->debug("Outbound chat projection (target " + target.m_chatPath + "; " + protocol +
                               "): " + RequestBodyForLog(body));
    }

    if (m_requestClient->Start(target, body, m_requestId)) {
        m_attachments->Clear();
        return;
    }
    if (m_agentTurnActive) StopAgentTurn(kAgentStopStreamError);
    SetBusyState(false);
    m_display->AppendSystemMessage("Failed to start chat request");
    m_history->RemoveLastAssistantMessage();
}
