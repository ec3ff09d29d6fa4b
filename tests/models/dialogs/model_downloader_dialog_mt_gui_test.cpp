// The model downloader built as a real dialog in a private home, fetching
// catalogue files from the HTTPS stand-in hub with the real DownloadThread:
// row order and texts in both modes, the vision component after the model
// file or alone, one download at a time, cancel, and the first-run close.

#include "models/dialogs/model_downloader_dialog.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include "app/app_folders.h"
#include "app/events.h"
#include "app/path_helpers.h"
#include "models/model_catalogue.h"
#include "models/model_files.h"
#include "platform/fs.h"
#include "platform/worker_count.h"
#include "tests/models/dialogs/dialog_test_support.h"
#include "tests/models/download_test_support.h"
#include "tests/support/ui_recorder.h"

namespace {

using cvtest::Shown;

// These five numbers are positions in the list from MakeDownloadableModelList(), and the same
// numbers index the dialog's RowWidgets(). They don't follow the order on screen: the first run
// shows position 1 on top, yet kLlama stays 1. An entry added or moved in the catalogue ahead of
// one of them shifts its meaning, and the texts the tests expect then belong to another row.
constexpr int kLlama = 1;    // start here, no vision component
constexpr int kGemma3 = 0;   // no vision component
constexpr int kE2B = 2;      // vision component "1.0 GB"
constexpr int kE4B = 3;      // vision component "1.0 GB"
constexpr int kFastMoE = 6;  // "Fast & Powerful"

// Each test puts files or refusals on the hub, builds the dialog over the test's models folder and
// works it through OnRowButton. A download then runs on a worker whose events reach the dialog
// while WaitUntil or a modal loop pumps them. ActiveRow() going back to -1 marks the end of a
// download, whether it succeeded, failed or was cancelled, so the tests read the row's status and
// button to tell which.
class ModelDownloaderDialogTest : public cvtest::HubTestBase {
protected:
    // The order matters. The dialog goes first, then the workers get up to 30 seconds to finish,
    // then Settle() handles what they still posted. The base class comes last, so what it set up
    // is still there while a worker winds down.
    void TearDown() override {
        m_dialog.reset();
        platform::WaitForWorkers(30000);
        cvtest::Settle();
        cvtest::HubTestBase::TearDown();
    }

    static const DownloadableModel& Row(int position) { return MakeDownloadableModelList()[position]; }
    // Gives the path under which the hub both offers a file and counts its requests, so Serve()
    // and Requests() have to build it the same way. For owner "o", name "r" and file "f.gguf" it
    // is "/o/r/resolve/main/f.gguf".
    static std::string Target(const DownloadableModel& m, const std::string& file) {
        return "/" + m.repoOwner + "/" + m.repoName + "/resolve/main/" + file;
    }
    // The body begins with "GGUF", the start a model file has; the test with a "<htm" start shows
    // such a body ending in an error. A delay with a large size keeps a download running long
    // enough for a test to act in the middle of it.
    void Serve(int position, uint64_t size = 200000, int delayMs = 0) {
        const DownloadableModel& m = Row(position);
        cvtest::HubFile file = cvtest::PatternFile(size, "GGUF", 65536);
        file.blockDelayMs = delayMs;
        s_hub->AddFile(Target(m, m.fileName), file);
    }
    // Kept apart from Serve() so that a test can offer the model and refuse the projector, or
    // offer the projector only for a retry.
    void ServeProjector(int position, uint64_t size = 100000) {
        const DownloadableModel& m = Row(position);
        s_hub->AddFile(Target(m, m.projectorFileName), cvtest::PatternFile(size));
    }
    // Counts requests, not downloads. One download may take more than one request, so the tests
    // check for zero, for at least one, or for a count that has not changed.
    size_t Requests(int position, bool projector) const {
        const DownloadableModel& m = Row(position);
        return s_hub->RequestsTo(Target(m, projector ? m.projectorFileName : m.fileName)).size();
    }

