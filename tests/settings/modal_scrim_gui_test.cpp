// The modal scrim on the real display. Xvfb has no compositing manager, so
// by default the overlay is the parent's client area darkened by half; with
// a translucent screen pretended, the black overlay comes out opaque, which
// shows exactly where it lies. Either way it covers the client area only,
// sits under the dialog, goes with the modal loop (an exception included),
// leaves no window behind and is dismissed by a real left click only when
// asked.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "app/theme_data.h"
#include "settings/modal_scrim.h"
#include "settings/themed_text_entry_dialog.h"
#include "tests/settings/x_screen.h"
#include "tests/support/gui_test.h"

namespace {

using xscreen::Brightest;
using xscreen::ModalProbe;
using xscreen::ScreenPixel;
using xscreen::XidOf;

// The dimmed colour is the parent's with every channel halved: 200 to 100 and 60 to 30, all even,
// so no rounding is involved. The dialog's colour differs from both, so one pixel tells which
// surface lies on top.
const wxColour kParentColour(200, 60, 60);
const wxColour kDimmedParent(100, 30, 30);
const wxColour kDialogColour(30, 140, 90);
// Differs from wxID_OK and wxID_CANCEL, so a returned result shows whether the probe ended the
// loop or a button or click did.
constexpr int kEndedByTest = 7001;

// The root window's children, bottom to top.
std::vector<Window> StackingOrder() {
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    // Waits until the server has handled the requests already sent; without it the tree could
    // still show the order from before a raise or a map.
    XSync(display, False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    std::vector<Window> order;
    // The list belongs to Xlib, so it is copied before being freed. It is null when the root has
    // no children, and the result is then empty.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) && children) {
        order.assign(children, children + count);
        XFree(children);
    }
    return order;
}

// Gives the position counted from the bottom, or -1 when the window is not a direct child of the
// root. As -1 lies below every real position, a missing scrim or dialog fails the order checks
// instead of passing them.
int StackIndex(const std::vector<Window>& order, Window window) {
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] == window) return static_cast<int>(i);
    return -1;
}

bool IsMappedOnScreen(Window window) {
    return xscreen::ViewableTopLevels().count(xscreen::Hex(window)) > 0;
}

wxWindow* FindScrim(wxWindow* parent) {
    // Destroyed top-level windows stay in their parent's child list until their queued deletion
    // runs. Those already being deleted are passed over, so a scrim that has been taken down
    // counts as gone as soon as the modal call returns.
    for (wxWindow* child : parent->GetChildren())
        if (child->GetName() == "CorvantisModalScrim" && !child->IsBeingDeleted()) return child;
    return nullptr;
}

wxPoint MiddleOf(const wxRect& rect) {
    return wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2);
}

// A parent with a status bar, so its client area is smaller than the
// window, filled with one colour.
class ParentFrame : public wxFrame {
public:
    // Returns only after waiting for the colour to reach the screen, so tests start from a drawn
    // window. The panel is the frame's one ordinary child and is therefore stretched over the
    // whole client area, which leaves the status bar outside it.
    explicit ParentFrame(const wxColour& colour = kParentColour)
        : wxFrame(nullptr, wxID_ANY, "parent", wxPoint(40, 40), wxSize(700, 500)) {
        CreateStatusBar();
        panel = new wxPanel(this);
        panel->SetBackgroundColour(colour);
        Show();
        cvtest::WaitUntil([this, colour] { return ScreenPixel(ClientToScreen(wxPoint(10, 10))) == colour; });
    }
    wxPanel* panel = nullptr;
};

class ColourDialog : public wxDialog {
public:
    explicit ColourDialog(wxWindow* parent)
        : wxDialog(parent, wxID_ANY, "dialog", wxDefaultPosition, wxSize(240, 140)) {
        SetBackgroundColour(kDialogColour);
    }
    // In screen coordinates, as ScreenPixel expects, and worked out afresh on each call because
    // the dialog may be placed only when shown.
    wxPoint Middle() const { return MiddleOf(GetScreenRect()); }
};

