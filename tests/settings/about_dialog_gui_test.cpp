// The about box on the display against a stand-in update site over TLS
// (its CA trusted through SSL_CERT_FILE): the check every opening starts,
// each outcome's texts and buttons, the download page and the credit link
// through the xdg-open stand-in, the installer download with its progress,
// failures and cancels, the layout across states, the information rows, and
// Escape.

#include <gtest/gtest.h>

#include <string>

#include <wx/button.h>
#include <wx/fileconf.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/hyperlink.h>
#include <wx/generic/hyperlink.h>
#include <wx/stattext.h>
#include <wx/tooltip.h>
#include <wx/uiaction.h>

#include "app/app_config.h"
#include "app/path_helpers.h"
#include "app/theme_data.h"
#include "settings/about_dialog.h"
#include "settings/update_installer.h"
#include "tests/support/gui_test.h"
#include "tests/support/model_hub_standin.h"
#include "tests/support/temp_home.h"
#include "tests/support/ui_recorder.h"
#include "tests/support/wait_until.h"
#include "tests/support/xdg_open_standin.h"
#include "tests/transport/trusted_pki_test_base.h"
#include "tests/widgets/screen_grab.h"

namespace {

using State = CvAboutDialog::UpdateState;

// Shares one TLS site among the tests of the suite, while each test gets its own home and parent
// frame. Files added to the site stay there for later tests, so a test that depends on the
// manifest serves its own before it opens the box.
class AboutDialogTest : public cvtest::TrustedPkiTestBase {
protected:
    static void SetUpTestSuite() {
        TrustedPkiTestBase::SetUpTestSuite();
        // The base's set-up must come first, since the site is built from the s_pki it provides;
        // the tear-down runs in the opposite order.
        s_site = new cvtest::ModelHubStandin(*s_pki);
        std::string error;
        ASSERT_TRUE(s_site->Start(&error)) << error;
    }
    static void TearDownTestSuite() {
        delete s_site;
        s_site = nullptr;
        TrustedPkiTestBase::TearDownTestSuite();
    }
    // Each test starts from the shared site again, whatever address an earlier one wrote.
    void SetUp() override { UseSite(s_site->BaseUrl()); }

    static void UseSite(const std::string& baseUrl) {
        // The address reaches the dialog through the saved setting and not as an argument, so a
        // test can change it while a box is open.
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
    std::unique_ptr<CvAboutDialog> MakeDialog(
        const std::string& model = "Qwen3 4B", const std::string& folder = "/home/u/models",
        std::function<wxString()> blocker = [] { return wxString(); }) {
        // The installed version is fixed at 0.1.19, and the manifests in the tests are chosen
        // relative to it. The blocker returns an empty string when an install may go ahead and
        // otherwise the reason why not.
        return std::make_unique<CvAboutDialog>(m_parent, ThemeByName("nord"), "0.1.19", model,
                                               "http://127.0.0.1:8384", folder, std::move(blocker));
    }
    // A newer version whose installer is `target` on the site, with `sha256`
    // (by default the digest of what `target` serves).
    static void ServeUpdate(const std::string& target, const cvtest::HubFile& installer,
                            std::string sha256 = std::string()) {
        s_site->AddFile(target, installer);
        // Passing a well-formed but wrong digest makes a download run to its end and then fail its
        // check.
        if (sha256.empty()) sha256 = DigestOf(installer.Prefix(installer.Size()));
        ServeManifest(R"({"version":"0.2.0","notes":"Faster start.","installer_url":")" +
                      s_site->Url(target) + R"(","sha256":")" + sha256 + R"("})");
    }
    static std::string DigestOf(const std::string& bytes) {
        UpdateInstaller::Sha256Hasher hasher;
        hasher.Update(bytes.data(), bytes.size());
        return UpdateInstaller::HexLower(hasher);
    }
    // 3 MB in 64 KiB blocks, each held back `delayMs`.
    static cvtest::HubFile SlowInstaller(int delayMs) {
        // 3,000,000 bytes make 46 blocks of 65,536, the last one partly filled. A delay of 15 ms a
        // block gives about 0.7 s of download and 100 ms about 4.6 s, which is the time a test has
        // to look at the box in between.
        cvtest::HubFile file = cvtest::PatternFile(3000000, "#!", 1 << 16);
        file.blockDelayMs = delayMs;
        return file;
    }
    static std::vector<std::string> UpdateFiles() {
        const std::string folder = UpdateInstaller::UpdateFolderUtf8();
        // The folder may not exist before a first download; a missing folder and an empty one both
        // count as no files.
        return cvtest::Exists(folder) ? cvtest::ListDir(folder) : std::vector<std::string>();
    }
    // Shows the box modally; `script` runs inside its modal loop and must end it.
    static int Run(CvAboutDialog& dialog, const std::function<void(CvAboutDialog&)>& script) {
        return cvtest::UiRecorder::ShowAndAnswer(dialog, [&](wxDialog&) { script(dialog); });
    }
    // The same button reads Cancel during a download, so this helper also cancels one.
    static void Close(CvAboutDialog& dialog) { cvtest::ClickButton(dialog.CloseButton()); }