    // Built, not shown; Show() for the non-modal tests.
    ModelDownloaderDialog& Build(bool firstRun, const ThemeData* theme = nullptr) {
        // The new dialog is built before the assignment destroys an old one. Tests that build a
        // second dialog reset m_dialog first, so that two never exist together.
        m_dialog = std::make_unique<ModelDownloaderDialog>(nullptr, theme, firstRun, m_ui);
        return *m_dialog;
    }
    ModelDownloaderDialog& Open(bool firstRun, const ThemeData* theme = nullptr) {
        Build(firstRun, theme).Show();
        cvtest::WaitUntil([this] { return m_dialog->IsShownOnScreen(); });
        return *m_dialog;
    }
    // Takes the catalogue position, in both modes. In the first run Widgets(kLlama) is the panel
    // at the top although its index is 1.
    const ModelDownloaderDialog::ModelRowWidgets& Widgets(int position) const {
        return m_dialog->RowWidgets()[position];
    }
    std::string Status(int position) const { return Shown(Widgets(position).status); }
    std::string Button(int position) const { return Shown(Widgets(position).button); }
    // The labels on a row's panel, in order.
    std::vector<std::string> RowLabels(int position) const {
        // These labels are read without undoing the wrapping, unlike Status(). A description
        // broken over two lines would come back with the line break in it and not equal the
        // catalogue text.
        std::vector<std::string> labels;
        for (wxStaticText* label : cvtest::ChildrenOf<wxStaticText>(Widgets(position).panel))
            labels.push_back(WxToUtf8(label->GetLabelText()));
        return labels;
    }
    // Calls the handler directly, with no pointer and no look at whether the button is enabled.
    // The row's state decides what the call does: it starts a download, cancels the running one,
    // or retries a failed one.
    void Click(int position) { m_dialog->OnRowButton(position); }

    // Runs the dialog modally; `start` runs inside the modal loop. A run
    // that does not end by itself within a minute ends with wxID_ABORT.
    int RunModal(std::function<void()> start) {
        // ShowModal() returns only when something ends the dialog, so a download that never
        // finishes would hang the test run. The timer fires inside the modal loop, and its
        // IsModal() check matters because EndModal() is valid only for a dialog that is running
        // modally.
        wxTimer guard;
        guard.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            if (m_dialog->IsModal()) m_dialog->EndModal(wxID_ABORT);
        });
        guard.StartOnce(60000);
        // Queued before ShowModal() blocks, so the call is still pending when the modal loop
        // starts and runs there. Calling start() here directly would click before the dialog is
        // modal.
        m_dialog->CallAfter(std::move(start));
        const int result = m_dialog->ShowModal();
        guard.Stop();
        return result;
    }

    // Declared before the dialog, which was handed this recorder, and so destroyed after it.
    cvtest::UiRecorder m_ui;
    std::unique_ptr<ModelDownloaderDialog> m_dialog;
};

