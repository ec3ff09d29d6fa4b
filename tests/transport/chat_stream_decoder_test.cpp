#include "transport/chat_stream_decoder.h"

#include <gtest/gtest.h>

#include <atomic>

#include "app/path_helpers.h"
#include "tests/support/openai_standin.h"

using cvtest::ChatChunk;
using cvtest::JsonQuote;
using cvtest::SseEvent;

namespace {

struct Posted {
    enum Kind { kDelta, kError, kComplete } kind;
    std::string text;
    std::shared_ptr<AssistantCompletePayload> payload;
    ChatError error{};
};

class FakeSink : public ChatStreamSink {
public:
    bool PostDeltaEvent(const std::string& text) override { return Add({Posted::kDelta, text, nullptr, {}}); }
    bool PostErrorEvent(const ChatError& error, const std::string& text) override {
        return Add({Posted::kError, text, nullptr, error});
    }
    bool PostCompleteEvent(const std::string& text,
                           std::unique_ptr<AssistantCompletePayload> payload) override {
        return Add(
            {Posted::kComplete, text, std::shared_ptr<AssistantCompletePayload>(std::move(payload)), {}});
    }
    bool Add(Posted p) {
        posted.push_back(std::move(p));
        return alive;
    }
    std::string Deltas() const {
        std::string s;
        for (const auto& p : posted)
            if (p.kind == Posted::kDelta) s += p.text;
        return s;
    }
    int Count(Posted::Kind kind) const {
        int n = 0;
        for (const auto& p : posted) n += p.kind == kind;
        return n;
    }
    const Posted* Final() const {
        for (const auto& p : posted)
            if (p.kind != Posted::kDelta) return &p;
        return nullptr;
    }
    std::vector<Posted> posted;
    bool alive = true;
};

// A decoder on a fake clock that only moves when the test says so.
struct Harness {
    explicit Harness(bool responses = false, ChatStreamLimits limits = ChatStreamLimits())
        : decoder(sink, responses, "m", false, limits, &cancelled, [this]() { return now; }) {
        decoder.MarkSent();
    }
    bool Feed(const std::string& bytes) { return decoder.Feed(bytes.data(), bytes.size()); }
    // Feeds the whole stream one byte at a time, the worst split a network can make.
    void FeedBytewise(const std::string& bytes) {
        for (char c : bytes)
            if (!decoder.Feed(&c, 1)) return;
    }
    FakeSink sink;
    std::atomic<bool> cancelled{false};
    int64_t now = 1000000000;
    ChatStreamDecoder decoder;
};

std::string Content(const std::string& text) {
    return ChatChunk("{\"content\":" + JsonQuote(text) + "}");
}
std::string Reasoning(const std::string& text) {
    return ChatChunk("{\"reasoning_content\":" + JsonQuote(text) + "}");
}
std::string Stop() {
    return ChatChunk("{}", "stop");
}

}  // namespace

TEST(ChatStreamDecoder, PlainReplyCompletes) {
    Harness h;
    h.Feed(SseEvent(Content("Hi")) + SseEvent(Stop()) + SseEvent("[DONE]"));
    EXPECT_TRUE(h.decoder.Ended());
    ASSERT_NE(h.sink.Final(), nullptr);
    EXPECT_EQ(h.sink.Final()->kind, Posted::kComplete);
    EXPECT_EQ(h.sink.Final()->text, "Hi");
    EXPECT_EQ(h.sink.Deltas(), "Hi");
    const auto& payload = *h.sink.Final()->payload;
    EXPECT_EQ(payload.m_promptTokens, -1);
    EXPECT_EQ(payload.m_completionTokens, -1);
    EXPECT_EQ(payload.m_toolCallsJson, "");
    EXPECT_EQ(payload.m_stats.model, "m");
    EXPECT_EQ(payload.m_stats.modelRemote, 1);
    EXPECT_EQ(h.sink.Count(Posted::kComplete), 1);
}

