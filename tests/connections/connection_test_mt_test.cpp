// The two-stage connection test against the loopback stand-in, through the
// worker thread and its event, the way the wizard runs it.

#include "connections/connection_test.h"

#include <gtest/gtest.h>

#include <Poco/AutoPtr.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Logger.h>

#include "app/app_log.h"
#include "app/path_helpers.h"
#include "tests/connections/probe_event_recorder.h"
#include "tests/support/capture_channel.h"
#include "tests/support/openai_standin.h"

using namespace cvtest;

namespace {

// Runs the connection test against a local server that answers from a script, then checks both the
// result and the requests that arrived. The first stage wants plain chat text. If it passes and
// tools are to be tested, a second stage sends a tool request and then the tool's answer, and
// expects a fixed marker back. Most tests go through the recorder, while those for reply shapes
// and the read limit post a single chat request directly. When a test ends, the captured log is
// searched for the key.
constexpr const char* kKey = "sk-probe-0a1b2c3d4e5f";

class ConnectionTestTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start());
        // Poco loggers are shared by the whole process, so TearDown has to detach this channel
        // again; otherwise messages from later tests would still go to it.
        Poco::Logger::get(kAppLoggerName).setChannel(log);
        Poco::Logger::get(kAppLoggerName).setLevel(Poco::Message::PRIO_INFORMATION);
    }
    void TearDown() override {
        Poco::Logger::get(kAppLoggerName).setChannel(nullptr);
        // The bare key is searched for, which also finds it inside a Bearer header or a longer
        // message.
        for (const std::string& line : log->Lines()) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
    }
    std::string ChatUrl() const { return server.BaseUrl() + "/v1/chat/completions"; }
    // Makes one request without the recorder or the tool stage, so the reply is what HttpPostChat
    // alone made of the server's answer.
    ChatProbeReply Post() {
        return HttpPostChat(ChatUrl(), BuildProbeRequest("m", false, "auto", "", nullptr, ""),
                            "Authorization", std::string("Bearer ") + kKey, {});
    }
    // Modes answer the chat requests in order, and each delay belongs to the mode at the same
    // index.
    void Script(std::vector<ChatMode> modes, std::vector<int> delays = {}) {
        ProviderScript script;
        script.chat = std::move(modes);
        script.chatDelaysMs = std::move(delays);
        server.SetHandler(ProviderHandler(script));
    }

    OpenAiStandin server;
    ProbeEventRecorder recorder;
    // Poco channels are reference counted. The AutoPtr takes over the first reference, so the
    // fixture can still read the lines after the logger has let go of the channel.
    Poco::AutoPtr<CaptureChannel> log{new CaptureChannel};
};

Poco::JSON::Object::Ptr Parse(const std::string& text) {
    Poco::JSON::Parser parser;
    // The extract call throws if the text is valid JSON but not an object, which fails the test.
    return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

}  // namespace