    static inline cvtest::ModelHubStandin* s_site = nullptr;
    cvtest::TempHome m_home;
    // The dialogs are locals of the test bodies and are gone by the time TearDown destroys this
    // frame, so the parent outlives its children.
    wxFrame* m_parent = new wxFrame(nullptr, wxID_ANY, "parent");
    void TearDown() override { m_parent->Destroy(); }
};

TEST_F(AboutDialogTest, ANewerVersionOffersItsPageOnTheSitesHostAndTheNotes) {
    cvtest::XdgOpenStandin opener;
    const std::string page = s_site->Url("/download/corvantis");
    // The answer is held back for 1000 ms so that the Checking state lasts long enough to be
    // examined. The digest has the full 64 hex digits, which leaves the installer's host as the
    // only ground for not offering the download.
    ServeManifest(R"({"version":"9.9.9","url":")" + page +
                      R"(","notes":"Faster start.",)"
                      R"("installer_url":"https://example.com/setup.bin","sha256":")" +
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
        // An installer on a host not the maker's is never downloaded.
        EXPECT_EQ(MainLabel(about), "Open Download Page");
        EXPECT_TRUE(about.MainButton()->IsEnabled());
        EXPECT_TRUE(about.NotesLabel()->IsShown());
        EXPECT_EQ(WxToUtf8(about.NotesLabel()->GetLabel()), "Faster start.");

        cvtest::ClickButton(about.MainButton());
        ASSERT_TRUE(opener.WaitForCalls(1));
        Close(about);
    });
    // Closing the box gives wxID_CANCEL even after the page was opened; only a finished download
    // ends it with another result.
    EXPECT_EQ(result, wxID_CANCEL);
    ASSERT_EQ(opener.Calls().size(), 1u);
    // The address is the last argument of the xdg-open call.
    EXPECT_EQ(opener.Calls()[0].back(), page);
    EXPECT_EQ(dialog->State(), State::UpdateAvailable);
}

TEST_F(AboutDialogTest, APageOnAnyOtherHostOpensTheMakersSiteInstead) {
    cvtest::XdgOpenStandin opener;
    auto dialog = MakeDialog();
    // The three are another host, the right host name over plain http, and no address at all.
    const std::string urls[] = {"https://example.com/download", "http://127.0.0.1/download", ""};
    for (const std::string& url : urls) {
        ServeManifest(R"({"version":"1.0.0","url":")" + url + R"("})");
        Run(*dialog, [&](CvAboutDialog& about) {
            CV_ASSERT_WAIT(about.State() == State::UpdateAvailable);
            cvtest::ClickButton(about.MainButton());
            Close(about);
        });
    }
    // The calls are awaited before they are read, since the opener may record them after the box
    // has closed.
    ASSERT_TRUE(opener.WaitForCalls(3));
    for (const auto& call : opener.Calls()) EXPECT_EQ(call.back(), s_site->BaseUrl() + "/");
}