// The same reply framed in every way a server may frame it.
TEST(ChatStreamDecoder, ServerSentEventFramings) {
    const std::string hi = Content("Hi"), stop = Stop();
    const std::string half = hi.substr(0, hi.size() / 2), rest = hi.substr(hi.size() / 2);
    struct Case {
        const char* name;
        std::string stream;
    } cases[] = {
        {"no space after data:", "data:" + hi + "\n\ndata:" + stop + "\n\ndata:[DONE]\n\n"},
        {"comments and event lines", ": keep-alive\n\nevent: message\ndata: " + hi + "\nid: 4\n\n" +
                                         "retry: 100\n" + SseEvent(stop) + ": bye\n" + SseEvent("[DONE]")},
        {"CR LF", "data: " + hi + "\r\n\r\ndata: " + stop + "\r\n\r\ndata: [DONE]\r\n\r\n"},
        {"multi-line data",
         "data: " + half + "\ndata: " + rest + "\n\n" + SseEvent(stop) + SseEvent("[DONE]")},
        {"no blank lines", "data: " + hi + "\ndata: " + stop + "\ndata: [DONE]\n"},
        {"last line without newline", SseEvent(hi) + SseEvent(stop) + "data: [DONE]"},
        {"no [DONE] at all", SseEvent(hi) + SseEvent(stop)},
    };
    for (const Case& c : cases) {
        for (bool bytewise : {false, true}) {
            Harness h;
            if (bytewise) {
                h.FeedBytewise(c.stream);
            } else {
                h.Feed(c.stream);
            }
            h.decoder.FinishInput();
            ASSERT_NE(h.sink.Final(), nullptr) << c.name;
            EXPECT_EQ(h.sink.Final()->kind, Posted::kComplete) << c.name << ": " << h.sink.Final()->text;
            EXPECT_EQ(h.sink.Final()->text, "Hi") << c.name;
            EXPECT_EQ(h.sink.Deltas(), "Hi") << c.name;
        }
    }
}

TEST(ChatStreamDecoder, ThinkingMarkers) {
    Harness h;
    h.Feed(SseEvent(Reasoning("ab")) + SseEvent(ChatChunk("{\"reasoning\":\"cd\"}")) +
           SseEvent(Content("answer")) + SseEvent(Stop()) + SseEvent("[DONE]"));
    EXPECT_EQ(h.sink.Final()->text, "<think>abcd</think>\nanswer");
    EXPECT_EQ(h.sink.Deltas(), "<think>abcd</think>\nanswer");

    Harness open;
    open.Feed(SseEvent(Reasoning("still thinking")) + SseEvent(Stop()) + SseEvent("[DONE]"));
    EXPECT_EQ(open.sink.Final()->text, "<think>still thinking</think>");
    EXPECT_EQ(open.sink.Deltas(), "<think>still thinking</think>");
}

TEST(ChatStreamDecoder, DeltasBatchBy4096BytesOr12Ms) {
    Harness h;
    h.Feed(SseEvent(Content("a")));
    EXPECT_EQ(h.sink.Count(Posted::kDelta), 0);  // held: no time passed, little text
    h.now += 11000000;
    h.Feed(SseEvent(Content("b")));
    EXPECT_EQ(h.sink.Count(Posted::kDelta), 0);
    h.now += 1000000;  // 12 ms since the start
    h.Feed(SseEvent(Content("c")));
    ASSERT_EQ(h.sink.Count(Posted::kDelta), 1);
    EXPECT_EQ(h.sink.posted[0].text, "abc");
    h.Feed(SseEvent(Content(std::string(4095, 'x'))));
    EXPECT_EQ(h.sink.Count(Posted::kDelta), 1);
    h.Feed(SseEvent(Content("y")));  // 4096 pending
    EXPECT_EQ(h.sink.Count(Posted::kDelta), 2);
    // A chunk without text still lets held text out after 12 ms.
    h.Feed(SseEvent(Content("z")));
    h.now += 12000000;
    h.Feed(SseEvent(ChatChunk("{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"{}\"}}]}")));
    EXPECT_EQ(h.sink.Count(Posted::kDelta), 3);
    EXPECT_EQ(h.sink.posted.back().text, "z");
}

