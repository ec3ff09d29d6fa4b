#pragma once

// The title bar style of a top-level window: the window manager draws it in
// the GTK theme's dark or light variant. Only this window's own hint is set;
// the application-wide dark preference, which would recolour every widget,
// is left alone.

#include <string>

class wxTopLevelWindow;

// Asks for the dark (`dark`) or light variant on `window`. Does nothing for
// a null window, one that is not realised yet, or a window system without
// the hint (the hint is X11's _GTK_THEME_VARIANT). Calling it again with the
// same value changes nothing.
void ApplyDarkTitleBar(wxTopLevelWindow* window, bool dark);

// For windows still being built: applies at once when `window` is realised,
// else as soon as it is (GTK realises a top-level window when it is first
// shown). A later call replaces an earlier one that has not run yet.
void ApplyDarkTitleBarWhenRealised(wxTopLevelWindow* window, bool dark);

// Dark unless the theme's name is exactly "light": "nord-light",
// "rose-pine-dawn" and "system" get the dark title bar too.
bool WantsDarkTitleBar(const std::string& themeName);
