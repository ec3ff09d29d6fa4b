// The fireworks played into a real transcript the way the window's animation
// tick does: each frame replaces only the show's own lines, so text written
// before the show and a line appended during it both stay.
#include <gtest/gtest.h>

#include "app/path_helpers.h"
#include "tests/widgets/chat_display_fixture.h"
#include "widgets/fireworks_animation.h"

namespace {

std::string FrameText(const std::vector<std::vector<AnimationCell>>& cells) {
    std::string text;
    for (const auto& row : cells) {
        for (const AnimationCell& cell : row) text += cell.glyph;
        text += "\n";
    }
    return text;
}

class FireworksInTranscriptTest : public cvtest::ChatDisplayFixture {
protected:
    std::string Text() const { return WxToUtf8(ctrl->GetValue()); }
};

}  // namespace

TEST_F(FireworksInTranscriptTest, FramesReplaceOnlyTheShowsOwnLines) {
    display->AppendSystemMessage("before the show");
    const std::string before = Text();

    FireworksAnimation show(2024);
    show.Restart();
    int frames = 0;
    std::vector<std::vector<AnimationCell>> last;
    while (show.Step()) {
        last = show.GetCells();
        display->ShowAnimationFrame(last);
        ++frames;
        if (frames == 10) display->AppendSystemMessage("a line during the show");
        if (frames % 10 == 0) cvtest::Settle();
    }
    display->EndAnimation();
    EXPECT_EQ(frames, 70);
    EXPECT_FALSE(display->IsAnimationShown());

    const std::string text = Text();
    const std::string frame = FrameText(last);
    ASSERT_EQ(frame.size(), 20u * 61u);
    // Earlier text untouched, then exactly one frame (the last), then the line.
    EXPECT_EQ(text.compare(0, before.size(), before), 0) << text;
    const size_t at = text.find(frame, before.size());
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find(frame, at + 1), std::string::npos) << "only one frame remains";
    const size_t line = text.find("a line during the show");
    ASSERT_NE(line, std::string::npos);
    EXPECT_GE(line, at + frame.size());
    EXPECT_EQ(text.find("before the show"), text.rfind("before the show"));

    // The last frame stays; later text goes after it.
    display->AppendSystemMessage("after the show");
    EXPECT_NE(Text().find(frame), std::string::npos);
    EXPECT_GT(Text().find("after the show"), Text().find(frame));
}

TEST_F(FireworksInTranscriptTest, CellsAreWrittenInTheirColours) {
    FireworksAnimation show(7);
    show.Restart();
    for (int i = 0; i < 30; ++i) show.Step();  // rockets have burst into sparks
    const auto cells = show.GetCells();
    display->ShowAnimationFrame(cells);
    display->EndAnimation();
    ASSERT_TRUE(display->AnimationStart() < 0);

    // Every spark or rocket cell shows its glyph in its colour.
    const long start = ctrl->GetLastPosition() - 20 * 61;
    int checked = 0;
    for (int r = 0; r < 20; ++r) {
        for (int c = 0; c < 60; ++c) {
            const AnimationCell& cell = cells[r][c];
            if (cell.glyph == ' ') continue;
            wxRichTextAttr attr;
            const long position = start + r * 61 + c;
            ASSERT_TRUE(ctrl->GetStyle(position, attr));
            EXPECT_EQ(ctrl->GetRange(position, position + 1), wxString(cell.glyph));
            EXPECT_EQ(attr.GetTextColour(), cell.colour) << r << "," << c;
            ++checked;
        }
    }
    EXPECT_GT(checked, 10);
}
