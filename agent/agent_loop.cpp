// The loop's turn: start, stop, cancellation, the follow-up request and the
// user's answers. Reply intake is in agent_loop_intake.cpp, recording and
// continuation in agent_loop_recording.cpp.

#include "agent/agent_loop.h"

#include <cstdio>

#include "agent/approval_request.h"
#include "agent/tool_call_preview.h"
#include "agent/tool_result_text.h"
#include "app/app_state.h"
#include "app/glyphs.h"
#include "conversation/chat_history.h"
#include "conversation/context_budget.h"
#include "tools/core/background_tool_executor.h"
#include "tools/core/tool_call_parser.h"
#include "tools/core/tool_dispatch.h"
#include "tools/core/window_tool_executors.h"

namespace {

// Covers the parts of a turn driven by the window and the user, plus the body of the follow-up
// request. BeginTurn resets the turn and posts its begin event; Stop clears the call state and
// posts the end event. When a card is answered, TakeApproval empties the approval slots, and the
// call then runs, is dispatched again, or is recorded as not executed. Results must be written
// before Stop, because Stop clears the queue and the id they are filed under.
void SetFlag(const WindowToolExecutors::Flag& flag) {
    if (flag) flag->exchange(true);
}

}  // namespace

// The raw pointers are borrowed, not owned, so what they point to must outlive the loop.
AgentLoop::AgentLoop(CurrentHistory history, AgentEventSink* sink, AppState* app, DispatchDeps deps,
                     BackgroundToolExecutor* background, WindowToolExecutors* executors)
    : m_history(std::move(history)),
      m_sink(sink),
      m_appState(app),
      m_deps(deps),
      m_background(background),
      m_executors(executors) {}

void AgentLoop::SetCallbacks(AgentLoopCallbacks&& callbacks) {
    m_cb = std::move(callbacks);
}

void AgentLoop::Post(const AgentEvent& event) {
    // Without a sink the event is dropped, but the turn's state still advances.
    if (m_sink) m_sink->OnAgentEvent(event);
}

ToolContext AgentLoop::FreshContext() const {
    return m_cb.buildToolContext ? m_cb.buildToolContext() : ToolContext();
}

// ------------------------------------------------------------ start and stop

void AgentLoop::BeginTurn(const TurnSettings& settings) {
    m_settings = settings;
    m_protocol = settings.protocol;
    m_active = true;
    // Neither Stop nor ClearCallState resets this flag, so without this line a stop asked for in
    // the last turn would also end this one.
    m_stopRequested = false;
    m_steps = 0;
    m_malformedInRow = 0;
    m_waitSecondsUsed = 0;
    ClearCallState();

    // An approved script survives one turn boundary.
    if (!m_approvedScripts.empty()) {
        // RememberCreatedScript sets the counter to 1. The next turn start lowers it to 0 and
        // keeps the script; the one after that finds 0 and forgets it.
        if (m_approvedScriptsTurns > 0)
            --m_approvedScriptsTurns;
        else
            m_approvedScripts.clear();
    }
    AgentEvent event;
    event.type = kAgentLoopBegin;
    Post(event);
}

// Leaves the step, malformed-call and wait counters alone, so they can still be read after Stop,
// and the approved scripts too, which follow their own countdown.
void AgentLoop::ClearCallState() {
    m_emptyRepliesInRow = 0;
    m_recoveryInstruction.clear();
    m_toolRunning = false;
    m_runningCall = ToolInvocation();
    m_runningContext = ToolContext();
    m_runningRunId = 0;
    m_approvalPending = false;
    m_approvalCall = ToolInvocation();
    m_approvalContext = ToolContext();
    m_approvalFolder.clear();
    m_approvalCard = ToolBlock();
    m_currentToolCallId.clear();
    m_recentCalls.clear();
    m_deliveredFiles.clear();
    m_pendingNotice.clear();
    m_loopCheckpointSignature.clear();
    m_cycleCheckpointIssued = false;
    m_queuedCalls.clear();
}

void AgentLoop::Stop(AgentStopReason reason, const std::string& message) {
    // The turn is marked over and its state emptied before the end event goes out, so a handler
    // that reads the accessors sees a finished turn.
    m_active = false;
    ClearCallState();

    if (reason != kAgentStopNormal) {
        m_approvedScripts.clear();
        m_approvedScriptsTurns = 0;
    }
    AgentEvent event;
    event.type = kAgentLoopEnd;
    event.reason = reason;
    event.message = message;
    Post(event);
}

void AgentLoop::RequestStop() {
    m_stopRequested = true;
}

void AgentLoop::CancelRunningTool() {
    if (!m_active) return;
    m_stopRequested = true;
    if (!m_toolRunning) return;  // the next step boundary ends the turn
    WindowToolExecutors* flags = m_executors;
    if (!flags) return;
    const std::string& name = m_runningCall.name;
    const ToolSpec* spec = ToolRegistry::Instance().Find(name);
    const bool async = spec && spec->policy.async;
    // Async wins when a tool has both policies. The names tested below come before either policy,
    // because those tools have cancel flags or handlers of their own.
    const bool background = spec && spec->policy.backgroundWorker && !spec->policy.async;
    if (name == "grep") {
        SetFlag(flags->grepCancel);
    } else if (name == "powershell") {
        SetFlag(flags->commandCancel);
    } else if (name == "py") {
        SetFlag(flags->pythonSessionCancel);
    } else if (name == "web_fetch_url") {
        // The flag goes up before the request is aborted, so a worker woken by the abort can
        // already see that it was cancelled.
        SetFlag(flags->webFetchCancel);
        if (flags->abortWebRequest) flags->abortWebRequest();
    } else if (name == "wait") {
        // Finishing posts the wait's cancelled result; GUI thread only.
        if (flags->finishWaitCancelled) flags->finishWaitCancelled();
    } else if (async) {
        SetFlag(flags->pythonCancel);  // the Python helpers, scripts and installs
    } else if (background) {
        SetFlag(flags->backgroundCancel);
    }
}

