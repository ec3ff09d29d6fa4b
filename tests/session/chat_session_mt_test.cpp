// Whole chat turns through the window-free session against the stand-in
// server, with no display: the session's own event queue is drained by the
// test, and its flush timer fires from the test's loop.

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "agent/agent_loop.h"
#include "app/conversation_folders.h"
#include "app/events.h"
#include "conversation/chat_history.h"
#include "platform/fs.h"
#include "tests/session/chat_session_fixture.h"

using namespace session_test;

namespace {

TEST_F(ChatSessionTest, AStreamedReplyIsShownStoredAndCounted) {
    const std::vector<std::string> pieces = {"Hel", "lo ", "th", "ere", ", fri", "end."};
    m_standin.Enqueue(Streamed(pieces, 30));
    Send("hi there");
    EXPECT_EQ(m_session->Busy(), SessionBusy::Generating);
    EXPECT_TRUE(m_view.m_shownBusy);
    EXPECT_FALSE(m_transcript.m_interactive);
    ASSERT_TRUE(WaitIdle());

    EXPECT_EQ(m_transcript.m_streamed, "Hello there, friend.");
    ASSERT_GE(m_transcript.m_lines.size(), 3u);
    EXPECT_EQ(m_transcript.m_lines[0], "user hi there");
    EXPECT_EQ(m_transcript.m_lines[1], "begin test-model");
    EXPECT_EQ(m_transcript.m_lines.back(), "finish");
    EXPECT_EQ(m_view.m_composerClears, 1);
    EXPECT_FALSE(m_view.m_shownBusy);
    EXPECT_TRUE(m_transcript.m_interactive);
    EXPECT_GE(m_view.m_saves, 1);
    EXPECT_GE(m_session->StreamFlushWrites(), 1u);
    EXPECT_FALSE(m_session->RequestClient().IsBusy());

    ChatHistory* history = m_session->History();
    EXPECT_EQ(history->LastAssistantContent(), "Hello there, friend.");
    ASSERT_TRUE(m_standin.WaitForRequests(1, 2000));
    const std::string body = m_standin.Requests()[0].body;
    EXPECT_NE(body.find("hi there"), std::string::npos);
    EXPECT_NE(body.find("[Session context:"), std::string::npos);

    // The server's count reached the figures and the statistics file.
    EXPECT_EQ(m_session->Figures().promptTokens, 21);
    EXPECT_EQ(m_session->Figures().completionTokens, 7);
    EXPECT_TRUE(m_session->Figures().haveServerCount);
    EXPECT_EQ(m_session->Figures().recent.size(), 1u);
    EXPECT_GE(m_view.m_meterUpdates, 1);
    const std::string stats = ReadAll(ConversationFolder() + "/turn_stats.tsv");
    std::istringstream lines(stats);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 2u) << stats;  // header and this reply
    EXPECT_NE(rows[1].find("\t21\t"), std::string::npos) << rows[1];
    EXPECT_TRUE(platform::PathExists(ConversationFolder() + "/ctx_calibration.tsv"));

    // A reloaded session reads the row back.
    const TurnStats before = m_session->Figures().last;
    m_session->Figures() = TurnFigures();
    m_session->LoadRecentTurnStats();
    ASSERT_EQ(m_session->Figures().recent.size(), 1u);
    EXPECT_EQ(m_session->Figures().last.promptTokens, before.promptTokens);
}

TEST_F(ChatSessionTest, StopKeepsWhatArrivedAndDropsLateEvents) {
    StandinReply stalled = SseReply({Content("Partial answer")});
    stalled.finish = false;
    stalled.holdMs = -1;  // until the client goes
    m_standin.Enqueue(stalled);
    Send("tell me");
    ASSERT_TRUE(Pump(10000, [this] { return m_transcript.m_streamed == "Partial answer"; }));
    const int idBefore = m_session->RequestId();

    m_session->StopGeneration();
    EXPECT_EQ(m_session->Busy(), SessionBusy::Idle);
    EXPECT_GT(m_session->RequestId(), idBefore);
    EXPECT_FALSE(m_session->RequestClient().IsBusy());
    EXPECT_TRUE(m_transcript.Has("system Generation stopped by user"));
    EXPECT_EQ(m_session->History()->LastAssistantContent(), "Partial answer");
    EXPECT_TRUE(m_standin.WaitForClientsGone(1, 5000));

    // Whatever the cancelled worker still posts is stale.
    const size_t lines = m_transcript.m_lines.size();
    Pump(300, [] { return false; });
    EXPECT_EQ(m_transcript.m_lines.size(), lines);
    EXPECT_EQ(m_transcript.m_streamed, "Partial answer");

    // The next turn works as usual.
    m_standin.Enqueue(Streamed({"again"}, 0));
    Send("once more");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(m_session->History()->LastAssistantContent(), "again");
}

