// The modal scrim on the real display: no overlay where the screen cannot
// blend it (Xvfb has no compositing manager) and the dialog is there to see;
// with the overlay forced, it covers the parent's client area only, sits
// under the dialog, goes with the modal loop (an exception included) and is
// dismissed by a left click only when asked.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include "settings/modal_scrim.h"
#include "tests/support/gui_test.h"

// After the toolkit's headers: X11's macros clash with names used there.
#include <gtk/gtk.h>
#include <gdk/gdkx.h>

namespace {

const wxColour kParentColour(200, 60, 60);
const wxColour kDialogColour(30, 140, 90);
constexpr int kEndedByTest = 7001;
constexpr int kTimedOut = 7002;

Display* XDisplay() {
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

Window XidOf(wxWindow* window) {
    GdkWindow* native = window && window->GetHandle() ? gtk_widget_get_window(window->GetHandle()) : nullptr;
    return native ? GDK_WINDOW_XID(native) : 0;
}

// The root window's children, bottom to top.
std::vector<Window> StackingOrder() {
    Display* display = XDisplay();
    XSync(display, False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    std::vector<Window> order;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) && children) {
        order.assign(children, children + count);
        XFree(children);
    }
    return order;
}

int StackIndex(const std::vector<Window>& order, Window window) {
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] == window) return static_cast<int>(i);
    return -1;
}

bool IsMappedOnScreen(Window window) {
    Display* display = XDisplay();
    XSync(display, False);
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    XWindowAttributes attributes{};
    const bool viewable =
        XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
    gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
    return viewable;
}

// What the screen shows at `point`, read from the root window.
wxColour ScreenPixel(const wxPoint& point) {
    Display* display = XDisplay();
    XSync(display, False);
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), point.x, point.y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return wxColour();
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return wxColour((pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff);
}

wxWindow* FindScrim(wxWindow* parent) {
    for (wxWindow* child : parent->GetChildren())
        if (child->GetName() == "CorvantisModalScrim" && !child->IsBeingDeleted()) return child;
    return nullptr;
}

wxPoint MiddleOf(const wxRect& rect) {
    return wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2);
}

// Calls `step` every few milliseconds while the dialog runs, until it
// returns true; ends the dialog with kTimedOut after 5 s.
class ModalProbe : public wxTimer {
public:
    ModalProbe(wxDialog& dialog, std::function<bool()> step) : m_dialog(dialog), m_step(std::move(step)) {
        Start(10);
    }
    void Notify() override {
        if (!m_dialog.IsModal()) return;
        if (m_step()) {
            Stop();
        } else if (++m_ticks > 500) {
            Stop();
            m_dialog.EndModal(kTimedOut);
        }
    }

private:
    wxDialog& m_dialog;
    std::function<bool()> m_step;
    int m_ticks = 0;
};

// A parent with a status bar, so its client area is smaller than the
// window, filled with one colour.
class ParentFrame : public wxFrame {
public:
    ParentFrame() : wxFrame(nullptr, wxID_ANY, "parent", wxPoint(40, 40), wxSize(700, 500)) {
        CreateStatusBar();
        auto* panel = new wxPanel(this);
        panel->SetBackgroundColour(kParentColour);
        Show();
        cvtest::PumpEvents(3000,
                           [this] { return ScreenPixel(ClientToScreen(wxPoint(10, 10))) == kParentColour; });
    }
};

class ColourDialog : public wxDialog {
public:
    explicit ColourDialog(wxWindow* parent)
        : wxDialog(parent, wxID_ANY, "dialog", wxDefaultPosition, wxSize(240, 140)) {
        SetBackgroundColour(kDialogColour);
    }
    wxPoint Middle() const { return MiddleOf(GetScreenRect()); }
};

// A point of the parent's client area that the centred dialog leaves free.
wxPoint OutsideDialog(wxWindow& parent) {
    return parent.ClientToScreen(wxPoint(12, 12));
}

class ModalScrimTest : public ::testing::Test {
protected:
    void TearDown() override { SetScrimScreenQueryForTests({}); }
    static void ForceScrim() {
        SetScrimScreenQueryForTests([](wxWindow*) { return ScrimScreen{true, true}; });
    }
};

}  // namespace

TEST_F(ModalScrimTest, WithoutACompositorTheDialogOpensBareAndIsSeen) {
    ParentFrame parent;
    if (QueryScrimScreen(&parent).composited) GTEST_SKIP() << "this display has a compositing manager";
    ColourDialog dialog(&parent);
    bool scrimSeen = false;
    wxColour dialogPixel, parentPixel;
    ModalProbe probe(dialog, [&] {
        scrimSeen = scrimSeen || FindScrim(&parent) != nullptr;
        dialogPixel = ScreenPixel(dialog.Middle());
        parentPixel = ScreenPixel(OutsideDialog(parent));
        if (dialogPixel != kDialogColour || parentPixel != kParentColour) return false;
        dialog.EndModal(kEndedByTest);
        return true;
    });
    EXPECT_EQ(CvShowModalWithScrim(&parent, &dialog, true), kEndedByTest)
        << "dialog " << dialogPixel.GetAsString(wxC2S_HTML_SYNTAX) << ", parent "
        << parentPixel.GetAsString(wxC2S_HTML_SYNTAX);
    EXPECT_FALSE(scrimSeen);
}