TEST_F(ModelDownloaderDialogTest, FirstRunPutsStartHereFirstAndShowsTheAmpersand) {
    ModelDownloaderDialog& dialog = Open(true);
    EXPECT_EQ(WxToUtf8(dialog.GetTitle()), "Welcome to Corvantis");
    // The start-here row moves from position 1 to the front and the other eight keep their order
    // among themselves.
    EXPECT_EQ(dialog.RowOrder(), (std::vector<int>{1, 0, 2, 3, 4, 5, 6, 7, 8}));
    // The rows panel shows the start-here row first.
    wxSizer* rows = dialog.RowsPanel()->GetSizer();
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->GetItem(size_t{0})->GetWindow(), Widgets(kLlama).panel);
    EXPECT_EQ(RowLabels(kLlama), (std::vector<std::string>{"Llama 3.2 3B  \xE2\x80\xA2  Lightweight",
                                                           "Start here", "2.0 GB", Row(kLlama).description}));
    for (int position : dialog.RowOrder())
        if (position != kLlama) {
            const std::vector<std::string> labels = RowLabels(position);
            EXPECT_EQ(std::count(labels.begin(), labels.end(), "Start here"), 0) << position;
        }
    // The ampersand is shown, not taken as a keyboard mnemonic.
    EXPECT_EQ(WxToUtf8(Widgets(kFastMoE).title->GetLabelText()),
              "Gemma 4 26B A4B  \xE2\x80\xA2  Fast & Powerful");
    EXPECT_EQ(Button(kLlama), "Download");
    EXPECT_FALSE(Widgets(kLlama).progress->IsShown());

    // The heading is looked for in the dialog's first child. at(0) throws when no label is there,
    // so the test fails instead of reading past the end.
    wxStaticText* heading = cvtest::ChildrenOf<wxStaticText>(dialog.GetChildren()[0]).at(0);
    EXPECT_EQ(WxToUtf8(heading->GetLabelText()), "Welcome to Corvantis");
    const wxImage shot = cvtest::SaveScreenshot(&dialog, "downloader_first_run");
    EXPECT_TRUE(shot.IsOk());

    // Scrolled down to the "Fast & Powerful" row for a second picture.
    wxScrolledWindow* panel = dialog.RowsPanel();
    int stepY = 0;
    panel->GetScrollPixelsPerUnit(nullptr, &stepY);
    // The step is a divisor below, and it is zero for a window that doesn't scroll in that
    // direction.
    ASSERT_GT(stepY, 0);
    // GetPosition() depends on how far the panel is scrolled, so it is first turned into a
    // position in the whole content. Scroll() counts in steps, not pixels: with a step of 10 and a
    // row at 965, 965 / 10 gives 96, which puts the view at 960, just above the row.
    const wxPoint rowAt = panel->CalcUnscrolledPosition(Widgets(kFastMoE).panel->GetPosition());
    panel->Scroll(0, rowAt.y / stepY);
    cvtest::Settle();
    // Both positions are screen coordinates, so their difference is the title's place relative to
    // the panel. Being inside the client rectangle shows that the row really scrolled into view.
    EXPECT_TRUE(panel->GetClientRect().Contains(Widgets(kFastMoE).title->GetScreenPosition() -
                                                panel->GetScreenPosition()));
    EXPECT_TRUE(cvtest::SaveScreenshot(&dialog, "downloader_first_run_scrolled").IsOk());
}

