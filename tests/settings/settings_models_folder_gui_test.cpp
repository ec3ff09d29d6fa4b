// The settings dialog's models folder and model list: Change and Reset
// write the override at once, the destructor rolls it back unless the
// dialog was committed, entries carry their file sizes, and the first entry
// keeps a model that is no listed file. The configuration is read back from
// its file in the temporary XDG_CONFIG_HOME.

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/stattext.h>

#include "app/app_config.h"
#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "settings/settings_dialog.h"
#include "tests/settings/settings_dialog_driver.h"
#include "tests/support/gui_test.h"
#include "tests/support/temp_home.h"
#include "tests/support/ui_recorder.h"
#include "tests/support/xdg_open_standin.h"

namespace {

using cvtest::UiRecorder;

// A model file of `bytes` bytes that takes no room on disk.
std::string SparseModel(const std::string& folder, const std::string& name, off_t bytes) {
    const std::string path = folder + "/" + name;
    // truncate() does not create a file, so an empty one is written first and then stretched to
    // the wanted size.
    cvtest::WriteFile(path, "");
    EXPECT_EQ(::truncate(path.c_str(), bytes), 0) << path;
    return path;
}

// Every test starts with an override that points at m_opening, the folder a rollback has to
// restore. Open() builds a dialog whose folder picker and folder opener are answered by m_ui,
// Run() drives it through its modal loop, and OverrideInConfigFile() tells what is on disk at any
// moment, independently of what the dialog shows.
class SettingsModelsFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_opening = m_home.Sub("opening models");
        m_other = m_home.Sub("other models");
        cvtest::MakeDirs(m_opening);
        cvtest::MakeDirs(m_other);
        // The default folder is made too, and left empty, so that the test that goes back to it
        // can expect the "No .gguf files found in" text with its path.
        cvtest::MakeDirs(GetDefaultModelsDir());
        // Written before Open() builds a dialog, since the folder in force at that time is the one
        // a change is measured against.
        WriteModelsFolderOverride(m_opening);
    }

    // Only the first of the two model paths is filled in; the second stays empty. The lambdas hold
    // `this`, so the dialog must not outlive the fixture, and the unique_ptr lets a test choose
    // the moment the destructor runs.
    std::unique_ptr<SettingsDialog> Open(const std::string& model = "") {
        auto dialog = std::make_unique<SettingsDialog>(nullptr, model, "", "nord", 8192, 15, false, true,
                                                       true, true, ThemeByName("nord"), nullptr, nullptr);
        dialog->SetFolderOpeners(
            {[this](wxWindow* parent, const std::string& title, const std::string& start) {
                 return m_ui.ChooseFolder(parent, title, start);
             },
             [this](const std::string& folder) { m_ui.OpenWithDefaultApp(folder, nullptr); }});
        return dialog;
    }

    // The override as the configuration file on disk holds it.
    std::string OverrideInConfigFile() const {
        const std::string path = GetConfigFilePath();
        // rfind with position 0 is a prefix test. It makes sure the file read here lies in the
        // temporary home and is not the real configuration of whoever runs the tests.
        EXPECT_EQ(path.rfind(m_home.Sub(".config/"), 0), 0u) << path;
        // A file that does not exist yet reads as no override, the same as a file without the key.
        const std::string text = cvtest::Exists(path) ? cvtest::ReadFile(path) : std::string();
        const std::string key = "ModelsFolderOverride=";
        const size_t at = text.find(key);
        if (at == std::string::npos) return std::string();
        const size_t end = text.find('\n', at);
        // The value runs from behind the "=" to the end of its line, or to the end of the text if
        // no newline follows. With the key at 0, its 21 characters and a newline at 23, the length
        // is 23 - 0 - 21 = 2, as for the value "/a".
        return text.substr(at + key.size(),
                           end == std::string::npos ? std::string::npos : end - at - key.size());
    }

    // Shows the dialog, runs `steps` inside its modal loop, and ends it with
    // the button `endWith`; the modal result.
    static int Run(SettingsDialog& dialog, std::function<void()> steps, int endWith) {
        return UiRecorder::ShowAndAnswer(dialog, [&dialog, steps, endWith](wxDialog&) {
            steps();
            // The steps may have ended the modal loop themselves; the closing button is clicked
            // only while the loop still runs.
            if (dialog.IsModal()) cvtest::ClickDialogButton(dialog, endWith);
        });
    }

    cvtest::TempHome m_home;
    UiRecorder m_ui;
    std::string m_opening;
    std::string m_other;
};

