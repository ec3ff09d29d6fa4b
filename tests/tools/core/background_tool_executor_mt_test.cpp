// The background tool worker: one run at a time, refused for tools that do
// not ask for it, cancelled runs marked, results filed only against the run
// the owner waits for, nothing delivered to a closed window.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <wx/app.h>

#include "app/events.h"
#include "tests/support/temp_home.h"
#include "tools/catalog/tool_catalog.h"
#include "tools/core/background_tool_executor.h"
#include "tools/files/file_tools.h"
#include "tests/support/wait_until.h"

namespace {

// A receiver that files a result only when it is the awaited run.
class RecordingReceiver : public wxEvtHandler {
public:
    // The handler has two modes. With an executor set, TakeAwaitedToolWorkerResult decides whether
    // the result is filed or dropped; without one, the handler unpacks the event itself and files
    // whatever arrives. The event is counted first in both.
    RecordingReceiver() {
        Bind(EVT_TOOL_WORKER_RESULT, [this](wxCommandEvent& event) {
            ++events;
            if (m_executor) {
                std::unique_ptr<ToolWorkerResult> result = TakeAwaitedToolWorkerResult(event, *m_executor);
                if (result)
                    filed.push_back(std::move(*result));
                else
                    ++dropped;
                return;
            }
            // Takes the payload over from the event and clears the event's pointer, so nothing can
            // reach the object through the event once it is freed at the end of the handler.
            std::unique_ptr<wxClientData> owned(event.GetClientObject());
            event.SetClientObject(nullptr);
            auto* data = dynamic_cast<ToolWorkerResultClientData*>(owned.get());
            ASSERT_NE(data, nullptr);
            // The run id travels twice, in the event and in the payload, and the two have to
            // agree.
            EXPECT_EQ(static_cast<uint64_t>(event.GetExtraLong()), data->Result().runId);
            filed.push_back(std::move(data->Result()));
        });
    }
    // Files by run id through the executor's answer; without one, every
    // result is filed.
    void SetExecutor(const BackgroundToolExecutor* executor) { m_executor = executor; }
    // Runs the handlers of queued events on the calling thread. Without an application object
    // there is nothing to process and the call does nothing.
    void Pump() {
        if (wxAppConsole* app = wxAppConsole::GetInstance()) app->ProcessPendingEvents();
    }
    // Handles events while it waits, unlike the waits below that ask for LeaveEventsQueued. The
    // count is the total since the receiver was made, so a second result is awaited with 2, not
    // with 1.
    bool WaitForEvents(int count) {
        return cvtest::WaitUntil([&] { return events >= count; });
    }
    int events = 0;
    int dropped = 0;
    std::vector<ToolWorkerResult> filed;

private:
    // Not owned; the test keeps the executor alive while events are handled.
    const BackgroundToolExecutor* m_executor = nullptr;
};

// Test tools: a gated one that waits for its release, one that answers
// Async though it is no async tool, one that throws, one that is async.
struct FakeTools {
    // Held by shared pointer because the executors below are copied into the process-wide
    // registry, where they can outlast this object. Through these three a test lets the gated tool
    // go, learns that it has been entered, and counts its runs.
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> entered = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);

