// A window on a llama-server that the model service really launched (the
// stand-in, found through the LlamaServerPath setting, on a free port): it
// reports ready or the explained failure, its requests carry the launch's
// key, and closing the last window ends the server.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/fileconf.h>

#include "app/app_config.h"
#include "app/my_app.h"
#include "frame/bench_command.h"
#include "frame/my_frame.h"
#include "models/model_service.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/free_port.h"
#include "tests/support/llama_standin_script.h"
#include "tests/support/gui_test.h"
#include "widgets/chat_input_ctrl.h"

namespace {

class LocalServerWindowTest : public cvtest::FrameWindowTest {
protected:
    void SetUp() override {
        FrameWindowTest::SetUp();
        ASSERT_TRUE(cvtest::UseLlamaStandin(*m_records));
        m_model = m_home->Sub("models/Launch-Model-Q4.gguf");
        cvtest::MakeDirs(m_home->Sub("models"));
        cvtest::WriteFile(m_model, "GGUF");
    }
    void TearDown() override {
        FrameWindowTest::TearDown();
        cvtest::StopUsingLlamaStandin();
    }
    void Script(const std::string& lines) {
        cvtest::WriteFile(m_records->Sub("script.txt"), "record_dir=" + m_records->Path() + "\n" + lines);
    }
    // What choosing the model does, on a free port instead of the usual one.
    void Choose() {
        LocalServerLaunchOptions options =
            ModelService::LaunchOptionsFromSettings(wxGetApp().m_appState.get());
        options.port = cvtest::FreeLoopbackPort();
        wxGetApp().m_modelService->RequestLocalModel(m_model, options);
    }
    std::string m_model;
};

}  // namespace

TEST_F(LocalServerWindowTest, TheLaunchedServerGetsReadyAndBenchRequestsCarryItsKey) {
    Script("health_503_ms=500\n");
    m_frame = NewWindow();
    m_frame->Show(true);
    cvtest::Settle();
    Choose();
    ModelService* service = wxGetApp().m_modelService.get();
    ASSERT_TRUE(
        cvtest::WaitUntil([service] { return service->IsModelActive(); }, std::chrono::milliseconds(20000)))
        << Transcript();
    ASSERT_TRUE(cvtest::WaitUntil([this] {
        return Transcript().find("Launch-Model-Q4 ready.") != std::string::npos;
    })) << Transcript();
    const pid_t server = service->Server().ServerPid();
    ASSERT_GT(server, 0);

    m_frame->Bench()->HandleCommand("2");
    ASSERT_TRUE(cvtest::WaitUntil([this] { return Transcript().find("Saved: ") != std::string::npos; },
                                  std::chrono::milliseconds(30000)))
        << Transcript();
    const std::string requests = cvtest::ReadFile(m_records->Sub("requests.txt"));
    EXPECT_NE(requests.find("POST /v1/chat/completions auth=ok"), std::string::npos) << requests;
    std::istringstream lines(requests);
    std::string line;
    while (std::getline(lines, line)) EXPECT_NE(line.find(" auth=ok"), std::string::npos) << line;

    // The last window closing ends the server.
    CloseWindow(m_frame);
    EXPECT_FALSE(service->Server().IsServerRunning());
    EXPECT_TRUE(::kill(server, 0) == -1 && errno == ESRCH);
}

TEST_F(LocalServerWindowTest, AFailedLaunchIsShownWithItsExplanation) {
    Script(
        "log=llama_model_load: error loading model: unknown model architecture: "
        "'FooArch'\nexit_after_ms=0\n");
    m_frame = NewWindow();
    m_frame->Show(true);
    cvtest::Settle();
    Choose();
    ASSERT_TRUE(cvtest::WaitUntil(
        [this] {
            return Transcript().find("Server error: llama-server exited (code 1) before becoming ready.") !=
                   std::string::npos;
        },
        std::chrono::milliseconds(20000)))
        << Transcript();
    EXPECT_NE(Transcript().find("This model uses the 'FooArch' architecture"), std::string::npos);
    EXPECT_FALSE(wxGetApp().m_modelService->IsModelActive());

    // A send after the failure starts the same request again instead of
    // waiting for a launch that never comes.
    const std::string port = std::to_string(wxGetApp().m_modelService->Server().RequestedOptions().port);
    TypeAndSend("hello");
    ASSERT_TRUE(cvtest::WaitUntil(
        [this] {
            return Transcript().find("Your queued message was not sent because the model failed to load.") !=
                   std::string::npos;
        },
        std::chrono::milliseconds(20000)))
        << Transcript();
    const std::string launches = cvtest::ReadFile(m_records->Sub("launches.jsonl"));
    EXPECT_EQ(std::count(launches.begin(), launches.end(), '\n'), 2) << launches;
    // Both on the request's own port, not the default one.
    const std::string portArg = "\"--port\",\"" + port + "\"";
    const size_t first = launches.find(portArg);
    ASSERT_NE(first, std::string::npos) << launches;
    EXPECT_NE(launches.find(portArg, first + 1), std::string::npos) << launches;
    EXPECT_EQ(m_frame->Input()->GetValue(), "hello");
}
