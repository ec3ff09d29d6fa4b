// The header bar as built: texts, sizes, fonts and flags of its controls, the
// centred model pill, the status dot's paint and the cogwheel's colours.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include "app/theme_data.h"
#include "tests/support/gui_test.h"
#include "tests/widgets/screen_grab.h"
#include "widgets/cogwheel_bitmap.h"
#include "widgets/header_bar.h"
#include "widgets/status_dot.h"

namespace {

// Builds a real header bar in a visible frame and inspects it in two ways: by asking the controls
// for their properties, and by reading pixels from bitmaps or from grabs of the shown windows. The
// fixture makes a new frame and bar for each test, so a test may change labels, colours or
// visibility freely. Pixel checks rely on the frame being on screen, which SetUp waits for. Tests
// that change a size must lay out the panel again before they measure.
class HeaderBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_theme = ThemeByName("dark");
        m_frame = new wxFrame(nullptr, wxID_ANY, "header", wxPoint(0, 0), wxSize(1200, 300));
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        m_frame->SetSizer(sizer);
        m_bar = BuildHeaderBar(m_frame, sizer, m_theme);
        // The stretch spacer follows the bar in the vertical sizer and takes the spare height, so
        // the bar is not spread over the frame's 300 pixels.
        sizer->AddStretchSpacer(1);
        m_frame->Layout();
        m_frame->Show();
        // Show returns before the window is necessarily mapped, and a grab taken too early would
        // not hold the painted controls.
        cvtest::WaitUntil([this] { return m_bar.panel->IsShownOnScreen(); });
        cvtest::Settle();
    }
    void TearDown() override {
        // Destroy only queues a top-level window for deletion; the Settle after it gives the event
        // loop a chance to finish that before the next test builds its own frame.
        m_frame->Destroy();
        cvtest::Settle();
    }

    // Signed distance in pixels from the panel's middle to the pill's, negative when the pill sits
    // to the left. GetRect is relative to the parent, so this holds only while the pill is a
    // direct child of the panel. Both halves are integer divisions, which can put the result one
    // pixel off; callers therefore allow 1.
    int PillCentreOffset() const {
        const wxRect pill = m_bar.modelPill->GetRect();
        return (pill.GetLeft() + pill.GetWidth() / 2) - m_bar.panel->GetClientSize().GetWidth() / 2;
    }

    // Kept after the build so that tests can compare the painted colours with the theme that was
    // passed in.
    ThemeData m_theme;
    wxFrame* m_frame = nullptr;
    HeaderBarWidgets m_bar;
};

// Count of pixels of a bitmap close to a colour, and of visible pixels.
struct ColourCount {
    int matching = 0;
    int visible = 0;
};
// Compares the two counts to tell whether a bitmap has a single colour: it does when matching
// equals visible. That also holds for an empty bitmap, 0 == 0, so a caller that needs something
// drawn must check visible as well.
ColourCount CountColour(const wxBitmap& bitmap, const wxColour& colour) {
    ColourCount count;
    const wxImage image = bitmap.ConvertToImage();
    for (int y = 0; y < image.GetHeight(); ++y) {
        for (int x = 0; x < image.GetWidth(); ++x) {
            // Antialiased edges are partly transparent and would blur the comparison, so only
            // nearly opaque pixels count. An image without an alpha channel has all its pixels
            // counted.
            if (image.HasAlpha() && image.GetAlpha(x, y) < 250) continue;
            ++count.visible;
            // Each channel may be off by up to 7, which absorbs small rounding differences from
            // rendering.
            if (std::abs(image.GetRed(x, y) - colour.Red()) < 8 &&
                std::abs(image.GetGreen(x, y) - colour.Green()) < 8 &&
                std::abs(image.GetBlue(x, y) - colour.Blue()) < 8) {
                ++count.matching;
            }
        }
    }
    return count;
}

}  // namespace

