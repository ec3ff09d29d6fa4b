// The grep worker: started only for a target that exists, one result event
// per search, nothing for a closed window.

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include <wx/app.h>

#include "app/events.h"
#include "tests/support/temp_home.h"
#include "tools/catalog/tool_catalog.h"
#include "tools/files/file_inspection_tools.h"
#include "tools/files/file_tools.h"
#include "tools/files/grep_executor.h"

namespace {

[[maybe_unused]] const bool kToolsRegistered = [] {
    InstallToolCatalog();
    return true;
}();

ToolInvocation Call(const std::string& name, const std::string& args) {
    ToolInvocation call;
    call.name = name;
    call.args = args;
    call.valid = true;
    return call;
}

void PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) {
        wxAppConsole::GetInstance()->ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

TEST(GrepExecutor, StartsItsWorkerOnlyForAnExistingTarget) {
    cvtest::TempDir dir;
    cvtest::WriteFile(dir.Sub("a.txt"), "1\n2\n3\n");
    ToolContext context;
    context.working_dir = dir.Path();
    wxEvtHandler owner;
    std::vector<GrepResult> results;
    owner.Bind(EVT_GREP_RESULT, [&](wxCommandEvent& event) {
        std::unique_ptr<wxClientData> data(event.GetClientObject());
        event.SetClientObject(nullptr);
        results.push_back(static_cast<GrepResultClientData*>(data.get())->Result());
    });
    auto alive = std::make_shared<bool>(true);
    GrepExecutor grep(&owner, alive);

    DispatchOutcome outcome = ExecuteGrepToolWith(Call("grep", "foo missing/dir"), context, &grep);
    EXPECT_EQ(outcome.status, DispatchStatus::Error);
    EXPECT_EQ(outcome.result.error, "Path not found: " + dir.Sub("missing/dir"));
    EXPECT_EQ(outcome.result.title, "Grep");
    EXPECT_TRUE(outcome.result.icon.empty());
    EXPECT_TRUE(outcome.result.chips.empty());

    outcome = ExecuteGrepToolWith(Call("grep", "-C 51 foo"), context, &grep);
    EXPECT_EQ(outcome.result.error, "grep -C context exceeds maximum 50");
    // Through the registry no worker is given in this context.
    outcome = InvokeRegisteredTool(Call("grep", "foo"), context, DispatchDeps());
    EXPECT_EQ(outcome.status, DispatchStatus::Error);
    EXPECT_EQ(outcome.result.error, "Grep executor not available in this context.");

    // No path: the working folder, and the echo has no path part.
    outcome = ExecuteGrepToolWith(Call("grep", "-C 1 2"), context, &grep);
    EXPECT_EQ(outcome.status, DispatchStatus::Async);
    EXPECT_EQ(outcome.result.command_echo, "/grep -C 1 2");
    PumpUntil([&] { return !results.empty(); });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].command_echo, "/grep -C 1 2");
    EXPECT_NE(results[0].body.find("a.txt:2: 2"), std::string::npos) << results[0].body;
    EXPECT_NE(results[0].body.find("a.txt-1- 1"), std::string::npos) << results[0].body;
    ClearAliveFlag(alive);
}

TEST(GrepExecutor, ClosedWindowGetsNoResult) {
    cvtest::TempDir dir;
    cvtest::WriteFile(dir.Sub("a.txt"), "needle\n");
    wxEvtHandler owner;
    int events = 0;
    owner.Bind(EVT_GREP_RESULT, [&](wxCommandEvent& event) {
        delete event.GetClientObject();
        event.SetClientObject(nullptr);
        ++events;
    });
    auto alive = std::make_shared<bool>(true);
    GrepExecutor grep(&owner, alive);
    ClearAliveFlag(alive);
    ToolContext context;
    context.working_dir = dir.Path();
    ASSERT_TRUE(grep.Start("needle", dir.Path(), "/grep needle", context, 0));
    PumpUntil([&] { return !grep.Busy(); });
    EXPECT_FALSE(grep.Busy());
    wxAppConsole::GetInstance()->ProcessPendingEvents();
    EXPECT_EQ(events, 0);
    EXPECT_FALSE(grep.Start("", dir.Path(), "/grep", context, 0));
    EXPECT_FALSE(grep.Start("x", dir.Path(), "/grep", context, 51));
}
