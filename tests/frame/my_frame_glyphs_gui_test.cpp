// The icon buttons of a real window show glyphs of app/glyphs.h, and they
// come out as glyphs in the buttons' own fonts and on screen, not as boxes
// of hex digits.

#include <gtest/gtest.h>
#include <wx/button.h>

#include <string>
#include <utility>
#include <vector>

#include "app/glyphs.h"
#include "frame/my_frame.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/widgets/glyph_rendering.h"

using cvtest::FrameWindowTest;

TEST_F(FrameWindowTest, IconButtonsShowTableGlyphs) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "ok"});
    ASSERT_NE(frame, nullptr);
    const std::vector<std::pair<wxButton*, const char*>> buttons = {
        {frame->ButtonSet().agent, GLYPH_ROBOT},
        {frame->ButtonSet().attach, GLYPH_PAPERCLIP},
        {frame->ButtonSet().about, GLYPH_INFO},
        {frame->ButtonSet().sidebarToggle, GLYPH_MENU},
    };
    for (const auto& [button, expected] : buttons) {
        ASSERT_NE(button, nullptr);
        const glyph::Entry* entry = nullptr;
        for (const glyph::Entry& row : glyph::kAll)
            if (button->GetLabel() == wxString::FromUTF8(row.utf8)) entry = &row;
        ASSERT_NE(entry, nullptr) << button->GetLabel().utf8_string() << " is not in glyph::kAll";
        EXPECT_STREQ(entry->utf8, expected) << entry->name;
        EXPECT_EQ(cvtest::GlyphProblem(button->GetFont(), entry->codePoint), "") << entry->name;
        EXPECT_EQ(cvtest::ShownLabelProblem(button), "") << entry->name;
    }
}
