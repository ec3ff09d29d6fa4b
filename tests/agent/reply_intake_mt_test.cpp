// Reply intake end to end against the stand-in server, which refuses (400)
// any request with a stored call id that no tool message answers: the batch
// ceiling, the batch rules, the stored calls, the unreadable payload and the
// empty-reply recovery.

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include "conversation/chat_history.h"
#include "tests/agent/loop_harness.h"
#include "tests/support/temp_home.h"

namespace {

constexpr int kTurnTimeoutMs = 30000;

// Compared byte for byte with the end of the system text, so any change of wording in the agent
// must be made here too.
const char* const kRecovery =
    "EMPTY ASSISTANT RESPONSE RECOVERY: The immediately previous agent continuation completed with no prose "
    "and "
    "no tool call. Continue the user's original task now. If the task is complete, provide a concise final "
    "answer; otherwise call the next necessary tool. Do not return another empty response.";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    // The length is checked first, because the unsigned subtraction would wrap round for a text
    // shorter than the tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

struct Call {
    std::string id;
    std::string name;
    // Kept as text and not as an object, so that a test can also send arguments that are not valid
    // JSON.
    std::string arguments;  // JSON text of the arguments object
};

std::string Quote(const std::string& text) {
    std::ostringstream out;
    // Adds the surrounding quotes and escapes the inner ones: {"path":"f1.txt"} becomes
    // "{\"path\":\"f1.txt\"}".
    Poco::JSON::Stringifier::formatString(text, out);
    return out.str();
}

// Makes one turn of the server's scenario. The arguments go in as a quoted string, so even a
// broken value such as {"path": leaves the scenario itself valid JSON.
std::string NativeTurn(const std::vector<Call>& calls) {
    std::string turn = "{\"tool_calls\":[";
    for (size_t i = 0; i < calls.size(); ++i)
        turn += std::string(i ? "," : "") + "{\"name\":" + Quote(calls[i].name) +
                ",\"arguments\":" + Quote(calls[i].arguments) + ",\"id\":" + Quote(calls[i].id) + "}";
    return turn + "]}";
}

std::string SystemText(const std::string& body) {
    const auto messages =
        Poco::JSON::Parser().parse(body).extract<Poco::JSON::Object::Ptr>()->getArray("messages");
    // Relies on the system message being the first one in the request.
    return messages->getObject(0)->getValue<std::string>("content");
}

// The stored assistant calls' ids, and the tool messages' ids in order.
std::vector<std::string> StoredCallIds(const ChatHistory& history) {
    std::vector<std::string> ids;
    for (const auto& message : history.GetMessages()) {
        // Is null for a message without tool_calls, which the loop condition checks before it asks
        // for the size.
        const auto calls = message->getArray("tool_calls");
        for (size_t i = 0; calls && i < calls->size(); ++i)
            ids.push_back(calls->getObject(static_cast<unsigned>(i))->getValue<std::string>("id"));
    }
    return ids;
}

// Tool results are known by the start of their content, not by their role, so results without a
// call id are found as well.
std::vector<Poco::JSON::Object::Ptr> ToolMessages(const ChatHistory& history) {
    std::vector<Poco::JSON::Object::Ptr> out;
    for (const auto& message : history.GetMessages())
        if (message->optValue<std::string>("content", "").rfind("[tool: ", 0) == 0) out.push_back(message);
    return out;
}

class ReplyIntakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The harness works in m_work, where the files are written that the read calls name. Each
        // file holds its own number, which lets a test match a result to its call.
        m_harness = std::make_unique<cvtest::LoopHarness>(m_work.Path(), std::string());
        for (int i = 1; i <= 9; ++i)
            cvtest::WriteFile(m_work.Sub("f" + std::to_string(i) + ".txt"),
                              "file " + std::to_string(i) + "\n");
    }
    void Run(const std::string& scenario, ToolProtocol protocol = kToolProtocolNative) {
        ASSERT_TRUE(m_harness->StartStandin(scenario, m_record.Path()));
        ASSERT_TRUE(m_harness->BeginTurn("go", protocol));
        ASSERT_TRUE(m_harness->RunUntilEnded(kTurnTimeoutMs));
    }
    // Call i has the id "r" + i and reads file i. SetUp makes nine files, so the count may be at
    // most 9.
    static std::vector<Call> Reads(int count) {
        std::vector<Call> calls;
        for (int i = 1; i <= count; ++i)
            calls.push_back(
                {"r" + std::to_string(i), "read", "{\"path\":\"f" + std::to_string(i) + ".txt\"}"});
        return calls;
    }

    cvtest::TempHome m_home;
    cvtest::TempDir m_work;
    cvtest::TempDir m_record;
    // Declared last and therefore destroyed first, while the home and the folders it uses still
    // exist.
    std::unique_ptr<cvtest::LoopHarness> m_harness;
};

}  // namespace

