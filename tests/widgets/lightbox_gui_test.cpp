// The image lightbox: fitting, caption, closing keys and clicks, actions.
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include "app/path_helpers.h"
#include "tests/support/gui_test.h"
#include "widgets/image_lightbox.h"

namespace {

using cvtest::Settle;
using cvtest::WaitUntil;

// Tests the lightbox at three levels: the pure sizing functions, a dialog object inspected without
// being shown, and a dialog running its modal loop while synthetic events are sent to it. The
// fixture supplies a parent frame with a known client area, since picture sizes follow from it.
// RunModal drives the third level and hands back the dialog's return code, by which the tests tell
// a key, a click, their own ending and a timeout apart. The last test replaces the modal loop with
// a runner of its own.
class LightboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_frame = new wxFrame(nullptr, wxID_ANY, "parent", wxPoint(10, 10), wxSize(1000, 800));
        // Sets the client area itself, so that window decorations cannot change the 1000 x 800
        // from which the expected picture sizes are worked out.
        m_frame->SetClientSize(1000, 800);
        m_frame->Show();
        WaitUntil([&] { return m_frame->IsShownOnScreen(); });
    }
    void TearDown() override {
        m_frame->Destroy();
        Settle();
    }

    // A plain fill is enough, because the tests look at the picture's size and not at its content.
    static wxImage Image(int w, int h) {
        wxImage image(w, h);
        image.SetRGB(wxRect(0, 0, w, h), 200, 30, 30);
        return image;
    }

    // Runs the dialog modally; `during` runs once the loop is up. A stuck
    // dialog ends with -1 after a few seconds instead of hanging the test.
    int RunModal(ImageLightboxDialog& dialog, std::function<void()> during) {
        // Local to the call, so the timer stops when RunModal returns and cannot fire into a
        // dialog that has gone.
        wxTimer guard;
        guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            // EndModal is valid only inside a modal loop, and the dialog may already be closing
            // when the timer fires.
            if (dialog.IsModal()) dialog.EndModal(-1);
        });
        guard.StartOnce(4000);
        // CallAfter only queues the function, and ShowModal's loop then runs it. Calling it
        // directly would act on a dialog that is not yet modal. The dialog is captured by
        // reference, which is sound because ShowModal blocks until it ends.
        dialog.CallAfter([&, during] {
            Settle();
            during();
        });
        return dialog.ShowModal();
    }

    wxFrame* m_frame = nullptr;
    const wxColour m_bg{20, 20, 20};
    const wxColour m_fg{241, 240, 230};
};

}  // namespace

TEST(LightboxFitting, Table) {
    // 88 percent of the parent, less the reserved height: 1000 gives 880, and 800 gives 704 - 76 =
    // 628. The third row falls back to the floor of 320 x 240, since 88 percent of 100 x 90 is far
    // below it.
    EXPECT_EQ(LightboxMaxPictureSize(wxSize(1000, 800), 76), wxSize(880, 628));
    EXPECT_EQ(LightboxMaxPictureSize(wxSize(1000, 800), 48), wxSize(880, 656));
    EXPECT_EQ(LightboxMaxPictureSize(wxSize(100, 90), 76), wxSize(320, 240));
    EXPECT_EQ(LightboxMaxPictureSize(wxSize(1001, 801), 0), wxSize(880, 704));  // truncated percentages
    // The tighter side sets the scale and the other is truncated: 880 / 3000 makes 2000 into
    // 586.67, so 586.
    EXPECT_EQ(FitLightboxPicture(wxSize(3000, 2000), wxSize(880, 628)), wxSize(880, 586));
    EXPECT_EQ(FitLightboxPicture(wxSize(1000, 3000), wxSize(880, 628)), wxSize(209, 628));
    EXPECT_EQ(FitLightboxPicture(wxSize(300, 200), wxSize(880, 628)), wxSize(300, 200));  // never grown
    // Scaled by 320 / 20000 the height of 2 would come to 0, so it is held at 1 to keep a valid
    // bitmap.
    EXPECT_EQ(FitLightboxPicture(wxSize(20000, 2), wxSize(320, 240)), wxSize(320, 1));
    EXPECT_EQ(LightboxCaptionText("cat.png", wxSize(3000, 2000)), "cat.png  \xC2\xB7  3000 \xC3\x97 2000");
}

