// Reply intake: what a finished reply means for the turn. A stop request,
// an empty reply (one recovery, then the turn ends), the turn's final
// answer, or tool calls: read with the protocol's parser, trimmed to the
// batch ceiling, run as a batch only when every call is an independent
// read, and the stored assistant message brought in line with what really
// runs, so the provider never sees a call without its answer.

#include <Poco/Logger.h>

#include "agent/agent_loop.h"
#include "agent/native_tool_calls.h"
#include "agent/native_tool_rewrite.h"
#include "app/app_state.h"
#include "conversation/chat_history.h"
#include "tools/core/tool_call_parser.h"
#include "tools/core/tool_registry.h"

namespace {

constexpr size_t kNativeBatchCeiling = 8;

const char* const kEmptyReplyRecovery =
    "EMPTY ASSISTANT RESPONSE RECOVERY: The immediately previous agent continuation completed with no prose "
    "and "
    "no tool call. Continue the user's original task now. If the task is complete, provide a concise final "
    "answer; otherwise call the next necessary tool. Do not return another empty response.";

bool IsBlank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

bool IsInvalidJsonCall(const ToolInvocation& call) {
    return !call.valid && call.error.rfind(kNativeInvalidJsonError, 0) == 0;
}

// A call that may run before the model has seen any earlier result: a
// registered, batch-safe, read-only tool outside every approval path.
bool IsBatchSafe(const ToolInvocation& call) {
    if (call.name.empty()) return false;
    const ToolSpec* spec = ToolRegistry::Instance().Find(call.name);
    if (!spec) return false;
    const ToolPolicy& policy = spec->policy;
    return spec->batchSafe && policy.readOnly && !policy.mutates && !policy.policyEnforced &&
           policy.kind != ToolPolicyKind::ApprovalCard;
}

}  // namespace

bool AgentLoop::OnAssistantResponseComplete(const std::string& finalText, const std::string& toolCallsJson) {
    if (!m_active) return false;
    if (m_stopRequested) {
        Stop(kAgentStopCancelled, "Agent stopped by user.");
        return true;
    }
    if (IsBlank(finalText) && toolCallsJson.empty()) {
        if (m_history && m_history->IsLastAssistantEmpty()) m_history->RemoveLastAssistantMessage();
        ++m_emptyRepliesInRow;
        if (m_emptyRepliesInRow == 1) {
            m_recoveryInstruction = kEmptyReplyRecovery;
            ContinueOrStop();
            return true;
        }
        Stop(kAgentStopStreamError,
             "Agent stopped: the model returned an empty response twice in a row. Send `continue` to resume "
             "from the completed tool result.");
        return false;
    }
    m_emptyRepliesInRow = 0;
    m_recoveryInstruction.clear();
    return m_protocol == kToolProtocolNative ? TakeNativeReply(finalText, toolCallsJson)
                                             : TakeInTextReply(finalText);
}

bool AgentLoop::TakeNativeReply(const std::string& finalText, const std::string& toolCallsJson) {
    if (toolCallsJson.empty()) {
        if (finalText.size() > 9 && finalText.find("<tool_call") != std::string::npos && m_appState &&
            m_appState->Logger())
            m_appState->Logger()->warning(
                "Native turn ended with no structured tool_calls but the response text contains <tool_call - "
                "possible tool-protocol mismatch");
        Stop(kAgentStopNormal, std::string());
        return false;
    }
    std::vector<ToolInvocation> calls = ParseNativeToolCalls(toolCallsJson);
    if (calls.empty())
        return DispatchRefusedCall("[native tool_call] " + toolCallsJson,
                                   "Native tool call payload could not be parsed.");

    // Calls past the ceiling are never stored, so they need no answer.
    std::string ceilingNotice;
    if (calls.size() > kNativeBatchCeiling) {
        const size_t dropped = calls.size() - kNativeBatchCeiling;
        calls.resize(kNativeBatchCeiling);
        ceilingNotice = "\n\n[notice] You emitted more tool calls than the per-turn batch ceiling (" +
                        std::to_string(kNativeBatchCeiling) + "). The last " + std::to_string(dropped) +
                        " call(s) were dropped. Re-issue them after reading these results if they are still "
                        "needed.";
    }
    bool invalidJson = false;
    bool allBatchSafe = true;
    for (const ToolInvocation& call : calls) {
        invalidJson = invalidJson || IsInvalidJsonCall(call);
        allBatchSafe = allBatchSafe && IsBatchSafe(call);
    }

    if (calls.size() >= 2 && !invalidJson && allBatchSafe) {
        const std::string stored = RewriteAssistantToolCallsForBatch(toolCallsJson, calls);
        if (!stored.empty()) {
            if (m_history) m_history->AppendAssistantToolCalls(stored);
            m_queuedCalls.assign(std::make_move_iterator(calls.begin() + 1),
                                 std::make_move_iterator(calls.end()));
            m_pendingNotice += ceilingNotice;
            return DispatchInvocation(calls.front());
        }
    }

    // Only the first call runs.
    const size_t n = calls.size();
    if (n >= 2) {
        if (invalidJson)
            m_pendingNotice +=
                "\n\n[notice] One or more native tool calls contained truncated or invalid JSON arguments. "
                "Corvantis did not persist or execute those unsafe calls. Re-issue any remaining calls after "
                "reading this result.";
        else if (allBatchSafe)
            m_pendingNotice +=
                "\n\n[notice] You emitted " + std::to_string(n) +
                " tool calls in one assistant turn, but this provider did not supply usable tool "
                "call ids, so Corvantis executed only the first one to keep the native transcript "
                "valid. Re-issue any remaining tool calls one at a time after reading this result.";
        else
            m_pendingNotice +=
                "\n\n[notice] This native response contained " + std::to_string(n) +
                " tool calls, but only independent tools explicitly marked batch-safe may execute "
                "before you inspect any intermediate result. Corvantis executed only the first "
                "call. Re-issue any remaining calls after reading this result; do not batch "
                "dependent mutations or shell/code execution.";
    }
    ToolInvocation first = std::move(calls.front());
    // The stored message lists a call only when its answer will carry the
    // same id: an empty or unmatched id keeps no tool_calls at all.
    std::string stored;
    if (!IsInvalidJsonCall(first)) stored = RewriteAssistantToolCalls(toolCallsJson, first.toolCallId);
    if (!stored.empty()) {
        if (m_history) m_history->AppendAssistantToolCalls(stored);
    } else {
        first.toolCallId.clear();
    }
    return DispatchInvocation(first);
}

bool AgentLoop::TakeInTextReply(const std::string& finalText) {
    ParsedToolCalls parsed = ParseToolCallsFromText(finalText);
    auto alignStoredMessage = [&] {
        if (!m_history || m_history->GetMessages().empty()) return;
        m_history->SetLastAssistantContent(parsed.visibleText);
        if (parsed.visibleText.empty()) m_history->RemoveLastAssistantMessage();
    };
    if (parsed.hasCall) {
        alignStoredMessage();
        ParseLegacyTimeoutPrefix(parsed.call);
        return DispatchInvocation(parsed.call);
    }
    if (parsed.errors.empty()) {
        Stop(kAgentStopNormal, std::string());
        return false;
    }
    alignStoredMessage();
    return DispatchRefusedCall(parsed.errors.front().first, parsed.errors.front().second);
}