TEST_F(ModalScrimTest, OnlyATranslucentCapableScreenGetsTheScrim) {
    ParentFrame parent;
    const struct {
        bool canSetTransparent, composited, scrim;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
    for (const auto& c : cases) {
        SetScrimScreenQueryForTests([c](wxWindow*) {
            return ScrimScreen{c.canSetTransparent, c.composited};
        });
        ColourDialog dialog(&parent);
        bool scrimSeen = false;
        ModalProbe probe(dialog, [&] {
            if (!dialog.IsShownOnScreen()) return false;
            scrimSeen = FindScrim(&parent) != nullptr;
            dialog.EndModal(kEndedByTest);
            return true;
        });
        EXPECT_EQ(CvShowModalWithScrim(&parent, &dialog, false), kEndedByTest);
        EXPECT_EQ(scrimSeen, c.scrim) << c.canSetTransparent << c.composited;
    }
}

TEST_F(ModalScrimTest, ForcedScrimCoversTheClientAreaUnderTheDialogAndGoesWithTheLoop) {
    ForceScrim();
    ParentFrame parent;
    const wxRect client(parent.ClientToScreen(wxPoint(0, 0)), parent.GetClientSize());
    ASSERT_LT(client.height, parent.GetScreenRect().height);
    for (const bool shownBefore : {false, true}) {
        SCOPED_TRACE(shownBefore ? "dialog already shown" : "dialog shown by the modal loop");
        ColourDialog dialog(&parent);
        if (shownBefore) {
            dialog.Show();
            cvtest::PumpEvents(3000, [&] { return ScreenPixel(dialog.Middle()) == kDialogColour; });
        }
        Window scrimId = 0;
        wxRect scrimRect;
        int parentAt = -1, scrimAt = -1, dialogAt = -1;
        wxColour underScrim, inDialog, statusBar;
        ModalProbe probe(dialog, [&] {
            wxWindow* scrim = FindScrim(&parent);
            if (!scrim || !dialog.IsShownOnScreen()) return false;
            scrimId = XidOf(scrim);
            scrimRect = scrim->GetScreenRect();
            const std::vector<Window> order = StackingOrder();
            parentAt = StackIndex(order, XidOf(&parent));
            scrimAt = StackIndex(order, scrimId);
            dialogAt = StackIndex(order, XidOf(&dialog));
            // Without a compositor the overlay is opaque: black over the
            // client area, the dialog's colour above it, the status bar free.
            underScrim = ScreenPixel(OutsideDialog(parent));
            inDialog = ScreenPixel(dialog.Middle());
            statusBar = ScreenPixel(wxPoint(client.x + 12, client.GetBottom() + 4));
            if (inDialog != kDialogColour || underScrim != *wxBLACK) return false;
            dialog.EndModal(kEndedByTest);
            return true;
        });
        EXPECT_EQ(CvShowModalWithScrim(&parent, &dialog, false), kEndedByTest);
        ASSERT_NE(scrimId, 0u);
        EXPECT_FALSE(IsMappedOnScreen(scrimId)) << "the overlay outlived the modal loop";
        EXPECT_EQ(FindScrim(&parent), nullptr);
        EXPECT_EQ(scrimRect, client);
        EXPECT_LT(parentAt, scrimAt);
        EXPECT_LT(scrimAt, dialogAt);
        EXPECT_EQ(inDialog, kDialogColour);
        EXPECT_EQ(underScrim, *wxBLACK);
        EXPECT_NE(statusBar, *wxBLACK);
    }
}

TEST_F(ModalScrimTest, ExceptionInsideTheModalLoopStillTakesTheScrimDown) {
    ForceScrim();
    ParentFrame parent;
    ColourDialog dialog(&parent);
    auto* button = new wxButton(&dialog, wxID_ANY, "throw");
    button->Bind(wxEVT_BUTTON, [](wxCommandEvent&) { throw std::runtime_error("handler failed"); });
    Window scrimId = 0;
    ModalProbe probe(dialog, [&] {
        wxWindow* scrim = FindScrim(&parent);
        if (!scrim) return false;
        scrimId = XidOf(scrim);
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->HandleWindowEvent(click);
        return true;
    });
    EXPECT_THROW(CvShowModalWithScrim(&parent, &dialog, false), std::runtime_error);
    ASSERT_NE(scrimId, 0u);
    EXPECT_FALSE(IsMappedOnScreen(scrimId));
    EXPECT_EQ(FindScrim(&parent), nullptr);
}

TEST_F(ModalScrimTest, OnlyALeftClickOnTheScrimClosesAndOnlyWhenAsked) {
    ForceScrim();
    ParentFrame parent;
    const struct {
        bool dismiss;
        int button;
        bool closes;
    } cases[] = {{true, 1, true}, {true, 3, false}, {true, 2, false}, {false, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("dismiss " + std::to_string(c.dismiss) + ", button " + std::to_string(c.button));
        ColourDialog dialog(&parent);
        int clickedAt = -1;
        int ticks = 0;
        ModalProbe probe(dialog, [&] {
            ++ticks;
            if (clickedAt < 0) {
                if (!FindScrim(&parent) || ScreenPixel(dialog.Middle()) != kDialogColour) return false;
                const wxPoint at = OutsideDialog(parent);
                const std::string command = "xdotool mousemove " + std::to_string(at.x) + " " +
                                            std::to_string(at.y) + " click " + std::to_string(c.button);
                if (std::system(command.c_str()) != 0) {
                    ADD_FAILURE() << "xdotool failed (Debian package xdotool)";
                    dialog.EndModal(kTimedOut);
                    return true;
                }
                gdk_display_sync(gdk_display_get_default());
                clickedAt = ticks;
                return false;
            }
            // A click that closes has had its turn well before this.
            if (ticks - clickedAt < 30) return false;
            dialog.EndModal(kEndedByTest);
            return true;
        });
        const int result = CvShowModalWithScrim(&parent, &dialog, c.dismiss);
        EXPECT_EQ(result, c.closes ? wxID_CANCEL : kEndedByTest);
    }
}
