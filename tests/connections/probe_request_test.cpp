/*
 * Checks the connection test's pure parts without a server: the JSON bodies it sends and its
 * reading of the model's tool call. Bodies are compared as exact text where possible, which also
 * fixes field names and spacing. The tool test follows both rounds, first the forced ping call and
 * then the request that returns its answer. Small helpers build the replies from JSON fragments,
 * so a case differs from a good one in a single field.
 */
#include "connections/connection_test.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>

#include "tests/support/openai_standin.h"

namespace {

// Throws when the text is not valid JSON or its top level is not an object, which gtest reports as
// a failure of the running test.
Poco::JSON::Object::Ptr ParseObject(const std::string& text) {
    Poco::JSON::Parser parser;
    return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

// A reply as HttpPostChat leaves it after a 200 with this message.
ChatProbeReply ReplyWith(const std::string& messageJson) {
    ChatProbeReply reply;
    reply.ok = true;
    reply.status = 200;
    reply.assistantMessage = ParseObject(messageJson);
    return reply;
}

// Wraps the fields of one call in an assistant message. Callers pass the inner fields, so a case
// can change or leave out one of them and keep the rest valid.
std::string PingCall(const std::string& callFields) {
    return "{\"role\":\"assistant\",\"content\":null,\"tool_calls\":[{" + callFields + "}]}";
}

}  // namespace

// The exact comparison works because the JSON object writes its keys in alphabetical order,
// whatever order they were set in. A new field must be put in its sorted place in these strings.
TEST(ProbeRequest, PlainChatBodiesPerDialectAndLevel) {
    const std::string user = "\"messages\":[{\"content\":\"Reply with exactly OK.\",\"role\":\"user\"}]";
    // The level "auto" adds no reasoning field in any dialect. Otherwise "openai" sends the level
    // as it is, "template" knows only on and off, so "low" becomes true, and "openrouter" sends an
    // effort, or enabled false for "none". An empty dialect behaves like "openrouter" for "low".
    // Only "openai" names the limit max_completion_tokens.
    struct Case {
        const char* level;
        const char* dialect;
        std::string body;
    } cases[] = {
        {"auto", "openai", "{\"max_completion_tokens\":1024," + user + ",\"model\":\"m\",\"stream\":false}"},
        {"auto", "template", "{\"max_tokens\":1024," + user + ",\"model\":\"m\",\"stream\":false}"},
        {"auto", "", "{\"max_tokens\":1024," + user + ",\"model\":\"m\",\"stream\":false}"},
        {"none", "openai",
         "{\"max_completion_tokens\":1024," + user +
             ",\"model\":\"m\",\"reasoning_effort\":\"none\",\"stream\":false}"},
        {"high", "openai",
         "{\"max_completion_tokens\":1024," + user +
             ",\"model\":\"m\",\"reasoning_effort\":\"high\",\"stream\":false}"},
        {"none", "template",
         "{\"chat_template_kwargs\":{\"enable_thinking\":false},\"max_tokens\":1024," + user +
             ",\"model\":\"m\",\"stream\":false}"},
        {"low", "template",
         "{\"chat_template_kwargs\":{\"enable_thinking\":true},\"max_tokens\":1024," + user +
             ",\"model\":\"m\",\"stream\":false}"},
        {"none", "openrouter",
         "{\"max_tokens\":1024," + user +
             ",\"model\":\"m\",\"reasoning\":{\"enabled\":false},\"stream\":false}"},
        {"medium", "openrouter",
         "{\"max_tokens\":1024," + user +
             ",\"model\":\"m\",\"reasoning\":{\"effort\":\"medium\"},\"stream\":false}"},
        {"low", "",
         "{\"max_tokens\":1024," + user +
             ",\"model\":\"m\",\"reasoning\":{\"effort\":\"low\"},\"stream\":false}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BuildProbeRequest("m", false, c.level, c.dialect, nullptr, ""), c.body)
            << c.level << " " << c.dialect;
}

// The first round names ping in tool_choice, so the model has to call it. The second must not lead
// to another call, so tool_choice becomes "none" while the tool definitions stay in the body.
TEST(ProbeRequest, ToolBodiesForceTheCallThenSendTheAnswerBack) {
    const std::string tools =
        "\"tools\":[{\"function\":{\"description\":\"Returns a fixed connectivity marker. No file or shell "
        "access.\",\"name\":\"ping\",\"parameters\":{\"additionalProperties\":false,\"properties\":{},"
        "\"required\":[],\"type\":\"object\"}},\"type\":\"function\"}]";
    const std::string user =
        "{\"content\":\"Call ping exactly once with no arguments, then reply with exactly the text it "
        "returns.\",\"role\":\"user\"}";
    EXPECT_EQ(
        BuildProbeRequest("m", true, "auto", "", nullptr, ""),
        "{\"max_tokens\":1024,\"messages\":[" + user +
            "],\"model\":\"m\",\"parallel_tool_calls\":false,\"stream\":false,\"tool_choice\":{\"function\":{"
            "\"name\":\"ping\"},\"type\":\"function\"}," +
            tools + "}");

    // The assistant message goes back as it came, followed by the answer.
    const std::string assistant = cvtest::StandinPingMessageJson();
    // A non-null assistant message with a call id is what selects the second round. The id must
    // come back in the tool message, because it ties the answer to the call.
    const std::string second = BuildProbeRequest("m", true, "auto", "", ParseObject(assistant), "call_9");
    Poco::JSON::Object::Ptr body = ParseObject(second);
    Poco::JSON::Array::Ptr messages = body->getArray("messages");
    // User, assistant and tool message, in this order. The check is fatal because the lines below
    // read entries 1 and 2.
    ASSERT_EQ(messages->size(), 3u);
    std::ostringstream sent;
    messages->getObject(1)->stringify(sent);
    // Compared as JSON and not as text, since writing the message out again may reorder its keys
    // without changing its meaning.
    EXPECT_TRUE(cvtest::JsonEqual(sent.str(), assistant)) << sent.str();
    std::ostringstream tool;
    messages->getObject(2)->stringify(tool);
    EXPECT_EQ(tool.str(),
              "{\"content\":\"CORVANTIS_PROBE_OK\",\"role\":\"tool\",\"tool_call_id\":\"call_9\"}");
    EXPECT_EQ(body->getValue<std::string>("tool_choice"), "none");
    // With calls switched off, the setting for parallel calls is left out of this round.
    EXPECT_FALSE(body->has("parallel_tool_calls"));
    EXPECT_TRUE(body->has("tools"));
    // Compact: no white space outside strings.
    EXPECT_EQ(second.find(": "), std::string::npos);
    EXPECT_EQ(second.find('\n'), std::string::npos);
}

TEST(ProbeRequest, PingCallMustHaveEmptyArgumentsAndAnId) {
    const std::string good =
        "\"id\":\"c1\",\"type\":\"function\",\"function\":{\"name\":\"ping\",\"arguments\":\"{}\"}";
    // Receives the call id. It is cleared before the second good case, so a value left from the
    // first cannot make that one pass.
    std::string id;
    ASSERT_TRUE(ParsePingToolCall(ReplyWith(PingCall(good)), id));
    EXPECT_EQ(id, "c1");
    // Arguments given as an object rather than a text still parse.
    id.clear();
    EXPECT_TRUE(ParsePingToolCall(
        ReplyWith(PingCall(
            "\"id\":\"c2\",\"type\":\"function\",\"function\":{\"name\":\"ping\",\"arguments\":{}}")),
        id));
    EXPECT_EQ(id, "c2");

    // Most entries break one rule: arguments with a member, an empty or missing id, another
    // function name, another type, arguments that are empty text, an array or absent. The last two
    // hold two calls and none, since exactly one is required.
    const std::string bad[] = {
        PingCall("\"id\":\"c1\",\"type\":\"function\",\"function\":{\"name\":\"ping\",\"arguments\":\"{"
                 "\\\"a\\\":1}\"}"),
        PingCall("\"id\":\"\",\"type\":\"function\",\"function\":{\"name\":\"ping\",\"arguments\":\"{}\"}"),
        PingCall("\"type\":\"function\",\"function\":{\"name\":\"ping\",\"arguments\":\"{}\"}"),
        PingCall("\"id\":\"c1\",\"type\":\"function\",\"function\":{\"name\":\"pong\",\"arguments\":\"{}\"}"),
        PingCall("\"id\":\"c1\",\"type\":\"custom\",\"function\":{\"name\":\"ping\",\"arguments\":\"{}\"}"),
        PingCall("\"id\":\"c1\",\"type\":\"function\",\"function\":{\"name\":\"ping\",\"arguments\":\"\"}"),
        PingCall("\"id\":\"c1\",\"type\":\"function\",\"function\":{\"name\":\"ping\",\"arguments\":\"[]\"}"),
        PingCall("\"id\":\"c1\",\"type\":\"function\",\"function\":{\"name\":\"ping\"}"),
        "{\"role\":\"assistant\",\"tool_calls\":[{" + good + "},{" + good + "}]}",
        "{\"role\":\"assistant\",\"content\":\"OK\"}",
    };
    for (const std::string& message : bad) {
        // The preset text shows that a refused call leaves the caller's id as it was, so callers
        // must look at the return value and not at the string.
        std::string out = "untouched";
        EXPECT_FALSE(ParsePingToolCall(ReplyWith(message), out)) << message;
        EXPECT_EQ(out, "untouched");
    }

    // The message itself is good here, so only the ok flag can cause the refusal. A reply that was
    // never filled in must be refused as well, without a crash.
    ChatProbeReply failed = ReplyWith(PingCall(good));
    failed.ok = false;
    EXPECT_FALSE(ParsePingToolCall(failed, id));
    EXPECT_FALSE(ParsePingToolCall(ChatProbeReply(), id));
}
