// Agent turns in a real window against the stand-in server: the trace file,
// approval cards answered by click and by typed reply, Stop during an
// approval, the window's own tool runs and "/cd".

#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include <wx/button.h>

#include "agent/agent_loop.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/my_app.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "frame/my_frame.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/support/python_run.h"
#include "tests/support/standin_endpoint.h"
#include "session/chat_session.h"
#include "tools/web/reminder_store.h"
#include "widgets/chat_display.h"
#include "widgets/chat_input_ctrl.h"

using cvtest::FrameWindowTest;

namespace {

// Builds a call in the text markup of a model reply. Nothing is escaped, so an argument that
// contains these tags would break the call.
std::string Call(const std::string& name, const std::string& args) {
    return "<tool_call><name>" + name + "</name><args>" + args + "</args></tool_call>";
}

// A trailing line feed adds no empty entry, so five terminated records give five lines and an
// empty text gives none. The size checks in the tests rely on this.
std::vector<std::string> Lines(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class AgentWindowTest : public FrameWindowTest {
protected:
    MyFrame* OpenAgentWindow(const std::vector<std::string>& replies) {
        // Set before the window opens, so that the new chat starts in agent mode.
        wxGetApp().m_appState->SetAgentDefaultOn(true);
        ReminderStore::Instance().Reset();
        std::vector<std::string> args;
        for (size_t i = 0; i < replies.size(); ++i) {
            if (i) args.push_back("--then");
            args.push_back("--text");
            args.push_back(replies[i]);
        }
        return OpenWindowOnStandin(args);
    }
    void TearDown() override {
        FrameWindowTest::TearDown();
        // The store is a singleton, so reminders left here would show up in the next test.
        ReminderStore::Instance().Reset();
    }
    std::string ClickableText(long start, long end) const {
        return WxToUtf8(m_frame->Display()->Control()->GetRange(start, end));
    }
    // Runs the action of the transcript range showing `label`, as a click does.
    bool Click(const std::string& label) {
        ChatDisplay* display = m_frame->Display();
        for (const auto& range : display->Clickables().Entries()) {
            if (ClickableText(range.start, range.end) != label) continue;
            // The action is copied because running it can remove the card and with it the entry
            // that range refers to. Nothing of the range is read afterwards.
            auto action = range.action;
            if (!display->IsInteractive() || !action) return false;
            action();
            return true;
        }
        return false;
    }
    // Looks at the ranges alone, without asking whether the display is interactive. False means
    // that the label is gone, while Click also fails on a label that is present but inert.
    bool HasClickable(const std::string& label) const {
        for (const auto& range : m_frame->Display()->Clickables().Entries())
            if (ClickableText(range.start, range.end) == label) return true;
        return false;
    }
    // Reads the text straight from the control, without the style marks of the fixture's
    // Transcript, so a message that spans two lines can be matched as one string.
    std::string PlainText() const {
        wxRichTextCtrl* ctrl = m_frame->Display()->Control();
        return WxToUtf8(ctrl->GetRange(0, ctrl->GetLastPosition()));
    }
    // Gives up after 15 seconds and returns false. Callers assert on the result, since an answer
    // sent with no approval pending would take another path.
    bool WaitForApproval() {
        return cvtest::WaitUntil([this] { return m_frame->Session().Busy() == SessionBusy::Approval; },
                                 std::chrono::milliseconds(15000));
    }
    // Trust can be recorded in two places, in the application under the chat's file path and in
    // the chat's own history. Both have to be clear.
    bool NothingTrusted() const {
        // Trust is kept per chat path, and each test's chats are in a home of their own.
        return !wxGetApp().IsConversationTrusted(m_frame->Session().History()->GetFilePath()) &&
               !m_frame->Session().History()->TrustsAllTools();
    }
};

}  // namespace

// The turn makes two requests: the first reply holds text and a call, the tool finds no such
// reminder, and the second reply ends the turn. This call needs no approval, so the turn runs
// through without an answer from the user.
TEST_F(AgentWindowTest, ScriptedTurnWritesOneTraceFileThatPythonReadsInOrder) {
    // Long enough to be cut in the trace. The id has 4 + 5000 = 5004 bytes; the 5021 reported
    // below leaves 17 for the 15-letter tool name and two more characters.
    const std::string longId = "rem_" + std::string(5000, 'x');
    MyFrame* frame = OpenAgentWindow({"Checking. " + Call("reminder_cancel", longId), "All done."});
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->View()->AgentMode());
    TypeAndSend("cancel my reminder");
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(frame->Session().Agent()->IsActive());

