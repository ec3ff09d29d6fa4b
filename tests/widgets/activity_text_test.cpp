// The activity strip's texts, progress and time-out warning, driven by a fake clock.
#include "widgets/activity_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/path_helpers.h"

namespace {

// Checks ActivityText without a window: a FakeClock is passed in as a function, and the text,
// progress and elapsed time are read back after moving it. Start fixes the title, the limit in
// seconds and whether this is a timed wait; SetDetail may then bring a percentage, and Finish
// returns the elapsed time and ends the activity. The helpers that format times, scan percentages
// and shorten details are also called directly with their edge cases.
const std::string kDot = "  \xC2\xB7  ";
const std::string kWarn = "\xE2\x9A\xA0";

struct FakeClock {
    int64_t now = 5'000'000'000;
    // The function points at this FakeClock instead of copying the time, so the clock must outlive
    // the strip. The tests declare it first, which destroys it last.
    ActivityText::Clock Get() {
        return [this] { return now; };
    }
    void Advance(double seconds) { now += static_cast<int64_t>(seconds * 1e9); }
};

}  // namespace

TEST(ActivityText, FormatElapsedTable) {
    // Hours appear from 3600 seconds on, and minutes are padded only then: 36125 is 10 hours, 2
    // minutes and 5 seconds. Negative times show as zero, and hours run past 99.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0:00"},     {-5, "0:00"},      {59, "0:59"},        {75, "1:15"},
        {3599, "59:59"}, {3600, "1:00:00"}, {36125, "10:02:05"}, {360000, "100:00:00"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(FormatElapsed(seconds), text) << seconds;
}

TEST(ActivityText, ToolWithLimitShowsStopHintAndWarningInTheLastMinute) {
    FakeClock clock;
    ActivityText strip(clock.Get());
    strip.Start("Running grep", 300, false);
    EXPECT_EQ(strip.Text(), "Running grep" + kDot + "0:00 / 5:00" + kDot + "Stop cancels");
    EXPECT_EQ(strip.Progress(), -1) << "no percent and no time basis: the gauge pulses";

    // The seconds since Start, and what must follow the Stop hint at that moment.
    struct Case {
        double at;
        std::string tail;
    };
    // The warning shows while 60 to 1 whole seconds are left: 300 - 240 = 60 starts it. At 300
    // none are left, so it goes and stays away.
    const Case cases[] = {
        {239.9, ""},  // 239 whole seconds: 61 left
        {240.0, kDot + kWarn + " timeout in 1:00"},
        {250.5, kDot + kWarn + " timeout in 0:50"},
        {299.0, kDot + kWarn + " timeout in 0:01"},
        {300.0, ""},
        {420.0, ""},
    };
    for (const Case& c : cases) {
        // A fresh clock and strip for each row, so that no row depends on the one before.
        FakeClock at;
        ActivityText s(at.Get());
        s.Start("Running grep", 300, false);
        at.Advance(c.at);
        // Times are cut to whole seconds: 250.5 shows as 4:10 and leaves 50.
        const int64_t e = static_cast<int64_t>(c.at);
        EXPECT_EQ(s.Text(),
                  "Running grep" + kDot + FormatElapsed(e) + " / 5:00" + kDot + "Stop cancels" + c.tail)
            << c.at;
    }
    // The loop did not touch this clock, so this is 250 seconds after the first Start.
    clock.Advance(250);
    EXPECT_EQ(strip.Text(), "Running grep" + kDot + "4:10 / 5:00" + kDot + "Stop cancels" + kDot + kWarn +
                                " timeout in 0:50");
    // A detail replaces the Stop hint; the warning stays.
    strip.SetDetail("scanning src/");
    EXPECT_EQ(strip.Text(), "Running grep" + kDot + "4:10 / 5:00" + kDot + "scanning src/" + kDot + kWarn +
                                " timeout in 0:50");
}

TEST(ActivityText, TimedWaitFillsByElapsedShareWithoutHintOrWarning) {
    FakeClock clock;
    ActivityText strip(clock.Get());
    strip.Start("Waiting", 90, true);
    EXPECT_EQ(strip.Progress(), 0);
    clock.Advance(45);
    EXPECT_EQ(strip.Progress(), 50);
    EXPECT_EQ(strip.Text(), "Waiting" + kDot + "0:45 / 1:30");
    clock.Advance(44.5);  // 89.5 s: one second left, still no warning for a wait
    EXPECT_EQ(strip.Text(), "Waiting" + kDot + "1:29 / 1:30");
    // 89 * 100 / 90 is 98.9, cut to 98. Working from 89.5 seconds would give 99.
    EXPECT_EQ(strip.Progress(), 98);
    // 189 of 90 seconds would be 210%, so the share is capped at 100.
    clock.Advance(100);
    EXPECT_EQ(strip.Progress(), 100);
    // A reported percent wins over the time share.
    strip.SetDetail("step 3 of 4 (75%)");
    EXPECT_EQ(strip.Progress(), 75);
}

TEST(ActivityText, PercentScanTable) {
    // The last percentage from 0 to 100 wins and is rounded, so 99.5 gives 100 and 49.49 gives 49.
    // A value above 100 is passed over without hiding an earlier good one; -1 means none was
    // found.
    const std::pair<const char*, int> cases[] = {
        {"downloaded 12.5% of 3.1 GB", 13},
        {"done 100%", 100},
        {"0%", 0},
        {"150%", -1},
        {"%50 at the start", -1},
        {"a%", -1},
        {"first 20% then 70%", 70},
        {"first 70% then 150%", 70},
        {"no percent here", -1},
        {"", -1},
        {"99.5%", 100},
        {"49.49%", 49},
    };
    for (const auto& [text, percent] : cases) EXPECT_EQ(ScanPercent(text), percent) << text;
}

TEST(ActivityText, PercentStaysUntilTheNextStart) {
    FakeClock clock;
    ActivityText strip(clock.Get());
    strip.Start("Running web_fetch", 60, false);
    strip.SetDetail("downloaded 12.5% of 3.1 GB");
    EXPECT_EQ(strip.Progress(), 13);
    strip.SetDetail("150% is nonsense");
    // A percentage out of range counts as none, so the 13 stays.
    EXPECT_EQ(strip.Progress(), 13);
    strip.SetDetail("still working");
    EXPECT_EQ(strip.Progress(), 13);
    EXPECT_EQ(strip.Detail(), "still working");
    strip.SetDetail("done 100%");
    EXPECT_EQ(strip.Progress(), 100);

    // Without this step an elapsed time of zero after the restart would prove nothing.
    clock.Advance(30);
    strip.Start("Running grep", 60, false);
    EXPECT_EQ(strip.Progress(), -1);
    EXPECT_EQ(strip.Detail(), "");
    EXPECT_EQ(strip.Elapsed(), 0.0) << "a restart restarts the clock";
}

TEST(ActivityText, LongDetailKeepsItsTailOnACharacterBoundary) {
    FakeClock clock;
    ActivityText strip(clock.Get());
    strip.Start("Running python", 0, false);
    // Every offset of a 2- and a 3-byte character against the cut point.
    for (size_t pad = 0; pad < 6; ++pad) {
        std::string detail(pad, 'a');
        while (detail.size() < 500) detail += "\xC3\xA9\xE2\x82\xAC";  // "é€"
        strip.SetDetail(detail);
        const std::string text = strip.Text();
        const std::string prefix = "Running python" + kDot + "0:00" + kDot;
        ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0);
        const std::string shown = text.substr(prefix.size());
        // Stops the test on failure, because the next step cuts off these three bytes.
        ASSERT_EQ(shown.compare(0, 3, "\xE2\x80\xA6"), 0) << "starts with an ellipsis";
        const std::string tail = shown.substr(3);
        // The cut is 139 bytes from the end and moves forward to the start of a character. With
        // characters of up to three bytes that skips at most two, leaving 137 to 139.
        EXPECT_LE(tail.size(), 139u);
        EXPECT_GE(tail.size(), 137u);
        EXPECT_EQ(RepairUtf8(tail), tail) << "pad " << pad;
        EXPECT_EQ(detail.compare(detail.size() - tail.size(), tail.size(), tail), 0);
    }
    const std::string exact(140, 'x');
    EXPECT_EQ(ShortenDetail(exact), exact);
    // 140 bytes still fit. Of these 141 the last 139 are kept: 138 times x, and the y.
    EXPECT_EQ(ShortenDetail(exact + "y"), "\xE2\x80\xA6" + exact.substr(2) + "y");
}

