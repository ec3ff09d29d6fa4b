// Manage Models built as a real dialog over a models folder in a private
// home: its rows and texts, delete protection, the context menu and Delete
// key, and adding from a link against the HTTPS stand-in hub with the real
// probe and DownloadThread.

#include "models/dialogs/model_manager_dialog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/textctrl.h>

#include "app/app_folders.h"
#include "app/events.h"
#include "models/model_manager_logic.h"
#include "platform/worker_count.h"
#include "tests/models/dialogs/dialog_test_support.h"
#include "tests/models/download_test_support.h"
#include "tests/support/ui_recorder.h"

namespace {

using cvtest::Shown;

// The constant is 64 bits wide before the shift, as are the byte counts it is added to. It is the
// room that must stay free on the drive beyond the size of the file.
constexpr uint64_t kGiB = uint64_t{1} << 30;

// The tests write model files, open the dialog over them and call its handlers directly, with
// replies to its questions queued in m_ui beforehand. A pasted link moves the dialog from idle to
// checking, then through the question to downloading and back to idle. Probes and downloads each
// have a generation number, and a result with an older number is dropped.
class ModelManagerDialogTest : public cvtest::HubTestBase {
protected:
    void SetUp() override {
        cvtest::HubTestBase::SetUp();
        // Comes after the base SetUp(), which provides m_dir. From here on the dialog's models
        // folder is the one Model() writes to.
        WriteModelsFolderOverride(m_dir);
    }
    // The dialog may already be gone when a test has reset it, and a second reset() does nothing.
    // Workers are waited for and their events pumped before the base class takes its part down.
    void TearDown() override {
        m_dialog.reset();
        platform::WaitForWorkers(30000);
        cvtest::Settle();
        cvtest::HubTestBase::TearDown();
    }

    // `bytes` is the size of the whole file, with the four letters "GGUF" counted in: 1536 gives 4
    // + 1532. Less than 4 still gives a file of 4 bytes. The folder is read from m_dir at each
    // call, so a test can point it elsewhere first.
    std::string Model(const std::string& name, size_t bytes = 1024) {
        const std::string path = m_dir + "/" + name;
        cvtest::WriteFile(path, "GGUF" + std::string(bytes > 4 ? bytes - 4 : 0, 'x'));
        return path;
    }

    // Both strings are full paths: the model in use, which can't be deleted, and the one chosen in
    // the settings, which can after a longer question. The tests write their model files before
    // this call so that the list has them when the dialog is up.
    ModelManagerDialog& Open(const std::string& loaded = "", const std::string& configured = "",
                             const ThemeData* theme = nullptr) {
        m_dialog = std::make_unique<ModelManagerDialog>(nullptr, theme, loaded, configured, m_ui);
        m_dialog->Show();
        cvtest::WaitUntil([this] { return m_dialog->IsShownOnScreen(); });
        return *m_dialog;
    }