// Nine calls against a ceiling of 8: the last is dropped before anything is stored, so the history
// holds eight calls and eight results in the same order.
TEST_F(ReplyIntakeTest, NineReadsRunEightStoredAndAnsweredOnce) {
    Run("{\"turns\":[" + NativeTurn(Reads(9)) + ",{\"text\":\"Read them.\"}]}");
    ASSERT_TRUE(m_harness->m_chatErrors.empty()) << m_harness->m_chatErrors.front();
    EXPECT_EQ(m_harness->m_events.back().reason, kAgentStopNormal);
    // One request brought the nine calls and one followed the results. The server took the second,
    // so no stored id was left without an answer.
    EXPECT_EQ(m_harness->RecordedBodies().size(), 2u);

    const std::vector<std::string> stored = StoredCallIds(*m_harness->m_history);
    ASSERT_EQ(stored.size(), 8u);
    const auto results = ToolMessages(*m_harness->m_history);
    ASSERT_EQ(results.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(stored[i], "r" + std::to_string(i + 1));
        // Each result names the call at the same position, which shows that the batch keeps the
        // order of the reply.
        EXPECT_EQ(results[i]->optValue<std::string>("tool_call_id", ""), stored[i]);
        EXPECT_TRUE(Contains(results[i]->getValue<std::string>("content"), "file " + std::to_string(i + 1)));
    }
    // The notice about the 9 - 8 = 1 dropped call goes into the first result, and the second one
    // is checked to be free of notices.
    const std::string first = results[0]->getValue<std::string>("content");
    EXPECT_TRUE(Contains(first,
                         "[notice] You emitted more tool calls than the per-turn batch ceiling (8). The "
                         "last 1 call(s) were dropped. Re-issue them after reading these results if they "
                         "are still needed."))
        << first;
    EXPECT_FALSE(Contains(results[1]->getValue<std::string>("content"), "[notice]"));
}

TEST_F(ReplyIntakeTest, AShellCallAmongReadsRunsOnlyTheFirstCall) {
    std::vector<Call> calls = Reads(9);
    // Takes the place of r4, within the first eight, so it is still there after the cut to the
    // ceiling and makes the rest unfit for a batch.
    calls[3] = {"p4", "powershell", "{\"args\":\"Get-ChildItem 1\"}"};
    Run("{\"turns\":[" + NativeTurn(calls) + ",{\"text\":\"One at a time.\"}]}");
    ASSERT_TRUE(m_harness->m_chatErrors.empty()) << m_harness->m_chatErrors.front();
    EXPECT_EQ(m_harness->m_events.back().reason, kAgentStopNormal);

    // The calls that do not run are not stored either. Had they been kept, the next request would
    // carry ids that nothing answers.
    EXPECT_EQ(StoredCallIds(*m_harness->m_history), std::vector<std::string>{"r1"});
    const auto results = ToolMessages(*m_harness->m_history);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->optValue<std::string>("tool_call_id", ""), "r1");
    const std::string content = results[0]->getValue<std::string>("content");
    // The count is 8 and not 9 because the ceiling is applied before the batch rule looks at the
    // calls.
    EXPECT_TRUE(Contains(content,
                         "[notice] This native response contained 8 tool calls, but only independent "
                         "tools explicitly marked batch-safe may execute"))
        << content;
    // Although the ninth call was cut, only the notice of the batch rule is given.
    EXPECT_FALSE(Contains(content, "batch ceiling"));
}

TEST_F(ReplyIntakeTest, InvalidArgumentsAmongReadsRunOnlyTheFirstWithItsNotice) {
    std::vector<Call> calls = Reads(3);
    // Breaks only the last of three calls. The first two are valid, yet r2 does not run either:
    // one bad call is enough to end the batch.
    calls[2].arguments = "{\"path\":";
    Run("{\"turns\":[" + NativeTurn(calls) + ",{\"text\":\"ok\"}]}");
    ASSERT_TRUE(m_harness->m_chatErrors.empty()) << m_harness->m_chatErrors.front();
    EXPECT_EQ(StoredCallIds(*m_harness->m_history), std::vector<std::string>{"r1"});
    const auto results = ToolMessages(*m_harness->m_history);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(
        Contains(results[0]->getValue<std::string>("content"),
                 "[notice] One or more native tool calls contained truncated or invalid JSON arguments."));
}