TEST_F(SettingsModelsFolderTest, ChangeTakesEffectAtOnceAndCancelRollsItBack) {
    SparseModel(m_other, "Other-Model-Q4.gguf", 2048);
    // The reply is queued before the dialog is shown, because the picker asks for it in the middle
    // of the click on Change.
    m_ui.ReplyFolder(m_other);
    {
        // The inner scope ends the dialog's life at a known point. The override is checked once
        // just before that and once after it, which shows that the rollback belongs to the
        // destructor and not to the Cancel button.
        std::unique_ptr<SettingsDialog> dialog = Open();
        EXPECT_EQ(WxToUtf8(dialog->ModelListStatus()->GetLabel()), "No .gguf files found in: " + m_opening);
        EXPECT_EQ(Run(
                      *dialog,
                      [&] {
                          cvtest::ClickDialogButton(*dialog, SettingsDialog::kChangeFolderId);
                          // Written at once and shown at once.
                          EXPECT_EQ(OverrideInConfigFile(), m_other);
                          EXPECT_EQ(WxToUtf8(dialog->FolderLine()->GetLabel()), m_other);
                          EXPECT_EQ(WxToUtf8(dialog->DefaultFolderLine()->GetLabel()),
                                    "Default:  " + GetDefaultModelsDir());
                          // Reset and the "Default:" line are there because the folder in force is
                          // not the default one.
                          EXPECT_TRUE(dialog->ResetButton()->IsShown());
                          EXPECT_EQ(WxToUtf8(dialog->ModelListStatus()->GetLabel()), "Found 1 model(s)");
                      },
                      SettingsDialog::kCancelId),
                  SettingsDialog::kCancelId);
        // Still the new folder until the dialog goes.
        EXPECT_EQ(OverrideInConfigFile(), m_other);
    }
    ASSERT_EQ(m_ui.pickers.size(), 1u);
    EXPECT_EQ(m_ui.pickers[0].title, "Choose models folder");
    EXPECT_EQ(m_ui.pickers[0].folder, m_opening);  // starts at the folder shown
    EXPECT_EQ(OverrideInConfigFile(), m_opening);
}

