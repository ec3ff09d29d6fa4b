#pragma once

// What the agent loop reports to its window: one event per step of a turn.

#include <string>

#include "tools/core/tool_block.h"

enum AgentEventType : int {
    kAgentLoopBegin = 0,
    kAgentIterationBegin = 1,
    kAgentToolCall = 2,
    kAgentToolOutput = 3,
    kAgentApprovalRequired = 4,
    kAgentStatus = 5,
    kAgentError = 6,
    kAgentTurnComplete = 7,
    kAgentFileCreated = 8,
    kAgentEditApplied = 9,
    kAgentDirectoryCreated = 10,
    kAgentFileDeleted = 11,
    kAgentLoopEnd = 12,
};

enum AgentStopReason : int {
    kAgentStopNormal = 0,
    kAgentStopCancelled = 1,
    kAgentStopIterationCap = 2,
    kAgentStopMalformedCap = 3,
    kAgentStopStreamError = 4,
    kAgentStopSendFailed = 5,
    kAgentStopLoopGuard = 6,
    kAgentStopToolFailed = 7,
};

struct AgentEvent {
    AgentEventType type = kAgentLoopBegin;
    ToolBlock block;
    bool startExpanded = false;
    std::string tool;
    std::string commandEcho;
    std::string toolCallId;
    std::string signature;
    AgentStopReason reason = kAgentStopNormal;
    std::string message;
};

// The window side of a turn. The loop calls only OnAgentEvent; the others
// are the window's handlers that OnAgentEvent dispatches to. The tool-result
// controller shows results that arrive outside the loop with OnToolBlock.
class AgentEventSink {
public:
    virtual ~AgentEventSink() = default;
    virtual void OnAgentEvent(const AgentEvent& event) = 0;
    virtual void OnLoopBegin() {}
    virtual void OnIterationBegin() {}
    virtual void OnToolBlock(const ToolBlock& block, bool startExpanded) {}
    virtual void OnApprovalRequired(const ToolBlock& block) {}
    virtual void OnTurnComplete(const std::string& text) {}
    virtual void OnLoopEnd(AgentStopReason reason, const std::string& text) {}
};
