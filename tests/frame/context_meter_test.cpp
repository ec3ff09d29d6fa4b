// The context meter's figures, label, colours and tooltip from fixed states.

#include <gtest/gtest.h>

#include "frame/context_meter.h"

namespace {

// Sets just these three fields, so a label or colour test can state its figures directly instead
// of deriving them through CombineContextUsage.
ContextUsage Usage(int window, int64_t used, bool exact) {
    ContextUsage usage;
    usage.window = window;
    usage.used = used;
    usage.exact = exact;
    return usage;
}

}  // namespace

TEST(ContextMeterTest, FormatCompactCount) {
    // Negative counts clamp to 0 and counts below 1000 print whole. From 1000 on the count is
    // divided by 1000 and rounded to one decimal, so 5149 gives 5.1k. Rounding can carry, and the
    // unit stays k: 1999999 gives 2000.0k.
    const struct {
        int64_t n;
        const char* text;
    } cases[] = {{-5, "0"},      {0, "0"},           {999, "999"},        {1000, "1.0k"},
                 {5149, "5.1k"}, {262144, "262.1k"}, {1999999, "2000.0k"}};
    for (const auto& c : cases) EXPECT_EQ(FormatCompactCount(c.n), c.text) << c.n;
}

TEST(ContextMeterTest, WindowSizeFollowsTheModel) {
    // The remote model ignores the 32768 passed with it, while a local path takes a positive size
    // as given. Zero and negative sizes fall back to 8192.
    EXPECT_EQ(ContextWindowForModel("remote:openrouter/some-model", 32768), 262144);
    EXPECT_EQ(ContextWindowForModel("/models/local.gguf", 32768), 32768);
    EXPECT_EQ(ContextWindowForModel("/models/local.gguf", 0), 8192);
    EXPECT_EQ(ContextWindowForModel("", -3), 8192);
    // The tilde follows the exact flag, not the count, so an inexact zero still prints ~0.
    EXPECT_EQ(ContextMeterLabel(Usage(262144, 0, false), false), "ctx ~0/262.1k");
    EXPECT_EQ(ContextMeterLabel(Usage(32768, 0, false), false), "ctx ~0/32.8k");
}

TEST(ContextMeterTest, ServerCountDraftAndEstimate) {
    // Server count: the reply joins the next prompt; the figure is exact.
    ContextUsage usage = CombineContextUsage(8192, 5000, 100, true, 777, 0);
    EXPECT_EQ(usage.used, 5100);
    EXPECT_TRUE(usage.exact);
    EXPECT_TRUE(usage.serverCount);
    EXPECT_EQ(ContextMeterLabel(usage, false), "ctx 5.1k/8.2k");

    // Two typed characters give no token but end the exactness.
    usage = CombineContextUsage(8192, 5000, 100, true, 777, 2);
    EXPECT_EQ(usage.draftTokens, 0);
    EXPECT_EQ(usage.used, 5100);
    // The flag can't be derived from draftTokens, which is 0 here just as it is with no draft at
    // all.
    EXPECT_FALSE(usage.exact);
    EXPECT_TRUE(usage.serverCount);
    EXPECT_EQ(ContextMeterLabel(usage, false), "ctx ~5.1k/8.2k");

    // Three characters count as one draft token: 300 / 3 = 100, and 5000 + 100 + 100 = 5200.
    usage = CombineContextUsage(8192, 5000, 100, true, 777, 300);
    EXPECT_EQ(usage.draftTokens, 100);
    EXPECT_EQ(usage.used, 5200);

    // No server count: the cached estimate.
    usage = CombineContextUsage(8192, -1, 0, false, 777, 0);
    EXPECT_EQ(usage.used, 777);
    EXPECT_FALSE(usage.exact);
    EXPECT_FALSE(usage.serverCount);
    // The literal is split because a hex escape takes every hex digit that follows: joined, \xB7
    // and the e of "elided" would read as one escape.
    EXPECT_EQ(ContextMeterLabel(usage, true),
              "ctx ~777/8.2k \xC2\xB7"
              "elided");
}