TEST(ChatStreamDecoder, HeldTextIsDueTwelveMsAfterThePreviousPost) {
    Harness h;
    EXPECT_EQ(h.decoder.HeldDeltaDueInNs(), -1);  // nothing held
    h.Feed(SseEvent(Content("a")));
    h.now += 5000000;
    EXPECT_EQ(h.decoder.HeldDeltaDueInNs(), 7000000);
    EXPECT_TRUE(h.decoder.PostDueDelta());  // not yet due: nothing posted
    EXPECT_EQ(h.sink.Count(Posted::kDelta), 0);
    h.now += 8000000;
    EXPECT_EQ(h.decoder.HeldDeltaDueInNs(), 0);
    EXPECT_TRUE(h.decoder.PostDueDelta());
    ASSERT_EQ(h.sink.Count(Posted::kDelta), 1);
    EXPECT_EQ(h.sink.posted[0].text, "a");
    EXPECT_EQ(h.decoder.HeldDeltaDueInNs(), -1);
    // The post restarts the 12 ms.
    h.Feed(SseEvent(Content("b")));
    EXPECT_EQ(h.decoder.HeldDeltaDueInNs(), 12000000);
    h.Feed(SseEvent(Stop()) + SseEvent("[DONE]"));
    EXPECT_EQ(h.sink.Deltas(), "ab");
    EXPECT_EQ(h.decoder.HeldDeltaDueInNs(), -1);  // ended

    // Cancelled: nothing is due. Receiver gone: reading stops.
    Harness cancelled;
    cancelled.Feed(SseEvent(Content("x")));
    cancelled.now += 20000000;
    cancelled.cancelled = true;
    EXPECT_EQ(cancelled.decoder.HeldDeltaDueInNs(), -1);
    Harness gone;
    gone.Feed(SseEvent(Content("x")));
    gone.now += 20000000;
    gone.sink.alive = false;
    EXPECT_FALSE(gone.decoder.PostDueDelta());
    EXPECT_FALSE(gone.Feed(SseEvent(Content("y"))));
    EXPECT_EQ(gone.decoder.HeldDeltaDueInNs(), -1);
}

TEST(ChatStreamDecoder, IncompleteUtf8IsHeldBackUntilComplete) {
    struct Case {
        std::string text;
        size_t expected;
    } cases[] = {
        {"abc", 3},
        {"ab\xE2\x82", 2},      // euro sign missing its last byte
        {"ab\xE2\x82\xAC", 5},  // complete
        {"a\xF0\x9F\x98", 1},   // 4-byte sequence cut after three
        {"a\xC3", 1},
        {"\x80\x80", 2},           // only continuation bytes: nothing held
        {"a\x80\x80\x80\x80", 5},  // four continuation bytes
        {"a\xFF\x80", 3},          // invalid lead byte
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChatStreamDecoder::CompleteUtf8Prefix(c.text), c.expected) << c.text;
}

TEST(ChatStreamDecoder, Utf8SplitAcrossReadsNeverSplitsADelta) {
    const std::vector<std::string> words = {"gr\xC3\xBC\xC3\x9F", " \xE2\x82\xAC", " \xF0\x9F\x98\x80",
                                            " done"};
    std::string stream;
    std::string text;
    for (const std::string& w : words) {
        stream += SseEvent(Content(w));
        text += w;
    }
    stream += SseEvent(Stop()) + SseEvent("[DONE]");
    // Every read boundary, the ones inside a character included.
    for (size_t step = 1; step <= 9; ++step) {
        Harness h;
        for (size_t i = 0; i < stream.size(); i += step) {
            h.now += 13000000;
            h.Feed(stream.substr(i, step));
        }
        for (const auto& p : h.sink.posted) {
            if (p.kind != Posted::kDelta) continue;
            EXPECT_EQ(ChatStreamDecoder::CompleteUtf8Prefix(p.text), p.text.size())
                << "split inside a character";
        }
        EXPECT_EQ(h.sink.Count(Posted::kDelta), 4) << step;
        EXPECT_EQ(h.sink.Deltas(), text);
        EXPECT_EQ(h.sink.Final()->text, text);
    }
}

