/*
 * Reaches below the toolkit to GTK, cairo and Xlib for what a scrim needs from the screen. Some
 * functions answer questions, such as whether windows are blended and what a window draws; the
 * others change native windows. They start from the widget's native handle and do nothing, or fall
 * back, where it is missing. FramePaintWatch alone keeps state: two references and a signal
 * connection, held from construction to destruction.
 */
#include "settings/modal_scrim_native.h"

#include <cstdint>

#include <wx/toplevel.h>
#include <wx/window.h>

// After the toolkit's headers: X11 defines macros (None, Status, Below) that
// would clash with names used there.
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace scrim_native {

namespace {

GdkWindow* NativeWindow(wxWindow* window) {
    GtkWidget* widget = window ? window->GetHandle() : nullptr;
    return widget ? gtk_widget_get_window(widget) : nullptr;
}

#ifdef GDK_WINDOWING_X11
// The root window's child that holds `window`: the window itself, or the
// frame a window manager put around it. 0 when the tree cannot be read.
Window RootChildOf(Display* display, Window window) {
    // Climbs one parent a round. For a dialog in a single frame, round one finds the frame as
    // parent and round two finds the root above it, so the frame is returned. The limit of 32 ends
    // the walk even if the tree keeps changing.
    for (int depth = 0; depth < 32 && window; ++depth) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
        // Xlib allocates the child list although only the parent is wanted, and the caller has to
        // free it.
        if (children) XFree(children);
        if (parent == root) return window;
        window = parent;
    }
    return 0;
}
#endif

}  // namespace

bool ScreenIsComposited(wxWindow* window) {
    GtkWidget* widget = window ? window->GetHandle() : nullptr;
    GdkScreen* screen = widget ? gtk_widget_get_screen(widget) : gdk_screen_get_default();
    return screen && gdk_screen_is_composited(screen);
}

wxImage RenderClientArea(wxWindow* window) {
    wxWindow* top = window ? wxGetTopLevelParent(window) : nullptr;
    GtkWidget* topWidget = top ? top->GetHandle() : nullptr;
    GdkWindow* topWindow = topWidget ? gtk_widget_get_window(topWidget) : nullptr;
    if (!topWindow || !gtk_widget_is_drawable(topWidget)) return wxImage();
    const wxSize size = window->GetClientSize();
    if (size.x <= 0 || size.y <= 0) return wxImage();
    int topX = 0, topY = 0;
    gdk_window_get_origin(topWindow, &topX, &topY);
    // Both points are in screen coordinates, so their difference is the client area's place inside
    // the top-level window. A client corner at (130, 220) in a window at (100, 150) gives (30,
    // 70), and the translation by (-30, -70) brings that corner to the picture's (0, 0).
    const wxPoint origin = window->ClientToScreen(wxPoint(0, 0)) - wxPoint(topX, topY);

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size.x, size.y);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return wxImage();
    }
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    // Drawn off the screen: neither the windows above it nor what the
    // server last showed (an earlier overlay, say) end up in the picture.
    cairo_translate(cr, -origin.x, -origin.y);
    gtk_widget_draw(topWidget, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);

    wxImage image(size.x, size.y, false);
    const unsigned char* rows = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    unsigned char* out = image.GetData();
    for (int y = 0; y < size.y; ++y) {
        // Rows lie a stride apart, which cairo may make longer than the width. A pixel is one
        // 32-bit number with red in bits 16 to 23, so 0x00336699 gives the bytes 0x33, 0x66, 0x99
        // on either byte order.
        const auto* row = reinterpret_cast<const uint32_t*>(rows + static_cast<size_t>(y) * stride);
        for (int x = 0; x < size.x; ++x, out += 3) {
            const uint32_t pixel = row[x];
            out[0] = static_cast<unsigned char>((pixel >> 16) & 0xFF);
            out[1] = static_cast<unsigned char>((pixel >> 8) & 0xFF);
            out[2] = static_cast<unsigned char>(pixel & 0xFF);
        }
    }
    cairo_surface_destroy(surface);
    // Nothing drew over the black ground: no picture of the window at all.
    const unsigned char* data = image.GetData();
    const size_t bytes = static_cast<size_t>(size.x) * static_cast<size_t>(size.y) * 3;
    for (size_t i = 0; i < bytes; ++i)
        if (data[i] != 0) return image;
    return wxImage();
}

