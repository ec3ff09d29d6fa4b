// Results that reach the loop from a worker or the wait timer: each family
// handler takes the running call only when it is of its family, builds the
// loop's card and leaves the loop through FinishCancelledTool (or the two
// endings of a created workbook).

#include <cstdio>

#include "agent/agent_loop.h"
#include "agent/tool_result_text.h"
#include "agent/worker_result_cards.h"
#include "conversation/chat_history.h"
#include "tools/core/cmd_result.h"
#include "tools/core/py_session_result.h"
#include "tools/core/python_run_result.h"
#include "tools/core/wait_executor.h"
#include "tools/core/web_fetch_result.h"

namespace {

bool IsGrep(const std::string& name) {
    return name == "grep";
}
bool IsPowerShell(const std::string& name) {
    return name == "powershell";
}
bool IsWebFetch(const std::string& name) {
    return name == "web_fetch_url";
}
bool IsPySession(const std::string& name) {
    return name == "py";
}
bool IsWait(const std::string& name) {
    return name == "wait";
}
bool IsPythonRunner(const std::string& name) {
    return IsPythonRunnerTool(name);
}

std::string WaitElapsedChip(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, seconds < 10 ? "%.2fs" : "%.0fs", seconds);
    return text;
}

}  // namespace

// The gate that the handlers of finished and failed runs pass first. A false answer leaves the
// loop untouched, so a result that arrives when nothing runs, or when the running call belongs to
// another family, is dropped by its handler returning false. On success the running slot is
// emptied before the caller records anything, so the same run cannot be taken twice.
bool AgentLoop::TakeRunningCall(bool (*belongs)(const std::string& name), ToolInvocation& call) {
    if (!m_active || !m_toolRunning || !belongs(m_runningCall.name)) return false;
    m_toolRunning = false;
    call = std::move(m_runningCall);
    // A moved-from call is valid but holds unspecified values, so the slot gets a fresh one
    // together with the context and run id.
    m_runningCall = ToolInvocation();
    m_runningContext = ToolContext();
    m_runningRunId = 0;
    return true;
}

// Ending for a run that never got going: the call is taken like a finished one, counted as a
// failure for the guard with no output text, and the loop goes on with a launch-failed card rather
// than stopping.
bool AgentLoop::RecordLaunchFailure(bool (*belongs)(const std::string& name), const std::string& text) {
    ToolInvocation call;
    if (!TakeRunningCall(belongs, call)) return false;
    RecordGuardOutcome(call, true, std::string());
    m_currentToolCallId = call.toolCallId;
    RecordAndContinue(MakeLaunchFailedResult(call, text), false);
    return true;
}

// Common exit for a taken call, cancelled or not. Without a cancel the outcome reaches the guard,
// the result is recorded and the loop decides whether to go on; with one the loop always ends
// here. The return value is true on both paths, meaning the result was consumed.
bool AgentLoop::FinishCancelledTool(const ToolInvocation& call, const ToolRunResult& result, bool cancelled,
                                    bool countsAsStep) {
    m_currentToolCallId = call.toolCallId;
    if (!cancelled) {
        // A card with error text counts as a failure here; the guard gets the body as well.
        RecordGuardOutcome(call, !result.error.empty(), result.body);
        RecordToolResult(result, countsAsStep);
        ContinueOrStop();
        return true;
    }
    // The cancelled card goes out before the queued calls are skipped and the loop stopped, so the
    // call that really ran is shown ahead of those that never did. No guard outcome is recorded on
    // this path.
    PublishToolResult(result, false);
    SkipQueuedCalls("the agent loop was stopped by the user before this call ran.");
    Stop(kAgentStopCancelled, "Agent stopped by user.");
    return true;
}

// ------------------------------------------------------------ the families

bool AgentLoop::OnGrepFinished(const ToolRunResult& grep, bool cancelled) {
    ToolInvocation call;
    if (!TakeRunningCall(IsGrep, call)) return false;
    // A stop request wins even if the worker ended normally before noticing it, so the loop does
    // not go on after the user asked it to stop.
    return FinishCancelledTool(call, MakeGrepLoopCard(call, grep), m_stopRequested || cancelled, true);
}

bool AgentLoop::OnCommandFinished(const CmdResult& result) {
    ToolInvocation call;
    if (!TakeRunningCall(IsPowerShell, call)) return false;
    return FinishCancelledTool(call, MakeCommandCard(call, result), m_stopRequested || result.cancelled,
                               true);
}

bool AgentLoop::OnWebFetchFinished(const WebFetchResult& result) {
    ToolInvocation call;
    if (!TakeRunningCall(IsWebFetch, call)) return false;
    return FinishCancelledTool(call, MakeWebFetchArtifacts(call, result), m_stopRequested || result.cancelled,
                               true);
}

bool AgentLoop::OnCommandError(const std::string& text) {
    return RecordLaunchFailure(IsPowerShell, text);
}

bool AgentLoop::OnPythonRunnerError(const std::string& text) {
    return RecordLaunchFailure(IsPythonRunner, text);
}

bool AgentLoop::OnWebFetchError(const std::string& text) {
    return RecordLaunchFailure(IsWebFetch, text);
}

