// The chat session: construction, busy state, sending, Stop and the close
// cut-off, and the statistics files. The tools outside the loop and the
// agent trace are in chat_session_tools.cpp.

#include "session/chat_session.h"

#include <ctime>

#include <Poco/Logger.h>

#include "agent/agent_loop.h"
#include "agent/tool_result_controller.h"
#include "tools/core/background_tool_executor.h"
#include "app/app_state.h"
#include "app/conversation_folders.h"
#include "app/events.h"
#include "app/model_capabilities.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_title.h"
#include "conversation/current_history.h"
#include "conversation/pending_attachments.h"
#include "models/local_server_manager.h"
#include "models/model_service.h"
#include "session/agent_trace.h"
#include "session/chat_session_view.h"
#include "models/model_ids.h"
#include "session/session_timer.h"
#include "session/skill_draft_turn.h"
#include "session/chat_transcript.h"
#include "session/turn_prompts.h"
#include "session/turn_stats_file.h"
#include "session/user_message_text.h"
#include "tools/core/cmd_result.h"
#include "tools/core/py_session_result.h"
#include "tools/core/python_run_result.h"
#include "tools/core/tool_registry.h"
#include "tools/core/wait_executor.h"
#include "tools/core/web_fetch_result.h"
#include "transport/chat_request_client.h"

// Members are built in the order the class declares them, not the order of this list: m_alive
// comes before the request client that takes it, and the history before its users. The client gets
// the member m_alive because the parameter has been moved from by then. The lambdas read m_history
// when they are called, so they follow a replaced conversation.
ChatSession::ChatSession(const SessionServices& services, ChatSessionView& view, ChatTranscript& transcript,
                         std::unique_ptr<SessionTimer> flushTimer, PendingAttachments* attachments,
                         std::shared_ptr<bool> alive, const wxEvtHandler* slotOwner)
    : m_services(services),
      m_app(services.app),
      m_view(view),
      m_transcript(transcript),
      m_flushTimer(std::move(flushTimer)),
      m_attachments(attachments),
      m_alive(std::move(alive)),
      m_slotOwner(slotOwner ? slotOwner : this),
      m_history(std::make_unique<ChatHistory>()),
      m_requestClient(std::make_unique<ChatRequestClient>(this, m_alive)),
      m_toolResults(std::make_unique<ToolResultController>(
          this, CurrentHistory([this] { return m_history.get(); }), ToolResultRoutes())),
      m_agentTrace(std::make_unique<AgentTraceWriter>([this] { return OpenAgentTrace(); })) {
    // The initializer list has already run by this point, so nothing in it may dereference m_app;
    // everything after this line may.
    if (!m_app) throw std::invalid_argument("A chat session needs the application state.");
    m_skillDraft = std::make_unique<SkillDraftTurn>(*this, m_view, m_transcript);
    if (!m_attachments || !m_alive)
        throw std::invalid_argument("A chat session needs its attachments and alive token.");
    // Only this fallback timer is tied to OnStreamFlushTimer here; the owner of a passed timer has
    // to make that connection.
    if (!m_flushTimer) m_flushTimer = std::make_unique<WxSessionTimer>([this] { OnStreamFlushTimer(); });
    m_toolCallDetector.Reset();
    m_wait = std::make_unique<WaitExecutor>(this, m_alive);
    // A cancelled wait is finished through this callback, so the shared executors need not know
    // WaitExecutor. The lambda follows the m_wait pointer and relies on it being set just above.
    m_toolExecutors.finishWaitCancelled = [this] { m_wait->Cancel(); };
    // The request client was given this object as its handler, so its chat events arrive here and
    // pass through these three methods.
    Bind(EVT_CHAT_DELTA, &ChatSession::OnChatDelta, this);
    Bind(EVT_CHAT_COMPLETE, &ChatSession::OnChatComplete, this);
    Bind(EVT_CHAT_ERROR, &ChatSession::OnChatError, this);
    BindToolResults();
}