TEST_F(AboutDialogTest, TheInstalledVersionIsUpToDateAndASiteThatIsDownCanBeAskedAgain) {
    // The leading v must not make the version differ from 0.1.19, nor appear twice in the status.
    // The manifest has notes to prove that they stay hidden when there is nothing to install.
    ServeManifest(R"({"version":"v0.1.19","notes":"not shown"})");
    auto dialog = MakeDialog();
    Run(*dialog, [&](CvAboutDialog& about) {
        CV_ASSERT_WAIT(about.State() == State::UpToDate);
        EXPECT_EQ(Status(about), "You're up to date (v0.1.19).");
        EXPECT_EQ(MainLabel(about), "Check for Updates");
        EXPECT_FALSE(about.NotesLabel()->IsShown());
        Close(about);
    });

    // The setting is changed before the second box opens, because opening it already starts the
    // check.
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
        // After a failure the main button repeats the check in the same open box, so no new dialog
        // is needed.
        cvtest::ClickButton(about.MainButton());
        CV_ASSERT_WAIT(about.State() == State::UpToDate);
        Close(about);
    });
}

TEST_F(AboutDialogTest, InfoRowsShowTheirValuesWholeInTheTooltipAndEscapeCloses) {
    const std::string folder = "/home/someone/with/a/very/long/path/" + std::string(120, 'x') + "/models";
    // The empty model must appear as (none), and the folder is far too long for its column.
    auto dialog = MakeDialog("", folder);
    std::vector<std::string> labels;
    wxStaticText* folderLabel = nullptr;
    for (wxStaticText* text : cvtest::ChildrenOf<wxStaticText>(dialog.get())) {
        labels.push_back(WxToUtf8(text->GetLabel()));
        // The label keeps the whole path and shortens it only when drawn, so it can be found by
        // its full text.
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
        // This test serves no manifest, so the outcome depends on what the shared site still
        // holds. Any finished check will do; the wait only keeps the key press out of the checking
        // phase.
        CV_ASSERT_WAIT(about.State() == State::CheckFailed || about.State() == State::UpToDate ||
                       about.State() == State::UpdateAvailable);
        // The simulator sends a real key press to whichever window has the focus, so the box is
        // raised, focused and left to settle first.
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
    // The replacement opener collects the addresses, so no browser command is started.
    dialog->SetLinkOpener([&opened](const std::string& url) { opened.push_back(url); });
    // The generic control is needed here for its colour getters; a null result means that the link
    // was built from another class.
    auto* link = dynamic_cast<wxGenericHyperlinkCtrl*>(dialog->CreditLink());
    ASSERT_NE(link, nullptr);
    const ThemeData theme = ThemeByName("nord");
    EXPECT_EQ(link->GetNormalColour(), theme.accent);
    // Visited and normal colour are the same, so the link does not change its look once it has
    // been used.
    EXPECT_EQ(link->GetVisitedColour(), theme.accent);
    EXPECT_EQ(link->GetHoverColour(), theme.text);
    EXPECT_EQ(WxToUtf8(link->GetLabel()), "127.0.0.1");
    Run(*dialog, [&](CvAboutDialog& about) {
        CV_ASSERT_WAIT(about.State() == State::UpToDate);
        // The event is sent straight to the link's handler, which makes the test independent of
        // the pointer and of where the label is drawn.
        wxHyperlinkEvent click(link, link->GetId(), link->GetURL());
        link->GetEventHandler()->ProcessEvent(click);
        Close(about);
    });
    EXPECT_EQ(opened, std::vector<std::string>{s_site->BaseUrl() + "/"});
}

TEST_F(AboutDialogTest, DownloadIsOfferedOnlyForAnInstallerOnTheMakersHostsWithAFullDigest) {
    const std::string digest(64, 'b');
    struct Case {
        std::string installerUrl;
        std::string sha256;
        const char* label;
    };
    const Case cases[] = {
        {s_site->Url("/releases/setup.run"), digest, "Download and Install"},
        {s_site->Url("/releases/setup.run"), std::string(64, 'C'), "Download and Install"},
        {s_site->Url("/releases/setup.run"), std::string(63, 'b'), "Open Download Page"},
        {s_site->Url("/releases/setup.run"), std::string(63, 'b') + "g", "Open Download Page"},
        {"http://127.0.0.1/releases/setup.run", digest, "Open Download Page"},
        {"https://127.0.0.1.example.com/setup.run", digest, "Open Download Page"},
        {"", digest, "Open Download Page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installerUrl + " " + c.sha256);
        ServeManifest(R"({"version":"0.2.0","installer_url":")" + c.installerUrl + R"(","sha256":")" +
                      c.sha256 + R"("})");
        // A new box for each case keeps the label of one case from being taken for that of the
        // next.
        auto dialog = MakeDialog();
        Run(*dialog, [&](CvAboutDialog& about) {
            CV_ASSERT_WAIT(about.State() == State::UpdateAvailable);
            EXPECT_EQ(MainLabel(about), c.label);
            Close(about);
        });
    }
}

