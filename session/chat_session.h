#pragma once

// One window's chat turn without the window: it owns the conversation
// (`ChatHistory`), the request client, the streamed-text buffer and its
// 16 ms flush, the agent loop, the user's own tool runs and their approval,
// the tool-result recorder, the agent trace and the busy state. It writes
// the transcript through a ChatTranscript and tells its window through
// ChatSessionView, which it asks for a turn's inputs once, when the turn
// starts; the turn keeps them to its end. GUI thread only (the thread that
// runs the event loop).
//
// Chat events carry their request id and only the newest request's count;
// a stop or a cut-off raises the id, so late events of a cancelled request
// are dropped. The session is the handler of its request worker's and tool
// workers' events and binds them itself.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/event.h>

#include "agent/agent_event.h"
#include "conversation/request_breakdown.h"
#include "session/session_busy.h"
#include "session/session_services.h"
#include "session/turn_inputs.h"
#include "tools/core/streaming_tool_call_detector.h"
#include "tools/core/tool_context.h"
#include "tools/core/tool_invocation.h"
#include "tools/core/tool_registry.h"
#include "tools/core/window_tool_executors.h"
#include "transport/turn_stats.h"

class AgentLoop;
class BackgroundToolExecutor;
class AgentTraceWriter;
class ChatHistory;
class ChatRequestClient;
class ChatSessionView;
class PendingAttachments;
class SessionTimer;
class SkillDraftTurn;
class ChatTranscript;
class ToolResultController;
struct ToolResultCallbacks;
class WaitExecutor;

// The figures of the shown conversation's turns: the server's token counts
// of the last reply (what the context meter trusts over its estimate) and
// the rows of turn_stats.tsv.
struct TurnFigures {
    TurnStats last;
    std::vector<TurnStats> recent;
    long long promptTokens = -1;
    long long completionTokens = -1;
    bool haveServerCount = false;
    // The conversation's change counter when the server counted.
    uint64_t countedChangeCounter = 0;
    RequestBreakdown lastComposition;
    bool loaded = false;
};

class ChatSession : public wxEvtHandler, public AgentEventSink {
public:
    static constexpr std::chrono::milliseconds kStreamFlushPeriod{16};
    // The most streamed text one timed flush lays out in the transcript:
    // laying out costs microseconds a byte, so a fast long reply would
    // otherwise hold the thread for seconds and its end wait behind it.
    static constexpr size_t kStreamFlushStepBytes = 16 * 1024;
    static constexpr size_t kRecentTurnStatsCap = 1000;

    // `attachments` are the composer's (the window keeps them); `alive` is the
    // window's token, cleared when it closes. A null `flushTimer` means a
    // toolkit timer of the session's own. `slotOwner` is the handler the
    // model service knows the window by, for the local server's slot; null
    // means the session itself.
    ChatSession(const SessionServices& services, ChatSessionView& view, ChatTranscript& transcript,
                std::unique_ptr<SessionTimer> flushTimer, PendingAttachments* attachments,
                std::shared_ptr<bool> alive, const wxEvtHandler* slotOwner = nullptr);
    ~ChatSession() override;
    ChatSession(const ChatSession&) = delete;
    ChatSession& operator=(const ChatSession&) = delete;

    // The conversation; never null. Its holders ask for it at each use.
    ChatHistory* History() const { return m_history.get(); }
    // The one place the conversation is replaced (another one opened).
    void ReplaceConversation(std::unique_ptr<ChatHistory> history);
    ChatRequestClient& RequestClient() const { return *m_requestClient; }
    AgentLoop* Agent() const { return m_agentLoop.get(); }
    // The Skill design and its draft, a turn of this session.
    SkillDraftTurn& SkillDraft() const { return *m_skillDraft; }

    int RequestId() const { return m_requestId; }

    SessionBusy Busy() const { return m_busy; }
    // Busy: Generating unless already busy with something else, controls
    // shown busy. Idle: the state cleared and the controls back.
    void SetBusyState(bool busy);
    bool AgentTurnActive() const { return m_agentTurnActive; }
    // Idle, and no agent turn on.
    bool IsTurnIdle() const { return m_busy == SessionBusy::Idle && !m_agentTurnActive; }
    // The window's alive token is cleared: late events change nothing.
    bool Closing() const { return !*m_alive; }

    // The inputs of the turn on (or of the last one): asked of the window
    // once as a turn starts; the working folder is the session's own, filled
    // when the request is built.
    const TurnInputs& Turn() const { return m_turn; }
    TurnInputs& TakeTurnInputs();
    // The agent prompt a turn with `inputs` starts with; the working folder
    // is filled in when empty.
    std::string AgentPromptFor(TurnInputs inputs);

