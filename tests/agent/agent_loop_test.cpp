// The agent loop against a recording sink and a scripted request callback.

#include <memory>

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>

#include "agent/agent_loop.h"
#include "conversation/chat_history.h"
#include "tests/support/temp_home.h"
#include "tools/catalog/tool_catalog.h"
#include "tools/core/tool_registry.h"
#include "tools/web/reminder_store.h"

namespace {

// The registry holds what the application's wiring registers.
[[maybe_unused]] const bool kToolsRegistered = [] {
    // Runs during static initialization, before any test body, because a namespace-scope
    // initializer is the only hook needed here. Nothing reads the bool, hence the maybe_unused
    // mark.
    InstallToolCatalog();
    return true;
}();

class RecordingSink : public AgentEventSink {
public:
    void OnAgentEvent(const AgentEvent& event) override { events.push_back(event); }
    // Joins the numeric event types in arrival order, so one string comparison checks both which
    // events came and their sequence: types 0, 2 and 3 give "0,2,3", and no events give an empty
    // string.
    std::string Types() const {
        std::string out;
        for (const AgentEvent& e : events) out += (out.empty() ? "" : ",") + std::to_string(e.type);
        return out;
    }
    std::vector<AgentEvent> events;
};

// The loop works on the fixture's own history and sink, so both are declared before m_loop and are
// destroyed after it. Tests drive a turn with BeginTurn and then Reply, and read the outcome from
// the sink, the history and the recorded bodies.
class AgentLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reminder store is one instance for the whole process. A reminder left by another
        // test would change the "No pending reminders." text that is expected below, so it is
        // reset before and after each test.
        ReminderStore::Instance().ResetForTests();
        m_history = std::make_unique<ChatHistory>();
        m_history->AppendUserMessage("hello", std::string(), {});
        m_loop = std::make_unique<AgentLoop>(m_history, &m_sink, nullptr);
        AgentLoopCallbacks callbacks;
        // Nothing goes over a network: the body and id are kept for the test to inspect. They are
        // recorded before m_sendWorks is returned, so a failed send is counted in m_bodies too.
        callbacks.sendRequest = [this](const std::string& body, unsigned long id) {
            m_bodies.push_back(body);
            m_ids.push_back(id);
            return m_sendWorks;
        };
        // The context is built anew on each call and reads the granted roots from the history at
        // that moment, so a folder granted in the middle of a turn counts when the held call is
        // looked at again.
        callbacks.buildToolContext = [this] {
            ToolContext context;
            context.working_dir = m_work.Path();
            context.history = m_history.get();
            context.granted_write_roots = m_history->GetGrantedWriteRoots();
            return context;
        };
        callbacks.systemPromptText = [] { return std::string("SYSTEM"); };
        callbacks.nextRequestId = [this] { return ++m_nextId; };
        // Read at call time, not copied at setup, which lets a test switch protocols in the middle
        // of a turn.
        callbacks.toolProtocol = [this] { return m_protocol; };
        callbacks.modelName = [] { return std::string("test-model"); };
        m_loop->SetCallbacks(std::move(callbacks));
    }
    void TearDown() override { ReminderStore::Instance().ResetForTests(); }

    // A reply as the window stores it before handing it to the loop.
    bool Reply(const std::string& text, const std::string& toolCalls = std::string()) {
        // After sending a request the loop leaves an empty assistant message for the next reply,
        // which has to be filled and not doubled. On the first reply of a turn the last message is
        // the user's, so a new one is appended.
        if (m_history->IsLastAssistantEmpty())
            m_history->SetLastAssistantContent(text);
        else
            m_history->AppendAssistantMessage(text, "test-model");
        // True means the turn goes on, with a request sent or a card waiting. False means the turn
        // has ended or none was active.
        return m_loop->OnAssistantResponseComplete(text, toolCalls);
    }
    std::string Call(const std::string& name, const std::string& args) {
        return "<tool_call><name>" + name + "</name><args>" + args + "</args></tool_call>";
    }
    std::string LastMessageContent() const {
        return m_history->GetMessages().back()->getValue<std::string>("content");
    }

    cvtest::TempHome m_home;
    cvtest::TempDir m_work;
    std::unique_ptr<ChatHistory> m_history;
    RecordingSink m_sink;
    std::unique_ptr<AgentLoop> m_loop;
    std::vector<std::string> m_bodies;
    std::vector<unsigned long> m_ids;
    unsigned long m_nextId = 100;
    bool m_sendWorks = true;
    ToolProtocol m_protocol = kToolProtocolXml;
};

}  // namespace