TEST(ChatStreamDecoder, InvalidUtf8NeverEmptiesTheText) {
    Harness h;
    // Raw invalid bytes inside the JSON strings.
    h.Feed("data: {\"choices\":[{\"delta\":{\"content\":\"ok \xFF end\"}}]}\n\n");
    h.now += 13000000;
    h.Feed("data: {\"choices\":[{\"delta\":{\"content\":\" \xE2\x82 cut\"}}]}\n\n");
    h.Feed(SseEvent(Stop()) + SseEvent("[DONE]"));
    ASSERT_EQ(h.sink.Final()->kind, Posted::kComplete);
    const std::string& text = h.sink.Final()->text;
    EXPECT_EQ(text, "ok \xEF\xBF\xBD end \xEF\xBF\xBD cut");
    EXPECT_EQ(text, h.sink.Deltas());
    for (const auto& p : h.sink.posted) EXPECT_EQ(RepairUtf8(p.text), p.text);
}

TEST(ChatStreamDecoder, UsageAndFinishReasonEndTheStream) {
    const std::string usage =
        "{\"choices\":[],\"usage\":{\"prompt_tokens\":11,\"completion_tokens\":5,"
        "\"prompt_tokens_details\":{\"cached_tokens\":3},\"completion_tokens_details\":{\"reasoning_tokens\":"
        "2}}}";
    {
        // Usage after the finish reason ends the reply without "[DONE]".
        Harness h;
        EXPECT_FALSE(
            h.Feed(SseEvent(Content("Hi")) + SseEvent(Stop()) + SseEvent(usage) + SseEvent(Content("late"))));
        const auto& payload = *h.sink.Final()->payload;
        EXPECT_EQ(h.sink.Final()->text, "Hi");
        EXPECT_EQ(payload.m_promptTokens, 11);
        EXPECT_EQ(payload.m_completionTokens, 5);
        EXPECT_EQ(payload.m_stats.promptTokens, 11);
        EXPECT_EQ(payload.m_stats.cachedTokens, 3);
        EXPECT_EQ(payload.m_stats.reasoningTokens, 2);
    }
    {
        // Usage already known: the finish reason ends it at once.
        Harness h;
        EXPECT_FALSE(
            h.Feed(SseEvent(usage) + SseEvent(Content("Hi")) + SseEvent(Stop()) + SseEvent(Content("x"))));
        EXPECT_EQ(h.sink.Final()->text, "Hi");
    }
    {
        // Without usage the finish reason waits for more.
        Harness h;
        EXPECT_TRUE(h.Feed(SseEvent(Content("Hi")) + SseEvent(Stop())));
        EXPECT_EQ(h.sink.Final(), nullptr);
        // A connection dropped while waiting still completes the reply.
        h.decoder.FailRead({ChatErrorKind::ConnectionFailed}, "Network Error: Connection reset by peer");
        ASSERT_NE(h.sink.Final(), nullptr);
        EXPECT_EQ(h.sink.Final()->kind, Posted::kComplete);
    }
}

