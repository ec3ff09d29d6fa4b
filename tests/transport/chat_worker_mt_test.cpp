// The chat worker against the loopback stand-in over plain HTTP.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Net/ServerSocket.h>

#include "app/app_log.h"
#include "app/events.h"
#include "tests/support/capture_channel.h"
#include "tests/support/openai_standin.h"
#include "tests/transport/chat_event_recorder.h"
#include "transport/chat_stream_decoder.h"

using namespace cvtest;

namespace {

std::string Content(const std::string& text) {
    return ChatChunk("{\"content\":" + JsonQuote(text) + "}");
}
std::string Stop() {
    return ChatChunk("{}", "stop");
}

class ChatWorkerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(standin.Start()); }

    // Runs one request to its final event.
    void Run(const ChatTarget& target, const std::function<void(ChatRequestControl&)>& tune = {},
             const std::string& body = SimpleBody()) {
        control = StartWorker(recorder, target, body, 42, tune);
        ASSERT_TRUE(control);
        ASSERT_TRUE(recorder.WaitForFinal(30000)) << "no final event";
        EXPECT_TRUE(WaitWorkerGone(control, 20000));
        recorder.Pump(50);
    }
    const ChatEventRecorder::Event& Final() { return *recorder.Final(); }
    bool NoFinal() const { return recorder.Count(EVT_CHAT_COMPLETE) + recorder.Count(EVT_CHAT_ERROR) == 0; }

    OpenAiStandin standin;
    ChatEventRecorder recorder;
    std::shared_ptr<ChatRequestControl> control;
};

// A reply that sends one piece every 15 ms.
StandinReply Ticking(int pieces) {
    StandinReply reply;
    for (int i = 0; i < pieces; ++i) reply.steps.push_back({SseEvent(Content("tick ")), 15, 1});
    return reply;
}

auto ShortTimeouts(int64_t headMs, int64_t betweenMs) {
    return [=](ChatRequestControl& c) {
        c.m_timeouts.headMs = headMs;
        c.m_timeouts.betweenDataMs = betweenMs;
    };
}

}  // namespace

