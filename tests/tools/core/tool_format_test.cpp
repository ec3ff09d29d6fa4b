/*
 * Checks the text helpers that turn sizes, times, raw bytes and file names into what a tool result
 * shows, and the step that marks a result as failed. Two shared helpers hold the larger checks:
 * one compares numbers with fixed strings, the other compares hex previews with the output of a
 * real hexdump process. Both run in the starting locale and again while a comma-decimal locale is
 * active, because the output must not change with the locale. The hex checks need hexdump to be
 * installed, and the elapsed-time checks read the real clock, so they test shape and lower bounds
 * instead of exact text.
 */
#include "tools/core/tool_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "app/path_helpers.h"
#include "tests/support/child_output.h"
#include "tests/support/comma_locale.h"
#include "tests/support/temp_home.h"
#include "tools/core/tool_result.h"

namespace {

// The number tables; run once in the C locale and once in a comma-decimal
// one, where printf-based code would write "1,5 KB".
void ExpectNumberTables() {
    EXPECT_EQ(FormatFixed(1234.5, "KB", 1), "1234.5 KB");
    EXPECT_EQ(FormatFixed(512, "B", 0), "512 B");
    // An empty unit leaves no trailing space, and digits are not grouped.
    EXPECT_EQ(FormatFixed(1234567.25, "", 2), "1234567.25");
    // The last argument asks for a plus sign on positive values; a negative value keeps its minus
    // either way.
    EXPECT_EQ(FormatFixed(2.5, "", 1, true), "+2.5");
    EXPECT_EQ(FormatFixed(-2.5, "", 1, true), "-2.5");

    const struct {
        uint64_t bytes;
        const char* text;
    } sizes[] = {
        {0, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},  // rounded, not promoted to MB
        {1048576, "1.00 MB"},
        {64ull << 20, "64.00 MB"},
        {5ull << 30, "5120.00 MB"},  // no GB
    };
    for (const auto& row : sizes) EXPECT_EQ(FormatByteSize(row.bytes), row.text) << row.bytes;

    const struct {
        int32_t tokens;
        uint64_t budget;
    } budgets[] = {
        {0, 4096},     {-100, 4096},   {3000, 4096},   {4365, 4096},    {4366, 4098},
        {8192, 15576}, {19383, 49149}, {19384, 49152}, {262144, 49152}, {INT32_MAX, 49152},
    };
    // The rows fit 3 * (tokens - 3000), held between 4096 and 49152. For 4365 that gives 4095,
    // raised to 4096; 4366 gives 4098; 19384 gives exactly 49152. The INT32_MAX row needs
    // arithmetic wider than 32 bits, and zero or negative counts get the minimum.
    for (const auto& row : budgets) EXPECT_EQ(ContextByteBudget(row.tokens), row.budget) << row.tokens;
    // The second argument replaces the upper limit. It matters for the large count, whose 777432
    // is cut to 524288, while 8192 tokens still give 15576.
    EXPECT_EQ(ContextByteBudget(262144, 524288), 524288u);
    EXPECT_EQ(ContextByteBudget(8192, 524288), 15576u);

    const struct {
        double seconds;
        const char* chip;
    } elapsed[] = {{0.0, "0.00s"}, {0.04, "0.04s"}, {9.5, "9.50s"}, {10.0, "10.0s"}, {12.5, "12.5s"}};
    // Two decimals are shown below ten seconds and one from ten upwards, so 9.5 reads "9.50s" and
    // 10.0 reads "10.0s".
    for (const auto& row : elapsed) EXPECT_EQ(FormatElapsedSeconds(row.seconds), row.chip) << row.seconds;

    // Unlike FormatByteSize, this formatter moves on to GB and keeps one decimal for MB.
    EXPECT_EQ(FormatSizeOneDecimal(104857600), "100.0 MB");
    EXPECT_EQ(FormatSizeOneDecimal(1073741824ull * 3 / 2), "1.5 GB");
}

// Each preview against `hexdump -C -v` (Debian bsdextrautils) on the same
// bytes, less its closing offset line.
void ExpectHexPreviewsMatchHexdump() {
    cvtest::TempDir dir;
    std::string all;
    // Because 37 is odd, the first 256 steps produce each byte value once, so the text column
    // meets printable and unprintable bytes alike.
    for (int i = 0; i < 300; ++i) all += static_cast<char>((i * 37 + 11) & 0xFF);
    // The sizes sit around the edges of the layout: the gap after 8 bytes, the full row at 16 and
    // the cap at 256. The last size goes past the cap.
    for (size_t size : {1u, 8u, 9u, 15u, 16u, 17u, 255u, 256u, 300u}) {
        const std::string bytes = all.substr(0, size);
        const std::string path = dir.Sub("bytes.bin");
        cvtest::WriteFile(path, bytes);
        platform::SpawnOptions options;
        options.argv = {"hexdump", "-C", "-v", "-n", "256", path};
        // The C locale fixes which bytes hexdump treats as printable, so its text column does not
        // depend on the environment.
        options.extraEnv = {{"LC_ALL", "C"}};
        options.stdoutMode = platform::ChildStdio::Pipe;
        options.stderrMode = platform::ChildStdio::Pipe;
        const cvtest::ChildOutput run = cvtest::RunCollectingOutput(options, std::chrono::seconds(30));
        ASSERT_EQ(run.exitCode, 0) << "hexdump (Debian bsdextrautils): " << run.stderrText;
        // hexdump closes with a line holding the end offset alone.
        std::string expected = run.stdoutText;
        ASSERT_FALSE(expected.empty());
        // Removing the final newline first lets rfind land on the one before the offset line. The
        // erase then drops that line and keeps the newline that ends the last data row.
        expected.pop_back();
        expected.erase(expected.rfind('\n') + 1);
        EXPECT_EQ(FormatHexPreview(bytes), expected) << size << " bytes";
    }
    EXPECT_EQ(FormatHexPreview(""), "");
    const std::string seventeen = FormatHexPreview(all.substr(0, 17));
    EXPECT_EQ(std::count(seventeen.begin(), seventeen.end(), '\n'), 2);
    const std::string many = FormatHexPreview(all);
    // 300 bytes would need 19 rows; the cap of 256 bytes leaves 16.
    EXPECT_EQ(std::count(many.begin(), many.end(), '\n'), 16);
}

}  // namespace

