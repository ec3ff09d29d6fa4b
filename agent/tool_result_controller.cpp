/*
 * Takes the finished results of background tools and routes each to one of two places. An active
 * agent loop is offered the result first and takes it by returning true; otherwise most kinds are
 * turned into a card, shown through the sink, appended to the chat history and saved. The result
 * handlers share one order: do nothing while closing, go idle on a missing result, try the loop,
 * then fall back. Start failures take a similar route but end in a system message instead of a
 * card. The binding function at the end connects window events to these handlers.
 */
#include "agent/tool_result_controller.h"

#include <algorithm>

#include "agent/agent_event.h"
#include "agent/agent_loop.h"
#include "agent/approval_request.h"
#include "agent/tool_result_text.h"
#include "agent/worker_result_cards.h"
#include "app/conversation_folders.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "conversation/large_output.h"
#include <memory>

#include <wx/event.h>

#include "app/events.h"
#include "tools/core/background_tool_executor.h"
#include "tools/core/cmd_result.h"
#include "tools/core/py_session_result.h"
#include "tools/core/python_run_result.h"
#include "tools/core/web_fetch_result.h"
#include "tools/core/wait_executor.h"

ToolResultController::ToolResultController(AgentEventSink* sink, CurrentHistory history,
                                           ToolResultCallbacks callbacks)
    : m_sink(sink), m_history(std::move(history)), m_cb(std::move(callbacks)) {}

// An unset callback counts as not closing.
bool ToolResultController::Closing() const {
    return m_cb.isClosing && m_cb.isClosing();
}

// Null both when there is no loop and when it is not active, so callers need a single test. The
// loop is looked up anew each time and not kept.
AgentLoop* ToolResultController::ActiveLoop() const {
    AgentLoop* loop = m_cb.loop ? m_cb.loop() : nullptr;
    return loop && loop->IsActive() ? loop : nullptr;
}

void ToolResultController::SetIdle() {
    if (m_cb.onBusyChanged) m_cb.onBusyChanged(false);
}

void ToolResultController::RecordToolResult(const ToolRunResult& result) {
    // Shown before the history is looked up, so the block appears even when there is no history to
    // record it in.
    if (m_sink) m_sink->OnToolBlock(ToolBlockFromResult(result), true);
    ChatHistory* history = m_history.get();
    if (!history) return;
    // The folder for stored output is the chat's tool folder or, without one, the Workspace folder
    // of the conversation. It stays empty for a chat that has neither a tool folder nor a file
    // path.
    std::string folder = history->GetToolCwd();
    if (folder.empty() && !history->GetFilePath().empty())
        folder = JoinPath(GetConversationFolder(history->GetFilePath()), "Workspace");
    std::string text = result.body;
    // When the output counts as large and is stored, the model gets the short card in its place.
    // Only the local copy is replaced; the block already shown was built from the full result.
    const LargeOutputResult stored = StoreLargeToolOutputAsVariable(result.toolName, result.commandEcho, text,
                                                                    folder, ToolOutputLimits(result));
    if (stored.stored) text = stored.card;
    history->AppendUserMessage(
        FormatToolResultForModel(result.toolName, result.commandEcho, text, result.error, result.chips,
                                 result.detail, result.presentedFiles),
        std::string(), {});
    std::vector<ToolImageRef> images;
    for (const auto& [path, mime] : result.toolImages) images.push_back({path, mime});
    history->AttachToolImages(images);
    history->AttachAnsweredApprovals();
}

void ToolResultController::NotifyChanged() {
    // The busy state is cleared first, even if there turns out to be nothing to save.
    SetIdle();
    ChatHistory* history = m_history.get();
    if (history && !history->GetMessages().empty() && m_cb.saveConversation) m_cb.saveConversation();
}

void ToolResultController::RecordAndNotify(const ToolRunResult& result) {
    RecordToolResult(result);
    NotifyChanged();
}

// The member pointer names the loop method for this kind of error, so one routine serves commands,
// Python and web fetches. The loop receives the bare text; the prefix is added only for the system
// message. Outside a turn nothing is appended to the history here, but a non-empty one is still
// saved.
void ToolResultController::ShowStartFailure(const std::string& prefix, const std::string& text,
                                            bool (AgentLoop::*handler)(const std::string&)) {
    if (Closing()) return;
    if (AgentLoop* loop = ActiveLoop(); loop && (loop->*handler)(text)) return;
    if (m_cb.systemMessage) m_cb.systemMessage(prefix + text);
    SetIdle();
    if (m_cb.clearArtifactContext) m_cb.clearArtifactContext();
    ChatHistory* history = m_history.get();
    if (history && !history->GetMessages().empty() && m_cb.saveConversation) m_cb.saveConversation();
}

// ----------------------------------------------------------------- results