TEST_F(LightboxTest, LayoutFitsTheParentAndReportsTheOriginalSize) {
    ImageLightboxDialog dialog(m_frame, Image(3000, 2000), m_bg, m_fg, "cat.png", {});
    EXPECT_EQ(dialog.Picture()->GetBitmap().GetSize(), wxSize(880, 586));
    ASSERT_NE(dialog.CaptionLine(), nullptr);
    EXPECT_EQ(WxToUtf8(dialog.CaptionLine()->GetLabel()), "cat.png  \xC2\xB7  3000 \xC3\x97 2000");
    EXPECT_LE(dialog.CaptionLine()->GetSize().x, 880);
    EXPECT_EQ(WxToUtf8(dialog.CloseMark()->GetLabel()), "\xE2\x9C\x95");
    EXPECT_EQ(dialog.CloseMark()->GetToolTipText(), "Close (Esc)");
    // Halfway between the two colours, rounded down: (20 + 241) / 2 = 130 for red and (20 + 230) /
    // 2 = 125 for blue.
    EXPECT_EQ(dialog.MutedColour(), wxColour(130, 130, 125));
    EXPECT_EQ(dialog.CloseMark()->GetForegroundColour(), dialog.MutedColour());
    EXPECT_EQ(dialog.GetBackgroundColour(), m_bg);
    EXPECT_TRUE(dialog.GetTitle().empty());

    ImageLightboxDialog bare(m_frame, Image(3000, 2000), m_bg, m_fg, "", {});
    EXPECT_EQ(bare.CaptionLine(), nullptr);
    EXPECT_EQ(bare.Picture()->GetBitmap().GetSize(), wxSize(880, 586));  // 656 high allowed, width decides

    wxFrame* tiny = new wxFrame(nullptr, wxID_ANY, "tiny", wxDefaultPosition, wxSize(150, 120));
    ImageLightboxDialog small(tiny, Image(3000, 2000), m_bg, m_fg, "x", {});
    // The parent is so small that the 320 x 240 floor applies; 2000 * 320 / 3000 is 213.33, cut to
    // 213.
    EXPECT_EQ(small.Picture()->GetBitmap().GetSize(), wxSize(320, 213));
    // The frame is only queued for deletion here, so its child dialog on the stack is destroyed
    // first, at the end of the scope.
    tiny->Destroy();
}

TEST_F(LightboxTest, KeysAndClicksClose) {
    for (int key : {WXK_ESCAPE, WXK_RETURN, WXK_SPACE, WXK_NUMPAD_ENTER}) {
        ImageLightboxDialog dialog(m_frame, Image(200, 100), m_bg, m_fg, "a", {});
        int code = RunModal(dialog, [&] {
            wxKeyEvent event(wxEVT_CHAR_HOOK);
            event.m_keyCode = key;
            event.SetEventObject(&dialog);
            dialog.GetEventHandler()->ProcessEvent(event);
        });
        EXPECT_EQ(code, wxID_CANCEL) << key;
    }
    {
        // Other keys pass on; the dialog stays open until the guard ends it.
        ImageLightboxDialog dialog(m_frame, Image(200, 100), m_bg, m_fg, "a", {});
        int code = RunModal(dialog, [&] {
            wxKeyEvent event(wxEVT_CHAR_HOOK);
            event.m_keyCode = 'A';
            dialog.GetEventHandler()->ProcessEvent(event);
            // Lets a close that the key might have queued take effect before the dialog is ended
            // with 42. A key that closed it would show as another code.
            Settle();
            if (dialog.IsModal()) dialog.EndModal(42);
        });
        EXPECT_EQ(code, 42);
    }
    {
        ImageLightboxDialog dialog(m_frame, Image(200, 100), m_bg, m_fg, "a", {});
        int code = RunModal(dialog, [&] {
            wxMouseEvent up(wxEVT_LEFT_UP);
            // Sent to the picture's own handler, as a click lands on the child control and not on
            // the dialog.
            up.SetEventObject(dialog.Picture());
            dialog.Picture()->GetEventHandler()->ProcessEvent(up);
        });
        EXPECT_EQ(code, wxID_OK);
    }
    {
        ImageLightboxDialog dialog(m_frame, Image(200, 100), m_bg, m_fg, "a", {});
        int code = RunModal(dialog, [&] { dialog.Close(); });
        EXPECT_EQ(code, wxID_CANCEL);
    }
    // A click outside a modal loop does nothing.
    ImageLightboxDialog idle(m_frame, Image(200, 100), m_bg, m_fg, "a", {});
    // This dialog never entered ShowModal, so the handler must not reach EndModal, which is valid
    // only in a modal loop.
    wxMouseEvent up(wxEVT_LEFT_UP);
    idle.CloseMark()->GetEventHandler()->ProcessEvent(up);
    EXPECT_FALSE(idle.IsModal());
}