TEST_F(ConnectionTestTest, FullTestPassesBothStagesAndAddsTheToolTimes) {
    constexpr int kFirstToolDelayMs = 120;
    constexpr int kSecondToolDelayMs = 180;
    // One reply for the chat and two for the tool stage: first the ping call, then the marker.
    Script({ChatMode::kOk, ChatMode::kPingCall, ChatMode::kMarker},
           {0, kFirstToolDelayMs, kSecondToolDelayMs});
    ConnectionTestRequest request = recorder.TestRequest(ChatUrl(), kKey);
    request.reasoning = "low";
    request.reasoningDialect = "openrouter";
    request.testTools = true;
    // The reason is only carried through to the result; it does not stop the tool stage, which
    // runs here all the same.
    request.toolSkipReason = "kept as given";

    const TestConnectionResult r = recorder.Test(request);
    EXPECT_EQ(r.modelId, "test-model");
    EXPECT_EQ(r.reasoning, "low");
    EXPECT_EQ(r.toolSkipReason, "kept as given");
    EXPECT_TRUE(r.chat.ok) << r.chat.message;
    EXPECT_EQ(r.chat.content, "OK");
    EXPECT_EQ(r.chat.status, 200);
    ASSERT_TRUE(r.toolTested);
    // The stand-in answers the second tool request with the marker only when
    // it carried the ping call's message unchanged, the tool answer and
    // "tool_choice":"none"; otherwise its 400 names the fault here.
    EXPECT_TRUE(r.tool.ok) << r.tool.message;
    EXPECT_EQ(r.tool.content, "CORVANTIS_PROBE_OK");
    EXPECT_EQ(r.tool.message, "");
    // The tool time covers both requests of the stage, so it is at least 120 + 180 = 300 ms.
    // Timing only the last request could give as little as 180.
    EXPECT_GE(r.tool.elapsedMs, kFirstToolDelayMs + kSecondToolDelayMs);
    ASSERT_TRUE(r.tool.assistantMessage);
    EXPECT_EQ(r.tool.assistantMessage->getValue<std::string>("role"), "assistant");

    const std::vector<StandinRequest> sent = server.Requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].body, BuildProbeRequest("test-model", false, "low", "openrouter", nullptr, ""));
    EXPECT_EQ(sent[1].body, BuildProbeRequest("test-model", true, "low", "openrouter", nullptr, ""));
    Poco::JSON::Object::Ptr second = Parse(sent[2].body);
    Poco::JSON::Array::Ptr messages = second->getArray("messages");
    ASSERT_EQ(messages->size(), 3u);
    std::ostringstream echoed;
    messages->getObject(1)->stringify(echoed);
    EXPECT_TRUE(JsonEqual(echoed.str(), StandinPingMessageJson())) << echoed.str();
    for (const StandinRequest& s : sent) {
        EXPECT_EQ(s.method, "POST");
        EXPECT_EQ(s.target, "/v1/chat/completions");
        EXPECT_EQ(s.Header("Content-Type"), "application/json");
        EXPECT_EQ(s.Header("Authorization"), std::string("Bearer ") + kKey);
        EXPECT_EQ(Parse(s.body)->getObject("reasoning")->getValue<std::string>("effort"), "low");
    }
}

TEST_F(ConnectionTestTest, ToolStageFailures) {
    struct Case {
        std::vector<ChatMode> modes;
        std::string message;
        // Without a valid ping call there is no tool answer to send, so the stage ends after two
        // requests in all. Only a wrong final reply takes three.
        size_t requests;
    } cases[] = {
        {{ChatMode::kOk, ChatMode::kPingCall, ChatMode::kMarkerFullStop},
         "Tool result was sent, but the model did not return the expected marker.",
         3},
        {{ChatMode::kOk, ChatMode::kOk},
         "No valid ping function call returned; tool support was not verified.",
         2},
        {{ChatMode::kOk, ChatMode::kServerErrorHtml}, "*HTTP 500 Internal Server Error - <!DOCTYPE html>", 2},
    };
    for (const Case& c : cases) {
        // A new server for each row starts the request count at zero and leaves no scripted reply
        // behind.
        OpenAiStandin one;
        ASSERT_TRUE(one.Start());
        ProviderScript script;
        script.chat = c.modes;
        one.SetHandler(ProviderHandler(script));
        ConnectionTestRequest request = recorder.TestRequest(one.BaseUrl() + "/v1/chat/completions", kKey);
        request.testTools = true;
        const TestConnectionResult r = recorder.Test(request);
        EXPECT_TRUE(r.chat.ok) << r.chat.message;
        EXPECT_TRUE(r.toolTested);
        EXPECT_FALSE(r.tool.ok);
        // A leading * means that only the start is compared. The star is cut off, and rfind with
        // position 0 can match nowhere but at the beginning.
        if (c.message[0] == '*')
            EXPECT_EQ(r.tool.message.rfind(c.message.substr(1), 0), 0u) << r.tool.message;
        else
            EXPECT_EQ(r.tool.message, c.message);
        EXPECT_EQ(one.Requests().size(), c.requests);
    }
}

