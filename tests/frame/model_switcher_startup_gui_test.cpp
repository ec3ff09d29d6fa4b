// The first window's start: a remote last selection, else the Model setting
// or the first model file, loaded on the stand-in llama-server; without any
// model the first-run downloader, whose file is loaded and ends the first
// run once it is ready.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/glyphs.h"
#include "models/dialogs/model_downloader_dialog.h"
#include "models/dialogs/model_manager_dialog.h"
#include "tests/frame/switcher_window_fixture.h"
#include "tests/widgets/screen_grab.h"

using cvtest::SwitcherWindowTest;

TEST_F(SwitcherWindowTest, AFailedRemoteSelectionShowsItsErrorAndTheModelSettingLoads) {
    AddModel("Alpha-Q4.gguf");
    const std::string beta = AddModel("Beta-Q4.gguf");
    State().SaveLastSelection("remote:gone/gpt-4");
    State().SetModel(beta);
    State().SetContextLength(4096);
    State().SetKvCacheQ8(false);
    Open();
    ASSERT_TRUE(WaitForText("Beta-Q4 ready.")) << Transcript();
    // Launched with the settings, on the injected port.
    const std::string launch = cvtest::ReadFile(m_records->Sub("launches.jsonl"));
    const int port = Service().Server().LaunchPort();
    ASSERT_NE(port, kLocalServerPort);
    EXPECT_NE(launch.find("\"--port\",\"" + std::to_string(port) + "\",\"-c\",\"4096\""), std::string::npos)
        << launch;
    EXPECT_NE(launch.find("\"-ngl\",\"-1\",\"--flash-attn\",\"on\""), std::string::npos) << launch;
    EXPECT_EQ(launch.find("q8_0"), std::string::npos) << launch;
    const std::string transcript = Transcript();
    const size_t error = transcript.find("Unknown remote endpoint: gone");
    ASSERT_NE(error, std::string::npos) << transcript;
    EXPECT_LT(error, transcript.find("Loading Beta-Q4..."));
    EXPECT_EQ(LaunchedModels(), std::vector<std::string>{beta});
    EXPECT_EQ(Service().SelectedModel(), beta);
    EXPECT_TRUE(DotLit(m_frame));
    EXPECT_EQ(PillText(m_frame), "Beta-Q4");
}

TEST_F(SwitcherWindowTest, AModelSettingNamingADeletedFileLoadsAndStoresTheFirstFile) {
    const std::string alpha = AddModel("Alpha-Q4.gguf");
    AddModel("Beta-Q4.gguf");
    State().SetModel(JoinPath(m_modelsFolder, "Deleted-Q4.gguf"));
    State().SaveSettings();
    Open();
    ASSERT_TRUE(WaitForText("Alpha-Q4 ready.")) << Transcript();
    EXPECT_NE(Transcript().find("Loading Alpha-Q4..."), std::string::npos);
    EXPECT_EQ(LaunchedModels(), std::vector<std::string>{alpha});
    EXPECT_EQ(StoredModelSetting(), alpha);
}

TEST_F(SwitcherWindowTest, WithoutModelsTheStartExplainsWhereModelsGo) {
    // A new user who closes the downloader.
    SetFirstRunPending();
    m_switcherUi.OnDownloader([] { return ModelSwitcherUi::DownloaderOutcome{wxID_CANCEL, ""}; });
    Open();
    EXPECT_EQ(m_switcherUi.downloaderRuns, 1);
    EXPECT_TRUE(
        Shows("No model installed yet.\n\nCorvantis needs a local AI model before you can start "
              "chatting.\nYou can return to the model downloader any time by clicking\nthe model name at "
              "the top of the window, or by opening\nSettings " GLYPH_RIGHT_ARROW
              " Download Models.\n\nModels are saved to:\n" +
              m_modelsFolder + "\n"))
        << Transcript();
    EXPECT_TRUE(IsFirstRunPending());
    EXPECT_FALSE(DotLit(m_frame));
    // No model at all: the pill names its state, whole.
    EXPECT_EQ(PillText(m_frame), "No model");
    wxWindow* label = m_frame->Switcher()->ModelLabel();
    EXPECT_GE(label->GetMinSize().x, label->GetTextExtent("No model").x);

    // A returning user without models is told how to get one.
    State().MarkFirstRunCompleted();
    m_frame->Switcher()->EnsureModelOnStartup();
    EXPECT_EQ(m_switcherUi.downloaderRuns, 1);
    EXPECT_TRUE(Shows(
        "No models found.\n\nTo get started:\n1. Download a model through Settings " GLYPH_RIGHT_ARROW
        " Download Models\n2. Or drop a .gguf file into: " +
        m_modelsFolder + "\n3. Open Settings to select it\n\nThe models folder has been created for you.\n"))
        << Transcript();
    EXPECT_TRUE(LaunchedModels().empty());
}