    FakeTools() {
        ToolPolicy background;
        background.backgroundWorker = true;
        ToolSpec gated;
        gated.name = "test_gated";
        gated.policy = background;
        // Copies the pointers into the lambda instead of capturing this, which would dangle once
        // the test's FakeTools is gone.
        gated.executor = [release = release, entered = entered, runs = runs](
                             const ToolInvocation& call, const ToolContext& context, const DispatchDeps&) {
            ++*runs;
            // Set before the loop, so a test that sees it knows the worker is inside the tool and
            // will stay there until release. A test that starts this tool has to set release, or
            // joining the worker would not end.
            entered->store(true);
            while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            DispatchOutcome outcome;
            outcome.status = DispatchStatus::Completed;
            // The answer repeats what the tool was given and adds " with window" if a history or
            // an owner came through, which makes a leaked window pointer visible in the text.
            outcome.result.body = "ran " + call.args + " in " + context.workingDir +
                                  (context.history || context.owner ? " with window" : "");
            return outcome;
        };
        // Copies policy and executor from gated through a reference, so it may be used only while
        // gated is intact. That is why gated itself is moved into the registry last.
        auto like = [&gated](const char* name) {
            ToolSpec spec;
            spec.name = name;
            spec.policy = gated.policy;
            spec.executor = gated.executor;
            return spec;
        };
        ToolSpec second = like("test_second_async");
        second.executor = [](const ToolInvocation&, const ToolContext&, const DispatchDeps&) {
            DispatchOutcome outcome;
            outcome.status = DispatchStatus::Async;
            return outcome;
        };
        // Copied out before second is moved away, since two more tools below use it.
        const ToolExecutor asyncExecutor = second.executor;
        ToolRegistry::Instance().IndexTool(std::move(second));

        ToolSpec thrower = like("test_thrower");
        // The return type has to be written out: the body only throws, so it would otherwise be
        // deduced as void and not fit the executor type.
        thrower.executor = [](const ToolInvocation&, const ToolContext&,
                              const DispatchDeps&) -> DispatchOutcome {
            throw std::runtime_error("disk on fire");
        };
        ToolRegistry::Instance().IndexTool(std::move(thrower));

        ToolSpec async;
        async.name = "test_async";
        // Both flags together mark a tool that brings its own asynchronous run, which the worker
        // must refuse.
        async.policy.async = true;
        async.policy.backgroundWorker = true;
        async.executor = asyncExecutor;
        ToolRegistry::Instance().IndexTool(std::move(async));

        // Keeps the default policy and so never asks for the background worker.
        ToolSpec foreground;
        foreground.name = "test_foreground";
        foreground.executor = asyncExecutor;
        ToolRegistry::Instance().IndexTool(std::move(foreground));
        ToolRegistry::Instance().IndexTool(std::move(gated));
    }
};

// Marks the call valid without asking a validator, so the tests reach the worker with any
// arguments they like.
ToolInvocation Call(const std::string& name, const std::string& args = std::string()) {
    ToolInvocation call;
    call.name = name;
    call.args = args;
    call.rawText = "<tool_call>" + name + "</tool_call>";
    call.valid = true;
    return call;
}

// The state that the test, the executor and the run share by pointer. The cancel and busy flags
// are atomic because the test reads or sets them while the worker is running.
struct Flags {
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

}  // namespace

TEST(BackgroundToolExecutor, RefusesWhatIsNotItsOwnWithBothFlagsUntouched) {
    FakeTools tools;
    Flags flags;
    RecordingReceiver receiver;
    // Declared after the receiver and the flags, so it is destroyed first and joins its worker
    // while both still exist.
    BackgroundToolExecutor executor(&receiver, flags.alive, flags.cancel, flags.busy);
    flags.cancel->store(true);  // the last run's cancel stays as it was after a refusal
    // Three grounds for refusal: an async tool, a tool without the worker flag, and a name that is
    // not registered.
    for (const char* name : {"test_async", "test_foreground", "no_such_tool"}) {
        EXPECT_FALSE(executor.Start(Call(name), ToolContext())) << name;
        EXPECT_FALSE(flags.busy->load()) << name;
        EXPECT_TRUE(flags.cancel->load()) << name;
    }
    // A refused start leaves no run to wait for, which reads as id 0.
    EXPECT_EQ(executor.AwaitedRunId(), 0u);

    // Busy: refused, and the running call goes on unaffected.
    ToolContext context;
    context.workingDir = "/work";
    ASSERT_TRUE(executor.Start(Call("test_gated", "one"), context));
    // A successful start clears the old cancel; otherwise the new run would count as cancelled
    // from the beginning.
    EXPECT_FALSE(flags.cancel->load());
    // Certain to meet a busy worker, because the first call cannot finish before release is set.
    EXPECT_FALSE(executor.Start(Call("test_gated", "two"), context));
    EXPECT_TRUE(flags.busy->load());
    tools.release->store(true);
    ASSERT_TRUE(receiver.WaitForEvents(1));
    ASSERT_EQ(receiver.filed.size(), 1u);
    EXPECT_EQ(receiver.filed[0].outcome.result.body, "ran one in /work");
    // The cancel left over from before the start did not rub off on this run.
    EXPECT_FALSE(receiver.filed[0].stopRequested);
    ClearAliveFlag(flags.alive);
}

