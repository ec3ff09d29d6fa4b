/*
 * Checks the tab-separated logs of turn timings and context calibration, from the formatting of
 * one row through appending to a file and reading it back. SampleStats supplies a remote turn
 * without server timings, which the row, append and older-header tests share. The append tests
 * write into a temporary folder and compare the raw text as well as the parsed rows, so a change
 * in column order or number format shows up on both sides.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <locale>
#include <sstream>

#include "session/turn_stats_file.h"
#include "tests/support/python_run.h"
#include "tests/support/temp_home.h"

namespace {

TurnStats SampleStats() {
    TurnStats s;
    // The tab must become a space in the row, or it would split the model into two columns.
    s.model = "remote:c/model\twith tab";
    s.modelRemote = 1;
    // The fractions pin the rounding to whole milliseconds: 120.4 gives 120, 350.6 gives 351 and
    // 2400.5 gives 2400.
    s.firstByteMs = 120.4;
    s.firstTokenMs = 350.6;
    s.lastTokenMs = 2350.6;
    s.totalMs = 2400.5;
    s.promptTokens = 812;
    s.completionTokens = 101;
    s.cachedTokens = 0;
    // -1 stands for a value that was not reported and becomes an empty field, while the 0 of
    // cachedTokens is written as 0.
    s.reasoningTokens = -1;
    return s;
}

// Comma as the decimal mark, the way a German locale writes numbers.
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

}  // namespace

TEST(TurnStatsFile, HeaderHas18ColumnsOf249Characters) {
    EXPECT_EQ(TurnStatsHeader().size(), 249u);
    EXPECT_EQ(SplitTurnStatsFields(TurnStatsHeader()).size(), 18u);
    EXPECT_EQ(ContextCalibrationHeader(),
              "time\tmodel\treq_bytes\tprompt_tokens\test_tokens\tbytes_per_token\test_error_pct\telided");
}

TEST(TurnStatsFile, RowFormatsAbsentValuesAsEmptyFields) {
    const std::string row = FormatTurnStatsRow(SampleStats(), "2024-05-01 14:03:22", "fallback");
    // The 50.00 is derived: the 100 tokens after the first came in 2350.6 - 350.6 = 2000 ms.
    EXPECT_EQ(row,
              "2024-05-01 14:03:22\tremote:c/model with "
              "tab\t812\t101\t0\t\t120\t351\t2400\t50.00\t\t0\t\t\t\t\t\t1");
    TurnStats empty;
    const std::vector<std::string> fields = SplitTurnStatsFields(FormatTurnStatsRow(empty, "t", "fallback"));
    ASSERT_EQ(fields.size(), 18u);
    // The third argument is used as the model only when the stats name none; SampleStats above
    // keeps its own.
    EXPECT_EQ(fields[1], "fallback");
    EXPECT_EQ(fields[11], "0");
    EXPECT_EQ(fields[17], "");
}

TEST(TurnStatsFile, TwoAppendsWriteHeaderOnceAndPythonCsvReadsThem) {
    cvtest::TempDir dir;
    // Streams and the C library both use a comma here; the file must not.
    std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    // newlocale returns null where the German locale is not installed; the test then covers the
    // stream locale alone. uselocale changes the calling thread only.
    locale_t german = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
    locale_t old = german ? uselocale(german) : static_cast<locale_t>(0);

    TurnStats second = SampleStats();
    second.serverTimings = true;
    second.serverPromptPerSecond = 812.25;
    second.serverPredictedPerSecond = 42.5;
    second.serverPromptN = 800;
    second.serverCacheN = 700;
    second.serverPredictedN = 100;
    second.serverPromptMs = 985.56;
    second.serverPredictedMs = 2361.5;
    second.modelRemote = 0;
    EXPECT_TRUE(AppendTurnStatsFile(dir.Path(), SampleStats(), "2024-05-01 14:03:22"));
    EXPECT_TRUE(AppendTurnStatsFile(dir.Path(), second, "2024-05-01 14:03:30"));

    if (german) {
        // The old locale goes back first, because a locale still in use must not be freed.
        uselocale(old);
        freelocale(german);
    }
    std::locale::global(previous);

    const std::string text = cvtest::ReadFile(dir.Sub("turn_stats.tsv"));
    EXPECT_EQ(text.find(TurnStatsHeader()), 0u);
    EXPECT_EQ(text.find(TurnStatsHeader(), 1), std::string::npos);
    EXPECT_EQ(text.find(','), std::string::npos);
    // With server timings the speed column takes the server's 42.5 rather than a computed 50, and
    // 985.56 ms is kept to one decimal.
    EXPECT_NE(text.find("\t42.50\t812.25\t1\t800\t700\t100\t985.6\t2361.5\t0\n"), std::string::npos);

    const std::string out = cvtest::PythonOutput(
        "import csv,sys\n"
        "rows=list(csv.DictReader(open(sys.argv[1] if len(sys.argv)>1 else \"" +
        dir.Sub("turn_stats.tsv") +
        "\", newline=\"\"), delimiter=\"\\t\"))\n"
        "print(len(rows), len(rows[0]), rows[0][\"gen_tok_s\"], rows[1][\"prompt_tok_s\"], "
        "rows[1][\"model_remote\"])");
    EXPECT_EQ(out, "2 18 50.00 812.25 0\n");

    std::vector<TurnStats> rows;
    ASSERT_TRUE(ReadTurnStatsFile(dir.Path(), rows));
    ASSERT_EQ(rows.size(), 2u);
    // The first row has no server timings, so its speed comes back as the stored column value.
    EXPECT_DOUBLE_EQ(rows[0].storedGenTokS, 50.0);
    EXPECT_TRUE(rows[1].serverTimings);
    EXPECT_DOUBLE_EQ(rows[1].serverPredictedPerSecond, 42.5);
}

TEST(TurnStatsFile, AppendNeedsFolderAndMeasurement) {
    cvtest::TempDir dir;
    EXPECT_FALSE(AppendTurnStatsFile(dir.Sub("missing"), SampleStats(), "t"));
    EXPECT_FALSE(cvtest::Exists(dir.Sub("missing")));
    // Stats without a measurement are refused before the file is created, so not even a header is
    // left behind.
    EXPECT_FALSE(AppendTurnStatsFile(dir.Path(), TurnStats(), "t"));
    EXPECT_FALSE(cvtest::Exists(dir.Sub("turn_stats.tsv")));
}

TEST(TurnStatsFile, OlderHeaderGetsCurrentHeaderAndBothRead) {
    cvtest::TempDir dir;
    std::vector<std::string> old = SplitTurnStatsFields(TurnStatsHeader());
    // Dropping the last column gives a header as it was before model_remote existed.
    old.pop_back();
    std::string oldHeader;
    for (size_t i = 0; i < old.size(); ++i) oldHeader += (i ? "\t" : "") + old[i];
    cvtest::WriteFile(dir.Sub("turn_stats.tsv"), oldHeader + "\r\nt\tm\t5\t\t\t\t\t\t900\r\n");
    ASSERT_TRUE(AppendTurnStatsFile(dir.Path(), SampleStats(), "t2"));
    const std::string text = cvtest::ReadFile(dir.Sub("turn_stats.tsv"));
    // The old lines stay as they are and the current header is added below them. Each row is read
    // by the header above it, so the first row has no modelRemote and reads as -1.
    EXPECT_NE(text.find("\r\n" + TurnStatsHeader() + "\n"), std::string::npos);
    std::vector<TurnStats> rows = LoadTurnStatsFile(text);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].promptTokens, 5);
    EXPECT_DOUBLE_EQ(rows[0].totalMs, 900);
    EXPECT_EQ(rows[0].modelRemote, -1);
    EXPECT_EQ(rows[1].modelRemote, 1);
}

TEST(TurnStatsFile, ReadingRules) {
    const std::string h = TurnStatsHeader() + "\n";
    EXPECT_TRUE(LoadTurnStatsFile("t\tm\t5\n" + h).empty());  // must begin with a header
    // A blank first line is skipped, the row with only two fields is dropped, and 12abc counts as
    // absent instead of as 12.
    std::vector<TurnStats> rows =
        LoadTurnStatsFile("\n" + h + "t\tm\t5\nt\tm\n" + "t\tm\t12abc\t\t\t\t\t\t100\n");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].promptTokens, 5);
    EXPECT_EQ(rows[1].promptTokens, -1);
    EXPECT_DOUBLE_EQ(rows[1].totalMs, 100);

    std::string many = h;
    for (int i = 0; i < 1500; ++i) many += "t\tm\t" + std::to_string(i) + "\n";
    rows = LoadTurnStatsFile(many);
    // Only the newest 1000 rows are kept: of 0 to 1499, the first 500 go.
    ASSERT_EQ(rows.size(), 1000u);
    EXPECT_EQ(rows.front().promptTokens, 500);
    EXPECT_EQ(rows.back().promptTokens, 1499);
}

TEST(TurnStatsFile, CalibrationRowAndHeaderOnce) {
    // The estimate is a third of the bytes: 3000 gives 1000 against 900 real tokens, which is
    // 3.333 bytes per token and an error of 100 / 900 = +11.1 percent.
    EXPECT_EQ(FormatContextCalibrationRow("t", "m", 3000, 900, 0), "t\tm\t3000\t900\t1000\t3.333\t+11.1\t0");
    EXPECT_EQ(FormatContextCalibrationRow("t", "m", 2700, 1000, 2), "t\tm\t2700\t1000\t900\t2.700\t-10.0\t2");
    cvtest::TempDir dir;
    EXPECT_TRUE(AppendContextCalibrationFile(dir.Path(), "r1"));
    EXPECT_TRUE(AppendContextCalibrationFile(dir.Path(), "r2"));
    EXPECT_EQ(cvtest::ReadFile(dir.Sub("ctx_calibration.tsv")), ContextCalibrationHeader() + "\nr1\nr2\n");
    EXPECT_FALSE(AppendContextCalibrationFile(dir.Sub("missing"), "r"));
}

TEST(TurnStatsFile, SpeedsAndOneLineText) {
    TurnStats s;
    s.completionTokens = 101;
    s.firstTokenMs = 0;
    s.lastTokenMs = 2000;
    EXPECT_DOUBLE_EQ(s.GenTokensPerSecond(), 50.0);
    s.lastTokenMs = 49;
    // A span of 49 ms is too short for a meaningful speed, so the result is -1 and not a huge
    // number.
    EXPECT_DOUBLE_EQ(s.GenTokensPerSecond(), -1);

    TurnStats local;
    local.serverTimings = true;
    local.serverPredictedPerSecond = 42.3;
    local.serverPromptPerSecond = 812;
    local.firstTokenMs = 410;
    local.totalMs = 3270;
    local.completionTokens = 118;
    local.promptTokens = 2400;
    local.serverCacheN = 1900;
    // The server's own speeds are shown, times turn from milliseconds into seconds, and counts
    // from 1000 up are shortened, so 2400 reads 2.4k.
    EXPECT_EQ(
        FormatTurnStatsLine(local),
        "42.3 tok/s \xC2\xB7 prompt 812 tok/s \xC2\xB7 first token 0.41 s \xC2\xB7 3.27 s total \xC2\xB7 "
        "118 out / 2.4k in (1.9k cached)");
    EXPECT_EQ(FormatTokenCount(-1), "?");
    EXPECT_EQ(FormatTokenCount(999), "999");
    EXPECT_EQ(FormatTokenCount(1000), "1.0k");
    EXPECT_EQ(FormatTokenCount(1234567), "1.23M");
    EXPECT_EQ(FormatSeconds(12345), "12.3 s");
}
