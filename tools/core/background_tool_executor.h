#pragma once

// Runs a tool whose policy asks for the background worker (and not for an
// async worker of its own) on a thread of its own, one run at a time, and
// posts the result to its handler as EVT_TOOL_WORKER_RESULT: the event's
// long value is the run id, its client object a ToolWorkerResultClientData
// that the receiver detaches and owns. The worker gets a copy of the context
// without window, alive reference, conversation or connection callback, and
// no workers to start. The cancel and busy flags are shared with the owner
// window, so its Stop and its closing reach the run. Destroying the executor
// cancels a running tool and joins its thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include <wx/clntdata.h>
#include <wx/event.h>

#include "tools/core/tool_dispatch.h"

struct ToolWorkerResult {
    std::string toolName;
    DispatchOutcome outcome;
    bool stopRequested = false;  // the cancel flag was set before or during the run
    uint64_t runId = 0;          // the run that produced it, as Start numbered it
    ToolInvocation call;
};

class ToolWorkerResultClientData : public wxClientData {
public:
    explicit ToolWorkerResultClientData(ToolWorkerResult result) : m_result(std::move(result)) {}
    ToolWorkerResult& Result() { return m_result; }

private:
    ToolWorkerResult m_result;
};

// What the worker thread owns for one run: copies of the call and of the
// context (window fields cleared) and its own shares of the flags, so
// nothing it touches goes away under it.
struct BackgroundToolRun {
    ToolInvocation call;
    ToolContext context;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<std::atomic<bool>> busy;
    std::weak_ptr<bool> alive;
    wxEvtHandler* owner = nullptr;
    uint64_t runId = 0;
};

// The worker's body: runs the call unless it was cancelled first, clears the
// busy flag, then posts the result.
void RunBackgroundTool(BackgroundToolRun& run);

class BackgroundToolExecutor {
public:
    BackgroundToolExecutor(wxEvtHandler* handler, std::weak_ptr<bool> alive,
                           std::shared_ptr<std::atomic<bool>> cancel,
                           std::shared_ptr<std::atomic<bool>> busy);
    ~BackgroundToolExecutor();
    BackgroundToolExecutor(const BackgroundToolExecutor&) = delete;
    BackgroundToolExecutor& operator=(const BackgroundToolExecutor&) = delete;

    // False, with both flags untouched, when the tool is unknown, async or not
    // a background tool, or a run is in flight; false with busy cleared when
    // the thread cannot start. On success `runId` receives the new run's id,
    // which from now on is the run the owner waits for.
    bool Start(const ToolInvocation& call, const ToolContext& context, uint64_t* runId = nullptr);

    // Asks the current run to stop; the tool still finishes and its result
    // says stop_requested.
    void Cancel();

    // The id of the last started run (0 before the first).
    uint64_t AwaitedRunId() const { return m_awaited.load(); }
    // True only for the last started run while the owner still waits for it.
    bool IsAwaitedRun(uint64_t runId) const;
    // The owner no longer waits: a result still queued is stale.
    void StopAwaiting() { m_awaited.store(0); }

private:
    wxEvtHandler* m_handler;
    std::weak_ptr<bool> m_alive;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::shared_ptr<std::atomic<bool>> m_busy;
    uint64_t m_nextRunId = 1;
    std::atomic<uint64_t> m_awaited{0};
    std::thread m_thread;
};

// The receiver's side: takes the result out of a worker event when it is the
// run `executor` waits for, and frees it otherwise (a result of a cancelled
// or superseded run). Null for a foreign or empty event. GUI thread.
std::unique_ptr<ToolWorkerResult> TakeAwaitedToolWorkerResult(wxCommandEvent& event,
                                                              const BackgroundToolExecutor& executor);
