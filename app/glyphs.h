#pragma once

// Every character outside ASCII that the interface draws, as UTF-8 string
// literals, so they join the texts around them at compile time
// ("Model is ready " GLYPH_EM_DASH " finishing setup"). Labels, buttons,
// transcript lines, chips, cards and menus take them from here and nowhere
// else: the font check of the window tests walks `glyph::kAll`, and a glyph
// that no installed font has is drawn as a box of hex digits.

// Punctuation inside texts.
#define GLYPH_MIDDLE_DOT "\xC2\xB7"       // U+00B7 MIDDLE DOT
#define GLYPH_TIMES "\xC3\x97"            // U+00D7 MULTIPLICATION SIGN
#define GLYPH_EN_DASH "\xE2\x80\x93"      // U+2013 EN DASH
#define GLYPH_EM_DASH "\xE2\x80\x94"      // U+2014 EM DASH
#define GLYPH_APOSTROPHE "\xE2\x80\x99"   // U+2019 RIGHT SINGLE QUOTATION MARK
#define GLYPH_BULLET "\xE2\x80\xA2"       // U+2022 BULLET
#define GLYPH_ELLIPSIS "\xE2\x80\xA6"     // U+2026 HORIZONTAL ELLIPSIS
#define GLYPH_RIGHT_ARROW "\xE2\x86\x92"  // U+2192 RIGHTWARDS ARROW

// Box drawing: file boxes and code blocks in the transcript.
#define GLYPH_BOX_HORIZONTAL "\xE2\x94\x80"    // U+2500
#define GLYPH_BOX_VERTICAL "\xE2\x94\x82"      // U+2502
#define GLYPH_BOX_TOP_LEFT "\xE2\x94\x8C"      // U+250C
#define GLYPH_BOX_TOP_RIGHT "\xE2\x94\x90"     // U+2510
#define GLYPH_BOX_BOTTOM_LEFT "\xE2\x94\x94"   // U+2514
#define GLYPH_BOX_BOTTOM_RIGHT "\xE2\x94\x98"  // U+2518
#define GLYPH_BOX_TEE_LEFT "\xE2\x94\x9C"      // U+251C
#define GLYPH_BOX_TEE_RIGHT "\xE2\x94\xA4"     // U+2524
#define GLYPH_ARC_TOP_LEFT "\xE2\x95\xAD"      // U+256D
#define GLYPH_ARC_TOP_RIGHT "\xE2\x95\xAE"     // U+256E
#define GLYPH_ARC_BOTTOM_RIGHT "\xE2\x95\xAF"  // U+256F
#define GLYPH_ARC_BOTTOM_LEFT "\xE2\x95\xB0"   // U+2570

// Marks and symbols.
#define GLYPH_ALARM_CLOCK "\xE2\x8F\xB0"    // U+23F0 ALARM CLOCK
#define GLYPH_INFO "\xE2\x93\x98"           // U+24D8 CIRCLED LATIN SMALL LETTER I
#define GLYPH_DOWN_TRIANGLE "\xE2\x96\xBE"  // U+25BE BLACK DOWN-POINTING SMALL TRIANGLE
#define GLYPH_MENU "\xE2\x98\xB0"           // U+2630 TRIGRAM FOR HEAVEN
#define GLYPH_WARNING "\xE2\x9A\xA0"        // U+26A0 WARNING SIGN
#define GLYPH_CHECK "\xE2\x9C\x93"          // U+2713 CHECK MARK
#define GLYPH_CLOSE "\xE2\x9C\x95"          // U+2715 MULTIPLICATION X
#define GLYPH_CROSS "\xE2\x9C\x97"          // U+2717 BALLOT X
#define GLYPH_ARROWHEAD "\xE2\x9E\xA4"      // U+27A4 BLACK RIGHTWARDS ARROWHEAD

// The sidebar's row chevron and project header carets.
#define GLYPH_RIGHT_TRIANGLE "\xE2\x96\xB6"       // U+25B6 BLACK RIGHT-POINTING TRIANGLE
#define GLYPH_DOWN_TRIANGLE_LARGE "\xE2\x96\xBC"  // U+25BC BLACK DOWN-POINTING TRIANGLE
#define GLYPH_CHEVRON "\xE2\x9D\xAF"              // U+276F HEAVY RIGHT-POINTING ANGLE QUOTATION MARK ORNAMENT

// Emoji, drawn from the colour emoji font.
#define GLYPH_SNAKE "\xF0\x9F\x90\x8D"        // U+1F40D SNAKE
#define GLYPH_FOLDER "\xF0\x9F\x93\x81"       // U+1F4C1 FILE FOLDER
#define GLYPH_PAGE "\xF0\x9F\x93\x84"         // U+1F4C4 PAGE FACING UP
#define GLYPH_BAR_CHART "\xF0\x9F\x93\x8A"    // U+1F4CA BAR CHART
#define GLYPH_PAPERCLIP "\xF0\x9F\x93\x8E"    // U+1F4CE PAPERCLIP
#define GLYPH_PACKAGE "\xF0\x9F\x93\xA6"      // U+1F4E6 PACKAGE
#define GLYPH_LOCK "\xF0\x9F\x94\x92"         // U+1F512 LOCK
#define GLYPH_PICTURE "\xF0\x9F\x96\xBC"      // U+1F5BC FRAME WITH PICTURE
#define GLYPH_WASTEBASKET "\xF0\x9F\x97\x91"  // U+1F5D1 WASTEBASKET
#define GLYPH_ROBOT "\xF0\x9F\xA4\x96"        // U+1F916 ROBOT FACE

