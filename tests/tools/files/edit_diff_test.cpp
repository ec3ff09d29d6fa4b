// The edit diff: whole changed lines, three lines of context, long blocks
// shown by their ends with counts taken before shortening.

#include <gtest/gtest.h>

#include "tools/files/edit_diff.h"

namespace {

struct Diff {
    std::string text;
    int removed = 0;
    int added = 0;
};

// Finds the first occurrence of the old text and passes its offset and length on, so a case's text
// should hold it once or mean the first one. The counts come back through the two pointers.
Diff Build(const std::string& text, const std::string& oldText, const std::string& replacement) {
    Diff diff;
    const size_t at = text.find(oldText);
    EXPECT_NE(at, std::string::npos) << oldText;
    diff.text = BuildEditDiff(text, at, oldText.size(), replacement, &diff.removed, &diff.added);
    return diff;
}

TEST(EditDiff, LinesContextAndCounts) {
    // Whole lines are shown even when part of one changes, so "head A", "mid" and "B tail" merge
    // into "head Q tail". The break after the old text stays: replacing "foo" by "foo\n" adds an
    // empty line, and replacing it by nothing leaves one, except at the end of the file.
    const struct {
        std::string text, oldText, replacement, diff;
        int removed, added;
    } cases[] = {
        {"a\nb\nfoo\nc\n", "foo", "bar", " a\n b\n-foo\n+bar\n c\n", 1, 1},
        {"foo rest\nnext\n", "foo", "bar", "-foo rest\n+bar rest\n next\n", 1, 1},
        {"1\n2\n3\n4\n5\nlast", "last", "end", " 3\n 4\n 5\n-last\n+end\n", 1, 1},
        {"x\nfoo\ny\n", "foo", "foo\n", " x\n-foo\n+foo\n+\n y\n", 1, 2},
        {"x\nfoo\ny\n", "foo", "", " x\n-foo\n+\n y\n", 1, 1},
        {"x\nfoo", "foo", "", " x\n-foo\n", 1, 0},
        {"head A\nmid\nB tail\nz\n", "A\nmid\nB", "Q", "-head A\n-mid\n-B tail\n+head Q tail\n z\n", 3, 1},
        {"\n\nfoo\n\n", "foo", "bar", " \n \n-foo\n+bar\n \n", 1, 1},
        {"\nfoo", "foo", "bar", " \n-foo\n+bar\n", 1, 1},
        {"1\n2\n3\n4\n5\nfoo\n6\n7\n8\n9\n", "foo", "bar", " 3\n 4\n 5\n-foo\n+bar\n 6\n 7\n 8\n", 1, 1},
    };
    for (const auto& c : cases) {
        const Diff diff = Build(c.text, c.oldText, c.replacement);
        EXPECT_EQ(diff.text, c.diff) << c.text;
        EXPECT_EQ(diff.removed, c.removed) << c.text;
        EXPECT_EQ(diff.added, c.added) << c.text;
    }
}

TEST(EditDiff, LongBlocksShowTheirEnds) {
    std::string block;
    // The last line has no break, so the block is exactly 21 lines long.
    for (int i = 1; i <= 21; ++i) block += "r" + std::to_string(i) + (i < 21 ? "\n" : "");
    const Diff diff = Build(block + "\nafter\n", block, "new");
    EXPECT_EQ(diff.removed, 21);
    EXPECT_EQ(diff.added, 1);
    std::string expected;
    for (int i = 1; i <= 10; ++i) expected += "-r" + std::to_string(i) + "\n";
    // Ten lines at each end leave r11 as the one omitted, while the removed count stays 21.
    expected += "-[... 1 more lines omitted ...]\n";
    for (int i = 12; i <= 21; ++i) expected += "-r" + std::to_string(i) + "\n";
    expected += "+new\n after\n";
    EXPECT_EQ(diff.text, expected);

    EXPECT_TRUE(SplitLines("").empty());
    // A final break yields an empty last element, but empty text yields no element at all.
    EXPECT_EQ(SplitLines("a\n"), (std::vector<std::string>{"a", ""}));
    std::vector<std::string> twenty(20, "x");
    CollapseLongLineList(twenty);
    EXPECT_EQ(twenty.size(), 20u);
    std::vector<std::string> thirty(30, "y");
    CollapseLongLineList(thirty);
    // 10 + 1 marker + 10 lines; 30 - 20 gives the 10 omitted. Twenty lines are left whole.
    ASSERT_EQ(thirty.size(), 21u);
    EXPECT_EQ(thirty[10], "[... 10 more lines omitted ...]");
}

}  // namespace
