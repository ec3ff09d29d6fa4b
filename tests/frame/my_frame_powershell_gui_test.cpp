// powershell in a real window, run by the stand-in pwsh that PowerShellPath
// names: the model's native call runs on the window's command executor, its
// latest line shows in the activity strip and its card in the transcript,
// its output goes back in the next request; Stop and closing the window end
// the command's processes.

#include <cstdlib>

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/fileconf.h>

#include "agent/agent_loop.h"
#include "app/app_config.h"
#include "app/app_state.h"
#include "app/my_app.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "frame/conversation_controller.h"
#include "frame/my_frame.h"
#include "platform/process.h"
#include "session/chat_session.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/child_output.h"
#include "tests/support/gui_test.h"
#include "tests/support/standin_endpoint.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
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
    // The window whose model calls powershell once per command, in turn.
    MyFrame* OpenOnCalls(const std::vector<std::string>& commands, const std::string& closing) {
        std::unique_ptr<wxFileConfig> config = OpenConfig();
        config->Write(kPowerShellPathSettingKey, wxString::FromUTF8(CV_PWSH_STANDIN));
        config->Flush();
        wxGetApp().m_appState->SetAgentDefaultOn(true);
        std::vector<std::string> args;
        for (const std::string& command : commands) {
            for (const char* part : {"--text", "", "--tool-call", "powershell"}) args.push_back(part);
            args.push_back("{\"args\":\"" + command + "\"}");
            args.push_back("--then");
        }
        args.insert(args.end(), {"--text", closing});
        if (!m_standin.Start(args, m_records->Path())) {
            ADD_FAILURE() << "stand-in server did not start";
            return nullptr;
        }
        EndpointStore::Endpoint endpoint = cvtest::StandinEndpoint(m_standin.BaseUrl());
        endpoint.protocol = kToolProtocolNative;
        return OpenWindowWithConnection(endpoint, cvtest::kStandinModelId);
    }
    // Runs the action of the transcript range showing `label`, as a click does.
    bool Click(const std::string& label) {
        ChatDisplay* display = m_frame->Display();
        for (const auto& range : display->Clickables().Entries()) {
            if (WxToUtf8(display->Control()->GetRange(range.start, range.end)) != label) continue;
            auto action = range.action;
            if (!display->IsInteractive() || !action) return false;
            action();
            return true;
        }
        return false;
    }
    std::string PlainText() const {
        wxRichTextCtrl* ctrl = m_frame->Display()->Control();
        return WxToUtf8(ctrl->GetRange(0, ctrl->GetLastPosition()));
    }
    bool WaitForCard() {
        return cvtest::WaitUntil(
            [this] {
                return m_frame->Display()->HasApprovalCard() &&
                       m_frame->Session().Busy() == SessionBusy::Approval;
            },
            kRunWait);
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
    // The loop's card wears the tool's own icon and title.
    EXPECT_NE(transcript.find("\xE2\x9A\x99 PowerShell  \xC2\xB7  exit 0"), std::string::npos) << transcript;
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

// "Allow Always" on a harmless card says what it grants and trusts the
// chat's tools, yet a recursive delete of the home shows its own, stronger
// card and runs only if answered; every answered card turns into its
// outcome, and results wear their tool's icon, live and after reopening.
TEST_F(PowerShellWindowTest, TrustStillAsksForADestructiveCommandAndCardsKeepTheirOutcome) {
    cvtest::TempDir dumpDir;
    const std::string dump = dumpDir.Sub("pwsh_dump.txt");
    ::setenv("CV_PWSH_STANDIN_DUMP", dump.c_str(), 1);
    MyFrame* frame =
        OpenOnCalls({"touch note.txt", "Remove-Item -Recurse -Force ~", "echo CV-MARK-plain"}, "Done.");
    ASSERT_NE(frame, nullptr);
    TypeAndSend("go");
    ASSERT_TRUE(WaitForCard());
    const std::string wide = "[ Allow this chat's tools until restart (destructive commands still ask) ]";
    EXPECT_NE(PlainText().find("Statement 1, stage 1: command 'touch' is outside the automatic read-only "
                               "allowlist.\n> touch note.txt\n"),
              std::string::npos)
        << PlainText();
    ASSERT_TRUE(Click(wide));

    ASSERT_TRUE(WaitForCard());
    const char* home = std::getenv("HOME");
    const std::string notice =
        "Cannot be undone: deletes your home folder recursively (" + std::string(home) + ").";
    EXPECT_NE(PlainText().find(notice + "\n> Remove-Item -Recurse -Force ~\n"), std::string::npos)
        << PlainText();
    // Drawn stronger: header and notice in the error colour, the notice bold.
    const std::string styled = frame->Display()->DumpTranscript();
    EXPECT_NE(styled.find("#dc5a5a b]\xE2\x9A\xA0 Approval Required"), std::string::npos) << styled;
    EXPECT_NE(styled.find(notice), std::string::npos);
    EXPECT_EQ(cvtest::ReadFile(dump + ".script").find("Remove-Item"), std::string::npos);
    ASSERT_TRUE(Click("[ Deny ]"));
    ASSERT_TRUE(WaitIdle(30000));
    ::unsetenv("CV_PWSH_STANDIN_DUMP");
    EXPECT_EQ(cvtest::ReadFile(dump + ".script").find("Remove-Item"), std::string::npos);
    EXPECT_NE(cvtest::ReadFile(dump + ".script").find("echo CV-MARK-plain"), std::string::npos);

    const std::string dot = "  \xC2\xB7  ";
    const std::vector<std::string> headers = {
        "\xE2\x9C\x93 Approval" + dot + "approved for this chat" + dot + "powershell\n",
        "\xE2\x9A\x99 PowerShell" + dot + "exit 0",
        "\xE2\x9C\x97 Approval" + dot + "denied" + dot + "powershell\n",
        "\xE2\x9A\x99 PowerShell" + dot + "denied\n",
        "\xE2\x9A\x99 PowerShell" + dot + "exit 0",
    };
    auto expectCards = [&](const std::string& when) {
        SCOPED_TRACE(when);
        const std::string transcript = PlainText();
        size_t at = 0;
        for (const std::string& header : headers) {
            const size_t found = transcript.find(header, at);
            ASSERT_NE(found, std::string::npos) << header << "\n" << transcript;
            at = found + header.size();
        }
        EXPECT_EQ(transcript.find("pending"), std::string::npos) << transcript;
        EXPECT_EQ(transcript.find("\xE2\x9A\xA0"), std::string::npos) << transcript;
        EXPECT_NE(transcript.find(notice), std::string::npos);
    };
    expectCards("live");
    const std::string path = frame->Session().History()->GetFilePath();
    ASSERT_FALSE(path.empty());
    EXPECT_NE(ConversationFileText().find("\"cv_approvals\""), std::string::npos);
    ASSERT_TRUE(frame->Conversations()->LoadConversation(path));
    CV_ASSERT_WAIT(frame->Display()->PendingReplayPieces() == 0, std::chrono::seconds(30));
    expectCards("reopened");
}