// A point of the parent's client area that the centred dialog leaves free.
wxPoint OutsideDialog(wxWindow& parent) {
    return parent.ClientToScreen(wxPoint(12, 12));
}

// A real click through the toolkit's UI action simulator (XTest).
void ClickAt(const wxPoint& at, int button) {
    // The pointer's arrival is allowed to settle before the press, so that the click lands on the
    // window now under it. The final sync pushes the click through to the server before the caller
    // goes on.
    wxUIActionSimulator simulator;
    simulator.MouseMove(at);
    cvtest::Settle();
    simulator.MouseClick(button);
    xscreen::SyncX();
}

class ModalScrimTest : public ::testing::Test {
protected:
    // The screen query is shared by the whole process. Resetting it here, with an empty function
    // standing for the real display, also covers a test that stopped early at a failed assertion.
    void TearDown() override { SetScrimScreenQuery({}); }
    static void PretendTranslucent() {
        SetScrimScreenQuery([](wxWindow*) { return ScrimScreen{true, true}; });
    }
};

}  // namespace

// Both conditions are needed for a translucent overlay, and lacking either one falls back to the
// picture. The darkening is then checked on exact values.
TEST(ScrimChoice, TranslucentOnlyWhereTheScreenBlendsAndOthersDarkenAPicture) {
    const struct {
        bool canSetTransparent, composited;
        ScrimKind kind;
    } cases[] = {{true, true, ScrimKind::Translucent},
                 {true, false, ScrimKind::Snapshot},
                 {false, true, ScrimKind::Snapshot},
                 {false, false, ScrimKind::Snapshot}};
    for (const auto& c : cases)
        EXPECT_EQ(ChooseScrimKind({c.canSetTransparent, c.composited}), c.kind)
            << c.canSetTransparent << c.composited;

    // The channels cover both ends of the range and odd values, to pin down rounding towards zero:
    // 255 becomes 127, 201 becomes 100 and 1 becomes 0. The alpha of 77 has to come through
    // unhalved.
    wxImage image(2, 1);
    image.SetRGB(0, 0, 255, 201, 1);
    image.SetRGB(1, 0, 0, 128, 254);
    image.InitAlpha();
    image.SetAlpha(1, 0, 77);
    const wxImage darker = DarkenedByHalf(image);
    ASSERT_TRUE(darker.IsOk());
    EXPECT_EQ(wxColour(darker.GetRed(0, 0), darker.GetGreen(0, 0), darker.GetBlue(0, 0)),
              wxColour(127, 100, 0));
    EXPECT_EQ(wxColour(darker.GetRed(1, 0), darker.GetGreen(1, 0), darker.GetBlue(1, 0)),
              wxColour(0, 64, 127));
    EXPECT_EQ(darker.GetAlpha(1, 0), 77);
    EXPECT_EQ(image.GetRed(0, 0), 255) << "the source picture is left as it was";
    // An invalid picture yields an invalid picture, which the caller can test for, instead of an
    // assertion inside wxImage.
    EXPECT_FALSE(DarkenedByHalf(wxImage()).IsOk());
}