TEST_F(HeaderBarTest, ControlsHaveTheirTextsSizesAndFlags) {
    EXPECT_EQ(m_bar.title->GetLabel(), "Corvantis");
    EXPECT_EQ(m_bar.title->GetFont().GetPointSize(), 15);
    EXPECT_EQ(m_bar.title->GetFont().GetNumericWeight(), 700);
    EXPECT_EQ(m_bar.pillOpen->GetLabel(), "[");
    EXPECT_EQ(m_bar.pillClose->GetLabel(), "]");
    EXPECT_EQ(m_bar.modelLabel->GetLabel(), "loading...");
    // With wxST_NO_AUTORESIZE the label keeps this width whatever text it gets, and
    // wxST_ELLIPSIZE_MIDDLE shortens a longer name in its middle. Code that wants a wider label
    // has to resize it explicitly, as the centring test does.
    EXPECT_EQ(m_bar.modelLabel->GetSize().GetWidth(), 96);
    EXPECT_TRUE(m_bar.modelLabel->HasFlag(wxST_ELLIPSIZE_MIDDLE));
    EXPECT_TRUE(m_bar.modelLabel->HasFlag(wxST_NO_AUTORESIZE));
    EXPECT_EQ(m_bar.modelLabel->GetFont().GetPointSize(), 12);
    EXPECT_EQ(m_bar.modelLabel->GetFont().GetFamily(), wxFONTFAMILY_TELETYPE);
    EXPECT_TRUE(m_bar.modelLabel->GetFont().IsFixedWidth());

    EXPECT_EQ(m_bar.thinkingPill->GetLabel(), wxString::FromUTF8("\xC2\xB7 Auto"));
    EXPECT_EQ(m_bar.thinkingPill->GetName(), "Thinking mode for this conversation");
    // The last argument, 0, turns off wxSplit's escape character, so a backslash in the tooltip
    // would be kept as text.
    wxArrayString tipLines = wxSplit(m_bar.thinkingPill->GetToolTipText(), '\n', 0);
    // An assertion rather than an expectation, because tipLines[4] below would be out of range
    // with fewer lines.
    ASSERT_EQ(tipLines.size(), 5u);
    EXPECT_EQ(tipLines[0], "Thinking for this conversation; applies to the next message.");
    EXPECT_EQ(tipLines[4], "Click to change. Unavailable while a turn is running.");

    EXPECT_FALSE(m_bar.protocolLabel->IsShown());
    EXPECT_EQ(m_bar.protocolLabel->GetLabel(), "");
    EXPECT_FALSE(m_bar.contextMeter->IsShown());
    EXPECT_EQ(m_bar.contextMeter->GetLabel(), "");
    // The width is reserved as a minimum even while the meter is hidden and empty, so it is ready
    // when the meter is shown.
    EXPECT_EQ(m_bar.contextMeter->GetMinSize().GetWidth(), 190);
    EXPECT_TRUE(m_bar.contextMeter->HasFlag(wxALIGN_RIGHT));

    EXPECT_EQ(m_bar.sidebarButton->GetLabel(), wxString::FromUTF8("\xE2\x98\xB0"));
    EXPECT_EQ(m_bar.sidebarButton->GetSize(), wxSize(52, 44));
    EXPECT_EQ(m_bar.sidebarButton->GetToolTipText(), "Toggle sidebar");
    EXPECT_EQ(m_bar.sidebarButton->GetFont().GetPointSize(), 18);
    EXPECT_EQ(m_bar.newChatButton->GetLabel(), "+");
    EXPECT_EQ(m_bar.newChatButton->GetSize(), wxSize(48, 44));
    EXPECT_EQ(m_bar.newChatButton->GetToolTipText(), "New Chat (Ctrl+N)");
    EXPECT_EQ(m_bar.newChatButton->GetFont().GetPointSize(), 22);
    EXPECT_EQ(m_bar.aboutButton->GetLabel(), wxString::FromUTF8("\xE2\x93\x98"));
    EXPECT_EQ(m_bar.aboutButton->GetSize(), wxSize(48, 44));
    EXPECT_EQ(m_bar.aboutButton->GetToolTipText(), "About Corvantis");
    // This size is given in DIPs and scales with the display, whereas the other buttons are
    // compared with plain pixel sizes.
    EXPECT_EQ(m_bar.settingsButton->GetSize(), m_bar.panel->FromDIP(wxSize(52, 44)));
    EXPECT_EQ(m_bar.settingsButton->GetName(), "Settings");
    EXPECT_EQ(m_bar.settingsButton->GetToolTipText(), "Settings");
    EXPECT_TRUE(m_bar.settingsButton->GetBitmap().IsOk());

    EXPECT_EQ(m_bar.separator->GetSize().GetHeight(), 1);
    EXPECT_EQ(m_bar.separator->GetSize().GetWidth(), m_frame->GetClientSize().GetWidth());
    EXPECT_EQ(m_bar.separator->GetBackgroundColour(), m_theme.border);
    EXPECT_EQ(m_bar.panel->GetBackgroundColour(), m_theme.headerBackground);
    EXPECT_EQ(m_bar.statusDot->GetSize(), wxSize(10, 10));
    EXPECT_TRUE(m_bar.statusDot->m_active);
    EXPECT_EQ(m_bar.statusDot->GetParent(), m_bar.modelPill);
    // The element type is spelled out because the pointers have different classes and a plain
    // braced list could not deduce one. The loop checks that a cursor is set on each control, not
    // which one.
    for (wxWindow* hand :
         std::initializer_list<wxWindow*>{m_bar.modelPill, m_bar.modelLabel, m_bar.thinkingPill,
                                          m_bar.statusDot, m_bar.sidebarButton, m_bar.settingsButton}) {
        EXPECT_TRUE(hand->GetCursor().IsOk()) << hand->GetName();
    }
}

