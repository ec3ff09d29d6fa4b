// powershell in a real window, run by the stand-in pwsh that PowerShellPath
// names: the model's native call runs on the window's command executor, its
// latest line shows in the activity strip and its card in the transcript,
// its output goes back in the next request; Stop and closing the window end
// the command's processes.

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/fileconf.h>

#include "agent/agent_loop.h"
#include "app/app_config.h"
#include "app/app_state.h"
#include "app/my_app.h"
#include "app/path_helpers.h"
#include "frame/my_frame.h"
#include "platform/process.h"
#include "session/chat_session.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/child_output.h"
#include "tests/support/gui_test.h"
#include "tests/support/standin_endpoint.h"
#include "tools/exec/powershell_runner.h"
#include "widgets/activity_strip.h"
#include "widgets/chat_display.h"
#include "widgets/chat_display_ctrl.h"

using cvtest::FrameWindowTest;

namespace {

constexpr std::chrono::milliseconds kRunWait(20000);

// pgrep -f -x: each test sleeps for its own odd length.
bool ProcessWithCommandLineExists(const std::string& commandLine) {
    platform::SpawnOptions options;
    options.argv = {"pgrep", "-f", "-x", commandLine};
    options.stdoutMode = platform::ChildStdio::Pipe;
    options.stderrMode = platform::ChildStdio::Pipe;
    return cvtest::RunCollectingOutput(options, std::chrono::seconds(20)).exitCode == 0;
}

class PowerShellWindowTest : public FrameWindowTest {
protected:
    // The window on a native-protocol connection whose model calls
    // powershell with `command`, then says `closing`.
    MyFrame* OpenOnCall(const std::string& command, const std::string& closing) {
        std::unique_ptr<wxFileConfig> config = OpenConfig();
        config->Write(kPowerShellPathSettingKey, wxString::FromUTF8(CV_PWSH_STANDIN));
        config->Flush();
        wxGetApp().m_appState->SetAgentDefaultOn(true);
        const std::string arguments = "{\"args\":\"" + command + "\"}";
        if (!m_standin.Start(
                {"--text", "", "--tool-call", "powershell", arguments, "--then", "--text", closing},
                m_records->Path())) {
            ADD_FAILURE() << "stand-in server did not start";
            return nullptr;
        }
        EndpointStore::Endpoint endpoint = cvtest::StandinEndpoint(m_standin.BaseUrl());
        endpoint.protocol = kToolProtocolNative;
        return OpenWindowWithConnection(endpoint, cvtest::kStandinModelId);
    }
    // Every command here needs the approval card: "sleep" is not read-only.
    bool AllowOnce() {
        if (!cvtest::WaitUntil([this] { return m_frame->Display()->HasApprovalCard(); }, kRunWait))
            return false;
        m_frame->Session().ResolveApproval(true, false);
        return true;
    }
    bool WaitCommandRunning() {
        return cvtest::WaitUntil([this] { return m_frame->Session().ToolExecutors().commandBusy->load(); },
                                 kRunWait);
    }
};

}  // namespace

TEST_F(PowerShellWindowTest, TheModelsCallRunsWithItsLiveLineCardAndAnswer) {
    MyFrame* frame = OpenOnCall("echo first-line; sleep 1.6; echo last-line", "Both lines seen.");
    ASSERT_NE(frame, nullptr);
    TypeAndSend("run the command");
    ASSERT_TRUE(AllowOnce());
    ASSERT_TRUE(WaitCommandRunning());
    // The output line reaches the strip while the command still sleeps.
    ASSERT_TRUE(cvtest::WaitUntil(
        [frame] { return frame->Activity()->LastText().find("first-line") != std::string::npos; }, kRunWait))
        << frame->Activity()->LastText();
    EXPECT_NE(frame->Activity()->LastText().find("Running "), std::string::npos);
    EXPECT_TRUE(frame->Session().ToolExecutors().commandBusy->load());
    ASSERT_TRUE(WaitIdle(30000));
    EXPECT_FALSE(frame->Activity()->IsActive());

    const std::string transcript = Transcript();
    // The loop's card names the call's tool; the fixed "PowerShell" title is
    // for results no turn waits for.
    EXPECT_NE(transcript.find("powershell  \xC2\xB7  exit 0"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("Both lines seen."), std::string::npos) << transcript;
    const std::string answer = RecordedBody(2);
    EXPECT_NE(answer.find("first-line\\nlast-line"), std::string::npos) << answer;
    EXPECT_NE(answer.find("exit 0"), std::string::npos) << answer;
}

TEST_F(PowerShellWindowTest, StopEndsTheRunningCommandAndItsProcesses) {
    MyFrame* frame = OpenOnCall("sleep 30.0713", "never asked for");
    ASSERT_NE(frame, nullptr);
    TypeAndSend("sleep");
    ASSERT_TRUE(AllowOnce());
    ASSERT_TRUE(WaitCommandRunning());
    ASSERT_TRUE(cvtest::WaitUntil([] { return ProcessWithCommandLineExists("sleep 30.0713"); }, kRunWait));
    cvtest::ClickButton(frame->ButtonSet().stop);
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(frame->Session().ToolExecutors().commandBusy->load());
    EXPECT_FALSE(ProcessWithCommandLineExists("sleep 30.0713"));
    EXPECT_NE(Transcript().find("cancelled"), std::string::npos) << Transcript();
    EXPECT_TRUE(RecordedBody(2).empty());  // no follow-up request
}

TEST_F(PowerShellWindowTest, ClosingTheWindowEndsTheRunningCommand) {
    MyFrame* frame = OpenOnCall("sleep 30.0714", "never asked for");
    ASSERT_NE(frame, nullptr);
    TypeAndSend("sleep");
    ASSERT_TRUE(AllowOnce());
    ASSERT_TRUE(WaitCommandRunning());
    ASSERT_TRUE(cvtest::WaitUntil([] { return ProcessWithCommandLineExists("sleep 30.0714"); }, kRunWait));
    const WindowToolExecutors::Flag busy = frame->Session().ToolExecutors().commandBusy;
    CloseWindow(frame);
    m_frame = nullptr;
    // The worker outlives the window only until its kill has been seen.
    EXPECT_TRUE(cvtest::WaitUntil([&busy] { return !busy->load(); }, kRunWait));
    EXPECT_FALSE(ProcessWithCommandLineExists("sleep 30.0714"));
}
