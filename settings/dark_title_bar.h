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

// For the window's whole life: applies at once where it can, and again each
// time the window is mapped, since GTK sets the hint back to the global
// preference whenever it maps a window (a window being built is realised
// only when first shown). A later call replaces the kept value.
void KeepDarkTitleBar(wxTopLevelWindow* window, bool dark);

// Dark unless the theme's name is exactly "light": "nord-light",
// "rose-pine-dawn" and "system" get the dark title bar too.
bool WantsDarkTitleBar(const std::string& themeName);
