// The settings and about dialogs and their results.

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/stattext.h>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "settings/about_dialog.h"
#include "settings/app_version.h"
#include "settings/modal_scrim.h"
#include "settings/settings_dialog.h"
#include "tests/settings/settings_dialog_driver.h"
#include "tests/support/gui_test.h"
#include "tests/support/temp_home.h"

namespace {

using cvtest::ChildrenOf;

std::vector<std::string> Labels(wxWindow* parent) {
    std::vector<std::string> labels;
    for (wxStaticText* text : ChildrenOf<wxStaticText>(parent)) labels.push_back(WxToUtf8(text->GetLabel()));
    return labels;
}

bool Contains(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

void Click(wxWindow* window, int id) {
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(window->FindWindow(id));
    window->FindWindow(id)->GetEventHandler()->ProcessEvent(click);
}

class SettingsDialogsTest : public ::testing::Test {
protected:
    cvtest::TempHome m_home;
};

}  // namespace

TEST_F(SettingsDialogsTest, UntouchedDialogReportsNoChanges) {
    SettingsDialog dialog(nullptr, "remote:standin/test-model", "", "nord", 16384, 15, false, true, true,
                          false, ThemeByName("nord"), nullptr, nullptr);
    const SettingsResult r = dialog.Result();
    EXPECT_EQ(r.themeName, "nord");
    EXPECT_EQ(r.contextLength, 16384);
    EXPECT_EQ(r.fontSize, 15);
    EXPECT_TRUE(r.contextMeter);
    EXPECT_FALSE(r.mtp);
    EXPECT_TRUE(r.localModelPath.empty());
    EXPECT_TRUE(r.connectionModelId.empty());
    EXPECT_FALSE(r.modelChanged || r.themeChanged || r.contextLengthChanged || r.fontSizeChanged ||
                 r.modelsFolderChanged || r.agentDefaultChanged || r.kvCacheChanged || r.mtpChanged);
    EXPECT_EQ(dialog.GetBackgroundColour(), ThemeByName("nord").dialogBackground);
}

TEST_F(SettingsDialogsTest, EditedFieldsSetTheirFlagsAndOkKeepsTheModelsFolder) {
    wxFrame parent(nullptr, wxID_ANY, "parent", wxDefaultPosition, wxSize(600, 400));
    parent.Show();
    cvtest::Settle();
    SettingsDialog dialog(&parent, "", "", "dark", 8192, 15, false, true, true, true, ThemeByName("dark"),
                          nullptr, nullptr);
    const std::string folder = m_home.Sub("my models");
    cvtest::MakeDirs(folder);
    dialog.SetFolderOpeners({[&](wxWindow*, const std::string&, const std::string&) { return folder; }, {}});
    dialog.CallAfter([&] {
        dialog.ThemeChoice()->SetSelection(1);  // the second theme of the list
        cvtest::PressTickOf(dialog.ContextSlider(), SettingsDialog::ContextLengthTicks(), 32768);
        cvtest::PressTickOf(dialog.FontSizeSlider(), SettingsDialog::ChatFontSizeTicks(), 18);
        dialog.AgentDefaultBox()->SetValue(true);
        dialog.KvCacheBox()->SetValue(false);
        Click(&dialog, SettingsDialog::kChangeFolderId);
        Click(&dialog, SettingsDialog::kOkId);
    });
    EXPECT_EQ(CvShowModalWithScrim(&parent, &dialog, false), SettingsDialog::kOkId);
    const SettingsResult r = dialog.Result();
    EXPECT_EQ(r.themeName, ThemeList()[1].first);
    EXPECT_TRUE(r.themeChanged);
    EXPECT_EQ(r.contextLength, 32768);
    EXPECT_TRUE(r.contextLengthChanged);
    EXPECT_EQ(r.fontSize, 18);
    EXPECT_TRUE(r.fontSizeChanged);
    EXPECT_TRUE(r.agentDefault && r.agentDefaultChanged);
    EXPECT_TRUE(!r.kvCacheQ8 && r.kvCacheChanged);
    EXPECT_FALSE(r.mtpChanged || r.modelChanged);
    EXPECT_TRUE(r.modelsFolderChanged);
    EXPECT_EQ(ReadModelsFolderOverride(), folder);
}

TEST_F(SettingsDialogsTest, AboutShowsItsFactsAndInstallsOnlyWhenNotBlocked) {
    wxString reason = "A chat is still running. Stop it or let it finish, then install the update.";
    CvAboutDialog dialog(nullptr, ThemeByName("dark"), AppVersionText(), "test-model",
                         "http://127.0.0.1:8384", "/models", [&reason] { return reason; });
    const std::vector<std::string> labels = Labels(&dialog);
    EXPECT_TRUE(Contains(labels, "Beta v0.1.19"));
    // Each fact beside its name.
    for (const char* name : {"Model", "test-model", "Endpoint", "http://127.0.0.1:8384", "Models", "/models"})
        EXPECT_TRUE(Contains(labels, name)) << name;
    wxWindow* install = dialog.FindWindow(CvAboutDialog::kInstallId);
    ASSERT_NE(install, nullptr);
    EXPECT_FALSE(install->IsEnabled());

    dialog.SetDownloadedInstaller({"/tmp/setup.bin", "0.1.20"});
    EXPECT_TRUE(install->IsEnabled());
    EXPECT_EQ(dialog.StatusText(), "Update 0.1.20 is ready to install.");
    Click(&dialog, CvAboutDialog::kInstallId);
    EXPECT_EQ(dialog.StatusText(), reason);

    reason.clear();
    dialog.CallAfter([&dialog] { Click(&dialog, CvAboutDialog::kInstallId); });
    EXPECT_EQ(dialog.ShowModal(), CvAboutDialog::kInstallId);
    EXPECT_EQ(dialog.DownloadedInstaller().installerPath, "/tmp/setup.bin");
}