std::string AgentLoop::CurrentModelName() const {
    if (m_cb.modelName) {
        std::string name = m_cb.modelName();
        if (!name.empty()) return name;
    }
    return m_appState ? m_appState->Settings().model : std::string();
}

std::string AgentLoop::SendNextRequest() {
    const std::string model = CurrentModelName();
    m_protocol = m_cb.toolProtocol ? m_cb.toolProtocol() : kToolProtocolUnknown;
    std::string system = m_cb.systemText ? m_cb.systemText() : std::string();
    if (!m_recoveryInstruction.empty()) {
        if (!system.empty() && system.back() != '\n') system += '\n';
        system += m_recoveryInstruction;
        m_recoveryInstruction.clear();  // sent once
    }
    // A positive size from the turn's settings wins; otherwise the budget is worked out from the
    // configured context length, or from 0 without an app state.
    const int context =
        m_settings.contextTokens > 0
            ? m_settings.contextTokens
            : ContextBudgetTokens(false, m_appState ? m_appState->Settings().contextLength : 0);
    const bool native = m_protocol == kToolProtocolNative;
    const std::string tools = native ? ToolRegistry::BuildNativeToolsJson() : std::string();
    if (!m_history) return std::string();
    if (m_cb.buildToolContext) m_history->SetActiveWorkingDirectory(m_cb.buildToolContext().workingDir);
    return m_history->BuildChatRequestJson(model, true, system, context, tools, native, true, false);
}

// The call built here has neither a name nor an id, so DispatchInvocation takes its malformed
// branch: the first two in a row let the turn go on, the third stops it and returns false.
bool AgentLoop::DispatchRefusedCall(const std::string& rawText, const std::string& error) {
    ToolInvocation refused;
    refused.rawText = rawText;
    refused.error = error;
    refused.valid = false;
    return DispatchInvocation(refused);
}

// ----------------------------------------------------------------- answers

void AgentLoop::TakeApproval(ToolInvocation& call, ToolContext& context, std::string& folder,
                             const std::string& outcome) {
    call = std::move(m_approvalCall);
    context = std::move(m_approvalContext);
    folder = std::move(m_approvalFolder);
    m_approvalCall = ToolInvocation();
    m_approvalContext = ToolContext();
    m_approvalFolder.clear();
    m_approvalPending = false;
    // Must run before the card is reset below, since the answered copy is made from it.
    if (m_history)
        m_history->NoteAnsweredApproval(AnsweredCardToJson(AnsweredApprovalCard(m_approvalCard, outcome)));
    m_approvalCard = ToolBlock();
}

bool AgentLoop::ApprovePending(bool trust) {
    if (!m_active || !m_approvalPending) return false;
    ToolInvocation call;
    ToolContext context;
    std::string folder;
    // The outcome is chosen from m_approvalFolder before the call is entered; inside, TakeApproval
    // moves that folder out.
    TakeApproval(call, context, folder,
                 !m_approvalFolder.empty() ? kFolderGranted
                 : trust                   ? kApprovedForChat
                                           : kApprovedOnce);
    m_currentToolCallId = call.toolCallId;
    if (!folder.empty()) {
        // Granting a folder answers only the folder question. The call is dispatched afresh, so
        // its context is rebuilt and the tool's own card may still follow. It was not yet noted as
        // executed, so the repetition guards do not count it twice.
        if (m_history && m_history->AddGrantedWriteRoot(folder)) return DispatchInvocation(call);
        RecordToolResult(
            MakeDeniedToolResult(call, "Folder access could not be granted. Tool was not executed."), false);
        ContinueOrStop();
        return true;
    }
    if (trust && m_history) m_history->TrustAllTools();
    // Runs with the context saved when the card was shown. The repetition guards are not asked
    // again, as the call passed them before the card went up.
    return ExecuteInvocation(call, context);
}

bool AgentLoop::DenyPending() {
    if (!m_active || !m_approvalPending) return false;
    ToolInvocation call;
    ToolContext context;
    std::string folder;
    TakeApproval(call, context, folder, m_approvalFolder.empty() ? kApprovalDenied : kApprovalCancelled);
    m_pendingNotice.clear();
    m_currentToolCallId = call.toolCallId;
    RecordToolResult(MakeDeniedToolResult(call, "Denied by user. Tool was not executed."), false);
    // The queued calls get their answers before the next request is built, so no call id is left
    // without a tool message.
    SkipQueuedCalls("an earlier tool call in this batch was denied by the user.");
    ContinueOrStop();
    return true;
}

bool AgentLoop::CancelPendingApproval() {
    if (!m_active || !m_approvalPending) return false;
    ToolInvocation call;
    ToolContext context;
    std::string folder;
    TakeApproval(call, context, folder, kApprovalCancelled);
    m_pendingNotice.clear();
    m_currentToolCallId = call.toolCallId;
    // Result first, then the queue, then Stop: the other way round, the call id and the queued
    // calls would be gone before they were answered.
    PublishToolResult(MakeDeniedToolResult(call, "Cancelled by user before approval. Tool was not executed."),
                      true);
    SkipQueuedCalls("the agent loop was stopped by the user before this call ran.");
    Stop(kAgentStopCancelled, "Agent stopped by user.");
    return true;
}