TEST_F(ReplyIntakeTest, CallsWithoutUsableIdsStoreNoUnansweredCallAndTheNextRequestIsAccepted) {
    struct Case {
        const char* payload;
        const char* notice;    // in the one result, "" for none
        const char* storedId;  // the one stored call, "" for none
    };
    const Case cases[] = {
        // The first element has no "function"; the usable call has an empty id.
        {R"([{"id":"x1"},{"id":"","type":"function","function":{"name":"pwd","arguments":"{}"}}])", "", ""},
        // Two reads with no ids: only the first runs.
        {R"([{"type":"function","function":{"name":"read","arguments":"{\"path\":\"f1.txt\"}"}},)"
         R"({"type":"function","function":{"name":"read","arguments":"{\"path\":\"f2.txt\"}"}}])",
         "[notice] You emitted 2 tool calls in one assistant turn, but this provider did not supply usable "
         "tool "
         "call ids",
         ""},
        // Two calls under one id: no batch; the first is stored and answered once.
        {R"([{"id":"dup","type":"function","function":{"name":"read","arguments":"{\"path\":\"f1.txt\"}"}},)"
         R"({"id":"dup","type":"function","function":{"name":"read","arguments":"{\"path\":\"f2.txt\"}"}}])",
         "usable tool call ids", "dup"},
    };
    for (const Case& c : cases) {
        // Each case has its own record folder and harness, so messages and requests of one case
        // cannot be counted in the next.
        cvtest::TempDir record;
        auto harness = std::make_unique<cvtest::LoopHarness>(m_work.Path(), std::string());
        ASSERT_TRUE(harness->StartStandin("{\"turns\":[{\"text\":\"Done.\"}]}", record.Path()));
        // Sets up by hand the history as it stands when a reply has just ended: the user's message
        // and an assistant message without text. The payload then goes straight to the loop
        // instead of coming from the server.
        harness->m_history->AppendUserMessage("go", std::string(), {});
        harness->m_history->AppendAssistantMessage(std::string(), "harness-model");
        harness->m_loop->BeginTurn({.protocol = kToolProtocolNative});
        harness->m_loop->OnAssistantResponseComplete(std::string(), c.payload);
        // The loop now runs the call and sends its follow-up request, which the server would
        // refuse if a stored id had no answer.
        ASSERT_TRUE(harness->RunUntilEnded(kTurnTimeoutMs)) << c.payload;
        ASSERT_TRUE(harness->m_chatErrors.empty()) << harness->m_chatErrors.front();
        EXPECT_EQ(harness->m_events.back().reason, kAgentStopNormal) << c.payload;
        const auto results = ToolMessages(*harness->m_history);
        ASSERT_EQ(results.size(), 1u) << c.payload;
        if (*c.storedId) {
            EXPECT_EQ(StoredCallIds(*harness->m_history), std::vector<std::string>{c.storedId});
            // Two calls shared this id, but one is stored and one result answers it.
            EXPECT_EQ(results[0]->optValue<std::string>("tool_call_id", ""), c.storedId);
        } else {
            // Without a usable id nothing is stored as a call, and the result carries no id
            // either. The output still reaches the model as a message.
            EXPECT_TRUE(StoredCallIds(*harness->m_history).empty()) << c.payload;
            EXPECT_FALSE(results[0]->has("tool_call_id"));
        }
        const std::string content = results[0]->getValue<std::string>("content");
        if (*c.notice)
            EXPECT_TRUE(Contains(content, c.notice)) << content;
        else
            EXPECT_FALSE(Contains(content, "[notice]")) << content;
        // The first reply was injected, so the one request is the follow-up with the result.
        EXPECT_EQ(harness->RecordedBodies().size(), 1u);
    }
}

TEST_F(ReplyIntakeTest, AnUnreadablePayloadIsOneRefusedCallCountedAsMalformed) {
    ASSERT_TRUE(m_harness->StartStandin("{\"turns\":[{\"text\":\"Done.\"}]}", m_record.Path()));
    m_harness->m_history->AppendUserMessage("go", std::string(), {});
    m_harness->m_history->AppendAssistantMessage(std::string(), "harness-model");
    m_harness->m_loop->BeginTurn({.protocol = kToolProtocolNative});
    // An empty array is valid JSON but holds no call, and it is treated like a payload that cannot
    // be parsed.
    m_harness->m_loop->OnAssistantResponseComplete(std::string(), "[]");
    // Read before the loop runs on, so that it shows the effect of this payload and not of the
    // reply after it.
    EXPECT_EQ(m_harness->m_loop->MalformedInRow(), 1);
    ASSERT_TRUE(m_harness->RunUntilEnded(kTurnTimeoutMs));
    ASSERT_TRUE(m_harness->m_chatErrors.empty()) << m_harness->m_chatErrors.front();
    const auto results = ToolMessages(*m_harness->m_history);
    // The refusal is itself a tool message, so the model learns of it in the next request and can
    // answer.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(Contains(results[0]->getValue<std::string>("content"),
                         "Native tool call payload could not be parsed."));
    EXPECT_TRUE(StoredCallIds(*m_harness->m_history).empty());
}