ChatSession::~ChatSession() {
    // The loop refers to the history slot; it goes first.
    m_agentLoop.reset();
    // Destroyed by hand, ahead of the other members, so no tick can reach a session that is half
    // torn down.
    m_flushTimer.reset();
    // Nothing queued for this handler may run after it is gone.
    ClearAliveFlag(m_alive);
    DeletePendingEvents();
}

// Worker failures arrive as command events that carry only a string; each is converted to UTF-8
// and passed to the controller method for its tool. Results go through OnToolWorkerResult and the
// record bindings instead.
void ChatSession::BindToolResults() {
    Bind(EVT_TOOL_WORKER_RESULT, &ChatSession::OnToolWorkerResult, this);
    BindToolResultRecords(*this, *m_toolResults);
    Bind(EVT_COMMAND_ERROR,
         [this](wxCommandEvent& event) { m_toolResults->OnCommandError(WxToUtf8(event.GetString())); });
    Bind(EVT_PYTHON_ERROR,
         [this](wxCommandEvent& event) { m_toolResults->OnPythonError(WxToUtf8(event.GetString())); });
    Bind(EVT_WEB_FETCH_ERROR,
         [this](wxCommandEvent& event) { m_toolResults->OnWebFetchError(WxToUtf8(event.GetString())); });
}

// Runs while the constructor is still initializing members, so it may only store lambdas and must
// not call them. Each lambda looks up its target when used, which is how the controller finds an
// agent loop that is made later, or null before that.
ToolResultCallbacks ChatSession::ToolResultRoutes() {
    ToolResultCallbacks callbacks;
    callbacks.isClosing = [this] { return Closing(); };
    // A result the loop did not take leaves a running turn busy.
    callbacks.onBusyChanged = [this](bool busy) {
        // Only the change to idle is held back. A busy=true still goes through during an agent
        // turn.
        if (!busy && m_agentTurnActive) return;
        SetBusyState(busy);
    };
    callbacks.systemMessage = [this](const std::string& text) { m_transcript.AppendSystemMessage(text); };
    callbacks.clearArtifactContext = [this] { m_transcript.ClearArtifactContext(); };
    callbacks.saveConversation = [this] { m_view.SaveConversation(); };
    callbacks.loop = [this] { return m_agentLoop.get(); };
    return callbacks;
}

// The old conversation is destroyed by the assignment, so a pointer taken earlier from History()
// dangles afterwards. The figures, the turn inputs and the request id are not touched here.
void ChatSession::ReplaceConversation(std::unique_ptr<ChatHistory> history) {
    if (!history) throw std::invalid_argument("A chat session's conversation is never null.");
    m_history = std::move(history);
}

void ChatSession::SetBusyState(bool busy) {
    // A state other than Idle survives busy=true: a session in Approval stays in Approval, while
    // an idle one becomes Generating. Busy=false clears every state.
    if (busy && m_busy == SessionBusy::Idle) m_busy = SessionBusy::Generating;
    if (!busy) m_busy = SessionBusy::Idle;
    m_transcript.SetInteractive(!busy);
    m_view.ShowBusy(busy);
}

// Returns a reference to the stored inputs, so the next call overwrites what earlier callers still
// hold.
TurnInputs& ChatSession::TakeTurnInputs() {
    m_turn = m_view.AskTurnInputs();
    // Filled once the user's message is in: the folder is named after it.
    m_turn.workingFolder.clear();
    return m_turn;
}

// Works on its own copy of the inputs, so filling in the folder here does not change the turn that
// is on. A folder the caller has set is kept together with its defaultWorkspace flag.
std::string ChatSession::AgentPromptFor(TurnInputs inputs) {
    if (inputs.workingFolder.empty()) {
        inputs.defaultWorkspace = m_history->GetToolCwd().empty();
        inputs.workingFolder = GetToolWorkingDirectory();
    }
    return AgentSystemPrompt(inputs, m_skillDraft->Design().BuildDesignPrompt());
}