    // Sending: the user's text (attachments taken from the composer's list)
    // into the transcript and the conversation, then the request. The turn's
    // inputs are taken by the first of the two.
    void ComposeUserMessage(std::string text, bool hasAttachments);
    void StartChatRequest();

    // Receiving.
    void OnChatDelta(wxCommandEvent& event);
    void OnChatComplete(wxCommandEvent& event);
    void OnChatError(wxCommandEvent& event);
    void OnStreamFlushTimer();
    // Everything received into the conversation and the transcript.
    void FlushStreamBuffer();
    void ResetStreamBuffer();
    // How many flushes wrote streamed text into the transcript.
    uint64_t StreamFlushWrites() const { return m_streamFlushWrites; }

    // Stop of a generating turn (a Skill draft is stopped instead when one runs).
    void StopGeneration();
    // A closing window cuts a streaming reply off before its save: what
    // arrived is kept, an empty reply removed. True when one was cut off.
    bool CutOffForClose();

    // Agent turns.
    void CreateAgentLoop();
    void BeginAgentTurn();
    // The reply of an agent turn goes to the loop; true when it carries on.
    bool HandAgentReply(const std::string& finalText, const std::string& toolCallsJson);
    // Ends an agent turn whose request failed or was cut off (AgentStopReason).
    void StopAgentTurn(AgentStopReason reason);
    // Stop while a tool runs: the loop's running call, else the user's own
    // run, through the executors' shared cancel flags. False when none runs.
    bool CancelRunningTool();
    WindowToolExecutors& ToolExecutors() { return m_toolExecutors; }
    // A background tool's result: the loop's when it waits for that run,
    // else recorded as the user's own run.
    void OnToolWorkerResult(wxCommandEvent& event);

    // Every event of an agent turn goes to the turn's trace file in the
    // logs folder; the path of the newest one is kept.
    void TraceAgentEvent(const AgentEvent& event);
    // A new trace file's path for the turn that begins.
    std::string OpenAgentTrace();
    const std::string& LastAgentTracePath() const { return m_lastAgentTracePath; }

    // The tools' view of the conversation: its working folder (the chat's
    // own, else the "Workspace" folder of its conversation folder, which is
    // created) and the context of one call.
    std::string GetToolWorkingDirectory();
    // Inside a turn with its inputs; outside one with the window's now.
    ToolContext BuildToolContext();
    // Shows a finished run and stores it in the conversation.
    ToolResultController& ToolResults() const { return *m_toolResults; }

    // The window's tool workers (grep) for the loop and the user's runs;
    // set before the agent loop is made. Their flags are ToolExecutors()'
    // and their results come to this handler.
    void SetToolWorkers(const DispatchDeps& deps) { m_toolDeps = deps; }
    // Grep's result, as the window unpacks it into grep's card; null when
    // the event carried none. The other workers' results and start
    // failures the session takes itself; all go to ToolResults().
    void OnGrepResult(const ToolRunResult* grep, bool cancelled);

    // The user's own tool runs (slash commands). A run that needs approval
    // waits with its card; one approval waits at a time, the loop's or this.
    void RunSlashToolCommand(const std::string& toolName, const std::string& arguments);
    void RequestManualToolRun(const ToolInvocation& call, const ToolContext& context);
    void ExecuteManualInvocation(const ToolInvocation& call, const ToolContext& context);
    // The user's run of `toolName` is under way on a worker: busy with that
    // tool until its result comes; Stop cancels it.
    void BeginUserToolRun(const std::string& toolName);
    // Hands the waiting run over and leaves the approval wait.
    // The card goes to the conversation with its outcome.
    void TakePendingManualRun(ToolInvocation& call, ToolContext& context, std::string& folder,
                              const std::string& outcome);
    void ApprovePendingManualTool(bool forThisChat);
    void DenyPendingManualTool(const std::string& text, const std::string& outcome);
    bool ManualApprovalPending() const { return m_manualApprovalPending; }
    // An answer to what waits, the user's run or the loop's call; with
    // nothing waiting it trusts and runs nothing.
    void ResolveApproval(bool approve, bool forChat);
    // Stop during an approval: declines what waits; false when nothing did.
    bool CancelPendingApprovals();
    // The per-run save, once the conversation has anything to save.
    void SaveIfConversationHasMessages();

