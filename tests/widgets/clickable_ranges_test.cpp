#include <gtest/gtest.h>

#include "widgets/clickable_ranges.h"

namespace {

TEST(ClickableRanges, RangesFollowInsertionsAndRemovals) {
    struct Case {
        long start, end;
        TextEdit edit;
        bool kept;
        long newStart, newEnd;
    };
    const Case cases[] = {
        {10, 15, {0, 0, 5}, true, 15, 20},    // text grows before
        {10, 15, {10, 0, 3}, true, 13, 18},   // inserted at the start goes before
        {10, 15, {12, 0, 3}, true, 10, 18},   // inserted inside grows it
        {10, 15, {15, 0, 3}, true, 10, 15},   // appended right after: unchanged
        {10, 15, {0, 4, 0}, true, 6, 11},     // text shrinks before
        {10, 15, {10, 5, 0}, false, 0, 0},    // the range itself was removed
        {10, 15, {5, 20, 0}, false, 0, 0},    // discarded with its surroundings
        {10, 15, {12, 10, 0}, true, 10, 12},  // tail cut off
        {10, 15, {8, 4, 0}, true, 8, 11},     // head cut off
        {10, 15, {10, 5, 5}, false, 0, 0},    // replaced by other text
        {10, 15, {0, 2, 2}, true, 10, 15},    // same-length change before
    };
    for (const auto& c : cases) {
        long s = c.start;
        long e = c.end;
        bool kept = AdjustRangeForEdit(s, e, c.edit);
        EXPECT_EQ(c.kept, kept) << c.edit.at << "/" << c.edit.removed << "/" << c.edit.inserted;
        if (kept && c.kept) {
            EXPECT_EQ(c.newStart, s);
            EXPECT_EQ(c.newEnd, e);
        }
    }
    EXPECT_EQ(-1, AdjustPointForEdit(-1, {0, 0, 5}));
    EXPECT_EQ(12, AdjustPointForEdit(7, {7, 0, 5}));
    EXPECT_EQ(3, AdjustPointForEdit(9, {3, 10, 0}));
}

TEST(ClickableRanges, HitPrefersTheFirstKindAndDropsRemoved) {
    ClickableRanges ranges;
    int clicked = 0;
    ranges.Add({0, ClickKind::ApprovalButton, 5, 10, 0, true, [&] { clicked = 2; }});
    uint64_t row = ranges.Add({0, ClickKind::FileRow, 0, 20, 0, false, [&] { clicked = 1; }});
    ranges.Add({0, ClickKind::ToolDetails, 30, 35, 7, true, {}});
    ASSERT_NE(nullptr, ranges.Hit(7));
    EXPECT_EQ(row, ranges.Hit(7)->id);
    EXPECT_EQ(nullptr, ranges.Hit(25));
    ranges.Shift(30, 4, 7);  // the owner's own ranges stay
    EXPECT_EQ(30, ranges.Hit(30)->start);
    ranges.ApplyEdit({25, 0, 10});
    EXPECT_EQ(40, ranges.Hit(41)->start);
    ranges.ApplyEdit({0, 12, 0});
    EXPECT_EQ(2u, ranges.Entries().size());  // the button lay inside the removed text
    ranges.DropFrom(5);
    EXPECT_EQ(1u, ranges.Entries().size());
    ranges.Hit(0)->action();
    EXPECT_EQ(1, clicked);
}

}  // namespace
