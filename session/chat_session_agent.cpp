// The session's agent turns: the loop and its callbacks, and the loop's
// events turned into transcript blocks, approval waits and busy changes.

#include <algorithm>

#include <Poco/Logger.h>

#include "agent/agent_loop.h"
#include "app/app_state.h"
#include "conversation/chat_history.h"
#include "models/model_ids.h"
#include "session/chat_session.h"
#include "session/chat_session_view.h"
#include "session/chat_transcript.h"
#include "agent/tool_result_controller.h"
#include "tools/core/background_tool_executor.h"
#include "tools/core/window_tool_executors.h"
#include "transport/chat_request_client.h"

// Connects the session to the loop that lets the model call tools. The loop gets a turn's inputs
// through callbacks that read m_turn and m_turnPrompt, receives finished replies through
// HandAgentReply, and reports back through OnAgentEvent, whose handlers change the transcript, the
// history and the busy state. CreateAgentLoop has to run first, since BeginAgentTurn does nothing
// without a loop. m_agentTurnActive falls when the loop takes no further reply, is stopped or
// ends. m_toolCallDetector and m_shownVisibleLength are reset together, because the length is an
// offset into the detector's visible text.
void ChatSession::CreateAgentLoop() {
    // Made once and kept, so a loop created later works with the same executor and the same cancel
    // and busy flags.
    if (!m_background)
        m_background = std::make_unique<BackgroundToolExecutor>(
            this, m_alive, m_toolExecutors.backgroundCancel, m_toolExecutors.backgroundBusy);
    m_agentLoop = std::make_unique<AgentLoop>(CurrentHistory([this] { return m_history.get(); }), this, m_app,
                                              m_toolDeps, m_background.get(), &m_toolExecutors);
    m_agentLoop->SetWaitExecutor(m_wait.get());

    AgentLoopCallbacks callbacks;
    // Every request of the turn goes out with the inputs the turn began with.
    callbacks.sendRequest = [this](const std::string&, const std::string& body, unsigned long requestId) {
        // False tells the loop that nothing was sent.
        if (Closing()) return false;
        // Text left over from the previous request must not end up in front of the new reply.
        ResetStreamBuffer();
        m_history->SetRequestTarget(m_turn.target.reasoningDialect, m_turn.target.useResponses);
        if (m_app->Logger())
            m_app->Logger()->debug("agent: request sent (" + std::to_string(body.size()) + " bytes)");
        return m_requestClient->Start(m_turn.target, body, static_cast<int32_t>(requestId));
    };
    callbacks.buildToolContext = [this] { return BuildToolContext(m_turn); };
    callbacks.systemText = [this] { return m_turnPrompt; };
    // Counted up before use: with m_requestId at 7 the request goes out as 8, and deltas,
    // completions or errors still tagged 7 no longer match in the receiving handlers.
    callbacks.nextRequestId = [this] { return static_cast<unsigned long>(++m_requestId); };
    callbacks.toolProtocol = [this] { return m_turn.toolProtocol; };
    callbacks.modelName = [this] { return m_turn.modelId; };
    m_agentLoop->SetCallbacks(std::move(callbacks));
}

// Copies the limits out of m_turn, so m_turn has to be filled before the call.
void ChatSession::BeginAgentTurn() {
    if (!m_agentLoop) return;
    TurnSettings settings;
    settings.stepCap = m_turn.stepCap;
    settings.contextTokens = m_turn.contextBudgetTokens;
    settings.protocol = m_turn.toolProtocol;
    m_agentLoop->BeginTurn(settings);
}

// True means the loop carries the turn on and the caller must leave it open; false means the
// caller has to end it.
bool ChatSession::HandAgentReply(const std::string& finalText, const std::string& toolCallsJson) {
    if (!m_agentLoop || !m_agentLoop->IsActive()) {
        m_agentTurnActive = false;
        return false;
    }
    if (!toolCallsJson.empty() && m_app->Logger())
        m_app->Logger()->information(
            "Structured tool_calls extracted: " + std::to_string(toolCallsJson.size()) + " bytes JSON");
    const bool goesOn = m_agentLoop->OnAssistantResponseComplete(finalText, toolCallsJson);
    if (!goesOn) m_agentTurnActive = false;
    return goesOn;
}

// Works without an active loop too: the detector and the turn flag are then still put back.
void ChatSession::StopAgentTurn(AgentStopReason reason) {
    m_toolCallDetector.Reset();
    m_shownVisibleLength = 0;
    if (m_agentLoop && m_agentLoop->IsActive()) {
        // Only a cancel by the user also settles the calls still queued, and it does so before
        // Stop ends the loop.
        if (reason == kAgentStopCancelled) {
            m_agentLoop->RequestStop();
            m_agentLoop->SkipQueuedCalls("the agent loop was stopped by the user.");
        }
        m_agentLoop->Stop(reason, std::string());
    }
    m_agentTurnActive = false;
}