TEST_F(AgentLoopTest, RunsACallSendsTheResultAndEndsOnAPlainReply) {
    m_loop->BeginTurn();
    EXPECT_TRUE(m_loop->IsActive());
    EXPECT_TRUE(Reply("Let me look. " + Call("reminder_list", "")));
    // The call is announced with its tool name (2), its result block follows (3), and the closing
    // 1 comes with the follow-up request.
    EXPECT_EQ(m_sink.Types(), "0,2,3,1");
    EXPECT_EQ(m_sink.events[1].tool, "reminder_list");
    EXPECT_EQ(m_sink.events[2].block.title, "Reminders");
    // An ASSERT, since the lines below index m_bodies[0] and must not run on an empty vector.
    ASSERT_EQ(m_bodies.size(), 1u);
    EXPECT_EQ(m_ids, std::vector<unsigned long>{101});
    EXPECT_NE(m_bodies[0].find("No pending reminders."), std::string::npos);
    EXPECT_NE(m_bodies[0].find("SYSTEM"), std::string::npos);
    EXPECT_TRUE(m_history->IsLastAssistantEmpty());  // the placeholder of the next reply

    // A reply without a call fills the placeholder and ends the turn: two more events, the last
    // one carrying the stop reason, and no further request.
    EXPECT_FALSE(Reply("Nothing is pending."));
    EXPECT_EQ(m_sink.Types(), "0,2,3,1,7,12");
    EXPECT_EQ(m_sink.events.back().reason, kAgentStopNormal);
    EXPECT_FALSE(m_loop->IsActive());
    EXPECT_FALSE(Reply(Call("reminder_list", "")));  // after the turn: nothing runs
    EXPECT_EQ(m_bodies.size(), 1u);
}

TEST_F(AgentLoopTest, ApprovalCardsWaitAndOnlyTheAnswerRunsTheCall) {
    cvtest::WriteFile(m_work.Sub("old.txt"), "x");
    m_loop->BeginTurn();
    EXPECT_FALSE(m_loop->ApprovePending(false));  // nothing pending yet
    EXPECT_TRUE(Reply(Call("delete", "old.txt")));
    // There is no 3 here, as the tool has not run; the sequence stops at the card.
    ASSERT_EQ(m_sink.Types(), "0,2,4");
    // This reference points into the sink's vector. The next event may reallocate it, so the card
    // must not be read after ApprovePending.
    const ToolBlock& card = m_sink.events.back().block;
    EXPECT_TRUE(card.requires_approval);
    EXPECT_EQ(card.approval_kind, 0);
    EXPECT_EQ(card.title, "Approval Required");
    EXPECT_TRUE(m_loop->HasPendingApproval());
    EXPECT_FALSE(m_loop->PendingIsFolderAccess());
    EXPECT_TRUE(m_bodies.empty());
    EXPECT_TRUE(cvtest::Exists(m_work.Sub("old.txt")));

    // False approves this one call only; true, used further down, also makes the chat trust its
    // tools.
    EXPECT_TRUE(m_loop->ApprovePending(false));
    EXPECT_FALSE(cvtest::Exists(m_work.Sub("old.txt")));
    EXPECT_EQ(m_sink.Types(), "0,2,4,11,1");
    EXPECT_FALSE(m_history->TrustsAllTools());
    EXPECT_EQ(m_bodies.size(), 1u);

    cvtest::WriteFile(m_work.Sub("second.txt"), "y");
    EXPECT_TRUE(Reply(Call("delete", "second.txt")));
    EXPECT_TRUE(m_loop->ApprovePending(true));
    EXPECT_TRUE(m_history->TrustsAllTools());
    cvtest::WriteFile(m_work.Sub("third.txt"), "z");
    EXPECT_TRUE(Reply(Call("delete", "third.txt")));  // trusted now: no card
    EXPECT_FALSE(cvtest::Exists(m_work.Sub("third.txt")));
    EXPECT_FALSE(m_loop->HasPendingApproval());
}

TEST_F(AgentLoopTest, DenyRecordsTheRefusalAndCancelEndsTheTurn) {
    cvtest::WriteFile(m_work.Sub("keep.txt"), "x");
    m_loop->BeginTurn();
    EXPECT_TRUE(Reply(Call("delete", "keep.txt")));
    m_loop->DenyPending();
    EXPECT_TRUE(cvtest::Exists(m_work.Sub("keep.txt")));
    // A denial is still an answer to the model: the refusal text is sent as the call's result and
    // the turn stays active.
    ASSERT_EQ(m_bodies.size(), 1u);
    EXPECT_NE(m_bodies[0].find("Denied by user. Tool was not executed."), std::string::npos);
    EXPECT_TRUE(m_loop->IsActive());

    EXPECT_TRUE(Reply(Call("delete", "keep.txt")));
    // Unlike a denial, cancelling sends nothing. The body count stays at 1, and the refusal is
    // only written to the history.
    m_loop->CancelPendingApproval();
    EXPECT_FALSE(m_loop->IsActive());
    EXPECT_FALSE(m_loop->HasPendingApproval());
    EXPECT_EQ(m_sink.events.back().type, kAgentLoopEnd);
    EXPECT_EQ(m_sink.events.back().reason, kAgentStopCancelled);
    EXPECT_EQ(m_bodies.size(), 1u);
    EXPECT_NE(LastMessageContent().find("Cancelled by user before approval. Tool was not executed."),
              std::string::npos);
    // An approval that comes after the cancel must neither run the call nor switch on trust as a
    // side effect.
    EXPECT_FALSE(m_loop->ApprovePending(true));
    EXPECT_FALSE(m_history->TrustsAllTools());
    EXPECT_TRUE(cvtest::Exists(m_work.Sub("keep.txt")));
}

