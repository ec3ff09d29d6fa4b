/*
 * Checks how the figures of benchmark runs turn into text: the line for each run, the final report
 * with medians, the start line and the rows of the result file. LocalRun builds a run as a local
 * server would report it, and a default BenchRun stands for one with nothing measured. The cache
 * kind decided for each run sets its group in the report, and values that are unknown are left out
 * of the text instead of shown as zero.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "frame/bench_options.h"
#include "frame/bench_text.h"
#include "session/turn_stats_file.h"

namespace {

// A llama-server run: prompt and generation speeds from the server.
BenchRun LocalRun(int number, int promptN, int cacheN, double promptSpeed, double genSpeed,
                  double firstTokenMs) {
    BenchRun run;
    run.number = number;
    TurnStats& s = run.stats;
    s.model = "/models/m.gguf";
    s.modelRemote = 0;
    // The whole prompt is the part that was processed plus the part taken from the cache, so 63
    // and 477 make 540.
    s.promptTokens = promptN + cacheN;
    s.completionTokens = 128;
    s.cachedTokens = cacheN;
    s.firstByteMs = firstTokenMs - 5;
    s.firstTokenMs = firstTokenMs;
    s.totalMs = 3000;
    s.serverTimings = true;
    s.serverPromptN = promptN;
    s.serverCacheN = cacheN;
    s.serverPredictedN = 128;
    // The two times are the same for all runs and fit only some of the speeds: 128 tokens in 2560
    // ms are 50 per second. The report still shows 45, so it uses the speeds the server gave and
    // does not work them out from the times.
    s.serverPromptMs = 270;
    s.serverPredictedMs = 2560;
    s.serverPromptPerSecond = promptSpeed;
    s.serverPredictedPerSecond = genSpeed;
    // Comes last because the decision reads the server fields set above.
    run.kind = DecideBenchCacheKind(s);
    return run;
}

// Tabs separate the fields, so there is one field more than there are tabs.
size_t CountFields(const std::string& row) {
    return static_cast<size_t>(std::count(row.begin(), row.end(), '\t')) + 1;
}

}  // namespace

// Zero and negative values mean "not measured" and are dropped before sorting. With none left the
// answer is -1. An even count takes the mean of the middle two: 1 and 5 remain in the last row and
// give 3.
TEST(BenchText, MedianOfPositive) {
    EXPECT_EQ(MedianOfPositive({}), -1);
    EXPECT_EQ(MedianOfPositive({0, -1, -5}), -1);
    EXPECT_EQ(MedianOfPositive({3, 1, 2}), 2);
    EXPECT_EQ(MedianOfPositive({4, 1, 3, 2}), 2.5);
    EXPECT_EQ(MedianOfPositive({5, -1, 0, 1}), 3);
}

TEST(BenchText, CacheKindFollowsTheServerThenTheUsage) {
    TurnStats s;
    // With nothing known the kind stays open. A count of 0 is a real answer and means cold, so an
    // unset count has to be a different value.
    EXPECT_EQ(DecideBenchCacheKind(s), kBenchCacheUndetermined);
    s.cachedTokens = 0;
    EXPECT_EQ(DecideBenchCacheKind(s), kBenchCacheCold);
    s.cachedTokens = 12;
    EXPECT_EQ(DecideBenchCacheKind(s), kBenchCacheWarm);
    // The server's own figure wins over the usage.
    s.serverTimings = true;
    s.serverCacheN = 0;
    EXPECT_EQ(DecideBenchCacheKind(s), kBenchCacheCold);
    s.serverCacheN = 500;
    s.cachedTokens = 0;
    EXPECT_EQ(DecideBenchCacheKind(s), kBenchCacheWarm);
    // Timings without a cache figure fall back to the usage.
    s.serverCacheN = -1;
    EXPECT_EQ(DecideBenchCacheKind(s), kBenchCacheCold);
}

// Times are shown in seconds with two decimals, so 280 ms becomes 0.28 s. In the second line the
// prompt still counts as 540 tokens, but only 63 of them were processed, too few for a useful
// speed.
TEST(BenchText, RunLine) {
    EXPECT_EQ(
        FormatBenchRunLine(LocalRun(1, 540, 0, 2000, 50, 280), 3),
        "run 1/3 \xC2\xB7 cold \xC2\xB7 pp 540 tok @ 2000 tok/s \xC2\xB7 tg 128 tok @ 50.0 tok/s \xC2\xB7 "
        "first token 0.28 s");
    // Fewer than 64 prompt tokens measured: no prompt speed.
    EXPECT_EQ(FormatBenchRunLine(LocalRun(2, 63, 477, 2000, 50, 40), 3),
              "run 2/3 \xC2\xB7 warm \xC2\xB7 pp 540 tok \xC2\xB7 tg 128 tok @ 50.0 tok/s \xC2\xB7 first "
              "token 0.04 s");
    // Nothing was measured, so only the run number and the question mark for the cache kind
    // remain.
    BenchRun empty;
    empty.number = 4;
    EXPECT_EQ(FormatBenchRunLine(empty, 5), "run 4/5 \xC2\xB7 ?");
}

TEST(BenchText, ReportGroupsMediansByCacheKind) {
    // Warm medians: generation speeds 60, 40 and 45 give 45, and first tokens after 40, 60 and 100
    // ms give 0.06 s. Runs 2 and 3 processed a single prompt token each, so the prompt speed comes
    // from run 4 alone.
    const std::vector<BenchRun> runs = {LocalRun(1, 540, 0, 2000, 50, 300), LocalRun(2, 1, 539, 2000, 60, 40),
                                        LocalRun(3, 1, 539, 2000, 40, 60),
                                        LocalRun(4, 100, 440, 1000, 45, 100)};
    EXPECT_EQ(FormatBenchReport(runs, "bench-model", false, "/home/u/Corvantis/Shared/Benchmarks/x.tsv"),
              "Benchmark \xC2\xB7 bench-model (local) \xC2\xB7 4 runs\n"
              "  cold  (1):  tg 50.0 tok/s  \xC2\xB7  pp 2000 tok/s  \xC2\xB7  first token 0.30 s\n"
              "  warm  (3):  tg 45.0 tok/s  \xC2\xB7  pp 1000 tok/s  \xC2\xB7  first token 0.06 s\n"
              "  (medians)\n"
              "Saved: /home/u/Corvantis/Shared/Benchmarks/x.tsv");

    BenchRun remote;
    remote.number = 1;
    // Without server timings the speed comes from the clock. The first token marks the start and
    // is not counted: 100 tokens between 500 and 2500 ms make 50 per second.
    remote.stats.completionTokens = 101;
    remote.stats.firstTokenMs = 500;
    remote.stats.firstContentMs = 500;
    remote.stats.lastTokenMs = 2500;
    // No cache figure puts the run under "cache?", and an empty path leaves out the "Saved:" line.
    EXPECT_EQ(FormatBenchReport({remote}, "gpt", true, ""),
              "Benchmark \xC2\xB7 gpt (remote) \xC2\xB7 1 run\n"
              "  cache? (1):  tg 50.0 tok/s  \xC2\xB7  first token 0.50 s\n"
              "  (medians; remote speeds include network and provider time)\n");
}

TEST(BenchText, StartLine) {
    BenchOptions options;
    options.runs = 1;
    EXPECT_EQ(FormatBenchStartLine("m", options, true),
              "Benchmark \xC2\xB7 m \xC2\xB7 1 run \xC2\xB7 ~540-token prompt \xC2\xB7 128-token generation "
              "\xC2\xB7 "
              "run 1 cold. Press Stop to cancel.");
    options.runs = 3;
    // Cold changes the last part from "run 1 cold" to "every run cold"; the long option changes
    // only the prompt size.
    options.cold = true;
    options.longPrompt = true;
    EXPECT_EQ(FormatBenchStartLine("m", options, true),
              "Benchmark \xC2\xB7 m \xC2\xB7 3 runs \xC2\xB7 ~4k-token prompt \xC2\xB7 128-token generation "
              "\xC2\xB7 "
              "every run cold. Press Stop to cancel.");
    EXPECT_NE(FormatBenchStartLine("m", options, false).find("remote (output length varies). Press Stop"),
              std::string::npos);
}

TEST(BenchText, TsvRowHas21Fields) {
    EXPECT_EQ(CountFields(BenchTsvHeader()), 21u);
    // Three columns of its own stand before the shared turn statistics, which therefore supply the
    // other 18.
    EXPECT_EQ(BenchTsvHeader(), "run\tcache\tprompt_size\t" + TurnStatsHeader());

    BenchRun run = LocalRun(2, 1, 539, 2000, 50, 40);
    // The model column is filled from the name passed in, not from the stats. Its tab becomes a
    // space, or the row would have 22 fields.
    run.stats.model.clear();
    const std::string row = FormatBenchTsvRow(run, true, "2024-05-01 14:03:22", "bench\tmodel");
    EXPECT_EQ(CountFields(row), 21u);
    EXPECT_EQ(row.rfind("2\twarm\tlong\t2024-05-01 14:03:22\tbench model\t540\t128\t539\t", 0), 0u) << row;

    // Unknown values become empty fields, not missing ones, so the columns after them keep their
    // places.
    BenchRun empty;
    empty.number = 1;
    const std::string emptyRow = FormatBenchTsvRow(empty, false, "t", "m");
    EXPECT_EQ(CountFields(emptyRow), 21u);
    EXPECT_EQ(emptyRow.rfind("1\t?\tshort\tt\tm\t\t", 0), 0u) << emptyRow;
}
