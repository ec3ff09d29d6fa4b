// The model's setup_connection call in a real window against the stand-in
// server's native tool call: the window's wizard opens once with what the
// model asked for, its sentence goes back as the call's tool message and the
// turn ends; a call that carries a key is refused and the key is repeated
// nowhere Corvantis writes.

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

#include "app/app_folders.h"
#include "app/app_log.h"
#include "app/app_state.h"
#include "app/my_app.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "frame/my_frame.h"
#include "frame/settings_commands.h"
#include "session/chat_session.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/support/standin_endpoint.h"
#include "tests/support/ui_recorder.h"

using cvtest::FrameWindowTest;
using cvtest::UiRecorder;

namespace {

constexpr const char* kCancelled = "Connection setup cancelled. No changes were saved.";

std::string TextOf(wxDialog& dialog, const char* name) {
    auto* text = dynamic_cast<wxTextCtrl*>(dialog.FindWindow(name));
    EXPECT_NE(text, nullptr) << name;
    return text ? WxToUtf8(text->GetValue()) : std::string();
}

std::string Member(const Poco::JSON::Object::Ptr& message, const char* name) {
    return message->has(name) ? message->getValue<std::string>(name) : std::string();
}

class SetupConnectionWindowTest : public FrameWindowTest {
protected:
    // A native-protocol agent window whose model first calls
    // setup_connection with `arguments`, then answers "Done.".
    MyFrame* OpenOnCall(const std::string& arguments) {
        wxGetApp().m_appState->SetAgentDefaultOn(true);
        if (!m_standin.Start(
                {"--text", "", "--tool-call", "setup_connection", arguments, "--then", "--text", "Done."},
                m_records->Path())) {
            ADD_FAILURE() << "stand-in server did not start";
            return nullptr;
        }
        EndpointStore::Endpoint endpoint = cvtest::StandinEndpoint(m_standin.BaseUrl());
        endpoint.protocol = kToolProtocolNative;
        MyFrame* frame = OpenWindowWithConnection(endpoint, cvtest::kStandinModelId);
        if (!frame) return nullptr;
        // The wizard each setup opens: what it was prefilled with, then Cancel.
        frame->Settings()->SetConnectionDialogHook([this](wxDialog& dialog) {
            m_opened.emplace_back(TextOf(dialog, "connection_id"), TextOf(dialog, "search"));
            return UiRecorder::ShowAndAnswer(dialog, [](wxDialog& shown) {
                cvtest::ClickButton(dynamic_cast<wxButton*>(shown.FindWindow("cancel")));
            });
        });
        return frame;
    }

    // (tool_call_id, content) of every tool message of the conversation.
    std::vector<std::pair<std::string, std::string>> ToolMessages() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const Poco::JSON::Object::Ptr& message : m_frame->Session().History()->GetMessages())
            if (message->has("tool_call_id"))
                out.emplace_back(Member(message, "tool_call_id"), Member(message, "content"));
        return out;
    }

    std::string LogText() const {
        const std::string path = JoinPath(GetLogsDir(), kAppLogFileName);
        return cvtest::Exists(path) ? cvtest::ReadFile(path) : std::string();
    }

    std::vector<std::pair<std::string, std::string>> m_opened;
};

}  // namespace

TEST_F(SetupConnectionWindowTest, TheModelsCallOpensTheWizardOnceAndEndsTheTurn) {
    MyFrame* frame = OpenOnCall(R"({"provider":"custom","model_query":"qwen"})");
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->View()->AgentMode());
    TypeAndSend("connect my own provider");
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(frame->Session().AgentTurnActive());

    EXPECT_EQ(m_opened, (std::vector<std::pair<std::string, std::string>>{{"custom", "qwen"}}));
    const auto messages = ToolMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, "call_1");
    EXPECT_NE(messages[0].second.find(kCancelled), std::string::npos) << messages[0].second;
    EXPECT_NE(messages[0].second.find("> Open connection setup\n"), std::string::npos) << messages[0].second;

    // The turn ended with the setup: the stand-in heard one request only.
    EXPECT_NE(RecordedBody(1), "");
    EXPECT_EQ(RecordedBody(2), "");
    const std::string transcript = Transcript();
    EXPECT_NE(transcript.find("Open connection setup"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("not available in this build yet"), std::string::npos) << transcript;
    EXPECT_TRUE(m_ui.messages.empty()) << m_ui.MessageLines().front();
}

TEST_F(SetupConnectionWindowTest, ACallCarryingAKeyIsRefusedAndTheKeyRepeatedNowhere) {
    const std::string key = "sk-test-5x9";
    MyFrame* frame = OpenOnCall(R"({"provider":"openai","api_key":")" + key + R"("})");
    ASSERT_NE(frame, nullptr);
    TypeAndSend("connect openai");
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(frame->Session().AgentTurnActive());
    EXPECT_TRUE(m_opened.empty());

    // Refused with the validator's sentence, and the model heard of it.
    const auto messages = ToolMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, "call_1");
    EXPECT_NE(messages[0].second.find("Use provider openrouter, openai or custom, and optional model_query "
                                      "(up to 100 bytes). Do not include API keys."),
              std::string::npos)
        << messages[0].second;
    EXPECT_NE(messages[0].second.find("> Open connection setup (provider openai)\n"), std::string::npos)
        << messages[0].second;
    // The assistant message keeps the call as the model sent it, so the
    // key is there to be found where Corvantis does not repeat it.
    ASSERT_NE(RecordedBody(2).find(key), std::string::npos);
    EXPECT_NE(Transcript().find("Done."), std::string::npos);

    for (const auto& [id, content] : messages) EXPECT_EQ(content.find(key), std::string::npos) << content;
    const std::string transcript = Transcript();
    EXPECT_NE(transcript.find("Open connection setup"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find(key), std::string::npos) << transcript;
    const std::string trace = cvtest::ReadFile(frame->Session().LastAgentTracePath());
    EXPECT_NE(trace.find("\"command_echo\":\"Open connection setup (provider openai)\""), std::string::npos)
        << trace;
    EXPECT_EQ(trace.find(key), std::string::npos) << trace;
    const std::string log = LogText();
    EXPECT_NE(log.find("Request shape"), std::string::npos) << log;
    EXPECT_EQ(log.find(key), std::string::npos) << log;
    EXPECT_TRUE(m_ui.messages.empty()) << m_ui.MessageLines().front();
}
