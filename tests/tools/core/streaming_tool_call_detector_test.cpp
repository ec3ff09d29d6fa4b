// The streaming detector: what it shows and holds back while a reply
// arrives in pieces, checked against the finished-reply parser on every
// corpus reply.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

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
    // The first prefix length after which the shown text differed from that
    // prefix fed whole, or npos.
    size_t splitDiffersAt = std::string::npos;
};

// The shown length after each prefix of `reply` fed in one piece.
std::vector<size_t> ShownAfterEachPrefix(const std::string& reply) {
    std::vector<size_t> shown(reply.size() + 1, 0);
    for (size_t n = 1; n <= reply.size(); ++n) {
        StreamingToolCallDetector detector;
        detector.Feed(reply.substr(0, n));
        shown[n] = detector.Visible().size();
    }
    return shown;
}

// Feeds `reply` in pieces whose sizes `next` picks from the position fed so
// far; the checks after every piece are skipped for long replies, where they
// would cost quadratic time. `prefixShown`, when given, is what each prefix
// fed whole shows.
StreamRun Stream(const std::string& reply, const std::function<size_t(size_t)>& next,
                 const std::vector<size_t>* prefixShown = nullptr) {
    StreamingToolCallDetector detector;
    StreamRun run;
    const bool checkEachStep = reply.size() <= 4096;
    for (size_t at = 0; at < reply.size();) {
        const size_t size = std::min(std::max<size_t>(next(at), 1), reply.size() - at);
        const std::string before = checkEachStep ? detector.Visible() : std::string();
        const size_t shownBefore = detector.Visible().size();
        if (detector.Feed(reply.substr(at, size))) ++run.reports;
        at += size;
        if (detector.Visible().size() < shownBefore ||
            detector.Visible().compare(0, before.size(), before) != 0)
            run.shownOnlyGrew = false;
        // The shown text only grows, so equal lengths mean equal texts.
        if (prefixShown && run.splitDiffersAt == std::string::npos &&
            detector.Visible().size() != (*prefixShown)[at])
            run.splitDiffersAt = at;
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

// Every tag the detector waits on, where a network split hurts most.
const char* const kTags[] = {"<tool_call>", "<|tool_call>call:", "<think>",
                             "</think>",    "</tool_call>",      "<tool_call|>"};

// Cuts `offset` bytes into every tag of `reply` (when the tag is that long).
std::vector<size_t> CutsInsideTags(const std::string& reply, size_t offset) {
    std::vector<size_t> cuts;
    for (const std::string tag : kTags) {
        if (offset > tag.size()) continue;
        for (size_t at = reply.find(tag); at != std::string::npos; at = reply.find(tag, at + 1))
            cuts.push_back(at + offset);
    }
    std::sort(cuts.begin(), cuts.end());
    return cuts;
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
        const StreamRun whole = Stream(row.reply, [&](size_t) { return row.reply.size(); });
        std::vector<size_t> prefixShown;
        if (row.reply.size() <= 4096) prefixShown = ShownAfterEachPrefix(row.reply);
        std::vector<std::pair<std::string, std::function<size_t(size_t)>>> chunkings;
        for (size_t n : sizes) chunkings.emplace_back(std::to_string(n), [n](size_t) { return n; });
        chunkings.emplace_back("random", [&rng](size_t) { return size_t{1} + rng() % 23; });
        for (size_t offset = 1; offset <= 17; ++offset) {
            std::vector<size_t> cuts = CutsInsideTags(row.reply, offset);
            chunkings.emplace_back("cut " + std::to_string(offset) + " bytes into every tag",
                                   [cuts = std::move(cuts), &row](size_t at) {
                                       const auto cut = std::upper_bound(cuts.begin(), cuts.end(), at);
                                       return (cut == cuts.end() ? row.reply.size() : *cut) - at;
                                   });
        }
        for (const auto& [name, next] : chunkings) {
            SCOPED_TRACE("chunks of " + name);
            const StreamRun run = Stream(row.reply, next, prefixShown.empty() ? nullptr : &prefixShown);
            EXPECT_EQ(run.shown, whole.shown);
            EXPECT_EQ(run.splitDiffersAt, std::string::npos) << "after " << run.splitDiffersAt << " bytes";
            EXPECT_EQ(run.found, whole.found);
            EXPECT_LE(run.reports, 1);
            EXPECT_EQ(run.reports, run.found ? 1 : 0);
            EXPECT_TRUE(run.shownOnlyGrew);
            EXPECT_FALSE(run.openerShown) << run.shown;
            if (!run.found) {
                EXPECT_EQ(run.shown + run.pending, row.reply);
                continue;
            }
            EXPECT_EQ(parsed.visibleText.compare(0, run.shown.size(), run.shown), 0) << run.shown;
            if (row.streamReportsSkippedBlock) continue;
            if (parsed.hasCall) {
                EXPECT_EQ(run.call.name, parsed.call.name);
                EXPECT_EQ(run.call.args, parsed.call.args);
                EXPECT_EQ(run.call.valid, parsed.call.valid);
                EXPECT_EQ(run.call.error, parsed.call.error);
                EXPECT_EQ(run.call.rawText, parsed.call.rawText);
            } else {
                ASSERT_EQ(parsed.errors.size(), 1u);
                EXPECT_FALSE(run.call.valid);
                EXPECT_EQ(run.call.error, parsed.errors[0].second);
            }
        }
        if (row.streamReportsSkippedBlock) {
            // The stream never waits for a later "</think>" to decide, so it
            // takes the block the finished reply reads as thinking.
            EXPECT_TRUE(whole.found);
            EXPECT_NE(whole.call.args, parsed.call.args);
        }
    }
}

TEST(StreamingToolCallDetector, HoldsBackOnlyATailThatCouldStillBecomeATag) {
    struct Case {
        const char* reply;
        const char* held;
    };
    const Case cases[] = {
        {"The answer is forty-two, as always.", ""},
        {"Let me look. <", "<"},
        {"Let me look. <tool_", "<tool_"},
        {"Let me look. <|tool_call>cal", "<|tool_call>cal"},
        {"Let me look. <thin", "<thin"},
        // Only a tail that still matches waits, the latest '<' alone here.
        {"Let me look. <tool_call<", "<"},
        {"if a < b then", ""},
        {"x <t", "<t"},
        {"x <ta", ""},
        // Matching is case-sensitive, as the searches are.
        {"Let me look. <Tool_", ""},
        {"Let me look. <THINK", ""},
        // Inside thinking only "</think>" is waited for.
        {"<think>The user wants the log file", ""},
        {"<think>The user wants the log file <tool_", ""},
        {"<think>First the plan.</thi", "</thi"},
        {"<think>plan</think>Then <think", "<think"},
    };
    for (const Case& c : cases) {
        const std::string reply = c.reply;
        for (const bool bytewise : {false, true}) {
            SCOPED_TRACE(reply + (bytewise ? " (byte by byte)" : " (whole)"));
            StreamingToolCallDetector d;
            if (bytewise) {
                for (char ch : reply) EXPECT_FALSE(d.Feed(std::string(1, ch)));
            } else {
                EXPECT_FALSE(d.Feed(reply));
            }
            EXPECT_EQ(d.HeldBack(), c.held);
            EXPECT_EQ(d.Visible() + d.HeldBack(), reply);
            EXPECT_FALSE(d.InCall());
        }
    }
}

// A chunk ending in "<|tool_call>call" still releases the prose in front of
// it, so the shown text never waits on where the network split the reply.
TEST(StreamingToolCallDetector, ProseBeforeAnOpenerThatMayGrowIsShownHoweverSplit) {
    const std::string opener = "<|tool_call>call";
    struct Case {
        std::string prose;
        std::vector<size_t> cuts;  // chunk ends inside prose + opener
    };
    const std::string seventeen = "Let me check it: ";
    const std::string fortyEight = "I will read the file first and then summarise: ";
    const Case cases[] = {
        {seventeen, {}},
        {seventeen, {1}},
        {seventeen, {17}},
        {seventeen, {17, 29}},
        {seventeen, {5, 20, 32}},
        {fortyEight, {}},
        {fortyEight, {47}},
        {"", {}},
        {"", {3}},
    };
    for (const Case& c : cases) {
        const std::string reply = c.prose + opener;
        SCOPED_TRACE(reply + " cut at " + ::testing::PrintToString(c.cuts));
        StreamingToolCallDetector d;
        size_t at = 0;
        std::vector<size_t> ends = c.cuts;
        ends.push_back(reply.size());
        for (size_t end : ends) {
            EXPECT_FALSE(d.Feed(reply.substr(at, end - at)));
            at = end;
        }
        EXPECT_EQ(d.Visible(), c.prose);
        EXPECT_EQ(d.HeldBack(), opener);
        EXPECT_FALSE(d.InCall());
        EXPECT_FALSE(d.Feed(":read{a}"));
        EXPECT_EQ(d.OpenerLength(), 17u);
        EXPECT_TRUE(d.Feed("<tool_call|>"));
        EXPECT_EQ(d.Call().args, "a");
        EXPECT_EQ(d.Visible(), c.prose);
    }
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
    EXPECT_EQ(d.Call().rawText, "<tool_call><name>reminder_list</name></tool_call>");
    EXPECT_FALSE(d.Feed("more text that never shows up anywhere at all"));
    EXPECT_EQ(d.Visible(), "Let me look. ");
    d.Reset();
    EXPECT_TRUE(d.Visible().empty());
    EXPECT_TRUE(d.HeldBack().empty());
    EXPECT_FALSE(d.BlockFound());
    EXPECT_TRUE(d.Call().name.empty());
    EXPECT_FALSE(d.Feed("A new reply, nothing held over from the last one."));
    EXPECT_EQ(d.Visible(), "A new reply, nothing held over from the last one.");
}

TEST(StreamingToolCallDetector, CallFormWaitsForColonAndThinkingIsVisible) {
    StreamingToolCallDetector d;
    EXPECT_FALSE(d.Feed("<think>maybe <tool_call> here</think> ok "));
    EXPECT_EQ(d.Visible().substr(0, 37), "<think>maybe <tool_call> here</think>");
    d.Reset();
    EXPECT_FALSE(d.Feed("x <|tool_call>call"));
    EXPECT_EQ(d.Visible(), "x ");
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
    EXPECT_EQ(d.Call().rawText, "<tool_call><name>read</name><args>" + std::string(566, 'a') +
                                    "\n...[64337 bytes omitted from this diagnostic preview]...\n" +
                                    std::string(600, 'a'));
    EXPECT_FALSE(d.Feed("</args></tool_call>"));
    EXPECT_FALSE(d.Feed("<tool_call><name>read</name></tool_call>"));
    d.Reset();
    EXPECT_TRUE(d.Feed("<tool_call><name>read</name><args>a.txt</args></tool_call>"));
}