TEST(ChatStreamDecoder, TimingsFillTurnStats) {
    Harness h;
    h.Feed(SseEvent(Content("a")));
    h.now += 40000000;
    h.Feed(SseEvent(Content("b")));
    h.Feed(SseEvent("{\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}],\"timings\":{\"prompt_n\":12.9,"
                    "\"cache_n\":4,\"predicted_n\":30,\"prompt_ms\":55.5,\"predicted_ms\":600.25,"
                    "\"prompt_per_second\":216.2,\"predicted_per_second\":49.9}}") +
           SseEvent("[DONE]"));
    const TurnStats& s = h.sink.Final()->payload->m_stats;
    EXPECT_TRUE(s.serverTimings);
    EXPECT_EQ(s.serverPromptN, -1);  // a fractional count is no count
    EXPECT_EQ(s.serverCacheN, 4);
    EXPECT_EQ(s.serverPredictedN, 30);
    EXPECT_DOUBLE_EQ(s.serverPromptMs, 55.5);
    EXPECT_DOUBLE_EQ(s.serverPredictedMs, 600.25);
    EXPECT_DOUBLE_EQ(s.serverPromptPerSecond, 216.2);
    EXPECT_DOUBLE_EQ(s.GenTokensPerSecond(), 49.9);
    EXPECT_DOUBLE_EQ(s.PromptTokensPerSecond(), 216.2);
    EXPECT_DOUBLE_EQ(s.firstByteMs, 0);
    EXPECT_DOUBLE_EQ(s.firstTokenMs, 0);
    EXPECT_DOUBLE_EQ(s.lastTokenMs, 40);
    EXPECT_DOUBLE_EQ(s.totalMs, 40);
}

// Counts a server sends out of range, negative or fractional are absent
// rather than cast: the cast of 3e9 to a 32-bit count is undefined.
TEST(ChatStreamDecoder, CountsThatAreNoCountsAreAbsent) {
    struct Case {
        const char* value;
        int32_t count;
    };
    const Case cases[] = {
        {"7", 7},           {"2147483647", 2147483647},
        {"2147483648", -1}, {"3e9", -1},
        {"1e300", -1},      {"-4", -1},
        {"2.5", -1},        {"\"9\"", -1},
    };
    for (const Case& c : cases) {
        const std::string v = c.value;
        Harness h;
        h.Feed(SseEvent(Content("a")) +
               SseEvent(
                   "{\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}],\"timings\":{\"prompt_n\":" + v +
                   ",\"cache_n\":" + v + ",\"predicted_n\":" + v + "}}") +
               SseEvent("{\"choices\":[],\"usage\":{\"prompt_tokens\":" + v + ",\"completion_tokens\":" + v +
                        ",\"prompt_tokens_details\":{\"cached_tokens\":" + v +
                        "},\"completion_tokens_details\":{\"reasoning_tokens\":" + v + "}}}") +
               SseEvent("[DONE]"));
        ASSERT_NE(h.sink.Final(), nullptr) << v;
        const AssistantCompletePayload& payload = *h.sink.Final()->payload;
        const TurnStats& s = payload.m_stats;
        EXPECT_EQ(s.serverPromptN, c.count) << v;
        EXPECT_EQ(s.serverCacheN, c.count) << v;
        EXPECT_EQ(s.serverPredictedN, c.count) << v;
        EXPECT_EQ(s.cachedTokens, c.count) << v;
        EXPECT_EQ(s.reasoningTokens, c.count) << v;
        EXPECT_EQ(payload.m_promptTokens, c.count) << v;
        EXPECT_EQ(payload.m_completionTokens, c.count) << v;
        EXPECT_EQ(h.sink.Final()->text, "a") << v;
    }
}

TEST(TurnStats, GenTokensPerSecondRules) {
    TurnStats s;
    EXPECT_EQ(s.GenTokensPerSecond(), -1);
    s.storedGenTokS = 12.5;
    EXPECT_EQ(s.GenTokensPerSecond(), 12.5);  // nothing measured: the stored rate
    s.firstTokenMs = 100;
    s.lastTokenMs = 1100;
    s.completionTokens = 21;
    EXPECT_DOUBLE_EQ(s.GenTokensPerSecond(), 20.0);  // (21 - 1) tokens over one second
    s.reasoningTokens = 10;
    s.firstContentMs = 600;
    EXPECT_DOUBLE_EQ(s.GenTokensPerSecond(),
                     20.0);  // (11 - 1) answer tokens over the 0.5 s since the answer began
    s.lastTokenMs = 640;     // under 50 ms of answer output
    EXPECT_EQ(s.GenTokensPerSecond(), -1);
    s.serverTimings = true;
    s.serverPredictedPerSecond = 33;
    EXPECT_EQ(s.GenTokensPerSecond(), 33);
}