TEST_F(ModelDownloaderDialogTest, TheOtherModeKeepsCatalogueOrderWithoutTheLabel) {
    const ThemeData theme = ThemeByName("light");
    ModelDownloaderDialog& dialog = Open(false, &theme);
    EXPECT_EQ(WxToUtf8(dialog.GetTitle()), "Download Models");
    EXPECT_EQ(dialog.RowOrder(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(dialog.RowsPanel()->GetSizer()->GetItem(size_t{0})->GetWindow(), Widgets(kGemma3).panel);
    // The first run has a fourth label, "Start here", on this row.
    EXPECT_EQ(RowLabels(kLlama).size(), 3u);  // title, size, description
    EXPECT_EQ(Widgets(kLlama).title->GetForegroundColour(), theme.text);
    EXPECT_EQ(Widgets(kLlama).panel->GetBackgroundColour(), theme.dialogBackground);
    EXPECT_EQ(Widgets(kLlama).button->GetBackgroundColour(), theme.accent);
}

TEST_F(ModelDownloaderDialogTest, AVisionRowWithItsModelPresentFetchesOnlyTheProjector) {
    const DownloadableModel& m = Row(kE2B);
    const std::string modelPath = CatalogueModelPath(m);
    cvtest::MakeDirs(ParentDirectory(modelPath));
    // Seventeen bytes are enough for the row to count its model as present, though the catalogue
    // file is far larger. The text is compared again at the end to show that the file was not
    // fetched over.
    cvtest::WriteFile(modelPath, "GGUF already here");
    // The model is on offer too, so a needless fetch would succeed and replace the file on disk.
    // The zero request count below therefore comes from the dialog's choice.
    Serve(kE2B);
    ServeProjector(kE2B);

    ModelDownloaderDialog& dialog = Open(false);
    EXPECT_EQ(Button(kE2B), "Get vision");
    EXPECT_EQ(Status(kE2B), "Model downloaded; vision component missing (1.0 GB). Text chat works now.");
    // The flag stands for the complete row, so a model without its vision component leaves it
    // false.
    EXPECT_FALSE(Widgets(kE2B).downloaded);
    const wxImage shot = cvtest::SaveScreenshot(&dialog, "downloader_vision_missing");
    EXPECT_TRUE(shot.IsOk());

    Click(kE2B);
    // The click sets this text before it returns. No event is pumped in between, so the download
    // can't have moved on yet.
    EXPECT_EQ(Status(kE2B), "Downloading vision component (1.0 GB)...");
    EXPECT_EQ(Button(kE2B), "Cancel");
    ASSERT_TRUE(cvtest::WaitUntil([&] { return dialog.ActiveRow() == -1; }, cvtest::kLongWait));
    EXPECT_EQ(Status(kE2B), "\xE2\x9C\x93 Downloaded successfully");
    EXPECT_EQ(Button(kE2B), "\xE2\x9C\x93 Downloaded");
    EXPECT_FALSE(Widgets(kE2B).button->IsEnabled());
    EXPECT_EQ(Requests(kE2B, false), 0u);
    EXPECT_GE(Requests(kE2B, true), 1u);
    EXPECT_EQ(cvtest::ReadFile(modelPath), "GGUF already here");
    EXPECT_EQ(cvtest::ReadFile(CatalogueProjectorPath(m)).size(), 100000u);
    EXPECT_TRUE(dialog.SomethingDownloaded());
    // Outside the first run a completed row starts no closing timer and reports no model path,
    // though SomethingDownloaded() is true.
    EXPECT_FALSE(dialog.CloseTimerRunning());
    EXPECT_TRUE(dialog.DownloadedModelPath().empty());
}

TEST_F(ModelDownloaderDialogTest, AFailedProjectorKeepsTheModelAndRetryFetchesOnlyTheProjector) {
    const DownloadableModel& m = Row(kE4B);
    Serve(kE4B);
    // The model is served and its projector answers 404, so the first file succeeds and the second
    // fails within one click.
    s_hub->AddStatus(Target(m, m.projectorFileName), 404, "Not Found");
    ModelDownloaderDialog& dialog = Open(false);
    Click(kE4B);
    ASSERT_TRUE(cvtest::WaitUntil([&] { return dialog.ActiveRow() == -1; }, cvtest::kLongWait));
    // rfind with position 0 matches only at the start, so this asks whether the text begins with
    // "Error: " and leaves the rest open.
    EXPECT_EQ(Status(kE4B).rfind("Error: ", 0), 0u) << Status(kE4B);
    EXPECT_EQ(Button(kE4B), "Retry");
    EXPECT_TRUE(cvtest::Exists(CatalogueModelPath(m)));
    EXPECT_FALSE(cvtest::Exists(CatalogueProjectorPath(m)));
    // The settings dialog learns of the model file although the row is not complete.
    EXPECT_TRUE(dialog.SomethingDownloaded());
    EXPECT_TRUE(dialog.IsShown());

    // The count is taken before the retry, as the first download already made requests for the
    // model. It must be the same afterwards.
    const size_t modelRequests = Requests(kE4B, false);
    ServeProjector(kE4B);
    Click(kE4B);
    ASSERT_TRUE(cvtest::WaitUntil([&] { return dialog.ActiveRow() == -1; }, cvtest::kLongWait));
    EXPECT_EQ(Status(kE4B), "\xE2\x9C\x93 Downloaded successfully");
    EXPECT_EQ(Requests(kE4B, false), modelRequests);
    EXPECT_TRUE(cvtest::Exists(CatalogueProjectorPath(m)));
    EXPECT_FALSE(dialog.CloseTimerRunning());  // only the first run closes by itself
}

// Whatever the umask, each way a download can fail leaves behind only
// folders that are the user's own.
TEST_F(ModelDownloaderDialogTest, AfterEveryKindOfFailedDownloadEachFolderIsTheUsersOnly) {
    // With a umask of 0 nothing is masked from the mode a folder is created with. A folder made
    // with the usual 0777 would then stay open to everybody, so 0700 can only come from code that
    // asks for it.
    const mode_t umaskBefore = ::umask(0);
    const DownloadableModel& m = Row(kLlama);
    const std::string target = Target(m, m.fileName);
    const std::string folder = ParentDirectory(CatalogueModelPath(m));
    // If the file went straight into the models folder, the checks below would not cover a folder
    // created for the download itself.
    ASSERT_NE(folder, GetModelsFolder()) << "the row's file has a folder of its own";
    cvtest::HubFile cut = cvtest::PatternFile(200000, "GGUF", 65536);
    // The connection ends after 70000 of the 200000 bytes.
    cut.cutAfter = 70000;
    cvtest::HubFile lying = cvtest::PatternFile(200000, "GGUF", 65536);
    // This answer announces 300000 bytes and sends 200000, so only a comparison with the announced
    // length shows that something is missing.
    lying.length = cvtest::HubFile::Length::kDeclared;
    lying.declaredLength = 300000;
    const struct {
        const char* what;
        std::function<void()> serve;
    } failures[] = {
        {"a missing file", [&] { s_hub->AddStatus(target, 404, "Not Found"); }},
        {"a refusal", [&] { s_hub->AddStatus(target, 403, "Forbidden"); }},
        {"a web page", [&] { s_hub->AddFile(target, cvtest::PatternFile(200000, "<htm", 65536)); }},
        {"an empty body", [&] { s_hub->AddFile(target, cvtest::HubFile()); }},
        {"a cut connection", [&] { s_hub->AddFile(target, cut); }},
        {"a short body", [&] { s_hub->AddFile(target, lying); }},
    };
    ModelDownloaderDialog& dialog = Open(false);
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.what);
        std::error_code ignored;
        // Each round starts without a models folder, so each kind of failure has to create the
        // folders anew. Otherwise later rounds would only look at folders left by the first. With
        // an error_code the call doesn't throw.
        std::filesystem::remove_all(std::filesystem::u8path(GetModelsFolder()), ignored);
        failure.serve();
        Click(kLlama);
        ASSERT_TRUE(cvtest::WaitUntil([&] { return dialog.ActiveRow() == -1; }, cvtest::kLongWait));
        EXPECT_EQ(Status(kLlama).rfind("Error: ", 0), 0u) << Status(kLlama);
        EXPECT_FALSE(cvtest::Exists(CatalogueModelPath(m)));
        // The failed download must have left its folder behind, or the mode check would have
        // nothing of its making to look at.
        ASSERT_TRUE(platform::IsDirectory(folder));
        // The recursive walk doesn't return the folder it starts from, so that one is put in by
        // hand.
        std::vector<std::string> folders = {GetUserDataDir()};
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(std::filesystem::u8path(GetUserDataDir())))
            if (entry.is_directory()) folders.push_back(entry.path().string());
        for (const std::string& path : folders) {
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
            // The mask 07777 keeps the set-id and sticky bits along with the permissions, so 0755
            // fails and so does 02700.
            EXPECT_EQ(st.st_mode & 07777, 0700u) << path;
        }
    }
    ::umask(umaskBefore);
}

