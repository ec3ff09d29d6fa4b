// The texts of slot work and prewarm: the stable prefix, the JSON string
// form of the prefix, counts, outcome lines and the server reply summaries.

#include <gtest/gtest.h>

#include <string>

#include "models/prompt_prewarm.h"
#include "models/slot_action_queue.h"

namespace {

const std::string kHeading = "WORKING CONTEXT (this conversation)";

// A rendered prompt whose "\n\n" + heading starts at byte `needleAt`.
std::string RenderedWithNeedleAt(size_t needleAt, const std::string& separator = "\n\n") {
    // The filler is exactly `needleAt` bytes long and the default separator adds two more, so the
    // prefix before the heading has needleAt + 2 bytes.
    return std::string(needleAt, 'a') + separator + kHeading + "\nfolder: /tmp\n";
}

}  // namespace

// The line breaks belong to the prefix: a needle at 2046 gives 2046 + 2 = 2048 bytes, the shortest
// accepted length, while 2045 gives 2047 and is too short.
TEST(StablePrefix, EndsRightBeforeTheHeadingOnlyWhenItIsLongEnoughAndUnique) {
    struct Case {
        const char* name;
        std::string rendered;
        std::string heading;
        int result;
        size_t prefixBytes;
    } cases[] = {
        {"heading at byte 3000", RenderedWithNeedleAt(2998), kHeading, kStablePrefixFound, 3000},
        {"prefix of 2047 bytes", RenderedWithNeedleAt(2045), kHeading, kStablePrefixTooShort, 0},
        {"prefix of exactly 2048 bytes", RenderedWithNeedleAt(2046), kHeading, kStablePrefixFound, 2048},
        {"one line break only", RenderedWithNeedleAt(3000, "\n"), kHeading, kStablePrefixHeadingNotFound, 0},
        {"no heading", std::string(4000, 'a'), kHeading, kStablePrefixHeadingNotFound, 0},
        {"empty heading", RenderedWithNeedleAt(3000), "", kStablePrefixHeadingNotFound, 0},
        {"heading twice", RenderedWithNeedleAt(3000) + "\n\n" + kHeading, kHeading, kStablePrefixHeadingTwice,
         0},
        // The second needle starts inside the first's line breaks.
        {"overlapping needles", std::string(3000, 'a') + "\n\nx\n\nx\n\nx", "x\n\nx",
         kStablePrefixHeadingTwice, 0},
    };
    // In the overlapping case the needle is six bytes long and occurs at bytes 3000 and 3003.
    // Looking for the second one only after the end of the first would miss it and wrongly report
    // a unique heading.
    for (const Case& c : cases) {
        // Starts out filled, so the size check also proves that a failed call clears the prefix
        // instead of leaving the old text.
        std::string prefix = "stale";
        EXPECT_EQ(ExtractStablePrefix(c.rendered, c.heading, prefix), c.result) << c.name;
        EXPECT_EQ(prefix.size(), c.prefixBytes) << c.name;
        if (c.result == kStablePrefixFound) {
            EXPECT_EQ(prefix, c.rendered.substr(0, c.prefixBytes)) << c.name;
            // The prefix keeps both line breaks and stops at the heading's first byte.
            EXPECT_EQ(prefix.substr(prefix.size() - 2), "\n\n") << c.name;
        }
    }
}

TEST(StablePrefix, JsonStringEscapesControlBytesAndLeavesUtf8Alone) {
    std::string out = "{\"prompt\":";
    AppendJsonString(out, "a\tb\"c\\d\xc3\xa9\x01\x1f\x7f\b\f\r\n");
    EXPECT_EQ(out, "{\"prompt\":\"a\\tb\\\"c\\\\d\xc3\xa9\\u0001\\u001f\x7f\\b\\f\\r\\n\"");
    std::string empty;
    AppendJsonString(empty, "");
    EXPECT_EQ(empty, "\"\"");
}

TEST(StablePrefix, GroupedCounts) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {3412, "3,412"}, {1234567, "1,234,567"}, {100000, "100,000"},
    };
    // Commas are counted from the right, so 100000 gives "100,000" with no comma in front.
    for (const auto& [n, text] : cases) EXPECT_EQ(FormatGroupedCount(n), text) << n;
}

