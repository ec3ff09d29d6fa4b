// The fetch executor and its worker: one fetch at a time, exactly one result
// event, none for a closed window, and Stop that ends a dripping body at
// once through the abort registry. The stand-in site is on loopback, which
// the guard's test switch admits.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <wx/app.h>

#include "app/events.h"
#include "platform/worker_count.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "tests/support/web_site_standin.h"
#include "tools/core/tool_dispatch.h"
#include "tools/core/web_fetch_result.h"
#include "tools/web/web_address_guard.h"
#include "tools/web/web_fetch_executor.h"
#include "tools/web/web_fetch_worker.h"
#include "tools/web/web_tools.h"

namespace {

using cvtest::WebSiteStandin;

// Collects the results posted to one handler.
struct ResultSink {
    wxEvtHandler owner;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    std::vector<WebFetchResult> results;
    ResultSink() {
        owner.Bind(EVT_WEB_FETCH_RESULT, [this](wxCommandEvent& event) {
            const auto record = TakeClientData<WebFetchResultClientData>(event);
            ASSERT_NE(record, nullptr);
            results.push_back(record->Result());
        });
    }
    ~ResultSink() { ClearAliveFlag(alive); }
};

ToolInvocation Call(const std::string& args) {
    ToolInvocation call;
    call.name = "web_fetch_url";
    call.args = args;
    call.valid = true;
    return call;
}

class WebFetchExecutorTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_site.Start(&error)) << error;
        m_context.workingDir = m_work.Path();
        m_site.Add("/page",
                   WebSiteStandin::Page("<html><body><p>A small page about the garden.</p></body></html>"));
        // Its second piece would come after ten minutes, far past the read
        // time-out: only closing the request ends the read early.
        cvtest::StandinReply slow = WebSiteStandin::Page(std::string());
        slow.framing = cvtest::StandinReply::Framing::kClose;
        slow.steps = {{"<html><body><p>first piece", 0, 1}, {" second piece</p>", 600000, 1}};
        slow.onStepWritten = [this](size_t, std::chrono::steady_clock::time_point) { ++m_piecesWritten; };
        m_site.Add("/drip", slow);
    }

    WebGuardLoopbackAllowance m_loopback{{"127.0.0.1"}};
    std::atomic<int> m_piecesWritten{0};
    WebSiteStandin m_site;
    cvtest::TempDir m_work;
    ToolContext m_context;
};

}  // namespace

TEST(WebFetchTimeout, IsClampedToFifteenSeconds) {
    for (const auto& [given, used] : std::vector<std::pair<int, int>>{
             {0, 15000}, {-5, 15000}, {15001, 15000}, {300000, 15000}, {1, 1}, {15000, 15000}, {900, 900}})
        EXPECT_EQ(ClampWebFetchTimeout(given), used) << given;
}

