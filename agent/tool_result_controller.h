#pragma once

// The one receiver of the results that tools report from a worker and of
// the wait timer. Each result is offered first to its family's handler of
// the agent loop, which takes it only for the call it waits for; otherwise
// it is recorded here: shown as an expanded card and stored as a plain user
// message (no call id, no step marker), then the window goes idle and the
// conversation is queued for an autosave. A worker that could not start is
// a system line and writes nothing. Everything is dropped while the window
// closes. GUI thread only; no state of its own between results.

#include <functional>
#include <string>

#include "conversation/current_history.h"
#include "tools/core/tool_run_result.h"

class AgentEventSink;
class AgentLoop;
class ChatHistory;
struct CmdResult;
struct PySessionResult;
struct PythonRunResult;
struct ToolWorkerResult;
struct WaitResult;
struct WebFetchResult;

// What the controller reaches of its window; each may be empty.
struct ToolResultCallbacks {
    std::function<bool()> isClosing;
    // Only ever called with false: back to idle.
    std::function<void(bool busy)> onBusyChanged;
    std::function<void(const std::string& text)> systemMessage;
    // The reply-artifact context of the transcript, emptied.
    std::function<void()> clearArtifactContext;
    // A snapshot queued to the autosave; called only when the conversation
    // has messages.
    std::function<void()> saveConversation;
    // The window's loop, asked at each result (it is made later).
    std::function<AgentLoop*()> loop;
};

class ToolResultController {
public:
    // Cards are shown through the sink's OnToolBlock.
    ToolResultController(AgentEventSink* sink, CurrentHistory history, ToolResultCallbacks callbacks);

    // The results, one per family; a null record is an event that carried
    // no payload, which only returns the window to idle. Grep's record is
    // its own card (MakeGrepRunResult).
    void OnToolWorkerResult(const ToolWorkerResult* result);
    void OnWaitResult(const WaitResult* result);
    void OnCommandResult(const CmdResult* result);
    void OnCommandError(const std::string& text);
    void OnPythonResult(const PythonRunResult* result);
    void OnPythonSessionResult(const PySessionResult* result);
    void OnPythonError(const std::string& text);
    void OnGrepResult(const ToolRunResult* grep, bool cancelled);
    void OnWebFetchResult(const WebFetchResult* result);
    void OnWebFetchError(const std::string& text);

    // Records a run outside the loop; the user's own runs come here too.
    void RecordToolResult(const ToolRunResult& result);
    // Back to idle, and an autosave when the conversation has messages.
    void NotifyChanged();

private:
    bool Closing() const;
    AgentLoop* ActiveLoop() const;
    void SetIdle();
    void RecordAndNotify(const ToolRunResult& result);
    void ShowStartFailure(const std::string& prefix, const std::string& text,
                          bool (AgentLoop::*handler)(const std::string&));

    AgentEventSink* m_sink;
    CurrentHistory m_history;
    ToolResultCallbacks m_cb;
};

class wxEvtHandler;

// Binds the wait, command, Python, Python session and web fetch result events
// on `handler` to `results`, each record taken out of its event.
void BindToolResultRecords(wxEvtHandler& handler, ToolResultController& results);
