/*
 * Compares the eleven built-in palettes with a table of expected colours, and checks lookup by
 * name, the "system" theme, the menu list and copying of ThemeData. The table is read in two
 * directions: kPalettes gives the column and kColourTable the row, and the row number is also the
 * index passed to Colour. A change to a palette therefore has to be made in its builder and in the
 * matching column here.
 */
#include "app/theme_data.h"

#include <gtest/gtest.h>

#include <iterator>

namespace {

// Splits 0xRRGGBB into its three bytes: 0x0E1621 gives red 14, green 22 and blue 33. The result is
// opaque.
wxColour Rgb(unsigned rgb) {
    return wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// The palettes, one column per builder in this order; each row is one colour,
// in the record's fixed order.
struct Palette {
    // Serves as the key for ThemeByName and as the name the built theme must carry.
    const char* id;
    ThemeData (*build)();
};
// The position in this array selects the column: "nord" is at index 5, so its background is the
// sixth value of the first row, 0x2E3440. A new palette needs an entry here, a value at the same
// position in each colour row, and a larger values array. "system" has no entry because it borrows
// the dark or light palette.
const Palette kPalettes[] = {
    {"dark", MakeDarkTheme},
    {"light", MakeLightTheme},
    {"ayu-mirage", MakeAyuMirageTheme},
    {"cobalt2", MakeCobalt2Theme},
    {"dracula", MakeDraculaTheme},
    {"nord", MakeNordTheme},
    {"nord-light", MakeNordLightTheme},
    {"one-dark", MakeOneDarkTheme},
    {"rose-pine-moon", MakeRosePineMoonTheme},
    {"rose-pine-dawn", MakeRosePineDawnTheme},
    {"tokyo-night", MakeTokyoNightTheme},
};

struct ColourRow {
    // A pointer to member lets one row be applied to any ThemeData, whether it was built directly
    // or looked up by name.
    wxColour ThemeData::*member;
    const char* name;
    // A row with too few values still compiles, and the rest become 0, which reads as black.
    unsigned values[11];
};
// Row i must describe the colour that Colour(i) returns. The array takes its size from the record,
// so a surplus row does not compile, but a missing one leaves a null member pointer at the end. A
// new colour in ThemeData therefore needs its row here, in the matching place.
const ColourRow kColourTable[ThemeData::kColourCount] = {
    {&ThemeData::background,
     "background",
     {0x0E1621, 0xFFFFFF, 0x242936, 0x193549, 0x282A36, 0x2E3440, 0xECEFF4, 0x282C34, 0x232136, 0xFAF4ED,
      0x1A1B26}},
    {&ThemeData::headerBackground,
     "headerBackground",
     {0x17212B, 0xE1E4EB, 0x1F2430, 0x15232D, 0x2D2F3D, 0x3B4252, 0xD8DEE9, 0x21252B, 0x2A273F, 0xFFFAF3,
      0x1F2030}},
    {&ThemeData::sidebarBackground,
     "sidebarBackground",
     {0x0E1621, 0xF0F1F4, 0x1F2430, 0x15232D, 0x282A36, 0x2E3440, 0xE5E9F0, 0x21252B, 0x2A273F, 0xFFFAF3,
      0x16161E}},
    {&ThemeData::inputBackground,
     "inputBackground",
     {0x242F3D, 0xF0F1F4, 0x1C212B, 0x0D3A58, 0x44475A, 0x434C5E, 0xFFFFFF, 0x3E4452, 0x393552, 0xF2E9E1,
      0x292E42}},
    {&ThemeData::inputAreaBackground,
     "inputAreaBackground",
     {0x17212B, 0xF8F9FB, 0x1F2430, 0x15232D, 0x2D2F3D, 0x3B4252, 0xD8DEE9, 0x21252B, 0x2A273F, 0xF4EDE8,
      0x16161E}},
    {&ThemeData::dialogBackground,
     "dialogBackground",
     {0x17212B, 0xFFFFFF, 0x242936, 0x193549, 0x2D2F3D, 0x3B4252, 0xE5E9F0, 0x2C323C, 0x2A273F, 0xFFFAF3,
      0x1F2030}},
    {&ThemeData::palette6,
     "palette6",
     {0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000,
      0x000000}},
    {&ThemeData::text,
     "text",
     {0xF5F5F5, 0x1C1C20, 0xCCCAC2, 0xFFFFFF, 0xF8F8F2, 0xECEFF4, 0x2E3440, 0xABB2BF, 0xE0DEF4, 0x575279,
      0xFFFFFF}},
    {&ThemeData::mutedText,
     "mutedText",
     {0x6D7F8E, 0x505A69, 0x707A8C, 0x9EFFFF, 0x6272A4, 0xD8DEE9, 0x4C566A, 0x5C6370, 0x908CAA, 0x797593,
      0xC0CAF5}},
    {&ThemeData::accent,
     "accent",
     {0x2B88D8, 0x3B82F6, 0xFFCC66, 0xFFC600, 0xBD93F9, 0x88C0D0, 0x5E81AC, 0x61AFEF, 0xC4A7E7, 0x907AA9,
      0x7AA2F7}},
    {&ThemeData::accentText,
     "accentText",
     {0xFFFFFF, 0xFFFFFF, 0x1F2430, 0x15232D, 0x282A36, 0x2E3440, 0xFFFFFF, 0x282C34, 0x232136, 0xFFFAF3,
      0x1A1B26}},
    {&ThemeData::danger,
     "danger",
     {0xB43C3C, 0xDC3C3C, 0xFF6666, 0xFF9D00, 0xFF5555, 0xBF616A, 0xBF616A, 0xE06C75, 0xEB6F92, 0xB4637A,
      0xF7768E}},
    {&ThemeData::dangerText,
     "dangerText",
     {0xFFFFFF, 0xFFFFFF, 0x1F2430, 0x15232D, 0xF8F8F2, 0xECEFF4, 0xFFFFFF, 0x282C34, 0xE0DEF4, 0xFFFAF3,
      0xFFFFFF}},
    {&ThemeData::border,
     "border",
     {0x2B3845, 0xCDD0D6, 0x363C4A, 0x35434D, 0x44475A, 0x434C5E, 0xB4BCCA, 0x3E4452, 0x393552, 0xDFDAD9,
      0x3B4261}},
    {&ThemeData::palette14,
     "palette14",
     {0x2B5278, 0xC8DAF5, 0x404C5E, 0x0D3A58, 0x44475A, 0x5E81AC, 0xD8E5EE, 0x3E4452, 0x3E8FB0, 0xDFDAD9,
      0x394B70}},
    {&ThemeData::palette15,
     "palette15",
     {0x182430, 0xE4E6EC, 0x2A3140, 0x0D3A58, 0x2D2F3D, 0x3B4252, 0xD8DEE9, 0x2C323C, 0x393552, 0xF2E9E1,
      0x292E42}},
    {&ThemeData::palette16,
     "palette16",
     {0x203850, 0xD2DEF0, 0x354057, 0x35434D, 0x383A47, 0x434C5E, 0xC4D5E5, 0x3E4452, 0x44415A, 0xDFDAD9,
      0x3B4261}},
    {&ThemeData::accentBright,
     "accentBright",
     {0x5EB5F7, 0x3B82F6, 0x73D0FF, 0x2AFFDF, 0x8BE9FD, 0x88C0D0, 0x5E81AC, 0x56B6C2, 0x9CCFD8, 0x56949F,
      0x7DCFFF}},
    {&ThemeData::palette18,
     "palette18",
     {0x243444, 0xE1E8F2, 0x2A3140, 0x0D3A58, 0x44475A, 0x434C5E, 0xD8E5EE, 0x3B4048, 0x393552, 0xF2E9E1,
      0x292E42}},
    {&ThemeData::highlight,
     "highlight",
     {0x6CB4EE, 0x144B96, 0x73D0FF, 0x9EFFFF, 0x8BE9FD, 0x81A1C1, 0x456896, 0x61AFEF, 0x9CCFD8, 0x286983,
      0xFFFFFF}},
    {&ThemeData::assistantName,
     "assistantName",
     {0x7DD4A0, 0x0E6934, 0xCCCAC2, 0xFFFFFF, 0xF8F8F2, 0xECEFF4, 0x2E3440, 0xABB2BF, 0xE0DEF4, 0x575279,
      0xFFFFFF}},
    {&ThemeData::palette21,
     "palette21",
     {0xE8A87C, 0xA85214, 0xFFD173, 0xFFC600, 0xFFB86C, 0xD08770, 0xA0593A, 0xE5C07B, 0xF6C177, 0xEA9D34,
      0xFFFFFF}},
    {&ThemeData::systemText,
     "systemText",
     {0x888888, 0x73767C, 0x707A8C, 0x9EFFFF, 0x6272A4, 0xD8DEE9, 0x5E687C, 0x5C6370, 0x6E6A86, 0x9893A5,
      0xFFFFFF}},
    {&ThemeData::thinkingText,
     "thinkingText",
     {0x9A9A9A, 0x8C8F96, 0x5C6773, 0x638EA0, 0x6272A4, 0x4C566A, 0x707A8E, 0x5C6370, 0x6E6A86, 0x797593,
      0xC0CAF5}},
    {&ThemeData::codeText,
     "codeText",
     {0xE8B84D, 0x984E00, 0xFFCC66, 0xFFC600, 0xF1FA8C, 0xEBCB8B, 0x8F6700, 0xE5C07B, 0xF6C177, 0xD7827E,
      0xE0AF68}},
    {&ThemeData::headingText,
     "headingText",
     {0xE8E8E8, 0x121216, 0x5CCFE6, 0x2AFFDF, 0xFF79C6, 0xECEFF4, 0x2E3440, 0xC678DD, 0xC4A7E7, 0x907AA9,
      0xFFFFFF}},
    {&ThemeData::codeFrame,
     "codeFrame",
     {0x787878, 0x82858C, 0x707A8C, 0x9EFFFF, 0x6272A4, 0x4C566A, 0x5E687C, 0x5C6370, 0x6E6A86, 0x9893A5,
      0xC0CAF5}},
    {&ThemeData::ruleColour,
     "ruleColour",
     {0x505050, 0xC3C6CD, 0x363C4A, 0x35434D, 0x44475A, 0x434C5E, 0xB4BCCA, 0x3E4452, 0x393552, 0xDFDAD9,
      0x292E42}},
};

}  // namespace

TEST(ThemeData, EveryPaletteHasEveryColourOfTheTableOpaque) {
    for (size_t column = 0; column < std::size(kPalettes); ++column) {
        const Palette& palette = kPalettes[column];
        // The trace names the palette, and the one in the inner loop the colour, so a failure can
        // be traced to one cell of the table.
        SCOPED_TRACE(palette.id);
        const ThemeData theme = palette.build();
        EXPECT_EQ(theme.name, palette.id);
        // The lookup is compared with the builder's own result, which catches a name that is wired
        // to the wrong builder.
        const ThemeData byName = ThemeByName(palette.id);
        EXPECT_EQ(byName.name, palette.id);
        for (int i = 0; i < ThemeData::kColourCount; ++i) {
            const ColourRow& row = kColourTable[i];
            SCOPED_TRACE(row.name);
            const wxColour& colour = theme.*row.member;
            // An unset colour has no components to compare, so the test stops here instead of
            // going on.
            ASSERT_TRUE(colour.IsOk());
            EXPECT_EQ(colour.Alpha(), wxALPHA_OPAQUE);
            // Comparing the text form shows both colours as hex values such as #0E1621 when they
            // differ.
            EXPECT_EQ(colour.GetAsString(wxC2S_HTML_SYNTAX),
                      Rgb(row.values[column]).GetAsString(wxC2S_HTML_SYNTAX));
            // The index order is the member order.
            EXPECT_EQ(&theme.Colour(i), &colour);
            EXPECT_EQ(byName.*row.member, colour);
        }
    }
}

TEST(ThemeData, LookupIsCaseSensitiveAndFallsBackToDark) {
    // A wrong case, a trailing space, an unknown name and the empty string all give the dark
    // theme, and the result carries the name "dark", not the one asked for. The exact "dark" is in
    // the list as well, with the same outcome.
    for (const char* id : {"", "Dark", "Nord", "nord ", "foo", "solarized", "dark"}) {
        const ThemeData theme = ThemeByName(id);
        EXPECT_EQ(theme.name, "dark") << id;
        EXPECT_EQ(theme.background, Rgb(0x0E1621)) << id;
    }
    // The exact lower-case name still finds its own palette, so the fallbacks above come from the
    // spelling.
    EXPECT_EQ(ThemeByName("nord").background, Rgb(0x2E3440));
}

TEST(ThemeData, SystemFollowsTheAppearance) {
    // False selects the dark palette and true the light one. The result keeps the name "system" in
    // both cases, so the name alone does not tell which palette is in use.
    const ThemeData dark = ThemeByNameWithAppearance("system", false);
    EXPECT_EQ(dark.name, "system");
    EXPECT_EQ(dark.background, Rgb(0x0E1621));
    // The dark theme itself has 0x7DD4A0 here, so "system" is not a plain copy of it under another
    // name.
    EXPECT_EQ(dark.assistantName, Rgb(0xF5F5F5));  // the dark palette's text colour

    const ThemeData light = ThemeByNameWithAppearance("system", true);
    EXPECT_EQ(light.name, "system");
    EXPECT_EQ(light.background, Rgb(0xFFFFFF));
    // On the light side the assistant colour is the light palette's own, without such a
    // replacement.
    EXPECT_EQ(light.assistantName, Rgb(0x0E6934));

    // The appearance matters only for "system".
    EXPECT_EQ(ThemeByNameWithAppearance("nord", true).name, "nord");
    // An unknown name falls back to dark even when the appearance is light.
    EXPECT_EQ(ThemeByNameWithAppearance("x", true).name, "dark");
}

TEST(ThemeData, ListHasTwelveChoicesInMenuOrder) {
    const auto& list = ThemeList();
    // The eleven palettes plus "system", which stands third. The later entries therefore sit one
    // place further on than in kPalettes: "nord-light" is at 6 there and at 7 here.
    ASSERT_EQ(list.size(), 12u);
    EXPECT_EQ(list[0], (std::pair<std::string, std::string>{"dark", "Dark"}));
    EXPECT_EQ(list[2].first, "system");
    EXPECT_EQ(list[7], (std::pair<std::string, std::string>{"nord-light", "Nord Light"}));
    EXPECT_EQ(list[11].first, "tokyo-night");
    // A second call must return the same vector, not one built anew.
    EXPECT_EQ(&ThemeList(), &list);
}

TEST(ThemeData, CopiesAreIndependentAndDefaultIsUnset) {
    ThemeData empty;
    EXPECT_TRUE(empty.name.empty());
    // A default theme has no name and no valid colour, so it must be filled before it is used for
    // drawing.
    for (int i = 0; i < ThemeData::kColourCount; ++i) EXPECT_FALSE(empty.Colour(i).IsOk());

    ThemeData source = MakeDraculaTheme();
    ThemeData copy = source;
    for (int i = 0; i < ThemeData::kColourCount; ++i) EXPECT_EQ(copy.Colour(i), source.Colour(i));
    // The copy is changed after it was made, and the source must keep its own name and accent.
    copy.name = "changed";
    copy.accent = Rgb(0x123456);
    EXPECT_EQ(source.name, "dracula");
    EXPECT_EQ(source.accent, Rgb(0xBD93F9));
    // The moved theme must carry the changed values, not those of the source; the copy is not read
    // again after the move.
    ThemeData moved = std::move(copy);
    EXPECT_EQ(moved.name, "changed");
    EXPECT_EQ(moved.accent, Rgb(0x123456));
}