TEST_F(ModalScrimTest, EachScreenGetsItsScrimOverTheClientAreaOnly) {
    ParentFrame parent;
    const wxRect client(parent.ClientToScreen(wxPoint(0, 0)), parent.GetClientSize());
    // Without this difference in height, a scrim over the whole window could not be told from one
    // over the client area.
    ASSERT_LT(client.height, parent.GetScreenRect().height);
    const struct {
        const char* name;
        std::function<void()> screen;
        wxColour underScrim;
    } cases[] = {
        // Xvfb itself: no compositing manager.
        {"this display", [] { SetScrimScreenQuery({}); }, kDimmedParent},
        {"no compositor", [] { SetScrimScreenQuery([](wxWindow*) {
                                   return ScrimScreen{true, false};
                               }); },
         kDimmedParent},
        {"no translucent windows",
         [] { SetScrimScreenQuery([](wxWindow*) {
                  return ScrimScreen{false, true};
              }); }, kDimmedParent},
        // The overlay asks for half opacity, which only a compositor blends.
        {"translucent", [] { PretendTranslucent(); }, *wxBLACK},
    };
    // The expected colours rest on nothing being blended. A compositor would mix the half-opaque
    // overlay with the parent, and the translucent case would not come out black.
    if (QueryScrimScreen(&parent).composited) GTEST_SKIP() << "this display has a compositing manager";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.screen();
        ColourDialog dialog(&parent);
        // Kept outside the probe so that the last values sampled are still there for the checks
        // and the failure message after the loop has ended.
        wxRect scrimRect;
        wxColour underScrim, inDialog, statusBar;
        ModalProbe probe(dialog, [&] {
            wxWindow* scrim = FindScrim(&parent);
            if (!scrim || !dialog.IsShownOnScreen()) return false;
            scrimRect = scrim->GetScreenRect();
            underScrim = ScreenPixel(OutsideDialog(parent));
            inDialog = ScreenPixel(dialog.Middle());
            // GetBottom() is the last row inside the client area, so adding 4 lands four rows
            // below it, on the status bar.
            statusBar = ScreenPixel(wxPoint(client.x + 12, client.GetBottom() + 4));
            // Painting may lag behind showing, so the probe keeps sampling until both colours are
            // right. Ending on the first sight of the scrim could catch a half-drawn screen.
            if (inDialog != kDialogColour || underScrim != c.underScrim) return false;
            dialog.EndModal(kEndedByTest);
            return true;
        });
        EXPECT_EQ(CvShowModalWithScrim(&parent, &dialog, false), kEndedByTest)
            << "under the scrim " << underScrim.GetAsString(wxC2S_HTML_SYNTAX) << ", dialog "
            << inDialog.GetAsString(wxC2S_HTML_SYNTAX);
        EXPECT_EQ(scrimRect, client);
        EXPECT_EQ(underScrim, c.underScrim);
        EXPECT_EQ(inDialog, kDialogColour);
        EXPECT_NE(statusBar, c.underScrim) << "the status bar lies outside the client area";
        EXPECT_EQ(FindScrim(&parent), nullptr);
    }
}

// One dialog shown three times: the show handlers that earlier calls left
// bound must not disturb a later call's scrim.
TEST_F(ModalScrimTest, ScrimSitsUnderTheDialogAndGoesWithTheLoopCallAfterCall) {
    ParentFrame parent;
    for (const bool translucent : {false, true}) {
        if (translucent)
            PretendTranslucent();
        else
            SetScrimScreenQuery({});
        // One dialog serves all three calls of a round; a fresh one per call would carry no
        // handlers over from the earlier calls.
        ColourDialog dialog(&parent);
        int call = 0;
        // The call with the dialog already visible sits between two where the modal loop does the
        // showing, so the third runs after both routes have left their traces on the dialog.
        for (const bool shownBefore : {false, true, false}) {
            SCOPED_TRACE(std::string(translucent ? "translucent" : "snapshot") + ", call " +
                         std::to_string(++call) +
                         (shownBefore ? ", dialog already shown" : ", dialog shown by the modal loop"));
            if (shownBefore) {
                dialog.Show();
                cvtest::WaitUntil([&] { return ScreenPixel(dialog.Middle()) == kDialogColour; });
            }
            // The X id is noted while the scrim exists. Afterwards the wx object may be gone, but
            // the id can still be looked up among the mapped windows.
            Window scrimId = 0;
            int parentAt = -1, scrimAt = -1, dialogAt = -1;
            ModalProbe probe(dialog, [&] {
                wxWindow* scrim = FindScrim(&parent);
                // Seeing the dialog's own colour in its middle shows that it is painted and not
                // covered, so the stacking order is read only once it has come up.
                if (!scrim || !dialog.IsShownOnScreen() || ScreenPixel(dialog.Middle()) != kDialogColour)
                    return false;
                scrimId = XidOf(scrim);
                const std::vector<Window> order = StackingOrder();
                parentAt = StackIndex(order, XidOf(&parent));
                scrimAt = StackIndex(order, scrimId);
                dialogAt = StackIndex(order, XidOf(&dialog));
                dialog.EndModal(kEndedByTest);
                return true;
            });
            EXPECT_EQ(CvShowModalWithScrim(&parent, &dialog, false), kEndedByTest);
            // A scrim that was not found would leave the id at 0, and the check that it is no
            // longer mapped would then pass without proving anything.
            ASSERT_NE(scrimId, 0u);
            EXPECT_FALSE(IsMappedOnScreen(scrimId)) << "the overlay outlived the modal loop";
            EXPECT_EQ(FindScrim(&parent), nullptr);
            EXPECT_LT(parentAt, scrimAt);
            EXPECT_LT(scrimAt, dialogAt);
        }
    }
}

