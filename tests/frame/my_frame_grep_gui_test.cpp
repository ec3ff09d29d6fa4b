// grep in a real window: the agent's call and the user's "/grep" run on the
// window's grep worker, and Stop reaches a running search.

#include <gtest/gtest.h>

#include <wx/button.h>

#include "agent/agent_loop.h"
#include "app/app_state.h"
#include "app/my_app.h"
#include "app/path_helpers.h"
#include "frame/my_frame.h"
#include "session/chat_session.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"

using cvtest::FrameWindowTest;

namespace {

// `count` files of one long line without the word.
void WriteHaystack(const std::string& folder, int count) {
    // Each file holds 3001 bytes, so 4000 of them give grep about 12 MB to read and a search long
    // enough to be stopped midway. Counting from 10000 keeps the names equally long, f10000 to
    // f13999.
    std::string hay(3000, 'x');
    hay += '\n';
    for (int i = 0; i < count; ++i) cvtest::WriteFile(JoinPath(folder, "f" + std::to_string(10000 + i)), hay);
}

}  // namespace

TEST_F(FrameWindowTest, TheAgentsGrepRunsOnTheWindowsWorker) {
    wxGetApp().m_appState->SetAgentDefaultOn(true);
    MyFrame* frame =
        OpenWindowOnStandin({"--text", "<tool_call><name>grep</name><args>needle</args></tool_call>",
                             "--then", "--text", "Found it."});
    ASSERT_NE(frame, nullptr);
    cvtest::WriteFile(JoinPath(frame->Session().GetToolWorkingDirectory(), "a.txt"), "hay\nneedle here\n");
    TypeAndSend("look for the needle");
    // Body 1 is the request with the user's message; the tool's result can only be in body 2, sent
    // after the search.
    ASSERT_TRUE(WaitIdle());
    // The search's lines went back to the model in the follow-up request.
    EXPECT_NE(RecordedBody(2).find("a.txt:2: needle here"), std::string::npos) << RecordedBody(2);
    EXPECT_NE(Transcript().find("Found it."), std::string::npos);
}

TEST_F(FrameWindowTest, SlashGrepRunsAndStopCancelsARunningSearch) {
    wxGetApp().m_appState->SetAgentDefaultOn(false);
    // No reply is scripted, as this slash command needs no model.
    MyFrame* frame = OpenWindowOnStandin({});
    ASSERT_NE(frame, nullptr);
    const std::string workspace = frame->Session().GetToolWorkingDirectory();
    cvtest::WriteFile(JoinPath(workspace, "a.txt"), "needle one\n");
    TypeAndSend("/grep needle");
    ASSERT_TRUE(WaitIdle());
    EXPECT_NE(Transcript().find("Grep  \xC2\xB7  1 match  \xC2\xB7  1 file searched"), std::string::npos)
        << Transcript();
    // The transcript check covers the summary line; the match itself is looked for in the saved
    // conversation.
    EXPECT_NE(ConversationFileText().find("a.txt:1: needle one"), std::string::npos);

    // Many files: the search is still running when Stop is pressed.
    WriteHaystack(JoinPath(workspace, "many"), 4000);
    TypeAndSend("/grep needle many");
    // Read straight after the send, without waiting, since the state must be seen before the
    // search can end.
    EXPECT_EQ(frame->Session().Busy(), SessionBusy::Grep);
    EXPECT_TRUE(frame->ButtonSet().stop->IsShown());
    cvtest::ClickButton(frame->ButtonSet().stop);
    ASSERT_TRUE(WaitIdle());
    EXPECT_NE(Transcript().find("cancelled"), std::string::npos) << Transcript();
}

TEST_F(FrameWindowTest, StopDuringTheAgentsGrepEndsTheTurnWithTheCancelledResult) {
    wxGetApp().m_appState->SetAgentDefaultOn(true);
    // The second reply is scripted so that a follow-up request, if one were made, would be
    // answered and show up as body 2.
    MyFrame* frame =
        OpenWindowOnStandin({"--text", "<tool_call><name>grep</name><args>needle many</args></tool_call>",
                             "--then", "--text", "never asked for"});
    ASSERT_NE(frame, nullptr);
    const std::string workspace = frame->Session().GetToolWorkingDirectory();
    WriteHaystack(JoinPath(workspace, "many"), 5000);
    TypeAndSend("search");
    // The model's call has to arrive first. A click before the tool runs would stop the request
    // for the reply instead of the search, and the cancelled result would not be tested.
    ASSERT_TRUE(cvtest::WaitUntil([&] { return frame->Session().Agent()->IsToolRunning(); },
                                  std::chrono::milliseconds(15000)));
    cvtest::ClickButton(frame->ButtonSet().stop);
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(frame->Session().Agent()->IsActive());
    EXPECT_TRUE(RecordedBody(2).empty());  // no follow-up request
    EXPECT_NE(Transcript().find("cancelled"), std::string::npos) << Transcript();
}