TEST(StablePrefix, OutcomeLines) {
    PrewarmOutcome cold;
    cold.primed = true;
    cold.tokensEvaluated = 3412;
    cold.promptN = 3412;
    cold.cacheN = 0;
    cold.promptMs = 2900;
    cold.totalMs = 3100;
    EXPECT_EQ(FormatPrewarmOutcome(cold), "primed 3,412 tokens (processed 3,412 in 2.9 s), 3.1 s total");

    // Processed and reused tokens add up to the total: 12 + 3400 = 3412. The reused part is named
    // only when it isn't zero, as the cold case shows. Times turn from milliseconds into seconds
    // with one decimal.
    PrewarmOutcome warm = cold;
    warm.promptN = 12;
    warm.cacheN = 3400;
    warm.promptMs = 100;
    warm.totalMs = 200;
    EXPECT_EQ(FormatPrewarmOutcome(warm),
              "primed 3,412 tokens (processed 12, reused 3,400 in 0.1 s), 0.2 s total");

    // The timing fields keep their defaults, and the whole bracket is then left out instead of
    // showing made-up zeros.
    PrewarmOutcome noTimings;
    noTimings.primed = true;
    noTimings.tokensEvaluated = 3412;
    noTimings.totalMs = 3100;
    EXPECT_EQ(FormatPrewarmOutcome(noTimings), "primed 3,412 tokens, 3.1 s total");
    // A count of -1 means unknown and is printed as a question mark.
    noTimings.tokensEvaluated = -1;
    EXPECT_EQ(FormatPrewarmOutcome(noTimings), "primed ? tokens, 3.1 s total");

    PrewarmOutcome skipped;
    skipped.skipped = true;
    skipped.reason = "superseded (a chat request took the slot first)";
    EXPECT_EQ(FormatPrewarmOutcome(skipped), "skipped: superseded (a chat request took the slot first)");
    // A default outcome is neither primed nor skipped, so it reads as a failure, and the missing
    // reason gets a fixed text.
    EXPECT_EQ(FormatPrewarmOutcome(PrewarmOutcome()), "failed: unknown error");
}

TEST(SlotReplies, SummaryAndCleanedReplyText) {
    EXPECT_EQ(SummarizeSlotResult("save", "{\"n_saved\":1536,\"timings\":{\"save_ms\":212.5}}"),
              "n_saved=1536, 212.5 ms");
    EXPECT_EQ(SummarizeSlotResult("restore", "{\"n_restored\":7,\"timings\":{\"restore_ms\":3}}"),
              "n_restored=7, 3 ms");
    // The count of the other kind does not count.
    EXPECT_EQ(SummarizeSlotResult("restore", "{\"n_saved\":7,\"timings\":{\"restore_ms\":3}}"), "3 ms");
    // Either half can stand alone: a reply with no timings gives just the count, as one with no
    // matching count gives just the time.
    EXPECT_EQ(SummarizeSlotResult("save", "{\"n_saved\":5}"), "n_saved=5");
    // Empty text, JSON that is not an object, plain text and cut-off JSON all give an empty
    // summary.
    for (const char* reply : {"", "[1,2]", "not json", "{\"n_saved\":"})
        EXPECT_EQ(SummarizeSlotResult("save", reply), "") << reply;

    std::string reply;
    for (int i = 0; i < 50; ++i) reply += "line\n\t.. ";  // 500 bytes
    const std::string cleaned = CleanServerReplyForLog(reply);
    // The first 200 bytes are kept and three dots added, hence 203.
    ASSERT_EQ(cleaned.size(), 203u);
    EXPECT_EQ(cleaned.substr(200), "...");
    EXPECT_EQ(cleaned.find_first_of("\n\t"), std::string::npos);
    // Each line feed or tab becomes one space, and runs are not merged, so the two after "line"
    // leave two spaces.
    EXPECT_EQ(cleaned.substr(0, 10), "line  .. l");
    // Exactly 200 bytes is still within the limit, so nothing is cut and no dots appear.
    EXPECT_EQ(CleanServerReplyForLog(std::string(200, 'x')), std::string(200, 'x'));
    EXPECT_EQ(CleanServerReplyForLog(""), "");
}
