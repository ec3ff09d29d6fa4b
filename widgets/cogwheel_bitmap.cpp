/*
 * Produces the settings icon by putting a colour into an SVG template, and picks the colours for
 * its button states from a theme. MakeCogwheelBitmap() turns the text from CogwheelSvgText() into
 * a bitmap bundle of one colour, so each state colour needs a bundle of its own. Nothing is
 * cached: each call builds its result afresh.
 */
#include "widgets/cogwheel_bitmap.h"

#include "app/theme_data.h"

namespace {

// Must match the stroke colour in kCogwheelSvg character for character. If the two differ, the
// search finds nothing and the icon keeps the colour written in the template.
const char kPlaceholder[] = "#D0D5DC";

// Eight rounded teeth around (12,12): the top tooth and its seven turns by
// 45 degrees, then the hub circle.
const char kCogwheelSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" "
    "fill=\"none\">"
    "<title>Settings</title><desc>Cogwheel with eight rounded teeth</desc>"
    "<g stroke=\"#D0D5DC\" stroke-width=\"1.5\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"
    "<path d=\""
    "M 9.1158 4.8063 Q 9.8500 4.5022 9.9778 3.7124 L 10.1424 2.6951 Q 10.2462 2.0534 10.8962 2.0534 L "
    "13.1038 2.0534 Q 13.7538 2.0534 13.8576 2.6951 L 14.0222 3.7124 Q 14.1500 4.5022 14.8842 4.8063 L "
    "15.0473 4.8738 Q 15.7815 5.1780 16.4303 4.7099 L 17.2660 4.1069 Q 17.7932 3.7266 18.2528 4.1862 L "
    "19.8138 5.7472 Q 20.2734 6.2068 19.8931 6.7340 L 19.2901 7.5697 Q 18.8220 8.2185 19.1262 8.9527 L "
    "19.1937 9.1158 Q 19.4978 9.8500 20.2876 9.9778 L 21.3049 10.1424 Q 21.9466 10.2462 21.9466 10.8962 L "
    "21.9466 13.1038 Q 21.9466 13.7538 21.3049 13.8576 L 20.2876 14.0222 Q 19.4978 14.1500 19.1937 "
    "14.8842 L 19.1262 15.0473 Q 18.8220 15.7815 19.2901 16.4303 L 19.8931 17.2660 Q 20.2734 17.7932 "
    "19.8138 18.2528 L 18.2528 19.8138 Q 17.7932 20.2734 17.2660 19.8931 L 16.4303 19.2901 Q 15.7815 "
    "18.8220 15.0473 19.1262 L 14.8842 19.1937 Q 14.1500 19.4978 14.0222 20.2876 L 13.8576 21.3049 Q "
    "13.7538 21.9466 13.1038 21.9466 L 10.8962 21.9466 Q 10.2462 21.9466 10.1424 21.3049 L 9.9778 20.2876 "
    "Q 9.8500 19.4978 9.1158 19.1937 L 8.9527 19.1262 Q 8.2185 18.8220 7.5697 19.2901 L 6.7340 19.8931 Q "
    "6.2068 20.2734 5.7472 19.8138 L 4.1862 18.2528 Q 3.7266 17.7932 4.1069 17.2660 L 4.7099 16.4303 Q "
    "5.1780 15.7815 4.8738 15.0473 L 4.8063 14.8842 Q 4.5022 14.1500 3.7124 14.0222 L 2.6951 13.8576 Q "
    "2.0534 13.7538 2.0534 13.1038 L 2.0534 10.8962 Q 2.0534 10.2462 2.6951 10.1424 L 3.7124 9.9778 Q "
    "4.5022 9.8500 4.8063 9.1158 L 4.8738 8.9527 Q 5.1780 8.2185 4.7099 7.5697 L 4.1069 6.7340 Q 3.7266 "
    "6.2068 4.1862 5.7472 L 5.7472 4.1862 Q 6.2068 3.7266 6.7340 4.1069 L 7.5697 4.7099 Q 8.2185 5.1780 "
    "8.9527 4.8738 Z\"/>"
    "<circle cx=\"12\" cy=\"12\" r=\"3.4\"/>"
    "</g></svg>";

// The channels are added as int, so 255 + 255 does not overflow before the shift halves it. Odd
// sums round down: 30 and 121 give 75.
wxColour Mean(const wxColour& a, const wxColour& b) {
    return wxColour(static_cast<unsigned char>((a.Red() + b.Red()) >> 1),
                    static_cast<unsigned char>((a.Green() + b.Green()) >> 1),
                    static_cast<unsigned char>((a.Blue() + b.Blue()) >> 1), 255);
}

}  // namespace

std::string CogwheelSvgText(const wxColour& colour) {
    std::string svg = kCogwheelSvg;
    const size_t at = svg.find(kPlaceholder);
    if (at != std::string::npos) {
        // One replacement colours the whole icon, because the teeth and the hub inherit the stroke
        // from their group. The size is reduced by 1 to leave out the terminating zero of the
        // array.
        svg.replace(at, sizeof kPlaceholder - 1, colour.GetAsString(wxC2S_HTML_SYNTAX).ToStdString());
    }
    return svg;
}

wxBitmapBundle MakeCogwheelBitmap(const wxColour& colour) {
    // 24 x 24 is the nominal size; the bundle can render the vector data larger for displays with
    // a higher scale.
    return wxBitmapBundle::FromSVG(CogwheelSvgText(colour).c_str(), wxSize(24, 24));
}

// The result holds its own colour values, so it does not follow a later theme change; call this
// again for the new theme.
CogwheelColours CogwheelColoursForTheme(const ThemeData& theme) {
    CogwheelColours colours;
    colours.normal = theme.mutedText;
    colours.focus = theme.text;
    // The name is compared exactly, so any spelling other than "dark" gets the accent colour.
    colours.hover = theme.name == "dark" ? theme.assistantName : theme.accent;
    colours.pressed = theme.accent;
    colours.disabled = Mean(theme.headerBackground, theme.mutedText);
    return colours;
}
