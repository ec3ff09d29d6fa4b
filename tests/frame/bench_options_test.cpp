/*
 * Feeds argument strings to the benchmark command's parser and compares the full set of options
 * and the error text with a table, then pins the usage text. Each row starts from default options,
 * so a row also shows which defaults an input leaves alone, including after a failure.
 */
#include <gtest/gtest.h>

#include "frame/bench_options.h"

namespace {

// One input and everything expected from it. The rows are filled by position, so a new field must
// be added to each row in the same place.
struct Case {
    const char* text;
    bool ok;
    int runs;
    bool cold;
    bool longPrompt;
    bool stop;
    bool help;
    const char* error;
};

}  // namespace

TEST(BenchOptions, ParsesTokensCaseInsensitivelyAndStopsAtTheFirstFailure) {
    // Tokens are read from left to right, and what was set before a failure stays set: "cold WARM
    // long" leaves cold on and long off, and names the bad token in lower case. Up to three digits
    // count as a number, so 100 is out of range while 1000 is an unknown option.
    const Case cases[] = {
        {"", true, 5, false, false, false, false, ""},
        {"3 COLD Long", true, 3, true, true, false, false, ""},
        {" \t7\r\n", true, 7, false, false, false, false, ""},
        {"1", true, 1, false, false, false, false, ""},
        {"50", true, 50, false, false, false, false, ""},
        {"007", true, 7, false, false, false, false, ""},
        {"help stop", true, 5, false, false, true, true, ""},
        {"?", true, 5, false, false, false, true, ""},
        {"Stop", true, 5, false, false, true, false, ""},
        {"0", false, 5, false, false, false, false, "Runs must be between 1 and 50."},
        {"51", false, 5, false, false, false, false, "Runs must be between 1 and 50."},
        {"100", false, 5, false, false, false, false, "Runs must be between 1 and 50."},
        {"1000", false, 5, false, false, false, false, "Unknown option \"1000\"."},
        {"-3", false, 5, false, false, false, false, "Unknown option \"-3\"."},
        {"cold WARM long", false, 5, true, false, false, false, "Unknown option \"warm\"."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Fresh for each row, so nothing carries over from the row before.
        BenchOptions options;
        std::string error;
        EXPECT_EQ(ParseBenchArguments(c.text, options, error), c.ok);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(options.runs, c.runs);
        EXPECT_EQ(options.cold, c.cold);
        EXPECT_EQ(options.longPrompt, c.longPrompt);
        EXPECT_EQ(options.stop, c.stop);
        EXPECT_EQ(options.help, c.help);
        // No token changes the generation length, so it is checked for failing rows too.
        EXPECT_EQ(options.maxTokens, 128);
    }
}

TEST(BenchOptions, UsageText) {
    EXPECT_EQ(BenchUsageText(),
              "Usage: /bench [runs] [cold] [long]   \xC2\xB7   /bench stop\n"
              "  runs  number of runs, 1-50 (default 5)\n"
              "  cold  disable the prompt cache on every run (local models)\n"
              "  long  ~4k-token prompt instead of ~512 (stresses prompt processing)\n"
              "Each run sends a fixed prompt and generates 128 tokens. Run 1 is always cold on local models. "
              "Results go to Shared/Benchmarks.");
}