TEST_F(ModelDownloaderDialogTest, OneDownloadAtATimeAndCancelDropsItsLateEvents) {
    Serve(kGemma3, 64 * 1024 * 1024, 200);
    ModelDownloaderDialog& dialog = Open(true);
    Click(kGemma3);
    EXPECT_EQ(Status(kGemma3), "Connecting...");
    EXPECT_EQ(Button(kGemma3), "Cancel");
    EXPECT_TRUE(Widgets(kGemma3).progress->IsShown());
    ASSERT_TRUE(cvtest::WaitUntil([&] { return Status(kGemma3) != "Connecting..."; }, cvtest::kLongWait));
    EXPECT_NE(Status(kGemma3).find(" / 64.0 MB  ("), std::string::npos) << Status(kGemma3);

    // A click on another row during a download gives only the message. The running row stays
    // active and the clicked row keeps its button.
    Click(kLlama);
    EXPECT_EQ(m_ui.MessageLines(),
              (std::vector<std::string>{"Download in Progress: Please wait for the current download to "
                                        "finish\nor cancel it before starting another."}));
    EXPECT_EQ(dialog.ActiveRow(), kGemma3);
    EXPECT_EQ(Button(kLlama), "Download");

    // The texts of progress events for the running download.
    const int request = dialog.RequestId();
    // The event carries the request in its int, the percent in its extra long and "done|total" in
    // bytes in its string. 1048576|2097152 is 1.0 MB of 2.0 MB. The handler is called directly and
    // the label read at once, so no real progress event can come between.
    wxCommandEvent progress(EVT_MODEL_DOWNLOAD_PROGRESS);
    progress.SetInt(request);
    progress.SetExtraLong(50);
    progress.SetString("1048576|2097152");
    dialog.OnDownloadProgress(progress);
    EXPECT_EQ(Status(kGemma3), "1.0 MB / 2.0 MB  (50%)");
    EXPECT_EQ(Widgets(kGemma3).progress->GetValue(), 50);
    progress.SetExtraLong(0);
    // Without a "|" there is no total, so the text gives only the amount: 3072 / 1024 is 3.0 KB,
    // with no percent.
    progress.SetString("3072");
    dialog.OnDownloadProgress(progress);
    EXPECT_EQ(Status(kGemma3), "3.0 KB downloaded");

    Click(kGemma3);  // Cancel
    EXPECT_EQ(dialog.ActiveRow(), -1);
    EXPECT_EQ(Status(kGemma3), Row(kGemma3).description);
    EXPECT_EQ(Button(kGemma3), "Download");
    EXPECT_FALSE(Widgets(kGemma3).progress->IsShown());
    // The same event object still holds the cancelled request's number. Neither this progress nor
    // the done event after it may touch the row, or a cancelled model would be marked as
    // downloaded.
    progress.SetExtraLong(90);
    progress.SetString("9|10");
    dialog.OnDownloadProgress(progress);
    wxCommandEvent done(EVT_MODEL_DOWNLOAD_DONE);
    done.SetInt(request);
    dialog.OnDownloadDone(done);
    EXPECT_EQ(Status(kGemma3), Row(kGemma3).description);
    EXPECT_FALSE(Widgets(kGemma3).downloaded);
    EXPECT_FALSE(dialog.SomethingDownloaded());

    // The real worker may have posted events of its own before it stopped. Waiting for it and then
    // pumping shows that those are dropped too.
    ASSERT_TRUE(platform::WaitForWorkers(30000));
    cvtest::Settle();
    EXPECT_EQ(Status(kGemma3), Row(kGemma3).description);
    EXPECT_FALSE(cvtest::Exists(CatalogueModelPath(Row(kGemma3))));
}