TEST_F(ReplyIntakeTest, AnEmptyReplyGetsOneRecoveryAndTwoInARowEndTheTurn) {
    // The turn {} is a reply with neither text nor calls. A reply with a read and one with text
    // follow, which makes three requests.
    Run("{\"turns\":[{}," + NativeTurn({{"c1", "read", "{\"path\":\"f1.txt\"}"}}) +
        ",{\"text\":\"Done.\"}]}");
    ASSERT_TRUE(m_harness->m_chatErrors.empty()) << m_harness->m_chatErrors.front();
    EXPECT_EQ(m_harness->m_events.back().reason, kAgentStopNormal);
    const auto bodies = m_harness->RecordedBodies();
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_FALSE(Contains(SystemText(bodies[0]), "EMPTY ASSISTANT"));
    // The recovery stands at the very end of the system text and in the second request only; once
    // a reply has content it is gone again.
    EXPECT_TRUE(EndsWith(SystemText(bodies[1]), kRecovery)) << SystemText(bodies[1]);
    EXPECT_FALSE(Contains(SystemText(bodies[2]), "EMPTY ASSISTANT"));
    // The empty assistant message was not kept for the provider.
    EXPECT_EQ(Poco::JSON::Parser()
                  .parse(bodies[1])
                  .extract<Poco::JSON::Object::Ptr>()
                  ->getArray("messages")
                  ->size(),
              2u);

    cvtest::TempDir record;
    auto twice = std::make_unique<cvtest::LoopHarness>(m_work.Path(), std::string());
    // Here the reply to the recovery is empty as well, so the turn ends with an error and not with
    // another recovery.
    ASSERT_TRUE(twice->StartStandin("{\"turns\":[{},{}]}", record.Path()));
    ASSERT_TRUE(twice->BeginTurn("go", kToolProtocolNative));
    ASSERT_TRUE(twice->RunUntilEnded(kTurnTimeoutMs));
    EXPECT_EQ(twice->m_events.back().reason, kAgentStopStreamError);
    EXPECT_EQ(
        twice->m_events.back().message,
        "Agent stopped: the model returned an empty response twice in a row. Send `continue` to resume from "
        "the completed tool result.");
    // The second empty reply is the last: no third request is sent.
    EXPECT_EQ(twice->RecordedBodies().size(), 2u);
}

TEST_F(ReplyIntakeTest, AnInTextCallReplacesTheStoredTextAndRunsWithItsTimeOut) {
    // The first reply has visible text before its call, the second is nothing but a call, and the
    // third ends the turn.
    Run("{\"turns\":[{\"text\":\"Looking.\\n<tool_call><name>read</name><args>f1.txt</args></tool_call>\"},"
        "{\"text\":\"<tool_call><name>read</name><args>f2.txt</args></tool_call>\"},{\"text\":\"Done.\"}]}",
        kToolProtocolXml);
    ASSERT_TRUE(m_harness->m_chatErrors.empty()) << m_harness->m_chatErrors.front();
    EXPECT_EQ(m_harness->m_events.back().reason, kAgentStopNormal);
    std::vector<std::string> roles;
    std::vector<std::string> assistantTexts;
    for (const auto& message : m_harness->m_history->GetMessages()) {
        roles.push_back(message->optValue<std::string>("role", ""));
        if (roles.back() == "assistant")
            assistantTexts.push_back(message->optValue<std::string>("content", ""));
    }
    // The second reply had no visible text: its message is gone.
    ASSERT_EQ(assistantTexts.size(), 2u);
    // The call's markup is taken out of the stored text, and the prose before it stays.
    EXPECT_EQ(assistantTexts[0].find("<tool_call>"), std::string::npos) << assistantTexts[0];
    EXPECT_TRUE(Contains(assistantTexts[0], "Looking."));
    EXPECT_EQ(assistantTexts[1], "Done.");
    // Both calls ran: the result of the second is kept although the message that asked for it was
    // removed.
    EXPECT_EQ(ToolMessages(*m_harness->m_history).size(), 2u);
}
