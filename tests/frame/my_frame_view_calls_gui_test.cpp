// What one turn asks of a real window: the session of a real MyFrame talks
// to a recording view that counts every call and passes it on to the
// window's own view. A plain chat turn and an agent turn with one tool call
// against the stand-in server each ask for their inputs once.

#include <iostream>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "agent/agent_loop.h"
#include "app/app_state.h"
#include "app/my_app.h"
#include "frame/my_frame.h"
#include "session/chat_session.h"
#include "session/chat_session_view.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "tools/web/reminder_store.h"

using cvtest::FrameWindowTest;

namespace {

// Counts each call by name, then lets the window's view answer it.
class RecordingView : public ChatSessionView {
public:
    explicit RecordingView(ChatSessionView& real) : m_real(real) {}

    void ShowBusy(bool busy) override {
        Count("ShowBusy");
        m_real.ShowBusy(busy);
    }
    void ShowApprovalPending(bool pending) override {
        Count("ShowApprovalPending");
        m_real.ShowApprovalPending(pending);
    }
    void ClearComposer() override {
        Count("ClearComposer");
        m_real.ClearComposer();
    }
    void SaveConversation() override {
        Count("SaveConversation");
        m_real.SaveConversation();
    }
    bool SaveConversationDurably() override {
        Count("SaveConversationDurably");
        return m_real.SaveConversationDurably();
    }
    void UpdateThinkingPill() override {
        Count("UpdateThinkingPill");
        m_real.UpdateThinkingPill();
    }
    void UpdateContextMeter() override {
        Count("UpdateContextMeter");
        m_real.UpdateContextMeter();
    }
    void ShowConnectionLost() override {
        Count("ShowConnectionLost");
        m_real.ShowConnectionLost();
    }
    void SkillsChanged() override {
        Count("SkillsChanged");
        m_real.SkillsChanged();
    }
    TurnInputs AskTurnInputs() override {
        Count("AskTurnInputs");
        return m_real.AskTurnInputs();
    }
    void AgentLoopEnded(AgentStopReason reason) override {
        Count("AgentLoopEnded");
        m_real.AgentLoopEnded(reason);
    }
    std::string SetupConnection(const std::string& provider, const std::string& modelQuery) override {
        Count("SetupConnection");
        return m_real.SetupConnection(provider, modelQuery);
    }

    int Calls(const std::string& name) const {
        const auto found = m_calls.find(name);
        return found == m_calls.end() ? 0 : found->second;
    }
    int AllCalls() const {
        int n = 0;
        for (const auto& [name, count] : m_calls) n += count;
        return n;
    }
    std::string CallsText() const {
        std::string text;
        for (const auto& [name, count] : m_calls) text += name + "=" + std::to_string(count) + " ";
        return text;
    }
    void Reset() { m_calls.clear(); }

private:
    void Count(const std::string& name) { ++m_calls[name]; }

    ChatSessionView& m_real;
    std::map<std::string, int> m_calls;
};

class ViewCallsTest : public FrameWindowTest {
protected:
    void SetUp() override {
        FrameWindowTest::SetUp();
        m_wrapView = [this](ChatSessionView& real) {
            auto view = std::make_unique<RecordingView>(real);
            m_view = view.get();
            return std::unique_ptr<ChatSessionView>(std::move(view));
        };
        ReminderStore::Instance().Reset();
    }
    void TearDown() override {
        FrameWindowTest::TearDown();
        ReminderStore::Instance().Reset();
    }
    // One turn from Enter to idle, counted from the moment it is typed.
    void Turn(const std::string& text, const std::string& name) {
        ASSERT_NE(m_view, nullptr);
        m_view->Reset();
        TypeAndSend(text);
        ASSERT_TRUE(WaitIdle());
        std::cout << name << ": " << m_view->AllCalls() << " calls: " << m_view->CallsText() << "\n";
    }

    RecordingView* m_view = nullptr;  // owned by the window
};

}  // namespace

TEST_F(ViewCallsTest, APlainChatTurnAsksTheWindowForItsInputsOnce) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "Hello from the window."});
    ASSERT_NE(frame, nullptr);
    ASSERT_FALSE(frame->View()->AgentMode());
    Turn("hi", "chat turn");
    EXPECT_NE(Transcript().find("Hello from the window."), std::string::npos) << Transcript();
    EXPECT_EQ(m_view->Calls("AskTurnInputs"), 1) << m_view->CallsText();
    // The window was told the turn began and ended, and saved it.
    EXPECT_EQ(m_view->Calls("ShowBusy"), 2) << m_view->CallsText();
    EXPECT_EQ(m_view->Calls("ClearComposer"), 1) << m_view->CallsText();
    EXPECT_GE(m_view->Calls("SaveConversation"), 1) << m_view->CallsText();
    EXPECT_NE(RecordedBody(1).find("hi\",\"role\":\"user\""), std::string::npos) << RecordedBody(1);
}

TEST_F(ViewCallsTest, AnAgentTurnWithOneToolCallAsksTheWindowForItsInputsOnce) {
    wxGetApp().m_appState->SetAgentDefaultOn(true);
    MyFrame* frame = OpenWindowOnStandin(
        {"--text", "Checking. <tool_call><name>reminder_list</name><args></args></tool_call>", "--then",
         "--text", "None are set."});
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->View()->AgentMode());
    Turn("any reminders?", "agent turn");
    EXPECT_NE(Transcript().find("None are set."), std::string::npos) << Transcript();
    // Two requests: the call's result went back to the model.
    EXPECT_NE(RecordedBody(2).find("reminder"), std::string::npos) << RecordedBody(2);
    EXPECT_FALSE(frame->Session().Agent()->IsActive());
    EXPECT_EQ(m_view->Calls("AskTurnInputs"), 1) << m_view->CallsText();
    EXPECT_EQ(m_view->Calls("AgentLoopEnded"), 1) << m_view->CallsText();
}
