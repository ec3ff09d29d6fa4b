#pragma once

// The settings cogwheel: one SVG drawn in any single colour, and the colours
// of its button states for a theme.

#include <wx/bmpbndl.h>
#include <wx/colour.h>

#include <string>

struct ThemeData;

// The SVG document with the stroke colour replaced (the placeholder is
// "#D0D5DC").
std::string CogwheelSvgText(const wxColour& colour);

// 24 x 24 DIP bundle of the cogwheel in one colour.
wxBitmapBundle MakeCogwheelBitmap(const wxColour& colour);

struct CogwheelColours {
    wxColour normal;
    wxColour focus;
    wxColour hover;
    wxColour pressed;
    wxColour disabled;
};

// Normal muted, focus text, hover colour 20 for the "dark" theme (accent for
// any other name), pressed accent, disabled halfway to the header colour.
CogwheelColours CogwheelColoursForTheme(const ThemeData& theme);
