#include "settings/modal_scrim_native.h"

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
    for (int depth = 0; depth < 32 && window; ++depth) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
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
    if (!overlayWindow || !dialogWindow || !GDK_IS_X11_WINDOW(overlayWindow) ||
        !GDK_IS_X11_WINDOW(dialogWindow))
        return;
    GdkDisplay* gdkDisplay = gdk_window_get_display(overlayWindow);
    Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
    // A window that went away meanwhile must not end the process.
    gdk_x11_display_error_trap_push(gdkDisplay);
    const Window overlayId = GDK_WINDOW_XID(overlayWindow);
    const Window sibling = RootChildOf(display, GDK_WINDOW_XID(dialogWindow));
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
