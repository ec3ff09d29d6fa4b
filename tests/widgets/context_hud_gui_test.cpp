// The heads-up display as a real popup: it fits the display and scrolls,
// "Copy stats" fills the clipboard and shows "[ Copied ]" for a while, its
// buttons act, and clicking it leaves the keyboard with the composer.
#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include "app/path_helpers.h"
#include "app/theme_data.h"
#include "tests/support/gui_test.h"
#include "tests/widgets/screen_grab.h"
#include "widgets/chat_input_ctrl.h"
#include "widgets/context_hud.h"
#include "widgets/hud_layout.h"

namespace {

// Opens the heads-up display over a real frame and checks its size, place, scrolling, buttons,
// clipboard use, focus and colours. The fixture stacks a transcript panel, which anchors the
// popup, above a text input that should keep the keyboard. Each test builds a report, opens the
// popup through the fixture, then sends it input and reads its state or a screen grab. The
// expected track colour comes from the same function as the display's own, fed with the dialog
// background and the muted text colour.
wxColour HudTrackColourForTest(const ThemeData& theme) {
    return HudTrackColour(theme.dialogBackground, theme.mutedText);
}

// Builds a fixed context section followed by a message section with the given number of rows, so a
// test picks a short or an overlong report by that number alone.
HudModel Report(int rows) {
    HudModel model;
    HudModel::Section context;
    context.title = "Context";
    context.subtitle = "41% of 32k";
    // Half full, so that the colour test can sample a filled and an empty part at equal distances
    // from the middle.
    context.bar = 0.5;
    context.barStyle = kHudWarning;
    context.rows = {{"system", "1.2k", 0.1, kHudNormal}, {"history", "11.4k", 0.35, kHudNormal}};
    HudModel::Section messages;
    messages.title = "Messages";
    for (int i = 0; i < rows; ++i)
        messages.rows.push_back({"msg " + std::to_string(i), "120 tok", -1, kHudMuted});
    model.sections = {context, messages};
    // The dash and the accented letter are multi-byte in UTF-8, so the clipboard test also covers
    // the conversion in both directions.
    model.copyText = "Context 41% of 32k\nsystem 1.2k \xE2\x80\x94 caf\xC3\xA9\n";
    return model;
}

// Holds one popup at a time. A test whose close action destroys the popup must also null the
// pointer, because the teardown destroys whatever it still points to.
class ContextHudTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_theme = ThemeByName("dark");
        m_frame = new wxFrame(nullptr, wxID_ANY, "hud", wxPoint(30, 30), wxSize(1000, 700));
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        m_transcript = new wxPanel(m_frame, wxID_ANY);
        m_input = new ChatInputCtrl(m_frame, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(-1, 80),
                                    wxTE_MULTILINE);
        // The transcript takes all the spare height and the input keeps its 80 pixels, which
        // leaves the popup a large anchor.
        sizer->Add(m_transcript, 1, wxEXPAND);
        sizer->Add(m_input, 0, wxEXPAND);
        m_frame->SetSizer(sizer);
        m_frame->Show();
        m_frame->Raise();
        cvtest::WaitUntil([this] { return m_input->IsShownOnScreen(); });
        cvtest::Settle();
    }
    void TearDown() override {
        // The popup goes before the frame that is its parent, since destroying the frame first
        // could leave this pointer dangling.
        if (m_hud) m_hud->Destroy();
        m_frame->Destroy();
        cvtest::Settle();
    }

    // Opens the popup and returns once it is on screen. The anchor is set first, because size and
    // place depend on it. The size comes before the position, because the popup is aligned by its
    // right and bottom edges. It is shown last, so it appears in its final place.
    ContextHud* OpenHud(HudModel model, ContextHud::Actions actions = {}) {
        m_hud = new ContextHud(m_frame, m_theme, std::move(model), std::move(actions));
        m_hud->m_anchor = m_transcript;
        m_hud->SetSize(m_hud->FitSize());
        m_hud->Reposition();
        m_hud->Show();
        cvtest::WaitUntil([this] { return m_hud->IsShownOnScreen(); });
        cvtest::Settle();
        return m_hud;
    }

    void ClickOnHud(const wxPoint& client) {
        wxUIActionSimulator sim;
        sim.MouseMove(m_hud->ClientToScreen(client));
        cvtest::Settle();
        sim.MouseClick();
        cvtest::Settle();
    }

    wxPoint Centre(const wxRect& r) const {
        return r.GetPosition() + wxPoint(r.GetWidth() / 2, r.GetHeight() / 2);
    }

    // Hands a wheel event directly to the popup, so the pointer's position does not matter. A
    // rotation of 120 is one notch, negative meaning down, and one notch stands for three lines.
    // Returns false when the popup leaves the event to others.
    bool SendWheel(int rotation) {
        wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
        wheel.SetEventObject(m_hud);
        wheel.m_wheelRotation = rotation;
        wheel.m_wheelDelta = 120;
        wheel.m_linesPerAction = 3;
        wheel.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
        return m_hud->GetEventHandler()->ProcessEvent(wheel);
    }

    ThemeData m_theme;
    wxFrame* m_frame = nullptr;
    wxPanel* m_transcript = nullptr;
    ChatInputCtrl* m_input = nullptr;
    ContextHud* m_hud = nullptr;
};

}  // namespace

