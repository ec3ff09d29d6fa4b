// Window commands and slash commands of a real window.

#include <gtest/gtest.h>

#include <wx/button.h>

#include "app/app_state.h"
#include "app/my_app.h"
#include "conversation/chat_history.h"
#include "frame/my_frame.h"
#include "frame/send_controller.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "session/chat_session.h"
#include "widgets/chat_input_ctrl.h"

using cvtest::FrameWindowTest;

// Typed commands and window buttons are checked for what they change in the window, the settings
// and the conversation, and for what they keep from the server. The first test relies on order:
// its commands run one after another on one window, and the recorded requests must still be empty
// before the last message goes out. The other tests look at the busy state of a tool run started
// by hand and at starting a new chat.
TEST_F(FrameWindowTest, SlashCommandsAreHandledLocally) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "never asked"});
    ASSERT_NE(frame, nullptr);

    TypeAndSend("/agent_steps 3");
    EXPECT_NE(
        Transcript().find("Agent tool-step cap set to 4 steps per turn. (Requested 3 was clamped to the "
                          "supported 4-60 range.)"),
        std::string::npos);
    // The clamped value has to reach both places: the open window, which uses it at once, and the
    // application settings.
    EXPECT_EQ(frame->View()->AgentStepCap(), 4);
    EXPECT_EQ(wxGetApp().m_appState->Settings().agentMaxToolSteps, 4);
    EXPECT_TRUE(frame->Input()->GetValue().empty());

    // A number with trailing letters is refused as a whole, not read as 10, so the cap in the
    // answer is still 4.
    TypeAndSend("/agent_steps 10x");
    EXPECT_NE(Transcript().find("Usage: /agent_steps <n> where n is 4-60. Current: 4."), std::string::npos);

    // The level is matched without regard to case.
    TypeAndSend("/think HIGH");
    EXPECT_EQ(frame->Session().History()->GetThinkLevel(), ThinkLevel::High);
    EXPECT_NE(Transcript().find("Thinking set to high for this conversation. Applies to the next message."),
              std::string::npos);

    TypeAndSend("/yay");
    EXPECT_TRUE(frame->Sender()->FireworksRunning());
    EXPECT_NE(Transcript().find("* fireworks *"), std::string::npos);
    // While the fireworks run a message is not sent, and its text stays in the input so that the
    // user doesn't lose it.
    TypeAndSend("sent while fireworks play");
    EXPECT_EQ(frame->Session().Busy(), SessionBusy::Idle);
    EXPECT_EQ(frame->Input()->GetValue(), "sent while fireworks play");
    cvtest::ClickButton(frame->ButtonSet().stop);
    EXPECT_FALSE(frame->Sender()->FireworksRunning());

    // Nothing of the above reached the server.
    EXPECT_TRUE(RecordedBody(1).empty());
    // "/thinking" is not a command: it goes to the model.
    TypeAndSend("/thinking about it");
    ASSERT_TRUE(WaitIdle());
    // The first recorded request is this message, which also shows that a command name must match
    // as a whole word and not as a prefix.
    EXPECT_NE(RecordedBody(1).find("/thinking about it"), std::string::npos);
}

TEST_F(FrameWindowTest, AManualToolRunIsBusyWithTheNumberOfItsTool) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "x"});
    ASSERT_NE(frame, nullptr);
    // A Python run shares busy kind Command with the command tool.
    frame->BeginManualToolRun("python_run");
    EXPECT_EQ(frame->Session().Busy(), SessionBusy::Command);
    EXPECT_TRUE(frame->IsBusy());
    EXPECT_TRUE(frame->ButtonSet().stop->IsShown());
    // Starting another run without ending the first simply replaces the busy kind.
    frame->BeginManualToolRun("grep");
    EXPECT_EQ(frame->Session().Busy(), SessionBusy::Grep);
}

TEST_F(FrameWindowTest, NewChatClearsTheConversation) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "an answer"});
    ASSERT_NE(frame, nullptr);
    TypeAndSend("hello");
    ASSERT_TRUE(WaitIdle());
    const std::string oldPath = frame->Session().History()->GetFilePath();
    ASSERT_FALSE(oldPath.empty());
    cvtest::ClickButton(frame->ButtonSet().newChat);
    EXPECT_TRUE(frame->Session().History()->GetMessages().empty());
    EXPECT_TRUE(frame->Session().History()->GetFilePath().empty());
    EXPECT_EQ(Transcript().find("an answer"), std::string::npos);
    // Only the window lets go of the conversation; its file stays on disk.
    EXPECT_TRUE(cvtest::Exists(oldPath));
    // A new chat has no file yet, so the window holds no conversation key.
    EXPECT_EQ(wxGetApp().ConversationKeyOf(frame), "");
}