TEST_F(WebFetchExecutorTest, TheToolStartsOneFetchAndItsResultArrivesOnce) {
    ResultSink sink;
    WebFetchExecutor executor(&sink.owner, sink.alive);
    DispatchDeps deps;
    deps.webFetch = &executor;

    // A blank URL starts nothing.
    EXPECT_FALSE(executor.Start("   ", "/web_fetch_url", m_context));
    EXPECT_FALSE(executor.Busy());

    const DispatchOutcome started = ExecuteWebFetchUrlTool(Call(m_site.Url("/drip")), m_context, deps);
    EXPECT_EQ(started.status, DispatchStatus::Async);
    EXPECT_EQ(started.result.commandEcho, "/web_fetch_url " + m_site.Url("/drip"));
    EXPECT_EQ(started.result.detail, "markdown");
    EXPECT_TRUE(executor.Busy());

    // A second fetch while one runs is refused, by the executor and the tool.
    EXPECT_FALSE(executor.Start(m_site.Url("/page"), "/web_fetch_url", m_context));
    const DispatchOutcome busy = ExecuteWebFetchUrlTool(Call(m_site.Url("/page")), m_context, deps);
    EXPECT_EQ(busy.status, DispatchStatus::Error);
    EXPECT_EQ(busy.result.chips, std::vector<std::string>{"failed"});
    EXPECT_EQ(busy.result.error,
              "Could not start web_fetch_url worker. Another web fetch may already be running.");
    EXPECT_EQ(busy.result.detail, "markdown");

    // Stop while the body is arriving: the read ends at once.
    ASSERT_TRUE(cvtest::WaitUntil([&] { return m_piecesWritten.load() == 1; }));
    executor.Cancel();
    ASSERT_TRUE(cvtest::WaitUntil([&] { return !sink.results.empty(); }));
    EXPECT_TRUE(m_site.Server().WaitForClientsGone(1, 10000));
    const WebFetchResult& cancelled = sink.results[0];
    EXPECT_TRUE(cancelled.cancelled);
    ASSERT_FALSE(cancelled.chips.empty());
    EXPECT_EQ(cancelled.chips[0], "cancelled");
    EXPECT_EQ(cancelled.error, "Web fetch cancelled by user.");
    EXPECT_EQ(cancelled.commandEcho, "/web_fetch_url " + m_site.Url("/drip"));
    EXPECT_TRUE(cvtest::WaitUntil([&] { return !executor.Busy(); }));

    // After the result the next fetch starts, and it clears the cancel flag.
    ASSERT_TRUE(executor.Start(m_site.Url("/page"), "/web_fetch_url page", m_context));
    ASSERT_TRUE(cvtest::WaitUntil([&] { return sink.results.size() == 2; }));
    const WebFetchResult& page = sink.results[1];
    EXPECT_TRUE(page.error.empty()) << page.error;
    EXPECT_FALSE(page.cancelled);
    EXPECT_EQ(page.commandEcho, "/web_fetch_url page");
    EXPECT_EQ(page.detail, "markdown");
    EXPECT_EQ(page.rawPath, m_work.Sub("Web Pages/" + page.rawName));
    EXPECT_TRUE(cvtest::WaitUntil([&] { return !executor.Busy(); }));
    EXPECT_TRUE(cvtest::WaitUntil([] { return platform::LiveWorkers() == 0; }));
    EXPECT_EQ(sink.results.size(), 2u);
}

TEST_F(WebFetchExecutorTest, AStopBeforeTheWorkerRanGivesTheNotStartedResult) {
    ResultSink sink;
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    auto busy = std::make_shared<std::atomic<bool>>(true);
    // The state Stop leaves between Start and the worker's first step.
    auto* worker = new WebFetchWorker(&sink.owner, sink.alive, cancel, busy, m_site.Url("/page"),
                                      "/web_fetch_url x", m_context, WebFetchSeams());
    ASSERT_EQ(worker->Create(), wxTHREAD_NO_ERROR);
    ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
    ASSERT_TRUE(cvtest::WaitUntil([&] { return !sink.results.empty(); }));
    const WebFetchResult& result = sink.results[0];
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.chips, std::vector<std::string>{"cancelled"});
    EXPECT_EQ(result.error, "Web fetch cancelled before it started.");
    EXPECT_EQ(result.commandEcho, "/web_fetch_url x");
    EXPECT_EQ(result.detail, "markdown");
    EXPECT_TRUE(cvtest::WaitUntil([&] { return !busy->load(); }));
    EXPECT_TRUE(m_site.Requests().empty());
}

TEST_F(WebFetchExecutorTest, AClosedWindowGetsNothingAndTheExecutorEndsIdle) {
    ResultSink sink;
    WebFetchExecutor executor(&sink.owner, sink.alive);
    ASSERT_TRUE(executor.Start(m_site.Url("/drip"), "/web_fetch_url", m_context));
    ASSERT_TRUE(cvtest::WaitUntil([&] { return m_piecesWritten.load() == 1; }));
    // The window's close: its alive flag, then the cancel procedure.
    ClearAliveFlag(sink.alive);
    CancelWebFetch(executor.CancelFlag());
    EXPECT_TRUE(m_site.Server().WaitForClientsGone(1, 10000));
    EXPECT_TRUE(cvtest::WaitUntil([&] { return !executor.Busy(); }, cvtest::kDefaultWait,
                                  cvtest::WhileWaiting::LeaveEventsQueued));
    EXPECT_TRUE(platform::WaitForWorkers(10000));
    wxAppConsole::GetInstance()->ProcessPendingEvents();
    EXPECT_TRUE(sink.results.empty());
}