TEST_F(ContextHudTest, ShortReportKeepsItsSizeSitsInTheCornerAndPassesTheWheel) {
    ContextHud* hud = OpenHud(Report(3));
    const wxSize preferred = hud->Measure();
    EXPECT_EQ(hud->GetSize(), preferred);
    EXPECT_GE(preferred.GetWidth(), hud->FromDIP(360) + 2 * hud->FromDIP(14));
    EXPECT_EQ(hud->ScrollOffset(), 0);

    const wxRect anchor = m_transcript->GetScreenRect();
    const wxRect popup = hud->GetScreenRect();
    const int margin = hud->FromDIP(12);
    // GetMetric returns -1 where the platform has no such value, so the result is held at zero or
    // above.
    const int scrollBar = std::max(0, wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, m_transcript));
    // GetRight() names the last pixel inside the rectangle, so adding 1 gives the edge. With an
    // anchor edge at 1000, a 17 pixel scroll bar and a margin of 12, the popup's edge falls at
    // 1000 - 17 - 12 - 1 = 970.
    EXPECT_EQ(popup.GetRight() + 1, anchor.GetRight() + 1 - scrollBar - margin - 1);
    EXPECT_EQ(popup.GetBottom() + 1, anchor.GetBottom() + 1 - margin - 1);

    EXPECT_FALSE(SendWheel(-120)) << "nothing to scroll: the event goes on";
    EXPECT_EQ(hud->ScrollOffset(), 0);

    ASSERT_EQ(hud->Buttons().size(), 2u);
    EXPECT_EQ(hud->Buttons()[0].label, "[ Copy stats ]");
    EXPECT_EQ(hud->Buttons()[1].label, "[ Close ]");
    EXPECT_TRUE(hud->Buttons()[1].rightAligned);
    // The close button sits at the right edge of the content.
    EXPECT_EQ(hud->Buttons()[1].hit.GetRight() + 1, hud->GetClientSize().GetWidth() - hud->Inset());
}

TEST_F(ContextHudTest, TallReportFitsTheDisplayAndScrollsBetweenItsEnds) {
    ContextHud* hud = OpenHud(Report(400));
    // GetFromWindow returns -1 when it finds no display; the first display is used then.
    const wxRect area =
        wxDisplay(static_cast<unsigned>(std::max(0, wxDisplay::GetFromWindow(m_transcript)))).GetClientArea();
    // The margin is kept above and below, so the popup takes the full client height of the display
    // less two margins.
    EXPECT_EQ(hud->GetSize().GetHeight(), area.GetHeight() - 2 * hud->FromDIP(12));
    EXPECT_TRUE(area.Contains(hud->GetScreenRect()));
    // Only the part between the top inset and the footer scrolls, so the footer's height is taken
    // off before the furthest offset is worked out.
    const int visible = hud->GetClientSize().GetHeight() - 2 * hud->Inset() - hud->FooterHeight();
    const int maxScroll = hud->ContentHeight() - visible;
    ASSERT_GT(maxScroll, 0);

    EXPECT_TRUE(SendWheel(-120));
    EXPECT_EQ(hud->ScrollOffset(), 3 * hud->LineHeight());
    EXPECT_TRUE(SendWheel(120));
    EXPECT_EQ(hud->ScrollOffset(), 0);
    EXPECT_TRUE(SendWheel(120));
    EXPECT_EQ(hud->ScrollOffset(), 0) << "stops at the top";
    // The limit of 1000 notches ends the loop even if scrolling gets stuck, and the next check
    // then reports the wrong offset.
    for (int i = 0; i < 1000 && hud->ScrollOffset() < maxScroll; ++i) SendWheel(-120);
    EXPECT_EQ(hud->ScrollOffset(), maxScroll);
    SendWheel(-120);
    EXPECT_EQ(hud->ScrollOffset(), maxScroll) << "stops at the bottom";

    // The scroll indicator's track and thumb are painted at the right edge.
    const wxImage shot = cvtest::GrabWindow(hud);
    ASSERT_TRUE(shot.IsOk());
    // The samples rely on the scrolling above: at the furthest offset the thumb touches the bottom
    // of the scrolled area and leaves the track bare at the top.
    const int x = hud->GetClientSize().GetWidth() - hud->FromDIP(6) + 1;
    EXPECT_EQ(cvtest::PixelAt(shot, x, hud->Inset() + visible - 3), m_theme.mutedText)
        << "thumb at the bottom";
    EXPECT_EQ(cvtest::PixelAt(shot, x, hud->Inset() + 3), HudTrackColourForTest(m_theme))
        << "track at the top";
}

