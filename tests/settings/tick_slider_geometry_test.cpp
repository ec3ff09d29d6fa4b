// Where the tick slider draws its ticks and which tick a position or a
// value picks.

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "settings/tick_slider_geometry.h"

TEST(TickSliderGeometry, TicksSpreadBetweenTheInsets) {
    struct Case {
        int count;
        int width;
        std::vector<int> xs;
    };
    const Case cases[] = {
        {8, 412, {16, 70, 124, 178, 233, 287, 341, 396}},  // span 380 over 7 steps, truncated
        {2, 100, {16, 84}},
        {1, 400, {16}},         // one tick sits at the left inset
        {3, 20, {16, 16, 17}},  // narrower than both insets: span 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " ticks in " << c.width << " px");
        std::vector<int> xs;
        for (int i = 0; i < c.count; ++i) xs.push_back(TickSliderTickX(i, c.count, c.width));
        EXPECT_EQ(xs, c.xs);
    }
    EXPECT_EQ(TickSliderThumbOffset(0, 1, 400), 0);  // no fill with one tick
    EXPECT_EQ(TickSliderThumbOffset(7, 8, 412), 380);
}

TEST(TickSliderGeometry, APositionPicksTheNearestTickAndTiesGoLeft) {
    // Ticks at 16, 84 and 152 in a 168 px control.
    struct Case {
        int x;
        int index;
    };
    const Case cases[] = {{-500, 0}, {0, 0},   {16, 0},  {49, 0},  {50, 0},  {51, 1},
                          {84, 1},   {118, 1}, {119, 2}, {152, 2}, {5000, 2}};
    for (const Case& c : cases) EXPECT_EQ(TickSliderIndexAtX(c.x, 3, 168), c.index) << "x " << c.x;
    // A control too narrow for its ticks still maps every position to one.
    for (int x = -10; x < 40; ++x) {
        const int index = TickSliderIndexAtX(x, 8, 10);
        EXPECT_GE(index, 0);
        EXPECT_LT(index, 8);
    }
    EXPECT_EQ(TickSliderIndexAtX(100, 1, 400), 0);
}

TEST(TickSliderGeometry, AValuePicksTheNearestTickAndTiesGoLeft) {
    const std::vector<int> font = {10, 12, 14, 16, 18, 20, 22, 24};
    const std::vector<int> context = {4096, 8192, 16384, 32768, 65536, 131072, 262144};
    struct Case {
        const std::vector<int>* ticks;
        int value;
        int index;
    };
    const Case cases[] = {
        {&font, 15, 2},         {&font, 16, 3},         {&font, 1, 0},       {&font, 99, 7},
        {&context, 6000, 0},    {&context, 6144, 0},    {&context, 6145, 1}, {&context, 262144, 6},
        {&context, INT_MAX, 6}, {&context, INT_MIN, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(TickSliderIndexOfValue(*c.ticks, c.value), c.index) << c.value;
    // Not sorted by the control: the first nearest in the order given.
    EXPECT_EQ(TickSliderIndexOfValue({30, 10, 20}, 15), 1);
}
