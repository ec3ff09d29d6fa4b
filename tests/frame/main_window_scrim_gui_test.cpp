// The scrim over the real main window, on Xvfb with no compositor: the dim
// is a picture of the window as it looks (transcript, header, composer),
// never a black sheet, both at the first start (the downloader over a window
// that has not drawn yet) and for a press and release with no gap between
// them on the cogwheel. The header's title beside the dialog must read as
// dimmed text: its brightest pixel about half its colour, far from black.
// CV_SAVE_SHOTS names a folder for the screenshots.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "frame/my_frame.h"
#include "models/dialogs/model_downloader_dialog.h"
#include "settings/about_dialog.h"
#include "settings/modal_scrim.h"
#include "settings/settings_dialog.h"
#include "tests/frame/switcher_window_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/widgets/screen_grab.h"

using cvtest::SwitcherWindowTest;

namespace {

constexpr int kSeen = 7101;
constexpr int kGaveUp = 7102;

int Brightest(const wxColour& colour) {
    return std::max({int(colour.Red()), int(colour.Green()), int(colour.Blue())});
}

int BrightestIn(const wxImage& image) {
    int brightest = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            brightest = std::max(brightest, Brightest(cvtest::PixelAt(image, x, y)));
    return brightest;
}

wxStaticText* FindLabel(wxWindow* root, const wxString& text) {
    for (wxWindow* child : root->GetChildren()) {
        if (auto* label = dynamic_cast<wxStaticText*>(child); label && label->GetLabel() == text)
            return label;
        if (wxStaticText* found = FindLabel(child, text)) return found;
    }
    return nullptr;
}

bool HasScrim(wxWindow* frame) {
    for (wxWindow* child : frame->GetChildren())
        if (child->GetName() == "CorvantisModalScrim" && child->IsShownOnScreen()) return true;
    return false;
}

// What the screen showed of the header's title while the dialog ran.
struct DimSeen {
    bool scrim = false;
    int titleBrightest = -1;
    int titleColour = 0;
};

// Runs `dialog` modally over the real scrim, as the product's UiServices
// does, and looks at the title until it reads as dimmed text. A black sheet
// (or no dim at all) never does, and the look gives up after a long while.
int ShowOverScrimAndLook(MyFrame* frame, wxDialog& dialog, DimSeen& seen, const char* shotName) {
    wxStaticText* title = FindLabel(frame, "Corvantis");
    EXPECT_NE(title, nullptr);
    if (!title) return wxID_CANCEL;
    seen.titleColour = Brightest(title->GetForegroundColour());
    int ticks = 0;
    wxTimer look;
    // One look at a time, each some while after the last: a screen grab
    // takes longer than a frame, and a timer always due would starve the
    // toolkit's painting, which runs at a lower priority.
    auto again = [&look] { look.StartOnce(100); };
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!dialog.IsModal()) return again();
        if (++ticks > 300) return dialog.EndModal(kGaveUp);
        if (!dialog.IsShownOnScreen() || !HasScrim(frame)) return again();
        seen.scrim = true;
        const wxRect area = title->GetScreenRect();
        if (area.Intersects(dialog.GetScreenRect())) return again();
        seen.titleBrightest = BrightestIn(cvtest::GrabScreenRect(area));
        const bool dimmed = seen.titleBrightest >= seen.titleColour * 35 / 100 &&
                            seen.titleBrightest <= seen.titleColour * 65 / 100;
        if (!dimmed) return again();
        if (const char* folder = std::getenv("CV_SAVE_SHOTS"))
            cvtest::GrabScreenRect(frame->GetScreenRect())
                .SaveFile(std::string(folder) + "/" + shotName, wxBITMAP_TYPE_PNG);
        dialog.EndModal(kSeen);
    });
    again();
    return CvShowModalWithScrim(frame, &dialog, false);
}

void ExpectDimmedTitle(const DimSeen& seen) {
    EXPECT_TRUE(seen.scrim) << "no scrim came up over the window";
    EXPECT_GE(seen.titleBrightest, seen.titleColour * 35 / 100)
        << "the title beside the dialog is (nearly) black: brightest pixel " << seen.titleBrightest
        << " of a title drawn at " << seen.titleColour;
    EXPECT_LE(seen.titleBrightest, seen.titleColour * 65 / 100)
        << "the title beside the dialog is not dimmed: brightest pixel " << seen.titleBrightest << " of "
        << seen.titleColour;
}

}  // namespace

