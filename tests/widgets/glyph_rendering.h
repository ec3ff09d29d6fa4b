#pragma once

// Whether a character comes out as a glyph in a given font, or as the box of
// hex digits that pango draws for a character no installed font has. Two
// views: pango's count of characters it found in no font, and the ink box of
// the drawing against that of a code point no font can have (a box's size
// depends only on how many digits it holds; the digits themselves differ).
//
// Header-only: the test executables that include it link pangocairo.

#include <pango/pangocairo.h>
#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/font.h>
#include <wx/fontutil.h>
#include <wx/image.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "tests/widgets/screen_grab.h"

namespace cvtest {

struct GlyphLookup {
    int unknown = 0;    // characters pango found in no font
    std::string fonts;  // the faces pango chose, for messages
};

inline GlyphLookup LookUpGlyphs(const wxFont& font, const std::string& utf8) {
    GlyphLookup result;
    // The toolkit draws through the same default font map.
    PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, font.GetNativeFontInfo()->description);
    pango_layout_set_text(layout, utf8.c_str(), -1);
    result.unknown = pango_layout_get_unknown_glyphs_count(layout);
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    do {
        PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
        if (!run) continue;
        PangoFontDescription* described = pango_font_describe(run->item->analysis.font);
        char* name = pango_font_description_to_string(described);
        if (!result.fonts.empty()) result.fonts += ", ";
        result.fonts += name;
        g_free(name);
        pango_font_description_free(described);
    } while (pango_layout_iter_next_run(iter));
    pango_layout_iter_free(iter);
    g_object_unref(layout);
    g_object_unref(context);
    return result;
}

// The smallest rectangle holding every pixel of `image` that `inked(x, y)`
// picks; empty when it picks none.
template <typename Inked>
wxRect InkBounds(const wxImage& image, Inked inked) {
    int left = image.GetWidth(), top = image.GetHeight(), right = -1, bottom = -1;
    for (int y = 0; y < image.GetHeight(); ++y) {
        for (int x = 0; x < image.GetWidth(); ++x) {
            if (!inked(x, y)) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return wxRect();
    return wxRect(wxPoint(left, top), wxPoint(right, bottom));
}

// The rectangle of pixels that differ from the white background when `text`
// is drawn in black at (8, 8); empty when nothing was drawn.
inline wxRect InkBox(const wxFont& font, const wxString& text) {
    wxBitmap bitmap(256, 160, 24);
    {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        dc.SetFont(font);
        dc.SetTextForeground(*wxBLACK);
        dc.DrawText(text, 8, 8);
    }
    const wxImage image = bitmap.ConvertToImage();
    return InkBounds(image, [&image](int x, int y) {
        return !(image.GetRed(x, y) == 255 && image.GetGreen(x, y) == 255 && image.GetBlue(x, y) == 255);
    });
}

// Noncharacters: never assigned, so no font maps them. Pango writes four hex
// digits for code points up to U+FFFF and six above.
constexpr char32_t kMissingShort = 0xFFFF;
constexpr char32_t kMissingLong = 0x10FFFF;

inline char32_t MissingLike(char32_t cp) {
    return cp <= 0xFFFF ? kMissingShort : kMissingLong;
}

inline wxString TextOf(char32_t cp) {
    return wxString(wxUniChar(static_cast<wxUint32>(cp)));
}

inline std::string CodePointName(char32_t cp) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
    return text;
}

// "" when `cp` comes out as a glyph in `font`; else why not.
inline std::string GlyphProblem(const wxFont& font, char32_t cp) {
    const wxString text = TextOf(cp);
    const GlyphLookup lookup = LookUpGlyphs(font, text.utf8_string());
    const std::string where = " in \"" + font.GetNativeFontInfoDesc().utf8_string() + "\"";
    if (lookup.unknown > 0) return CodePointName(cp) + " has no glyph in any installed font" + where;
    const wxRect ink = InkBox(font, text);
    if (ink.IsEmpty()) return CodePointName(cp) + " draws nothing" + where + " (" + lookup.fonts + ")";
    if (ink == InkBox(font, TextOf(MissingLike(cp))))
        return CodePointName(cp) + " is drawn as the missing-glyph box" + where + " (" + lookup.fonts + ")";
    return "";
}

// The rectangle of the pixels of a shown window that differ from its
// top-left corner.
inline wxRect ShownInk(wxWindow* window) {
    const wxImage image = GrabWindow(window);
    if (!image.IsOk()) return wxRect();
    const wxColour background = PixelAt(image, 1, 1);
    return InkBounds(image, [&image, &background](int x, int y) {
        const wxColour c = PixelAt(image, x, y);
        return std::abs(c.Red() - background.Red()) + std::abs(c.Green() - background.Green()) +
                   std::abs(c.Blue() - background.Blue()) >=
               48;
    });
}

// "" when the shown button's one-character label comes out on screen unlike
// the missing-glyph box that the button shows for a code point no font has.
inline std::string ShownLabelProblem(wxButton* button) {
    const wxString label = button->GetLabel();
    if (label.length() != 1) return "the label is not one character";
    const char32_t cp = static_cast<char32_t>(label[0].GetValue());
    const wxRect shown = ShownInk(button);
    button->SetLabel(TextOf(MissingLike(cp)));
    const wxRect missing = ShownInk(button);
    button->SetLabel(label);
    if (shown.IsEmpty()) return CodePointName(cp) + " shows nothing on the button";
    if (missing.IsEmpty()) return "the missing-glyph box did not show on the button";
    if (shown == missing) return CodePointName(cp) + " shows as the missing-glyph box on the button";
    return "";
}

}  // namespace cvtest