FramePaintWatch::FramePaintWatch(wxWindow* window, std::function<void()> painted)
    : m_painted(std::move(painted)) {
    wxWindow* top = window ? wxGetTopLevelParent(window) : nullptr;
    GtkWidget* widget = top ? top->GetHandle() : nullptr;
    GdkWindow* native = widget ? gtk_widget_get_window(widget) : nullptr;
    GdkFrameClock* clock = native ? gdk_window_get_frame_clock(native) : nullptr;
    if (!clock) return;
    m_widget = widget;
    // The references keep the widget and clock objects valid for RequestFrame and the destructor,
    // even if the window is destroyed first.
    g_object_ref(m_widget);
    m_clock = clock;
    g_object_ref(clock);
    m_handler = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](FramePaintWatch* self) {
                                             if (self->m_painted) self->m_painted();
                                         }),
                                         this);
}

FramePaintWatch::~FramePaintWatch() {
    if (m_clock) {
        // Disconnecting comes before the reference is dropped: it needs a live clock, and after it
        // no frame can call into this object.
        g_signal_handler_disconnect(m_clock, m_handler);
        g_object_unref(m_clock);
    }
    if (m_widget) g_object_unref(m_widget);
}

void FramePaintWatch::RequestFrame() {
    // Invalidating the widget makes its frame clock schedule a frame, and the end of that frame
    // calls m_painted.
    if (m_widget) gtk_widget_queue_draw(static_cast<GtkWidget*>(m_widget));
}

void SetOpacity(wxWindow* window, double opacity) {
    if (GtkWidget* widget = window ? window->GetHandle() : nullptr) gtk_widget_set_opacity(widget, opacity);
}

void LeaveModalGrabs(wxWindow* window) {
    GtkWidget* widget = window ? window->GetHandle() : nullptr;
    if (!widget || !GTK_IS_WINDOW(widget)) return;
    GtkWindowGroup* group = gtk_window_group_new();
    gtk_window_group_add_window(group, GTK_WINDOW(widget));
    g_object_unref(group);  // the window keeps it
}

void StackBelow(wxWindow* overlay, wxWindow* dialog) {
#ifdef GDK_WINDOWING_X11
    GdkWindow* overlayWindow = NativeWindow(overlay);
    GdkWindow* dialogWindow = NativeWindow(dialog);
    // A build with X11 support can still run on another GDK backend, so the type is checked at run
    // time before any X11 call.
    if (!overlayWindow || !dialogWindow || !GDK_IS_X11_WINDOW(overlayWindow) ||
        !GDK_IS_X11_WINDOW(dialogWindow))
        return;
    GdkDisplay* gdkDisplay = gdk_window_get_display(overlayWindow);
    Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
    // A window that went away meanwhile must not end the process.
    gdk_x11_display_error_trap_push(gdkDisplay);
    const Window overlayId = GDK_WINDOW_XID(overlayWindow);
    const Window sibling = RootChildOf(display, GDK_WINDOW_XID(dialogWindow));
    // X restacks only against a sibling, a window with the same parent. A framed dialog is a child
    // of its frame, not of the root, so the frame's id is used; 0 means none was found.
    if (sibling && sibling != overlayId) {
        XWindowChanges changes{};
        changes.sibling = sibling;
        changes.stack_mode = Below;
        XConfigureWindow(display, overlayId, CWSibling | CWStackMode, &changes);
    }
    gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
#else
    (void)overlay;
    (void)dialog;
#endif
}

}  // namespace scrim_native
