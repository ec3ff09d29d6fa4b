#include "agent/tool_result_controller.h"

#include "agent/agent_event.h"
#include "agent/approval_request.h"
#include "agent/tool_result_text.h"
#include "conversation/chat_history.h"

ToolResultController::ToolResultController(AgentEventSink* sink, CurrentHistory history,
                                           std::function<bool()> isClosing)
    : m_sink(sink), m_history(std::move(history)), m_isClosing(std::move(isClosing)) {}

void StoreToolResult(ChatHistory& history, const ToolRunResult& result) {
    const std::string text =
        FormatToolResultForModel(result.toolName, result.commandEcho, result.body, result.error, result.chips,
                                 result.detail, result.presentedFiles);
    std::vector<ToolImageRef> images;
    images.reserve(result.toolImages.size());
    for (const auto& [path, mime] : result.toolImages) images.push_back({path, mime});
    history.AppendToolResult(result.toolCallId, text, images);
}

void ToolResultController::RecordToolResult(const ToolRunResult& result) {
    if (m_isClosing && m_isClosing()) return;
    if (m_sink) m_sink->OnToolBlock(ToolBlockFromResult(result), false);
    if (m_history) StoreToolResult(*m_history, result);
}
