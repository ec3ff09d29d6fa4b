// What one turn asks of its window: a plain chat turn and an agent turn
// with one tool call, counted call by call on the recording view. The
// inputs are asked once; closing is the alive token; the rest is told.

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

TEST_F(TurnInputsTest, APlainChatTurnAsksForItsInputsOnce) {
    m_standin.Enqueue(Streamed({"Hel", "lo."}, 5));
    m_view.ResetCalls();
    Send("hi");
    ASSERT_TRUE(WaitIdle());
    Report("chat turn");
    EXPECT_EQ(m_transcript.m_streamed, "Hello.");
    EXPECT_EQ(m_view.Calls("AskTurnInputs"), 1) << m_view.CallsText();
}

TEST_F(TurnInputsTest, AnAgentTurnWithOneToolCallAsksForItsInputsOnce) {
    m_view.m_agentMode = true;
    m_standin.Enqueue(Streamed({"Checking. ", Call("reminder_list")}, 5));
    m_standin.Enqueue(Streamed({"None."}, 5));
    m_view.ResetCalls();
    Send("any reminders?");
    ASSERT_TRUE(WaitIdle());
    Report("agent turn");
    EXPECT_TRUE(m_transcript.Has("tool Reminders"));
    EXPECT_EQ(m_view.m_loopEnds, std::vector<AgentStopReason>{kAgentStopNormal});
    EXPECT_EQ(m_view.Calls("AskTurnInputs"), 1) << m_view.CallsText();
    ASSERT_TRUE(m_standin.WaitForRequests(2, 2000));
}

// The inputs are the turn's: a model switch and a new context length once
// the turn is under way reach the next turn, not the turn's second request.
TEST_F(TurnInputsTest, ATurnKeepsItsInputsToItsEnd) {
    m_view.m_agentMode = true;
    m_app.SetContextLength(32768);
    m_standin.Enqueue(Streamed({Call("reminder_list")}, 5));
    m_standin.Enqueue(Streamed({"None."}, 5));
    m_view.m_onDurableSave = [this] {
        m_view.m_target.modelId = "other-model";
        m_app.SetContextLength(4096);
        m_view.m_onDurableSave = nullptr;
    };
    Send("any reminders?");
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(m_standin.WaitForRequests(2, 2000));
    std::vector<StandinRequest> requests = m_standin.Requests();
    for (const StandinRequest& request : requests)
        EXPECT_NE(request.body.find("\"model\":\"test-model\""), std::string::npos)
            << request.body.substr(0, 200);
    EXPECT_EQ(m_session->Turn().contextBudgetTokens, 32768);

    m_standin.Enqueue(Streamed({"Hi."}, 5));
    Send("and now?");
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(m_standin.WaitForRequests(3, 2000));
    requests = m_standin.Requests();
    EXPECT_NE(requests[2].body.find("\"model\":\"other-model\""), std::string::npos)
        << requests[2].body.substr(0, 200);
    EXPECT_EQ(m_session->Turn().contextBudgetTokens, 4096);
}

}  // namespace
