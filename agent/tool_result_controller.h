#pragma once

// Shows finished tool runs in the transcript and stores them in the
// conversation. The executors that send result events are not built yet;
// the recording is shared by the window's own runs and the agent loop.

#include <functional>
#include <memory>

#include "tools/core/tool_run_result.h"

class ChatDisplay;
class ChatHistory;

class ToolResultController {
public:
    ToolResultController(ChatDisplay* display, std::unique_ptr<ChatHistory>& history,
                         std::function<bool()> isClosing);

    void RecordToolResult(const ToolRunResult& result);

private:
    ChatDisplay* m_display;
    std::unique_ptr<ChatHistory>& m_history;
    std::function<bool()> m_isClosing;
};

// Stores a result in the conversation as the model will read it.
void StoreToolResult(ChatHistory& history, const ToolRunResult& result);
