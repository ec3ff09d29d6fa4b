// Quitting while the about box's check is still reading: a process whose box
// was closed during a check whose body trickles in a byte a second ends long
// before the body is sent, with its worker joined and nothing reported. The
// quitting process is this executable run again with only the child's test.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <wx/fileconf.h>
#include <wx/frame.h>

#include "app/app_config.h"
#include "app/theme_data.h"
#include "settings/about_dialog.h"
#include "tests/support/child_output.h"
#include "tests/support/gui_test.h"
#include "tests/support/model_hub_standin.h"
#include "tests/support/temp_home.h"
#include "tests/support/ui_recorder.h"
#include "tests/support/wait_until.h"
#include "tests/transport/trusted_pki_test_base.h"

namespace {

constexpr const char* kChildVariable = "CV_ABOUT_EXIT_CHILD";

class AboutExitTest : public cvtest::TrustedPkiTestBase {};

TEST_F(AboutExitTest, QuittingDuringATricklingCheckEndsLongBeforeItsBody) {
    cvtest::TempHome home;
    cvtest::ModelHubStandin site(*s_pki);
    ASSERT_TRUE(site.Start());
    cvtest::HubFile trickle;
    trickle.head = "{";
    trickle.block = " ";
    trickle.repeat = 240;  // four minutes of body
    trickle.blockDelayMs = 1000;
    site.AddFile("/version.json", trickle);
    {
        auto config = OpenConfig();
        config->Write("UpdateBaseUrl", wxString::FromUTF8(site.BaseUrl()));
        config->Flush();
    }

    // Tells the child once its check has asked.
    const std::string asked = home.Sub("asked");
    std::thread marker([&site, asked] {
        if (site.Server().WaitForHeads(1, 90000)) cvtest::WriteFile(asked, "1");
    });

    platform::SpawnOptions options;
    options.argv = {"/proc/self/exe", "--gtest_filter=AboutExitChild.ClosesTheBoxMidCheckAndQuits"};
    options.extraEnv = {{kChildVariable, "1"}};
    options.stdoutMode = platform::ChildStdio::Pipe;
    options.stderrMode = platform::ChildStdio::Pipe;
    const cvtest::ChildOutput child = cvtest::RunCollectingOutput(options, std::chrono::seconds(100));
    const std::string output = child.stdoutText + child.stderrText;
    marker.join();

    ASSERT_TRUE(child.started) << output;
    EXPECT_EQ(child.exitCode, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    // The check had asked and was reading; it left with body still to come.
    EXPECT_EQ(site.RequestsTo("/version.json").size(), 1u);
    EXPECT_TRUE(site.Server().WaitForClientsGone(1, 30000));
}

// Run only as the child of the test above.
TEST(AboutExitChild, ClosesTheBoxMidCheckAndQuits) {
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs only as the child of the exit test";
    auto* parent = new wxFrame(nullptr, wxID_ANY, "parent");
    {
        CvAboutDialog dialog(parent, ThemeByName("nord"), "0.1.19", "", "", "", {});
        const int result = cvtest::UiRecorder::ShowAndAnswer(dialog, [&dialog](wxDialog&) {
            const std::string asked = std::string(std::getenv("HOME")) + "/asked";
            CV_ASSERT_WAIT(cvtest::Exists(asked), cvtest::kLongWait);
            EXPECT_EQ(dialog.State(), CvAboutDialog::UpdateState::Checking);
            cvtest::ClickButton(dialog.CloseButton());
        });
        EXPECT_EQ(result, wxID_CANCEL);
    }
    parent->Destroy();
}

}  // namespace