TEST(BackgroundToolExecutor, WorkerContextHasNoWindow) {
    FakeTools tools;
    // Released in advance, so the gated tool passes straight through.
    tools.release->store(true);
    Flags flags;
    RecordingReceiver receiver;
    BackgroundToolExecutor executor(&receiver, flags.alive, flags.cancel, flags.busy);
    ToolContext context;
    context.workingDir = "/w";
    // The owner and the history are filled on purpose. The body expected below has no " with
    // window", which shows that Start cleared both before the tool saw its context.
    context.owner = &receiver;
    context.ownerAlive = flags.alive;
    context.history = reinterpret_cast<ChatHistory*>(&receiver);  // never dereferenced: must be cleared
    uint64_t runId = 0;
    ASSERT_TRUE(executor.Start(Call("test_gated", "x"), context, &runId));
    ASSERT_TRUE(receiver.WaitForEvents(1));
    ASSERT_EQ(receiver.filed.size(), 1u);
    EXPECT_EQ(receiver.filed[0].outcome.result.body, "ran x in /w");
    // The id handed out by Start is the one the result carries, which is what lets an owner match
    // the two.
    EXPECT_EQ(receiver.filed[0].runId, runId);
    EXPECT_EQ(receiver.filed[0].toolName, "test_gated");
    ClearAliveFlag(flags.alive);
}

TEST(BackgroundToolExecutor, CancelBeforeTheRunNeverRunsTheTool) {
    FakeTools tools;
    Flags flags;
    RecordingReceiver receiver;
    // Filled by hand and run on this thread, without an executor. Only in this way is the cancel
    // sure to come before the tool; with a worker thread it would be a race.
    BackgroundToolRun run;
    run.call = Call("test_gated", "a.txt");
    run.cancel = flags.cancel;
    run.busy = flags.busy;
    run.alive = flags.alive;
    run.owner = &receiver;
    run.runId = 7;
    flags.cancel->store(true);
    flags.busy->store(true);
    RunBackgroundTool(run);
    // Busy is cleared even though the tool did not run; otherwise no later start could succeed.
    EXPECT_FALSE(flags.busy->load());
    // A cancelled run still reports to its owner, which would otherwise wait for a result that
    // does not come.
    ASSERT_TRUE(receiver.WaitForEvents(1));
    ASSERT_EQ(receiver.filed.size(), 1u);
    const ToolWorkerResult& result = receiver.filed[0];
    // Release is never set here, so entering the gated tool would hang the test as well as raise
    // this count.
    EXPECT_EQ(tools.runs->load(), 0);
    EXPECT_EQ(result.outcome.status, DispatchStatus::Error);
    EXPECT_EQ(result.outcome.result.error, "Tool cancelled before execution began.");
    EXPECT_EQ(result.outcome.result.chips, std::vector<std::string>{"cancelled"});
    EXPECT_EQ(result.outcome.result.title, "test_gated");
    EXPECT_EQ(result.outcome.result.rawCallText, "<tool_call>test_gated</tool_call>");
    EXPECT_TRUE(result.stopRequested);
    EXPECT_EQ(result.runId, 7u);
    ClearAliveFlag(flags.alive);
}