TEST(ContextMeterTest, EstimateCapsAtSeventyPercentOfTheWindow) {
    ContextCalibration calibration;
    calibration.m_model = "/models/a.gguf";
    // The cap uses bytesPerToken and the division uses lastRawRatio. The values differ, so
    // swapping them would change the 5097 expected below.
    calibration.bytesPerToken = 4.0;
    calibration.lastRawRatio = 4.5;
    bool capped = false;
    // Calibrated: cap 8192 x 4.0 x 0.7 = 22937 bytes, divided by the measured 4.5.
    EXPECT_EQ(EstimateTokensFromBytes(100000, 8192, calibration, "/models/a.gguf", &capped), 5097);
    EXPECT_TRUE(capped);
    // 4500 bytes lie under the cap of 22937, so 4500 / 4.5 = 1000. The flag is written on this
    // path too, replacing the true left by the call before.
    EXPECT_EQ(EstimateTokensFromBytes(4500, 8192, calibration, "/models/a.gguf", &capped), 1000);
    EXPECT_FALSE(capped);
    // Another model: 3 bytes per token, cap 17203.
    EXPECT_EQ(EstimateTokensFromBytes(100000, 8192, calibration, "/models/b.gguf", &capped), 5734);
    EXPECT_TRUE(capped);
    // No window: no cap.
    EXPECT_EQ(EstimateTokensFromBytes(3000, 0, calibration, "/models/b.gguf", &capped), 1000);
    EXPECT_FALSE(capped);
    // The flag pointer is optional; the count is the same without it.
    EXPECT_EQ(EstimateTokensFromBytes(3000, 8192, calibration, "/models/b.gguf", nullptr), 1000);
}

TEST(ContextMeterTest, ColourByFillAndHover) {
    ThemeData theme = MakeLightTheme();
    const wxColour amber(224, 175, 104);
    const wxColour red(224, 108, 117);
    // Both limits are inclusive: 7000 / 10000 is exactly 0.7 and already amber, and 0.9 is already
    // red.
    EXPECT_EQ(ContextMeterColour(Usage(10000, 7000, true), false, theme), amber);
    EXPECT_EQ(ContextMeterColour(Usage(10000, 9000, true), false, theme), red);
    // A fill of 0.6999 would round to 70%, but the unrounded ratio decides, so it stays muted.
    EXPECT_EQ(ContextMeterColour(Usage(1000000, 699900, true), false, theme), theme.mutedText);
    // Hover recolours the meter only below the amber limit; a warning colour wins over it.
    EXPECT_EQ(ContextMeterColour(Usage(1000000, 699900, true), true, theme), theme.accent);
    EXPECT_EQ(ContextMeterColour(Usage(10000, 7000, true), true, theme), amber);
    EXPECT_EQ(ContextMeterColour(Usage(10000, 9500, true), true, theme), red);
    // With no window there is no fill ratio, so any use stays muted.
    EXPECT_EQ(ContextMeterColour(Usage(0, 500, true), false, theme), theme.mutedText);
    ThemeData dark = MakeDarkTheme();
    ASSERT_EQ(dark.name, "dark");
    EXPECT_EQ(ContextMeterColour(Usage(10000, 10, true), true, dark), dark.assistantName);
}

TEST(ContextMeterTest, TooltipTextAndLastReply) {
    const std::string& base = ContextMeterTooltipBase();
    EXPECT_EQ(base.size(), 474u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(base.rfind("Click for context details.\n\nContext window occupancy", 0), 0u);
    EXPECT_EQ(ContextMeterTooltip(TurnStats()), base);

    TurnStats stats;
    stats.totalMs = 2000;
    stats.promptTokens = 1200;
    stats.completionTokens = 30;
    const std::string measured = ContextMeterTooltip(stats);
    EXPECT_EQ(measured.rfind(base + "\n\nLast reply: ", 0), 0u);
    const std::string tail = "\n(Measured by Corvantis; includes network and provider time.)";
    // Guards the subtraction below, which would wrap around if the text were shorter than the
    // tail.
    ASSERT_GT(measured.size(), tail.size());
    EXPECT_EQ(measured.substr(measured.size() - tail.size()), tail);

    stats.serverTimings = true;
    EXPECT_EQ(ContextMeterTooltip(stats).find("Measured by Corvantis"), std::string::npos);
}

TEST(ContextMeterTest, ModelTooltipNamesTheToolProtocol) {
    EXPECT_EQ(ModelTooltipText("qwen3-8b", kToolProtocolXml), "qwen3-8b\nTool protocol: XML fallback");
    // An empty model name is replaced by "Model"; an unknown protocol drops the second line
    // altogether.
    EXPECT_EQ(ModelTooltipText("", kToolProtocolXml), "Model\nTool protocol: XML fallback");
    EXPECT_EQ(ModelTooltipText("gpt", kToolProtocolNative), "gpt\nTool protocol: native");
    EXPECT_EQ(ModelTooltipText("gpt", kToolProtocolUnknown), "gpt");
}