void ChatSession::OnToolWorkerResult(wxCommandEvent& event) {
    // An event without a result is passed on as null, so the controller still hears of it.
    if (!event.GetClientObject()) {
        m_toolResults->OnToolWorkerResult(nullptr);
        return;
    }
    if (!m_background) {
        // The event's object belongs to this handler. The pointer is cleared after the delete, so
        // the event does not keep an address that has been freed.
        delete event.GetClientObject();
        event.SetClientObject(nullptr);
        return;
    }
    // Only the run the window waits for; a stale one is freed here.
    const std::unique_ptr<ToolWorkerResult> result = TakeAwaitedToolWorkerResult(event, *m_background);
    if (result) m_toolResults->OnToolWorkerResult(result.get());
}

// Returns whether there was a run to cancel. The loop's tool comes first; the busy state is
// consulted only when the loop has none running.
bool ChatSession::CancelRunningTool() {
    if (m_agentLoop && m_agentLoop->IsActive() && m_agentLoop->IsToolRunning()) {
        m_agentLoop->CancelRunningTool();
        return true;
    }
    if (!IsToolRun(m_busy)) return false;
    // The user's own run: its executor shares these flags.
    m_toolExecutors.CancelAll();
    return true;
}

void ChatSession::OnAgentEvent(const AgentEvent& event) {
    // Traced before the handlers, which return early while the session closes, so the trace has
    // the event even then.
    TraceAgentEvent(event);
    switch (event.type) {
        case kAgentLoopBegin:
            OnLoopBegin();
            break;
        case kAgentIterationBegin:
            OnIterationBegin();
            break;
        case kAgentToolOutput:
        case kAgentStatus:
        case kAgentError:
        case kAgentFileCreated:
        case kAgentEditApplied:
        case kAgentDirectoryCreated:
        case kAgentFileDeleted:
            OnToolBlock(event.block, event.startExpanded);
            break;
        case kAgentApprovalRequired:
            OnApprovalRequired(event.block);
            break;
        case kAgentTurnComplete:
            OnTurnComplete(event.message);
            break;
        case kAgentLoopEnd:
            OnLoopEnd(event.reason, event.message);
            break;
        default:
            break;  // tool_call is traced only
    }
}

// Runs for each request of a turn, so a turn with three requests opens three streaming blocks,
// each starting with an empty detector.
void ChatSession::OnIterationBegin() {
    if (Closing()) return;
    m_requestClient->MarkIdle();
    m_toolCallDetector.Reset();
    m_shownVisibleLength = 0;
    m_transcript.BeginStreamingBlock(ModelDisplayName(m_turn.modelId));
    m_busy = SessionBusy::Generating;
    SetBusyState(true);
}

void ChatSession::OnToolBlock(const ToolBlock& block, bool startExpanded) {
    if (Closing()) return;
    m_transcript.AppendToolBlock(block, startExpanded);
}

void ChatSession::OnApprovalRequired(const ToolBlock& block) {
    if (Closing()) return;
    // The reply that asked has ended; its request holds nothing any more.
    m_requestClient->MarkIdle();
    // The event's block is const; the approval flag is set on a copy.
    ToolBlock card = block;
    card.requiresApproval = true;
    m_transcript.AppendToolBlock(card, false);
    ShowApprovalPending(true);
}

void ChatSession::OnTurnComplete(const std::string& text) {
    if (text.empty() || Closing()) return;
    const std::string& modelId = m_turn.modelId;
    m_transcript.AppendAssistantMessage(ModelDisplayName(modelId), text);
    // An empty last assistant message is a placeholder waiting for text. Filling it avoids an
    // empty message followed by a second one.
    if (m_history->IsLastAssistantEmpty())
        m_history->SetLastAssistantContent(text);
    else
        m_history->AppendAssistantMessage(text, modelId);
}

void ChatSession::OnLoopEnd(AgentStopReason reason, const std::string& text) {
    // Cleared ahead of the closing check, so the flag does not outlive the loop.
    m_agentTurnActive = false;
    if (Closing()) return;
    // A card still on show belongs to a call that will never run now.
    m_transcript.ResolveApprovalCard(kApprovalCancelled);
    if (!text.empty()) m_transcript.AppendSystemMessage(text);
    m_requestClient->MarkIdle();
    m_toolCallDetector.Reset();
    m_shownVisibleLength = 0;
    SetBusyState(false);
    m_transcript.ClearArtifactContext();
    if (!m_history->GetMessages().empty()) m_view.SaveConversation();
    // The view is told last, when the busy state is off and the conversation has been saved.
    m_view.AgentLoopEnded(reason);
}
