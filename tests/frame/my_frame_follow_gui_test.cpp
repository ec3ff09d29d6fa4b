// The transcript keeps its last line in view in the real window: a chat
// opened from a file, a send of one line or several and its reply, the
// composer growing, the window resized, and an agent turn's quick tool
// cards up to the approval card that waits for the user.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/my_app.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "frame/conversation_controller.h"
#include "frame/my_frame.h"
#include "session/chat_session.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/widgets/screen_grab.h"
#include "tests/widgets/transcript_end.h"
#include "widgets/chat_display.h"
#include "widgets/chat_display_ctrl.h"
#include "widgets/chat_input_ctrl.h"

using cvtest::FrameWindowTest;
using cvtest::MeasureTranscriptEnd;

namespace {

// A reply of a few KB: paragraphs, a list and a code block.
std::string LongAnswer(int i) {
    std::string text = "Answer " + std::to_string(i) + ".\n\n";
    for (int p = 0; p < 6; ++p) {
        text += "Paragraph " + std::to_string(p) +
                " of the answer, long enough to wrap over more than one line of the transcript at the "
                "window's width, with **bold** and `code` in it.\n\n";
    }
    text += "- one point\n- another point\n\n```\nfor i in range(" + std::to_string(i) +
            "):\n    print(i)\n```\n";
    // No newline follows, so this is the reply's very end. The number tells the answers apart: a
    // chat of 170 messages ends with answer 84.
    text += "The last line of answer " + std::to_string(i) + ".";
    return text;
}

std::string Call(const std::string& name, const std::string& args) {
    return "<tool_call><name>" + name + "</name><args>" + args + "</args></tool_call>";
}

class FollowWindowTest : public FrameWindowTest {
protected:
    ChatDisplayCtrl* Ctrl() const { return dynamic_cast<ChatDisplayCtrl*>(m_frame->Display()->Control()); }

    void ExpectEndInView(const std::string& when) {
        // The qualified name is needed: within the class the plain name finds this one-argument
        // member, which hides the three-argument helper.
        cvtest::ExpectEndInView(*m_frame->Display(), Ctrl(), when);
    }

    // messages counts both sides, so 12 gives six question and answer pairs, 0 to 5, and an odd
    // count loses its last one. The save is checked with EXPECT_TRUE because the ASSERT macros
    // return without a value and can't be used in a function that returns a string.
    std::string SaveChat(const std::string& name, int messages) {
        ChatHistory saved;
        for (int i = 0; i < messages / 2; ++i) {
            saved.AppendUserMessage("Question " + std::to_string(i) + ": tell me more.", "", {});
            saved.AppendAssistantMessage(LongAnswer(i), "test-model");
        }
        const std::string path = JoinPath(GetConversationsDir(), name + ".json");
        EXPECT_TRUE(saved.Save(path, {"test-model"}, true));
        return path;
    }

    void UseTheme(const std::string& name) {
        wxGetApp().m_appState->SetTheme(name);
        m_frame->ApplyTheme();
    }
};

}  // namespace

TEST_F(FollowWindowTest, AnOpenedChatShowsItsLastLineInEitherTheme) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "unused"});
    ASSERT_NE(frame, nullptr);
    const std::string other = SaveChat("other", 2);
    for (const char* theme : {"nord", "light"}) {
        UseTheme(theme);
        // One, six and 85 pairs. The same three files are written again under the second theme,
        // but the chat on screen at that moment is not the one being overwritten: chat_2 is
        // rewritten while chat_170 is open.
        for (int messages : {2, 12, 170}) {
            const std::string path = SaveChat("chat_" + std::to_string(messages), messages);
            const std::string when = std::to_string(messages) + " messages in " + theme;
            // Away and back, as a click in the sidebar does.
            ASSERT_TRUE(frame->Conversations()->LoadConversation(other));
            ASSERT_TRUE(frame->Conversations()->LoadConversation(path));
            ExpectEndInView(when);
            if (messages == 170 && std::string(theme) == "nord") {
                cvtest::SaveShotIfAsked(frame, "opened-170-messages.png");
                // A new width lays a long chat out again, the visible part
                // first and the rest a moment later.
                const wxSize size = frame->GetSize();
                // Only the width changes, by 260 pixels, so the lines wrap anew while the height
                // for showing them stays the same.
                frame->SetSize(wxSize(size.x - 260, size.y));
                ExpectEndInView(when + ", the window narrower");
                frame->SetSize(size);
                ExpectEndInView(when + ", the window as wide as before");
            }
            // Being scrolled to the end proves little if the text stops short, so the last answer
            // is looked for by number: 12 messages end with answer 5.
            EXPECT_NE(WxToUtf8(Ctrl()->GetValue())
                          .find("The last line of answer " + std::to_string(messages / 2 - 1) + "."),
                      std::string::npos)
                << when;
        }
    }
}