TEST(ChatStreamDecoder, ToolCallsAssembleFromDeltas) {
    Harness h;
    auto tool = [](const std::string& calls) {
        return SseEvent(ChatChunk("{\"tool_calls\":" + calls + "}"));
    };
    h.Feed(tool("[{\"index\":0,\"id\":\"call_a\",\"type\":\"function\",\"function\":{\"name\":\"read\","
                "\"arguments\":\"{\\\"pa\"}}]") +
           tool("[{\"index\":0,\"id\":\"\",\"function\":{\"arguments\":\"th\\\":1}\"}}]") +
           tool("[{\"function\":{\"name\":\"no_index\",\"arguments\":\"x\"}}]") +
           tool("[{\"index\":128,\"function\":{\"name\":\"too_far\"}}]") +
           tool("[{\"index\":2,\"function\":{\"name\":\"ls\",\"arguments\":\"{}\"}}]") +
           SseEvent(ChatChunk("{}", "tool_calls")) + SseEvent("[DONE]"));
    ASSERT_EQ(h.sink.Final()->kind, Posted::kComplete);
    EXPECT_EQ(
        h.sink.Final()->payload->m_toolCallsJson,
        "[{\"function\":{\"arguments\":\"{\\\"path\\\":1}\",\"name\":\"read\"},\"id\":\"call_a\",\"type\":"
        "\"function\"},{\"function\":{\"arguments\":\"{}\",\"name\":\"ls\"},\"id\":\"call_2\",\"type\":"
        "\"function\"}]");
    EXPECT_GE(h.sink.Final()->payload->m_stats.firstContentMs, 0);
}

TEST(ChatStreamDecoder, ToolArgumentsOver4MiBStopTheReply) {
    Harness h;
    const std::string piece(2 * 1024 * 1024 + 1, 'a');
    auto args = [&](const std::string& text) {
        return SseEvent(ChatChunk(
            "{\"tool_calls\":[{\"index\":0,\"function\":{\"name\":\"w\",\"arguments\":" + JsonQuote(text) +
            "}}]}"));
    };
    EXPECT_TRUE(h.Feed(SseEvent(Content("before ")) + args(piece)));
    EXPECT_FALSE(h.Feed(args(piece)));
    ASSERT_NE(h.sink.Final(), nullptr);
    EXPECT_EQ(h.sink.Final()->kind, Posted::kError);
    EXPECT_EQ(h.sink.Final()->text,
              "Stopped this reply: the model's tool-call arguments passed 4 MB, which usually means it is "
              "stuck in a "
              "loop. The tool call was not run.");
    EXPECT_EQ(h.sink.Deltas(), "before ");  // flushed before the error
    EXPECT_EQ(h.sink.Count(Posted::kComplete), 0);
}

TEST(ChatStreamDecoder, RepeatingReplyStopsWithoutToolCalls) {
    Harness h;
    std::string loop;
    for (int i = 0; i < 2000; ++i) loop += "The answer is 42; ";
    h.Feed(SseEvent(
        ChatChunk("{\"tool_calls\":[{\"index\":0,\"function\":{\"name\":\"x\",\"arguments\":\"{}\"}}]}")));
    EXPECT_FALSE(h.Feed(SseEvent(Content(loop)) + SseEvent(Content("never read"))));
    ASSERT_EQ(h.sink.Final()->kind, Posted::kComplete);
    EXPECT_TRUE(h.sink.Final()->payload->m_stats.repetitionStopped);
    EXPECT_EQ(h.sink.Final()->payload->m_toolCallsJson, "");
    EXPECT_EQ(h.sink.Final()->text.find("never read"), std::string::npos);
}

