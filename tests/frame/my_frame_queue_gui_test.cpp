// A message sent while the conversation's local model loads waits in the
// composer, and goes once the model is ready and its tool protocol known, or
// after the protocol wait runs out.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/timer.h>

#include "app/app_state.h"
#include "app/events.h"
#include "app/my_app.h"
#include "frame/model_switcher.h"
#include "frame/my_frame.h"
#include "frame/send_controller.h"
#include "platform/unique_fd.h"
#include "models/model_service.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "widgets/chat_input_ctrl.h"

using cvtest::FrameWindowTest;

namespace {

// A loopback port that takes connections and never answers, so the tool
// protocol probe sent to it waits; -1 on failure.
int ListenSilently(platform::UniqueFd& socketFd) {
    socketFd = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socketFd.Get() < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(socketFd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(socketFd.Get(), 4) != 0 ||
        ::getsockname(socketFd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    return ntohs(address.sin_port);
}

}  // namespace

TEST_F(FrameWindowTest, QueuedSendGoesWhenTheProtocolWaitRunsOut) {
    ASSERT_TRUE(m_standin.Start({"--text", "local answer"}, m_records->Path()));
    const std::string model = m_home->Sub("models/Local-Model-Q4.gguf");
    cvtest::MakeDirs(m_home->Sub("models"));
    cvtest::WriteFile(model, "GGUF");
    AppState* app = wxGetApp().m_appState.get();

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

    // The local server reports ready (as its health thread would); the
    // launch's own events are stale by then. It runs with --jinja, so the
    // tool protocol is probed, and its port never answers; chats go to the
    // stand-in.
    platform::UniqueFd silent;
    const int silentPort = ListenSilently(silent);
    ASSERT_GT(silentPort, 0);
    ModelService* service = wxGetApp().m_modelService.get();
    LocalServerManager& server = service->Server();
    server.SetLoadedModelForTest(model);
    server.SetPortForTest(silentPort);
    server.SetGenerationForTest(server.Generation() + 1);
    wxCommandEvent ready(EVT_LOCAL_SERVER_READY);
    ready.SetExtraLong(server.Generation());
    service->OnServerEvent(ready);
    ASSERT_TRUE(service->IsModelActive());
    ChatTarget local = app->ActiveTarget();
    local.baseUrl = m_standin.BaseUrl();
    local.isLocal = true;
    app->SetActiveEndpoint(local);
    ASSERT_TRUE(cvtest::WaitUntil([frame] { return frame->Sender()->QueuedAwaitingProtocol(); }))
        << Transcript();
    EXPECT_TRUE(frame->Sender()->SendQueued());
    TypeAndSend("hello local");
    EXPECT_NE(
        Transcript().find("Model is ready \xE2\x80\x94 finishing setup, your message will send in a moment."),
        std::string::npos);
    EXPECT_TRUE(RecordedBody(1).empty());

    // The probe never reports: the wait's own timer event sends with xml.
    wxTimer wait(frame, SendController::kProtocolWaitTimerId);
    wxTimerEvent timeout(wait);
    frame->GetEventHandler()->ProcessEvent(timeout);
    EXPECT_FALSE(frame->Sender()->SendQueued());
    EXPECT_EQ(frame->ButtonSet().send->GetLabel(), "Send");
    ASSERT_TRUE(WaitIdle());
    EXPECT_NE(RecordedBody(1).find("hello local"), std::string::npos);
    EXPECT_NE(Transcript().find("local answer"), std::string::npos);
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
