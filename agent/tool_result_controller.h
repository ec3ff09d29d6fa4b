#pragma once

// Shows finished tool runs in the transcript and stores them in the
// conversation; the recording is shared by the user's own runs and the
// agent loop.

#include <functional>
#include <memory>

#include "conversation/current_history.h"
#include "tools/core/tool_run_result.h"

class AgentEventSink;
class ChatHistory;

class ToolResultController {
public:
    // Each result is shown through the sink's OnToolBlock (the chat
    // session's); nothing is recorded once `isClosing` answers true.
    ToolResultController(AgentEventSink* sink, CurrentHistory history, std::function<bool()> isClosing);

    void RecordToolResult(const ToolRunResult& result);

private:
    AgentEventSink* m_sink;
    CurrentHistory m_history;
    std::function<bool()> m_isClosing;
};

// Stores a result in the conversation as the model will read it.
void StoreToolResult(ChatHistory& history, const ToolRunResult& result);
