// Every glyph of app/glyphs.h comes out as a glyph, not as a box of hex
// digits, in the fonts of the controls that draw them: the composer's attach
// button, the header's buttons and pill, the transcript's fixed-width face
// and the toolkit's own font (menus, tooltips, labels). Fails, naming the
// code point, when the fonts scripts/deps installs are missing. A glyph that
// another installed font draws (a colour emoji, say) counts as it is seen.

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <string>
#include <utility>
#include <vector>

#include "app/glyphs.h"
#include "app/theme_data.h"
#include "tests/support/gui_test.h"
#include "tests/widgets/glyph_rendering.h"
#include "widgets/chat_input_ctrl.h"
#include "widgets/header_bar.h"
#include "widgets/input_area.h"
#include "widgets/mono_font.h"

namespace {

const glyph::Entry* TableEntryFor(const wxString& label) {
    for (const glyph::Entry& entry : glyph::kAll)
        if (label == wxString::FromUTF8(entry.utf8)) return &entry;
    return nullptr;
}

class GlyphCoverageTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ThemeData theme = ThemeByName("dark");
        m_frame = new wxFrame(nullptr, wxID_ANY, "glyphs", wxPoint(0, 0), wxSize(1200, 400));
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        m_frame->SetSizer(sizer);
        m_header = BuildHeaderBar(m_frame, sizer, theme);
        sizer->AddStretchSpacer(1);
        m_input = BuildInputArea(m_frame, sizer, theme);
        m_frame->Layout();
        m_frame->Show();
        cvtest::WaitUntil([this] {
            return m_header.aboutButton->IsShownOnScreen() && m_input.attachButton->IsShownOnScreen();
        });
        cvtest::Settle();
    }
    void TearDown() override {
        m_frame->Destroy();
        cvtest::Settle();
    }

    // The fonts the interface draws its glyphs in, by the control that uses each.
    std::vector<std::pair<std::string, wxFont>> InterfaceFonts() const {
        return {
            {"attach button", m_input.attachButton->GetFont()},
            {"composer", m_input.input->GetFont()},
            {"sidebar button", m_header.sidebarButton->GetFont()},
            {"about button", m_header.aboutButton->GetFont()},
            {"thinking pill", m_header.thinkingPill->GetFont()},
            {"context meter", m_header.contextMeter->GetFont()},
            // The window sets the transcript to this face at the chat size.
            {"transcript", MakeMonospaceFont("Cascadia Code", 11)},
            // The sidebar's carets, chevrons and labels.
            {"sidebar", MakeMonospaceFont("Cascadia Mono", 13, wxFONTWEIGHT_BOLD)},
            {"toolkit default", wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT)},
        };
    }

    wxFrame* m_frame = nullptr;
    HeaderBarWidgets m_header;
    InputAreaWidgets m_input;
};

// The comparison proves something only if the reference code points really
// are missing and come out as boxes of their own size.
TEST_F(GlyphCoverageTest, ReferenceCodePointsAreMissingBoxes) {
    const wxFont font = m_input.attachButton->GetFont();
    for (char32_t cp : {cvtest::kMissingShort, cvtest::kMissingLong, char32_t{0x10FFFE}, char32_t{0xFFFE}}) {
        EXPECT_EQ(cvtest::LookUpGlyphs(font, cvtest::TextOf(cp).utf8_string()).unknown, 1)
            << cvtest::CodePointName(cp) << " has a glyph in some installed font";
        EXPECT_FALSE(cvtest::InkBox(font, cvtest::TextOf(cp)).IsEmpty()) << cvtest::CodePointName(cp);
    }
    // Boxes with the same number of digits have the same ink box, others not.
    EXPECT_EQ(cvtest::InkBox(font, cvtest::TextOf(0xFFFE)), cvtest::InkBox(font, cvtest::TextOf(0xFFFF)));
    EXPECT_EQ(cvtest::InkBox(font, cvtest::TextOf(0x10FFFE)), cvtest::InkBox(font, cvtest::TextOf(0x10FFFF)));
    EXPECT_NE(cvtest::InkBox(font, cvtest::TextOf(0xFFFF)), cvtest::InkBox(font, cvtest::TextOf(0x10FFFF)));
    // The box drawn in a code point's place is the picture of a missing one,
    // and a real glyph's picture is not.
    for (char32_t cp : {cvtest::kMissingShort, cvtest::kMissingLong}) {
        const std::string utf8 = cvtest::TextOf(cp).utf8_string();
        EXPECT_EQ(cvtest::PangoPicture(font, utf8, false), cvtest::PangoPicture(font, utf8, true))
            << cvtest::CodePointName(cp);
    }
    EXPECT_NE(cvtest::PangoPicture(font, "A", false), cvtest::PangoPicture(font, "A", true));
    // And the check itself reports them.
    EXPECT_NE(cvtest::GlyphProblem(font, 0xFFFE), "");
    EXPECT_NE(cvtest::GlyphProblem(font, 0x10FFFE), "");
}

TEST_F(GlyphCoverageTest, EveryTableGlyphComesOutInEveryInterfaceFont) {
    for (const auto& [control, font] : InterfaceFonts()) {
        for (const glyph::Entry& entry : glyph::kAll) {
            const std::string problem = cvtest::GlyphProblem(font, entry.codePoint);
            EXPECT_EQ(problem, "") << entry.name << " (" << control
                                   << "): install the fonts scripts/deps lists (see README, Fonts)";
        }
    }
}

TEST_F(GlyphCoverageTest, IconButtonsShowTableGlyphsOnScreen) {
    const std::vector<std::pair<wxButton*, const char*>> buttons = {
        {m_input.attachButton, GLYPH_PAPERCLIP},
        {m_header.aboutButton, GLYPH_INFO},
        {m_header.sidebarButton, GLYPH_MENU},
    };
    for (const auto& [button, expected] : buttons) {
        const glyph::Entry* entry = TableEntryFor(button->GetLabel());
        ASSERT_NE(entry, nullptr) << button->GetLabel().utf8_string() << " is not in glyph::kAll";
        EXPECT_STREQ(entry->utf8, expected) << entry->name;
        EXPECT_EQ(cvtest::GlyphProblem(button->GetFont(), entry->codePoint), "") << entry->name;
        EXPECT_EQ(cvtest::ShownLabelProblem(button), "") << entry->name;
    }
}

}  // namespace
