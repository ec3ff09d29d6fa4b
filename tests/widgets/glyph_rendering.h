#pragma once

// Whether a character comes out as a glyph in a given font, or as the box of
// hex digits that pango draws for a character no installed font has: pango's
// count of characters it found in no font and the glyphs it chose, the ink
// box of the drawing, and the drawing against the box pango would draw for
// that very code point (the ink box of a code point no font can have only
// tells boxes apart by how many digits they hold).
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
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

// What pango draws for `utf8` in `font`, black on white, as ARGB pixels of
// a 96 x 64 picture; with `asMissingBox` each glyph is replaced by the box
// pango draws for its code point when no font has it, in the same font and
// at the same place. A glyph is the box a user would see exactly when the
// two pictures are the same: a colour emoji between its bitmap strikes, say,
// can fill the very rectangle the box fills, but never with the same pixels.
inline std::vector<uint32_t> PangoPicture(const wxFont& font, const std::string& utf8, bool asMissingBox) {
    constexpr int kWidth = 96, kHeight = 64;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    pango_layout_set_font_description(layout, font.GetNativeFontInfo()->description);
    pango_layout_set_text(layout, utf8.c_str(), -1);
    if (!asMissingBox) {
        cairo_move_to(cr, 8, 8);
        pango_cairo_show_layout(cr, layout);
    } else {
        PangoLayoutIter* iter = pango_layout_get_iter(layout);
        do {
            PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
            if (!run) continue;
            PangoGlyphString* glyphs = pango_glyph_string_copy(run->glyphs);
            for (int i = 0; i < glyphs->num_glyphs; ++i) {
                const char* at = utf8.c_str() + run->item->offset + glyphs->log_clusters[i];
                glyphs->glyphs[i].glyph = PANGO_GET_UNKNOWN_GLYPH(g_utf8_get_char(at));
            }
            PangoRectangle logical;
            pango_layout_iter_get_run_extents(iter, nullptr, &logical);
            cairo_move_to(cr, 8 + logical.x / double(PANGO_SCALE),
                          8 + pango_layout_iter_get_baseline(iter) / double(PANGO_SCALE));
            pango_cairo_show_glyph_string(cr, run->item->analysis.font, glyphs);
            pango_glyph_string_free(glyphs);
        } while (pango_layout_iter_next_run(iter));
        pango_layout_iter_free(iter);
    }
    cairo_surface_flush(surface);
    std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < kHeight; ++y)
        std::memcpy(&pixels[static_cast<size_t>(y) * kWidth], data + static_cast<size_t>(y) * stride,
                    kWidth * sizeof(uint32_t));
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return pixels;
}

// Whether any glyph pango chose for `utf8` in `font` is a placeholder: the
// flag of a code point found in no font, or glyph 0, the font's own box.
inline bool HasPlaceholderGlyph(const wxFont& font, const std::string& utf8) {
    PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, font.GetNativeFontInfo()->description);
    pango_layout_set_text(layout, utf8.c_str(), -1);
    bool placeholder = false;
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    do {
        PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
        if (!run) continue;
        for (int i = 0; i < run->glyphs->num_glyphs; ++i) {
            const PangoGlyph glyph = run->glyphs->glyphs[i].glyph;
            if (glyph == 0 || (glyph & PANGO_GLYPH_UNKNOWN_FLAG)) placeholder = true;
        }
    } while (pango_layout_iter_next_run(iter));
    pango_layout_iter_free(iter);
    g_object_unref(layout);
    g_object_unref(context);
    return placeholder;
}

// "" when `cp` comes out as a glyph in `font`; else why not. Judged on what
// pango, which draws every control's text, chose and drew, so any font that
// fontconfig prefers for the code point counts, colour emoji included.
inline std::string GlyphProblem(const wxFont& font, char32_t cp) {
    const wxString text = TextOf(cp);
    const std::string utf8 = text.utf8_string();
    const GlyphLookup lookup = LookUpGlyphs(font, utf8);
    const std::string where = " in \"" + font.GetNativeFontInfoDesc().utf8_string() + "\"";
    if (lookup.unknown > 0) return CodePointName(cp) + " has no glyph in any installed font" + where;
    if (HasPlaceholderGlyph(font, utf8))
        return CodePointName(cp) + " maps to a placeholder glyph" + where + " (" + lookup.fonts + ")";
    if (InkBox(font, text).IsEmpty())
        return CodePointName(cp) + " draws nothing" + where + " (" + lookup.fonts + ")";
    if (PangoPicture(font, utf8, false) == PangoPicture(font, utf8, true))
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
