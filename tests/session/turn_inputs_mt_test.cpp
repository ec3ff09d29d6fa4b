// What one turn asks of its window: a plain chat turn and an agent turn
// with one tool call, counted call by call on the recording view.

#include <iostream>

#include "tests/session/chat_session_fixture.h"

using namespace session_test;

namespace {

class TurnInputsTest : public ChatSessionTest {
protected:
    void Report(const std::string& turn) {
        std::cout << turn << ": " << m_view.AllCalls() << " calls: " << m_view.CallsText() << "\n";
    }
};

TEST_F(TurnInputsTest, APlainChatTurnCountsItsWindowCalls) {
    m_standin.Enqueue(Streamed({"Hel", "lo."}, 5));
    m_view.ResetCalls();
    Send("hi");
    ASSERT_TRUE(WaitIdle());
    Report("chat turn");
    EXPECT_EQ(m_transcript.m_streamed, "Hello.");
    EXPECT_GE(m_view.Calls("ResolveTarget"), 1);
}

TEST_F(TurnInputsTest, AnAgentTurnWithOneToolCallCountsItsWindowCalls) {
    m_view.m_agentMode = true;
    m_standin.Enqueue(Streamed({"Checking. ", Call("reminder_list")}, 5));
    m_standin.Enqueue(Streamed({"None."}, 5));
    m_view.ResetCalls();
    Send("any reminders?");
    ASSERT_TRUE(WaitIdle());
    Report("agent turn");
    EXPECT_TRUE(m_transcript.Has("tool Reminders"));
    EXPECT_EQ(m_view.m_loopEnds, std::vector<AgentStopReason>{kAgentStopNormal});
    EXPECT_GE(m_view.Calls("ResolveTarget"), 1);
}

}  // namespace