TEST(BackgroundToolExecutor, CancelDuringTheRunKeepsTheRealOutcome) {
    FakeTools tools;
    Flags flags;
    RecordingReceiver receiver;
    BackgroundToolExecutor executor(&receiver, flags.alive, flags.cancel, flags.busy);
    ASSERT_TRUE(executor.Start(Call("test_gated", "b"), ToolContext()));
    // Makes sure the tool has begun. A cancel that came earlier would give the "cancelled before
    // execution" error of the test above instead.
    ASSERT_TRUE(cvtest::WaitUntil([&] { return tools.entered->load(); }, cvtest::kDefaultWait,
                                  cvtest::WhileWaiting::LeaveEventsQueued));
    executor.Cancel();
    tools.release->store(true);
    ASSERT_TRUE(receiver.WaitForEvents(1));
    ASSERT_EQ(receiver.filed.size(), 1u);
    // The tool does not look at the flag, so its work is done and reported as done. The cancel
    // shows only in stopRequested, and the owner decides what to make of it.
    EXPECT_EQ(receiver.filed[0].outcome.status, DispatchStatus::Completed);
    EXPECT_EQ(receiver.filed[0].outcome.result.body, "ran b in ");
    EXPECT_TRUE(receiver.filed[0].stopRequested);
    ClearAliveFlag(flags.alive);
}

TEST(BackgroundToolExecutor, WorkerTurnsAsyncAndThrowsIntoErrors) {
    FakeTools tools;
    Flags flags;
    RecordingReceiver receiver;
    BackgroundToolExecutor executor(&receiver, flags.alive, flags.cancel, flags.busy);
    ASSERT_TRUE(executor.Start(Call("test_second_async", "q"), ToolContext()));
    ASSERT_TRUE(receiver.WaitForEvents(1));
    // A start while busy is still set would be refused, so the second call waits for the flag.
    ASSERT_TRUE(cvtest::WaitUntil([&] { return !flags.busy->load(); }, cvtest::kDefaultWait,
                                  cvtest::WhileWaiting::LeaveEventsQueued));
    ASSERT_TRUE(executor.Start(Call("test_thrower"), ToolContext()));
    ASSERT_TRUE(receiver.WaitForEvents(2));
    ASSERT_EQ(receiver.filed.size(), 2u);

    // Results are filed in the order they were posted, so the first belongs to test_second_async
    // and the second to the thrower.
    const ToolRunResult& async = receiver.filed[0].outcome.result;
    EXPECT_EQ(receiver.filed[0].outcome.status, DispatchStatus::Error);
    EXPECT_EQ(async.error,
              "Internal tool registration error: a generic worker tool attempted to start a second async "
              "executor.");
    EXPECT_EQ(async.chips, std::vector<std::string>{"error"});
    EXPECT_EQ(async.commandEcho, "/test_second_async q");
    EXPECT_EQ(async.toolName, "test_second_async");

    EXPECT_EQ(receiver.filed[1].outcome.status, DispatchStatus::Error);
    // The exception is caught on the worker and its text goes into the error; escaping the thread,
    // it would end the whole program.
    EXPECT_EQ(receiver.filed[1].outcome.result.error, "Background tool failed: disk on fire");
    EXPECT_FALSE(receiver.filed[1].stopRequested);
    ClearAliveFlag(flags.alive);
}

TEST(BackgroundToolExecutor, BusyClearsBeforeThePostSoTheNextStartSucceeds) {
    FakeTools tools;
    tools.release->store(true);
    Flags flags;
    RecordingReceiver receiver;
    BackgroundToolExecutor executor(&receiver, flags.alive, flags.cancel, flags.busy);
    ASSERT_TRUE(executor.Start(Call("test_gated", "1"), ToolContext()));
    // The event is queued but not handled: nothing pumps the queue here.
    ASSERT_TRUE(cvtest::WaitUntil([&] { return !flags.busy->load(); }, cvtest::kDefaultWait,
                                  cvtest::WhileWaiting::LeaveEventsQueued));
    // Start looks at the busy flag and not at whether the last result was handled. If busy were
    // cleared after the post, an owner that starts the next tool from its result handler could be
    // refused.
    EXPECT_TRUE(executor.Start(Call("test_gated", "2"), ToolContext()));
    ASSERT_TRUE(receiver.WaitForEvents(2));
    // No executor is set on the receiver, so the first result is filed too although a newer run
    // has started since.
    EXPECT_EQ(receiver.filed.size(), 2u);
    ClearAliveFlag(flags.alive);
}