TEST(ChatStreamDecoder, ImagesAreListedOnceWithinCaps) {
    ChatStreamLimits limits;
    limits.imageBytes = 40;
    limits.imageTotalBytes = 60;
    Harness h(false, limits);
    h.Feed(SseEvent(ChatChunk("{\"images\":[{\"image_url\":{\"url\":\"data:image/png;base64,AAAA\"}},"
                              "{\"url\":\"https://x/a.png\"},\"https://x/b.png\",{\"image_url\":{\"url\":"
                              "\"data:image/png;base64,AAAA\"}},\"" +
                              std::string(41, 'z') + "\",\"https://x/over-the-total-cap.png\"]}")) +
           SseEvent(Stop()) + SseEvent("[DONE]"));
    const auto& images = h.sink.Final()->payload->m_images;
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0], "data:image/png;base64,AAAA");
    EXPECT_EQ(images[1], "https://x/a.png");
    EXPECT_EQ(images[2], "https://x/b.png");
}

TEST(ChatStreamDecoder, ErrorsAndEarlyEnds) {
    struct Case {
        const char* name;
        std::string stream;
        std::string message;
        ChatErrorKind error = ChatErrorKind::ServerError;
    } cases[] = {
        {"error null", SseEvent(Content("a")) + SseEvent("{\"error\":null}"),
         "Stream error: Server returned an error mid-stream"},
        {"error object", SseEvent("{\"error\":{\"message\":\"rate limited\",\"code\":429}}"),
         "Stream error: rate limited"},
        {"error without message", SseEvent("{\"error\":{\"code\":500}}"), "Stream error: {\"code\":500}"},
        {"error text", SseEvent("{\"error\":\"overloaded\"}"), "Stream error: overloaded"},
        {"error naming a missing model", SseEvent("{\"error\":{\"message\":\"model 'q' not found\"}}"),
         "Stream error: model 'q' not found", ChatErrorKind::ModelNotFound},
        // The server's words are not read for the socket's failures.
        {"error quoting a refused connection", SseEvent("{\"error\":\"upstream: Connection refused\"}"),
         "Stream error: upstream: Connection refused"},
        {"ended after data", SseEvent(Content("partial")),
         "Stream ended unexpectedly before the server sent a terminal event.", ChatErrorKind::StreamDecode},
        {"ended before data", ": comment only\n\n", "Stream ended before the server sent any response data.",
         ChatErrorKind::StreamDecode},
        {"only [DONE] skips bad JSON", SseEvent("{not json") + SseEvent("[1,2]") + SseEvent("[DONE]"), ""},
    };
    for (const Case& c : cases) {
        Harness h;
        h.Feed(c.stream);
        h.decoder.FinishInput();
        ASSERT_NE(h.sink.Final(), nullptr) << c.name;
        if (c.message.empty()) {
            EXPECT_EQ(h.sink.Final()->kind, Posted::kComplete) << c.name;
            continue;
        }
        EXPECT_EQ(h.sink.Final()->kind, Posted::kError) << c.name;
        EXPECT_EQ(h.sink.Final()->text, c.message) << c.name;
        EXPECT_EQ(h.sink.Final()->error.kind, c.error) << c.name;
        EXPECT_EQ(h.sink.Count(Posted::kError), 1) << c.name;
    }
    Harness partial;
    partial.Feed(SseEvent(Content("partial")));
    partial.decoder.FinishInput();
    EXPECT_EQ(partial.sink.Deltas(), "partial");  // flushed ahead of the error
}

