// The cogwheel's SVG text and the colours of the settings button's states.
#include <gtest/gtest.h>

#include "app/theme_data.h"
#include "widgets/cogwheel_bitmap.h"

// Checks the cogwheel as data, with no window involved: the SVG text that a colour is written
// into, then the colour each button state takes from a theme. The first test looks for exact
// substrings, so a change of number format fails it as surely as a change of shape.
TEST(Cogwheel, SvgTakesTheColourInHtmlNotation) {
    const std::string svg = CogwheelSvgText(wxColour(18, 171, 255));
    EXPECT_EQ(svg.find("#D0D5DC"), std::string::npos);
    EXPECT_NE(svg.find("stroke=\"#12ABFF\""), std::string::npos);
    EXPECT_NE(svg.find("viewBox=\"0 0 24 24\""), std::string::npos);
    EXPECT_NE(svg.find("stroke-width=\"1.5\""), std::string::npos);
    EXPECT_NE(svg.find("<circle cx=\"12\" cy=\"12\" r=\"3.4\"/>"), std::string::npos);
    // The outline starts with the top tooth and closes after the eighth.
    EXPECT_NE(svg.find("M 9.1158 4.8063 Q 9.8500 4.5022 9.9778 3.7124"), std::string::npos);
    EXPECT_NE(svg.find("8.9527 4.8738 Z"), std::string::npos);
}

TEST(Cogwheel, HoverColourDependsOnTheExactThemeName) {
    ThemeData theme = ThemeByName("dark");
    // Chosen so that some sums are odd: 10 + 201 = 211 halves to 105 and 31 + 50 = 81 to 40, which
    // pins rounding down.
    theme.headerBackground = wxColour(10, 20, 31);
    theme.mutedText = wxColour(201, 100, 50);
    theme.text = wxColour(1, 2, 3);
    theme.accent = wxColour(4, 5, 6);
    theme.assistantName = wxColour(7, 8, 9);

    theme.name = "dark";
    CogwheelColours c = CogwheelColoursForTheme(theme);
    EXPECT_EQ(c.normal, theme.mutedText);
    EXPECT_EQ(c.focus, theme.text);
    EXPECT_EQ(c.hover, theme.assistantName);
    EXPECT_EQ(c.pressed, theme.accent);
    EXPECT_EQ(c.disabled, wxColour(105, 60, 40));  // (a + b) >> 1 per channel
    EXPECT_EQ(c.disabled.Alpha(), 255);

    // The name must match exactly: a capital or a trailing space is enough to get accent instead
    // of assistantName.
    for (const char* other : {"Dark", "light", "nord", "dark "}) {
        theme.name = other;
        EXPECT_EQ(CogwheelColoursForTheme(theme).hover, theme.accent) << other;
    }
}
