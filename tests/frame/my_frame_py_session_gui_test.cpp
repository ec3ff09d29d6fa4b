// The py tool in a real window, on the Python that PythonInterpreterPath
// names: the model's call shows its approval card, approving it once runs
// the code in the conversation's session and the output goes back to the
// model under the call's id; the session outlives the call, the idle tick
// leaves a fresh one alone, deleting the conversation ends it only after
// Yes, and closing the window ends every kernel and removes its folder.

#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/fileconf.h>

#include "app/app_config.h"
#include "app/app_state.h"
#include "app/my_app.h"
#include "app/startup_tables.h"
#include "conversation/chat_history.h"
#include "frame/conversation_controller.h"
#include "frame/my_frame.h"
#include "frame/py_session_idle_timer.h"
#include "session/chat_session.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/support/standin_endpoint.h"
#include "tests/support/child_output.h"
#include "tools/exec/py_session_files.h"
#include "tools/exec/python_session_manager.h"
#include "widgets/chat_display.h"

using cvtest::FrameWindowTest;

namespace {

constexpr std::chrono::milliseconds kRunWait(30000);

// The tool message of a request body, from its role on: the prompt before
// it is long and says nothing here.
std::string ToolMessage(const std::string& body) {
    const size_t at = body.find("\"role\":\"tool\"");
    const size_t from = at == std::string::npos ? 0 : body.rfind('{', at);
    return body.substr(from == std::string::npos ? 0 : from, 2000);
}

class PySessionWindowTest : public FrameWindowTest {
protected:
    // The window on a native-protocol connection whose model calls py with
    // `code`, then says "Finished.".
    MyFrame* OpenOnCall(const std::string& code) {
        std::unique_ptr<wxFileConfig> config = OpenConfig();
        config->Write(kPythonInterpreterPathSettingKey, wxString::FromUTF8(kDebianPython3));
        config->Flush();
        wxGetApp().m_appState->SetAgentDefaultOn(true);
        const std::string arguments = "{\"args\":\"" + code + "\"}";
        if (!m_standin.Start({"--text", "", "--tool-call", "py", arguments, "--then", "--text", "Finished."},
                             m_records->Path())) {
            ADD_FAILURE() << "stand-in server did not start";
            return nullptr;
        }
        EndpointStore::Endpoint endpoint = cvtest::StandinEndpoint(m_standin.BaseUrl());
        endpoint.protocol = kToolProtocolNative;
        return OpenWindowWithConnection(endpoint, cvtest::kStandinModelId);
    }

    // Sends, approves the card once and waits for the turn's end; the kernel
    // of the conversation's workspace, 0 when there is none.
    pid_t RunApproved(MyFrame* frame) {
        if (!Approve(frame)) return 0;
        EXPECT_TRUE(WaitIdle(30000));
        return frame->PythonSessions()->SessionPid(m_workspace);
    }

    // Sends and approves the card once; the call then runs.
    bool Approve(MyFrame* frame) {
        TypeAndSend("compute it");
        if (!cvtest::WaitUntil([frame] { return frame->Display()->HasApprovalCard(); }, kRunWait)) {
            ADD_FAILURE() << "no approval card: " << Transcript();
            return false;
        }
        // The folded card shows the code itself.
        EXPECT_NE(Transcript().find("x = 41"), std::string::npos) << Transcript();
        m_workspace = frame->Session().GetToolWorkingDirectory();
        frame->Session().ResolveApproval(true, false);
        return true;
    }

    std::string m_workspace;
};

}  // namespace

TEST_F(PySessionWindowTest, ApprovingOnceRunsTheCodeAndClosingTheWindowEndsTheKernel) {
    MyFrame* frame = OpenOnCall("x = 41\\nprint(x + 1)");
    ASSERT_NE(frame, nullptr);
    const pid_t kernel = RunApproved(frame);
    EXPECT_NE(Transcript().find("Finished."), std::string::npos) << Transcript();
    const std::string answer = ToolMessage(RecordedBody(2));
    EXPECT_NE(answer.find("\"tool_call_id\":\"call_1\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("42"), std::string::npos) << answer;
    ASSERT_GT(kernel, 0);

    // The idle tick runs every minute and keeps a session just used.
    PySessionIdleTimer* timer = frame->PythonSessionTimer();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->IsRunning());
    EXPECT_EQ(timer->GetInterval(), 60000);
    EXPECT_FALSE(timer->IsOneShot());
    timer->Notify();
    EXPECT_EQ(frame->PythonSessions()->SessionPid(m_workspace), kernel);

    ASSERT_FALSE(cvtest::ListDir(PySessionsFolder()).empty());
    CloseWindow(frame);
    EXPECT_TRUE(cvtest::WaitUntil([&] { return cvtest::ProcessGone(kernel); }));
    EXPECT_TRUE(cvtest::WaitUntil([] { return cvtest::ListDir(PySessionsFolder()).empty(); }))
        << ::testing::PrintToString(cvtest::ListDir(PySessionsFolder()));
}

TEST_F(PySessionWindowTest, DeletingTheConversationEndsItsSessionOnlyAfterYes) {
    MyFrame* frame = OpenOnCall("x = 41\\nprint(x + 1)");
    ASSERT_NE(frame, nullptr);
    const pid_t kernel = RunApproved(frame);
    ASSERT_GT(kernel, 0);
    const std::string path = frame->Session().History()->GetFilePath();
    ASSERT_FALSE(path.empty());

    m_ui.ReplyMessage(wxNO);
    frame->Conversations()->DeleteConversations({path});
    EXPECT_TRUE(cvtest::Exists(path));
    EXPECT_EQ(frame->PythonSessions()->SessionPid(m_workspace), kernel);
    EXPECT_FALSE(cvtest::ProcessGone(kernel));

    m_ui.ReplyMessage(wxYES);
    frame->Conversations()->DeleteConversations({path});
    EXPECT_FALSE(cvtest::Exists(path));
    EXPECT_EQ(frame->PythonSessions()->SessionPid(m_workspace), 0);
    EXPECT_TRUE(cvtest::WaitUntil([&] { return cvtest::ProcessGone(kernel); }));
    EXPECT_FALSE(cvtest::Exists(m_workspace));
}

TEST_F(PySessionWindowTest, ClosingTheWindowDuringACallEndsItsKernel) {
    MyFrame* frame = OpenOnCall("x = 41\\nimport time\\ntime.sleep(60)");
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(Approve(frame));
    pid_t kernel = 0;
    ASSERT_TRUE(cvtest::WaitUntil(
        [&] { return (kernel = frame->PythonSessions()->SessionPid(m_workspace)) > 0; }, kRunWait));
    CloseWindow(frame);
    // Long before the sleep ends: the call's worker saw the window close.
    EXPECT_TRUE(cvtest::WaitUntil([&] { return cvtest::ProcessGone(kernel); }));
    EXPECT_TRUE(cvtest::WaitUntil([] { return cvtest::ListDir(PySessionsFolder()).empty(); }))
        << ::testing::PrintToString(cvtest::ListDir(PySessionsFolder()));
}
