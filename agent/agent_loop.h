#pragma once

// One window's agent turn: takes each finished reply, runs the tool calls it
// holds through the approval gates and the registry, records every result
// in the conversation and the transcript, and sends the next request, until
// a reply holds no call, the step cap is reached or the turn is stopped.
// Every step is reported to the window as an AgentEvent. GUI thread only.
//
// The members are the turn's state, in one place; a turn starts with its
// TurnSettings and the window reads the rest through the accessors.
// Invariants: at most one of m_toolRunning and m_approvalPending is set,
// and only while m_active; m_recentCalls holds at most 5 entries;
// m_currentToolCallId is emptied after every result written to the
// conversation, so every call the model made gets exactly one tool message
// under its own id.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "conversation/current_history.h"
#include "agent/agent_event.h"
#include "app/chat_target.h"
#include "tools/core/tool_block.h"
#include "tools/core/tool_context.h"
#include "tools/core/tool_invocation.h"
#include "tools/core/tool_registry.h"

class AppState;
class BackgroundToolExecutor;
class ChatHistory;
class WaitExecutor;
struct CmdResult;
struct PySessionResult;
struct PythonRunResult;
struct WaitResult;
struct WebFetchResult;
struct WindowToolExecutors;

struct AgentLoopCallbacks {
    // Starts the follow-up request; false (or missing): the turn stops.
    std::function<bool(const std::string& model, const std::string& body, unsigned long requestId)>
        sendRequest;
    std::function<ToolContext()> buildToolContext;
    std::function<std::string()> systemText;
    std::function<unsigned long()> nextRequestId;
    std::function<ToolProtocol()> toolProtocol;
    std::function<std::string()> modelName;
};

// One entry of the recent-call window the repetition guards read.
struct RecentCall {
    std::string signature;
    bool failed = false;
    bool hasOutcome = false;
    bool succeeded = false;
    uint64_t outputFingerprint = 0;
};

// A script whose creation the user approved: its next run needs no card,
// once, while the file at `path` still has the approved content.
struct ApprovedScript {
    std::string key;     // NormalizeScriptName of its name
    std::string path;    // where it was created
    std::string sha256;  // of its content when the creation was approved
};

inline constexpr int kAgentStepCapMax = 60;
inline constexpr int kAgentStepCapDefault = 40;

// What a turn is started with.
struct TurnSettings {
    int stepCap = kAgentStepCapDefault;
    // The context size requests are built for; below 1 the settings' length.
    int contextTokens = 0;
    // The protocol of the request that opened the turn; every follow-up
    // request asks the callbacks again.
    ToolProtocol protocol = kToolProtocolUnknown;
};

// Extracted text up to this size reaches the model instead of the tool's
// summary.
inline constexpr uint64_t kExtractedTextInlineBytes = 32768;

class AgentLoop {
public:
    // `executors` carries the shared cancel flags of the window's executors
    // (may be null: cancellation then only marks the turn).
    AgentLoop(CurrentHistory history, AgentEventSink* sink, AppState* app, DispatchDeps deps = DispatchDeps(),
              BackgroundToolExecutor* background = nullptr, WindowToolExecutors* executors = nullptr);

    void SetCallbacks(AgentLoopCallbacks&& callbacks);

    // Turn start and end.
    void BeginTurn(const TurnSettings& settings);
    // Always posts loop_end; a stop that is not normal forgets approved scripts.
    void Stop(AgentStopReason reason, const std::string& message);
    // The turn ends at its next step boundary; a running tool is left alone.
    void RequestStop();
    // Stop while a tool runs: sets the turn's stop request and the running
    // tool's cancel flag; its result still arrives and ends the turn.
    void CancelRunningTool();
    std::string CurrentModelName() const;

    // The turn as the window sees it.
    bool IsActive() const { return m_active; }
    bool IsToolRunning() const { return m_toolRunning; }
    bool IsApprovalPending() const { return m_approvalPending; }
    // The folder a waiting card asks access to; empty for a tool's own card.
    const std::string& ApprovalFolder() const { return m_approvalFolder; }
    bool IsStopRequested() const { return m_stopRequested; }
    ToolProtocol Protocol() const { return m_protocol; }
    int Steps() const { return m_steps; }
    int MalformedInRow() const { return m_malformedInRow; }
    const std::vector<ToolInvocation>& QueuedCalls() const { return m_queuedCalls; }
    const ToolContext& RunningContext() const { return m_runningContext; }
    const std::string& CurrentToolCallId() const { return m_currentToolCallId; }
    const std::string& RecoveryInstruction() const { return m_recoveryInstruction; }
    const std::string& PendingNotice() const { return m_pendingNotice; }
    const std::vector<ApprovedScript>& ApprovedScripts() const { return m_approvedScripts; }
    int ApprovedScriptsTurns() const { return m_approvedScriptsTurns; }

