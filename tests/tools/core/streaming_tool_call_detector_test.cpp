// The streaming detector: what it shows and holds back while a reply
// arrives in pieces, checked against the finished-reply parser on every
// corpus reply.

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "tests/tools/core/tool_call_corpus.h"
#include "tools/core/streaming_tool_call_detector.h"

namespace {

struct StreamRun {
    std::string shown;
    std::string pending;
    bool found = false;
    int reports = 0;
    ToolInvocation call;
    bool shownOnlyGrew = true;
    bool openerShown = false;  // some released state held an opener outside thinking
};

// Feeds `reply` in pieces whose sizes `next` picks; the opener check after
// every piece is skipped for long replies, where it would cost quadratic time.
StreamRun Stream(const std::string& reply, const std::function<size_t()>& next) {
    StreamingToolCallDetector detector;
    StreamRun run;
    const bool checkEachStep = reply.size() <= 4096;
    for (size_t at = 0; at < reply.size();) {
        const size_t size = std::min(next(), reply.size() - at);
        const std::string before = checkEachStep ? detector.Visible() : std::string();
        const size_t shownBefore = detector.Visible().size();
        if (detector.Feed(reply.substr(at, size))) ++run.reports;
        at += size;
        if (detector.Visible().size() < shownBefore ||
            detector.Visible().compare(0, before.size(), before) != 0)
            run.shownOnlyGrew = false;
        size_t position = 0;
        size_t length = 0;
        if (checkEachStep && FindNextToolCallOpener(detector.Visible(), position, length))
            run.openerShown = true;
    }
    size_t position = 0;
    size_t length = 0;
    if (FindNextToolCallOpener(detector.Visible(), position, length)) run.openerShown = true;
    run.shown = detector.Visible();
    run.pending = detector.HeldBack();
    run.found = detector.BlockFound();
    run.call = detector.Call();
    return run;
}

}  // namespace

TEST(StreamingToolCallDetector, EveryChunkingOfEveryCorpusReplyAgreesWithTheParser) {
    EnsureCorpusTools();
    std::vector<size_t> sizes;
    for (size_t n = 1; n <= 40; ++n) sizes.push_back(n);
    for (size_t n : {64, 100, 256, 1000, 4096, 65535, 65536, 65537}) sizes.push_back(n);
    std::mt19937 rng(20);
    for (const CorpusReply& row : ToolCallReplyCorpus()) {
        SCOPED_TRACE(row.label);
        const ParsedToolCalls parsed = ParseToolCallsFromText(row.reply);
        const StreamRun whole = Stream(row.reply, [&] { return row.reply.size(); });
        std::vector<std::pair<std::string, std::function<size_t()>>> chunkings;
        for (size_t n : sizes) chunkings.emplace_back(std::to_string(n), [n] { return n; });
        chunkings.emplace_back("random", [&rng] { return size_t{1} + rng() % 23; });
        for (const auto& [name, next] : chunkings) {
            SCOPED_TRACE("chunks of " + name);
            const StreamRun run = Stream(row.reply, next);
            EXPECT_EQ(run.shown, whole.shown);
            EXPECT_EQ(run.found, whole.found);
            EXPECT_LE(run.reports, 1);
            EXPECT_EQ(run.reports, run.found ? 1 : 0);
            EXPECT_TRUE(run.shownOnlyGrew);
            EXPECT_FALSE(run.openerShown) << run.shown;
            if (!run.found) {
                EXPECT_EQ(run.shown + run.pending, row.reply);
                continue;
            }
            EXPECT_EQ(parsed.visible_text.compare(0, run.shown.size(), run.shown), 0) << run.shown;
            if (row.stream_reports_skipped_block) continue;
            if (parsed.has_call) {
                EXPECT_EQ(run.call.name, parsed.call.name);
                EXPECT_EQ(run.call.args, parsed.call.args);
                EXPECT_EQ(run.call.valid, parsed.call.valid);
                EXPECT_EQ(run.call.error, parsed.call.error);
                EXPECT_EQ(run.call.raw_text, parsed.call.raw_text);
            } else {
                ASSERT_EQ(parsed.errors.size(), 1u);
                EXPECT_FALSE(run.call.valid);
                EXPECT_EQ(run.call.error, parsed.errors[0].second);
            }
        }
        if (row.stream_reports_skipped_block) {
            // The stream never waits for a later "</think>" to decide, so it
            // takes the block the finished reply reads as thinking.
            EXPECT_TRUE(whole.found);
            EXPECT_NE(whole.call.args, parsed.call.args);
        }
    }
}

