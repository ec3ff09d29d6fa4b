// web_fetch_url in a real window: the user's "/web_fetch_url" and the
// agent's call run on the window's fetch worker, their results reach the
// transcript and the model, and Stop or closing the window ends a slow page
// at once. The page comes from a loopback stand-in site that the guard's
// test switch admits.

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include <wx/button.h>

#include "agent/agent_loop.h"
#include "app/app_state.h"
#include "app/my_app.h"
#include "frame/my_frame.h"
#include "platform/worker_count.h"
#include "session/chat_session.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/support/web_site_standin.h"
#include "tools/web/web_address_guard.h"
#include "tools/web/web_page_artifacts.h"

using cvtest::FrameWindowTest;
using cvtest::WebSiteStandin;

namespace {

const char* const kPage =
    "<html><head><title>Garden notes</title></head><body><p>Tomatoes like the sun and "
    "a lot of water in summer.</p></body></html>";

// A body whose second piece would come after ten minutes, far past the read
// time-out: only closing the request ends the read early.
cvtest::StandinReply SlowPage(std::atomic<int>& piecesWritten) {
    cvtest::StandinReply slow = WebSiteStandin::Page(std::string());
    slow.framing = cvtest::StandinReply::Framing::kClose;
    slow.steps = {{"<html><body><p>first piece", 0, 1}, {" second piece</p>", 600000, 1}};
    slow.onStepWritten = [&piecesWritten](size_t, std::chrono::steady_clock::time_point) { ++piecesWritten; };
    return slow;
}

// A site with a small page and a slow one.
struct Site {
    WebGuardLoopbackAllowance loopback{{"127.0.0.1"}};
    std::atomic<int> piecesWritten{0};
    WebSiteStandin site;
    Site() {
        site.Add("/page", WebSiteStandin::Page(kPage));
        site.Add("/drip", SlowPage(piecesWritten));
        std::string error;
        EXPECT_TRUE(site.Start(&error)) << error;
    }
};

std::string FetchCall(const std::string& url) {
    return "<tool_call><name>web_fetch_url</name><args>" + url + "</args></tool_call>";
}

}  // namespace

TEST_F(FrameWindowTest, SlashWebFetchSavesThePageAndStopEndsASlowOne) {
    Site web;
    wxGetApp().m_appState->SetAgentDefaultOn(false);
    MyFrame* frame = OpenWindowOnStandin({});
    ASSERT_NE(frame, nullptr);
    TypeAndSend("/web_fetch_url " + web.site.Url("/page"));
    ASSERT_TRUE(WaitIdle());
    EXPECT_NE(Transcript().find("Web Page Inspect"), std::string::npos) << Transcript();
    EXPECT_NE(ConversationFileText().find("Fetched webpage successfully."), std::string::npos);
    ToolContext context;
    context.workingDir = frame->Session().GetToolWorkingDirectory();
    const std::vector<std::string> saved = cvtest::ListDir(GetWebPagesFolder(context));
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_NE(cvtest::ReadFile(GetWebPagesFolder(context) + "/" + saved[0]).find("Tomatoes"),
              std::string::npos);

    TypeAndSend("/web_fetch_url " + web.site.Url("/drip"));
    EXPECT_EQ(frame->Session().Busy(), SessionBusy::WebFetch);
    // The first piece is out: the worker is reading the rest.
    ASSERT_TRUE(cvtest::WaitUntil([&] { return web.piecesWritten.load() == 1; }));
    ASSERT_TRUE(frame->ButtonSet().stop->IsShown());
    const int gone = web.site.Server().ClientsGone();
    cvtest::ClickButton(frame->ButtonSet().stop);
    // The server sees its client leave at once, not after the read time-out.
    EXPECT_TRUE(web.site.Server().WaitForClientsGone(gone + 1, 10000));
    ASSERT_TRUE(WaitIdle());
    EXPECT_NE(Transcript().find("cancelled"), std::string::npos) << Transcript();
}

TEST_F(FrameWindowTest, TheAgentsFetchReachesTheModelAndTheLoopsStopEndsASlowOne) {
    Site web;
    wxGetApp().m_appState->SetAgentDefaultOn(true);
    MyFrame* frame = OpenWindowOnStandin(
        {"--text", FetchCall(web.site.Url("/page")), "--then", "--text", "They like sun.", "--then", "--text",
         FetchCall(web.site.Url("/drip")), "--then", "--text", "never asked"});
    ASSERT_NE(frame, nullptr);
    TypeAndSend("what do tomatoes like?");
    ASSERT_TRUE(WaitIdle());
    // The page's preview, marked untrusted, went back to the model.
    const std::string followUp = RecordedBody(2);
    EXPECT_NE(followUp.find("Fetched webpage successfully."), std::string::npos) << followUp;
    EXPECT_NE(followUp.find("Tomatoes like the sun"), std::string::npos);
    EXPECT_NE(followUp.find("untrusted source content"), std::string::npos);
    EXPECT_NE(Transcript().find("They like sun."), std::string::npos);

    TypeAndSend("and the slow page?");
    ASSERT_TRUE(cvtest::WaitUntil([&] { return frame->Session().Agent()->IsToolRunning(); },
                                  std::chrono::milliseconds(15000)));
    ASSERT_TRUE(cvtest::WaitUntil([&] { return web.piecesWritten.load() == 1; }));
    const int gone = web.site.Server().ClientsGone();
    cvtest::ClickButton(frame->ButtonSet().stop);
    EXPECT_TRUE(web.site.Server().WaitForClientsGone(gone + 1, 10000));
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(frame->Session().Agent()->IsActive());
    EXPECT_TRUE(RecordedBody(4).empty());  // no follow-up request
    EXPECT_NE(Transcript().find("cancelled"), std::string::npos) << Transcript();
}

TEST_F(FrameWindowTest, ClosingTheWindowMidFetchEndsItWithoutWaitingForTheBody) {
    Site web;
    wxGetApp().m_appState->SetAgentDefaultOn(false);
    MyFrame* frame = OpenWindowOnStandin({});
    ASSERT_NE(frame, nullptr);
    TypeAndSend("/web_fetch_url " + web.site.Url("/drip"));
    ASSERT_TRUE(cvtest::WaitUntil([&] { return web.piecesWritten.load() == 1; }));
    CloseWindow(frame);
    EXPECT_TRUE(web.site.Server().WaitForClientsGone(1, 10000));
    // The worker is gone too: nothing keeps the exit waiting for the drip.
    EXPECT_TRUE(platform::WaitForWorkers(10000));
}
