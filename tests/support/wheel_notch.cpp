/*
 * Moves the pointer to the middle of the window, lets the toolkit settle, then plays each notch as
 * one press and release, flushed and settled before the next.
 */
#include "tests/support/wheel_notch.h"

#include <cstdlib>

#include <wx/uiaction.h>
#include <wx/window.h>

#include "tests/support/gui_test.h"

// After the toolkit's headers: X11's macros clash with names used there.
#include <gdk/gdkx.h>
#include <X11/extensions/XTest.h>

namespace cvtest {

void WheelOver(wxWindow* window, int notches) {
    const wxRect at = window->GetScreenRect();
    wxUIActionSimulator().MouseMove(at.x + at.width / 2, at.y + at.height / 2);
    Settle();
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    // X reports wheel turns as buttons, 5 for down and 4 for up.
    const unsigned button = notches > 0 ? 5 : 4;
    for (int i = 0; i < std::abs(notches); ++i) {
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
        XFlush(display);
        Settle();
    }
}

}  // namespace cvtest
