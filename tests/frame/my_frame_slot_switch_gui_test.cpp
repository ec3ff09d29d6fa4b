// A window on a launched local server keeps each conversation's KV slot:
// opening another conversation saves the slot of the chat left and then
// restores the slot of the one opened.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/fileconf.h>

#include "app/app_config.h"
#include "app/app_folders.h"
#include "app/my_app.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "frame/conversation_controller.h"
#include "frame/my_frame.h"
#include "models/kv_slot_files.h"
#include "models/model_service.h"
#include "session/chat_session.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/support/free_port.h"
#include "tests/support/llama_standin_script.h"

namespace {

class SlotSwitchWindowTest : public cvtest::FrameWindowTest {
protected:
    void SetUp() override {
        FrameWindowTest::SetUp();
        ASSERT_TRUE(cvtest::UseLlamaStandin(*m_records));
        m_model = m_home->Sub("models/Slot-Model-Q4.gguf");
        cvtest::MakeDirs(m_home->Sub("models"));
        cvtest::WriteFile(m_model, "GGUF");
    }
    void TearDown() override {
        FrameWindowTest::TearDown();
        cvtest::StopUsingLlamaStandin();
    }
    // The slot requests the stand-in received, in order.
    std::vector<std::string> SlotRequests() {
        std::vector<std::string> lines;
        std::istringstream in(cvtest::ReadFile(m_records->Sub("requests.txt")));
        std::string line;
        // rfind with position 0 matches only at the start of a line, so just slot and chat
        // requests are kept; any other request the server logs cannot upset the count or the order
        // compared later.
        while (std::getline(in, line))
            if (line.rfind("POST /slots/", 0) == 0 || line.rfind("POST /v1/chat", 0) == 0)
                lines.push_back(line);
        return lines;
    }
    std::string m_model;
};

}  // namespace

TEST_F(SlotSwitchWindowTest, OpeningAnotherChatSavesTheOneLeftThenRestoresTheOneOpened) {
    m_frame = NewWindow();
    m_frame->Show(true);
    cvtest::Settle();
    LocalServerLaunchOptions options = ModelService::LaunchOptionsFromSettings(wxGetApp().m_appState.get());
    options.port = cvtest::FreeLoopbackPort();
    ModelService* service = wxGetApp().m_modelService.get();
    service->RequestLocalModel(m_model, options);
    ASSERT_TRUE(
        cvtest::WaitUntil([service] { return service->IsModelActive(); }, std::chrono::milliseconds(20000)))
        << Transcript();

    // A new chat owns the slot from its first request.
    TypeAndSend("hello");
    ASSERT_TRUE(WaitIdle());
    const std::string left = m_frame->Session().History()->GetFilePath();
    ASSERT_FALSE(left.empty());
    // The key needs the conversation's file path, hence the check above that the finished turn has
    // given the chat one.
    const std::string leftKey = MakeSlotFileName(m_model, left);
    EXPECT_EQ(service->Server().SlotOwnerKey(), leftKey);

    // A conversation saved earlier, with its slot file.
    ChatHistory other;
    other.AppendUserMessage("earlier question", "", {});
    other.SetTitle("Earlier chat");
    const std::string opened = JoinPath(GetConversationsDir(), "chat_earlier.json");
    ASSERT_TRUE(other.Save(opened, {}, true));
    const std::string openedKey = MakeSlotFileName(m_model, opened);
    // Written before the conversation is loaded, so a slot file for this key already exists when
    // the switch comes to restore it.
    cvtest::WriteFile(JoinPath(GetKvSlotsDir(), openedKey), "<|user|>earlier question");

    ASSERT_TRUE(m_frame->Conversations()->LoadConversation(opened));
    // Three lines are one chat request, one save and one restore; the full comparison below then
    // checks their order.
    ASSERT_TRUE(
        cvtest::WaitUntil([this] { return SlotRequests().size() >= 3; }, std::chrono::milliseconds(20000)));
    const std::vector<std::string> expected{"POST /v1/chat/completions auth=ok",
                                            "POST /slots/0?action=save auth=ok",
                                            "POST /slots/0?action=restore auth=ok"};
    EXPECT_EQ(SlotRequests(), expected);
    // Polled because the file may appear a little after the save request is logged.
    EXPECT_TRUE(cvtest::WaitUntil([&] { return cvtest::Exists(JoinPath(GetKvSlotsDir(), leftKey)); }));
    EXPECT_EQ(service->Server().SlotOwnerKey(), openedKey);
    EXPECT_FALSE(service->Server().IsSlotDirty());
}
