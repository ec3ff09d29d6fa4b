#pragma once

// One window's agent turn: takes each finished reply, runs the tool calls it
// holds through the approval gates and the registry, stores the results in
// the conversation and sends the next request, until a reply holds no call,
// the step cap is reached or the turn is stopped. Every step is reported to
// the window as an AgentEvent. GUI thread only.

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "agent/agent_event.h"
#include "app/chat_target.h"
#include "tools/core/tool_context.h"
#include "tools/core/tool_invocation.h"
#include "tools/core/tool_registry.h"

class AppState;
class BackgroundToolExecutor;
class ChatHistory;

struct AgentLoopCallbacks {
    std::function<bool(const std::string& body, unsigned long requestId)> sendRequest;
    std::function<ToolContext()> buildToolContext;
    std::function<std::string()> systemPromptText;
    std::function<unsigned long()> nextRequestId;
    std::function<ToolProtocol()> toolProtocol;
    std::function<std::string()> modelName;
};

class AgentLoop {
public:
    AgentLoop(std::unique_ptr<ChatHistory>& history, AgentEventSink* sink, AppState* app,
              DispatchDeps deps = DispatchDeps(), BackgroundToolExecutor* background = nullptr);

    void SetCallbacks(AgentLoopCallbacks callbacks);

    void BeginTurn();
    // True when the loop carries the turn on (tools run or a request went
    // out, or an approval is awaited); false when the turn ended.
    bool OnAssistantResponseComplete(const std::string& finalText, const std::string& toolCallsJson);
    // False when the loop is not active or no approval is pending.
    bool ApprovePending(bool forThisChat);
    void DenyPending();
    void CancelPendingApproval();
    // Stop while a tool runs on a worker: the turn ends when its result
    // arrives (the caller sets the worker's cancel flag).
    void CancelRunningTool();
    // The result of a call that ran on a worker: false, changing nothing,
    // unless a turn is active and waits for a worker result of that tool.
    bool OnAsyncToolFinished(const std::string& toolName, const ToolRunResult& result, bool cancelled);
    bool IsToolRunning() const { return !m_runningTool.empty(); }
    void SkipQueuedCalls(const std::string& reason);
    void Stop(AgentStopReason reason, const std::string& text);

    bool IsActive() const { return m_active; }
    bool HasPendingApproval() const { return m_approvalPending; }
    bool PendingIsFolderAccess() const { return m_approvalPending && !m_approvalFolder.empty(); }
    const std::string& PendingFolder() const { return m_approvalFolder; }
    int ToolSteps() const { return m_steps; }

    // State the window reads and writes.
    int m_maxToolSteps = 40;
    bool m_stopRequested = false;
    bool m_awaitingCancelledTool = false;
    int m_contextBudget = 8192;
    ToolProtocol m_toolProtocol = kToolProtocolUnknown;

private:
    void Emit(const AgentEvent& event);
    // False when the call now waits for an approval.
    bool PassGates(const ToolInvocation& call, const ToolContext& context);
    // True when the call went on to a worker whose result comes later.
    bool Execute(const ToolInvocation& call, const ToolContext& context);
    void Record(const ToolRunResult& result, AgentEventType type);
    bool RunQueue();
    bool SendNextRequest();
    void ClearPending();
    ToolContext Context() const;

    std::unique_ptr<ChatHistory>& m_history;
    AgentEventSink* m_sink;
    AppState* m_app;
    DispatchDeps m_deps;
    // The call whose worker runs, while one does.
    std::string m_runningTool;
    std::string m_runningToolCallId;
    BackgroundToolExecutor* m_background;
    AgentLoopCallbacks m_callbacks;

    bool m_active = false;
    int m_steps = 0;
    int m_malformed = 0;
    std::deque<ToolInvocation> m_queue;
    bool m_approvalPending = false;
    ToolInvocation m_approvalCall;
    ToolContext m_approvalContext;
    std::string m_approvalFolder;
};

// Name and arguments in one short key, to tell repeated calls apart.
std::string ToolCallSignature(const ToolInvocation& call);