TEST_F(AboutDialogTest, ADownloadMovesTheGaugeAndEndsTheBoxForTheInstall) {
    const cvtest::HubFile installer = SlowInstaller(15);
    ServeUpdate("/releases/Corvantis-0.2.0.AppImage", installer);
    auto dialog = MakeDialog();
    std::vector<int> gauge;
    const int result = Run(*dialog, [&](CvAboutDialog& about) {
        CV_ASSERT_WAIT(about.State() == State::UpdateAvailable);
        EXPECT_EQ(Status(about), "v0.2.0 is available  (installed: v0.1.19)");
        ASSERT_EQ(MainLabel(about), "Download and Install");
        cvtest::SaveShotIfAsked(&about, "about_newer_version.png");
        cvtest::ClickButton(about.MainButton());
        // The click changes the state before it returns, so these checks need no wait.
        EXPECT_EQ(about.State(), State::Downloading);
        EXPECT_EQ(Status(about), "Downloading v0.2.0...");
        EXPECT_EQ(MainLabel(about), "Downloading\xE2\x80\xA6");
        EXPECT_FALSE(about.MainButton()->IsEnabled());
        EXPECT_EQ(WxToUtf8(about.CloseButton()->GetLabel()), "Cancel");
        EXPECT_TRUE(about.Gauge()->IsShown());
        EXPECT_TRUE(about.NotesLabel()->IsShown());
        // The gauge and the one label follow the bytes while they come.
        CV_ASSERT_WAIT(about.Gauge()->GetValue() > 0);
        gauge.push_back(about.Gauge()->GetValue());
        const std::string progress = Status(about);
        EXPECT_EQ(progress.rfind("Downloading v0.2.0...  ", 0), 0u) << progress;
        EXPECT_NE(progress.find("%  ("), std::string::npos) << progress;
        EXPECT_NE(progress.find(" of 3 MB)"), std::string::npos) << progress;
        // The download may finish before the gauge is seen to move a second time, so the end of
        // the box is accepted too, and a second value is stored only while it is still open.
        CV_ASSERT_WAIT(!about.IsModal() || about.Gauge()->GetValue() > gauge.front());
        if (about.IsModal()) gauge.push_back(about.Gauge()->GetValue());
        CV_ASSERT_WAIT(!about.IsModal());
    });
    // Nobody pressed Close: the box ended itself, and kInstallId tells its caller that
    // InstallerPath is ready to be installed.
    EXPECT_EQ(result, CvAboutDialog::kInstallId);
    EXPECT_EQ(Status(*dialog), "Installing... Corvantis will close and reopen.");
    EXPECT_GE(gauge.size(), 1u);
    const std::string path = WideToUtf8(dialog->InstallerPath());
    uint64_t bytes = 0;
    // The file on disk is hashed again and compared with what the site served, so a cut or altered
    // file would show.
    EXPECT_EQ(UpdateInstaller::Sha256File(path, bytes), DigestOf(installer.Prefix(installer.Size())));
    // The finished installer is the only file in the folder; no partial file is left beside it.
    EXPECT_EQ(UpdateFiles(), std::vector<std::string>{path.substr(path.rfind('/') + 1)});
}

