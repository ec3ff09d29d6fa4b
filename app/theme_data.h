#pragma once

// Theme palettes: a theme id and 28 colours in a fixed order.

#include <string>
#include <utility>
#include <vector>

#include <wx/colour.h>

struct ThemeData {
    std::string name;
    wxColour background;
    wxColour headerBackground;
    wxColour sidebarBackground;
    wxColour inputBackground;
    wxColour inputAreaBackground;
    wxColour dialogBackground;
    wxColour palette6;
    wxColour text;
    wxColour mutedText;
    wxColour accent;
    wxColour accentText;
    wxColour danger;
    wxColour dangerText;
    wxColour border;
    wxColour palette14;
    wxColour palette15;
    wxColour palette16;
    wxColour accentBright;
    wxColour palette18;
    wxColour highlight;
    wxColour assistantName;
    wxColour palette21;
    wxColour systemText;
    wxColour thinkingText;
    wxColour codeText;
    wxColour headingText;
    wxColour codeFrame;
    wxColour ruleColour;

    // The 28 colours in their fixed order (0 = background ... 27 = ruleColour).
    static constexpr int kColourCount = 28;
    wxColour& Colour(int index);
    const wxColour& Colour(int index) const;
};

ThemeData MakeDarkTheme();
ThemeData MakeLightTheme();
ThemeData MakeAyuMirageTheme();
ThemeData MakeCobalt2Theme();
ThemeData MakeDraculaTheme();
ThemeData MakeNordTheme();
ThemeData MakeNordLightTheme();
ThemeData MakeOneDarkTheme();
ThemeData MakeRosePineMoonTheme();
ThemeData MakeRosePineDawnTheme();
ThemeData MakeTokyoNightTheme();

// (id, display name) of the twelve choices, in menu order.
const std::vector<std::pair<std::string, std::string>>& ThemeList();

// Any id gives a filled record; unknown ids give "dark". "system" follows the
// desktop's light or dark appearance.
ThemeData ThemeByName(const std::string& id);
// The same with the system appearance given, so both outcomes can be tested.
ThemeData ThemeByNameWithAppearance(const std::string& id, bool systemIsLight);