TEST(ChatStreamDecoder, SizeCapsEndTheStream) {
    {
        ChatStreamLimits limits;
        limits.lineBytes = 100;
        Harness h(false, limits);
        EXPECT_TRUE(h.Feed("data: " + std::string(94, 'x') + "\n"));  // exactly 100 bytes
        EXPECT_FALSE(h.Feed("data: " + std::string(95, 'x')));
        EXPECT_EQ(h.sink.Final()->text,
                  "Stream aborted: the server sent a single line larger than this client will buffer.");
    }
    {
        ChatStreamLimits limits;
        limits.streamBytes = 1000;
        Harness h(false, limits);
        std::string stream;
        while (stream.size() < 1100) stream += ": padding padding padding\n";
        EXPECT_FALSE(h.Feed(stream));
        EXPECT_EQ(h.sink.Final()->text,
                  "Stream aborted: response exceeded the maximum size this client will accept.");
    }
    {
        ChatStreamLimits limits;
        limits.eventBytes = 50;
        Harness h(true, limits);
        EXPECT_FALSE(h.Feed("data: " + std::string(30, 'a') + "\ndata: " + std::string(30, 'b') + "\n"));
        EXPECT_EQ(h.sink.Final()->text, "Responses event exceeded the maximum buffered size.");
    }
}

TEST(ChatStreamDecoder, DefaultLineCapIs64MiB) {
    Harness h;
    std::string big(64 * 1024 * 1024, 'x');
    EXPECT_TRUE(h.Feed(big));
    EXPECT_FALSE(h.Feed("y"));
    ASSERT_NE(h.sink.Final(), nullptr);
    EXPECT_EQ(h.sink.Final()->text,
              "Stream aborted: the server sent a single line larger than this client will buffer.");
    ChatStreamLimits defaults;
    EXPECT_EQ(defaults.streamBytes, 536870912u);
    EXPECT_EQ(defaults.eventBytes, 67108864u);
    EXPECT_EQ(defaults.imageBytes, 50331648u);
    EXPECT_EQ(defaults.imageTotalBytes, 201326592u);
    EXPECT_EQ(defaults.errorBodyBytes, 65536u);
}

TEST(ChatStreamDecoder, ResponsesFraming) {
    struct Case {
        const char* name;
        std::string stream;
        std::string message;
        ChatErrorKind error = ChatErrorKind::StreamDecode;
    } cases[] = {
        {"[DONE] before completion",
         "event: response.created\n: note\n" + SseEvent("{\"type\":\"response.created\"}") +
             SseEvent("[DONE]"),
         "Stream ended unexpectedly before the server sent a terminal event."},
        {"syntax error", SseEvent("{\"type\":"), "Invalid JSON in the Responses stream."},
        {"not an object", SseEvent("[1]"), "Malformed event in the Responses stream."},
        {"error event", SseEvent("{\"type\":\"error\",\"message\":\"quota\"}"), "quota",
         ChatErrorKind::ServerError},
        {"unfinished event dropped", "data: {\"type\":\"error\",\"message\":\"quota\"}\n",
         "Stream ended before the server sent any response data."},
    };
    for (const Case& c : cases) {
        Harness h(true);
        h.Feed(c.stream);
        h.decoder.FinishInput();
        ASSERT_NE(h.sink.Final(), nullptr) << c.name;
        EXPECT_EQ(h.sink.Final()->kind, Posted::kError) << c.name;
        EXPECT_EQ(h.sink.Final()->text, c.message) << c.name;
        EXPECT_EQ(h.sink.Final()->error.kind, c.error) << c.name;
    }
}

TEST(ChatStreamDecoder, CancelledOrGoneReceiverPostsNothingMore) {
    {
        Harness h;
        h.Feed(SseEvent(Content("a")));
        h.cancelled = true;
        EXPECT_FALSE(h.Feed(SseEvent(Content("b")) + SseEvent(Stop()) + SseEvent("[DONE]")));
        h.decoder.FailRead({ChatErrorKind::ConnectionFailed}, "Network Error: reset");
        EXPECT_EQ(h.sink.Final(), nullptr);
    }
    {
        Harness h;
        h.sink.alive = false;
        h.now += 13000000;
        EXPECT_FALSE(h.Feed(SseEvent(Content("a")) + SseEvent(Content("b"))));
        EXPECT_EQ(h.sink.posted.size(), 1u);  // the one failed delta, then silence
        h.decoder.FinishInput();
        EXPECT_EQ(h.sink.posted.size(), 1u);
    }
}