TEST_F(SwitcherWindowTest, TheFirstStartDownloaderDimsAPictureOfTheFreshWindow) {
    SetFirstRunPending();
    DimSeen seen;
    int result = 0;
    m_ui.ReplyModal([&](wxDialog& dialog) {
        EXPECT_NE(dynamic_cast<ModelDownloaderDialog*>(&dialog), nullptr);
        result = ShowOverScrimAndLook(m_frame, dialog, seen, "first_start_downloader.png");
        return wxID_CANCEL;
    });
    m_frame = NewWindow();
    m_frame->Show(true);
    ASSERT_TRUE(cvtest::WaitUntil([&] { return result != 0; }, std::chrono::milliseconds(20000)));
    EXPECT_EQ(result, kSeen);
    ExpectDimmedTitle(seen);
}

TEST_F(SwitcherWindowTest, SettingsFromAQuickClickOnTheCogwheelDimsThePictureOfTheWindow) {
    m_frame = NewWindow();
    m_frame->Show(true);
    wxStaticText* title = FindLabel(m_frame, "Corvantis");
    ASSERT_NE(title, nullptr);
    // The window has drawn and settled: its title shows on the screen.
    ASSERT_TRUE(cvtest::WaitUntil(
        [&] {
            return BrightestIn(cvtest::GrabScreenRect(title->GetScreenRect())) >
                   Brightest(title->GetForegroundColour()) * 80 / 100;
        },
        std::chrono::milliseconds(10000)));
    DimSeen seen;
    int result = 0;
    m_ui.ReplyModal([&](wxDialog& dialog) {
        EXPECT_NE(dynamic_cast<SettingsDialog*>(&dialog), nullptr);
        result = ShowOverScrimAndLook(m_frame, dialog, seen, "settings_quick_click.png");
        return wxID_CANCEL;
    });
    wxButton* cogwheel = m_frame->ButtonSet().settings;
    const wxRect button = cogwheel->GetScreenRect();
    wxUIActionSimulator pointer;
    pointer.MouseMove(button.x + button.width / 2, button.y + button.height / 2);
    cvtest::Settle();
    // Press and release sent together, as `xdotool click 1` or a touchpad tap does.
    pointer.MouseClick();
    ASSERT_TRUE(cvtest::WaitUntil([&] { return result != 0; }, std::chrono::milliseconds(20000)));
    EXPECT_EQ(result, kSeen);
    ExpectDimmedTitle(seen);
}

// About over the real scrim, run with the dismiss flag the window asked
// for, gets a real left click on the scrim beside it once the scrim is up:
// the box stays open. With dismissing asked, the same click closes it, so
// the click is known to land on the scrim.
TEST_F(SwitcherWindowTest, AClickOnTheScrimBesideTheAboutBoxLeavesItOpen) {
    for (const bool forceDismiss : {false, true}) {
        SCOPED_TRACE(forceDismiss ? "dismissing asked" : "as the window asks");
        // Each round in a window of its own: in the one window a second
        // box's scrim was not given the press after the first box closed.
        if (m_frame) CloseWindow(m_frame);
        m_frame = NewWindow();
        m_frame->Show(true);
        CV_ASSERT_SETTLED();
        int result = 0;
        bool askedToDismiss = true;
        m_ui.ReplyModal([&](wxDialog& dialog) {
            EXPECT_NE(dynamic_cast<CvAboutDialog*>(&dialog), nullptr);
            askedToDismiss = m_ui.modals.back().dismissOnClick;
            bool clicked = false;
            int ticks = 0;
            wxTimer step;
            step.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
                if (!dialog.IsModal()) return;
                if (++ticks > 300) return dialog.EndModal(kGaveUp);
                if (!clicked) {
                    if (!dialog.IsShownOnScreen() || !HasScrim(m_frame)) {
                        step.StartOnce(50);
                        return;
                    }
                    const wxPoint beside = m_frame->ClientToScreen(wxPoint(12, 12));
                    if (dialog.GetScreenRect().Contains(beside)) return dialog.EndModal(kGaveUp);
                    wxUIActionSimulator pointer;
                    // The pointer comes to the spot, as a hand's does: the
                    // last round may have left it there already.
                    pointer.MouseMove(beside + wxPoint(6, 6));
                    cvtest::Settle();
                    pointer.MouseMove(beside);
                    cvtest::Settle();
                    pointer.MouseClick();
                    clicked = true;
                }
                // Everything the click queued has been handled: the box is
                // still modal, or the click closed it.
                cvtest::Settle();
                if (dialog.IsModal()) dialog.EndModal(kSeen);
            });
            step.StartOnce(50);
            result = CvShowModalWithScrim(m_frame, &dialog, forceDismiss || askedToDismiss);
            return result;
        });
        cvtest::ClickButton(m_frame->ButtonSet().about);
        EXPECT_FALSE(askedToDismiss);
        EXPECT_EQ(result, forceDismiss ? wxID_CANCEL : kSeen);
    }
}