TEST_F(AboutDialogTest, AFailedDownloadSaysWhyAndTheBoxStaysOpenToTryAgain) {
    // The digest has the right form but not the right value, so the download is offered and fails
    // only after the bytes have arrived.
    ServeUpdate("/releases/wrong.run", cvtest::PatternFile(300000, "#!"), std::string(64, 'e'));
    auto dialog = MakeDialog();
    const int result = Run(*dialog, [&](CvAboutDialog& about) {
        CV_ASSERT_WAIT(about.State() == State::UpdateAvailable);
        cvtest::ClickButton(about.MainButton());
        // Waiting just for Downloading to end lets the next line report a wrong end state instead
        // of running into a timeout. The click has already set Downloading, so the wait cannot
        // pass too early.
        CV_ASSERT_WAIT(about.State() != State::Downloading);
        EXPECT_EQ(about.State(), State::UpdateAvailable);
        EXPECT_EQ(Status(about),
                  "Download failed: Downloaded installer failed the SHA-256 check and was deleted.");
        EXPECT_EQ(MainLabel(about), "Download and Install");
        EXPECT_TRUE(about.MainButton()->IsEnabled());
        EXPECT_TRUE(about.NotesLabel()->IsShown());
        EXPECT_FALSE(about.Gauge()->IsShown());
        EXPECT_TRUE(about.IsModal());
        Close(about);
    });
    EXPECT_EQ(result, wxID_CANCEL);
    // A file that failed the check must not stay where it could be installed later.
    EXPECT_EQ(UpdateFiles(), std::vector<std::string>{});
}

TEST_F(AboutDialogTest, CancelOrClosingTheBoxStopsTheDownloadAndLeavesNoFile) {
    ServeUpdate("/releases/slow.run", SlowInstaller(100));
    {
        auto dialog = MakeDialog();
        Run(*dialog, [&](CvAboutDialog& about) {
            CV_ASSERT_WAIT(about.State() == State::UpdateAvailable);
            cvtest::ClickButton(about.MainButton());
            CV_ASSERT_WAIT(about.Gauge()->GetValue() > 0);
            Close(about);  // Cancel
            // Cancelling takes two steps. The box first shows that it is stopping and disables the
            // button, so it cannot be pressed twice; once the worker has ended, it returns to
            // UpdateAvailable and the button reads Close again.
            EXPECT_EQ(Status(about), "Cancelling\xE2\x80\xA6");
            EXPECT_FALSE(about.CloseButton()->IsEnabled());
            EXPECT_TRUE(about.IsModal());
            CV_ASSERT_WAIT(about.State() == State::UpdateAvailable);
            EXPECT_EQ(Status(about), "Download cancelled.");
            EXPECT_TRUE(about.CloseButton()->IsEnabled());
            EXPECT_EQ(WxToUtf8(about.CloseButton()->GetLabel()), "Close");
            Close(about);
        });
        // No wait is needed here, as the box left the cancelling phase only after the file was
        // gone.
        EXPECT_EQ(UpdateFiles(), std::vector<std::string>{});
    }
    {
        // The title bar's close in the middle of the download: the box goes,
        // and the worker stops and cleans up after it.
        auto dialog = MakeDialog();
        Run(*dialog, [&](CvAboutDialog& about) {
            CV_ASSERT_WAIT(about.State() == State::UpdateAvailable);
            cvtest::ClickButton(about.MainButton());
            CV_ASSERT_WAIT(about.Gauge()->GetValue() > 0);
            // This proves that a partial file exists at this moment; without it, the empty folder
            // at the end would say nothing.
            EXPECT_FALSE(UpdateFiles().empty());
            // This is the window's own Close, as from the title bar, and not the helper that
            // clicks the button.
            about.Close();
        });
        dialog.reset();
        // The clean-up may finish after the dialog has been destroyed, so the empty folder is
        // awaited and not checked at once.
        CV_EXPECT_WAIT(UpdateFiles().empty());
    }
}

