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

constexpr char kKeptKey[] = "cv-dark-title-bar";

// After GTK's own map handler, which has just reset the hint.
void OnMapped(GtkWidget* widget, gpointer) {
    const int kept = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), kKeptKey));
    if (kept) SetVariant(widget, kept == 2);
}

}  // namespace

void ApplyDarkTitleBar(wxTopLevelWindow* window, bool dark) {
    if (window) SetVariant(window->GetHandle(), dark);
}

void KeepDarkTitleBar(wxTopLevelWindow* window, bool dark) {
    GtkWidget* widget = window ? window->GetHandle() : nullptr;
    if (!widget) return;
    const bool hooked = g_object_get_data(G_OBJECT(widget), kKeptKey) != nullptr;
    // 1 light, 2 dark: never null once set.
    g_object_set_data(G_OBJECT(widget), kKeptKey, GINT_TO_POINTER(dark ? 2 : 1));
    if (!hooked) g_signal_connect_after(widget, "map", G_CALLBACK(OnMapped), nullptr);
    SetVariant(widget, dark);
}

bool WantsDarkTitleBar(const std::string& themeName) {
    return themeName != "light";
}