TEST(BackgroundToolExecutor, ClosedWindowReceivesNothingAndBusyEndsFalse) {
    FakeTools tools;
    Flags flags;
    RecordingReceiver receiver;
    {
        BackgroundToolExecutor executor(&receiver, flags.alive, flags.cancel, flags.busy);
        ASSERT_TRUE(executor.Start(Call("test_gated", "c"), ToolContext()));
        ASSERT_TRUE(cvtest::WaitUntil([&] { return tools.entered->load(); }, cvtest::kDefaultWait,
                                      cvtest::WhileWaiting::LeaveEventsQueued));
        // Cleared before release, so the window is already closed when the run comes to post its
        // result.
        ClearAliveFlag(flags.alive);  // the window closes mid-run
        tools.release->store(true);
    }  // joined
    // Read after the block has joined the worker, so the value is final.
    EXPECT_FALSE(flags.busy->load());
    EXPECT_TRUE(flags.cancel->load());  // closing reaches the run through the shared flag
    // Without handling the queue first, a count of 0 would prove nothing: an event could still be
    // waiting in it.
    receiver.Pump();
    EXPECT_EQ(receiver.events, 0);
}

// A cancelled read whose result is still queued must not be filed against
// the read that started after it, though both are named read.
TEST(BackgroundToolExecutor, StaleResultIsDroppedByRunId) {
    // Installed when this test runs, not at start-up, because only this test uses a tool of the
    // catalogue; the others use the fake ones.
    [[maybe_unused]] static const bool registered = [] {
        InstallToolCatalog();
        return true;
    }();
    cvtest::TempDir work;
    cvtest::WriteFile(work.Sub("a.txt"), "alpha\n");
    cvtest::WriteFile(work.Sub("b.txt"), "bravo\n");
    ToolContext context;
    context.workingDir = work.Path();
    Flags flags;
    RecordingReceiver receiver;
    BackgroundToolExecutor executor(&receiver, flags.alive, flags.cancel, flags.busy);
    // Switches the receiver to filing by run id.
    receiver.SetExecutor(&executor);

    uint64_t runA = 0;
    ASSERT_TRUE(executor.Start(Call("read", "a.txt"), context, &runA));
    ASSERT_TRUE(cvtest::WaitUntil([&] { return !flags.busy->load(); }, cvtest::kDefaultWait,
                                  cvtest::WhileWaiting::LeaveEventsQueued));  // A's result waits in the queue
    // Comes too late to stop A, which has finished with its event already queued. Only the run id
    // can keep that result out.
    executor.Cancel();
    uint64_t runB = 0;
    // B becomes the awaited run, and its start also clears the cancel just set, so B reads its
    // file normally.
    ASSERT_TRUE(executor.Start(Call("read", "b.txt"), context, &runB));
    EXPECT_NE(runA, runB);
    // Both events arrive, A first. Its id is no longer the awaited one, so it is dropped, and B is
    // filed.
    ASSERT_TRUE(receiver.WaitForEvents(2));
    EXPECT_EQ(receiver.dropped, 1);
    ASSERT_EQ(receiver.filed.size(), 1u);
    EXPECT_EQ(receiver.filed[0].runId, runB);
    EXPECT_EQ(receiver.filed[0].call.args, "b.txt");
    EXPECT_EQ(receiver.filed[0].outcome.result.body, "bravo\n");

    // Once the owner stops waiting, even the current run's result is stale.
    uint64_t runC = 0;
    ASSERT_TRUE(cvtest::WaitUntil([&] { return !flags.busy->load(); }, cvtest::kDefaultWait,
                                  cvtest::WhileWaiting::LeaveEventsQueued));
    ASSERT_TRUE(executor.Start(Call("read", "a.txt"), context, &runC));
    // C may be finished by now, but its event cannot have been handled, as nothing handles the
    // queue between the start and the next wait. The result therefore always arrives after the
    // owner has stopped waiting.
    executor.StopAwaiting();
    ASSERT_TRUE(receiver.WaitForEvents(3));
    // A and C are the two dropped results; B stays the only one filed.
    EXPECT_EQ(receiver.dropped, 2);
    EXPECT_EQ(receiver.filed.size(), 1u);
    ClearAliveFlag(flags.alive);
}
