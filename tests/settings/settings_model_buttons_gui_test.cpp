// The settings dialog's "Manage models" and "Download models" buttons: they
// run the openers they were given and then count the model files again.

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/stattext.h>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "settings/settings_dialog.h"
#include "tests/support/gui_test.h"
#include "tests/support/temp_home.h"

namespace {

// One call of an opener, as the lambdas below record it. A download record leaves `loaded` and
// `configured` empty, because that opener is given only the parent and the theme.
struct Opened {
    std::string what;
    std::string theme;
    std::string loaded;
    std::string configured;
    wxWindow* parent = nullptr;
};

// Each test works on an empty models folder inside a temporary home. The override is written in
// SetUp, before a dialog exists, so the first count a dialog shows already comes from that folder.
class SettingsModelButtonsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_models = m_home.Sub("models");
        cvtest::MakeDirs(m_models);
        WriteModelsFolderOverride(m_models);
    }
    // The returned path is built the same way as the one written, so a test can pass it to the
    // dialog and later compare it with the result as a plain string.
    std::string Model(const std::string& name) {
        cvtest::WriteFile(m_models + "/" + name, "GGUF");
        return m_models + "/" + name;
    }
    static void Click(wxWindow* dialog, int id) {
        cvtest::ClickButton(dynamic_cast<wxButton*>(dialog->FindWindow(id)));
    }

    cvtest::TempHome m_home;
    std::string m_models;
    std::vector<Opened> m_opened;
};

TEST_F(SettingsModelButtonsTest, ManageAndDownloadRunTheirDialogsAndRecountTheFiles) {
    const std::string loaded = Model("loaded.gguf");
    const std::string spare = Model("spare.gguf");
    SettingsDialog dialog(nullptr, loaded, loaded, "nord", 8192, 15, false, true, true, true,
                          ThemeByName("nord"), nullptr, nullptr);
    SettingsModelDialogs openers;
    // The lambda captures by reference: `spare` and `m_opened` have to outlive the clicks that run
    // it, which they do as a local of the test and a member of the fixture.
    openers.manageModels = [&](wxWindow* parent, const ThemeData& theme, const std::string& l,
                               const std::string& c) {
        m_opened.push_back({"manage", theme.name, l, c, parent});
        ::unlink(spare.c_str());  // the user deleted one
    };
    bool downloaded = true;
    openers.downloadModels = [&](wxWindow* parent, const ThemeData& theme) {
        m_opened.push_back({"download", theme.name, "", "", parent});
        // The file is on disk before the opener returns true, so the count taken after the opener
        // can find it.
        if (downloaded) Model("fresh.gguf");
        return downloaded;
    };
    dialog.SetModelDialogs(openers);
    EXPECT_EQ(WxToUtf8(dialog.ModelListStatus()->GetLabel()), "Found 2 model(s)");
    EXPECT_EQ(dialog.ModelChoice()->GetCount(), 3u);  // "(none)" and the two files

    Click(&dialog, SettingsDialog::kManageModelsId);
    ASSERT_EQ(m_opened.size(), 1u);
    EXPECT_EQ(m_opened[0].what, "manage");
    EXPECT_EQ(m_opened[0].theme, "nord");
    EXPECT_EQ(m_opened[0].loaded, loaded);
    EXPECT_EQ(m_opened[0].configured, loaded);
    EXPECT_EQ(m_opened[0].parent, &dialog);
    // The opener removed spare.gguf, which leaves loaded.gguf alone: one model, and two entries
    // with "(none)".
    EXPECT_EQ(WxToUtf8(dialog.ModelListStatus()->GetLabel()), "Found 1 model(s)");
    EXPECT_EQ(dialog.ModelChoice()->GetCount(), 2u);
    EXPECT_EQ(dialog.Result().localModelPath, loaded);  // the selection survives the refill

    Click(&dialog, SettingsDialog::kDownloadModelsId);
    ASSERT_EQ(m_opened.size(), 2u);
    EXPECT_EQ(m_opened[1].what, "download");
    // loaded.gguf and the new fresh.gguf make two again, and three entries with "(none)".
    EXPECT_EQ(WxToUtf8(dialog.ModelListStatus()->GetLabel()), "Found 2 model(s)");
    EXPECT_EQ(dialog.ModelChoice()->GetCount(), 3u);
}

TEST_F(SettingsModelButtonsTest, AnEmptyFolderIsNamedAndMissingOpenersDoNothing) {
    SettingsDialog dialog(nullptr, "", "", "dark", 8192, 15, false, true, true, true, ThemeByName("dark"),
                          nullptr, nullptr);
    // No opener is set, so the click below has no dialog to run. The test expects the files to be
    // counted again all the same.
    dialog.SetModelDialogs({});
    EXPECT_EQ(WxToUtf8(dialog.ModelListStatus()->GetLabel()), "No .gguf files found in: " + m_models);
    // Written after the dialog took its first count, so only a new count can turn the "No .gguf
    // files" text into "Found 1 model(s)".
    Model("later.gguf");
    Click(&dialog, SettingsDialog::kManageModelsId);
    EXPECT_EQ(WxToUtf8(dialog.ModelListStatus()->GetLabel()), "Found 1 model(s)");
}

}  // namespace