TEST_F(ChatWorkerTest, PlainReplyAndTheRequestSent) {
    standin.Enqueue(SseReply({Content("Hi"), Stop(), "[DONE]"}));
    ChatTarget target = StandinTarget(standin.BaseUrl());
    target.authHeaderName = "Authorization";
    target.authHeaderValue = "Bearer sk-test";
    target.extraHeaders = {
        {"X-Title", "Corvantis"}, {"", "skipped"}, {"HTTP-Referer", "https://example.test"}};
    Run(target);
    ASSERT_EQ(Final().type, EVT_CHAT_COMPLETE) << Final().text;
    EXPECT_EQ(Final().text, "Hi");
    EXPECT_EQ(recorder.Deltas(), "Hi");
    for (const auto& e : recorder.m_events) EXPECT_EQ(e.requestId, 42);
    EXPECT_EQ(Final().payload->m_stats.model, "test-model");
    EXPECT_EQ(Final().payload->m_stats.modelRemote, 0);
    EXPECT_GE(Final().payload->m_stats.firstByteMs, 0);
    EXPECT_GE(Final().payload->m_stats.totalMs, Final().payload->m_stats.firstByteMs);

    ASSERT_EQ(standin.Requests().size(), 1u);
    const StandinRequest request = standin.Requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/chat/completions");
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_EQ(request.Header("Host"), "127.0.0.1:" + std::to_string(standin.Port()));
    EXPECT_EQ(request.Header("Content-Type"), "application/json");
    EXPECT_EQ(request.Header("Content-Length"), std::to_string(SimpleBody().size()));
    EXPECT_EQ(request.Header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(request.Header("X-Title"), "Corvantis");
    EXPECT_EQ(request.Header("HTTP-Referer"), "https://example.test");
    EXPECT_FALSE(request.HasHeader("Accept"));
    EXPECT_EQ(request.body, SimpleBody());
}

TEST_F(ChatWorkerTest, ReasoningThenContentWithScriptedTiming) {
    // Pieces 15 ms apart, one event split inside the euro sign.
    const std::string euro = SseEvent(Content("costs 5 \xE2\x82\xAC"));
    const size_t cut = euro.find("\xE2\x82") + 1;
    StandinReply reply;
    reply.steps = {{SseEvent(ChatChunk("{\"reasoning_content\":\"Let me\"}")), 15, 1},
                   {SseEvent(ChatChunk("{\"reasoning_content\":\" think.\"}")), 15, 1},
                   {euro.substr(0, cut), 15, 1},
                   {euro.substr(cut), 15, 1},
                   {SseEvent(Content(" in total")), 15, 1},
                   {SseEvent(Stop()) + SseEvent("[DONE]"), 15, 1}};
    standin.Enqueue(reply);
    Run(StandinTarget(standin.BaseUrl()));
    ASSERT_EQ(Final().type, EVT_CHAT_COMPLETE) << Final().text;
    const std::string expected = "<think>Let me think.</think>\ncosts 5 \xE2\x82\xAC in total";
    EXPECT_EQ(Final().text, expected);
    EXPECT_EQ(recorder.Deltas(), expected);
    EXPECT_GE(recorder.Count(EVT_CHAT_DELTA), 3);
    for (const auto& e : recorder.m_events) {
        if (e.type != EVT_CHAT_DELTA) continue;
        EXPECT_EQ(ChatStreamDecoder::CompleteUtf8Prefix(e.text), e.text.size());
    }
    const TurnStats& stats = Final().payload->m_stats;
    EXPECT_LT(stats.firstTokenMs, stats.firstContentMs);
    EXPECT_GE(stats.lastTokenMs, stats.firstContentMs);
}

TEST_F(ChatWorkerTest, TextHeldForBatchingGoesOutWhileTheServerSendsNothing) {
    // Two events in one write: the second is held for batching, and then
    // the server goes quiet for good.
    StandinReply reply;
    reply.steps = {{SseEvent(Content("first ")) + SseEvent(Content("second")), 0, 1}, {std::string(), -1, 1}};
    standin.Enqueue(reply);
    control = StartWorker(recorder, StandinTarget(standin.BaseUrl()), SimpleBody(), 7);
    ASSERT_TRUE(control);
    recorder.Pump(5000, [&]() { return recorder.Deltas() == "first second"; });
    EXPECT_EQ(recorder.Deltas(), "first second");
    EXPECT_TRUE(NoFinal());
    control->Cancel();
    EXPECT_TRUE(WaitWorkerGone(control, 2000));
}

TEST_F(ChatWorkerTest, ToolCallDeltasWithAndWithoutIds) {
    auto tool = [](const std::string& calls) { return ChatChunk("{\"tool_calls\":" + calls + "}"); };
    standin.Enqueue(
        SseReply({tool("[{\"index\":0,\"id\":\"call_x\",\"type\":\"function\",\"function\":{\"name\":"
                       "\"read\",\"arguments\":\"\"}}]"),
                  tool("[{\"index\":0,\"function\":{\"arguments\":\"{\\\"path\\\":\"}}]"),
                  tool("[{\"index\":0,\"function\":{\"arguments\":\"\\\"a.txt\\\"}\"}}]"),
                  tool("[{\"index\":1,\"function\":{\"name\":\"ls\",\"arguments\":\"{}\"}}]"),
                  ChatChunk("{}", "tool_calls"), "[DONE]"},
                 5));
    Run(StandinTarget(standin.BaseUrl()));
    ASSERT_EQ(Final().type, EVT_CHAT_COMPLETE) << Final().text;
    EXPECT_EQ(Final().text, "");
    EXPECT_EQ(recorder.Count(EVT_CHAT_DELTA), 0);  // native calls travel only with the completion
    EXPECT_EQ(
        Final().payload->m_toolCallsJson,
        "[{\"function\":{\"arguments\":\"{\\\"path\\\":\\\"a.txt\\\"}\",\"name\":\"read\"},\"id\":\"call_x\","
        "\"type\":\"function\"},{\"function\":{\"arguments\":\"{}\",\"name\":\"ls\"},\"id\":\"call_1\","
        "\"type\":\"function\"}]");
}

TEST_F(ChatWorkerTest, StatusErrorWithLongBodyIsTruncated) {
    StandinReply reply;
    reply.status = 404;
    reply.reason = "Not Found";
    reply.contentType = "application/json";
    reply.framing = StandinReply::Framing::kContentLength;
    reply.steps = {{std::string(70000, 'e'), 0, 1}};
    standin.Enqueue(reply);
    Run(StandinTarget(standin.BaseUrl()));
    ASSERT_EQ(Final().type, EVT_CHAT_ERROR);
    EXPECT_EQ(Final().text, "API Error (404): Not Found - " + std::string(65536, 'e') + " ... (truncated)");
    EXPECT_EQ(Final().error.kind, ChatErrorKind::HttpStatus);
    EXPECT_EQ(Final().error.httpStatus, 404);
    EXPECT_EQ(recorder.m_events.size(), 1u);

    StandinReply shortReply = reply;
    shortReply.status = 401;
    shortReply.reason = "Unauthorized";
    shortReply.steps = {{"{\"error\":\"bad key\"}", 0, 1}};
    standin.Enqueue(shortReply);
    recorder.m_events.clear();
    Run(StandinTarget(standin.BaseUrl()));
    EXPECT_EQ(Final().text, "API Error (401): Unauthorized - {\"error\":\"bad key\"}");
    EXPECT_EQ(Final().error.kind, ChatErrorKind::HttpStatus);
    EXPECT_EQ(Final().error.httpStatus, 401);

    // The server's body says which model is missing: the status stays beside it.
    StandinReply missing = reply;
    missing.steps = {{"{\"error\":{\"message\":\"model 'qwen' not found\"}}", 0, 1}};
    standin.Enqueue(missing);
    recorder.m_events.clear();
    Run(StandinTarget(standin.BaseUrl()));
    EXPECT_EQ(Final().error.kind, ChatErrorKind::ModelNotFound);
    EXPECT_EQ(Final().error.httpStatus, 404);
}

TEST_F(ChatWorkerTest, UsageOnlyFinalChunkEndsWithoutDone) {
    StandinReply reply = SseReply(
        {Content("Hi"), Stop(), "{\"choices\":[],\"usage\":{\"prompt_tokens\":9,\"completion_tokens\":2}}"});
    reply.holdMs = -1;  // the server keeps the connection open: the client must not wait for it
    standin.Enqueue(reply);
    // Waiting for the connection to end would only end in a timeout error.
    Run(StandinTarget(standin.BaseUrl()));
    ASSERT_EQ(Final().type, EVT_CHAT_COMPLETE) << Final().text;
    EXPECT_EQ(Final().payload->m_promptTokens, 9);
    EXPECT_EQ(Final().payload->m_completionTokens, 2);
    EXPECT_EQ(Final().payload->m_stats.promptTokens, 9);
    EXPECT_TRUE(standin.WaitForClientsGone(1, 2000));
}

TEST_F(ChatWorkerTest, StallBeforeTheHeadHitsTheHeadTimeout) {
    StandinReply reply = SseReply({Content("never")});
    reply.headDelayMs = -1;
    standin.Enqueue(reply);
    Run(StandinTarget(standin.BaseUrl()), ShortTimeouts(300, 300));
    ASSERT_EQ(Final().type, EVT_CHAT_ERROR);
    EXPECT_EQ(Final().text, "Poco Error: Timeout");
    EXPECT_EQ(Final().error.kind, ChatErrorKind::Timeout);
    EXPECT_EQ(recorder.m_events.size(), 1u);
}

TEST_F(ChatWorkerTest, StallBetweenDataHitsTheShorterTimeout) {
    StandinReply reply = SseReply({Content("partial")});
    reply.holdMs = -1;
    standin.Enqueue(reply);
    // A head wait far longer than the test, a short one between data: only
    // the second can end the request in time.
    Run(StandinTarget(standin.BaseUrl()), ShortTimeouts(3600 * 1000, 300));
    ASSERT_EQ(Final().type, EVT_CHAT_ERROR);
    EXPECT_EQ(Final().text, "Poco Error: Timeout");
    EXPECT_EQ(Final().error.kind, ChatErrorKind::Timeout);
    EXPECT_EQ(recorder.Deltas(), "partial");  // flushed before the error
}

TEST_F(ChatWorkerTest, ConnectionLostMidStream) {
    StandinReply reply = SseReply({Content("partial")});
    reply.finish = false;  // no terminal chunk, just the close
    standin.Enqueue(reply);
    Run(StandinTarget(standin.BaseUrl()));
    ASSERT_EQ(Final().type, EVT_CHAT_ERROR);
    EXPECT_EQ(Final().text, "Stream ended unexpectedly before the server sent a terminal event.");
    EXPECT_EQ(Final().error.kind, ChatErrorKind::StreamDecode);
    EXPECT_EQ(recorder.Count(EVT_CHAT_ERROR), 1);
    EXPECT_EQ(recorder.Deltas(), "partial");

    StandinReply closed = SseReply({Content("partial")});
    closed.framing = StandinReply::Framing::kClose;
    standin.Enqueue(closed);
    recorder.m_events.clear();
    Run(StandinTarget(standin.BaseUrl()));
    EXPECT_EQ(Final().text, "Stream ended unexpectedly before the server sent a terminal event.");
}

TEST_F(ChatWorkerTest, CancelDuringTheLongHeadWait) {
    StandinReply reply = SseReply({Content("never")});
    reply.headDelayMs = -1;
    standin.Enqueue(reply);
    control = StartWorker(recorder, StandinTarget(standin.BaseUrl()), SimpleBody(), 1);  // 900 s head wait
    ASSERT_TRUE(standin.WaitForRequests(1, 5000));
    // The head would take 900 s: only the cancel ends the worker this soon.
    control->Cancel();
    EXPECT_TRUE(WaitWorkerGone(control, 30000));
    recorder.Pump(200);
    EXPECT_TRUE(recorder.m_events.empty());
    EXPECT_TRUE(standin.WaitForClientsGone(1, 2000));
}

TEST_F(ChatWorkerTest, CancelMidStream) {
    StandinReply reply = Ticking(400);
    standin.Enqueue(reply);
    control = StartWorker(recorder, StandinTarget(standin.BaseUrl()), SimpleBody(), 1);
    recorder.Pump(5000, [&]() { return recorder.Count(EVT_CHAT_DELTA) >= 3; });
    ASSERT_GE(recorder.Count(EVT_CHAT_DELTA), 3);
    control->Cancel();
    control->Cancel();  // any number of times
    EXPECT_TRUE(WaitWorkerGone(control, 30000));
    recorder.Pump(200);
    EXPECT_TRUE(NoFinal());
}

TEST_F(ChatWorkerTest, CancelledBeforeSendingSendsNothing) {
    standin.Enqueue(SseReply({Content("Hi"), Stop(), "[DONE]"}));
    control = StartWorker(recorder, StandinTarget(standin.BaseUrl()), SimpleBody(), 1,
                          [](ChatRequestControl& c) { c.Cancel(); });
    EXPECT_TRUE(WaitWorkerGone(control, 2000));
    recorder.Pump(200);
    EXPECT_TRUE(recorder.m_events.empty());
    EXPECT_TRUE(standin.Requests().empty());
}

TEST_F(ChatWorkerTest, ReceiverGoneEndsTheWorker) {
    StandinReply reply = Ticking(400);
    standin.Enqueue(reply);
    control = StartWorker(recorder, StandinTarget(standin.BaseUrl()), SimpleBody(), 1);
    recorder.Pump(5000, [&]() { return recorder.Count(EVT_CHAT_DELTA) >= 1; });
    ClearAliveFlag(recorder.m_alive);
    EXPECT_TRUE(WaitWorkerGone(control, 2000));
    const size_t seen = recorder.m_events.size();
    recorder.Pump(100);
    EXPECT_LE(recorder.m_events.size(), seen + 1);  // at most one already queued
    EXPECT_TRUE(NoFinal());
}

TEST_F(ChatWorkerTest, UnsafeHeadersAreNeverSent) {
    struct Case {
        std::pair<std::string, std::string> header;
        bool auth;
    } cases[] = {
        {{"X-Title", "ok\r\nX-Injected: 1"}, false},
        {{"Bad Name", "v"}, false},
        {{"X-Nul", std::string("a\0b", 3)}, false},
        {{"Authorization", "Bearer sk\nX-Injected: 1"}, true},
    };
    for (const Case& c : cases) {
        ChatTarget target = StandinTarget(standin.BaseUrl());
        if (c.auth) {
            target.authHeaderName = c.header.first;
            target.authHeaderValue = c.header.second;
        } else {
            target.extraHeaders = {c.header};
        }
        recorder.m_events.clear();
        Run(target);
        ASSERT_EQ(Final().type, EVT_CHAT_ERROR);
        EXPECT_EQ(Final().text.rfind("The request was not sent", 0), 0u) << Final().text;
        EXPECT_EQ(Final().error.kind, ChatErrorKind::NotSent);
        EXPECT_EQ(Final().text.find("sk"), std::string::npos) << "the key must not be echoed";
    }
    EXPECT_EQ(standin.Accepted(), 0);
}

TEST_F(ChatWorkerTest, ConnectionRefused) {
    int port = 0;
    {
        Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
        port = probe.address().port();
    }
    Run(StandinTarget("http://127.0.0.1:" + std::to_string(port)));
    ASSERT_EQ(Final().type, EVT_CHAT_ERROR);
    EXPECT_EQ(Final().text, "Network Error: Connection refused");
    EXPECT_EQ(Final().error.kind, ChatErrorKind::ConnectionFailed);
}

TEST_F(ChatWorkerTest, ResponsesModeStreamsAndChecksTheContentType) {
    const std::string body =
        "{\"messages\":[{\"content\":\"hello\",\"role\":\"user\"}],\"model\":\"gpt-test\",\"stream\":true}";
    StandinReply plain;
    plain.contentType = "application/json";
    standin.Enqueue(plain);
    ChatTarget target = StandinTarget(standin.BaseUrl(), true);
    target.chatPath = "/v1/responses";
    Run(target, {}, body);
    ASSERT_EQ(Final().type, EVT_CHAT_ERROR);
    EXPECT_EQ(Final().text, "The Responses endpoint did not return a streaming response.");
    EXPECT_EQ(Final().error.kind, ChatErrorKind::StreamDecode);
    ASSERT_EQ(standin.Requests().size(), 1u);
    EXPECT_EQ(standin.Requests()[0].Header("Accept"), "text/event-stream");
    EXPECT_NE(standin.Requests()[0].body, body);  // sent in its Responses form

    auto delta = [](const std::string& text) {
        return "{\"type\":\"response.output_text.delta\",\"output_index\":0,\"content_index\":0,\"delta\":" +
               JsonQuote(text) + "}";
    };
    StandinReply stream = SseReply(
        {"{\"type\":\"response.created\"}", delta("Hel"), delta("lo"),
         "{\"type\":\"response.completed\",\"response\":{\"status\":\"completed\",\"output\":[{\"type\":"
         "\"message\",\"id\":\"msg_1\",\"role\":\"assistant\",\"status\":\"completed\",\"content\":[{"
         "\"type\":"
         "\"output_text\",\"text\":\"Hello\"}]}],\"usage\":{\"input_tokens\":5,\"output_tokens\":2}}}"});
    standin.Enqueue(stream);
    recorder.m_events.clear();
    Run(target, {}, body);
    ASSERT_EQ(Final().type, EVT_CHAT_COMPLETE) << Final().text;
    EXPECT_EQ(Final().text, "Hello");
    EXPECT_EQ(Final().payload->m_promptTokens, 5);
    EXPECT_EQ(Final().payload->m_completionTokens, 2);
}

namespace {

using cvtest::CaptureChannel;

}  // namespace

TEST_F(ChatWorkerTest, CredentialsInTheUrlNeverReachLogsOrMessages) {
    Poco::AutoPtr<CaptureChannel> channel(new CaptureChannel);
    Poco::Logger& logger = Poco::Logger::get(kAppLoggerName);
    logger.setChannel(channel);
    logger.setLevel(Poco::Message::PRIO_DEBUG);

    standin.Enqueue(SseReply({Content("Hi"), Stop(), "[DONE]"}));
    const std::string withUser = "http://alice:supersecret@127.0.0.1:" + std::to_string(standin.Port());
    Run(StandinTarget(withUser));
    ASSERT_EQ(Final().type, EVT_CHAT_COMPLETE) << Final().text;

    // A failing request whose message would carry the address.
    recorder.m_events.clear();
    Run(StandinTarget("http://alice:supersecret@127.0.0.1:99999"));
    ASSERT_EQ(Final().type, EVT_CHAT_ERROR);
    EXPECT_EQ(Final().text.find("supersecret"), std::string::npos) << Final().text;

    const auto lines = channel->Lines();
    ASSERT_FALSE(lines.empty());
    bool sawRedacted = false;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("supersecret"), std::string::npos) << line;
        if (line.find("http://***@127.0.0.1") != std::string::npos) sawRedacted = true;
    }
    EXPECT_TRUE(sawRedacted);
    logger.setChannel(nullptr);
}

