// A remote model that refuses reasoning effort "none": a conversation set to
// Thinking Off is moved to Low before its request goes, and the user is told
// once; any other model keeps Off and sends "none".

#include <algorithm>

#include "app/chat_target.h"
#include "conversation/chat_history.h"
#include "tests/session/chat_session_fixture.h"

using namespace session_test;

namespace {

size_t Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST_F(ChatSessionTest, ThinkingOffBecomesLowOnlyForAModelThatRefusesIt) {
    const std::string notice =
        "system This model requires reasoning: Low is its lowest effort. This conversation now uses Low.";
    m_view.m_target.isLocal = false;
    m_view.m_target.reasoningDialect = kReasoningOpenAi;
    ChatHistory* history = m_session->History();

    m_view.m_target.modelId = "gpt-x";
    history->SetThinkLevel(ThinkLevel::Off);
    m_standin.Enqueue(SseReply({Content("first")}));
    Send("one");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(history->GetThinkLevel(), ThinkLevel::Off);
    EXPECT_EQ(Count(m_transcript.m_lines, notice), 0u);

    m_view.m_target.modelId = "gpt-6-astra";
    m_standin.Enqueue(SseReply({Content("second")}));
    m_standin.Enqueue(SseReply({Content("third")}));
    Send("two");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(history->GetThinkLevel(), ThinkLevel::Low);
    Send("three");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Count(m_transcript.m_lines, notice), 1u);

    ASSERT_TRUE(m_standin.WaitForRequests(3, 2000));
    EXPECT_NE(m_standin.Requests()[0].body.find(R"("reasoning_effort":"none")"), std::string::npos);
    EXPECT_NE(m_standin.Requests()[1].body.find(R"("reasoning_effort":"low")"), std::string::npos);
    EXPECT_NE(m_standin.Requests()[2].body.find(R"("reasoning_effort":"low")"), std::string::npos);
}

}  // namespace
