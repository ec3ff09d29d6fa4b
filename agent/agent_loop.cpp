#include "agent/agent_loop.h"

#include <cstdio>

#include "agent/approval_request.h"
#include "agent/tool_result_controller.h"
#include "app/glyphs.h"
#include "conversation/chat_history.h"
#include "tools/core/tool_call_parser.h"
#include "tools/core/tool_dispatch.h"

namespace {

constexpr int kMalformedCap = 3;

}  // namespace

std::string ToolCallSignature(const ToolInvocation& call) {
    uint64_t hash = 0x14650fb0739d0383ULL;
    for (unsigned char c : call.name + '\n' + call.args) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return call.name + ":" + hex;
}

AgentLoop::AgentLoop(std::unique_ptr<ChatHistory>& history, AgentEventSink* sink, AppState* app,
                     DispatchDeps deps, BackgroundToolExecutor* background)
    : m_history(history), m_sink(sink), m_app(app), m_deps(deps), m_background(background) {}

void AgentLoop::SetCallbacks(AgentLoopCallbacks callbacks) {
    m_callbacks = std::move(callbacks);
}

void AgentLoop::Emit(const AgentEvent& event) {
    if (m_sink) m_sink->OnAgentEvent(event);
}

ToolContext AgentLoop::Context() const {
    return m_callbacks.buildToolContext ? m_callbacks.buildToolContext() : ToolContext();
}

void AgentLoop::ClearPending() {
    m_runningTool.clear();
    m_runningToolCallId.clear();
    m_approvalPending = false;
    m_approvalCall = ToolInvocation();
    m_approvalContext = ToolContext();
    m_approvalFolder.clear();
}

void AgentLoop::BeginTurn() {
    m_active = true;
    m_steps = 0;
    m_malformed = 0;
    m_stopRequested = false;
    m_awaitingCancelledTool = false;
    m_queue.clear();
    ClearPending();
    AgentEvent event;
    event.type = kAgentLoopBegin;
    Emit(event);
}

bool AgentLoop::OnAssistantResponseComplete(const std::string& finalText, const std::string& toolCallsJson) {
    if (!m_active) return false;
    std::vector<ToolInvocation> calls;
    std::string malformed;
    if (!toolCallsJson.empty()) {
        std::string error;
        calls = ParseNativeToolCalls(toolCallsJson, error);
        if (m_history) m_history->AppendAssistantToolCalls(toolCallsJson);
        if (calls.empty()) malformed = error.empty() ? "The tool call list was empty." : error;
    } else {
        ParsedToolCalls parsed = ParseToolCallsFromText(finalText);
        if (parsed.has_call) {
            calls.push_back(parsed.call);
        } else if (!parsed.errors.empty()) {
            malformed = parsed.errors.front().second;
        }
    }
    if (!malformed.empty()) {
        // The model gets the reason and another try, a few times per turn.
        if (++m_malformed >= kMalformedCap) {
            Stop(kAgentStopMalformedCap,
                 "Agent stopped: the model kept writing tool calls that could not be read.");
            return false;
        }
        ToolInvocation bad;
        bad.name = "tool";
        bad.error = malformed;
        ToolRunResult result;
        result.tool_name = "tool";
        result.icon = GLYPH_WARNING;
        result.title = "Malformed tool call";
        result.chips = {"error"};
        result.error = malformed;
        Record(result, kAgentError);
        return SendNextRequest();
    }
    if (calls.empty()) {
        AgentEvent done;
        done.type = kAgentTurnComplete;  // the reply itself is already on screen
        Emit(done);
        Stop(kAgentStopNormal, std::string());
        return false;
    }
    for (ToolInvocation& call : calls) m_queue.push_back(std::move(call));
    return RunQueue();
}

bool AgentLoop::RunQueue() {
    while (m_active && !m_queue.empty()) {
        if (m_steps >= m_maxToolSteps) {
            SkipQueuedCalls("the tool-step limit of this turn was reached.");
            Stop(kAgentStopIterationCap,
                 "Agent stopped after " + std::to_string(m_maxToolSteps) +
                     " tool steps, the limit for one turn. Send a message to continue.");
            return false;
        }
        ToolInvocation call = m_queue.front();
        m_queue.pop_front();
        AgentEvent event;
        event.type = kAgentToolCall;
        event.tool = call.name;
        event.tool_call_id = call.tool_call_id;
        event.signature = ToolCallSignature(call);
        event.command_echo = FormatToolCallPreview(call);
        Emit(event);
        const ToolContext context = Context();
        if (!PassGates(call, context)) return true;
        if (Execute(call, context)) return true;  // its result carries the turn on
    }
    if (!m_active) return false;
    return SendNextRequest();
}

bool AgentLoop::PassGates(const ToolInvocation& call, const ToolContext& context) {
    ApprovalRequest request;
    bool wait = BuildFolderAccessRequest(call, context, request);
    if (!wait) {
        const bool preApproved = m_history && m_history->IsToolPreApproved(call.name);
        wait = !preApproved && BuildApprovalRequest(call, context, request);
    }
    if (!wait) return true;
    m_approvalPending = true;
    m_approvalCall = call;
    m_approvalContext = context;
    m_approvalFolder = request.grant_folder;
    AgentEvent event;
    event.type = kAgentApprovalRequired;
    event.block = request.card;
    event.block.requires_approval = true;
    event.tool = call.name;
    event.tool_call_id = call.tool_call_id;
    Emit(event);
    return false;
}