    const std::string folder = JoinPath(GetLogsDir(), "agent_traces");
    const std::string path = frame->Session().LastAgentTracePath();
    ASSERT_EQ(path.rfind(folder + "/agent_", 0), 0u) << path;
    // Parsing with Python shows that the lines are complete JSON objects, and the joined key names
    // pin the order in which the fields are written.
    std::vector<std::string> keys = cvtest::PythonJsonKeysPerLine(path);
    const std::string block =
        "ts,seq,event,tool,command_echo,body_bytes,error_bytes,presented_files,"
        "requires_approval,start_expanded,chips";
    // In order: loop begin, the call, its result, the next iteration, loop end. A trace field that
    // is added, renamed or moved has to be changed here as well.
    const std::vector<std::string> expected = {
        "ts,seq,event",
        "ts,seq,event,tool,tool_call_id,signature,command_echo",
        block + ",duration_ms,dispatch_tool,dispatch_signature,dispatch_tool_call_id",
        "ts,seq,event",
        "ts,seq,event,reason,message_bytes",
    };
    EXPECT_EQ(keys, expected);
    const std::vector<std::string> lines = Lines(cvtest::ReadFile(path));
    ASSERT_EQ(lines.size(), 5u);  // a plain final reply ends the turn with loop_end alone
    EXPECT_NE(lines[0].find("\"event\":\"loop_begin\""), std::string::npos);
    EXPECT_NE(lines[1].find("\"event\":\"tool_call\",\"tool\":\"reminder_cancel\""), std::string::npos);
    // The doubled backslash matches the escaped line feed inside the JSON text, and the closing
    // quote shows that the marker is the end of the value.
    EXPECT_NE(lines[1].find("\\n...[trace preview truncated, original bytes=5021]\""), std::string::npos);
    EXPECT_NE(lines[2].find("\\n...[trace preview truncated, original bytes=5021]\""), std::string::npos);
    EXPECT_NE(lines[3].find("\"event\":\"iteration_begin\""), std::string::npos);
    EXPECT_NE(lines[4].find("\"reason\":\"normal\""), std::string::npos);

    // The second request carried the tool's answer; the transcript shows no markup.
    EXPECT_NE(RecordedBody(2).find("Reminder not found: rem_xxx"), std::string::npos);
    EXPECT_NE(Transcript().find("All done."), std::string::npos);
    EXPECT_EQ(Transcript().find("<tool_call>"), std::string::npos);

    // A second turn in the window gets its own file.
    TypeAndSend("again");
    ASSERT_TRUE(WaitIdle());
    EXPECT_NE(frame->Session().LastAgentTracePath(), path);
    EXPECT_TRUE(cvtest::Exists(frame->Session().LastAgentTracePath()));
}