TEST_F(AboutDialogTest, WhileTheBlockerSpeaksNoDownloadStarts) {
    ServeUpdate("/releases/blocked.run", cvtest::PatternFile(1000, "#!"));
    wxString reason = "A chat is still running. Stop it or let it finish, then install the update.";
    // The blocker is asked at the click, and its text takes the place of the status line while the
    // state and the button stay as they were.
    auto dialog = MakeDialog("m", "/models", [&reason] { return reason; });
    Run(*dialog, [&](CvAboutDialog& about) {
        CV_ASSERT_WAIT(about.State() == State::UpdateAvailable);
        cvtest::ClickButton(about.MainButton());
        EXPECT_EQ(about.State(), State::UpdateAvailable);
        EXPECT_EQ(about.StatusText(), reason);
        EXPECT_EQ(MainLabel(about), "Download and Install");
        Close(about);
    });
    // The path is used by no other test, so an empty list on the shared site proves that this
    // click fetched nothing.
    EXPECT_TRUE(s_site->RequestsTo("/releases/blocked.run").empty());
}

TEST_F(AboutDialogTest, OneWidthInEveryStateCentredOnTheParentWithTheNotesOnTheMargin) {
    m_parent->SetSize(100, 80, 1000, 760);
    m_parent->Show();
    // At 60 ms a block the download lasts almost 3 s, and the wrong digest then brings the box
    // back with a failure message, so one run passes through all the states to be measured.
    ServeUpdate("/releases/layout.run", SlowInstaller(60), std::string(64, 'e'));
    auto dialog = MakeDialog();
    const auto centreX = [](wxWindow* w) {
        return w->GetScreenRect().GetX() + w->GetScreenRect().GetWidth() / 2;
    };
    std::vector<std::pair<std::string, int>> widths;
    const auto note = [&](CvAboutDialog& about, const char* state) {
        widths.emplace_back(state, about.GetSize().GetWidth());
        // One pixel of tolerance covers the halving of odd widths in centreX.
        EXPECT_NEAR(centreX(&about), centreX(m_parent), 1) << state;
    };
    note(*dialog, "idle");
    Run(*dialog, [&](CvAboutDialog& about) {
        // The check may be over before the first look, so Checking is measured only when it is
        // caught.
        CV_ASSERT_WAIT(about.State() == State::Checking || about.State() == State::UpdateAvailable);
        if (about.State() == State::Checking) note(about, "checking");
        CV_ASSERT_WAIT(about.State() == State::UpdateAvailable);
        note(about, "update available");
        // The notes on the same margin as the status line, below it.
        ASSERT_TRUE(about.NotesLabel()->IsShown());
        EXPECT_EQ(about.NotesLabel()->GetPosition().x, about.StatusLabel()->GetPosition().x);
        // 16 px inside the themed border's one-pixel line.
        EXPECT_EQ(about.StatusLabel()->GetPosition().x, 1 + 16);
        EXPECT_GT(about.NotesLabel()->GetPosition().y, about.StatusLabel()->GetPosition().y);
        cvtest::ClickButton(about.MainButton());
        note(about, "downloading");
        CV_ASSERT_WAIT(about.State() == State::UpdateAvailable);
        note(about, "failed");
        Close(about);
    });
    // Four entries are certain: idle, update available, downloading and failed. Checking is the
    // optional fifth.
    ASSERT_GE(widths.size(), 4u);
    // The width before the first showing is the measure for the others, so a longer status text or
    // the notes must wrap instead of widening the box.
    for (const auto& [state, width] : widths) EXPECT_EQ(width, widths.front().second) << state;
}

}  // namespace