    // Looks for the text of the first column, which is the file name without ".gguf". The
    // comparison is exact, so "a" and "A" are different rows, and -1 means there is none.
    int RowOf(const std::string& label) const {
        wxListCtrl* list = m_dialog->List();
        for (int i = 0; i < list->GetItemCount(); ++i)
            if (WxToUtf8(list->GetItemText(i, 0)) == label) return i;
        return -1;
    }
    // ASSERT_GE leaves only this helper when the label is missing; the test itself goes on with
    // whatever was selected before.
    void Select(const std::string& label) {
        const int row = RowOf(label);
        ASSERT_GE(row, 0) << label;
        m_dialog->List()->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
    // The handler works on the row selected in the list, so Select() has to come first. Any reply
    // must be queued before this call, because the question is asked and answered inside it.
    void Delete() {
        wxCommandEvent event(wxEVT_MENU, ModelManagerDialog::kDeleteMenuId);
        m_dialog->OnDeleteModel(event);
    }
    // Sets the field and calls the button's handler, so nothing depends on focus or pointer. The
    // same handler cancels when a download is running, so this starts a check only from the idle
    // state.
    void Paste(const std::string& link) {
        m_dialog->LinkField()->SetValue(Utf8ToWx(link));
        wxCommandEvent click(wxEVT_BUTTON, ModelManagerDialog::kDownloadId);
        m_dialog->OnDownloadClicked(click);
    }
    std::string ListStatus() const { return Shown(m_dialog->ListStatusLabel()); }
    // Read as the dialog holds it, without turning line breaks into spaces as ListStatus() does. A
    // break in the text would therefore show up in a comparison.
    std::string Status() const { return m_dialog->DownloadStatusText(); }
    // Returns at once when the state is already there. Waiting for kIdle makes sense only after
    // Paste() has moved the dialog to kChecking, which it does before it returns.
    bool WaitForState(int state) {
        return cvtest::WaitUntil([&] { return m_dialog->DownloadState() == state; }, cvtest::kLongWait);
    }

    // Outlives the dialog that was handed it, as members are destroyed in reverse order.
    cvtest::UiRecorder m_ui;
    std::unique_ptr<ModelManagerDialog> m_dialog;
};

TEST_F(ModelManagerDialogTest, ShowsTheModelFilesWithSizesCountAndLinkHint) {
    const ThemeData theme = ThemeByName("nord");
    // An empty override brings back the default folder, so SetUp()'s choice no longer holds. m_dir
    // then has to follow, or Model() would write where this dialog doesn't look.
    WriteModelsFolderOverride("");  // the default folder lists bundles
    const std::string models = GetDefaultModelsDir();
    cvtest::MakeDirs(models + "/gamma-bundle");
    m_dir = models;
    Model("alpha-Q4_K_M.gguf", 1536);
    Model("beta.gguf", 3 * 1024 * 1024);
    // One file sits a folder deeper and doesn't start with "GGUF". It is listed all the same,
    // named after the file and not after its bundle folder, with 2048 bytes as 2.0 KB.
    cvtest::WriteFile(models + "/gamma-bundle/gamma.gguf", std::string(2048, 'g'));

    ModelManagerDialog& dialog = Open("", "", &theme);
    EXPECT_EQ(WxToUtf8(dialog.GetTitle()), "Manage Models");
    wxListCtrl* list = dialog.List();
    // Stops the test on a wrong count, since the loop below reads exactly three rows.
    ASSERT_EQ(list->GetItemCount(), 3);
    std::vector<std::string> rows;
    for (int i = 0; i < 3; ++i)
        rows.push_back(WxToUtf8(list->GetItemText(i, 0) + " | " + list->GetItemText(i, 1)));
    EXPECT_EQ(rows, (std::vector<std::string>{"alpha-Q4_K_M | 1.5 KB", "beta | 3.0 MB", "gamma | 2.0 KB"}));
    EXPECT_EQ(ListStatus(), "3 model(s) found");
    EXPECT_EQ(WxToUtf8(dialog.LinkField()->GetHint()), "Paste a Hugging Face link to a .gguf file");
    EXPECT_EQ(Shown(dialog.FolderLabel()), "Models folder: " + models);
    EXPECT_EQ(Status(), "The file is saved to the models folder above.");
    EXPECT_EQ(Shown(dialog.DownloadButton()), "Download");
    EXPECT_FALSE(dialog.ProgressBar()->IsShown());
    // The theme reaches the list and the buttons.
    EXPECT_EQ(list->GetBackgroundColour(), theme.inputBackground);
    EXPECT_EQ(dialog.DownloadButton()->GetBackgroundColour(), theme.accent);
    EXPECT_EQ(dialog.FolderLabel()->GetForegroundColour(), theme.mutedText);

    const wxImage shot = cvtest::SaveScreenshot(&dialog, "manage_models");
    EXPECT_TRUE(shot.IsOk());
}

TEST_F(ModelManagerDialogTest, WithoutAThemeTheDarkPaletteIsUsedAndAnEmptyFolderCountsZero) {
    ModelManagerDialog& dialog = Open();
    EXPECT_EQ(dialog.List()->GetItemCount(), 0);
    EXPECT_EQ(ListStatus(), "0 model(s) found");
    const ThemeData dark = MakeDarkTheme();
    EXPECT_EQ(dialog.DownloadButton()->GetBackgroundColour(), dark.accent);
    EXPECT_EQ(dialog.FolderLabel()->GetForegroundColour(), dark.mutedText);
    // The list keeps the toolkit's own colours.
    EXPECT_NE(dialog.List()->GetBackgroundColour(), dark.inputBackground);
    // An empty link is refused on the spot with an error in the danger colour. The state stays
    // idle, so no check was started.
    Paste("");
    EXPECT_TRUE(dialog.DownloadStatusIsError());
    EXPECT_EQ(dialog.DownloadStatusLabel()->GetForegroundColour(), dark.danger);
    EXPECT_EQ(dialog.DownloadState(), ModelManagerDialog::kIdle);
}

TEST_F(ModelManagerDialogTest, TheLoadedModelIsNeverDeletedButAFileDifferingInCaseIsNotProtected) {
    const std::string loaded = Model("a.gguf");
    const std::string upper = Model("A.gguf");
    // The loaded path is spelled with an extra "/./", so it equals the listed path only once both
    // are brought to one form. A plain comparison of the strings would let the loaded model be
    // deleted.
    Open(m_dir + "/./a.gguf");

    // Nothing is selected yet, so the handler only writes a hint to the list's status line and
    // asks nothing.
    Delete();
    EXPECT_EQ(ListStatus(), "Select a model to delete");
    EXPECT_TRUE(m_ui.messages.empty());

    Select("a");
    Delete();
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0].caption, "Model In Use");
    EXPECT_EQ(
        m_ui.messages[0].text,
        "This model is currently loaded by llama-server.\n\nSwitch to another model before deleting it.");
    // The mask takes in the Yes and No buttons as well, so this holds only for a plain notice: the
    // information icon is set and no choice is offered.
    EXPECT_EQ(m_ui.messages[0].style & (wxYES_NO | wxICON_INFORMATION), wxICON_INFORMATION);
    EXPECT_EQ(ListStatus(), "Cannot delete loaded model: a");
    EXPECT_TRUE(cvtest::Exists(loaded));

