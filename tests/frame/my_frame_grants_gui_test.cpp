// A folder granted in a chat and the chat's trust come back with the chat in
// another window after its only window closed.

#include <gtest/gtest.h>

#include "app/my_app.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "frame/conversation_controller.h"
#include "frame/my_frame.h"
#include "session/chat_session.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"

using cvtest::FrameWindowTest;

namespace {

// Each test's chats live in a home of their own, so what the registry
// keeps per path never reaches another test.
class GrantsWindowTest : public FrameWindowTest {};

TEST_F(GrantsWindowTest, GrantsAndTrustFollowTheChatIntoAnotherWindow) {
    MyFrame* first = OpenWindowOnStandin({"--text", "ok"});
    ASSERT_NE(first, nullptr);
    TypeAndSend("hello");
    ASSERT_TRUE(WaitIdle());
    const std::string path = first->Session().History()->GetFilePath();
    ASSERT_FALSE(path.empty());

    // What the approval of a folder and of every tool leave in the chat.
    cvtest::TempDir granted;
    ASSERT_TRUE(first->Session().History()->AddGrantedWriteRoot(granted.Path()));
    first->Session().History()->TrustAllTools();
    first->Conversations()->SaveConversationAs();  // Ctrl+S, in place
    first->Conversations()->SaveConversation(false, true, true);
    MyApp& app = wxGetApp();
    // Every save records the grant again; the same folder spelled another
    // way is still the one entry, as first given.
    app.RegisterConversationTrackedFile(path, granted.Path() + "/.");
    ASSERT_EQ(app.GrantedWriteRoots(path), std::vector<std::string>{granted.Path()});
    EXPECT_TRUE(app.IsConversationTrusted(path));

    CloseWindow(first);
    EXPECT_EQ(app.FindWindowHoldingConversation(path, nullptr), nullptr);

    MyFrame* second = NewWindow();
    second->Show(true);
    ASSERT_TRUE(cvtest::WaitUntil([second] { return second->IsShown(); }, std::chrono::milliseconds(5000)));
    ASSERT_TRUE(second->Conversations()->LoadConversation(path));
    EXPECT_EQ(second->Session().History()->GetFilePath(), path);
    EXPECT_EQ(second->Session().History()->GetGrantedWriteRoots(), std::vector<std::string>{granted.Path()});
    EXPECT_TRUE(second->Session().History()->TrustsAllTools());
    CloseWindow(second);
}

}  // namespace