TEST(ActivityText, InactiveStripIgnoresDetailsAndReportsNoTime) {
    FakeClock clock;
    ActivityText strip(clock.Get());
    EXPECT_FALSE(strip.SetDetail("50%"));
    EXPECT_EQ(strip.Elapsed(), 0.0);
    EXPECT_EQ(strip.Finish(), 0.0);
    strip.Start("Running grep", 10, false);
    clock.Advance(25);
    // The time is not capped at the limit of 10 seconds.
    EXPECT_DOUBLE_EQ(strip.Finish(), 25.0);
    EXPECT_FALSE(strip.IsActive());
    EXPECT_EQ(strip.Elapsed(), 0.0);
    EXPECT_FALSE(strip.SetDetail("50%"));
    // The refused details left no percentage behind.
    EXPECT_EQ(strip.ScannedProgress(), -1);
}

TEST(ActivityText, AttentionOnlyForLongRunsInTheBackground) {
    EXPECT_TRUE(ActivityText::ShouldRequestAttention(25.0, false));
    // Exactly 20 seconds is already long enough. When the second argument is true, even 25 seconds
    // do not ask.
    EXPECT_TRUE(ActivityText::ShouldRequestAttention(20.0, false));
    EXPECT_FALSE(ActivityText::ShouldRequestAttention(19.0, false));
    EXPECT_FALSE(ActivityText::ShouldRequestAttention(25.0, true));
}