TEST_F(FollowWindowTest, SendsTheComposerAndResizesKeepTheReplyWhole) {
    std::string reply;
    for (int i = 0; i < 40; ++i) reply += "Reply line " + std::to_string(i) + " of the streamed answer.\n";
    reply += "The very last line of the reply.";
    MyFrame* frame = OpenWindowOnStandin({"--text", reply, "--pieces", "12"});
    ASSERT_NE(frame, nullptr);

    TypeAndSend("one line");
    ASSERT_TRUE(WaitIdle());
    ExpectEndInView("after a one-line send");

    // Shift+Enter: the composer grows by a line before the send.
    frame->Input()->SetFocus();
    frame->Input()->SetValue("first line\nsecond line");
    // Checked before the send, so a failure here comes from the composer's growth alone and not
    // from the new message or its reply.
    ExpectEndInView("with two lines in the composer");
    TypeAndSend("first line\nsecond line");
    ASSERT_TRUE(WaitIdle());
    ExpectEndInView("after a two-line send");
    cvtest::SaveShotIfAsked(frame, "two-line-send.png");

    frame->Input()->SetValue("a\nb\nc\nd\ne");
    ExpectEndInView("with five lines in the composer");
    frame->Input()->SetValue("");
    ExpectEndInView("with the composer emptied");

    const wxSize size = frame->GetSize();
    frame->SetSize(wxSize(size.x - 300, size.y - 150));
    ExpectEndInView("in a smaller window");
    frame->SetSize(size);
    ExpectEndInView("in the window at its size again");
}

TEST_F(FollowWindowTest, QuickToolCardsAndTheApprovalCardStayInView) {
    wxGetApp().m_appState->SetAgentDefaultOn(true);
    std::vector<std::string> args;
    auto reply = [&](const std::string& text) {
        // Replies are parted by --then, with none before the first, so two calls give --text A
        // --then --text B.
        if (!args.empty()) args.push_back("--then");
        args.push_back("--text");
        args.push_back(text);
    };
    // Six folders, so no two calls are the same (the loop guard stops those).
    reply(LongAnswer(1) + "\n" + Call("ls", "d0"));
    // Starts at 1 because d0 was called along with the long answer; the turn makes six ls calls,
    // d0 to d5, before the delete.
    for (int i = 1; i < 6; ++i) reply(Call("ls", "d" + std::to_string(i)));
    reply(Call("delete", "a.txt"));
    reply(LongAnswer(2));
    MyFrame* frame = OpenWindowOnStandin(args);
    ASSERT_NE(frame, nullptr);
    // The tool folder is known only once the window is open, and the files must be there before
    // the send, since the scripted calls start after it.
    const std::string workspace = frame->Session().GetToolWorkingDirectory();
    cvtest::WriteFile(JoinPath(workspace, "a.txt"), "a");
    for (int i = 0; i < 6; ++i) {
        const std::string folder = JoinPath(workspace, "d" + std::to_string(i));
        cvtest::MakeDirs(folder);
        cvtest::WriteFile(JoinPath(folder, "f.txt"), "f");
    }

    TypeAndSend("list the folder six times, then delete a.txt");
    // WaitIdle would not do here: the turn isn't over while the card waits, so the wait is for the
    // Approval state.
    CV_ASSERT_WAIT(frame->Session().Busy() == SessionBusy::Approval, std::chrono::milliseconds(30000))
        << WxToUtf8(Ctrl()->GetValue());
    ASSERT_TRUE(frame->Display()->HasApprovalCard());
    ExpectEndInView("with the approval card waiting");
    // Its buttons are on screen, not only the Stop button.
    bool buttonShown = false;
    for (const auto& range : frame->Display()->Clickables().Entries()) {
        if (WxToUtf8(Ctrl()->GetRange(range.start, range.end)) != "[ Allow Once ]") continue;
        wxRect caret;
        ASSERT_TRUE(Ctrl()->GetCaretPositionForIndex(range.start, caret));
        // The caret's rectangle is in the buffer's own coordinates; scaling and then taking off
        // the scroll offset gives the point in the client area. At scale 1 with 900 pixels
        // scrolled, y 1000 becomes 100, and a caret 20 high fits if the client area is at least
        // 120 high.
        const wxPoint at = Ctrl()->GetPhysicalPoint(Ctrl()->GetScaledPoint(caret.GetPosition()));
        buttonShown = at.y >= 0 && at.y + caret.height <= Ctrl()->GetClientSize().y;
    }
    // Still false if no entry has the label, so this fails for a missing button as well as for one
    // out of view.
    EXPECT_TRUE(buttonShown);

    std::string approved = "approve once";
    // The approval is typed in the composer like a message, not clicked; the delete then runs and
    // the last scripted reply ends the turn.
    TypeAndSend(approved);
    ASSERT_TRUE(WaitIdle());
    EXPECT_NE(WxToUtf8(Ctrl()->GetValue()).find("The last line of answer 2."), std::string::npos);
    ExpectEndInView("after the final reply");
}
