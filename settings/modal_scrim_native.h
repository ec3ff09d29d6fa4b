#pragma once

// The scrim's dealings with GTK and X11, kept out of the toolkit-level code:
// whether the screen blends windows, a picture of the window under it, the
// overlay's opacity, its own window group, and its place in the stacking
// order.

#include <functional>

#include <wx/image.h>

class wxWindow;

namespace scrim_native {

// A compositing manager runs on the screen of `window` (the default screen
// when it has no native window yet).
bool ScreenIsComposited(wxWindow* window);

// Calls `painted` after every frame that the top-level window of `window`
// paints (the toolkit's frame clock: layout done, then paint), until it is
// destroyed. Watches nothing when the window has no native window yet.
class FramePaintWatch {
public:
    FramePaintWatch(wxWindow* window, std::function<void()> painted);
    ~FramePaintWatch();
    FramePaintWatch(const FramePaintWatch&) = delete;
    FramePaintWatch& operator=(const FramePaintWatch&) = delete;

    bool Watching() const { return m_clock != nullptr; }
    // Asks for a frame, so that `painted` follows soon.
    void RequestFrame();

private:
    void* m_widget = nullptr;  // GtkWidget, referenced
    void* m_clock = nullptr;   // GdkFrameClock, referenced
    unsigned long m_handler = 0;
    std::function<void()> m_painted;
};

// Opacity of a top-level native window, 0 to 1; shown only where composited.
void SetOpacity(wxWindow* window, double opacity);

// A group of its own: a modal dialog's grab covers its own group only, so
// clicks still reach the overlay while the dialog runs.
void LeaveModalGrabs(wxWindow* window);

// The client area of `window` as its top-level window draws it now, whatever
// covers it on the screen; an invalid image when it cannot be drawn or
// nothing of it drew (all black: a window whose layout is still pending
// draws nothing).
wxImage RenderClientArea(wxWindow* window);

// Restacks the overlay (an override-redirect window the window manager
// leaves alone) directly below the dialog's top-level X window. Does nothing
// off X11.
void StackBelow(wxWindow* overlay, wxWindow* dialog);

}  // namespace scrim_native