TEST_F(ChatWorkerTest, ServerHangingUpDuringTheBodyEndsOnlyTheRequest) {
    // A server that takes the connection and closes it at once, unread: the
    // body write then meets a reset pipe.
    Poco::Net::ServerSocket rude(Poco::Net::SocketAddress("127.0.0.1", 0));
    std::atomic<bool> stop{false};
    std::thread closer([&]() {
        while (!stop) {
            if (!rude.poll(Poco::Timespan(20000), Poco::Net::Socket::SELECT_READ)) continue;
            Poco::Net::StreamSocket s = rude.acceptConnection();
            s.setLinger(true, 0);  // reset, not an orderly close
            s.close();
        }
    });
    const std::string body(16 * 1024 * 1024, 'b');
    Run(StandinTarget("http://127.0.0.1:" + std::to_string(rude.address().port())), {}, body);
    stop = true;
    closer.join();
    ASSERT_EQ(Final().type, EVT_CHAT_ERROR);
    EXPECT_EQ(recorder.Count(EVT_CHAT_ERROR), 1);
}

TEST_F(ChatWorkerTest, CancelWhileTheBodyIsBeingWritten) {
    // A server that accepts and never reads: the worker blocks writing a
    // large body, and Cancel must still end it at once and quietly.
    Poco::Net::ServerSocket deaf(Poco::Net::SocketAddress("127.0.0.1", 0));
    std::atomic<bool> stop{false};
    std::atomic<int> unread{0};
    std::thread acceptor([&]() {
        std::vector<Poco::Net::StreamSocket> held;
        while (!stop) {
            if (deaf.poll(Poco::Timespan(20000), Poco::Net::Socket::SELECT_READ))
                held.push_back(deaf.acceptConnection());
            if (!held.empty()) unread = held.front().available();
        }
    });
    control =
        StartWorker(recorder, StandinTarget("http://127.0.0.1:" + std::to_string(deaf.address().port())),
                    std::string(64 * 1024 * 1024, 'b'), 9);
    // Part of the body waits unread on the server's side: the worker is in
    // the middle of its 64 MiB write, which cannot finish.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (unread.load() < 64 * 1024 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_GE(unread.load(), 64 * 1024);
    control->Cancel();
    EXPECT_TRUE(WaitWorkerGone(control, 30000));
    stop = true;
    acceptor.join();
    recorder.Pump(100);
    EXPECT_TRUE(NoFinal());
}
