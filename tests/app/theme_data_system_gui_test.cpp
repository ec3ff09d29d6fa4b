#include "app/theme_data.h"

#include <gtest/gtest.h>

#include <wx/settings.h>

TEST(ThemeDataSystem, FollowsTheDesktopAppearance) {
    const bool dark = wxSystemSettings::GetAppearance().IsDark();
    const ThemeData theme = ThemeByName("system");
    EXPECT_EQ(theme.name, "system");
    const ThemeData expected = ThemeByNameWithAppearance("system", !dark);
    for (int i = 0; i < ThemeData::kColourCount; ++i) EXPECT_EQ(theme.Colour(i), expected.Colour(i)) << i;
}