TEST(StreamingToolCallDetector, PlainTextHoldsBackSixteenBytes) {
    StreamingToolCallDetector d;
    const std::string reply = "The answer is forty-two, as always.";
    for (char c : reply) EXPECT_FALSE(d.Feed(std::string(1, c)));
    EXPECT_EQ(d.Visible(), reply.substr(0, reply.size() - 16));
    EXPECT_EQ(d.Visible() + d.HeldBack(), reply);
    EXPECT_FALSE(ContainsToolCallOpener(d.HeldBack()));

    // Inside thinking only seven bytes wait, for a "</think>" cut in two.
    d.Reset();
    EXPECT_FALSE(d.Feed("<think>The user wants the log file"));
    EXPECT_TRUE(d.InThink());
    EXPECT_EQ(d.HeldBack(), "og file");
}

TEST(StreamingToolCallDetector, SplitOpenerAndCompleteBlock) {
    StreamingToolCallDetector d;
    EXPECT_FALSE(d.Feed("Let me look. <tool_"));
    EXPECT_FALSE(d.Feed("call><name>reminder_list</name>"));
    EXPECT_TRUE(d.InCall());
    EXPECT_EQ(d.OpenerLength(), 11u);
    EXPECT_EQ(d.Visible(), "Let me look. ");
    EXPECT_TRUE(d.Feed("</tool_call> after"));
    EXPECT_TRUE(d.BlockFound());
    EXPECT_EQ(d.Call().name, "reminder_list");
    EXPECT_EQ(d.Call().raw_text, "<tool_call><name>reminder_list</name></tool_call>");
    EXPECT_FALSE(d.Feed("more text that never shows up anywhere at all"));
    EXPECT_EQ(d.Visible(), "Let me look. ");
    d.Reset();
    EXPECT_TRUE(d.Visible().empty());
    EXPECT_TRUE(d.HeldBack().empty());
    EXPECT_FALSE(d.BlockFound());
    EXPECT_TRUE(d.Call().name.empty());
    EXPECT_FALSE(d.Feed("A new reply, nothing held over from the last one."));
    EXPECT_EQ(d.Visible(), "A new reply, nothing held over fr");
}

TEST(StreamingToolCallDetector, CallFormWaitsForColonAndThinkingIsVisible) {
    StreamingToolCallDetector d;
    EXPECT_FALSE(d.Feed("<think>maybe <tool_call> here</think> ok "));
    EXPECT_EQ(d.Visible().substr(0, 37), "<think>maybe <tool_call> here</think>");
    d.Reset();
    EXPECT_FALSE(d.Feed("x <|tool_call>call"));
    EXPECT_EQ(d.Visible(), "");
    EXPECT_FALSE(d.InCall());
    EXPECT_FALSE(d.Feed(":read{a}"));
    EXPECT_EQ(d.OpenerLength(), 17u);
    EXPECT_EQ(d.Visible(), "x ");
    EXPECT_TRUE(d.Feed("<tool_call|>"));
    EXPECT_EQ(d.Call().args, "a");
}

TEST(StreamingToolCallDetector, OpenBlockOverTheLimitIsReportedOnce) {
    StreamingToolCallDetector d;
    EXPECT_FALSE(d.Feed("Here: <tool_call><name>read</name><args>"));
    // One byte at a time: the report comes with byte 65537 of the block.
    size_t fed = 34;
    while (!d.Feed("a")) {
        ++fed;
        ASSERT_LT(fed, 65537u);
    }
    EXPECT_EQ(fed + 1, 65537u);
    EXPECT_EQ(d.Visible(), "Here: ");
    EXPECT_FALSE(d.Call().valid);
    EXPECT_EQ(d.Call().error, "unterminated tool call exceeded 65536 bytes before a valid closer was found");
    EXPECT_EQ(d.Call().raw_text, "<tool_call><name>read</name><args>" + std::string(566, 'a') +
                                     "\n...[64337 bytes omitted from this diagnostic preview]...\n" +
                                     std::string(600, 'a'));
    EXPECT_FALSE(d.Feed("</args></tool_call>"));
    EXPECT_FALSE(d.Feed("<tool_call><name>read</name></tool_call>"));
    d.Reset();
    EXPECT_TRUE(d.Feed("<tool_call><name>read</name><args>a.txt</args></tool_call>"));
}