namespace glyph {

struct Entry {
    const char* name;
    char32_t codePoint;
    const char* utf8;
};

// One row per macro above.
inline constexpr Entry kAll[] = {
    {"GLYPH_MIDDLE_DOT", 0x00B7, GLYPH_MIDDLE_DOT},
    {"GLYPH_TIMES", 0x00D7, GLYPH_TIMES},
    {"GLYPH_EN_DASH", 0x2013, GLYPH_EN_DASH},
    {"GLYPH_EM_DASH", 0x2014, GLYPH_EM_DASH},
    {"GLYPH_APOSTROPHE", 0x2019, GLYPH_APOSTROPHE},
    {"GLYPH_BULLET", 0x2022, GLYPH_BULLET},
    {"GLYPH_ELLIPSIS", 0x2026, GLYPH_ELLIPSIS},
    {"GLYPH_RIGHT_ARROW", 0x2192, GLYPH_RIGHT_ARROW},
    {"GLYPH_BOX_HORIZONTAL", 0x2500, GLYPH_BOX_HORIZONTAL},
    {"GLYPH_BOX_VERTICAL", 0x2502, GLYPH_BOX_VERTICAL},
    {"GLYPH_BOX_TOP_LEFT", 0x250C, GLYPH_BOX_TOP_LEFT},
    {"GLYPH_BOX_TOP_RIGHT", 0x2510, GLYPH_BOX_TOP_RIGHT},
    {"GLYPH_BOX_BOTTOM_LEFT", 0x2514, GLYPH_BOX_BOTTOM_LEFT},
    {"GLYPH_BOX_BOTTOM_RIGHT", 0x2518, GLYPH_BOX_BOTTOM_RIGHT},
    {"GLYPH_BOX_TEE_LEFT", 0x251C, GLYPH_BOX_TEE_LEFT},
    {"GLYPH_BOX_TEE_RIGHT", 0x2524, GLYPH_BOX_TEE_RIGHT},
    {"GLYPH_ARC_TOP_LEFT", 0x256D, GLYPH_ARC_TOP_LEFT},
    {"GLYPH_ARC_TOP_RIGHT", 0x256E, GLYPH_ARC_TOP_RIGHT},
    {"GLYPH_ARC_BOTTOM_RIGHT", 0x256F, GLYPH_ARC_BOTTOM_RIGHT},
    {"GLYPH_ARC_BOTTOM_LEFT", 0x2570, GLYPH_ARC_BOTTOM_LEFT},
    {"GLYPH_ALARM_CLOCK", 0x23F0, GLYPH_ALARM_CLOCK},
    {"GLYPH_INFO", 0x24D8, GLYPH_INFO},
    {"GLYPH_DOWN_TRIANGLE", 0x25BE, GLYPH_DOWN_TRIANGLE},
    {"GLYPH_MENU", 0x2630, GLYPH_MENU},
    {"GLYPH_WARNING", 0x26A0, GLYPH_WARNING},
    {"GLYPH_CHECK", 0x2713, GLYPH_CHECK},
    {"GLYPH_CLOSE", 0x2715, GLYPH_CLOSE},
    {"GLYPH_CROSS", 0x2717, GLYPH_CROSS},
    {"GLYPH_ARROWHEAD", 0x27A4, GLYPH_ARROWHEAD},
    {"GLYPH_RIGHT_TRIANGLE", 0x25B6, GLYPH_RIGHT_TRIANGLE},
    {"GLYPH_DOWN_TRIANGLE_LARGE", 0x25BC, GLYPH_DOWN_TRIANGLE_LARGE},
    {"GLYPH_CHEVRON", 0x276F, GLYPH_CHEVRON},
    {"GLYPH_SNAKE", 0x1F40D, GLYPH_SNAKE},
    {"GLYPH_FOLDER", 0x1F4C1, GLYPH_FOLDER},
    {"GLYPH_PAGE", 0x1F4C4, GLYPH_PAGE},
    {"GLYPH_BAR_CHART", 0x1F4CA, GLYPH_BAR_CHART},
    {"GLYPH_PAPERCLIP", 0x1F4CE, GLYPH_PAPERCLIP},
    {"GLYPH_PACKAGE", 0x1F4E6, GLYPH_PACKAGE},
    {"GLYPH_LOCK", 0x1F512, GLYPH_LOCK},
    {"GLYPH_PICTURE", 0x1F5BC, GLYPH_PICTURE},
    {"GLYPH_WASTEBASKET", 0x1F5D1, GLYPH_WASTEBASKET},
    {"GLYPH_ROBOT", 0x1F916, GLYPH_ROBOT},
};

}  // namespace glyph
