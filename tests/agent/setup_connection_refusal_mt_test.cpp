// A setup_connection call that carries a key, in each form a model can send
// it, through whole agent turns: refused, answered, and the key repeated in
// no event of the loop and no tool message.

#include <sstream>

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Stringifier.h>

#include "conversation/chat_history.h"
#include "tests/agent/loop_harness.h"
#include "tests/support/temp_home.h"

namespace {

// Plays whole agent turns against a scripted model whose first reply is a setup_connection call
// and whose second is plain text. A case's first reply is built by TextTurn or NativeTurn,
// Scenario turns it into the script, and the harness runs the turn until it ends. The stored
// history and the recorded event lines are then searched for the expected error text, the setup
// card and the key.
constexpr int kTurnTimeoutMs = 30000;
const std::string kKey = "sk-test-5x9";

// A scenario whose first turn is `first` and whose second answers "Done.".
std::string Scenario(const Poco::JSON::Object::Ptr& first) {
    Poco::JSON::Object::Ptr done = new Poco::JSON::Object;
    done->set("text", "Done.");
    Poco::JSON::Array::Ptr turns = new Poco::JSON::Array;
    turns->add(first);
    turns->add(done);
    Poco::JSON::Object scenario;
    scenario.set("turns", turns);
    std::ostringstream out;
    Poco::JSON::Stringifier::stringify(scenario, out);
    return out.str();
}

Poco::JSON::Object::Ptr TextTurn(const std::string& text) {
    Poco::JSON::Object::Ptr turn = new Poco::JSON::Object;
    turn->set("text", text);
    return turn;
}

// The arguments go in as a JSON string, not as a nested object, so a case can pass text that does
// not parse. Stringifying the scenario escapes the quotes inside it.
Poco::JSON::Object::Ptr NativeTurn(const std::string& arguments) {
    Poco::JSON::Object::Ptr call = new Poco::JSON::Object;
    call->set("name", "setup_connection");
    call->set("arguments", arguments);
    call->set("id", "c1");
    Poco::JSON::Array::Ptr calls = new Poco::JSON::Array;
    calls->add(call);
    Poco::JSON::Object::Ptr turn = new Poco::JSON::Object;
    turn->set("tool_calls", calls);
    return turn;
}

}  // namespace

TEST(SetupConnectionRefusal, AKeyInTheCallIsRepeatedNowhere) {
    const std::string withKey = R"({"provider":"openai","api_key":")" + kKey + R"("})";
    const std::string refusal = "Do not include API keys.";
    struct Case {
        const char* form;
        Poco::JSON::Object::Ptr turn;
        ToolProtocol protocol;
        // Text the tool message must contain. A call that cannot be parsed fails before the
        // refusal applies, so those cases expect other words.
        std::string error;
    } cases[] = {
        {"in-text",
         TextTurn("<tool_call><name>setup_connection</name><args>" + withKey + "</args></tool_call>"),
         kToolProtocolXml, refusal},
        {"native", NativeTurn(withKey), kToolProtocolNative, refusal},
        {"in-text, unclosed", TextTurn("<tool_call><name>setup_connection</name><args>" + withKey),
         kToolProtocolXml, "unterminated tool call"},
        {"native, provider is the key", NativeTurn(R"({"provider":")" + kKey + R"("})"), kToolProtocolNative,
         refusal},
        {"native, not JSON", NativeTurn(R"({"provider":"openai","api_key":")" + kKey), kToolProtocolNative,
         "No tool was executed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        // Home, folders and harness are new for each case, so history or event lines left by one
        // case cannot satisfy the checks of the next.
        cvtest::TempHome home;
        cvtest::TempDir work, record, logs;
        cvtest::LoopHarness harness(work.Path(), logs.Sub("events.jsonl"));
        ASSERT_TRUE(harness.StartStandin(Scenario(c.turn), record.Path()));
        ASSERT_TRUE(harness.BeginTurn("connect openai", c.protocol));
        ASSERT_TRUE(harness.RunUntilEnded(kTurnTimeoutMs));
        EXPECT_EQ(harness.m_events.back().reason, kAgentStopNormal);
        // The refusal went back to the model, which answered.
        EXPECT_EQ(harness.RecordedBodies().size(), 2u);

        bool answered = false;
        for (const auto& message : harness.m_history->GetMessages()) {
            const std::string content = message->optValue<std::string>("content", "");
            // rfind with position 0 is a prefix test. Messages that do not start as tool results
            // are skipped, so the key search below covers tool messages alone.
            if (content.rfind("[tool: ", 0) != 0) continue;
            answered = true;
            EXPECT_NE(content.find(c.error), std::string::npos) << content;
            EXPECT_NE(content.find("> Open connection setup"), std::string::npos) << content;
            EXPECT_EQ(content.find(kKey), std::string::npos) << content;
        }
        // Without this flag the loop would pass when no tool message exists at all.
        EXPECT_TRUE(answered);
        bool carded = false;
        for (const std::string& line : harness.m_lines) {
            carded |= line.find("Open connection setup") != std::string::npos;
            EXPECT_EQ(line.find(kKey), std::string::npos) << line;
        }
        EXPECT_TRUE(carded);
    }
}