TEST_F(HeaderBarTest, ModelPillStaysCentredWhateverTheSidesHold) {
    EXPECT_LE(std::abs(PillCentreOffset()), 1);

    // A long model name resized the way the model picker does.
    m_bar.modelLabel->SetLabel("a-very-long-model-name-Q4_K_M.gguf");
    // The minimum is raised along with the size, since the next Layout works from the minimum and
    // could otherwise undo the new width. The -1 leaves the height to the default.
    m_bar.modelLabel->SetMinSize(wxSize(300, -1));
    m_bar.modelLabel->SetSize(wxSize(300, -1));
    m_bar.contextMeter->SetLabel("ctx 12.0k/32.0k");
    m_bar.contextMeter->Show();
    // Outer before inner: the panel's layout gives the pill its new width, and the pill can then
    // arrange its own children within it.
    m_bar.panel->Layout();
    m_bar.modelPill->Layout();
    EXPECT_LE(std::abs(PillCentreOffset()), 1);
    EXPECT_EQ(m_bar.contextMeter->GetSize().GetWidth(), 190);

    // Hidden, the meter takes no room: the right group shrinks by its width and border.
    wxSizer* right = m_bar.newChatButton->GetContainingSizer();
    // Measured while the meter is still visible, as CalcMin leaves hidden items out. Hiding it
    // must then take off 190 for the width and 10 for the border, 200 in all.
    const int shownWidth = right->CalcMin().GetWidth();
    m_bar.contextMeter->Hide();
    m_bar.panel->Layout();
    EXPECT_EQ(right->CalcMin().GetWidth(), shownWidth - 190 - 10);
    EXPECT_LE(std::abs(PillCentreOffset()), 1);
}

TEST_F(HeaderBarTest, StatusDotPaintsItsStateColour) {
    StatusDot* dot = m_bar.statusDot;
    // The colours are written straight into the fields, so the dot has to read them when it paints
    // and not keep a brush made earlier.
    dot->m_activeColour = wxColour(0, 200, 0);
    dot->m_inactiveColour = wxColour(200, 0, 0);
    cvtest::Settle();
    wxImage image = cvtest::GrabWindow(dot);
    ASSERT_TRUE(image.IsOk());
    EXPECT_EQ(wxColour(image.GetRed(5, 5), image.GetGreen(5, 5), image.GetBlue(5, 5)), wxColour(0, 200, 0));
    // Radius 4 at (5,5): the corners show the pill's background.
    EXPECT_EQ(wxColour(image.GetRed(0, 0), image.GetGreen(0, 0), image.GetBlue(0, 0)),
              m_theme.headerBackground);
    // Pixel (9,9) is 4 away from (5,5) on both axes, about 5.7 in a straight line, and so outside
    // the radius of 4.
    EXPECT_EQ(wxColour(image.GetRed(9, 9), image.GetGreen(9, 9), image.GetBlue(9, 9)),
              m_theme.headerBackground);

    dot->m_active = false;
    image = cvtest::GrabWindow(dot);
    EXPECT_EQ(wxColour(image.GetRed(5, 5), image.GetGreen(5, 5), image.GetBlue(5, 5)), wxColour(200, 0, 0));
}