TEST_F(ModalScrimTest, ExceptionInsideTheModalLoopStillTakesTheScrimDown) {
    PretendTranslucent();
    ParentFrame parent;
    ColourDialog dialog(&parent);
    auto* button = new wxButton(&dialog, wxID_ANY, "throw");
    // Stands for any handler that fails while the dialog is modal; the exception has to come out
    // of the modal call with the scrim already taken down.
    button->Bind(wxEVT_BUTTON, [](wxCommandEvent&) { throw std::runtime_error("handler failed"); });
    Window scrimId = 0;
    ModalProbe probe(dialog, [&] {
        wxWindow* scrim = FindScrim(&parent);
        if (!scrim) return false;
        scrimId = XidOf(scrim);
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        // HandleWindowEvent hands an exception to wx's own main-loop handling, as for an event
        // from the toolkit, instead of letting it escape into the probe. That is how it ends the
        // modal loop and surfaces from the call below.
        button->HandleWindowEvent(click);
        return true;
    });
    EXPECT_THROW(CvShowModalWithScrim(&parent, &dialog, false), std::runtime_error);
    ASSERT_NE(scrimId, 0u);
    EXPECT_FALSE(IsMappedOnScreen(scrimId));
    EXPECT_EQ(FindScrim(&parent), nullptr);
}

// The themed prompt over a white window: dimmed while it runs, white again
// and no window left over afterwards, whether it ended normally or by its
// handler throwing.
TEST_F(ModalScrimTest, TextEntryOverAWhiteFrameDimsItAndLeavesNothingBehind) {
    ParentFrame parent(*wxWHITE);
    const wxPoint probePoint = OutsideDialog(parent);
    ASSERT_EQ(ScreenPixel(probePoint), *wxWHITE);
    for (const bool handlerThrows : {false, true}) {
        SCOPED_TRACE(handlerThrows ? "the Cancel handler throws" : "cancelled");
        // Taken before the dialog is built, so the parent is already counted and whatever is new
        // afterwards belongs to this round.
        const std::set<std::string> before = xscreen::ViewableTopLevels();
        CvThemedTextEntryDialog dialog(&parent, ThemeByName("nord"), "New Skill", "Skill name:", "Create");
        wxButton* cancel = dynamic_cast<wxButton*>(dialog.FindWindow(wxID_CANCEL));
        ASSERT_NE(cancel, nullptr);
        // Bound to the button itself, so it runs and throws before the event can travel up to the
        // dialog, and the dialog gets no chance to end the loop in the ordinary way.
        if (handlerThrows)
            cancel->Bind(wxEVT_BUTTON, [](wxCommandEvent&) { throw std::runtime_error("handler failed"); });
        // Starts at full brightness, so a probe that took no sample fails the limit below. White
        // halved is 127, and 140 leaves a small margin above that.
        int dimmed = 255;
        size_t windowsDuring = 0;
        ModalProbe probe(dialog, [&] {
            if (!dialog.IsShownOnScreen()) return false;
            dimmed = Brightest(ScreenPixel(probePoint));
            if (dimmed > 140) return false;
            windowsDuring = xscreen::NewTopLevels(before).size();
            cvtest::ClickButton(cancel);
            return true;
        });
        if (handlerThrows) {
            EXPECT_THROW(CvShowModalWithScrim(&parent, &dialog, false), std::runtime_error);
        } else {
            EXPECT_EQ(CvShowModalWithScrim(&parent, &dialog, false), wxID_CANCEL);
        }
        // Checked for both endings: an exception must not leave the dialog visible or still marked
        // as modal.
        EXPECT_FALSE(dialog.IsShown());
        EXPECT_FALSE(dialog.IsModal());
        EXPECT_LE(dimmed, 140);
        EXPECT_GE(windowsDuring, 2u) << "the dialog and the scrim were counted while shown";
        // The area under the scrim is redrawn by events that run after the call returns, so white
        // is waited for before it is checked.
        cvtest::WaitUntil([&] { return ScreenPixel(probePoint) == *wxWHITE; });
        EXPECT_EQ(ScreenPixel(probePoint), *wxWHITE);
        EXPECT_EQ(xscreen::NewTopLevels(before), std::vector<std::string>{});
    }
}