// Tried as a new user would: the downloader fetches a model, the window
// loads it, and the first run ends with its ready event. CV_SAVE_SHOTS names
// a folder for the screenshot.
TEST_F(SwitcherWindowTest, TheFirstStartLoadsTheDownloadedModelAndEndsTheFirstRunWhenItIsReady) {
    SetFirstRunPending();
    cvtest::WriteLlamaStandinScript(*m_records, {"health_503_ms=1500"});
    std::string downloaded;
    m_switcherUi.OnDownloader([&] {
        downloaded = AddModel("Llama 3.1 8B Instruct Q4_K_M.gguf");
        return ModelSwitcherUi::DownloaderOutcome{wxID_OK, downloaded};
    });
    Open();
    EXPECT_EQ(m_switcherUi.downloaderRuns, 1);
    ASSERT_NE(Transcript().find("Loading Llama 3.1 8B Instruct Q4_K_M..."), std::string::npos)
        << Transcript();
    EXPECT_EQ(StoredModelSetting(), downloaded);
    // Loading is not enough: the model must answer first.
    EXPECT_TRUE(IsFirstRunPending());
    EXPECT_FALSE(DotLit(m_frame));

    ASSERT_TRUE(WaitForText("Llama 3.1 8B Instruct Q4_K_M ready.")) << Transcript();
    EXPECT_FALSE(IsFirstRunPending());
    EXPECT_EQ(LaunchedModels(), std::vector<std::string>{downloaded});
    EXPECT_EQ(PillText(m_frame), "Llama-3.1-8B-Instruct " GLYPH_MIDDLE_DOT " Q4_K_M");
    ASSERT_TRUE(DotLit(m_frame));

    m_frame->Raise();
    cvtest::Settle();
    StatusDot* dot = m_frame->Switcher()->Dot();
    const wxImage lit = cvtest::GrabWindow(dot);
    ASSERT_TRUE(lit.IsOk());
    EXPECT_EQ(cvtest::PixelAt(lit, lit.GetWidth() / 2, lit.GetHeight() / 2), dot->m_activeColour);
    if (const char* folder = std::getenv("CV_SAVE_SHOTS")) {
        const wxImage shot = cvtest::GrabWindow(m_frame);
        ASSERT_TRUE(shot.IsOk());
        shot.SaveFile(std::string(folder) + "/first_start_model_pill.png", wxBITMAP_TYPE_PNG);
    }
}

// Without a scripted switcher UI the window opens the real dialogs, through
// its UiServices like every other modal dialog.
TEST_F(SwitcherWindowTest, TheProductOpensTheRealDownloaderAndModelManager) {
    SetFirstRunPending();
    m_ui.ReplyModal([](wxDialog& dialog) {
        EXPECT_NE(dynamic_cast<ModelDownloaderDialog*>(&dialog), nullptr);
        return wxID_CANCEL;
    });
    m_frame = NewWindow();
    m_frame->Show(true);
    cvtest::Settle();
    ASSERT_EQ(m_ui.modals.size(), 1u);
    EXPECT_EQ(m_ui.modals[0].title, "Welcome to Corvantis");
    EXPECT_TRUE(Shows("No model installed yet."));

    m_ui.ReplyModal([](wxDialog& dialog) {
        EXPECT_NE(dynamic_cast<ModelManagerDialog*>(&dialog), nullptr);
        return wxID_CLOSE;
    });
    Release(m_frame->Switcher()->ModelLabel(), wxEVT_RIGHT_UP);
    ASSERT_EQ(m_ui.modals.size(), 2u);
    EXPECT_EQ(m_ui.modals[1].title, "Manage Models");
}