TEST_F(ChatSessionTest, AConnectionErrorIsItsOwnLineAndLeavesNoEmptyReply) {
    OpenAiStandin gone;
    ASSERT_TRUE(gone.Start());
    m_view.m_target.baseUrl = gone.BaseUrl();
    gone.Stop();  // nothing listens on its port now

    Send("anyone there?");
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(m_view.m_connectionLost);
    EXPECT_TRUE(m_transcript.Has("discard"));
    const std::string& last = m_transcript.m_lines.back();
    ASSERT_EQ(last.rfind("system ", 0), 0u) << last;
    EXPECT_NE(last.find("llama-server"), std::string::npos) << last;
    EXPECT_TRUE(m_transcript.m_streamed.empty());
    // The user's message stays, the placeholder reply is gone.
    ChatHistory* history = m_session->History();
    ASSERT_EQ(history->GetMessages().size(), 1u);
    EXPECT_TRUE(history->LastMessageHasRole("user"));
    EXPECT_FALSE(m_session->RequestClient().IsBusy());
    EXPECT_GE(m_view.m_saves, 1);
}

TEST_F(ChatSessionTest, AnAgentTurnHidesTheInTextCallAndRunsIt) {
    m_view.m_agentMode = true;
    // The call markup arrives split over several pieces.
    const std::string call = Call("reminder_list");
    m_standin.Enqueue(
        Streamed({"Let me ", "check. ", call.substr(0, 7), call.substr(7, 20), call.substr(27)}, 20));
    m_standin.Enqueue(Streamed({"Nothing ", "is pending."}, 20));
    Send("any reminders?");
    EXPECT_TRUE(m_session->AgentTurnActive());
    ASSERT_TRUE(WaitIdle());

    EXPECT_EQ(m_transcript.m_streamed.find("<tool_call"), std::string::npos) << m_transcript.m_streamed;
    EXPECT_EQ(m_transcript.m_streamed.find("reminder_list"), std::string::npos);
    EXPECT_NE(m_transcript.m_streamed.find("Let me check."), std::string::npos);
    EXPECT_NE(m_transcript.m_streamed.find("Nothing is pending."), std::string::npos);
    EXPECT_TRUE(m_transcript.Has("tool Reminders"));

    ASSERT_TRUE(m_standin.WaitForRequests(2, 2000));
    const std::vector<StandinRequest> requests = m_standin.Requests();
    // The session's own in-text agent prompt, with the turn's working folder.
    EXPECT_NE(requests[0].body.find("<tool_call>"), std::string::npos);
    const std::string folder = JsonQuote(m_session->Turn().workingFolder);
    ASSERT_GT(folder.size(), 2u);
    EXPECT_NE(requests[0].body.find(folder.substr(1, folder.size() - 2)), std::string::npos);
    EXPECT_NE(requests[1].body.find("No pending reminders."), std::string::npos);

    // The stored reply keeps its visible text only (the call is answered by
    // its tool result); the turn ended normally.
    bool storedVisible = false;
    for (const auto& message : m_session->History()->GetMessages()) {
        const std::string content = message->optValue<std::string>("content", "");
        EXPECT_EQ(content.find("<tool_call>"), std::string::npos) << content;
        if (message->optValue<std::string>("role", "") == "assistant" && content.find("Let me check.") == 0)
            storedVisible = true;
    }
    EXPECT_TRUE(storedVisible);
    EXPECT_EQ(m_view.m_loopEnds, std::vector<AgentStopReason>{kAgentStopNormal});
    // The turn's trace file runs from the loop's begin to its end.
    std::istringstream trace(ReadAll(m_session->LastAgentTracePath()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(trace, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines.front().find("\"event\":\"loop_begin\""), std::string::npos) << lines.front();
    EXPECT_NE(lines.back().find("\"event\":\"loop_end\",\"reason\":\"normal\""), std::string::npos)
        << lines.back();
    EXPECT_EQ(m_session->History()->LastAssistantContent(), "Nothing is pending.");
}

}  // namespace

namespace {

// Whatever holds the conversation asks the session for it: after a swap the
// user's own runs, the tool context, the loop and its tool results all reach
// the new one, and no request carries the old one.
TEST_F(ChatSessionTest, AReplacedConversationTakesEverythingThatFollows) {
    m_standin.Enqueue(Streamed({"First ", "chat."}, 5));
    Send("hello");
    ASSERT_TRUE(WaitIdle());
    ASSERT_GE(m_session->History()->GetMessages().size(), 2u);

    auto replacement = std::make_unique<ChatHistory>();
    ChatHistory* next = replacement.get();
    m_session->ReplaceConversation(std::move(replacement));
    ASSERT_EQ(m_session->History(), next);
    EXPECT_TRUE(next->GetMessages().empty());
    EXPECT_EQ(m_session->BuildToolContext().history, next);
    EXPECT_THROW(m_session->ReplaceConversation(nullptr), std::invalid_argument);
    EXPECT_EQ(m_session->History(), next);

    m_session->RunSlashToolCommand("pwd", "");
    ASSERT_FALSE(next->GetMessages().empty());
    const size_t afterRun = next->GetMessages().size();

    m_view.m_agentMode = true;
    m_standin.Enqueue(Streamed({"Checking. ", Call("reminder_list")}, 5));
    m_standin.Enqueue(Streamed({"None."}, 5));
    Send("any reminders?");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(next->LastAssistantContent(), "None.");
    bool toolResult = false;
    for (size_t i = afterRun; i < next->GetMessages().size(); ++i)
        toolResult =
            toolResult ||
            next->GetMessages()[i]->optValue<std::string>("content", "").find("No pending reminders.") !=
                std::string::npos;
    EXPECT_TRUE(toolResult);
    // The agent's second request carried the new conversation only.
    ASSERT_TRUE(m_standin.WaitForRequests(3, 2000));
    const std::string last = m_standin.Requests().back().body;
    EXPECT_EQ(last.find("First chat."), std::string::npos);
    EXPECT_NE(last.find("No pending reminders."), std::string::npos);
}

}  // namespace

namespace {

// The user's message is on the disk before the server hears of it, with no
// empty reply entry; the agent loop's later requests keep the queued save.
TEST_F(ChatSessionTest, TheMessageIsSavedDurablyBeforeItsRequestGoesOut) {
    std::vector<int> acceptedAtSave;
    m_view.m_onDurableSave = [&] { acceptedAtSave.push_back(m_standin.Accepted()); };
    m_view.m_agentMode = true;
    m_standin.Enqueue(Streamed({"Checking. ", Call("reminder_list")}, 5));
    m_standin.Enqueue(Streamed({"None."}, 5));
    Send("any reminders?");
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(m_standin.WaitForRequests(2, 2000));

    // One durable save for the turn, before its first connection; the file
    // would end with the message.
    ASSERT_EQ(m_view.m_durableSaves, 1);
    EXPECT_EQ(acceptedAtSave, std::vector<int>{0});
    const std::string& held = m_view.m_durableContents[0];
    EXPECT_EQ(held.rfind("user:"), 0u) << held;
    EXPECT_NE(held.find("any reminders?\n"), std::string::npos) << held;
    EXPECT_EQ(held.find("assistant:"), std::string::npos) << held;
    // The tool's result and the turn's end were queued saves.
    EXPECT_GE(m_view.m_saves, 2);

    // A chat turn saves its message the same way.
    m_view.m_agentMode = false;
    m_standin.Enqueue(Streamed({"Fine."}, 5));
    Send("thanks");
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(m_view.m_durableSaves, 2);
    EXPECT_EQ(acceptedAtSave.back(), 2);
    const std::string& second = m_view.m_durableContents[1];
    EXPECT_NE(second.find("assistant:None.\nuser:"), std::string::npos) << second;
    EXPECT_EQ(second.substr(second.size() - 7), "thanks\n") << second;
}

}  // namespace

namespace {

// Laying out the end of a long reply takes the transcript seconds: the turn
// is saved before the transcript shows it, and the reply arrives whole.
TEST_F(ChatSessionTest, ALongReplyIsSavedBeforeTheTranscriptShowsItsEnd) {
    std::string text;
    for (int line = 0; text.size() < 3 * ChatSession::kStreamFlushStepBytes; ++line)
        text += "Line " + std::to_string(line) + " of a long reply.\n";
    std::vector<std::string> order;
    m_transcript.m_order = &order;
    m_view.m_order = &order;
    size_t shownAtSave = 0;
    std::string storedAtSave;
    m_view.m_onSave = [&] {
        shownAtSave = m_transcript.m_streamed.size();
        storedAtSave = m_session->History()->LastAssistantContent();
    };
    m_standin.Enqueue(Streamed({text}, 0));
    Send("write a lot");
    // The test never fires the flush timer: past the first flush's share,
    // the transcript gets the rest only when the reply ends.
    ASSERT_TRUE(cvtest::WaitUntil([this] { return m_session->Busy() == SessionBusy::Idle; },
                                  std::chrono::milliseconds(15000)));

    const std::vector<std::string> turnEnd(std::find(order.begin(), order.end(), "begin test-model"),
                                           order.end());
    EXPECT_EQ(turnEnd, (std::vector<std::string>{"begin test-model", "save", "finish"}));
    EXPECT_EQ(storedAtSave, text);
    EXPECT_LE(shownAtSave, ChatSession::kStreamFlushStepBytes);
    EXPECT_EQ(m_transcript.m_streamed, text);
    EXPECT_EQ(m_session->History()->LastAssistantContent(), text);
}

}  // namespace

namespace {

// The worker's events, handed to the session as its queue would.
void Deliver(ChatSession& session, wxEventType type, const std::string& text) {
    std::unique_ptr<wxCommandEvent> event(MakeCommandEvent(type, session.RequestId(), text));
    if (type == EVT_CHAT_DELTA)
        session.OnChatDelta(*event);
    else
        session.OnChatComplete(*event);
}

// A fast long reply: the timer has queued its flush when another delta
// comes in ahead of it. That delta waits for the queued flush instead of
// laying out a step of its own, so the reply's end is saved after one
// step, not two.
TEST_F(ChatSessionTest, ADeltaBehindTheTimersQueuedFlushLaysOutNothingItself) {
    const size_t step = ChatSession::kStreamFlushStepBytes;
    m_session->History()->AppendUserMessage("write a lot", std::string(), {});
    m_session->History()->AppendAssistantMessage(std::string(), "test-model");
    const std::string backlog(3 * step, 'x');
    size_t shownAtSave = 0;
    m_view.m_onSave = [&] { shownAtSave = m_transcript.m_streamed.size(); };

    Deliver(*m_session, EVT_CHAT_DELTA, backlog);  // the first delta shows a step at once
    ASSERT_EQ(m_transcript.m_deltas, 1);
    ASSERT_TRUE(m_timer->IsRunning());
    // A delta after the period would flush at once were no flush queued.
    const Clock::time_point flushed = Clock::now();
    CV_ASSERT_WAIT(Clock::now() - flushed > ChatSession::kStreamFlushPeriod);
    m_timer->Expire();
    m_session->OnStreamFlushTimer();
    Deliver(*m_session, EVT_CHAT_DELTA, "tail");
    EXPECT_EQ(m_transcript.m_deltas, 1);

    CV_ASSERT_WAIT(m_transcript.m_deltas == 2);  // the queued flush
    Deliver(*m_session, EVT_CHAT_COMPLETE, backlog + "tail");
    EXPECT_EQ(shownAtSave, 2 * step);
    EXPECT_EQ(m_view.m_saves, 1);
    EXPECT_EQ(m_transcript.m_streamed, backlog + "tail");
    EXPECT_EQ(m_session->History()->LastAssistantContent(), backlog + "tail");
}

}  // namespace