TEST_F(ContextHudTest, CopyStatsPutsTheReportOnTheClipboardAndShowsCopied) {
    ContextHud* hud = OpenHud(Report(3));
    ASSERT_TRUE(wxTheClipboard->Open());
    // Known other text goes in first, so a report left over from an earlier run cannot make the
    // test pass. The clipboard takes ownership of the object.
    wxTheClipboard->SetData(new wxTextDataObject("something else"));
    wxTheClipboard->Close();

    // Copied by value before the click, since it is compared with the button's rectangle
    // afterwards.
    const wxRect copy = hud->Buttons()[0].hit;
    ASSERT_FALSE(copy.IsEmpty());
    ClickOnHud(Centre(copy));
    EXPECT_TRUE(hud->IsShowingCopied());
    EXPECT_EQ(hud->Buttons()[0].hit, copy) << "the button keeps its place while it reads Copied";

    ASSERT_TRUE(wxTheClipboard->Open());
    wxTextDataObject data;
    ASSERT_TRUE(wxTheClipboard->GetData(data));
    // The clipboard is a shared resource and has to be closed again before anything else can open
    // it.
    wxTheClipboard->Close();
    EXPECT_EQ(WxToUtf8(data.GetText()), hud->m_model.copyText);

    // "[ Copied ]" lasts 1.2 seconds: one timer of that length ends it.
    EXPECT_TRUE(hud->CopiedTimer().IsRunning());
    EXPECT_TRUE(hud->CopiedTimer().IsOneShot());
    EXPECT_EQ(hud->CopiedTimer().GetInterval(), 1200);
    EXPECT_TRUE(hud->IsShowingCopied());
    CV_EXPECT_WAIT(!hud->IsShowingCopied());
}

TEST_F(ContextHudTest, ClickingTheHudLeavesTheFocusInTheComposer) {
    wxUIActionSimulator sim;
    sim.MouseMove(m_input->GetScreenRect().GetPosition() + wxPoint(20, 20));
    cvtest::Settle();
    // A real click gives the input the focus, and the test stops here if that fails, because the
    // later checks would mean nothing.
    sim.MouseClick();
    cvtest::WaitUntil([this] { return wxWindow::FindFocus() == m_input; });
    ASSERT_EQ(wxWindow::FindFocus(), m_input);

    ContextHud* hud = OpenHud(Report(3));
    EXPECT_EQ(wxWindow::FindFocus(), m_input) << "showing the popup keeps the focus";
    // Just below the top inset, on the text and far from the footer buttons.
    ClickOnHud(wxPoint(hud->GetClientSize().GetWidth() / 2, hud->Inset() + 5));  // on the report
    EXPECT_EQ(wxWindow::FindFocus(), m_input);
    ClickOnHud(Centre(hud->Buttons()[0].hit));  // on a button
    EXPECT_EQ(wxWindow::FindFocus(), m_input);

    // Typing goes on into the composer.
    sim.Text("hello");
    cvtest::WaitUntil([this] { return m_input->GetValue() == "hello"; });
    EXPECT_EQ(m_input->GetValue(), "hello");
}

