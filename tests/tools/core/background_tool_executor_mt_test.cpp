// The background tool worker: one run at a time, results posted back,
// refused for tools that do not ask for it, cancelled and joined on
// destruction.

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <wx/app.h>

#include "app/events.h"
#include "tools/core/background_tool_executor.h"

namespace {

class ResultSink : public wxEvtHandler {
public:
    ResultSink() {
        Bind(EVT_TOOL_WORKER_RESULT, [this](wxCommandEvent& event) {
            // The receiver owns the result.
            std::unique_ptr<wxClientData> owned(event.GetClientObject());
            event.SetClientObject(nullptr);
            if (auto* result = dynamic_cast<ToolWorkerResult*>(owned.get()))
                bodies.push_back(result->outcome.result.body);
        });
    }
    bool WaitFor(size_t count) {
        for (int i = 0; i < 500 && bodies.size() < count; ++i) {
            if (wxAppConsole* app = wxAppConsole::GetInstance()) app->ProcessPendingEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return bodies.size() >= count;
    }
    std::vector<std::string> bodies;
};

// A background tool that waits until it is cancelled or released.
void RegisterSlowTool(std::shared_ptr<std::atomic<bool>> release, std::shared_ptr<std::atomic<bool>> cancel) {
    ToolSpec spec;
    spec.name = "test_slow_background";
    spec.policy.background_worker = true;
    spec.executor = [release, cancel](const ToolInvocation& call, const ToolContext& context,
                                      const DispatchDeps&) {
        while (!release->load() && !cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        DispatchOutcome outcome;
        outcome.status = DispatchStatus::Completed;
        outcome.result.body =
            (cancel->load() ? "cancelled in " : "ran in ") + context.working_dir + " " + call.args;
        return outcome;
    };
    ToolRegistry::Instance().IndexTool(std::move(spec));

    ToolSpec foreground;
    foreground.name = "test_foreground";
    foreground.executor = [](const ToolInvocation&, const ToolContext&, const DispatchDeps&) {
        return DispatchOutcome();
    };
    ToolRegistry::Instance().IndexTool(std::move(foreground));
}

}  // namespace

TEST(BackgroundToolExecutor, RunsOneToolAtATimeAndPostsItsResult) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto busy = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    RegisterSlowTool(release, cancel);
    ResultSink sink;
    auto alive = std::make_shared<bool>(true);
    {
        BackgroundToolExecutor executor(&sink, alive, cancel, busy);
        ToolInvocation call;
        call.name = "test_slow_background";
        call.args = "one";
        call.valid = true;
        ToolContext context;
        context.working_dir = "/work";
        ToolInvocation foreground = call;
        foreground.name = "test_foreground";
        EXPECT_FALSE(executor.Start(foreground, context));  // not a background tool
        ASSERT_TRUE(executor.Start(call, context));
        EXPECT_TRUE(busy->load());
        EXPECT_FALSE(executor.Start(call, context));  // the worker is busy
        release->store(true);
        ASSERT_TRUE(sink.WaitFor(1));
        EXPECT_EQ(sink.bodies[0], "ran in /work one");
        EXPECT_FALSE(busy->load());

        release->store(false);
        call.args = "two";
        ASSERT_TRUE(executor.Start(call, context));
    }  // destruction cancels the second run and joins it
    ASSERT_TRUE(sink.WaitFor(2));
    EXPECT_EQ(sink.bodies[1], "cancelled in /work two");
    ClearAliveFlag(alive);
}