    Select("A");
    m_ui.ReplyMessage(wxYES);
    Delete();
    ASSERT_EQ(m_ui.messages.size(), 2u);
    EXPECT_EQ(m_ui.messages[1].caption, "Confirm Delete");
    EXPECT_FALSE(cvtest::Exists(upper));
    EXPECT_TRUE(cvtest::Exists(loaded));
    EXPECT_EQ(ListStatus(), "Deleted: A");
    // The list was read again after the delete and still has the loaded file, although its name
    // differs from the deleted one only in case.
    EXPECT_EQ(m_dialog->ListedPaths(), (std::vector<std::string>{loaded}));
}

TEST_F(ModelManagerDialogTest, DeletingTheConfiguredModelAsksWithTheExtraParagraph) {
    const std::string configured = Model("conf.gguf");
    const std::string other = Model("other.gguf");
    Open("", configured);

    Select("other");
    m_ui.ReplyMessage(wxNO);
    Delete();
    ASSERT_EQ(m_ui.messages.size(), 1u);
    // The expected text comes from the same function as the dialog's. The empty last argument
    // stands for no configured model, so the whole text must match the question without the extra
    // paragraph.
    EXPECT_EQ(m_ui.messages[0].text, DeleteModelQuestion("other", other, ""));
    EXPECT_EQ(m_ui.messages[0].text.find("currently selected"), std::string::npos);
    EXPECT_TRUE(cvtest::Exists(other));
    // Answering No leaves the status line at the count it had, with no word about a delete.
    EXPECT_EQ(ListStatus(), "2 model(s) found");

    Select("conf");
    m_ui.ReplyMessage(wxYES);
    Delete();
    ASSERT_EQ(m_ui.messages.size(), 2u);
    EXPECT_EQ(m_ui.messages[1].caption, "Confirm Delete");
    EXPECT_EQ(m_ui.messages[1].style & wxICON_WARNING, wxICON_WARNING);
    EXPECT_NE(
        m_ui.messages[1].text.find("\n\nThis model is currently selected/configured for Corvantis. If you "
                                   "delete it, choose another model before sending your next message.\n\n"),
        std::string::npos);
    EXPECT_FALSE(cvtest::Exists(configured));
    EXPECT_EQ(ListStatus(), "Deleted: conf");
    EXPECT_EQ(m_dialog->List()->GetItemCount(), 1);
}

TEST_F(ModelManagerDialogTest, AFailedDeleteKeepsTheListAndSaysWhy) {
    const std::string path = Model("stuck.gguf");
    Open();
    // Between listing and deleting the file became a folder that holds a file:
    // no unlink removes that, whoever runs the test.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    cvtest::MakeDirs(path);
    cvtest::WriteFile(path + "/inner", "x");
    Select("stuck");
    m_ui.ReplyMessage(wxYES);
    Delete();
    EXPECT_TRUE(cvtest::Exists(path + "/inner"));
    EXPECT_EQ(ListStatus(), "Failed to delete: stuck - file may be in use by llama-server");
    // The row stays, since a failed delete must not drop an entry from the list.
    EXPECT_EQ(m_dialog->List()->GetItemCount(), 1);
}