TEST_F(ModelDownloaderDialogTest, FirstRunFetchesModelThenProjectorAndClosesWithTheModelPath) {
    const DownloadableModel& m = Row(kE2B);
    Serve(kE2B, 300000);
    ServeProjector(kE2B, 150000);
    // Built without showing, because ShowModal() in RunModal() does that itself.
    Build(true);

    struct Seen {
        std::string status;
        bool timer = false;
        bool modelOnDisk = false;
        bool projectorOnDisk = false;
    };
    std::vector<Seen> afterDone;
    // wxWidgets tries the handler bound last first, so this one runs ahead of the dialog's own.
    // Skip() passes the event on, and CallAfter takes the snapshot once the dialog has dealt with
    // it.
    m_dialog->Bind(EVT_MODEL_DOWNLOAD_DONE, [&](wxCommandEvent& event) {
        event.Skip();  // the dialog handles it first; look once it has
        m_dialog->CallAfter([&] {
            afterDone.push_back({Status(kE2B), m_dialog->CloseTimerRunning(),
                                 cvtest::Exists(CatalogueModelPath(m)),
                                 cvtest::Exists(CatalogueProjectorPath(m))});
        });
    });
    const int result = RunModal([&] { Click(kE2B); });

    EXPECT_EQ(result, ModelDownloaderDialog::kFirstRunDoneResult);
    // One done event comes for each file. After the first the model is on disk and the row is
    // already on the vision component with no timer; only the second starts the closing timer.
    ASSERT_EQ(afterDone.size(), 2u);
    EXPECT_EQ(afterDone[0].status, "Downloading vision component (1.0 GB)...");
    EXPECT_FALSE(afterDone[0].timer);
    EXPECT_TRUE(afterDone[0].modelOnDisk);
    EXPECT_FALSE(afterDone[0].projectorOnDisk);
    EXPECT_EQ(afterDone[1].status, "\xE2\x9C\x93 Downloaded successfully");
    EXPECT_TRUE(afterDone[1].timer);
    EXPECT_TRUE(afterDone[1].projectorOnDisk);
    // The default models folder keeps the model and its projector in a bundle of their own.
    EXPECT_EQ(m_dialog->DownloadedModelPath(),
              GetDefaultModelsDir() + "/google_gemma-4-E2B-it-Q4_K_M/google_gemma-4-E2B-it-Q4_K_M.gguf");
    EXPECT_EQ(cvtest::ReadFile(m_dialog->DownloadedModelPath()).size(), 300000u);
    EXPECT_TRUE(m_dialog->SomethingDownloaded());
}