bool AgentLoop::Execute(const ToolInvocation& call, const ToolContext& context) {
    ++m_steps;
    DispatchOutcome outcome = InvokeRegisteredTool(call, context, m_deps);
    if (outcome.status == DispatchStatus::Async) {
        m_runningTool = outcome.result.tool_name.empty() ? call.name : outcome.result.tool_name;
        m_runningToolCallId = call.tool_call_id;
        return true;
    }
    outcome.result.tool_call_id = call.tool_call_id;
    AgentEventType type = outcome.status == DispatchStatus::Error ? kAgentError : kAgentToolOutput;
    if (type == kAgentToolOutput && call.name == "delete" && outcome.result.error.empty())
        type = kAgentFileDeleted;
    Record(outcome.result, type);
    return false;
}

bool AgentLoop::OnAsyncToolFinished(const std::string& toolName, const ToolRunResult& result,
                                    bool cancelled) {
    if (!m_active || m_runningTool.empty() || toolName != m_runningTool) return false;
    ToolRunResult recorded = result;
    recorded.tool_call_id = m_runningToolCallId;
    m_runningTool.clear();
    m_runningToolCallId.clear();
    Record(recorded, recorded.error.empty() ? kAgentToolOutput : kAgentError);
    if (cancelled || m_stopRequested) {
        SkipQueuedCalls("the agent loop was stopped by the user.");
        Stop(kAgentStopCancelled, std::string());
        return true;
    }
    RunQueue();
    return true;
}

void AgentLoop::Record(const ToolRunResult& result, AgentEventType type) {
    if (m_history) StoreToolResult(*m_history, result);
    AgentEvent event;
    event.type = type;
    event.block = ToolBlockFromResult(result);
    event.tool = result.tool_name;
    event.tool_call_id = result.tool_call_id;
    event.start_expanded = false;
    Emit(event);
}

bool AgentLoop::SendNextRequest() {
    if (!m_active || !m_history) return false;
    if (m_stopRequested) {
        Stop(kAgentStopCancelled, std::string());
        return false;
    }
    AgentEvent event;
    event.type = kAgentIterationBegin;
    Emit(event);
    const ToolProtocol protocol = m_callbacks.toolProtocol ? m_callbacks.toolProtocol() : m_toolProtocol;
    const bool native = protocol == kToolProtocolNative;
    const std::string model = m_callbacks.modelName ? m_callbacks.modelName() : std::string();
    const std::string system = m_callbacks.systemPromptText ? m_callbacks.systemPromptText() : std::string();
    m_history->SetActiveWorkingDirectory(Context().working_dir);
    const std::string body = m_history->BuildChatRequestJson(
        model, true, system, m_contextBudget,
        native ? ToolRegistry::Instance().BuildNativeToolsJson() : std::string(), native, true, false);
    m_history->ResetStreamingText();
    m_history->AppendAssistantMessage(std::string(), model);
    const unsigned long id = m_callbacks.nextRequestId ? m_callbacks.nextRequestId() : 0;
    if (!m_callbacks.sendRequest || !m_callbacks.sendRequest(body, id)) {
        m_history->RemoveLastAssistantMessage();
        Stop(kAgentStopSendFailed, "Failed to start chat request");
        return false;
    }
    return true;
}

bool AgentLoop::ApprovePending(bool forThisChat) {
    if (!m_active || !m_approvalPending) return false;
    const ToolInvocation call = m_approvalCall;
    const ToolContext context = m_approvalContext;
    const std::string folder = m_approvalFolder;
    ClearPending();
    if (!folder.empty()) {
        if (!m_history || !m_history->AddGrantedWriteRoot(folder)) {
            Record(MakeDeniedToolResult(call, "Folder access could not be granted. Tool was not executed."),
                   kAgentToolOutput);
            return RunQueue();
        }
        const ToolContext fresh = Context();
        if (!PassGates(call, fresh)) return true;  // the tool's own card follows
        if (Execute(call, fresh)) return true;
        return RunQueue();
    }
    if (forThisChat && m_history) m_history->TrustAllTools();
    if (Execute(call, context)) return true;
    return RunQueue();
}

void AgentLoop::DenyPending() {
    if (!m_active || !m_approvalPending) return;
    const ToolInvocation call = m_approvalCall;
    ClearPending();
    Record(MakeDeniedToolResult(call, "Denied by user. Tool was not executed."), kAgentToolOutput);
    SkipQueuedCalls("an earlier call of this batch was denied by the user.");
    if (!SendNextRequest() && m_active) Stop(kAgentStopSendFailed, std::string());
}

void AgentLoop::CancelPendingApproval() {
    if (!m_approvalPending) return;
    const ToolInvocation call = m_approvalCall;
    ClearPending();
    if (m_active)
        Record(MakeDeniedToolResult(call, "Cancelled by user before approval. Tool was not executed."),
               kAgentToolOutput);
    SkipQueuedCalls("the agent loop was stopped by the user.");
    Stop(kAgentStopCancelled, std::string());
}

void AgentLoop::CancelRunningTool() {
    if (m_runningTool.empty()) return;
    m_stopRequested = true;
    m_awaitingCancelledTool = true;
}

void AgentLoop::SkipQueuedCalls(const std::string& reason) {
    while (!m_queue.empty()) {
        ToolInvocation call = m_queue.front();
        m_queue.pop_front();
        ToolRunResult result = MakeDeniedToolResult(call, "Not executed: " + reason);
        result.chips = {"skipped"};
        Record(result, kAgentToolOutput);
    }
}

void AgentLoop::Stop(AgentStopReason reason, const std::string& text) {
    if (!m_active) {
        m_queue.clear();
        ClearPending();
        return;
    }
    m_active = false;
    m_queue.clear();
    ClearPending();
    m_stopRequested = false;
    AgentEvent event;
    event.type = kAgentLoopEnd;
    event.reason = reason;
    event.message = text;
    Emit(event);
}
