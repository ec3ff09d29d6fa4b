// python_run_script in a real window, on the Python that PythonInterpreterPath
// names: the model's call of a bare script name shows a card naming the file
// that will run; approving it once runs that file and its output goes back to
// the model under the call's id; a denial runs nothing; a script the user
// approved creating runs once without a card.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/fileconf.h>

#include "app/app_config.h"
#include "app/app_state.h"
#include "app/my_app.h"
#include "app/startup_tables.h"
#include "frame/my_frame.h"
#include "session/chat_session.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/support/standin_endpoint.h"
#include "tools/core/run_script_resolution.h"
#include "widgets/chat_display.h"

using cvtest::FrameWindowTest;

namespace {

constexpr std::chrono::milliseconds kRunWait(30000);

class RunScriptWindowTest : public FrameWindowTest {
protected:
    // The window on a native-protocol connection whose model calls
    // python_run_script with `arguments`, then says "Finished.".
    MyFrame* OpenOnCall(const std::string& arguments) {
        return OpenOnReplies(
            {"--text", "", "--tool-call", "python_run_script", arguments, "--then", "--text", "Finished."});
    }
    MyFrame* OpenOnReplies(const std::vector<std::string>& replies) {
        std::unique_ptr<wxFileConfig> config = OpenConfig();
        config->Write(kPythonInterpreterPathSettingKey, wxString::FromUTF8(kDebianPython3));
        config->Flush();
        wxGetApp().m_appState->SetAgentDefaultOn(true);
        if (!m_standin.Start(replies, m_records->Path())) {
            ADD_FAILURE() << "stand-in server did not start";
            return nullptr;
        }
        EndpointStore::Endpoint endpoint = cvtest::StandinEndpoint(m_standin.BaseUrl());
        endpoint.protocol = kToolProtocolNative;
        MyFrame* frame = OpenWindowWithConnection(endpoint, cvtest::kStandinModelId);
        if (frame) m_scripts = ConversationScriptsFolder(frame->Session().GetToolWorkingDirectory());
        return frame;
    }
    bool WaitForCard() {
        return cvtest::WaitUntil([this] { return m_frame->Display()->HasApprovalCard(); }, kRunWait);
    }
    std::string m_scripts;
};

}  // namespace

TEST_F(RunScriptWindowTest, TheCardNamesTheResolvedFileAndApprovingOnceRunsIt) {
    MyFrame* frame = OpenOnCall(R"({"script":"report","argv":["--year 2026"]})");
    ASSERT_NE(frame, nullptr);
    const std::string script = m_scripts + "/report.py";
    cvtest::WriteFile(
        script, "import sys\nprint('report ran', sys.argv[1:], sys.executable == '/usr/bin/python3')\n");
    TypeAndSend("make the report");
    ASSERT_TRUE(WaitForCard());
    // The folded card names the file that will run, not only "report".
    EXPECT_NE(Transcript().find("/python_run_script " + script + " --year 2026"), std::string::npos)
        << Transcript();
    frame->Session().ResolveApproval(true, false);
    ASSERT_TRUE(WaitIdle(30000));
    EXPECT_NE(Transcript().find("Finished."), std::string::npos) << Transcript();
    const std::string answer = RecordedBody(2);
    EXPECT_NE(answer.find("\"tool_call_id\":\"call_1\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("report ran ['--year 2026'] True"), std::string::npos) << answer;
}

TEST_F(RunScriptWindowTest, ADenialRunsNothing) {
    MyFrame* frame = OpenOnCall(R"({"script":"report"})");
    ASSERT_NE(frame, nullptr);
    const std::string marker = m_scripts + "/ran";
    cvtest::WriteFile(m_scripts + "/report.py", "open(" + std::string("'") + marker + "', 'w').close()\n");
    TypeAndSend("make the report");
    ASSERT_TRUE(WaitForCard());
    frame->Session().ResolveApproval(false, false);
    ASSERT_TRUE(WaitIdle(30000));
    const std::string answer = RecordedBody(2);
    EXPECT_NE(answer.find("\"tool_call_id\":\"call_1\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("Denied by user"), std::string::npos) << answer;
    EXPECT_FALSE(cvtest::Exists(marker));
}

TEST_F(RunScriptWindowTest, AScriptWhoseCreationWasApprovedRunsOnceWithoutACard) {
    const std::string create = R"({"filename":"tally.py","content":"print('tally ran')\n"})";
    MyFrame* frame = OpenOnReplies({"--text", "", "--tool-call", "python_create_script", create, "--then",
                                    "--text", "", "--tool-call", "python_run_script",
                                    R"({"script":"tally.py"})", "--then", "--text", "Finished."});
    ASSERT_NE(frame, nullptr);
    TypeAndSend("count them");
    ASSERT_TRUE(WaitForCard());
    frame->Session().ResolveApproval(true, false);
    ASSERT_TRUE(WaitIdle(30000));
    EXPECT_TRUE(cvtest::Exists(m_scripts + "/tally.py"));
    const std::string transcript = Transcript();
    // One card, answered: the run asked nothing.
    size_t cards = 0;
    for (size_t at = transcript.find("approved once"); at != std::string::npos;
         at = transcript.find("approved once", at + 1))
        ++cards;
    EXPECT_EQ(cards, 1u) << transcript;
    EXPECT_EQ(transcript.find("Approval Required"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("Finished."), std::string::npos) << transcript;
    EXPECT_NE(RecordedBody(3).find("tally ran"), std::string::npos) << RecordedBody(3);
}
