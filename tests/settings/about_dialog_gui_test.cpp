// The about box on the display against a stand-in update site over TLS
// (its CA trusted through SSL_CERT_FILE): the check every opening starts,
// each outcome's texts and buttons, the download page and the credit link
// through the xdg-open stand-in, the information rows, and Escape.

#include <gtest/gtest.h>

#include <string>

#include <wx/button.h>
#include <wx/fileconf.h>
#include <wx/frame.h>
#include <wx/hyperlink.h>
#include <wx/generic/hyperlink.h>
#include <wx/stattext.h>
#include <wx/tooltip.h>
#include <wx/uiaction.h>

#include "app/app_config.h"
#include "app/path_helpers.h"
#include "app/theme_data.h"
#include "settings/about_dialog.h"
#include "tests/support/gui_test.h"
#include "tests/support/model_hub_standin.h"
#include "tests/support/temp_home.h"
#include "tests/support/ui_recorder.h"
#include "tests/support/wait_until.h"
#include "tests/support/xdg_open_standin.h"
#include "tests/transport/trusted_pki_test_base.h"

namespace {

using State = CvAboutDialog::UpdateState;

class AboutDialogTest : public cvtest::TrustedPkiTestBase {
protected:
    static void SetUpTestSuite() {
        TrustedPkiTestBase::SetUpTestSuite();
        s_site = new cvtest::ModelHubStandin(*s_pki);
        std::string error;
        ASSERT_TRUE(s_site->Start(&error)) << error;
    }
    static void TearDownTestSuite() {
        delete s_site;
        s_site = nullptr;
        TrustedPkiTestBase::TearDownTestSuite();
    }
    void SetUp() override { UseSite(s_site->BaseUrl()); }

    static void UseSite(const std::string& baseUrl) {
        auto config = OpenConfig();
        config->Write("UpdateBaseUrl", wxString::FromUTF8(baseUrl));
        config->Flush();
    }
    // "/version.json" answers `body`, its bytes held back `delayMs` first.
    static void ServeManifest(const std::string& body, int delayMs = 0) {
        cvtest::HubFile file;
        file.head = body;
        file.blockDelayMs = delayMs;
        s_site->AddFile("/version.json", file);
    }
    static std::string Status(const CvAboutDialog& dialog) { return WxToUtf8(dialog.StatusText()); }
    static std::string MainLabel(const CvAboutDialog& dialog) {
        return WxToUtf8(dialog.MainButton()->GetLabel());
    }
    std::unique_ptr<CvAboutDialog> MakeDialog(const std::string& model = "Qwen3 4B",
                                              const std::string& folder = "/home/u/models") {
        return std::make_unique<CvAboutDialog>(m_parent, ThemeByName("nord"), "0.1.19", model,
                                               "http://127.0.0.1:8384", folder, [] { return wxString(); });
    }
    // Shows the box modally; `script` runs inside its modal loop and must end it.
    static int Run(CvAboutDialog& dialog, const std::function<void(CvAboutDialog&)>& script) {
        return cvtest::UiRecorder::ShowAndAnswer(dialog, [&](wxDialog&) { script(dialog); });
    }
    static void Close(CvAboutDialog& dialog) { cvtest::ClickButton(dialog.CloseButton()); }

    static inline cvtest::ModelHubStandin* s_site = nullptr;
    cvtest::TempHome m_home;
    wxFrame* m_parent = new wxFrame(nullptr, wxID_ANY, "parent");
    void TearDown() override { m_parent->Destroy(); }
};

TEST_F(AboutDialogTest, ANewerVersionOffersItsPageOnTheSitesHostAndTheNotes) {
    cvtest::XdgOpenStandin opener;
    const std::string page = s_site->Url("/download/corvantis");
    ServeManifest(R"({"version":"9.9.9","url":")" + page +
                      R"(","notes":"Faster start.",)"
                      R"("installer_url":"https://127.0.0.1/setup.bin","sha256":")" +
                      std::string(64, 'A') + R"("})",
                  1000);
    auto dialog = MakeDialog();
    const int result = Run(*dialog, [&](CvAboutDialog& about) {
        // Every opening checks by itself.
        CV_ASSERT_WAIT(about.State() == State::Checking);
        EXPECT_EQ(Status(about), "Checking 127.0.0.1 for updates...");
        EXPECT_EQ(MainLabel(about), "Checking\xE2\x80\xA6");
        EXPECT_FALSE(about.MainButton()->IsEnabled());
        EXPECT_FALSE(about.NotesLabel()->IsShown());

        CV_ASSERT_WAIT(about.State() == State::UpdateAvailable);
        EXPECT_EQ(Status(about), "v9.9.9 is available  (installed: v0.1.19)");
        // No download is ever offered, even for an allowed installer.
        EXPECT_EQ(MainLabel(about), "Open Download Page");
        EXPECT_TRUE(about.MainButton()->IsEnabled());
        EXPECT_TRUE(about.NotesLabel()->IsShown());
        EXPECT_EQ(WxToUtf8(about.NotesLabel()->GetLabel()), "Faster start.");

        cvtest::ClickButton(about.MainButton());
        ASSERT_TRUE(opener.WaitForCalls(1));
        Close(about);
    });
    EXPECT_EQ(result, wxID_CANCEL);
    ASSERT_EQ(opener.Calls().size(), 1u);
    EXPECT_EQ(opener.Calls()[0].back(), page);
    EXPECT_EQ(dialog->State(), State::UpdateAvailable);
}