TEST_F(ModelManagerDialogTest, ContextMenuOpensOnlyOnARowAndOffersDelete) {
    Model("one.gguf");
    Model("two.gguf");
    Open();
    std::vector<std::string> menus;
    int answer = wxID_NONE;
    // Stands in for the popup, which would otherwise wait for a user. It notes each item as "id
    // label" and returns `answer` as the chosen id. `answer` is captured by reference, so the test
    // can change the choice between two calls.
    m_dialog->SetContextMenuRunner([&](wxWindow*, wxMenu& menu, const wxPoint&) {
        for (const wxMenuItem* item : menu.GetMenuItems())
            menus.push_back(std::to_string(item->GetId()) + " " + WxToUtf8(item->GetItemLabelText()));
        return answer;
    });
    wxListCtrl* list = m_dialog->List();
    wxRect second;
    // Row 1 is the last of the two, so a point 40 pixels below its bottom edge lies on no row. The
    // event carries screen coordinates, which is why both points go through ClientToScreen().
    ASSERT_TRUE(list->GetItemRect(1, second));

    // Beside the rows: no menu.
    wxContextMenuEvent beside(wxEVT_CONTEXT_MENU, list->GetId(),
                              list->ClientToScreen(wxPoint(second.x + 5, second.GetBottom() + 40)));
    m_dialog->OnListContextMenu(beside);
    EXPECT_TRUE(menus.empty());

    // On the second row: it becomes selected and the menu offers deleting it.
    wxContextMenuEvent onRow(wxEVT_CONTEXT_MENU, list->GetId(),
                             list->ClientToScreen(wxPoint(second.x + 10, second.y + second.height / 2)));
    // Now the runner picks the delete entry, so the menu leads on to the confirm question. The
    // queued No ends it there, and the file stays.
    answer = ModelManagerDialog::kDeleteMenuId;
    m_ui.ReplyMessage(wxNO);
    m_dialog->OnListContextMenu(onRow);
    EXPECT_EQ(menus, (std::vector<std::string>{"6200 Delete model"}));
    // Nothing was selected before, so this selection came from the right click itself. Without it
    // the delete would have no row to act on.
    EXPECT_EQ(list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 1);
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0].text.rfind("Delete \"two\"?", 0), 0u);
}

TEST_F(ModelManagerDialogTest, TheDeleteKeyActsOnlyWhileTheListHasTheFocus) {
    Model("keyed.gguf");
    Open();
    Select("keyed");
    // Made by hand and given to the handler directly, so the test controls the key while the
    // focus, which the handler looks up, is real.
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = WXK_DELETE;

    m_dialog->LinkField()->SetFocus();
    cvtest::WaitUntil([&] { return wxWindow::FindFocus() == m_dialog->LinkField(); });
    // Without a window manager or an active display a window may never get the focus. The test
    // would then prove nothing, so it is skipped and not failed.
    if (wxWindow::FindFocus() != m_dialog->LinkField()) GTEST_SKIP() << "the display gives no keyboard focus";
    m_dialog->OnCharHook(key);
    // No reply was queued up to here, and none was needed: Delete in the link field belongs to the
    // text being edited.
    EXPECT_TRUE(m_ui.messages.empty());

    m_dialog->List()->SetFocus();
    CV_ASSERT_WAIT(wxWindow::FindFocus() == m_dialog->List());
    m_ui.ReplyMessage(wxNO);
    m_dialog->OnCharHook(key);
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0].caption, "Confirm Delete");
}

TEST_F(ModelManagerDialogTest, OpenFolderHandsTheModelsFolderToTheFileManager) {
    Open();
    wxCommandEvent click(wxEVT_BUTTON, ModelManagerDialog::kOpenFolderId);
    m_dialog->OnOpenFolder(click);
    EXPECT_EQ(m_ui.opened, (std::vector<std::string>{m_dir}));
    // Makes the recorder report a failed open, and the same click then has to end in a message.
    m_ui.openSucceeds = false;
    m_dialog->OnOpenFolder(click);
    EXPECT_EQ(m_ui.MessageLines(), (std::vector<std::string>{"Projects: Could not open the models folder."}));
}

