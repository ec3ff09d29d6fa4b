#include "app/theme_data.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

wxColour Rgb(unsigned rgb) {
    return wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

}  // namespace

TEST(ThemeData, EveryPaletteIsCompleteAndHasItsColours) {
    struct Row {
        const char* id;
        std::function<ThemeData()> build;
        // background, text, accent, assistantName, ruleColour
        unsigned colours[5];
    };
    const Row rows[] = {
        {"dark", MakeDarkTheme, {0x0E1621, 0xF5F5F5, 0x2B88D8, 0x7DD4A0, 0x505050}},
        {"light", MakeLightTheme, {0xFFFFFF, 0x1C1C20, 0x3B82F6, 0x0E6934, 0xC3C6CD}},
        {"ayu-mirage", MakeAyuMirageTheme, {0x242936, 0xCCCAC2, 0xFFCC66, 0xCCCAC2, 0x363C4A}},
        {"cobalt2", MakeCobalt2Theme, {0x193549, 0xFFFFFF, 0xFFC600, 0xFFFFFF, 0x35434D}},
        {"dracula", MakeDraculaTheme, {0x282A36, 0xF8F8F2, 0xBD93F9, 0xF8F8F2, 0x44475A}},
        {"nord", MakeNordTheme, {0x2E3440, 0xECEFF4, 0x88C0D0, 0xECEFF4, 0x434C5E}},
        {"nord-light", MakeNordLightTheme, {0xECEFF4, 0x2E3440, 0x5E81AC, 0x2E3440, 0xB4BCCA}},
        {"one-dark", MakeOneDarkTheme, {0x282C34, 0xABB2BF, 0x61AFEF, 0xABB2BF, 0x3E4452}},
        {"rose-pine-moon", MakeRosePineMoonTheme, {0x232136, 0xE0DEF4, 0xC4A7E7, 0xE0DEF4, 0x393552}},
        {"rose-pine-dawn", MakeRosePineDawnTheme, {0xFAF4ED, 0x575279, 0x907AA9, 0x575279, 0xDFDAD9}},
        {"tokyo-night", MakeTokyoNightTheme, {0x1A1B26, 0xFFFFFF, 0x7AA2F7, 0xFFFFFF, 0x292E42}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        const ThemeData theme = row.build();
        EXPECT_EQ(theme.name, row.id);
        for (int i = 0; i < ThemeData::kColourCount; ++i) {
            ASSERT_TRUE(theme.Colour(i).IsOk()) << "colour " << i;
            EXPECT_EQ(theme.Colour(i).Alpha(), 255) << "colour " << i;
        }
        EXPECT_EQ(theme.palette6, Rgb(0x000000));
        EXPECT_EQ(theme.background, Rgb(row.colours[0]));
        EXPECT_EQ(theme.text, Rgb(row.colours[1]));
        EXPECT_EQ(theme.accent, Rgb(row.colours[2]));
        EXPECT_EQ(theme.assistantName, Rgb(row.colours[3]));
        EXPECT_EQ(theme.ruleColour, Rgb(row.colours[4]));
        // The index order is the member order.
        EXPECT_EQ(&theme.Colour(0), &theme.background);
        EXPECT_EQ(&theme.Colour(9), &theme.accent);
        EXPECT_EQ(&theme.Colour(27), &theme.ruleColour);
        // Lookup by id gives the same palette.
        const ThemeData byName = ThemeByName(row.id);
        EXPECT_EQ(byName.name, row.id);
        for (int i = 0; i < ThemeData::kColourCount; ++i) EXPECT_EQ(byName.Colour(i), theme.Colour(i));
    }
}

TEST(ThemeData, LookupIsCaseSensitiveAndFallsBackToDark) {
    for (const char* id : {"", "Dark", "Nord", "nord ", "solarized", "dark"}) {
        const ThemeData theme = ThemeByName(id);
        EXPECT_EQ(theme.name, "dark") << id;
        EXPECT_EQ(theme.background, Rgb(0x0E1621)) << id;
    }
    EXPECT_EQ(ThemeByName("nord").background, Rgb(0x2E3440));
}

TEST(ThemeData, SystemFollowsTheAppearance) {
    const ThemeData dark = ThemeByNameWithAppearance("system", false);
    EXPECT_EQ(dark.name, "system");
    EXPECT_EQ(dark.background, Rgb(0x0E1621));
    EXPECT_EQ(dark.assistantName, Rgb(0xF5F5F5));  // the dark palette's text colour

    const ThemeData light = ThemeByNameWithAppearance("system", true);
    EXPECT_EQ(light.name, "system");
    EXPECT_EQ(light.background, Rgb(0xFFFFFF));
    EXPECT_EQ(light.assistantName, Rgb(0x0E6934));

    // The appearance matters only for "system".
    EXPECT_EQ(ThemeByNameWithAppearance("nord", true).name, "nord");
    EXPECT_EQ(ThemeByNameWithAppearance("x", true).name, "dark");
}

TEST(ThemeData, ListHasTwelveChoicesInMenuOrder) {
    const auto& list = ThemeList();
    ASSERT_EQ(list.size(), 12u);
    EXPECT_EQ(list[0], (std::pair<std::string, std::string>{"dark", "Dark"}));
    EXPECT_EQ(list[2].first, "system");
    EXPECT_EQ(list[7], (std::pair<std::string, std::string>{"nord-light", "Nord Light"}));
    EXPECT_EQ(list[11].first, "tokyo-night");
    EXPECT_EQ(&ThemeList(), &list);
}

TEST(ThemeData, CopiesAreIndependentAndDefaultIsUnset) {
    ThemeData empty;
    EXPECT_TRUE(empty.name.empty());
    for (int i = 0; i < ThemeData::kColourCount; ++i) EXPECT_FALSE(empty.Colour(i).IsOk());

    ThemeData source = MakeDraculaTheme();
    ThemeData copy = source;
    for (int i = 0; i < ThemeData::kColourCount; ++i) EXPECT_EQ(copy.Colour(i), source.Colour(i));
    copy.name = "changed";
    copy.accent = Rgb(0x123456);
    EXPECT_EQ(source.name, "dracula");
    EXPECT_EQ(source.accent, Rgb(0xBD93F9));
    ThemeData moved = std::move(copy);
    EXPECT_EQ(moved.name, "changed");
    EXPECT_EQ(moved.accent, Rgb(0x123456));
}
