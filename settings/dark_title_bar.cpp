#include "settings/dark_title_bar.h"

#include <wx/toplevel.h>

// After the toolkit's headers: X11's macros clash with names used there.
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace {

void SetVariant(GtkWidget* widget, bool dark) {
    if (!widget || !gtk_widget_get_realized(widget)) return;
    GdkWindow* native = gtk_widget_get_window(widget);
    if (!native) return;
#ifdef GDK_WINDOWING_X11
    // GDK copies the text; its parameter is merely not declared const.
    static char kDark[] = "dark";
    static char kLight[] = "light";
    if (GDK_IS_X11_WINDOW(native)) gdk_x11_window_set_theme_variant(native, dark ? kDark : kLight);
#else
    (void)dark;
#endif
}

// Runs after GTK's own realize, which sets the variant from the global
// preference; ours then stands.
void OnRealized(GtkWidget* widget, gpointer dark) {
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(OnRealized), dark);
    SetVariant(widget, GPOINTER_TO_INT(dark) != 0);
}

}  // namespace

void ApplyDarkTitleBar(wxTopLevelWindow* window, bool dark) {
    if (window) SetVariant(window->GetHandle(), dark);
}

void ApplyDarkTitleBarWhenRealised(wxTopLevelWindow* window, bool dark) {
    GtkWidget* widget = window ? window->GetHandle() : nullptr;
    if (!widget) return;
    if (gtk_widget_get_realized(widget)) {
        SetVariant(widget, dark);
        return;
    }
    for (const gpointer value : {GINT_TO_POINTER(0), GINT_TO_POINTER(1)})
        g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(OnRealized), value);
    g_signal_connect_after(widget, "realize", G_CALLBACK(OnRealized), GINT_TO_POINTER(dark ? 1 : 0));
}

bool WantsDarkTitleBar(const std::string& themeName) {
    return themeName != "light";
}