TEST_F(ModelManagerDialogTest, ALinkWhoseFileIsPresentSelectsItsRowWithoutProbing) {
    Model("first.gguf");
    const std::string present = Model("present.gguf");
    // The hub has the file as well, so a probe would get a good answer. The empty request list at
    // the end therefore means that no probe was sent.
    s_hub->AddFile("/o/r/resolve/main/present.gguf", cvtest::PatternFile(4096));
    Open();
    Paste(s_hub->Url("/o/r/resolve/main/present.gguf"));
    EXPECT_EQ(Status(), "present.gguf is already in your models folder.");
    EXPECT_FALSE(m_dialog->DownloadStatusIsError());
    EXPECT_EQ(m_dialog->DownloadState(), ModelManagerDialog::kIdle);
    // The generation goes up when a check starts, so 0 says that none has started in this dialog.
    EXPECT_EQ(m_dialog->ProbeGeneration(), 0);
    EXPECT_EQ(m_dialog->List()->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), RowOf("present"));
    cvtest::Settle();
    EXPECT_TRUE(s_hub->RequestsTo("/o/r/resolve/main/present.gguf").empty());
}

TEST_F(ModelManagerDialogTest, FreeSpaceOfExactlyTheSizePlusOneGibibyteIsEnough) {
    const uint64_t size = 65536;
    s_hub->AddFile("/o/r/resolve/main/fits.gguf", cvtest::PatternFile(size));
    Open();
    std::vector<std::string> asked;
    // 65536 + 1073741824 = 1073807360 bytes, the least that is enough. The source below reads the
    // variable by reference, so the second half of the test can lower it without setting a new
    // source.
    uint64_t free = size + kGiB;
    m_dialog->SetFreeSpaceSource([&](const std::string& folder) -> std::optional<uint64_t> {
        asked.push_back(folder);
        return free;
    });

    m_ui.ReplyMessage(wxNO);
    Paste(s_hub->Url("/o/r/resolve/main/fits.gguf"));
    // The checks down to the button text read what Paste() left behind. No events have been
    // pumped, so the probe's answer can't have been handled yet.
    EXPECT_EQ(m_dialog->DownloadState(), ModelManagerDialog::kChecking);
    EXPECT_EQ(Status(), "Checking fits.gguf...");
    EXPECT_FALSE(m_dialog->LinkField()->IsEnabled());
    EXPECT_FALSE(m_dialog->DownloadButton()->IsEnabled());
    EXPECT_EQ(Shown(m_dialog->DownloadButton()), "Checking...");
    ASSERT_TRUE(WaitForState(ModelManagerDialog::kIdle));
    // The drive is asked about once, and about the models folder.
    EXPECT_EQ(asked, (std::vector<std::string>{m_dir}));
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0].caption, "Download Model");
    EXPECT_EQ(m_ui.messages[0].text,
              "Download fits.gguf (64.0 KB)?\n\nFree space on the drive: 1.0 GB\nSaved to: " + m_dir);
    EXPECT_EQ(Status(), "Download not started.");
    EXPECT_FALSE(cvtest::Exists(m_dir + "/fits.gguf"));

    // One byte less is refused. The amount still rounds to 1.0 GB, so the message looks as if
    // there were plenty; the decision is made on the exact bytes.
    free = size + kGiB - 1;
    Paste(s_hub->Url("/o/r/resolve/main/fits.gguf"));
    ASSERT_TRUE(WaitForState(ModelManagerDialog::kIdle));
    EXPECT_EQ(m_ui.messages.size(), 1u);  // refused before any question
    EXPECT_EQ(Status(), "Not enough disk space: fits.gguf needs 64.0 KB and the drive has 1.0 GB free.");
    EXPECT_TRUE(m_dialog->DownloadStatusIsError());
    EXPECT_TRUE(m_dialog->LinkField()->IsEnabled());
}

TEST_F(ModelManagerDialogTest, AProbeResultOfAnEarlierCheckIsIgnored) {
    cvtest::HubFile file = cvtest::PatternFile(4096);
    // With no answer to range requests and a delay on the body, the probe stays busy while the old
    // result is handed in below.
    file.answerRanges = false;
    file.blockDelayMs = 300;
    s_hub->AddFile("/o/r/resolve/main/stale.gguf", file);
    Open();
    // An empty optional means that the free space is unknown. The question is then asked without a
    // line about it, and nothing is refused for lack of room.
    m_dialog->SetFreeSpaceSource([](const std::string&) { return std::optional<uint64_t>(); });
    Paste(s_hub->Url("/o/r/resolve/main/stale.gguf"));
    ASSERT_EQ(m_dialog->ProbeGeneration(), 1);

    wxThreadEvent stale(EVT_MODEL_URL_PROBED, -1);
    // The event carries its generation in the int, the link in the string and the probe as
    // payload. Generation 0 is older than the running check, which is 1. The link is the same, so
    // only the number can tell the two apart.
    stale.SetInt(0);
    stale.SetString(Utf8ToWx(s_hub->Url("/o/r/resolve/main/stale.gguf")));
    ModelUrlProbe failed;
    failed.message = "an old answer";
    stale.SetPayload(failed);
    m_dialog->OnProbeResult(stale);
    EXPECT_EQ(m_dialog->DownloadState(), ModelManagerDialog::kChecking);
    EXPECT_EQ(Status(), "Checking stale.gguf...");

    // Queued before the wait, because the question comes up while WaitForState() pumps the real
    // probe's answer.
    m_ui.ReplyMessage(wxNO);
    ASSERT_TRUE(WaitForState(ModelManagerDialog::kIdle));
    EXPECT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(Status(), "Download not started.");
    // The current generation in the wrong state changes nothing either.
    stale.SetInt(1);
    m_dialog->OnProbeResult(stale);
    EXPECT_EQ(Status(), "Download not started.");
}