TEST(ToolFormat, NumberTablesInTheCLocale) {
    ExpectNumberTables();
}

TEST(ToolFormat, TablesInACommaDecimalLocale) {
    cvtest::CommaDecimalLocale comma;
    // If the locale could not be set, the tables would run in the old one and prove nothing, so
    // the test stops here.
    ASSERT_TRUE(comma.Ok()) << comma.Describe();
    ExpectNumberTables();
    ExpectHexPreviewsMatchHexdump();
}

TEST(ToolFormat, ElapsedChipReadsTheSteadyClock) {
    // The start is set two seconds in the past, so the chip must read at least 2.00 without any
    // waiting.
    const std::string chip = FormatElapsedChip(SteadyNowNs() - 2'000'000'000);
    ASSERT_GE(chip.size(), 5u);
    EXPECT_EQ(chip.back(), 's');
    EXPECT_EQ(chip[chip.size() - 4], '.') << chip;  // two decimals below 10 s
    // std::stod stops at the "s". There is no upper bound because a slow machine may add time.
    EXPECT_GE(std::stod(chip), 2.0) << chip;
}

TEST(ToolFormat, TrimIncompleteUtf8Tail) {
    const struct {
        std::string in;
        std::string out;
    } rows[] = {
        {"ab\xE2\x82", "ab"},                          // two bytes of a three-byte character
        {"ab\xC3", "ab"},                              // a lone two-byte lead
        {"a\xF0\x9F\x98", "a"},                        // three of four bytes
        {"ab\xF0\x9F\x98\x80", "ab\xF0\x9F\x98\x80"},  // a whole four-byte character
        {"ab\xC3\xA9", "ab\xC3\xA9"},
        {"\x80\x80\x80", "\x80\x80\x80"},            // continuation bytes only
        {"a\xFF", "a\xFF"},                          // not a lead byte
        {"a\xE2\x82\xAC\x80", "a\xE2\x82\xAC\x80"},  // a stray byte after a whole character
        {"", ""},
        {"plain", "plain"},
    };
    for (const auto& row : rows) {
        // The trim edits its argument in place, so it works on a copy and the row stays intact for
        // the failure message.
        std::string text = row.in;
        // Only a character cut short at the end is removed. Bytes that are invalid for another
        // reason stay, so the helper shortens a cut text but does not repair a malformed one.
        TrimIncompleteUtf8Tail(text);
        EXPECT_EQ(text, row.out) << row.in;
    }
}

TEST(ToolFormat, LooksBinaryOnlyInTheFirst4096Bytes) {
    std::string text(10240, 'a');
    text[5000] = '\0';
    EXPECT_FALSE(LooksBinary(text));
    // The earlier zero byte stays in place as the next one is added. Offset 4096 is the first byte
    // outside the window and 4095 the last inside it, so the answer changes at the final step.
    text[4096] = '\0';
    EXPECT_FALSE(LooksBinary(text));
    text[4095] = '\0';
    EXPECT_TRUE(LooksBinary(text));
    // The explicit length is needed because building a string from the bare literal would stop at
    // the leading zero byte.
    EXPECT_TRUE(LooksBinary(std::string("\0x", 2)));
    EXPECT_FALSE(LooksBinary(std::string()));
    // A null pointer is answered with false even when the length claims ten bytes.
    EXPECT_FALSE(LooksBinary(nullptr, 10));
}

TEST(ToolFormat, HexPreviewMatchesHexdump) {
    ExpectHexPreviewsMatchHexdump();
}

TEST(ToolFormat, LanguageLabels) {
    const struct {
        const char* path;
        const char* label;
    } rows[] = {
        {"/src/app/Main.CPP", "cpp"},
        {"x.hh", "cpp"},
        {"a.c", "c"},
        {"tool.py", "python"},
        {"m.mjs", "javascript"},
        {"mod.psm1", "powershell"},
        {"cfg.YML", "yaml"},
        {"run.cmd", "batch"},
        {"doc.tar.md", "markdown"},
        {"notes.txt", ""},
        {"Makefile", ""},
        {"ends.", ""},
        {"my.dir/readme", ""},
        {"", ""},
        {".bashrc", ""},
    };
    // Matching ignores case and uses the part after the last dot, so doc.tar.md is markdown. Names
    // with no known extension, a trailing dot or a dot only in a directory give an empty label.
    for (const auto& row : rows) EXPECT_EQ(FileToolLanguageLabel(row.path), row.label) << row.path;
}

TEST(ToolResultFail, KeepsEarlierChipsAndEndsWithTheElapsedChip) {
    ToolResult result;
    result.chips = {"2 ranges"};
    result.output = "partial";
    // Fail changes the record it is given and also returns it. The chips already there stay in
    // front, then come "failed" and the elapsed time.
    const ToolResult failed = ToolResult::Fail(result, SteadyNowNs(), "Range 3 lies past the end of a.txt.");
    ASSERT_EQ(failed.chips.size(), 3u);
    EXPECT_EQ(failed.chips[0], "2 ranges");
    EXPECT_EQ(failed.chips[1], "failed");
    // The elapsed text varies from run to run, so just its unit is checked.
    EXPECT_EQ(failed.chips[2].back(), 's');
    EXPECT_EQ(failed.error, "Range 3 lies past the end of a.txt.");
    EXPECT_EQ(result.chips, failed.chips);  // the caller's record is the one failed
}
