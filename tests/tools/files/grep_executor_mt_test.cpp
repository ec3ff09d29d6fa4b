// The grep worker: started only for a target that exists, one result event
// per search, nothing for a closed window, cancelled through the flags it
// shares with its window.

#include <sys/stat.h>

#include <algorithm>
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
#include "tests/support/wait_until.h"

namespace {

// Runs real grep searches on a worker and collects the GrepResult events it posts to a
// wxEvtHandler. A search passes through argument checks, Start, the worker and then one event, so
// tests wait on results or on the busy state before they check anything. The alive, cancel and
// busy flags are shared pointers, held by both the test and the executor. The initializer installs
// the catalog for the one call made through the registry.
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

}  // namespace

TEST(GrepExecutor, StartsItsWorkerOnlyForAnExistingTarget) {
    cvtest::TempDir dir;
    cvtest::WriteFile(dir.Sub("a.txt"), "1\n2\n3\n");
    ToolContext context;
    context.workingDir = dir.Path();
    wxEvtHandler owner;
    std::vector<GrepResult> results;
    owner.Bind(EVT_GREP_RESULT, [&](wxCommandEvent& event) {
        // The handler takes ownership of the payload, and clearing the pointer keeps the event
        // from referring to an object freed at the end of this block.
        std::unique_ptr<wxClientData> data(event.GetClientObject());
        event.SetClientObject(nullptr);
        results.push_back(static_cast<GrepResultClientData*>(data.get())->Result());
    });
    auto alive = std::make_shared<bool>(true);
    // Declared after the handler and the results, so it is destroyed before them.
    GrepExecutor grep(&owner, alive);

    // A missing target is reported at once as an error, with the path resolved against the working
    // folder and no icon or chips on the card.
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
    EXPECT_EQ(outcome.result.commandEcho, "/grep -C 1 2");
    // Async means only that the search has started; its matches arrive later in the event.
    cvtest::WaitUntil([&] { return !results.empty(); });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].commandEcho, "/grep -C 1 2");
    // "-C 1 2" asks for pattern "2" with one line of context. Matching lines carry colons around
    // the line number, context lines carry dashes.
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
    // Cleared before the start, so the window counts as closed for the whole search. Start still
    // accepts the job; only the delivery is dropped.
    ClearAliveFlag(alive);
    ToolContext context;
    context.workingDir = dir.Path();
    ASSERT_TRUE(grep.Start("needle", dir.Path(), "/grep needle", context, 0));
    cvtest::WaitUntil([&] { return !grep.Busy(); });
    EXPECT_FALSE(grep.Busy());
    // Delivers anything still queued; without this, a count of zero could just mean that an event
    // had not been handled yet.
    wxAppConsole::GetInstance()->ProcessPendingEvents();
    EXPECT_EQ(events, 0);
    // Start does its own checks: an empty pattern is refused, and so is a context of 51, one above
    // the limit of 50.
    EXPECT_FALSE(grep.Start("", dir.Path(), "/grep", context, 0));
    EXPECT_FALSE(grep.Start("x", dir.Path(), "/grep", context, 51));
}

namespace {

// Collects the results posted to one handler.
struct ResultSink {
    wxEvtHandler owner;
    std::vector<GrepResult> results;
    // The lambda captures this, so a sink must not be copied or moved after construction.
    ResultSink() {
        owner.Bind(EVT_GREP_RESULT, [this](wxCommandEvent& event) {
            std::unique_ptr<wxClientData> data(event.GetClientObject());
            event.SetClientObject(nullptr);
            results.push_back(static_cast<GrepResultClientData*>(data.get())->Result());
        });
    }
};

}  // namespace

TEST(GrepExecutor, StopThroughTheWindowsFlagCancelsARunningSearch) {
    cvtest::TempDir dir;
    const std::string tree = dir.Sub("tree");
    ::mkdir(tree.c_str(), 0700);
    std::string content(2000, 'x');
    content += "\nneedle\n";
    for (int i = 0; i < 5000; ++i) cvtest::WriteFile(tree + "/f" + std::to_string(100000 + i), content);
    ToolContext context;
    context.workingDir = dir.Path();
    context.contextTokens = 200000;
    ResultSink sink;
    auto alive = std::make_shared<bool>(true);
    // The window's own flags, shared with the executor and its worker.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    // Cancel starts out true and busy false, the opposite of what a running search needs, so the
    // checks after Start show that it sets both.
    auto busy = std::make_shared<std::atomic<bool>>(false);
    GrepExecutor grep(&sink.owner, alive, cancel, busy);
    ASSERT_TRUE(grep.Start("needle", tree, "/grep needle tree", context, 0));
    EXPECT_FALSE(cancel->load());  // cleared by the start
    EXPECT_TRUE(busy->load());
    EXPECT_FALSE(grep.Start("needle", tree, "/grep needle tree", context, 0));  // one at a time
    cancel->exchange(true);                                                     // what the window's Stop does
    // Waits for the event and for the idle flag, because the second Start below is refused while
    // busy is still set.
    cvtest::WaitUntil([&] { return !sink.results.empty() && !busy->load(); });
    ASSERT_EQ(sink.results.size(), 1u);
    const GrepResult& r = sink.results[0];
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(r.error.empty());
    EXPECT_EQ(r.commandEcho, "/grep needle tree");
    EXPECT_NE(std::find(r.chips.begin(), r.chips.end(), "cancelled"), r.chips.end());
    // What it found before the stop is kept: fewer than every file's match.
    const auto found = static_cast<size_t>(std::count(r.body.begin(), r.body.end(), '\n'));
    EXPECT_LT(found, 500u);
    // A stopped search has not seen every file, so its result must not claim that there were no
    // matches.
    EXPECT_EQ(r.body.find("(no matches)"), std::string::npos);

    // Idle again: the next search runs to its end.
    ASSERT_TRUE(grep.Start("needle", tree + "/f100007", "/grep needle", context, 0));
    cvtest::WaitUntil([&] { return sink.results.size() == 2 && !busy->load(); });
    ASSERT_EQ(sink.results.size(), 2u);
    // With a single file as the target, the match is labelled with the bare file name. It also
    // shows that the earlier cancel does not carry over.
    EXPECT_EQ(sink.results[1].body, "f100007:2: needle\n");
    EXPECT_FALSE(sink.results[1].cancelled);
    ClearAliveFlag(alive);
}
