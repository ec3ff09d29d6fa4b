// Closing a window while its reply streams: the request is cancelled first,
// an empty reply placeholder is dropped, then the conversation is saved.

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "app/my_app.h"
#include "conversation/chat_history.h"
#include "frame/my_frame.h"
#include "models/model_service.h"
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
    MyFrame* frame = OpenWindowOnStandin({"--text", text, "--pieces", "60", "--delay-ms", "50"});
    ASSERT_NE(frame, nullptr);
    TypeAndSend("hello");
    cvtest::PumpEvents(700);
    const std::string path = frame->History()->GetFilePath();
    ASSERT_FALSE(path.empty());
    CloseWindow(frame);

    Poco::JSON::Array::Ptr messages = FileMessages(path);
    ASSERT_EQ(messages->size(), 2u);
    const std::string saved = messages->getObject(1)->getValue<std::string>("content");
    EXPECT_FALSE(saved.empty());
    EXPECT_EQ(text.compare(0, saved.size(), saved), 0);
    // The server saw its client go.
    cvtest::PumpEvents(300);
}

TEST_F(FrameWindowTest, ClosingBeforeAnyTextKeepsNoEmptyAssistantMessage) {
    MyFrame* frame = OpenWindowOnStandin({"--head-delay-ms", "-1"});
    ASSERT_NE(frame, nullptr);
    TypeAndSend("hello");
    cvtest::PumpEvents(300);
    ASSERT_EQ(frame->BusyState(), 1);
    ASSERT_TRUE(frame->History()->IsLastAssistantEmpty());
    const std::string path = frame->History()->GetFilePath();
    CloseWindow(frame);

    Poco::JSON::Array::Ptr messages = FileMessages(path);
    ASSERT_EQ(messages->size(), 1u);
    EXPECT_EQ(messages->getObject(0)->getValue<std::string>("role"), "user");
    EXPECT_EQ(cvtest::ReadFile(path).find("\"assistant\""), std::string::npos);
}

TEST_F(FrameWindowTest, LastWindowClosedStopsTheModelService) {
    MyFrame* first = OpenWindowOnStandin({"--text", "x"});
    ASSERT_NE(first, nullptr);
    first->OpenNewWindow();
    cvtest::PumpEvents(300);
    ModelService* service = wxGetApp().m_modelService.get();
    ASSERT_EQ(service->m_sinks.size(), 2u);
    MyFrame* second = nullptr;
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* frame = dynamic_cast<MyFrame*>(window); frame && frame != first) second = frame;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetPosition(), first->GetPosition() + wxPoint(48, 48));

    CloseWindow(first);
    EXPECT_EQ(service->m_sinks.size(), 1u);
    EXPECT_TRUE(service->m_modelActive);
    CloseWindow(second);
    EXPECT_TRUE(service->m_sinks.empty());
    EXPECT_FALSE(service->m_modelActive);
    EXPECT_EQ(service->m_state, kModelServiceStopped);
    EXPECT_FALSE(service->m_server->IsServerRunning());
}