// Each case opens a dialog, clicks Change once per queued reply and leaves with OK. The flag in
// the result compares the folder at the end with the one at opening time, so going away and coming
// back is no change.
TEST_F(SettingsModelsFolderTest, OkKeepsTheChangeAndReportsItUnlessChangedBack) {
    struct Case {
        const char* name;
        std::vector<std::string> chosen;  // "" stands for the folder of opening time
        // The expected flag, which also decides the folder expected on disk afterwards: m_other if
        // true, m_opening if not.
        bool changed;
    };
    const Case cases[] = {
        {"another folder", {"other"}, true},
        {"there and back", {"other", ""}, false},
        {"a cancelled picker", {"cancel"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case commits m_other and leaves it in the configuration, so each case has to
        // put the opening folder back before its dialog is built.
        WriteModelsFolderOverride(m_opening);
        // Turns the short words of the table into picker replies. An empty path is what a
        // cancelled picker gives back, which is why the table uses "cancel" for it and keeps ""
        // for the opening folder.
        for (const std::string& pick : c.chosen)
            m_ui.ReplyFolder(pick == "other" ? m_other : pick == "cancel" ? std::string() : m_opening);
        SettingsResult result;
        {
            std::unique_ptr<SettingsDialog> dialog = Open();
            EXPECT_EQ(Run(
                          *dialog,
                          [&] {
                              // One click for each queued reply: "there and back" clicks twice,
                              // the others once.
                              for (size_t i = 0; i < c.chosen.size(); ++i)
                                  cvtest::ClickDialogButton(*dialog, SettingsDialog::kChangeFolderId);
                          },
                          SettingsDialog::kOkId),
                      SettingsDialog::kOkId);
            // Taken while the dialog still exists; the configuration is checked only after it has
            // gone, when a rollback would have shown.
            result = dialog->Result();
        }
        EXPECT_EQ(result.modelsFolderChanged, c.changed);
        EXPECT_EQ(OverrideInConfigFile(), c.changed ? m_other : m_opening);
    }
}

// Two ways lead back to the default folder: the Reset button, or choosing that folder in the
// picker. Both have to leave no override at all, and not one that happens to spell out the default
// path.
TEST_F(SettingsModelsFolderTest, TheDefaultFolderOrResetClearsTheOverride) {
    for (const bool viaReset : {false, true}) {
        SCOPED_TRACE(viaReset ? "Reset" : "Change to the default folder");
        WriteModelsFolderOverride(m_opening);
        // The default folder spelled with a trailing slash is still the default.
        if (!viaReset) m_ui.ReplyFolder(GetDefaultModelsDir() + "/");
        SettingsResult result;
        {
            std::unique_ptr<SettingsDialog> dialog = Open();
            EXPECT_TRUE(dialog->ResetButton()->IsShown());
            Run(
                *dialog,
                [&] {
                    cvtest::ClickDialogButton(
                        *dialog, viaReset ? SettingsDialog::kResetFolderId : SettingsDialog::kChangeFolderId);
                    EXPECT_EQ(OverrideInConfigFile(), "");
                    // With the default folder in force there is nothing to reset, and a separate
                    // line naming the default would only repeat the folder line.
                    EXPECT_FALSE(dialog->ResetButton()->IsShown());
                    EXPECT_FALSE(dialog->DefaultFolderLine()->IsShown());
                    // Compared with the path without the slash, so the slash from the picker's
                    // reply must not show up in the line.
                    EXPECT_EQ(WxToUtf8(dialog->FolderLine()->GetLabel()), GetDefaultModelsDir());
                    EXPECT_EQ(WxToUtf8(dialog->ModelListStatus()->GetLabel()),
                              "No .gguf files found in: " + GetDefaultModelsDir());
                },
                SettingsDialog::kOkId);
            result = dialog->Result();
        }
        // The dialog opened on m_opening, so ending on the default folder counts as a change even
        // though the override is now empty.
        EXPECT_TRUE(result.modelsFolderChanged);
        EXPECT_EQ(ReadModelsFolderOverride(), "");
    }
}

TEST_F(SettingsModelsFolderTest, EntriesCarryTheirSizes) {
    SparseModel(m_opening, "Small-Model.gguf", 1536);
    // 1536 times 1024 times 1024 bytes is 1.5 times 1024 to the third power, shown as 1.5 GB. In
    // the same way the 1536 bytes of the small file are 1.5 times 1024, shown as 1.5 KB.
    SparseModel(m_opening, "Large-Model.gguf", 1536LL * 1024 * 1024);
    std::unique_ptr<SettingsDialog> dialog = Open();
    // An entry is the file name without .gguf, two spaces and the size in brackets. The large
    // model comes first although it was written second, so the order is not that of creation.
    EXPECT_EQ(cvtest::Entries(dialog->ModelChoice()),
              (std::vector<std::string>{"(none)", "Large-Model  (1.5 GB)", "Small-Model  (1.5 KB)"}));
    EXPECT_EQ(WxToUtf8(dialog->ModelListStatus()->GetLabel()), "Found 2 model(s)");
}

// A model that is no listed file (a remote one, or a file deleted since) is
// kept: the choice opens on an entry that names it, and only a file the user
// picks is a model change.
TEST_F(SettingsModelsFolderTest, AModelThatIsNoListedFileStaysUnlessAFileIsPicked) {
    const std::string listed = SparseModel(m_opening, "Listed-Model.gguf", 4096);
    const std::string second = SparseModel(m_opening, "Second-Model.gguf", 4096);
    struct Case {
        std::string model;
        std::string firstEntry;
    };
    // The first entry names the model in short: "remote:standin/test-model" shows the part after
    // the slash, the deleted file its name without folder and extension, and an empty model shows
    // "(none)".
    const Case cases[] = {
        {"remote:standin/test-model", "test-model"},
        {m_opening + "/Deleted-Model.gguf", "Deleted-Model"},
        {"", "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        // Every model is tried with a new dialog both ways, once leaving the selection alone and
        // once picking a file, so that one run cannot influence the other.
        for (const bool pick : {false, true}) {
            std::unique_ptr<SettingsDialog> dialog = Open(c.model);
            EXPECT_EQ(
                cvtest::Entries(dialog->ModelChoice()),
                (std::vector<std::string>{c.firstEntry, "Listed-Model  (4.0 KB)", "Second-Model  (4.0 KB)"}));
            EXPECT_EQ(dialog->ModelChoice()->GetSelection(), 0);
            Run(
                *dialog,
                [&] {
                    // Found by its beginning, because the entry text goes on with the file size.
                    if (pick) cvtest::PickEntryStartingWith(dialog->ModelChoice(), "Second-Model");
                },
                SettingsDialog::kOkId);
            const SettingsResult r = dialog->Result();
            EXPECT_EQ(r.modelChanged, pick);
            // Without a pick the path is empty even for the deleted file, whose path was handed
            // in. It is modelChanged that tells the model stays as it was.
            EXPECT_EQ(r.localModelPath, pick ? second : std::string());
        }
    }
    // The listed model at opening is selected, and keeping it is no change.
    std::unique_ptr<SettingsDialog> dialog = Open(listed);
    EXPECT_EQ(cvtest::Entries(dialog->ModelChoice())[0], "(none)");
    // Entry 0 is "(none)", so the listed model, first of the two files, is entry 1.
    EXPECT_EQ(dialog->ModelChoice()->GetSelection(), 1);
    Run(
        *dialog, [] {}, SettingsDialog::kOkId);
    EXPECT_FALSE(dialog->Result().modelChanged);
}

// A model chosen through Manage ends the settings dialog as OK does, so a folder changed earlier
// in the same dialog has to be kept and not rolled back.
TEST_F(SettingsModelsFolderTest, ManageWithAChosenModelCommitsTheFolderChange) {
    m_ui.ReplyFolder(m_other);
    SettingsResult result;
    {
        std::unique_ptr<SettingsDialog> dialog = Open();
        // The first function stands in for the connections dialog: it fills in the chosen model
        // and answers OK. The second reports one connection.
        dialog->SetConnections({[](wxWindow*, std::string* selection) {
                                    *selection = "remote:custom/test-model";
                                    return SettingsDialog::kOkId;
                                },
                                [] { return size_t{1}; }});
        // ShowAndAnswer is used directly and not Run, since no closing button is to be clicked:
        // the choice made through Manage has to end the loop with kOkId by itself.
        EXPECT_EQ(UiRecorder::ShowAndAnswer(
                      *dialog,
                      [&](wxDialog&) {
                          // The folder goes first, because the click on Manage ends the dialog.
                          cvtest::ClickDialogButton(*dialog, SettingsDialog::kChangeFolderId);
                          cvtest::ClickDialogButton(*dialog, SettingsDialog::kManageConnectionsId);
                      }),
                  SettingsDialog::kOkId);
        result = dialog->Result();
    }
    EXPECT_EQ(result.connectionModelId, "remote:custom/test-model");
    EXPECT_TRUE(result.modelsFolderChanged);
    // Read after the dialog has gone, so the destructor has had its chance to roll back and did
    // not take it.
    EXPECT_EQ(OverrideInConfigFile(), m_other);
}

TEST_F(SettingsModelsFolderTest, OpenFolderHandsTheFolderToXdgOpenAsOneArgument) {
    cvtest::XdgOpenStandin xdgOpen;
    const std::string spaced = m_home.Sub("models with a space");
    cvtest::MakeDirs(spaced);
    WriteModelsFolderOverride(spaced);
    // No openers handed in: the platform's launcher, as the product's
    // services use it.
    SettingsDialog dialog(nullptr, "", "", "nord", 8192, 15, false, true, true, true, ThemeByName("nord"),
                          nullptr, nullptr);
    // A precondition for the last check of this part: the logs folder is missing now, so if it
    // exists later, the click made it.
    ASSERT_FALSE(cvtest::Exists(GetLogsDir()));
    cvtest::ClickDialogButton(dialog, SettingsDialog::kOpenFolderId);
    // The launcher runs as a process of its own and may be behind the click, so the test waits for
    // its call before looking at the arguments.
    ASSERT_TRUE(xdgOpen.WaitForCalls(1));
    const std::vector<std::vector<std::string>> calls = xdgOpen.Calls();
    ASSERT_EQ(calls.size(), 1u);
    // Two elements, with the whole folder as the second. A path split at its spaces would have
    // given more.
    ASSERT_EQ(calls[0].size(), 2u);
    EXPECT_EQ(calls[0][1], spaced);
    // The application folders were made first.
    EXPECT_TRUE(cvtest::Exists(GetLogsDir()));

    // With openers, the window's services get the folder in force.
    std::unique_ptr<SettingsDialog> withOpeners = Open();
    cvtest::ClickDialogButton(*withOpeners, SettingsDialog::kOpenFolderId);
    // Open() does not write the override, so the folder with spaces is still in force, and the
    // opener gets it as it is.
    EXPECT_EQ(m_ui.opened, std::vector<std::string>{spaced});
}

}  // namespace