// The picture is of the window as it looks: a window shown a moment ago,
// or one whose layout just changed, has not been allocated yet, and drawing
// it then gave an all-black picture, shown as a black sheet.
TEST_F(ModalScrimTest, AWindowJustShownOrRelaidOutIsDimmedAsItLooks) {
    for (const bool relaidOut : {false, true}) {
        SCOPED_TRACE(relaidOut ? "a child moved just before" : "shown just before");
        // A plain frame is used because ParentFrame waits in its constructor until it is painted,
        // which would remove the very state being tested.
        wxFrame parent(nullptr, wxID_ANY, "parent", wxPoint(40, 40), wxSize(700, 500));
        auto* panel = new wxPanel(&parent);
        panel->SetBackgroundColour(kParentColour);
        auto* moved = new wxPanel(panel, wxID_ANY, wxPoint(300, 300), wxSize(40, 40));
        moved->SetBackgroundColour(kDialogColour);
        parent.Show();
        // The first layout is allowed to reach the screen here, so that the move just below is the
        // one change still pending when the picture is taken. In the other round nothing is waited
        // for at all.
        if (relaidOut) {
            cvtest::WaitUntil([&] { return ScreenPixel(OutsideDialog(parent)) == kParentColour; },
                              std::chrono::milliseconds(3000));
            // The child stays far from the sampled corner at (12, 12), so the move forces a new
            // layout without changing the colour expected there.
            moved->SetSize(wxRect(320, 320, 60, 60));
        }
        ColourDialog dialog(&parent);
        wxColour underScrim;
        ModalProbe probe(dialog, [&] {
            if (!FindScrim(&parent) || !dialog.IsShownOnScreen()) return false;
            underScrim = ScreenPixel(OutsideDialog(parent));
            // An all-black picture would give black here and keep the probe going; only the exact
            // halved colour ends it with success.
            if (underScrim != kDimmedParent) return false;
            dialog.EndModal(kEndedByTest);
            return true;
        });
        EXPECT_EQ(CvShowModalWithScrim(&parent, &dialog, false), kEndedByTest);
        EXPECT_EQ(underScrim, kDimmedParent) << underScrim.GetAsString(wxC2S_HTML_SYNTAX);
    }
}

// A window that draws nothing but black gives no true picture: the dialog
// comes up with no scrim at all rather than over a black sheet.
TEST_F(ModalScrimTest, NoTruePictureShowsTheDialogWithoutScrim) {
    ParentFrame parent(*wxBLACK);
    ColourDialog dialog(&parent);
    // Counts only the polls made once the dialog is painted, so a slow start does not use up the
    // observation time.
    int shownTicks = 0;
    bool scrimSeen = false;
    ModalProbe probe(dialog, [&] {
        if (!dialog.IsShownOnScreen() || ScreenPixel(dialog.Middle()) != kDialogColour) return false;
        // Accumulates over every poll, so a scrim that appeared briefly and went away again is
        // still caught.
        scrimSeen = scrimSeen || FindScrim(&parent) != nullptr;
        // Long past the tries for a picture.
        if (++shownTicks < 300) return false;
        dialog.EndModal(kEndedByTest);
        return true;
    });
    EXPECT_EQ(CvShowModalWithScrim(&parent, &dialog, false), kEndedByTest);
    EXPECT_FALSE(scrimSeen);
}

