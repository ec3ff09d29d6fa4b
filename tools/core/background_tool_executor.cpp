/*
 * Runs one tool call at a time on a worker thread and brings its result back as a wx event. Start
 * claims the shared busy flag, joins the previous thread and hands the new one a record of its
 * own; the worker runs the call, clears busy and posts. The receiver then takes the result only if
 * its run id is still the awaited one, so late results of older runs are dropped.
 */
#include "tools/core/background_tool_executor.h"

#include <exception>
#include <system_error>

#include "app/events.h"
#include "tools/core/tool_dispatch.h"

void RunBackgroundTool(BackgroundToolRun& run) {
    ToolWorkerResult result;
    result.toolName = run.call.name;
    result.runId = run.runId;
    result.call = run.call;
    const bool cancelledFirst = run.cancel->load();
    if (cancelledFirst) {
        result.outcome = MakeErrorOutcome(run.call, "Tool cancelled before execution began.");
        result.outcome.result.chips = {"cancelled"};
    } else {
        try {
            // Background tools may not start further workers: no deps.
            result.outcome = InvokeRegisteredToolOnWorker(run.call, run.context, DispatchDeps());
            // The outcome posted here has to be final, so one that promises a later result is
            // replaced by an error.
            if (result.outcome.status == DispatchStatus::Async) {
                result.outcome = MakeErrorOutcome(run.call,
                                                  "Internal tool registration error: a generic worker tool "
                                                  "attempted to start a second async executor.");
                result.outcome.result.chips = {"error"};
            }
        } catch (const std::exception& e) {
            // An exception that leaves a thread's function ends the program through
            // std::terminate, so both handlers turn it into an outcome that is still posted.
            result.outcome = MakeErrorOutcome(run.call, std::string("Background tool failed: ") + e.what());
        } catch (...) {
            result.outcome = MakeErrorOutcome(run.call, "Background tool failed with an unknown error.");
        }
    }
    // The flag is read again after the tool has ended, so a stop asked for during the run is
    // reported even when the tool finished normally.
    result.stopRequested = cancelledFirst || run.cancel->load();
    wxCommandEvent* event =
        MakeCommandEvent(EVT_TOOL_WORKER_RESULT, static_cast<long>(run.runId), run.call.name);
    event->SetClientObject(new ToolWorkerResultClientData(std::move(result)));
    // Cleared before the post: a new run may start while this result waits in
    // the queue, which is why results are filed by run id.
    run.busy->exchange(false);
    PostToAliveHandler(run.owner, run.alive, event);
}

BackgroundToolExecutor::BackgroundToolExecutor(wxEvtHandler* handler, std::weak_ptr<bool> alive,
                                               std::shared_ptr<std::atomic<bool>> cancel,
                                               std::shared_ptr<std::atomic<bool>> busy)
    : m_handler(handler), m_alive(std::move(alive)), m_cancel(std::move(cancel)), m_busy(std::move(busy)) {}

BackgroundToolExecutor::~BackgroundToolExecutor() {
    // Cancel is set before the join so that a tool which polls the flag can end early; the join
    // still blocks until the tool returns.
    if (m_cancel) m_cancel->store(true);
    if (m_thread.joinable()) m_thread.join();
}

void BackgroundToolExecutor::Cancel() {
    if (m_cancel) m_cancel->store(true);
}

bool BackgroundToolExecutor::IsAwaitedRun(uint64_t runId) const {
    // StopAwaiting stores 0, so without the first test an id of 0 would match; run ids start at 1.
    return runId != 0 && runId == m_awaited.load();
}

bool BackgroundToolExecutor::Start(const ToolInvocation& call, const ToolContext& context, uint64_t* runId) {
    const ToolSpec* spec = ToolRegistry::Instance().Find(call.name);
    if (!spec || !spec->policy.backgroundWorker || spec->policy.async) return false;
    if (!m_busy || !m_cancel) return false;
    bool expected = false;
    // Taking the flag from false to true in one step lets only one caller through; a later failure
    // has to clear it again.
    if (!m_busy->compare_exchange_strong(expected, true)) return false;
    if (m_thread.joinable()) m_thread.join();  // busy was clear: that run has ended
    // Reset only after the join, so a cancel meant for the last run does not stop this one.
    m_cancel->store(false);

    auto run = std::make_unique<BackgroundToolRun>();
    run->call = call;
    run->context = context;
    run->context.owner = nullptr;
    run->context.ownerAlive.reset();
    run->context.history = nullptr;
    run->context.connectionSetup = nullptr;  // opens a dialog on the window
    run->cancel = m_cancel;
    run->busy = m_busy;
    run->alive = m_alive;
    run->owner = m_handler;
    run->runId = m_nextRunId;
    try {
        m_thread = std::thread([record = std::move(run)]() mutable { RunBackgroundTool(*record); });
    } catch (const std::system_error&) {
        // No worker exists to clear busy, so it is cleared here; the run id is not used up.
        m_busy->store(false);
        return false;
    }
    m_awaited.store(m_nextRunId);
    if (runId) *runId = m_nextRunId;
    ++m_nextRunId;
    return true;
}

std::unique_ptr<ToolWorkerResult> TakeAwaitedToolWorkerResult(wxCommandEvent& event,
                                                              const BackgroundToolExecutor& executor) {
    if (event.GetEventType() != EVT_TOOL_WORKER_RESULT) return nullptr;
    const auto data = TakeClientData<ToolWorkerResultClientData>(event);
    if (!data) return nullptr;
    const uint64_t runId = static_cast<uint64_t>(event.GetExtraLong());
    if (data->Result().runId != runId || !executor.IsAwaitedRun(runId)) return nullptr;
    return std::make_unique<ToolWorkerResult>(std::move(data->Result()));
}