TEST_F(ModelManagerDialogTest, AddingFromALinkShowsGrowingProgressAndEndsInThePicker) {
    const uint64_t size = 9 * 1024 * 1024;
    cvtest::HubFile file = cvtest::PatternFile(size, "GGUF", 1 << 20);
    file.blockDelayMs = 30;
    s_hub->AddFile("/o/r/resolve/main/grow.gguf", file);
    Model("existing.gguf");
    Open();
    m_dialog->SetFreeSpaceSource(
        [](const std::string&) { return std::optional<uint64_t>(uint64_t{1} << 40); });

    // Each progress event handled here in the dialog's place, so that every
    // text it leads to is seen however the events bunch up.
    std::vector<std::string> progress;
    // The event is not skipped, so the dialog's own handler doesn't process it a second time. The
    // text is read right after each call, before another event can replace it.
    m_dialog->Bind(EVT_MODEL_DOWNLOAD_PROGRESS, [&](wxCommandEvent& event) {
        m_dialog->OnDownloadProgress(event);
        progress.push_back(Status());
    });
    m_ui.ReplyMessage(wxYES);
    Paste(s_hub->Url("/o/r/resolve/main/grow.gguf"));
    // Idle is also where a failed run ends, so the wait only tells that the run is over. The
    // status line checked next tells how.
    ASSERT_TRUE(cvtest::WaitUntil(
        [&] { return m_dialog->DownloadState() == ModelManagerDialog::kIdle && !m_ui.messages.empty(); },
        cvtest::kLongWait));
    EXPECT_EQ(Status(), "Downloaded grow.gguf. It's now in your model picker.");
    EXPECT_FALSE(m_dialog->DownloadStatusIsError());
    ASSERT_GE(progress.size(), 2u);
    for (const std::string& text : progress) EXPECT_EQ(text.rfind("Downloading grow.gguf - ", 0), 0u) << text;
    // The percent in brackets grows from one text to the next.
    int last = -1;
    for (const std::string& text : progress) {
        // The searched text is 12 characters long, so open + 12 is the first digit of the percent,
        // and stoi stops at the "%". From "4.0 MB of 9.0 MB (44%)" it reads 44.
        const size_t open = text.rfind(" of 9.0 MB (");
        ASSERT_NE(open, std::string::npos) << text;
        const int percent = std::stoi(text.substr(open + 12));
        // Strictly greater: two progress events with the same percent would fail as well as a step
        // back.
        EXPECT_GT(percent, last) << text;
        last = percent;
    }
    EXPECT_EQ(cvtest::ReadFile(m_dir + "/grow.gguf").size(), size);
    // A finished download empties the field for the next link, reads the list again and selects
    // the new row.
    EXPECT_TRUE(m_dialog->LinkField()->GetValue().empty());
    EXPECT_EQ(m_dialog->List()->GetItemCount(), 2);
    EXPECT_EQ(m_dialog->List()->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), RowOf("grow"));
    EXPECT_FALSE(m_dialog->ProgressBar()->IsShown());
    EXPECT_EQ(Shown(m_dialog->DownloadButton()), "Download");
}