void ToolResultController::OnToolWorkerResult(const ToolWorkerResult* result) {
    if (Closing()) return;
    if (!result) return SetIdle();
    // When the loop declines by returning false, the result is not lost: it goes on to the record
    // below, as it does without an active loop.
    if (AgentLoop* loop = ActiveLoop();
        loop && loop->OnBackgroundToolFinished(result->toolName, result->runId, result->outcome,
                                               result->stopRequested))
        return;
    // Works on a copy, since the incoming result is const. The chip is added only if missing, so a
    // result that already carries "stop requested" does not show it twice.
    ToolRunResult record = result->outcome.result;
    if (result->stopRequested &&
        std::find(record.chips.begin(), record.chips.end(), "stop requested") == record.chips.end())
        record.chips.push_back("stop requested");
    RecordAndNotify(record);
}

void ToolResultController::OnWaitResult(const WaitResult* result) {
    if (Closing()) return;
    if (!result) return SetIdle();
    // The loop's return value makes no difference to the history here; a declined wait only clears
    // the busy state.
    if (AgentLoop* loop = ActiveLoop(); loop && loop->OnWaitFinished(*result)) return;
    SetIdle();  // a wait outside a turn shows and writes nothing
}

void ToolResultController::OnCommandResult(const CmdResult* result) {
    if (Closing()) return;
    if (!result) return SetIdle();
    if (AgentLoop* loop = ActiveLoop(); loop && loop->OnCommandFinished(*result)) return;
    RecordAndNotify(BuildCommandCard(*result));
}

void ToolResultController::OnCommandError(const std::string& text) {
    ShowStartFailure("Command error: ", text, &AgentLoop::OnCommandError);
}

void ToolResultController::OnPythonResult(const PythonRunResult* result) {
    if (Closing()) return;
    if (!result) return SetIdle();
    if (AgentLoop* loop = ActiveLoop(); loop && loop->OnPythonRunFinished(*result)) return;
    RecordAndNotify(BuildPythonRunCard(*result));
}

void ToolResultController::OnPythonSessionResult(const PySessionResult* result) {
    if (Closing()) return;
    if (!result) return SetIdle();
    if (AgentLoop* loop = ActiveLoop(); loop && loop->OnPySessionFinished(*result)) return;
    RecordAndNotify(BuildPySessionCard(*result));
}

void ToolResultController::OnPythonError(const std::string& text) {
    ShowStartFailure("Python runner error: ", text, &AgentLoop::OnPythonRunnerError);
}

void ToolResultController::OnGrepResult(const ToolRunResult* grep, bool cancelled) {
    if (Closing()) return;
    if (!grep) return SetIdle();
    // The cancelled flag goes to the loop alone; a grep that ends outside a turn gets its card
    // from the result itself.
    if (AgentLoop* loop = ActiveLoop(); loop && loop->OnGrepFinished(*grep, cancelled)) return;
    RecordAndNotify(BuildGrepCard(*grep));
}

void ToolResultController::OnWebFetchResult(const WebFetchResult* result) {
    if (Closing()) return;
    if (!result) return SetIdle();
    if (AgentLoop* loop = ActiveLoop(); loop && loop->OnWebFetchFinished(*result)) return;
    RecordAndNotify(BuildWebFetchResult(*result));
}

void ToolResultController::OnWebFetchError(const std::string& text) {
    ShowStartFailure("Web fetch error: ", text, &AgentLoop::OnWebFetchError);
}

// The lambdas hold the controller by reference, so it must outlive these bindings. Tool worker
// results, grep results and the error texts are not bound here and have to be delivered by calling
// their methods.
void BindToolResultRecords(wxEvtHandler& handler, ToolResultController& results) {
    handler.Bind(EVT_WAIT_RESULT, [&results](wxCommandEvent& event) {
        const auto data = TakeClientData<WaitResultClientData>(event);
        // The pointer refers into data, which lives until the lambda returns, so handlers must
        // copy what they want to keep. An event without data passes null, which clears the busy
        // state unless the window is closing. The other bindings work the same way.
        results.OnWaitResult(data ? &data->Result() : nullptr);
    });
    handler.Bind(EVT_COMMAND_RESULT, [&results](wxCommandEvent& event) {
        const auto data = TakeClientData<CmdResultClientData>(event);
        results.OnCommandResult(data ? &data->Result() : nullptr);
    });
    handler.Bind(EVT_PYTHON_RESULT, [&results](wxCommandEvent& event) {
        const auto data = TakeClientData<PythonRunResultClientData>(event);
        results.OnPythonResult(data ? &data->Result() : nullptr);
    });
    handler.Bind(EVT_PYTHON_SESSION_RESULT, [&results](wxCommandEvent& event) {
        const auto data = TakeClientData<PySessionResultClientData>(event);
        results.OnPythonSessionResult(data ? &data->Result() : nullptr);
    });
    handler.Bind(EVT_WEB_FETCH_RESULT, [&results](wxCommandEvent& event) {
        const auto data = TakeClientData<WebFetchResultClientData>(event);
        results.OnWebFetchResult(data ? &data->Result() : nullptr);
    });
}