TEST_F(AgentWindowTest, AClickAndATypedReplyReachTheSameResolution) {
    // Each turn takes two replies, so requests 1 and 2 belong to a.txt and 3 and 4 to b.txt. The
    // results are therefore looked for in bodies 2 and 4.
    MyFrame* frame =
        OpenAgentWindow({Call("delete", "a.txt"), "Deleted a.", Call("delete", "b.txt"), "Deleted b."});
    ASSERT_NE(frame, nullptr);
    const std::string workspace = frame->Session().GetToolWorkingDirectory();
    cvtest::WriteFile(JoinPath(workspace, "a.txt"), "a");
    cvtest::WriteFile(JoinPath(workspace, "b.txt"), "b");

    TypeAndSend("delete a");
    ASSERT_TRUE(WaitForApproval());
    EXPECT_TRUE(frame->Display()->HasApprovalCard());
    EXPECT_TRUE(frame->ButtonSet().stop->IsShown());
    // The file must survive until the answer; a delete that ran too early would also pass the
    // check after the click.
    EXPECT_TRUE(cvtest::Exists(JoinPath(workspace, "a.txt")));
    ASSERT_TRUE(Click("[ Allow Once ]"));
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(cvtest::Exists(JoinPath(workspace, "a.txt")));
    EXPECT_FALSE(frame->Display()->HasApprovalCard());

    TypeAndSend("delete b");
    ASSERT_TRUE(WaitForApproval());
    TypeAndSend("maybe");  // not an answer: the draft stays, the approval waits
    EXPECT_EQ(frame->Session().Busy(), SessionBusy::Approval);
    EXPECT_EQ(frame->Input()->GetValue().utf8_string(), "maybe");
    EXPECT_NE(Transcript().find("Approval is still pending."), std::string::npos) << Transcript();
    EXPECT_TRUE(cvtest::Exists(JoinPath(workspace, "b.txt")));
    TypeAndSend("approve once");
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(cvtest::Exists(JoinPath(workspace, "b.txt")));
    EXPECT_FALSE(frame->Display()->HasApprovalCard());
    // The search covers the whole transcript, so the buttons of the first card must be gone too.
    EXPECT_FALSE(HasClickable("[ Allow Once ]"));
    EXPECT_TRUE(NothingTrusted());

    // Both answers ran the call and sent its result on.
    EXPECT_NE(RecordedBody(2).find("Deleted 1 B file: " + JoinPath(workspace, "a.txt")), std::string::npos);
    EXPECT_NE(RecordedBody(4).find("Deleted 1 B file: " + JoinPath(workspace, "b.txt")), std::string::npos);
    EXPECT_NE(Transcript().find("Deleted b."), std::string::npos);
}

TEST_F(AgentWindowTest, StopDuringAnApprovalRemovesTheCardAndTrustsNothing) {
    MyFrame* frame = OpenAgentWindow({Call("delete", "c.txt"), "unused"});
    ASSERT_NE(frame, nullptr);
    const std::string workspace = frame->Session().GetToolWorkingDirectory();
    cvtest::WriteFile(JoinPath(workspace, "c.txt"), "c");
    TypeAndSend("delete c");
    ASSERT_TRUE(WaitForApproval());
    // Shows that the button was there, so that its absence after Stop means removal. It is the
    // choice that would leave trust behind.
    ASSERT_TRUE(HasClickable("[ Allow this chat's tools until restart (destructive commands still ask) ]"));

    // The click is made by hand: the event carries the button's id and object and is handled
    // before ProcessEvent returns. Settle then lets queued follow-up events run.
    wxCommandEvent stop(wxEVT_BUTTON, frame->ButtonSet().stop->GetId());
    stop.SetEventObject(frame->ButtonSet().stop);
    frame->ButtonSet().stop->GetEventHandler()->ProcessEvent(stop);
    cvtest::Settle();

    EXPECT_EQ(frame->Session().Busy(), SessionBusy::Idle);
    EXPECT_FALSE(frame->Session().Agent()->IsActive());
    EXPECT_FALSE(frame->Display()->HasApprovalCard());
    EXPECT_FALSE(HasClickable("[ Allow this chat's tools until restart (destructive commands still ask) ]"));
    EXPECT_FALSE(Click("[ Allow this chat's tools until restart (destructive commands still ask) ]"));
    EXPECT_TRUE(cvtest::Exists(JoinPath(workspace, "c.txt")));
    EXPECT_TRUE(NothingTrusted());
    EXPECT_TRUE(frame->ButtonSet().send->IsShown());
    // The cancelled call still gets an answer in the history, as the last message, so it is not
    // left without a result.
    EXPECT_NE(frame->Session().History()->GetMessages().back()->getValue<std::string>("content").find(
                  "Cancelled by user before approval. Tool was not executed."),
              std::string::npos);
    // The trace file of the turn ends with the cancelled loop.
    const std::vector<std::string> lines = Lines(cvtest::ReadFile(frame->Session().LastAgentTracePath()));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("\"reason\":\"cancelled\""), std::string::npos);
}