// Writes the state directly, so Approval replaces Generating. Leaving the wait gives Idle rather
// than the earlier state; a caller that goes on working has to set busy again.
void ChatSession::ShowApprovalPending(bool pending) {
    m_busy = pending ? SessionBusy::Approval : SessionBusy::Idle;
    m_view.ShowApprovalPending(pending);
}

// Makes two versions of the message: the transcript gets the short text with attachment names, the
// conversation gets it with the attachments' contents and notes. It sends nothing;
// StartChatRequest has to follow.
void ChatSession::ComposeUserMessage(std::string text, bool hasAttachments) {
    const TurnInputs& turn = TakeTurnInputs();
    // Tells StartChatRequest that this message's inputs are already in m_turn, so the window is
    // not asked a second time.
    m_turnTaken = true;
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
    // Images are stored in the conversation's folder, so a new chat needs its file path and title
    // now, before the request that would otherwise set up the folder.
    if (anyImage) {
        if (m_history->GetFilePath().empty()) m_history->SetFilePath(NewConversationFilePath());
        std::string title = m_history->GetTitle();
        if (title.empty() || title == "Untitled conversation" || title.rfind("[Session context:", 0) == 0)
            title = m_history->DeriveTitleFromFirstUserMessage();
        // The message being sent is not in the history yet, so a title derived from the history
        // can still be the placeholder for a first message. The text itself is then used.
        if (title == "Untitled conversation") title = SpecialTitleForRequest(text);
        GetOrCreateConversationFolder(m_history->GetFilePath(), title);
        const std::string folder = GetConversationFolder(m_history->GetFilePath());
        // Takes infos so that the storage paths can be read back below; an entry whose path is
        // still empty adds no picture to the transcript. The message count is taken before this
        // message is appended.
        m_attachments->SaveImagesToDisk(JoinPath(folder, "attachments"), "attachments",
                                        static_cast<unsigned>(m_history->GetMessages().size()), infos);
        for (const AttachmentInfo& info : infos)
            if (!info.storagePath.empty()) imagePaths.push_back(folder + "/" + info.storagePath);
    }

    if (hasAttachments) {
        std::string names;
        // Joins the names with a comma: a.png and b.txt with the text "compare" are shown as
        // "[a.png, b.txt] compare".
        for (const std::string& name : m_attachments->DisplayNames())
            names += (names.empty() ? "" : ", ") + name;
        m_transcript.AppendUserMessage("[" + names + "] " + text, imagePaths);
    } else {
        m_transcript.AppendUserMessage(text, {});
    }
    // The attachment list is still needed after this: the lines below read it, and
    // StartChatRequest takes images from it before clearing it.
    m_view.ClearComposer();

    const bool toolsAllowed = !turn.target.imageOutput && !turn.target.noTools;
    const bool agentMode = turn.agentMode;
    // Each step takes the text the previous one returned, so the order of these calls is the order
    // of the blocks in the message. The transcript line has been written already and stays short.
    text = m_attachments->AppendTextBlocks(text, agentMode && toolsAllowed);
    text = m_attachments->AppendLargeTextReferences(text);
    text = m_attachments->AppendPdfNotes(text, agentMode);
    text = m_attachments->AppendSpreadsheetNotes(text, agentMode);
    text = m_attachments->AppendWordNotes(text, agentMode);
    text = m_attachments->AppendCsvNotes(text, agentMode);
    text = m_attachments->AppendZipNotes(text, agentMode);

    // The session context is wrapped around the finished text, with the current time. Only the
    // conversation's copy carries it.
    m_history->AppendUserMessage(WithSessionContext(text, std::time(nullptr)), std::string(), infos);
}