TEST_F(ModelDownloaderDialogTest, ClosingTheFirstRunByHandGivesAnotherResultAndNoPath) {
    Serve(kLlama, 64 * 1024 * 1024, 200);
    Build(true);
    const int result = RunModal([&] {
        Click(kLlama);
        // This waits inside the modal loop and pumps events there, so the close comes while data
        // is arriving and not while the dialog is still connecting.
        cvtest::WaitUntil([&] { return Status(kLlama) != "Connecting..."; }, cvtest::kLongWait);
        m_dialog->Close();  // the title bar's close box
    });
    EXPECT_NE(result, ModelDownloaderDialog::kFirstRunDoneResult);
    EXPECT_TRUE(m_dialog->DownloadedModelPath().empty());
    EXPECT_FALSE(m_dialog->SomethingDownloaded());
    // Closing cancelled the running download while the dialog still exists.
    ASSERT_TRUE(platform::WaitForWorkers(30000));
    EXPECT_FALSE(cvtest::Exists(CatalogueModelPath(Row(kLlama))));

    // The footer's Close ends a first run the same way.
    m_dialog.reset();
    Build(true);
    EXPECT_EQ(
        RunModal([&] { cvtest::ClickButton(dynamic_cast<wxButton*>(m_dialog->FindWindow(wxID_CANCEL))); }),
        wxID_CANCEL);
    EXPECT_TRUE(m_dialog->DownloadedModelPath().empty());
}

TEST_F(ModelDownloaderDialogTest, AnOverrideFolderTakesTheFileDirectly) {
    // Written before the dialog is built. With an override the model gets no bundle folder of its
    // own, so the folder must list just the file, with no partial file left over.
    WriteModelsFolderOverride(m_dir);
    Serve(kGemma3);
    ModelDownloaderDialog& dialog = Open(false);
    Click(kGemma3);
    ASSERT_TRUE(cvtest::WaitUntil([&] { return dialog.ActiveRow() == -1; }, cvtest::kLongWait));
    EXPECT_EQ(Status(kGemma3), "\xE2\x9C\x93 Downloaded successfully");
    EXPECT_EQ(cvtest::ListDir(m_dir), (std::vector<std::string>{Row(kGemma3).fileName}));
    // Built again, the row knows it is complete.
    m_dialog.reset();
    Open(false);
    EXPECT_TRUE(Widgets(kGemma3).downloaded);
    EXPECT_EQ(Button(kGemma3), "\xE2\x9C\x93 Downloaded");
    EXPECT_FALSE(Widgets(kGemma3).button->IsEnabled());
    // A row found complete when the dialog is built shows its description; the success line
    // belongs to a download made in that same dialog.
    EXPECT_EQ(Status(kGemma3), Row(kGemma3).description);
}

}  // namespace
