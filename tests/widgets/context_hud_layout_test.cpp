// The heads-up display's layout without a window: measuring, fitting,
// placing, wheel scrolling and bars, with a fixed-width fake font.
#include <gtest/gtest.h>

#include "widgets/hud_layout.h"

namespace {

HudMeasurer FakeMeasurer() {
    HudMeasurer m;
    m.fromDip = [](int v) { return v; };
    m.textWidth = [](const wxString& text) { return 7 * static_cast<int>(text.length()); };
    m.boldTextWidth = [](const wxString& text) { return 8 * static_cast<int>(text.length()); };
    m.charHeight = 13;
    return m;
}

const std::vector<wxString> kButtons = {"[ Copy stats ]", "[ Close ]"};

HudModel SmallReport() {
    HudModel model;
    HudModel::Section context;
    context.title = "Context";
    context.subtitle = "41% used";
    context.bar = 0.41;
    context.rows = {{"system", "1.2k", 0.1, kHudNormal}, {"history", "2.2k tokens", 0.3, kHudMuted}};
    HudModel::Section last;
    last.title = "Last turn";
    last.rows = {{"speed", "42.0 tok/s", -1, kHudNormal}, {"", "stand-alone value", -1, kHudWarning}};
    model.sections = {context, last};
    return model;
}

}  // namespace

TEST(HudLayout, MeasuresColumnsAndHeights) {
    const HudLayout l = MeasureHud(SmallReport(), kButtons, FakeMeasurer());
    EXPECT_EQ(l.inset, 14);
    EXPECT_EQ(l.gap, 14);
    EXPECT_EQ(l.barWidth, 96);
    EXPECT_EQ(l.barHeight, 6);
    EXPECT_EQ(l.lineHeight, 18);
    EXPECT_EQ(l.labelWidth, 7 * 7);      // "history"
    EXPECT_EQ(l.barValueWidth, 7 * 11);  // "2.2k tokens"
    // Content height: title + bar + 2 rows, then 10 + title + 2 rows.
    EXPECT_EQ(l.contentHeight, (18 + 8 + 6 + 2 * 18) + (10 + 18 + 2 * 18));
    EXPECT_EQ(l.footerHeight, 28);
    // Everything is narrower than the 360 minimum.
    EXPECT_EQ(l.width, 360 + 2 * 14);
    EXPECT_EQ(l.preferred, wxSize(388, l.contentHeight + 28 + 28));
}

TEST(HudLayout, WidestOfTitlesRowsBarsAndButtons) {
    HudModel model = SmallReport();
    // A title with a subtitle: bold title + gap + subtitle.
    model.sections[1].title = std::string(40, 'T');
    model.sections[1].subtitle = std::string(10, 's');
    HudLayout l = MeasureHud(model, kButtons, FakeMeasurer());
    EXPECT_EQ(l.width, 40 * 8 + 14 + 10 * 7 + 28);

    // A row without bar: label column + gap + value.
    model = SmallReport();
    model.sections[1].rows[0].value = std::string(60, 'v');
    l = MeasureHud(model, kButtons, FakeMeasurer());
    EXPECT_EQ(l.width, 49 + 14 + 60 * 7 + 28);

    // A label-less row uses just its value.
    model = SmallReport();
    model.sections[1].rows[1].value = std::string(55, 'v');
    l = MeasureHud(model, kButtons, FakeMeasurer());
    EXPECT_EQ(l.width, std::max(360, 55 * 7) + 28);

    // Bar rows: widest bar value + 2 gaps + labels + bar.
    model = SmallReport();
    model.sections[0].rows[0].value = std::string(30, 'b');
    l = MeasureHud(model, kButtons, FakeMeasurer());
    EXPECT_EQ(l.width, 30 * 7 + 28 + 49 + 96 + 28);

    // Buttons: each gap + label.
    std::vector<wxString> many(6, wxString(std::string(12, 'x')));
    l = MeasureHud(SmallReport(), many, FakeMeasurer());
    EXPECT_EQ(l.width, 6 * (14 + 84) + 28);
}