TEST_F(ModelManagerDialogTest, AnUnknownSizeIsAskedAsSuchAndDownloadsWithoutAnExactSize) {
    cvtest::HubFile file = cvtest::PatternFile(5000);
    // In a Content-Range header "*" stands for a total the server doesn't know, so the probe gets
    // an answer without a size.
    file.contentRangeTotal = "*";
    s_hub->AddFile("/o/r/resolve/main/nosize.gguf", file);
    Open();
    // Ten bytes are far too few for this file, but with no size there is nothing to compare them
    // with. The dialog asks and leaves the decision to the user.
    m_dialog->SetFreeSpaceSource([](const std::string&) { return std::optional<uint64_t>(10); });
    m_ui.ReplyMessage(wxYES);
    Paste(s_hub->Url("/o/r/resolve/main/nosize.gguf"));
    ASSERT_TRUE(cvtest::WaitUntil(
        [&] { return Status().rfind("Downloaded ", 0) == 0 || m_dialog->DownloadStatusIsError(); },
        cvtest::kLongWait));
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0].text,
              "Download nosize.gguf (unknown size)?\n\nFree space on the drive: 10 B\nSaved to: " + m_dir);
    EXPECT_EQ(Status(), "Downloaded nosize.gguf. It's now in your model picker.");
    EXPECT_EQ(cvtest::ReadFile(m_dir + "/nosize.gguf").size(), 5000u);
}

TEST_F(ModelManagerDialogTest, CancelStopsTheDownloadAndItsLateEventsChangeNothing) {
    cvtest::HubFile file = cvtest::PatternFile(64 * 1024 * 1024, "GGUF", 1 << 20);
    file.blockDelayMs = 200;
    s_hub->AddFile("/o/r/resolve/main/slow.gguf", file);
    Open();
    m_dialog->SetFreeSpaceSource(
        [](const std::string&) { return std::optional<uint64_t>(uint64_t{1} << 40); });
    m_ui.ReplyMessage(wxYES);
    Paste(s_hub->Url("/o/r/resolve/main/slow.gguf"));
    // Waits for a first progress text, so the cancel hits a download that is already receiving
    // data.
    ASSERT_TRUE(cvtest::WaitUntil([&] { return Status().rfind("Downloading slow.gguf - ", 0) == 0; },
                                  cvtest::kLongWait));
    EXPECT_EQ(Shown(m_dialog->DownloadButton()), "Cancel");
    EXPECT_TRUE(m_dialog->ProgressBar()->IsShown());
    // Cancelling changes the generation. The events below carry this earlier number, and that is
    // how the dialog knows they are no longer its own.
    const int generation = m_dialog->DownloadGeneration();

    wxCommandEvent click(wxEVT_BUTTON, ModelManagerDialog::kDownloadId);
    m_dialog->OnDownloadClicked(click);
    EXPECT_EQ(Status(), "Download cancelled.");
    EXPECT_FALSE(m_dialog->DownloadStatusIsError());
    EXPECT_EQ(m_dialog->DownloadState(), ModelManagerDialog::kIdle);
    EXPECT_NE(m_dialog->DownloadGeneration(), generation);

    // A progress event of the cancelled download, as a late worker would post it.
    wxCommandEvent late(EVT_MODEL_DOWNLOAD_PROGRESS);
    late.SetInt(generation);
    late.SetExtraLong(90);
    late.SetString("60000000|67108864");
    m_dialog->OnDownloadProgress(late);
    wxCommandEvent failed(EVT_MODEL_DOWNLOAD_FAILED);
    failed.SetInt(generation);
    failed.SetString("Download failed.");
    m_dialog->OnDownloadFailed(failed);
    EXPECT_EQ(Status(), "Download cancelled.");
    // Ninety percent in the late event would have moved the bar, so 0 shows that it was dropped
    // before any part of it was used.
    EXPECT_EQ(m_dialog->ProgressBar()->GetValue(), 0);

    ASSERT_TRUE(platform::WaitForWorkers(30000));
    cvtest::Settle();
    EXPECT_EQ(Status(), "Download cancelled.");
    // The folder is completely empty, so the cancelled worker left no partial file either. It is
    // read only after the workers have ended, as one still running could be writing or cleaning
    // up.
    EXPECT_EQ(cvtest::ListDir(m_dir), std::vector<std::string>{});
}

TEST_F(ModelManagerDialogTest, AFailureWithParagraphsShowsAsOneErrorLine) {
    cvtest::HubFile file = cvtest::PatternFile(300000);
    // The connection ends after 1000 bytes. The probe still learns the full size, since the
    // question gives 300000 / 1024 = 292.97 as 293.0 KB.
    file.cutAfter = 1000;
    s_hub->AddFile("/o/r/resolve/main/cut.gguf", file);
    Open();
    m_dialog->SetFreeSpaceSource([](const std::string&) { return std::optional<uint64_t>(); });
    m_ui.ReplyMessage(wxYES);
    Paste(s_hub->Url("/o/r/resolve/main/cut.gguf"));
    ASSERT_TRUE(cvtest::WaitUntil([&] { return m_dialog->DownloadStatusIsError(); }, cvtest::kLongWait));
    EXPECT_EQ(m_ui.messages.at(0).text, "Download cut.gguf (293.0 KB)?\n\nSaved to: " + m_dir);
    // The status has one line of room, so the paragraphs of a longer failure message must be
    // joined before they get here.
    EXPECT_EQ(Status().find('\n'), std::string::npos) << Status();
    EXPECT_FALSE(Status().empty());
    EXPECT_EQ(m_dialog->DownloadState(), ModelManagerDialog::kIdle);
}