    // AgentEventSink.
    void OnAgentEvent(const AgentEvent& event) override;
    void OnIterationBegin() override;
    void OnToolBlock(const ToolBlock& block, bool startExpanded) override;
    void OnApprovalRequired(const ToolBlock& block) override;
    void OnTurnComplete(const std::string& text) override;
    void OnLoopEnd(AgentStopReason reason, const std::string& text) override;

    // Statistics files of the conversation's folder.
    void AppendTurnStats(const TurnStats& stats);
    void AppendContextCalibration(long long promptTokens);
    void LoadRecentTurnStats();
    TurnFigures& Figures() { return m_figures; }
    const TurnFigures& Figures() const { return m_figures; }

    // Images an image model returned, saved into the conversation's artifacts.
    void SaveGeneratedImages(const std::vector<std::string>& images);

private:
    friend class SkillDraftTurn;  // a mode of this session's turn

    // Raises the id: what was in flight is stale from now on.
    int NextRequestId() { return ++m_requestId; }
    void ShowApprovalPending(bool pending);
    // A request of a mode of the turn (the Skill draft) with the turn's
    // target, under the session's ids and busy state: started, ended, or
    // cancelled by Stop. Its reply and error come back as a chat turn's do.
    bool StartModeRequest(const std::string& body);
    void EndModeRequest();
    void CancelModeRequest();
    ToolContext BuildToolContext(const TurnInputs& turn);
    // The workers' result and start-failure events, unpacked for the
    // tool-result controller, and what the controller reaches of the session.
    void BindToolResults();
    ToolResultCallbacks ToolResultRoutes();
    // `saved`: the turn's save was asked for already.
    void EndTurn(bool saved = false);
    // All received text into the conversation, the transcript's part kept
    // for showing; then at most `limit` bytes of it shown.
    void TakeStreamBuffer();
    void ShowStreamed(size_t limit);
    void FlushStreamStep();
    // The finished reply's text (and a Responses call's output) into the
    // conversation; an empty text keeps what streamed.
    void StoreReply(const std::string& final, const std::string& toolCalls,
                    const struct AssistantCompletePayload* payload, bool warnWhenEmpty = true);
    void RecordCompletionFigures(const struct AssistantCompletePayload& payload, bool repetitionStop);

    SessionServices m_services;
    AppState* m_app;
    ChatSessionView& m_view;
    ChatTranscript& m_transcript;
    std::unique_ptr<SessionTimer> m_flushTimer;
    PendingAttachments* m_attachments;
    std::shared_ptr<bool> m_alive;
    const wxEvtHandler* m_slotOwner;

    std::unique_ptr<ChatHistory> m_history;
    std::unique_ptr<ChatRequestClient> m_requestClient;
    // The cancel flags every executor of this window shares.
    WindowToolExecutors m_toolExecutors;
    std::unique_ptr<BackgroundToolExecutor> m_background;
    std::unique_ptr<WaitExecutor> m_wait;  // the window's one wait timer
    std::unique_ptr<AgentLoop> m_agentLoop;
    std::unique_ptr<ToolResultController> m_toolResults;
    std::unique_ptr<AgentTraceWriter> m_agentTrace;
    std::unique_ptr<SkillDraftTurn> m_skillDraft;
    std::string m_lastAgentTracePath;
    std::string m_workspacePathPrepared;
    DispatchDeps m_toolDeps;

    // The user's run that waits for its approval; `m_pendingManualFolder` is
    // set when the card asks for folder access rather than the tool's own.
    bool m_manualApprovalPending = false;
    ToolInvocation m_pendingManualInvocation;
    ToolContext m_pendingManualContext;
    std::string m_pendingManualFolder;
    ToolBlock m_pendingManualCard;
    int m_requestId = 0;
    SessionBusy m_busy = SessionBusy::Idle;
    TurnInputs m_turn;
    // Taken by ComposeUserMessage for the StartChatRequest that follows.
    bool m_turnTaken = false;
    std::string m_turnPrompt;
    std::string m_conversationPathPrepared;
    bool m_agentTurnActive = false;

    StreamingToolCallDetector m_toolCallDetector;
    size_t m_shownVisibleLength = 0;
    std::string m_streamBuffer;
    int m_streamBufferRequestId = 0;
    // In the conversation already, not yet in the transcript.
    std::string m_unshown;
    int m_unshownRequestId = 0;
    std::chrono::steady_clock::time_point m_lastStreamFlush;
    // The timer's flush waits in the event queue.
    bool m_flushQueued = false;
    uint64_t m_streamFlushWrites = 0;

    TurnFigures m_figures;
};