TEST_F(AgentLoopTest, AFolderGrantIsFollowedByTheToolsOwnCard) {
    cvtest::TempDir outside;
    cvtest::WriteFile(outside.Sub("far.txt"), "x");
    m_loop->BeginTurn();
    EXPECT_TRUE(Reply(Call("delete", outside.Sub("far.txt"))));
    ASSERT_TRUE(m_loop->PendingIsFolderAccess());
    EXPECT_EQ(m_loop->PendingFolder(), outside.Path());
    EXPECT_EQ(m_sink.events.back().block.approval_kind, kFolderAccessApproval);

    // On a folder card, true grants the folder. The same call is then checked again, passes the
    // folder gate and stops at delete's own card, so the file goes only after the second approval.
    EXPECT_TRUE(m_loop->ApprovePending(true));
    EXPECT_EQ(m_history->GetGrantedWriteRoots(), std::vector<std::string>{outside.Path()});
    EXPECT_FALSE(m_history->TrustsAllTools());  // a folder grant approves no tool
    ASSERT_TRUE(m_loop->HasPendingApproval());
    EXPECT_FALSE(m_loop->PendingIsFolderAccess());
    EXPECT_TRUE(m_loop->ApprovePending(false));
    EXPECT_FALSE(cvtest::Exists(outside.Sub("far.txt")));
}

TEST_F(AgentLoopTest, StopsAtTheStepCapAndWhenARequestCannotStart) {
    // With a cap of 2, the first two calls run and each sends a request. The third ends the turn
    // without running, so ToolSteps stays at 2.
    m_loop->m_maxToolSteps = 2;
    m_loop->BeginTurn();
    EXPECT_TRUE(Reply(Call("reminder_list", "")));
    EXPECT_TRUE(Reply(Call("reminder_list", "")));
    EXPECT_FALSE(Reply(Call("reminder_list", "")));
    EXPECT_EQ(m_loop->ToolSteps(), 2);
    EXPECT_EQ(m_sink.events.back().reason, kAgentStopIterationCap);
    EXPECT_EQ(m_bodies.size(), 2u);

    m_sendWorks = false;
    // A new turn counts its steps from zero; otherwise this reply would stop at the cap again and
    // never reach the failing send.
    m_loop->BeginTurn();
    const size_t before = m_history->GetMessages().size();
    EXPECT_FALSE(Reply(Call("reminder_list", "")));
    EXPECT_EQ(m_sink.events.back().reason, kAgentStopSendFailed);
    EXPECT_FALSE(m_history->IsLastAssistantEmpty());  // no placeholder left behind
    // The two added messages are the reply and the tool's result. A placeholder left behind would
    // make it three.
    EXPECT_EQ(m_history->GetMessages().size(), before + 2);
}

TEST_F(AgentLoopTest, NativeCallsAnswerWithTheirIdsAndMalformedCallsGetTheReason) {
    m_protocol = kToolProtocolNative;
    m_loop->BeginTurn();
    EXPECT_TRUE(Reply(
        "", R"([{"id":"call_7","type":"function","function":{"name":"reminder_list","arguments":"{}"}}])"));
    ASSERT_EQ(m_bodies.size(), 1u);
    // The result must carry the id of the call it answers. The search string also needs the id to
    // come right after the role in the serialized message.
    EXPECT_NE(m_bodies[0].find("\"role\":\"tool\",\"tool_call_id\":\"call_7\""), std::string::npos)
        << m_bodies[0];
    EXPECT_NE(m_bodies[0].find("\"tools\":"), std::string::npos);
    EXPECT_EQ(m_sink.events[1].tool_call_id, "call_7");

    m_protocol = kToolProtocolXml;
    EXPECT_TRUE(Reply("<tool_call><name>reminder_list"));
    // The error is second to last because the event of the retry request follows it.
    EXPECT_EQ(m_sink.events[m_sink.events.size() - 2].type, kAgentError);
    EXPECT_TRUE(Reply("<tool_call>oops</tool_call>"));
    // The third malformed call in a row reaches the cap. The two before it each got the reason
    // back and another try.
    EXPECT_FALSE(Reply("<tool_call>oops</tool_call>"));
    EXPECT_EQ(m_sink.events.back().reason, kAgentStopMalformedCap);
}