TEST_F(ModelManagerDialogTest, ClosingWhileDownloadingAsksAndNoKeepsItRunning) {
    cvtest::HubFile file = cvtest::PatternFile(64 * 1024 * 1024, "GGUF", 1 << 20);
    file.blockDelayMs = 200;
    s_hub->AddFile("/o/r/resolve/main/keep.gguf", file);
    Open();
    m_dialog->SetFreeSpaceSource([](const std::string&) { return std::optional<uint64_t>(); });
    m_ui.ReplyMessage(wxYES);
    Paste(s_hub->Url("/o/r/resolve/main/keep.gguf"));
    ASSERT_TRUE(WaitForState(ModelManagerDialog::kDownloading));

    wxCommandEvent close(wxEVT_BUTTON, wxID_CLOSE);
    // Each close takes one reply from the recorder. No has to leave the window open and the
    // download running; the Yes further down cancels it and closes.
    m_ui.ReplyMessage(wxNO);
    m_dialog->OnCloseButton(close);
    EXPECT_TRUE(m_dialog->IsShown());
    EXPECT_EQ(m_dialog->DownloadState(), ModelManagerDialog::kDownloading);
    EXPECT_EQ(m_ui.messages.back().caption, "Download in Progress");
    EXPECT_EQ(
        m_ui.messages.back().text,
        "A model is still downloading. Closing this window cancels the download.\n\nCancel the download "
        "and close?");

    m_ui.ReplyMessage(wxYES);
    m_dialog->OnCloseButton(close);
    EXPECT_FALSE(m_dialog->IsShown());
    // The dialog was shown without a modal loop, so the result is read from the return code it was
    // closed with.
    EXPECT_EQ(m_dialog->GetReturnCode(), wxID_CLOSE);
    EXPECT_EQ(m_dialog->DownloadState(), ModelManagerDialog::kIdle);
    // Only once the worker has ended is it certain that the file will not turn up after the check.
    ASSERT_TRUE(platform::WaitForWorkers(30000));
    EXPECT_FALSE(cvtest::Exists(m_dir + "/keep.gguf"));
}

TEST_F(ModelManagerDialogTest, ClosingWhileCheckingClosesAtOnceAndTheProbeResultIsDropped) {
    // A body that answers no ranges and starts slowly keeps the probe busy.
    cvtest::HubFile file = cvtest::PatternFile(4 * 1024 * 1024, "GGUF", 1 << 20);
    file.answerRanges = false;
    file.blockDelayMs = 400;
    s_hub->AddFile("/o/r/resolve/main/late.gguf", file);
    Open();
    Paste(s_hub->Url("/o/r/resolve/main/late.gguf"));
    ASSERT_EQ(m_dialog->DownloadState(), ModelManagerDialog::kChecking);
    wxCommandEvent close(wxEVT_BUTTON, wxID_CLOSE);
    // During a check there is no download to lose, so closing asks nothing. The dialog is hidden
    // here but still exists until the reset below.
    m_dialog->OnCloseButton(close);
    EXPECT_TRUE(m_ui.messages.empty());
    EXPECT_FALSE(m_dialog->IsShown());
    // Waits until the hub has seen the request, so the probe is really under way when the dialog
    // is destroyed. Without this the worker might not have begun, and the late answer would go
    // untested.
    ASSERT_TRUE(cvtest::WaitUntil([&] { return !s_hub->RequestsTo("/o/r/resolve/main/late.gguf").empty(); },
                                  cvtest::kLongWait));
    m_dialog.reset();  // gone before the probe answers
    // The worker must have finished before the events are pumped; otherwise its answer could still
    // be on the way when Settle() returns.
    ASSERT_TRUE(platform::WaitForWorkers(30000));
    cvtest::Settle();  // a delivered event would reach freed memory here
    EXPECT_TRUE(m_ui.messages.empty());
}

}  // namespace