TEST_F(HeaderBarTest, CogwheelIsOneColourAndTheHoverColourFollowsTheTheme) {
    const wxBitmapBundle bundle = MakeCogwheelBitmap(wxColour(255, 0, 0));
    EXPECT_EQ(bundle.GetDefaultSize(), wxSize(24, 24));
    const wxBitmap bitmap = bundle.GetBitmap(wxSize(24, 24));
    const wxImage image = bitmap.ConvertToImage();
    ASSERT_TRUE(image.HasAlpha());
    EXPECT_EQ(image.GetAlpha(12, 12), 0) << "the hub is an outline, not filled";
    EXPECT_EQ(image.GetAlpha(0, 0), 0);
    EXPECT_GT(image.GetAlpha(12, 2), 100) << "the top tooth's flat top";
    EXPECT_GT(image.GetAlpha(12, 9), 100) << "the hub circle, radius 3.4";
    const ColourCount red = CountColour(bitmap, wxColour(255, 0, 0));
    // Without this the next line would also pass for a bitmap with nothing drawn.
    EXPECT_GT(red.visible, 20);
    EXPECT_EQ(red.matching, red.visible);

    ThemeData dark = ThemeByName("dark");
    ApplySettingsButtonTheme(m_bar.settingsButton, dark);
    // GetBitmapCurrent returns the bitmap for the pointer-over state, so the hover look can be
    // checked here without moving the pointer.
    const ColourCount hoverDark = CountColour(m_bar.settingsButton->GetBitmapCurrent(), dark.assistantName);
    EXPECT_EQ(hoverDark.matching, hoverDark.visible);
    const ColourCount normalDark = CountColour(m_bar.settingsButton->GetBitmap(), dark.mutedText);
    EXPECT_EQ(normalDark.matching, normalDark.visible);
    EXPECT_GT(normalDark.visible, 20);

    ThemeData renamed = dark;
    // Only the case of the name changes while every colour stays, so a different hover colour can
    // come from the name alone.
    renamed.name = "Dark";
    // If the two colours were equal, the hover check below could not tell which of them was used.
    ASSERT_NE(renamed.assistantName, renamed.accent);
    ApplySettingsButtonTheme(m_bar.settingsButton, renamed);
    const ColourCount hoverRenamed = CountColour(m_bar.settingsButton->GetBitmapCurrent(), renamed.accent);
    EXPECT_EQ(hoverRenamed.matching, hoverRenamed.visible);
    EXPECT_EQ(CountColour(m_bar.settingsButton->GetBitmapPressed(), renamed.accent).matching,
              CountColour(m_bar.settingsButton->GetBitmapPressed(), renamed.accent).visible);
    EXPECT_EQ(CountColour(m_bar.settingsButton->GetBitmapFocus(), renamed.text).matching,
              CountColour(m_bar.settingsButton->GetBitmapFocus(), renamed.text).visible);

    ApplySettingsButtonTheme(nullptr, dark);  // harmless
}

// With the pointer over it the button shows the hover cogwheel on screen.
TEST_F(HeaderBarTest, CogwheelIsRecolouredOnHover) {
    ThemeData theme = ThemeByName("dark");
    // Blue for the resting look and red for the hover look share no strong channel, so a grab can
    // be sorted into one or the other. The button may hold the keyboard focus, hence the same blue
    // for text.
    theme.mutedText = wxColour(0, 0, 255);
    theme.assistantName = wxColour(255, 0, 0);
    theme.text = wxColour(0, 0, 255);  // focus look equals normal here
    ApplySettingsButtonTheme(m_bar.settingsButton, theme);
    // The colour passed in only selects the channel to look for: (255, 0, 0) counts strongly red
    // pixels with little blue, (0, 0, 255) the reverse. Greys, pale tones and most blended edges
    // count for neither.
    auto countNear = [](const wxImage& image, const wxColour& c) {
        int n = 0;
        for (int y = 0; y < image.GetHeight(); ++y) {
            for (int x = 0; x < image.GetWidth(); ++x) {
                if (image.GetRed(x, y) > 180 && c.Red() > 180 && image.GetBlue(x, y) < 80) ++n;
                if (image.GetBlue(x, y) > 180 && c.Blue() > 180 && image.GetRed(x, y) < 80) ++n;
            }
        }
        return n;
    };
    // The look changes when the toolkit has handled the pointer's move, so
    // each grab is retaken until the look it expects shows up.
    wxUIActionSimulator sim;
    // Moves the pointer off the button first, in case it already rests there and the hover look is
    // showing.
    sim.MouseMove(m_bar.title->GetScreenPosition());
    wxImage before;
    // Each try overwrites the image, so the last grab is the one examined below. The wait's own
    // result is not used; the expectations repeat the threshold and fail if the look never came.
    cvtest::WaitUntil([&] {
        before = cvtest::GrabWindow(m_bar.settingsButton);
        return countNear(before, wxColour(0, 0, 255)) > 20;
    });
    const wxRect r = m_bar.settingsButton->GetScreenRect();
    sim.MouseMove(r.GetPosition() + wxPoint(r.GetWidth() / 2, r.GetHeight() / 2));
    wxImage after;
    cvtest::WaitUntil([&] {
        after = cvtest::GrabWindow(m_bar.settingsButton);
        return countNear(after, wxColour(255, 0, 0)) > 20;
    });
    EXPECT_GT(countNear(before, wxColour(0, 0, 255)), 20);
    // Zero and not merely few: one pixel of the other colour would mean that the two looks were
    // mixed.
    EXPECT_EQ(countNear(before, wxColour(255, 0, 0)), 0);
    EXPECT_GT(countNear(after, wxColour(255, 0, 0)), 20);
    EXPECT_EQ(countNear(after, wxColour(0, 0, 255)), 0);
}