// A parent without any area leaves nothing to cover, yet the dialog must still run as usual:
// typing, pressing OK and reading the value afterwards are all exercised.
TEST_F(ModalScrimTest, ParentOfSizeZeroShowsTheDialogWithoutScrim) {
    ParentFrame frame;
    auto* empty = new wxPanel(frame.panel, wxID_ANY, wxPoint(0, 0), wxSize(0, 0));
    ASSERT_EQ(empty->GetClientSize(), wxSize(0, 0));
    CvThemedTextEntryDialog dialog(empty, ThemeByName("dark"), "Name", "Name:", "Create");
    bool scrimSeen = false;
    ModalProbe probe(dialog, [&] {
        if (!dialog.IsShownOnScreen()) return false;
        // Looks at each level from the empty panel up to the frame, since a scrim hung on an
        // ancestor would be just as wrong as one on the panel itself.
        scrimSeen = FindScrim(empty) != nullptr || FindScrim(frame.panel) != nullptr || FindScrim(&frame);
        dialog.TextField()->SetValue("kept");
        cvtest::ClickButton(dialog.OkButton());
        return true;
    });
    EXPECT_EQ(CvShowModalWithScrim(empty, &dialog, false), wxID_OK);
    EXPECT_FALSE(scrimSeen);
    EXPECT_EQ(dialog.GetValue(), "kept");
}

// The first four rows use the picture scrim and the last two the translucent one. A left click
// with dismissal on closes in both; the other buttons, or a left click with dismissal off, leave
// the dialog open.
TEST_F(ModalScrimTest, OnlyARealLeftClickOnTheScrimClosesAndOnlyWhenAsked) {
    ParentFrame parent;
    const struct {
        bool translucent;
        bool dismiss;
        int button;
        bool closes;
    } cases[] = {{false, true, wxMOUSE_BTN_LEFT, true},    {false, true, wxMOUSE_BTN_RIGHT, false},
                 {false, true, wxMOUSE_BTN_MIDDLE, false}, {false, false, wxMOUSE_BTN_LEFT, false},
                 {true, true, wxMOUSE_BTN_LEFT, true},     {true, true, wxMOUSE_BTN_RIGHT, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.translucent ? "translucent" : "snapshot") + ", dismiss " +
                     std::to_string(c.dismiss) + ", button " + std::to_string(c.button));
        if (c.translucent)
            PretendTranslucent();
        else
            SetScrimScreenQuery({});
        CvThemedTextEntryDialog dialog(&parent, ThemeByName("nord"), "Image", "Look:", "OK");
        int clickedAt = -1;
        int ticks = 0;
        // Works in two phases: wait for the scrim and click once, then give that click time to
        // act. If it closes the dialog, the loop ends with wxID_CANCEL before the probe reaches
        // its own EndModal.
        ModalProbe probe(dialog, [&] {
            ++ticks;
            if (clickedAt < 0) {
                // The undimmed parent's brightest channel is 200. Under the picture scrim it is
                // 100 and under the opaque black overlay 0, so one limit of 140 serves both kinds.
                if (!FindScrim(&parent) || !dialog.IsShownOnScreen() ||
                    Brightest(ScreenPixel(OutsideDialog(parent))) > 140)
                    return false;
                ClickAt(OutsideDialog(parent), c.button);
                // Returning false after this lets the modal loop deliver the click. Clicked at
                // tick 12, for example, the dialog is ended by the probe at tick 42 at the
                // earliest.
                clickedAt = ticks;
                return false;
            }
            // A click that closes has had its turn well before this.
            if (ticks - clickedAt < 30) return false;
            dialog.EndModal(kEndedByTest);
            return true;
        });
        // The result alone tells the outcomes apart: wxID_CANCEL means that the click closed the
        // dialog, kEndedByTest that it was still open when the waiting was over.
        EXPECT_EQ(CvShowModalWithScrim(&parent, &dialog, c.dismiss), c.closes ? wxID_CANCEL : kEndedByTest);
    }
}