// Takes any Python runner tool. A lone workbook creation can end the turn right here; every other
// result follows the same steps as the uncancelled path of FinishCancelledTool.
bool AgentLoop::OnPythonRunFinished(const PythonRunResult& record) {
    ToolInvocation call;
    if (!TakeRunningCall(IsPythonRunner, call)) return false;
    const ToolRunResult card = MakePythonLoopCard(call, record);
    // Cancellation is settled before the workbook endings, so a stopped run is never announced as
    // a created workbook.
    if (m_stopRequested || record.cancelled) return FinishCancelledTool(call, card, true, true);
    m_currentToolCallId = call.toolCallId;
    // The shortcut needs an empty queue, since ending the turn would drop calls still waiting. A
    // timed-out run takes the ordinary path, where the loop can continue with the card.
    if (call.name == "xlsx_create_workbook" && m_queuedCalls.empty() && !record.timedOut) {
        if (record.exitCode != 0) {
            PublishToolResult(card, true);
            Stop(kAgentStopToolFailed,
                 "I couldn't create the Excel workbook. Check the tool details above for the exact error.");
            return true;
        }
        // Exit code 0 alone is not enough to claim a workbook: with no presented file the result
        // falls through to the ordinary recording below.
        if (!record.presentedFiles.empty()) {
            PublishToolResult(card, false);
            const std::string& name = record.presentedFiles.front().displayName;
            AgentEvent done;
            done.type = kAgentTurnComplete;
            done.message = name.empty() ? "I have created the Excel workbook."
                                        : "I have created the " + name + " Excel workbook.";
            Post(done);
            Stop(kAgentStopNormal, std::string());
            return true;
        }
    }
    RecordGuardOutcome(call, !card.error.empty(), card.body);
    RecordToolResult(card, true);
    ContinueOrStop();
    return true;
}

bool AgentLoop::OnPySessionFinished(const PySessionResult& record) {
    ToolInvocation call;
    if (!TakeRunningCall(IsPySession, call)) return false;
    return FinishCancelledTool(call, MakePySessionLoopCard(call, record), m_stopRequested || record.cancelled,
                               true);
}

// -------------------------------------------------------------------- wait

bool AgentLoop::StartWait(const ToolInvocation& call, const ToolContext& context) {
    // Each path through StartWait returns true: the call is either running on the timer or already
    // answered with an error card that the loop continues from.
    m_currentToolCallId = call.toolCallId;
    int seconds = 0;
    std::string reason;
    if (!ParseWaitArgs(call.args, seconds, reason)) {
        RecordGuardOutcome(call, true, std::string());
        ToolRunResult card = MakeWaitToolResult(call);
        card.chips = {"error"};
        card.error = "wait args must be '<seconds> [reason]' with seconds " +
                     std::to_string(kWaitMinSeconds) + "-" + std::to_string(kWaitMaxSeconds) + ".";
        RecordAndContinue(card, false);
        return true;
    }
    const int remaining = m_waitBudgetSeconds - m_waitSecondsUsed;
    // A request equal to what is left still passes. With a budget of 600 and 500 used, 100 seconds
    // start the timer while 120 are refused whole, not shortened to fit.
    if (seconds > remaining) {
        RecordGuardOutcome(call, true, std::string());
        ToolRunResult card = MakeWaitToolResult(call);
        card.chips = {"blocked", "wait budget"};
        card.error = "Wait budget exhausted for this turn (" + std::to_string(m_waitSecondsUsed) +
                     "s used of " + std::to_string(m_waitBudgetSeconds) + "s; " +
                     std::to_string(remaining < 1 ? 0 : remaining) + "s remaining, " +
                     std::to_string(seconds) +
                     "s requested). Do not call wait again this turn. Report the current status of the "
                     "monitored work from the evidence you already have, tell the user it is still in "
                     "progress, and suggest they ask you to check again later.";
        RecordAndContinue(card, false);
        return true;
    }
    // Only a timer that really started is charged and marked as running. The full request is
    // charged up front, so a wait that is cut short still uses up its whole length of the budget.
    if (m_wait && m_wait->Start(seconds, reason)) {
        m_waitSecondsUsed += seconds;
        m_toolRunning = true;
        m_runningCall = call;
        m_runningContext = context;
        PostRunningBlock(call, context);
        return true;
    }
    RecordGuardOutcome(call, true, std::string());
    RecordAndContinue(MakeLaunchFailedResult(call, "The wait timer is unavailable or already running."),
                      false);
    return true;
}

// The card shows the measured time in its chip and the requested seconds in its body, so the two
// can differ after a cancel.
bool AgentLoop::OnWaitFinished(const WaitResult& result) {
    ToolInvocation call;
    if (!TakeRunningCall(IsWait, call)) return false;
    const bool cancelled = m_stopRequested || result.cancelled;
    ToolRunResult card = MakeWaitToolResult(call);
    card.chips = {cancelled ? "cancelled" : "waited", WaitElapsedChip(result.elapsedSeconds)};
    card.body = "Waited " + std::to_string(result.requestedSeconds) + " seconds";
    if (!result.reason.empty()) card.body += " (" + result.reason + ")";
    card.body += ".";
    // The budget line and the invitation to check again only make sense when the loop goes on, so
    // a cancelled wait leaves them out and keeps the recent calls as they are.
    if (!cancelled) {
        card.body += " Wait budget this turn: " + std::to_string(m_waitSecondsUsed) + "s used of " +
                     std::to_string(m_waitBudgetSeconds) +
                     "s. Run ONE status check now; if the work is still in progress, you may wait again.";
        // The check after a wait is not a repetition of the one before it.
        m_recentCalls.clear();
    }
    // The false keeps a wait from counting as a step, unlike the other families' finished runs.
    return FinishCancelledTool(call, card, cancelled, false);
}