    // Reply intake: true when the loop carries the turn on.
    bool OnAssistantResponseComplete(const std::string& finalText, const std::string& toolCallsJson);

    // The user's answer to a waiting card; false when nothing waits.
    bool ApprovePending(bool trust);
    bool DenyPending();
    bool CancelPendingApproval();

    // Worker results, one handler per tool family: each returns false,
    // changing nothing, unless a turn is active and waits for a worker
    // result of a call of its family; true when the loop recorded it.
    bool OnGrepFinished(const ToolRunResult& grep, bool cancelled);
    bool OnCommandFinished(const CmdResult& result);
    bool OnWebFetchFinished(const WebFetchResult& result);
    bool OnPythonRunFinished(const PythonRunResult& record);
    bool OnPySessionFinished(const PySessionResult& record);
    // A worker that could not start: a launch-failed card, no step.
    bool OnCommandError(const std::string& text);
    bool OnPythonRunnerError(const std::string& text);
    bool OnWebFetchError(const std::string& text);
    // The wait tool runs on the window's timer; a wait is charged to the
    // turn's budget when it starts and never counts as a step.
    void SetWaitExecutor(WaitExecutor* wait) { m_wait = wait; }
    bool OnWaitFinished(const WaitResult& result);
    int WaitSecondsUsed() const { return m_waitSecondsUsed; }
    int WaitBudgetSeconds() const { return m_waitBudgetSeconds; }
    // The calls still queued behind the running one get a skipped answer
    // under their own ids, saying why.
    void SkipQueuedCalls(const std::string& reason);
    // The background worker's result of the run the loop waits for (the
    // caller matched the run id); false, changing nothing, otherwise.
    bool OnBackgroundToolFinished(const std::string& toolName, uint64_t runId, const DispatchOutcome& outcome,
                                  bool stopRequested);

private:
    // The steps of a turn; only replies, answers and worker results drive them.
    // The body of the follow-up request (ContinueOrStop sends it).
    std::string SendNextRequest();
    bool StartWait(const ToolInvocation& call, const ToolContext& context);
    // A worker result leaves the loop here: cancelled, it is recorded (no
    // step), the queue skipped and the turn stopped; otherwise recorded and
    // continued.
    bool FinishCancelledTool(const ToolInvocation& call, const ToolRunResult& result, bool cancelled,
                             bool countsAsStep);

    // Recording: the one road by which results leave the loop.
    // `storedFile`: the Vars file that holds an output too long for the
    // model; the card lists it so the whole output opens from there.
    void PostToolResultEvent(const ToolRunResult& result, bool expanded, const std::string& storedFile = {});
    void PublishToolResult(const ToolRunResult& result, bool expanded);
    void RecordToolResult(const ToolRunResult& result, bool countsAsStep);
    void RecordAndContinue(const ToolRunResult& result, bool countsAsStep);
    void ContinueOrStop();
    bool RunNextQueuedCall();
    void PostAgentStatus(const std::string& title, const std::vector<std::string>& chips,
                         const std::string& text);

    // Dispatch and execution of one call: the malformed, loop and cycle
    // guards, the folder-access and approval gates, then the tool.
    bool DispatchInvocation(const ToolInvocation& call);
    void RecordGuardOutcome(const ToolInvocation& call, bool failed, const std::string& output);
    bool ExecuteInvocation(const ToolInvocation& call, const ToolContext& context);
    bool HandleDispatchOutcome(const ToolInvocation& call, const ToolContext& context,
                               const DispatchOutcome& outcome);
    void PostRunningBlock(const ToolInvocation& call, const ToolContext& context);

    CurrentHistory m_history;
    AgentEventSink* m_sink;
    AppState* m_appState;
    DispatchDeps m_deps;
    BackgroundToolExecutor* m_background;
    WindowToolExecutors* m_executors;
    AgentLoopCallbacks m_cb;

