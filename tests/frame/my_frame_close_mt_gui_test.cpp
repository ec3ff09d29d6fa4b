// Closing a window while its reply streams: the request is cancelled first,
// an empty reply placeholder is dropped, then the conversation is saved.

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "app/my_app.h"
#include "conversation/chat_history.h"
#include "frame/my_frame.h"
#include "models/model_service.h"
#include "session/chat_session.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"

using cvtest::FrameWindowTest;

namespace {

Poco::JSON::Array::Ptr FileMessages(const std::string& path) {
    Poco::JSON::Parser parser;
    return parser.parse(cvtest::ReadFile(path)).extract<Poco::JSON::Object::Ptr>()->getArray("messages");
}

}  // namespace

TEST_F(FrameWindowTest, ClosingDuringStreamSavesWhatArrived) {
    std::string text;
    for (int i = 0; i < 60; ++i) text += "part" + std::to_string(i) + " ";
    // Three pieces arrive, then the server holds the rest back until the
    // client goes: the window closes mid-stream whatever the machine's load.
    // The pieces come 20 ms apart, so the worker's 12 ms batching lets at
    // least the first one through before the stall.
    const std::string firstThree = "part0 part1 part2 ";
    MyFrame* frame =
        OpenWindowOnStandin({"--text", text, "--pieces", "60", "--delay-ms", "20", "--stall-after", "3"});
    ASSERT_NE(frame, nullptr);
    TypeAndSend("hello");
    ASSERT_TRUE(cvtest::WaitUntil([frame] { return !frame->Session().History()->GetStreamText().empty(); },
                                  std::chrono::milliseconds(15000)));
    ASSERT_EQ(frame->Session().Busy(), SessionBusy::Generating);
    const std::string path = frame->Session().History()->GetFilePath();
    ASSERT_FALSE(path.empty());
    CloseWindow(frame);

    Poco::JSON::Array::Ptr messages = FileMessages(path);
    ASSERT_EQ(messages->size(), 2u);
    const std::string saved = messages->getObject(1)->getValue<std::string>("content");
    EXPECT_FALSE(saved.empty());
    EXPECT_LE(saved.size(), firstThree.size());
    EXPECT_EQ(firstThree.compare(0, saved.size(), saved), 0);
    // The request was cancelled, not left to run: the server saw its client
    // go before the reply was done.
    const std::string gone = m_records->Sub("clients_gone.txt");
    EXPECT_TRUE(cvtest::WaitUntil([&] { return cvtest::Exists(gone); }, std::chrono::milliseconds(15000)));
    EXPECT_EQ(cvtest::Exists(gone) ? cvtest::ReadFile(gone) : std::string(), "1");
}

TEST_F(FrameWindowTest, ClosingBeforeAnyTextKeepsNoEmptyAssistantMessage) {
    MyFrame* frame = OpenWindowOnStandin({"--head-delay-ms", "-1"});
    ASSERT_NE(frame, nullptr);
    TypeAndSend("hello");
    // The server holds the request and never answers.
    ASSERT_TRUE(
        cvtest::WaitUntil([this] { return !RecordedBody(1).empty(); }, std::chrono::milliseconds(15000)));
    ASSERT_EQ(frame->Session().Busy(), SessionBusy::Generating);
    ASSERT_TRUE(frame->Session().History()->IsLastAssistantEmpty());
    const std::string path = frame->Session().History()->GetFilePath();
    CloseWindow(frame);

    Poco::JSON::Array::Ptr messages = FileMessages(path);
    ASSERT_EQ(messages->size(), 1u);
    EXPECT_EQ(messages->getObject(0)->getValue<std::string>("role"), "user");
    EXPECT_EQ(cvtest::ReadFile(path).find("\"assistant\""), std::string::npos);
}

// The local model's server lives while any window does: closing the last
// one stops it, and its process is gone.
TEST_F(FrameWindowTest, LastWindowClosedStopsTheModelService) {
    const std::string model = m_home->Sub("models/standin.gguf");
    MyFrame* first = OpenWindowOnLocalStandin({}, model);
    ASSERT_NE(first, nullptr);
    ModelService* service = wxGetApp().m_modelService.get();
    const pid_t server = service->Server().ServerPid();
    ASSERT_GT(server, 0);
    ASSERT_TRUE(service->Server().IsServerRunning());
    first->OpenNewWindow();
    ASSERT_TRUE(cvtest::WaitUntil([service] { return service->AttachedWindowCount() == 2u; }));
    MyFrame* second = nullptr;
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* frame = dynamic_cast<MyFrame*>(window); frame && frame != first) second = frame;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetPosition(), first->GetPosition() + wxPoint(48, 48));
    const uint32_t generation = service->Server().Generation();

    CloseWindow(first);
    EXPECT_EQ(service->AttachedWindowCount(), 1u);
    EXPECT_TRUE(service->IsModelActive());
    EXPECT_TRUE(service->Server().IsServerRunning());
    EXPECT_EQ(service->Server().LoadedModel(), model);
    EXPECT_EQ(::kill(server, 0), 0);
    CloseWindow(second);
    EXPECT_TRUE(service->AttachedWindowCount() == 0);
    EXPECT_FALSE(service->IsModelActive());
    EXPECT_EQ(service->State(), kModelServiceStopped);
    EXPECT_FALSE(service->Server().IsServerRunning());
    EXPECT_TRUE(service->Server().LoadedModel().empty());
    EXPECT_GT(service->Server().Generation(), generation);  // the stopped launch's events are stale
    // Stopped and reaped: the pid names no process any more.
    EXPECT_EQ(::kill(server, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}