// Builds the request from the conversation, saves, adds an empty reply entry and then starts the
// client. The order matters: the body must not contain the empty entry, and the entry and the new
// request id must exist before the first event arrives.
void ChatSession::StartChatRequest() {
    // The flag serves one request only. A request made without ComposeUserMessage finds it false
    // and asks the window for fresh inputs.
    if (!m_turnTaken) TakeTurnInputs();
    m_turnTaken = false;
    m_turn.defaultWorkspace = m_history->GetToolCwd().empty();
    m_turn.workingFolder = GetToolWorkingDirectory();
    const TurnInputs& turn = m_turn;
    const std::string& modelId = turn.modelId;
    const ChatTarget& target = turn.target;
    const bool toolsAllowed = !target.imageOutput && !target.noTools;
    const bool agentMode = turn.agentMode;
    const ToolProtocol protocolInUse = turn.toolProtocol;
    m_history->SetRequestTarget(target.reasoningDialect, target.useResponses);

    // Corrected before the body is built, so this request already goes out with Low. The change is
    // saved with the conversation, which keeps the notice from repeating on the next request.
    if (m_history->GetThinkLevel() == ThinkLevel::Off && TargetRefusesThinkingOff(target)) {
        m_history->SetThinkLevel(ThinkLevel::Low);
        m_view.UpdateThinkingPill();
        m_transcript.AppendSystemMessage(std::string(kThinkingOffRefusedSentence) +
                                         " This conversation now uses Low.");
        m_view.SaveConversation();
    }
    if (agentMode && !toolsAllowed)
        m_transcript.AppendSystemMessage(
            target.imageOutput ? "image model: agent tools are disabled for this turn."
                               : "chat/reasoning-only model: agent tools are disabled for this turn.");

    // An agent turn streams through the tool-call detector so in-text call
    // markup stays out of the transcript, and its replies go to the loop.
    const bool agentTurn = agentMode && toolsAllowed;
    // Tool definitions go into the body only for an agent turn with the native protocol; otherwise
    // an empty string is passed in their place.
    const bool nativeTools = agentTurn && protocolInUse == kToolProtocolNative;
    m_history->SetActiveWorkingDirectory(turn.workingFolder);
    const std::string designPrompt = m_skillDraft->Design().BuildDesignPrompt();
    m_turnPrompt = agentTurn ? AgentSystemPrompt(turn, designPrompt) : ChatSystemPrompt(designPrompt);
    std::string body = m_history->BuildChatRequestJson(
        modelId, true, m_turnPrompt, turn.contextBudgetTokens,
        nativeTools ? ToolRegistry::Instance().BuildNativeToolsJson() : std::string(), nativeTools, agentTurn,
        agentTurn ? false : target.imageOutput);
    // Images are injected only when the history has not put them into the body itself, so they are
    // not sent twice.
    if (m_attachments->HasKind(PendingAttachmentKind::Image) && !m_history->LastRequestHasAttachmentImages())
        body = m_attachments->InjectImagesIntoRequest(body);
    if (m_app->Logger()) m_app->Logger()->debug("Request sent (" + std::to_string(body.size()) + " bytes)");

    const size_t messageCount = m_history->GetMessages().size();
    m_history->ResetStreamingText();
    // The folder and the save below both depend on this path, so it is settled first.
    if (m_history->GetFilePath().empty()) m_history->SetFilePath(NewConversationFilePath());
    // The folder exists from the first request on, so the first reply's
    // statistics have somewhere to go.
    GetOrCreateConversationFolder(m_history->GetFilePath(), m_history->EffectiveTitle());
    // The user's message is on the disk before the server hears of it, so a
    // crash during the reply loses the reply alone. The reply's entry comes
    // after, so the file never holds an empty one. The agent loop's later
    // requests of the turn keep the queued save.
    if (!m_view.SaveConversationDurably() && m_app->Logger())
        m_app->Logger()->warning("The message is sent without being saved first.");
    // The placeholder the streamed reply belongs to. The failure path at the end of this method
    // removes it again.
    m_history->AppendAssistantMessage(std::string(), modelId);
    m_transcript.BeginStreamingBlock(ModelDisplayName(modelId));
    if (m_services.models) m_services.models->NoteSlotOwner(m_slotOwner, m_history->GetFilePath());

    // The detector and the shown length describe a single reply, so both start over with each
    // request. The active flag is set before the request starts, so a tool result that reports
    // idle cannot free the controls.
    if (agentTurn) {
        m_toolCallDetector.Reset();
        m_shownVisibleLength = 0;
        m_agentTurnActive = true;
        BeginAgentTurn();
    }
    ResetStreamBuffer();
    // Raised before Start, so the worker gets the new number and events from an earlier request no
    // longer match.
    ++m_requestId;
    // Assigned directly because SetBusyState(true) would keep a state such as Approval, and a
    // request that starts must show as Generating.
    m_busy = SessionBusy::Generating;
    m_transcript.SetInteractive(false);
    m_view.ShowBusy(true);

    if (m_app->Logger()) {
        const char* protocol = protocolInUse == kToolProtocolNative ? "native protocol"
                               : protocolInUse == kToolProtocolXml  ? "xml protocol"
                                                                    : "protocol unknown";
        // Looks for the key in the finished body, so the log reports what is really sent rather
        // than what was intended.
        const bool tools = body.find("\"tools\":") != std::string::npos;
        m_app->Logger()->information(std::string("Request shape (") + protocol + "): tools=" +
                                     (tools ? "yes" : "no") + ", messages=" + std::to_string(messageCount) +
                                     ", body=" + std::to_string(body.size()) + " bytes");
        m_app->Logger()->debug("Outbound chat projection (target " + target.chatPath + "; " + protocol +
                               "): " + RequestBodyForLog(body));
    }

    // The attachments are dropped only once the request is under way; after a failed start they
    // stay in the list.
    if (m_requestClient->Start(target, body, m_requestId)) {
        m_attachments->Clear();
        return;
    }
    // The agent turn is ended while its flag is still set, before the session goes idle. Only the
    // empty reply entry is removed, so the user's message stays in the conversation.
    if (m_agentTurnActive) StopAgentTurn(kAgentStopStreamError);
    SetBusyState(false);
    m_transcript.AppendSystemMessage("Failed to start chat request");
    m_history->RemoveLastAssistantMessage();
}

