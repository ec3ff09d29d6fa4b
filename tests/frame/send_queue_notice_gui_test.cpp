// A new user with no model downloaded and no connection sends a message: the
// window tells them that no model is chosen and where to choose one, instead
// of asking them to wait for a load that never started. CV_SAVE_SHOTS names
// a folder for the screenshot.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/my_app.h"
#include "frame/my_frame.h"
#include "frame/send_controller.h"
#include "models/model_service.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/widgets/screen_grab.h"
#include "widgets/chat_input_ctrl.h"

using cvtest::FrameWindowTest;

TEST_F(FrameWindowTest, ASendWithNoModelChosenSaysWhereToChooseOne) {
    MyFrame* frame = NewWindow();
    m_frame = frame;
    frame->Show(true);
    ASSERT_TRUE(cvtest::WaitUntil([&] { return Transcript().find("No models found.") != std::string::npos; },
                                  std::chrono::milliseconds(5000)))
        << Transcript();
    ModelService* service = wxGetApp().m_modelService.get();
    ASSERT_TRUE(service->SelectedModel().empty());
    ASSERT_NE(service->State(), kModelServiceLoading);

    for (const char* text : {"hello", "/settings"}) {
        SCOPED_TRACE(text);
        TypeAndSend(text);
        EXPECT_FALSE(frame->Sender()->SendQueued());
        EXPECT_EQ(frame->Input()->GetValue(), text) << "the draft stays for the send that can go";
    }
    const std::string notice =
        "No model is chosen yet: pick one from the model pill, download one in Settings \xE2\x86\x92 "
        "Download "
        "models, or connect to a provider in Settings \xE2\x86\x92 Connections.";
    const std::string transcript = Transcript();
    const size_t first = transcript.find(notice);
    ASSERT_NE(first, std::string::npos) << transcript;
    EXPECT_NE(transcript.find(notice, first + notice.size()), std::string::npos) << "one line for each send";
    EXPECT_EQ(transcript.find("still loading"), std::string::npos) << transcript;

    if (const char* folder = std::getenv("CV_SAVE_SHOTS")) {
        frame->Raise();
        const wxImage shot = cvtest::GrabWindow(frame);
        ASSERT_TRUE(shot.IsOk());
        shot.SaveFile(std::string(folder) + "/no_model_send.png", wxBITMAP_TYPE_PNG);
    }
}