    bool m_active = false;
    bool m_stopRequested = false;
    int m_steps = 0;
    int m_malformedInRow = 0;
    int m_emptyRepliesInRow = 0;
    TurnSettings m_settings;
    ToolProtocol m_protocol = kToolProtocolUnknown;
    std::string m_recoveryInstruction;
    std::vector<RecentCall> m_recentCalls;
    std::vector<std::string> m_deliveredFiles;
    int m_waitSecondsUsed = 0;
    int m_waitBudgetSeconds = 1800;
    WaitExecutor* m_wait = nullptr;
    std::vector<ToolInvocation> m_queuedCalls;
    std::string m_pendingNotice;
    std::string m_loopCheckpointSignature;
    bool m_cycleCheckpointIssued = false;
    ToolInvocation m_runningCall;
    ToolContext m_runningContext;
    bool m_toolRunning = false;
    uint64_t m_runningRunId = 0;  // the background run the loop waits for
    ToolInvocation m_approvalCall;
    ToolContext m_approvalContext;
    std::string m_approvalFolder;
    ToolBlock m_approvalCard;  // as shown; the conversation keeps it answered
    bool m_approvalPending = false;
    std::vector<ApprovedScript> m_approvedScripts;
    int m_approvedScriptsTurns = 0;
    std::string m_currentToolCallId;

    // What a turn start and a stop both forget: the running or pending call,
    // the queue, the guards' history, notices and the recovery instruction.
    void ClearCallState();
    // The running call, when the loop waits for a worker and `belongs` says
    // the call is of the handler's family; the running state is left.
    bool TakeRunningCall(bool (*belongs)(const std::string& name), ToolInvocation& call);
    // A start failure of the running call: its launch-failed card, no step.
    bool RecordLaunchFailure(bool (*belongs)(const std::string& name), const std::string& text);
    void Post(const AgentEvent& event);
    ToolContext FreshContext() const;
    // The card text that replaces an output too long for the model, or the
    // output itself; `storedFile` gets the file written for it, if any.
    std::string TextForModel(const ToolRunResult& result, std::string* storedFile = nullptr);
    void AppendToolMessage(const std::string& text, const ToolRunResult& result);
    // Empties the approval slots; the call and context are handed out, and
    // the card goes to the conversation with its outcome.
    void TakeApproval(ToolInvocation& call, ToolContext& context, std::string& folder,
                      const std::string& outcome);
    bool DispatchRefusedCall(const std::string& rawText, const std::string& error);
    // The two intake paths, after the stop and empty-reply checks.
    bool TakeNativeReply(const std::string& finalText, const std::string& toolCallsJson);
    bool TakeInTextReply(const std::string& finalText);
    // The loop guard's and cycle guard's verdict on a valid call: true
    // (dispatch goes on) or the result of the checkpoint or stop.
    bool PassRepetitionGuards(const ToolInvocation& call, const std::string& signature, bool& result);
    void NoteExecutedCall(const std::string& signature);
    bool ScriptApproved(const ToolInvocation& call, const ToolContext& context);
    void RememberCreatedScript(const ToolRunResult& result, const ToolContext& context);
    bool IsRepeatedFileDelivery(const ToolInvocation& call, const ToolRunResult& result,
                                const ToolContext& context);
};

// The repetition key of a call: the lower-cased name, "|", the shortened
// arguments and, with a per-call time-out, "|timeout_ms=" and its value.
std::string ToolCallSignature(const ToolInvocation& call);
// Line ends as LF, trimmed; past 4096 bytes the first 256 (cut on a
// character) and the length and FNV-1a hash of the whole.
std::string ShortenArgsForSignature(const std::string& args);
// FNV-1a 64 with the loop's own offset basis 0x14650fb0739d0383.
uint64_t AgentFnv1a64(const std::string& bytes);
// The hash of an output with its whitespace runs folded to one space.
uint64_t OutputFingerprint(const std::string& output);
// A script's key: its first line trimmed, ".py" added without a dot,
// lower-cased; empty for a path or an empty name.
std::string NormalizeScriptName(const std::string& text);
// The card of a tool whose worker could not start; no step.
ToolRunResult MakeLaunchFailedResult(const ToolInvocation& call, const std::string& text);
// The first-delivery sentence of a file-writing result.
std::string DescribeFileChangeSentence(const ToolInvocation& call, const ToolRunResult& result);

// The whole file as text when it holds at most kExtractedTextInlineBytes;
// otherwise false with `size` the file's size (0 when it cannot be opened).
bool LoadExtractedTextArtifact(const std::string& path, std::string& text, uint64_t& size);