TEST_F(AboutDialogTest, APageOnAnyOtherHostOpensTheMakersSiteInstead) {
    cvtest::XdgOpenStandin opener;
    auto dialog = MakeDialog();
    const std::string urls[] = {"https://example.com/download", "http://127.0.0.1/download", ""};
    for (const std::string& url : urls) {
        ServeManifest(R"({"version":"1.0.0","url":")" + url + R"("})");
        Run(*dialog, [&](CvAboutDialog& about) {
            CV_ASSERT_WAIT(about.State() == State::UpdateAvailable);
            cvtest::ClickButton(about.MainButton());
            Close(about);
        });
    }
    ASSERT_TRUE(opener.WaitForCalls(3));
    for (const auto& call : opener.Calls()) EXPECT_EQ(call.back(), s_site->BaseUrl() + "/");
}

TEST_F(AboutDialogTest, TheInstalledVersionIsUpToDateAndASiteThatIsDownCanBeAskedAgain) {
    ServeManifest(R"({"version":"v0.1.19","notes":"not shown"})");
    auto dialog = MakeDialog();
    Run(*dialog, [&](CvAboutDialog& about) {
        CV_ASSERT_WAIT(about.State() == State::UpToDate);
        EXPECT_EQ(Status(about), "You're up to date (v0.1.19).");
        EXPECT_EQ(MainLabel(about), "Check for Updates");
        EXPECT_FALSE(about.NotesLabel()->IsShown());
        Close(about);
    });

    UseSite(cvtest::kClosedUpdateBaseUrl);
    auto down = MakeDialog();
    Run(*down, [&](CvAboutDialog& about) {
        CV_ASSERT_WAIT(about.State() == State::CheckFailed);
        EXPECT_EQ(Status(about), "Couldn't check for updates: Could not reach 127.0.0.1 (no connection?).");
        EXPECT_EQ(MainLabel(about), "Check for Updates");
        ASSERT_TRUE(about.MainButton()->IsEnabled());
        // Asked again, from the setting as it stands now.
        UseSite(s_site->BaseUrl());
        ServeManifest(R"({"version":"0.1.19"})");
        cvtest::ClickButton(about.MainButton());
        CV_ASSERT_WAIT(about.State() == State::UpToDate);
        Close(about);
    });
}

TEST_F(AboutDialogTest, InfoRowsShowTheirValuesWholeInTheTooltipAndEscapeCloses) {
    const std::string folder = "/home/someone/with/a/very/long/path/" + std::string(120, 'x') + "/models";
    auto dialog = MakeDialog("", folder);
    std::vector<std::string> labels;
    wxStaticText* folderLabel = nullptr;
    for (wxStaticText* text : cvtest::ChildrenOf<wxStaticText>(dialog.get())) {
        labels.push_back(WxToUtf8(text->GetLabel()));
        if (WxToUtf8(text->GetLabel()) == folder) folderLabel = text;
    }
    EXPECT_NE(std::find(labels.begin(), labels.end(), "(none)"), labels.end());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Beta v0.1.19"), labels.end());
    EXPECT_NE(std::find(labels.begin(), labels.end(),
                        "Private local desktop AI assistant for Linux.\nPowered by llama.cpp."),
              labels.end());
    ASSERT_NE(folderLabel, nullptr);
    ASSERT_NE(folderLabel->GetToolTip(), nullptr);
    EXPECT_EQ(WxToUtf8(folderLabel->GetToolTip()->GetTip()), folder);
    EXPECT_TRUE(folderLabel->HasFlag(wxST_ELLIPSIZE_MIDDLE));
    // The row keeps its column's width instead of growing with the path.
    EXPECT_LT(folderLabel->GetSize().GetWidth(), dialog->FromDIP(500));

    const int result = Run(*dialog, [&](CvAboutDialog& about) {
        CV_ASSERT_WAIT(about.State() == State::CheckFailed || about.State() == State::UpToDate ||
                       about.State() == State::UpdateAvailable);
        wxUIActionSimulator keys;
        about.Raise();
        about.SetFocus();
        CV_ASSERT_SETTLED();
        keys.Char(WXK_ESCAPE);
        CV_EXPECT_WAIT(!about.IsModal());
    });
    EXPECT_EQ(result, wxID_CANCEL);
}

TEST_F(AboutDialogTest, TheCreditLinkWearsTheThemeAndOpensTheMakersSite) {
    ServeManifest(R"({"version":"0.1.19"})");
    auto dialog = MakeDialog();
    std::vector<std::string> opened;
    dialog->SetLinkOpener([&opened](const std::string& url) { opened.push_back(url); });
    auto* link = dynamic_cast<wxGenericHyperlinkCtrl*>(dialog->CreditLink());
    ASSERT_NE(link, nullptr);
    const ThemeData theme = ThemeByName("nord");
    EXPECT_EQ(link->GetNormalColour(), theme.accent);
    EXPECT_EQ(link->GetVisitedColour(), theme.accent);
    EXPECT_EQ(link->GetHoverColour(), theme.text);
    EXPECT_EQ(WxToUtf8(link->GetLabel()), "127.0.0.1");
    Run(*dialog, [&](CvAboutDialog& about) {
        CV_ASSERT_WAIT(about.State() == State::UpToDate);
        wxHyperlinkEvent click(link, link->GetId(), link->GetURL());
        link->GetEventHandler()->ProcessEvent(click);
        Close(about);
    });
    EXPECT_EQ(opened, std::vector<std::string>{s_site->BaseUrl() + "/"});
}

}  // namespace