TEST(HudLayout, FitsIntoTheDisplayAndClampsScroll) {
    HudModel tall;
    HudModel::Section section;
    section.title = "Messages";
    for (int i = 0; i < 200; ++i) section.rows.push_back({"row", std::to_string(i), -1, kHudNormal});
    tall.sections = {section};
    const HudLayout l = MeasureHud(tall, kButtons, FakeMeasurer());
    const auto dip = [](int v) { return v; };

    const wxRect screen(0, 0, 1600, 1000);
    const wxSize fitted = FitHudSize(l, screen, dip);
    EXPECT_EQ(fitted, wxSize(388, 1000 - 24));
    const int visible = HudVisibleRowsHeight(fitted.GetHeight(), l);
    EXPECT_EQ(visible, 976 - 28 - 28);
    EXPECT_EQ(ClampHudScroll(100000, l.contentHeight, visible), l.contentHeight - visible);
    EXPECT_EQ(ClampHudScroll(-5, l.contentHeight, visible), 0);

    // A tiny display still leaves the footer and three lines, and 240 wide.
    const wxSize tiny = FitHudSize(l, wxRect(0, 0, 100, 50), dip);
    EXPECT_EQ(tiny, wxSize(240, 28 + 3 * 18 + 28));
    // A short report keeps its preferred size.
    const HudLayout small = MeasureHud(SmallReport(), kButtons, FakeMeasurer());
    EXPECT_EQ(FitHudSize(small, screen, dip), small.preferred);
    EXPECT_EQ(
        ClampHudScroll(40, small.contentHeight, HudVisibleRowsHeight(small.preferred.GetHeight(), small)), 0);
}

TEST(HudLayout, WheelScrollsByLinesAndStopsAtBothEnds) {
    const int line = 18, content = 1000, visible = 400;
    // One notch towards the user scrolls down three lines.
    EXPECT_EQ(HudWheelScroll(0, line, -120, 3, 120, content, visible), 54);
    EXPECT_EQ(HudWheelScroll(54, line, 120, 3, 120, content, visible), 0);
    EXPECT_EQ(HudWheelScroll(0, line, 120, 3, 120, content, visible), 0);
    EXPECT_EQ(HudWheelScroll(590, line, -120, 3, 120, content, visible), 600);
    // Odd lines-per-action and deltas fall back to 3 and 120.
    EXPECT_EQ(HudWheelScroll(0, line, -120, 0, 0, content, visible), 54);
    // Smooth-scrolling devices send fractions of a notch.
    EXPECT_EQ(HudWheelScroll(0, line, -40, 3, 120, content, visible), 18);
}

TEST(HudLayout, SitsInTheAnchorsBottomRightCornerInsideTheArea) {
    const wxRect area(0, 0, 1600, 1000);
    const wxSize popup(400, 300);
    // Clear of the scroll bar and the margin.
    EXPECT_EQ(HudPosition(wxRect(100, 100, 1000, 800), area, popup, 15, 12),
              wxPoint(100 + 1000 - 400 - 15 - 12 - 1, 100 + 800 - 300 - 12 - 1));
    // An anchor hanging off the right and bottom edges is pulled back in.
    EXPECT_EQ(HudPosition(wxRect(1500, 900, 800, 600), area, popup, 15, 12),
              wxPoint(1600 - 400 - 1, 1000 - 300 - 1));
    // Never above or left of the area.
    EXPECT_EQ(HudPosition(wxRect(-500, -500, 100, 100), area, popup, 15, 12), wxPoint(0, 0));
    // A second display to the right.
    const wxRect second(1600, 0, 1280, 1024);
    EXPECT_EQ(HudPosition(second, second, popup, 0, 12),
              wxPoint(1600 + 1280 - 400 - 12 - 1, 1024 - 300 - 12 - 1));
}

TEST(HudLayout, TrackColourAndBarFill) {
    EXPECT_EQ(HudTrackColour(wxColour(0, 0, 0), wxColour(100, 200, 50)), wxColour(18, 36, 9));
    EXPECT_EQ(HudTrackColour(wxColour(30, 30, 30), wxColour(130, 130, 130)), wxColour(48, 48, 48));
    EXPECT_EQ(HudTrackColour(wxColour(200, 200, 200), wxColour(100, 100, 100)), wxColour(182, 182, 182));
    const struct {
        double fraction;
        int width, filled;
    } bars[] = {{0.0, 96, 0},  {-1.0, 96, 0},  {0.5, 96, 48},   {1.0, 96, 96},
                {3.0, 96, 96}, {0.005, 96, 0}, {0.0053, 96, 1}, {0.25, 10, 3}};
    for (const auto& b : bars) EXPECT_EQ(HudBarFillWidth(b.fraction, b.width), b.filled) << b.fraction;
}