TEST_F(LightboxTest, RightClickRunsAnActionAndStaysOpen) {
    int saved = 0;
    int shown = 0;
    std::vector<std::string> labels;
    ImageLightboxDialog dialog(
        m_frame, Image(200, 100), m_bg, m_fg, "a",
        {{"Save image as...", [&] { ++saved; }}, {"Show in folder", [&] { ++shown; }}});
    // Stands in for the popup menu, which would wait for a user. It records each entry with its id
    // and returns the chosen id; ids start at 1, so 2 picks the second action.
    dialog.m_chooseFromMenu = [&](wxWindow*, wxMenu& menu) {
        for (size_t i = 0; i < menu.GetMenuItemCount(); ++i) {
            wxMenuItem* item = menu.FindItemByPosition(i);
            labels.push_back(WxToUtf8(item->GetItemLabelText()) + "#" + std::to_string(item->GetId()));
        }
        return 2;
    };
    bool openAfterAction = false;
    int code = RunModal(dialog, [&] {
        wxContextMenuEvent event(wxEVT_CONTEXT_MENU, dialog.Picture()->GetId(), wxPoint(30, 30));
        event.SetEventObject(dialog.Picture());
        dialog.Picture()->GetEventHandler()->ProcessEvent(event);
        Settle();
        // Read inside the loop, because after the EndModal below it would be false in any case.
        openAfterAction = dialog.IsModal();
        dialog.EndModal(7);
    });
    EXPECT_EQ(code, 7);
    EXPECT_TRUE(openAfterAction);
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(labels, (std::vector<std::string>{"Save image as...#1", "Show in folder#2"}));

    // Without actions there is no menu at all.
    ImageLightboxDialog plain(m_frame, Image(20, 10), m_bg, m_fg, "", {});
    bool asked = false;
    plain.m_chooseFromMenu = [&](wxWindow*, wxMenu&) {
        asked = true;
        return 1;
    };
    wxContextMenuEvent event(wxEVT_CONTEXT_MENU, plain.GetId(), wxPoint(5, 5));
    event.SetEventObject(&plain);
    plain.GetEventHandler()->ProcessEvent(event);
    EXPECT_FALSE(asked);
}

TEST_F(LightboxTest, ShowingGoesThroughTheModalRunner) {
    wxWindow* seenParent = nullptr;
    bool clickCloses = false;
    wxSize pictureSize;
    // Returns at once instead of running a loop. The picture's size is copied here because the
    // test has no hold on the dialog once the call is over.
    const LightboxModalRunner runner = [&](wxWindow* parent, wxDialog* dialog, bool closes) {
        seenParent = parent;
        clickCloses = closes;
        pictureSize = static_cast<ImageLightboxDialog*>(dialog)->Picture()->GetBitmap().GetSize();
        return wxID_OK;
    };
    CvShowImageLightbox(m_frame, Image(50, 40), m_bg, m_fg, "x", {}, runner);
    EXPECT_EQ(seenParent, m_frame);
    EXPECT_TRUE(clickCloses);
    EXPECT_EQ(pictureSize, wxSize(50, 40));

    // Cleared so that a null afterwards proves the runner was not called for the invalid image.
    seenParent = nullptr;
    CvShowImageLightbox(m_frame, wxImage(), m_bg, m_fg, "x", {}, runner);  // bell only
    EXPECT_EQ(seenParent, nullptr);
}