// Uses the target in m_turn, so the turn's inputs must have been taken before. A failed start
// returns to idle but keeps the raised id, which does no harm since ids only need to differ.
bool ChatSession::StartModeRequest(const std::string& body) {
    ResetStreamBuffer();
    // The draft's exchange is not the conversation's: the local server's
    // slot no longer holds this chat.
    if (m_services.models) m_services.models->Server().InvalidateSlotOwnership();
    const int id = NextRequestId();
    SetBusyState(true);
    if (m_requestClient->Start(m_turn.target, body, id)) return true;
    SetBusyState(false);
    return false;
}

// Used when the reply has come to its end, so the id is not raised as it is in CancelModeRequest.
void ChatSession::EndModeRequest() {
    m_requestClient->MarkIdle();
    ResetStreamBuffer();
    SetBusyState(false);
}

void ChatSession::CancelModeRequest() {
    ResetStreamBuffer();
    NextRequestId();  // late events of the cancelled request no longer match
    m_requestClient->Cancel();
    SetBusyState(false);
}

// Tries the possible activities in turn: a Skill draft, a running tool, a waiting approval and
// last a streaming reply. The first three return early without touching the request id or the
// transcript.
void ChatSession::StopGeneration() {
    if (m_skillDraft->Stop()) return;
    // Between requests of a turn nothing streams: a running tool is stopped
    // through its flag and a waiting card declined; the loop ends the turn.
    if (m_agentTurnActive && m_agentLoop && m_agentLoop->IsActive()) {
        if (m_agentLoop->IsToolRunning()) {
            m_agentLoop->CancelRunningTool();
            return;
        }
        if (m_agentLoop->IsApprovalPending()) {
            CancelPendingApprovals();
            return;
        }
    }
    // Text already received is written out before the id moves on, while it still belongs to the
    // current request.
    FlushStreamBuffer();
    ++m_requestId;  // late events of the cancelled request are stale now
    m_requestClient->Cancel();
    m_transcript.FinishStreamingBlock();
    m_transcript.AppendSystemMessage("Generation stopped by user");
    // The streamed text has to be in the reply before the emptiness test. A stop after "Hel" keeps
    // "Hel" as the reply; a stop before the first byte removes the entry.
    m_history->FlushStreamingText();
    if (m_history->IsLastAssistantEmpty()) m_history->RemoveLastAssistantMessage();
    if (m_agentTurnActive) StopAgentTurn(kAgentStopCancelled);
    SetBusyState(false);
    if (!m_history->GetMessages().empty()) m_view.SaveConversation();
}