TEST_F(ContextHudTest, FooterButtonsHoverAndAct) {
    int opened = 0, closed = 0;
    ContextHud::Actions actions;
    actions.openLog = [&] { ++opened; };
    // The popup is destroyed from inside its own click handler, which must therefore not use it
    // after the action returns. Nulling the pointer keeps the teardown from destroying it twice.
    actions.close = [&] {
        ++closed;
        m_hud->Destroy();  // as the owner does
        m_hud = nullptr;
    };
    ContextHud* hud = OpenHud(Report(3), actions);
    ASSERT_EQ(hud->Buttons().size(), 3u);
    EXPECT_EQ(hud->Buttons()[1].label, "[ Open log ]");

    wxUIActionSimulator sim;
    sim.MouseMove(hud->ClientToScreen(Centre(hud->Buttons()[1].hit)));
    // The value is an index into the button list, and -1 means that no button is under the
    // pointer.
    cvtest::WaitUntil([hud] { return hud->HoveredButton() == 1; });
    EXPECT_EQ(hud->HoveredButton(), 1);
    sim.MouseMove(m_frame->ClientToScreen(wxPoint(5, 5)));
    cvtest::WaitUntil([hud] { return hud->HoveredButton() == -1; });
    EXPECT_EQ(hud->HoveredButton(), -1);

    ClickOnHud(Centre(hud->Buttons()[1].hit));
    EXPECT_EQ(opened, 1);

    // Without an open-log action the button goes away.
    hud->m_actions.openLog = nullptr;
    // The button list follows from the actions and has to be rebuilt after one changes. The popup
    // is then sized anew, so the hit rectangles used below match what is shown. Close moves from
    // index 2 to index 1.
    hud->RebuildButtons();
    hud->SetSize(hud->FitSize());
    hud->Refresh();
    cvtest::Settle();
    ASSERT_EQ(hud->Buttons().size(), 2u);

    ClickOnHud(Centre(hud->Buttons()[1].hit));
    cvtest::WaitUntil([&] { return closed == 1; });
    EXPECT_EQ(closed, 1);
    // From here on the local pointer refers to a destroyed window, so only the member is read.
    EXPECT_EQ(m_hud, nullptr);
}

TEST_F(ContextHudTest, CloseWithoutActionHides) {
    ContextHud* hud = OpenHud(Report(3));
    ClickOnHud(Centre(hud->Buttons()[1].hit));
    // The popup is only hidden, so the member stays valid and the teardown still destroys it.
    EXPECT_FALSE(hud->IsShown());
}

TEST_F(ContextHudTest, StylesAndBarsTakeTheThemeColours) {
    ContextHud* hud = OpenHud(Report(3));
    EXPECT_EQ(hud->ColourForStyle(kHudNormal), m_theme.text);
    EXPECT_EQ(hud->ColourForStyle(kHudMuted), m_theme.mutedText);
    EXPECT_EQ(hud->ColourForStyle(kHudWarning), wxColour(224, 175, 104));
    EXPECT_EQ(hud->ColourForStyle(kHudDanger), wxColour(224, 108, 117));
    EXPECT_EQ(hud->ColourForStyle(kHudHighlight), m_theme.assistantName);
    // A style value that is not known falls back to the normal text colour.
    EXPECT_EQ(hud->ColourForStyle(99), m_theme.text);
    // The highlight colour depends on the exact theme name, including its case: "dark" takes the
    // assistant name colour, "Dark" the accent. The name is put back before the screen grab.
    hud->m_theme.name = "Dark";
    EXPECT_EQ(hud->ColourForStyle(kHudHighlight), m_theme.accent);
    hud->m_theme.name = "dark";

    // The section bar: half filled in the warning colour, then the track.
    const wxImage shot = cvtest::GrabWindow(hud);
    ASSERT_TRUE(shot.IsOk());
    const int inner = hud->GetClientSize().GetWidth() - 2 * hud->Inset();
    // The middle of the bar lies one title line, a gap of 2 and half of the 6 unit bar below the
    // inset. With an inset of 14 and a line height of 16 at 100% scale that is 14 + 16 + 2 + 3 =
    // 35.
    const int barY = hud->Inset() + hud->LineHeight() + hud->FromDIP(2) + hud->FromDIP(6) / 2;
    EXPECT_EQ(cvtest::PixelAt(shot, hud->Inset() + inner / 4, barY), wxColour(224, 175, 104));
    EXPECT_EQ(cvtest::PixelAt(shot, hud->Inset() + inner * 3 / 4, barY), HudTrackColourForTest(m_theme));
    EXPECT_EQ(cvtest::PixelAt(shot, 0, 0), m_theme.border) << "one-pixel border";
}