TEST_F(ConnectionTestTest, WithoutToolsOnlyTheChatRuns) {
    Script({ChatMode::kOk});
    ConnectionTestRequest request = recorder.TestRequest(ChatUrl(), kKey);
    request.testTools = false;
    const TestConnectionResult r = recorder.Test(request);
    EXPECT_TRUE(r.chat.ok);
    EXPECT_FALSE(r.toolTested);
    EXPECT_FALSE(r.tool.ok);
    // The tool part of the result stays empty when the stage is not run, so toolTested has to be
    // read before tool.ok is taken as a failure.
    EXPECT_EQ(r.tool.status, 0);
    EXPECT_EQ(r.tool.message, "");
    EXPECT_FALSE(r.tool.assistantMessage);
    EXPECT_EQ(r.tool.elapsedMs, 0);
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(ConnectionTestTest, ChatThatOnlyCallsAToolHasNoText) {
    Script({ChatMode::kPingCall});
    ConnectionTestRequest request = recorder.TestRequest(ChatUrl(), kKey);
    request.testTools = true;
    const TestConnectionResult r = recorder.Test(request);
    // A tool call without text does not pass the chat stage. A failed chat ends the test, so just
    // one request is sent although tools were asked for.
    EXPECT_FALSE(r.chat.ok);
    EXPECT_EQ(r.chat.message, "Chat returned no text.");
    EXPECT_FALSE(r.toolTested);
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(ConnectionTestTest, ChatReplyShapes) {
    const std::string html = ChatModeReply(ChatMode::kServerErrorHtml, StandinRequest()).steps[0].bytes;
    // The expected texts show where the detail comes from: the error object's message, else an
    // error given as a plain string, else the raw body. An empty body leaves the status line with
    // no dash after it. Replies with status 200 can fail too, when their shape is wrong.
    struct Case {
        StandinReply reply;
        int status;
        std::string message;
    } cases[] = {
        {ChatModeReply(ChatMode::kTwoChoices, {}), 200, "Expected one chat completion choice."},
        {ChatModeReply(ChatMode::kRoleUser, {}), 200, "Response is not an assistant chat message."},
        {ChatModeReply(ChatMode::kNullContent, {}), 200,
         "Provider returned no text or tool call. Try a lower reasoning level."},
        {JsonReply("{\"choices\":[]}"), 200, "Expected one chat completion choice."},
        {JsonReply("{\"choices\":[{\"index\":0}]}"), 200, "Response is not an assistant chat message."},
        {ChatModeReply(ChatMode::kServerErrorHtml, {}), 500,
         "HTTP 500 Internal Server Error - " + html.substr(0, 160)},
        {JsonReply("{\"error\":{\"message\":\"model not found\",\"code\":404}}", 400, "Bad Request"), 400,
         "HTTP 400 Bad Request - model not found"},
        {JsonReply("{\"error\":\"quota exceeded\"}", 429, "Too Many Requests"), 429,
         "HTTP 429 Too Many Requests - quota exceeded"},
        {JsonReply("{\"error\":{\"code\":1}}", 400, "Bad Request"), 400,
         "HTTP 400 Bad Request - {\"error\":{\"code\":1}}"},
        {JsonReply("", 502, "Bad Gateway"), 502, "HTTP 502 Bad Gateway"},
    };
    // The page has to be longer than the 160 bytes quoted from it; otherwise substr would return
    // all of it and the row would not show the cut.
    ASSERT_GT(html.size(), 160u);
    for (const Case& c : cases) {
        server.SetDefaultReply(c.reply);
        const ChatProbeReply r = Post();
        EXPECT_FALSE(r.ok) << c.message;
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_EQ(r.message, c.message);
    }
}

TEST_F(ConnectionTestTest, EchoedKeyIsRedactedEverywhere) {
    // The reply repeats the key twice, once bare and once after Bearer. Both are replaced, and the
    // text around them stays.
    Script({ChatMode::kUnauthorizedEcho});
    const TestConnectionResult r = recorder.Test(recorder.TestRequest(ChatUrl(), kKey));
    EXPECT_FALSE(r.chat.ok);
    EXPECT_EQ(r.chat.status, 401);
    EXPECT_EQ(
        r.chat.message,
        "HTTP 401 Unauthorized - Incorrect API key provided: [redacted]. The header was: Bearer [redacted].");
    // The log heard of the failure, without the key (checked for every line
    // when the test ends).
    bool logged = false;
    for (const std::string& line : log->Lines())
        logged |= line.find("Bearer [redacted]") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(ConnectionTestTest, LongMultiByteErrorArrivesAsValidUtf8WithinTheCap) {
    std::string text;
    while (text.size() < 2000) text += "\xC3\xA9";  // é
    server.SetDefaultReply(
        JsonReply("{\"error\":{\"message\":" + JsonQuote(text) + "}}", 400, "Bad Request"));
    const TestConnectionResult r = recorder.Test(recorder.TestRequest(ChatUrl(), kKey));
    const std::string& message = r.chat.message;
    // "HTTP 400 Bad Request - " is 23 bytes, so 900 falls inside a character.
    EXPECT_EQ(message.rfind("HTTP 400 Bad Request - \xC3\xA9", 0), 0u);
    // The prefix leaves 900 - 23 = 877 bytes. That is room for 438 whole two-byte characters, or
    // 876 bytes, so the message ends at 23 + 876 = 899.
    EXPECT_LE(message.size(), 900u);
    EXPECT_EQ(message.size(), 899u);
    EXPECT_EQ(RepairUtf8(message), message);
}

TEST_F(ConnectionTestTest, UnreachableServerEndsWithItsErrorAndTheTime) {
    // The address is taken while the server is still running. Once it stops, the connection is
    // refused, and status 0 stands for no HTTP reply at all.
    const std::string url = ChatUrl();
    server.Stop();
    const TestConnectionResult r = recorder.Test(recorder.TestRequest(url, kKey));
    EXPECT_FALSE(r.chat.ok);
    EXPECT_EQ(r.chat.status, 0);
    EXPECT_NE(r.chat.message.find("refused"), std::string::npos) << r.chat.message;
    EXPECT_GE(r.chat.elapsedMs, 0);
    EXPECT_FALSE(r.toolTested);
}

TEST_F(ConnectionTestTest, KeyWithALineBreakSendsNothing) {
    Script({ChatMode::kOk});
    ConnectionTestRequest request = recorder.TestRequest(ChatUrl(), kKey);
    // A line break would end this header and start another one, so a value that contains one must
    // be refused before sending.
    request.authHeaderValue = std::string("Bearer ") + kKey + "\nX-Evil: 1";
    request.testTools = true;
    const TestConnectionResult r = recorder.Test(request);
    EXPECT_FALSE(r.chat.ok);
    EXPECT_EQ(
        r.chat.message,
        "The request was not sent: the API key contains a line break or NUL character. Paste the key again.");
    EXPECT_EQ(server.Accepted(), 0);
}

TEST_F(ConnectionTestTest, ReadLimitStopsReadingButNeverCutsWhatWasRead) {
    // The closing brace of the object is left off here. The helper below puts it after the
    // padding, as the very last byte, so the JSON parses only if the whole body was read.
    const std::string completion =
        "{\"choices\":[{\"index\":0,\"message\":{\"role\":\"assistant\",\"content\":\"OK\"}}]";
    auto padded = [&](size_t size) {
        return completion + std::string(size - completion.size() - 1, ' ') + "}";
    };
    constexpr size_t kQuarterMiB = 262144;
    // 4 KiB chunks while at most 256 KiB - 1 is held.
    server.SetDefaultReply(JsonReply(padded(kQuarterMiB)));
    // With full chunks, 63 of them hold 258048 bytes, which is still below the limit, so the 64th
    // is read and brings the closing brace.
    const ChatProbeReply whole = Post();
    EXPECT_TRUE(whole.ok) << whole.message;
    EXPECT_EQ(whole.content, "OK");

    // One chunk longer: after 64 chunks 262144 bytes are held and reading stops. The brace is in
    // the part not read, so the reply fails although its status is 200.
    server.SetDefaultReply(JsonReply(padded(kQuarterMiB + 4096)));
    const ChatProbeReply over = Post();
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(over.status, 200);
    EXPECT_FALSE(over.message.empty());
}