// Runs started by the user have no model turn behind them, yet pass the same approval step. The
// parts share one chat, whose trust must stay clear until the last click, so their order matters.
TEST_F(AgentWindowTest, TheWindowsOwnRunsGoThroughTheGate) {
    wxGetApp().m_appState->SetAgentDefaultOn(false);
    MyFrame* frame = OpenWindowOnStandin({});
    ASSERT_NE(frame, nullptr);
    ReminderStore::Instance().Reset();

    // No card needed: the reminder is created at once.
    frame->Session().RunSlashToolCommand("reminder_create", "in 2 hours | water the plants");
    // Checked without a wait, because the run is finished when the call returns.
    EXPECT_EQ(frame->Session().Busy(), SessionBusy::Idle);
    EXPECT_FALSE(frame->Display()->HasApprovalCard());
    ASSERT_EQ(ReminderStore::Instance().m_entries.size(), 1u);
    EXPECT_NE(Transcript().find("Reminder"), std::string::npos);
    EXPECT_NE(ConversationFileText().find("Reminder created."), std::string::npos);

    // An answer with nothing pending changes nothing.
    TypeAndSend("hello");
    ASSERT_TRUE(WaitIdle());
    const std::string workspace = frame->Session().GetToolWorkingDirectory();
    cvtest::WriteFile(JoinPath(workspace, "x.txt"), "x");
    frame->Session().RunSlashToolCommand("delete", "x.txt");
    // A run of the window's own is tracked by ManualApprovalPending, while Busy reports Approval
    // here just as it does for a call of the agent loop.
    ASSERT_TRUE(frame->Session().ManualApprovalPending());
    EXPECT_EQ(frame->Session().Busy(), SessionBusy::Approval);
    frame->Session().RunSlashToolCommand("delete", "x.txt");  // a second card is refused
    EXPECT_NE(Transcript().find("Approval is already pending. Use the buttons above to respond."),
              std::string::npos);
    TypeAndSend("deny");
    EXPECT_FALSE(frame->Session().ManualApprovalPending());
    EXPECT_EQ(frame->Session().Busy(), SessionBusy::Idle);
    EXPECT_TRUE(cvtest::Exists(JoinPath(workspace, "x.txt")));
    EXPECT_NE(ConversationFileText().find("Denied by user. Tool was not executed."), std::string::npos);

    // A folder grant for the chat trusts no tool; the tool's card follows.
    cvtest::TempDir outside;
    // The file lies outside the workspace, so the delete needs two answers: one for the folder and
    // then one for the tool.
    cvtest::WriteFile(outside.Sub("far.txt"), "f");
    frame->Session().RunSlashToolCommand("delete", outside.Sub("far.txt"));
    ASSERT_TRUE(frame->Session().ManualApprovalPending());
    ASSERT_TRUE(Click("[ Grant Folder for Chat ]"));
    EXPECT_TRUE(NothingTrusted());
    ASSERT_TRUE(frame->Session().ManualApprovalPending());
    // This click does two things: it runs the waiting delete and records the trust in both places
    // that NothingTrusted reads.
    ASSERT_TRUE(Click("[ Allow this chat's tools until restart (destructive commands still ask) ]"));
    EXPECT_FALSE(cvtest::Exists(outside.Sub("far.txt")));
    EXPECT_TRUE(frame->Session().History()->TrustsAllTools());
    EXPECT_TRUE(wxGetApp().IsConversationTrusted(frame->Session().History()->GetFilePath()));
    EXPECT_EQ(frame->Session().Busy(), SessionBusy::Idle);
}

