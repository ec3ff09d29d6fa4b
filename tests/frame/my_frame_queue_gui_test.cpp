// A message sent while the conversation's local model loads waits in the
// composer, and goes once the model is ready and its tool protocol known, or
// after the protocol wait runs out.

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/timer.h>

#include "app/app_state.h"
#include "app/events.h"
#include "app/my_app.h"
#include "frame/model_switcher.h"
#include "frame/my_frame.h"
#include "frame/send_controller.h"
#include "models/model_service.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "widgets/chat_input_ctrl.h"

using cvtest::FrameWindowTest;

TEST_F(FrameWindowTest, QueuedSendGoesWhenTheProtocolWaitRunsOut) {
    // The launch gets ready, and its server holds the tool protocol probe's
    // question, so the probe does not answer yet.
    UseLocalStandin({"hold=/props"});
    const std::string model = m_home->Sub("models/Local-Model-Q4.gguf");
    cvtest::MakeDirs(m_home->Sub("models"));
    cvtest::WriteFile(model, "GGUF");

    MyFrame* frame = NewWindow();
    m_frame = frame;
    frame->Show(true);
    cvtest::Settle();
    // The chat's own model, outside the models folder, as opening it selects it.
    frame->Switcher()->SetCurrentModelId(model);

    TypeAndSend("hello local");
    EXPECT_TRUE(frame->Sender()->SendQueued());
    EXPECT_EQ(frame->ButtonSet().send->GetLabel(), "Queued");
    EXPECT_FALSE(frame->ButtonSet().send->IsEnabled());
    EXPECT_NE(Transcript().find("Loading Local-Model-Q4\xE2\x80\xA6 your message will send when it's ready."),
              std::string::npos)
        << Transcript();
    EXPECT_EQ(frame->Input()->GetValue(), "hello local");
    TypeAndSend("hello local");
    EXPECT_NE(
        Transcript().find("Model is still loading \xE2\x80\x94 your message will send when it's ready."),
        std::string::npos);

    ModelService* service = wxGetApp().m_modelService.get();
    ASSERT_TRUE(cvtest::WaitUntil([frame] { return frame->Sender()->QueuedAwaitingProtocol(); }))
        << Transcript();
    EXPECT_TRUE(service->IsModelActive());
    EXPECT_TRUE(frame->Sender()->SendQueued());
    TypeAndSend("hello local");
    EXPECT_NE(
        Transcript().find("Model is ready \xE2\x80\x94 finishing setup, your message will send in a moment."),
        std::string::npos);
    EXPECT_TRUE(RecordedBody(1).empty());

    // The probe has not reported: the wait's own timer event sends with xml.
    wxTimer wait(frame, SendController::kProtocolWaitTimerId);
    wxTimerEvent timeout(wait);
    frame->GetEventHandler()->ProcessEvent(timeout);
    EXPECT_FALSE(frame->Sender()->SendQueued());
    EXPECT_EQ(frame->ButtonSet().send->GetLabel(), "Send");
    ASSERT_TRUE(WaitIdle());
    EXPECT_NE(RecordedBody(1).find("hello local"), std::string::npos);
    EXPECT_NE(Transcript().find("Once word1"), std::string::npos) << Transcript();
}

TEST_F(FrameWindowTest, MissingSavedModelIsReportedOnce) {
    const std::string model = m_home->Sub("models/gone.gguf");
    MyFrame* frame = NewWindow();
    m_frame = frame;
    frame->Show(true);
    cvtest::Settle();
    // The chat's deferred model, deleted since it was chosen.
    frame->Switcher()->SetCurrentModelId(model);
    TypeAndSend("hello");
    EXPECT_FALSE(frame->Sender()->SendQueued());
    EXPECT_NE(
        Transcript().find("The saved model for this conversation was not found. Choose a model from Settings "
                          "or the model pill, then send again."),
        std::string::npos);
    EXPECT_EQ(frame->Input()->GetValue(), "hello");
    // Nothing loads now: the window says so instead of asking to wait.
    TypeAndSend("hello");
    EXPECT_NE(
        Transcript().find("gone is not loaded: choose a model from the model pill or Settings \xE2\x86\x92 "
                          "Download models, then send again."),
        std::string::npos)
        << Transcript();
    EXPECT_EQ(Transcript().find("Server is still loading the model."), std::string::npos);
}