// The short form of Stop for a closing window: it adds no message, does not change the busy state
// and leaves the save to the caller. Without a request in flight it changes nothing.
bool ChatSession::CutOffForClose() {
    if (!m_requestClient->IsBusy()) return false;
    FlushStreamBuffer();
    ++m_requestId;
    m_requestClient->Cancel();
    m_history->FlushStreamingText();
    // Remembered before the removal, because afterwards the last message is a different one and
    // the test would no longer speak of this reply.
    const bool nothingArrived = m_history->IsLastAssistantEmpty();
    if (nothingArrived) m_history->RemoveLastAssistantMessage();
    if (nothingArrived)
        m_transcript.DiscardStreamingBlock();
    else
        m_transcript.FinishStreamingBlock();
    // Cleared directly instead of through StopAgentTurn, so no end-of-turn handling is started
    // from here.
    m_agentTurnActive = false;
    return true;
}

// With saved=true only the meter is refreshed; otherwise the conversation is saved here. Both
// happen after the switch to idle.
void ChatSession::EndTurn(bool saved) {
    m_requestClient->MarkIdle();
    SetBusyState(false);
    // The meter follows the idle window, as the save's own update does.
    if (saved)
        m_view.UpdateContextMeter();
    else
        m_view.SaveConversation();
    if (m_app->Logger()) m_app->Logger()->information("Chat response completed");
}

void ChatSession::AppendTurnStats(const TurnStats& stats) {
    if (!m_history) return;
    AppendTurnStatsFile(GetConversationFolder(m_history->GetFilePath()), stats, TurnStatsTimeText());
}

void ChatSession::AppendContextCalibration(long long promptTokens) {
    // A row pairs the request's size with the server's token count, for example 12000 bytes with
    // 3000 tokens. If either is missing, such as a count of -1, the pair says nothing and no row
    // is written.
    if (!m_history || promptTokens <= 0 || m_history->GetLastRequestBytes() == 0) return;
    const std::string folder = GetConversationFolder(m_history->GetFilePath());
    if (folder.empty()) return;
    // The model recorded with the last request is preferred, since the setting may have changed
    // since then; the setting serves only when none was recorded.
    std::string model = m_history->GetLastRequestModel();
    if (model.empty()) model = m_app->Settings().model;
    AppendContextCalibrationFile(
        folder, FormatContextCalibrationRow(TurnStatsTimeText(), model, m_history->GetLastRequestBytes(),
                                            promptTokens, m_history->GetElidedToolResults()));
}

// Each early return leaves the figures as they were, including the loaded flag, so a conversation
// without a path or folder is not marked as loaded.
void ChatSession::LoadRecentTurnStats() {
    if (!m_history || m_history->GetFilePath().empty()) return;
    const std::string folder = GetConversationFolder(m_history->GetFilePath());
    if (folder.empty()) return;
    // Read into a local list first, so a failed read cannot leave the shown figures half replaced.
    std::vector<TurnStats> rows;
    if (!ReadTurnStatsFile(folder, rows)) return;
    m_figures.recent = std::move(rows);
    // The last row of the file becomes the latest turn. A file without rows still counts as
    // loaded, but keeps the previous value of last.
    if (!m_figures.recent.empty()) m_figures.last = m_figures.recent.back();
    m_figures.loaded = true;
}
