#pragma once

// The agent loop end to end without a window: a console application's event
// loop, a real ChatHistory and tool registry, the real request client
// talking to the stand-in server process (a scenario file played turn by
// turn), a sink that writes every event as one JSON line, and fake command,
// Python session and web-fetch executors that run on threads, honour their
// shared cancel flags and post their results through PostToAliveHandler.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wx/event.h>

#include "agent/agent_loop.h"
#include "tests/frame/standin_process.h"
#include "tools/core/window_tool_executors.h"

class BackgroundToolExecutor;
class ToolResultController;
class WaitExecutor;
class CommandExecutor;
class ChatHistory;
class ChatRequestClient;

namespace cvtest {

// The real catalogue, with "grep", "powershell", "py", "web_fetch_url" and the Python
// runner's tools run by the fakes: each works for the milliseconds of "ms=N"
// (else the first number in its arguments; 0 when none) and answers "fake
// <tool> ran: <args>" in its record, marked cancelled once its flag is set.
// "secs=S" is the reported duration, "exit=N" the exit code; powershell
// reads "truncated" and "helpers" (build helpers cleaned); a Python tool
// reads "file=NAME" (one presented file, a full path as it is); "hold" works on until
// ReleaseHeldFakes and "import=MODULE" (the failure
// of a real `python3 -S` importing it). Installed once, before the registry
// is built.
void InstallHarnessTools();

// The sink's line for one event: {"event":<kind name>,...} with the fields
// the kind carries.
std::string AgentEventJsonLine(const AgentEvent& event);

class LoopHarness : public wxEvtHandler, public AgentEventSink {
public:
    explicit LoopHarness(const std::string& workDir, const std::string& eventLogPath);
    ~LoopHarness() override;

    // Starts the stand-in with this scenario (JSON text); false with its
    // reason on stderr of the stand-in.
    bool StartStandin(const std::string& scenarioJson, const std::string& recordDir);
    // The user's message, then the first request of an agent turn, as the
    // window sends it.
    bool BeginTurn(const std::string& userText, ToolProtocol protocol);
    // Pumps events until the turn ended (loop_end) or the time ran out.
    bool RunUntilEnded(int timeoutMs);
    // Pumps events until `done` holds or the time ran out.
    bool RunUntil(const std::function<bool()>& done, int timeoutMs);

    // From here on "powershell" runs for real: the catalogue's executor on a
    // CommandExecutor over the harness's command flags, its results taken
    // as the window takes them. The caller names the pwsh in the
    // configuration's PowerShellPath.
    void UseRealCommandExecutor();
    // Ends the work of every fake started with "hold" in its arguments.
    void ReleaseHeldFakes();
    // The context the loop's calls get.
    ToolContext Context() const;

    int StandinPort() const { return m_standin.Port(); }
    // The request bodies the stand-in received, in order.
    std::vector<std::string> RecordedBodies() const;

    void OnAgentEvent(const AgentEvent& event) override;
    // Cards the controller shows for results no turn took.
    void OnToolBlock(const ToolBlock& block, bool startExpanded) override;

    std::unique_ptr<ChatHistory> m_history;
    WindowToolExecutors m_executors;
    std::unique_ptr<BackgroundToolExecutor> m_background;
    std::unique_ptr<CommandExecutor> m_command;
    std::unique_ptr<AgentLoop> m_loop;
    std::unique_ptr<WaitExecutor> m_wait;
    std::unique_ptr<ToolResultController> m_results;
    // What the controller did to the window.
    std::vector<ToolBlock> m_shownBlocks;
    std::vector<bool> m_shownExpanded;
    std::vector<bool> m_busyChanges;
    std::vector<std::string> m_systemLines;
    int m_saves = 0;
    bool m_closing = false;
    std::vector<AgentEvent> m_events;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_chatErrors;
    bool m_sendWorks = true;  // false: sendRequest refuses, as a request that cannot start
    int m_stepCap = 40;

private:
    void OnChatComplete(wxCommandEvent& event);
    void OnChatError(wxCommandEvent& event);
    void OnWorkerResult(wxCommandEvent& event);
    void BindResults();
    ChatTarget Target() const;

    std::string m_workDir;
    std::string m_eventLogPath;
    std::string m_recordDir;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::unique_ptr<ChatRequestClient> m_client;
    StandinProcess m_standin;
    int m_requestId = 0;
    bool m_ended = false;
};

}  // namespace cvtest