TEST_F(AgentWindowTest, CdMovesTheWorkingDirectoryAndReportsBadPaths) {
    wxGetApp().m_appState->SetAgentDefaultOn(false);
    MyFrame* frame = OpenWindowOnStandin({});
    ASSERT_NE(frame, nullptr);
    const std::string workspace = frame->Session().GetToolWorkingDirectory();
    EXPECT_EQ(workspace.substr(workspace.size() - 10), "/Workspace");
    EXPECT_TRUE(cvtest::Exists(workspace));

    frame->HandleCdCommand("   ");
    EXPECT_NE(PlainText().find("Working directory: " + workspace + "\nUsage: /cd <path>"), std::string::npos);
    cvtest::WriteFile(JoinPath(workspace, "file.txt"), "x");
    // The path exists but is a file, so existence alone is not enough. The message gives the
    // resolved path, not the text that was typed.
    frame->HandleCdCommand("file.txt");
    EXPECT_NE(PlainText().find("Not a directory: " + JoinPath(workspace, "file.txt")), std::string::npos);
    frame->HandleCdCommand("..");
    // Cutting at the last slash gives the expected parent, as /home/Workspace becomes /home. The
    // session must hold this resolved path and not one that ends in "/..".
    const std::string parent = workspace.substr(0, workspace.rfind('/'));
    EXPECT_EQ(frame->Session().GetToolWorkingDirectory(), parent);
    EXPECT_EQ(frame->Session().BuildToolContext().workingDir, parent);
    EXPECT_EQ(frame->Session().BuildToolContext().contextTokens, 262144);  // a remote model
    frame->HandleCdCommand("Workspace");                                   // relative to the current one
    EXPECT_EQ(frame->Session().GetToolWorkingDirectory(), workspace);
}

TEST_F(AgentWindowTest, ANativeCallFromTheStreamRunsAndItsResultGoesBack) {
    wxGetApp().m_appState->SetAgentDefaultOn(true);
    // The empty store is what makes the tool answer "No pending reminders." below.
    ReminderStore::Instance().Reset();
    // Structured calls run only on a connection that speaks the native protocol.
    ASSERT_TRUE(m_standin.Start(
        {"--text", "", "--tool-call", "reminder_list", "{}", "--then", "--text", "Nothing pending."},
        m_records->Path()));
    // The endpoint is built here and not through OpenAgentWindow because its protocol has to be
    // set before the window opens on it. Its address comes from the server started above.
    EndpointStore::Endpoint endpoint = cvtest::StandinEndpoint(m_standin.BaseUrl());
    endpoint.protocol = kToolProtocolNative;
    MyFrame* frame = OpenWindowWithConnection(endpoint, cvtest::kStandinModelId);
    ASSERT_NE(frame, nullptr);
    TypeAndSend("any reminders?");
    ASSERT_TRUE(WaitIdle());
    EXPECT_NE(RecordedBody(2).find("No pending reminders."), std::string::npos) << RecordedBody(2);
    EXPECT_NE(cvtest::ReadFile(frame->Session().LastAgentTracePath()).find("\"tool_call_id\":\"call_1\""),
              std::string::npos);
    EXPECT_NE(Transcript().find("Nothing pending."), std::string::npos);
}

TEST_F(AgentWindowTest, AnAnswerWithNothingPendingTrustsAndRunsNothing) {
    wxGetApp().m_appState->SetAgentDefaultOn(false);
    MyFrame* frame = OpenWindowOnStandin({});
    ASSERT_NE(frame, nullptr);
    TypeAndSend("hello");
    ASSERT_TRUE(WaitIdle());
    // A card that no pending call stands behind.
    ToolBlock orphan;
    // The block goes straight to the display, so the user sees a card with working buttons while
    // the session knows of no call.
    orphan.title = "Approval Required";
    orphan.requiresApproval = true;
    frame->Display()->AppendToolBlock(orphan, false);
    // The click itself succeeds; it is the answer that finds nothing to resolve. The broadest
    // button is used, since it would leave trust behind if that were granted before looking for a
    // pending call.
    ASSERT_TRUE(Click("[ Allow this chat's tools until restart (destructive commands still ask) ]"));
    EXPECT_TRUE(NothingTrusted());
    EXPECT_FALSE(frame->Display()->HasApprovalCard());
    EXPECT_NE(PlainText().find("No approval is pending."), std::string::npos);
    EXPECT_EQ(frame->Session().Busy(), SessionBusy::Idle);
    EXPECT_TRUE(frame->ButtonSet().send->IsShown());
}
