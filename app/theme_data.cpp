/*
 * Turns a theme id into a filled ThemeData and gives access to its colours by number. Each builder
 * fills a fresh object with its id and every colour in the order table, so no colour is left at
 * its default. ThemeByName asks the desktop about its appearance when the id is "system", then
 * ThemeByNameWithAppearance picks the builder. ThemeList supplies the ids and labels to choose
 * from, and its ids must agree with that selection. Themes are returned by value, so changing one
 * does not affect later calls.
 */
#include "app/theme_data.h"

#include <wx/settings.h>

namespace {

// Splits 0xRRGGBB into its three bytes and makes an opaque colour: 0x2B88D8 gives red 43, green
// 136, blue 216. Bits above the lowest 24 are masked away, so an alpha byte can't be passed this
// way.
wxColour Hex(unsigned rgb) {
    return wxColour(static_cast<unsigned char>((rgb >> 16) & 0xFF),
                    static_cast<unsigned char>((rgb >> 8) & 0xFF), static_cast<unsigned char>(rgb & 0xFF),
                    wxALPHA_OPAQUE);
}

using ColourMember = wxColour ThemeData::*;

// The fixed colour order, shared by Colour() and every caller that walks a palette.
constexpr ColourMember kColourOrder[ThemeData::kColourCount] = {
    &ThemeData::background,
    &ThemeData::headerBackground,
    &ThemeData::sidebarBackground,
    &ThemeData::inputBackground,
    &ThemeData::inputAreaBackground,
    &ThemeData::dialogBackground,
    &ThemeData::palette6,
    &ThemeData::text,
    &ThemeData::mutedText,
    &ThemeData::accent,
    &ThemeData::accentText,
    &ThemeData::danger,
    &ThemeData::dangerText,
    &ThemeData::border,
    &ThemeData::palette14,
    &ThemeData::palette15,
    &ThemeData::palette16,
    &ThemeData::accentBright,
    &ThemeData::palette18,
    &ThemeData::highlight,
    &ThemeData::assistantName,
    &ThemeData::palette21,
    &ThemeData::systemText,
    &ThemeData::thinkingText,
    &ThemeData::codeText,
    &ThemeData::headingText,
    &ThemeData::codeFrame,
    &ThemeData::ruleColour,
};

// Keeps an index inside kColourOrder: -1 becomes 0 and kColourCount becomes kColourCount - 1. A
// wrong index therefore yields the first or last colour instead of reading past the table.
int ClampIndex(int index) {
    if (index < 0) return 0;
    if (index >= ThemeData::kColourCount) return ThemeData::kColourCount - 1;
    return index;
}

}  // namespace

// Looks up a member pointer in kColourOrder and applies it to this object, so index 0 is
// background and index 9 is accent. The result refers to the member itself: assigning to it
// changes the theme, and it is valid only as long as the theme lives. Reordering the table changes
// what each number means to callers.
wxColour& ThemeData::Colour(int index) {
    return this->*kColourOrder[ClampIndex(index)];
}

// The same look-up for a theme that may not be changed; both overloads must share the table and
// the clamping so that a number means the same colour in each.
const wxColour& ThemeData::Colour(int index) const {
    return this->*kColourOrder[ClampIndex(index)];
}

// Also serves as the fallback for unknown ids and as the base of "system" on a dark desktop. Its
// green assistantName differs from text, a difference that the "system" variant removes.
ThemeData MakeDarkTheme() {
    ThemeData t;
    // Here and in the other builders the name has to equal the id that ThemeByNameWithAppearance
    // tests and ThemeList offers, so that a theme's name can be passed back in to get the same
    // theme.
    t.name = "dark";
    t.background = Hex(0x0E1621);
    t.headerBackground = Hex(0x17212B);
    t.sidebarBackground = Hex(0x0E1621);
    t.inputBackground = Hex(0x242F3D);
    t.inputAreaBackground = Hex(0x17212B);
    t.dialogBackground = Hex(0x17212B);
    t.palette6 = Hex(0x000000);
    t.text = Hex(0xF5F5F5);
    t.mutedText = Hex(0x6D7F8E);
    t.accent = Hex(0x2B88D8);
    t.accentText = Hex(0xFFFFFF);
    t.danger = Hex(0xB43C3C);
    t.dangerText = Hex(0xFFFFFF);
    t.border = Hex(0x2B3845);
    t.palette14 = Hex(0x2B5278);
    t.palette15 = Hex(0x182430);
    t.palette16 = Hex(0x203850);
    t.accentBright = Hex(0x5EB5F7);
    t.palette18 = Hex(0x243444);
    t.highlight = Hex(0x6CB4EE);
    t.assistantName = Hex(0x7DD4A0);
    t.palette21 = Hex(0xE8A87C);
    t.systemText = Hex(0x888888);
    t.thinkingText = Hex(0x9A9A9A);
    t.codeText = Hex(0xE8B84D);
    t.headingText = Hex(0xE8E8E8);
    t.codeFrame = Hex(0x787878);
    t.ruleColour = Hex(0x505050);
    return t;
}

// Also the base of "system" on a light desktop, so edits here change both choices. accent and
// accentBright are the same blue, and highlight is darker than accent, where the dark theme makes
// it lighter.
ThemeData MakeLightTheme() {
    ThemeData t;
    t.name = "light";
    t.background = Hex(0xFFFFFF);
    t.headerBackground = Hex(0xE1E4EB);
    t.sidebarBackground = Hex(0xF0F1F4);
    t.inputBackground = Hex(0xF0F1F4);
    t.inputAreaBackground = Hex(0xF8F9FB);
    t.dialogBackground = Hex(0xFFFFFF);
    t.palette6 = Hex(0x000000);
    t.text = Hex(0x1C1C20);
    t.mutedText = Hex(0x505A69);
    t.accent = Hex(0x3B82F6);
    t.accentText = Hex(0xFFFFFF);
    t.danger = Hex(0xDC3C3C);
    t.dangerText = Hex(0xFFFFFF);
    t.border = Hex(0xCDD0D6);
    t.palette14 = Hex(0xC8DAF5);
    t.palette15 = Hex(0xE4E6EC);
    t.palette16 = Hex(0xD2DEF0);
    t.accentBright = Hex(0x3B82F6);
    t.palette18 = Hex(0xE1E8F2);
    t.highlight = Hex(0x144B96);
    t.assistantName = Hex(0x0E6934);
    t.palette21 = Hex(0xA85214);
    t.systemText = Hex(0x73767C);
    t.thinkingText = Hex(0x8C8F96);
    t.codeText = Hex(0x984E00);
    t.headingText = Hex(0x121216);
    t.codeFrame = Hex(0x82858C);
    t.ruleColour = Hex(0xC3C6CD);
    return t;
}

// The accent and danger colours are pale, so accentText and dangerText take the dark header colour
// 0x1F2430 instead of white. codeText repeats accent, and mutedText, systemText and codeFrame are
// one grey; change such repeats together to keep them matched.
ThemeData MakeAyuMirageTheme() {
    ThemeData t;
    t.name = "ayu-mirage";
    t.background = Hex(0x242936);
    t.headerBackground = Hex(0x1F2430);
    t.sidebarBackground = Hex(0x1F2430);
    t.inputBackground = Hex(0x1C212B);
    t.inputAreaBackground = Hex(0x1F2430);
    t.dialogBackground = Hex(0x242936);
    t.palette6 = Hex(0x000000);
    t.text = Hex(0xCCCAC2);
    t.mutedText = Hex(0x707A8C);
    t.accent = Hex(0xFFCC66);
    t.accentText = Hex(0x1F2430);
    t.danger = Hex(0xFF6666);
    t.dangerText = Hex(0x1F2430);
    t.border = Hex(0x363C4A);
    t.palette14 = Hex(0x404C5E);
    t.palette15 = Hex(0x2A3140);
    t.palette16 = Hex(0x354057);
    t.accentBright = Hex(0x73D0FF);
    t.palette18 = Hex(0x2A3140);
    t.highlight = Hex(0x73D0FF);
    t.assistantName = Hex(0xCCCAC2);
    t.palette21 = Hex(0xFFD173);
    t.systemText = Hex(0x707A8C);
    t.thinkingText = Hex(0x5C6773);
    t.codeText = Hex(0xFFCC66);
    t.headingText = Hex(0x5CCFE6);
    t.codeFrame = Hex(0x707A8C);
    t.ruleColour = Hex(0x363C4A);
    return t;
}

// 0x0D3A58 fills inputBackground, palette14, palette15 and palette18, so areas painted with these
// can't be told apart by fill alone. danger is orange here, close to the yellow accent, rather
// than red.
ThemeData MakeCobalt2Theme() {
    ThemeData t;
    t.name = "cobalt2";
    t.background = Hex(0x193549);
    t.headerBackground = Hex(0x15232D);
    t.sidebarBackground = Hex(0x15232D);
    t.inputBackground = Hex(0x0D3A58);
    t.inputAreaBackground = Hex(0x15232D);
    t.dialogBackground = Hex(0x193549);
    t.palette6 = Hex(0x000000);
    t.text = Hex(0xFFFFFF);
    t.mutedText = Hex(0x9EFFFF);
    t.accent = Hex(0xFFC600);
    t.accentText = Hex(0x15232D);
    t.danger = Hex(0xFF9D00);
    t.dangerText = Hex(0x15232D);
    t.border = Hex(0x35434D);
    t.palette14 = Hex(0x0D3A58);
    t.palette15 = Hex(0x0D3A58);
    t.palette16 = Hex(0x35434D);
    t.accentBright = Hex(0x2AFFDF);
    t.palette18 = Hex(0x0D3A58);
    t.highlight = Hex(0x9EFFFF);
    t.assistantName = Hex(0xFFFFFF);
    t.palette21 = Hex(0xFFC600);
    t.systemText = Hex(0x9EFFFF);
    t.thinkingText = Hex(0x638EA0);
    t.codeText = Hex(0xFFC600);
    t.headingText = Hex(0x2AFFDF);
    t.codeFrame = Hex(0x9EFFFF);
    t.ruleColour = Hex(0x35434D);
    return t;
}

// accentText is the dark background colour while dangerText is the light text colour, so the two
// are not interchangeable in this theme. 0x44475A serves five entries: inputBackground, border,
// palette14, palette18 and ruleColour.
ThemeData MakeDraculaTheme() {
    ThemeData t;
    t.name = "dracula";
    t.background = Hex(0x282A36);
    t.headerBackground = Hex(0x2D2F3D);
    t.sidebarBackground = Hex(0x282A36);
    t.inputBackground = Hex(0x44475A);
    t.inputAreaBackground = Hex(0x2D2F3D);
    t.dialogBackground = Hex(0x2D2F3D);
    t.palette6 = Hex(0x000000);
    t.text = Hex(0xF8F8F2);
    t.mutedText = Hex(0x6272A4);
    t.accent = Hex(0xBD93F9);
    t.accentText = Hex(0x282A36);
    t.danger = Hex(0xFF5555);
    t.dangerText = Hex(0xF8F8F2);
    t.border = Hex(0x44475A);
    t.palette14 = Hex(0x44475A);
    t.palette15 = Hex(0x2D2F3D);
    t.palette16 = Hex(0x383A47);
    t.accentBright = Hex(0x8BE9FD);
    t.palette18 = Hex(0x44475A);
    t.highlight = Hex(0x8BE9FD);
    t.assistantName = Hex(0xF8F8F2);
    t.palette21 = Hex(0xFFB86C);
    t.systemText = Hex(0x6272A4);
    t.thinkingText = Hex(0x6272A4);
    t.codeText = Hex(0xF1FA8C);
    t.headingText = Hex(0xFF79C6);
    t.codeFrame = Hex(0x6272A4);
    t.ruleColour = Hex(0x44475A);
    return t;
}

// accent and accentBright are equal, so switching between them shows no change. systemText follows
// the light mutedText, while thinkingText shares the much darker 0x4C566A with codeFrame.
ThemeData MakeNordTheme() {
    ThemeData t;
    t.name = "nord";
    t.background = Hex(0x2E3440);
    t.headerBackground = Hex(0x3B4252);
    t.sidebarBackground = Hex(0x2E3440);
    t.inputBackground = Hex(0x434C5E);
    t.inputAreaBackground = Hex(0x3B4252);
    t.dialogBackground = Hex(0x3B4252);
    t.palette6 = Hex(0x000000);
    t.text = Hex(0xECEFF4);
    t.mutedText = Hex(0xD8DEE9);
    t.accent = Hex(0x88C0D0);
    t.accentText = Hex(0x2E3440);
    t.danger = Hex(0xBF616A);
    t.dangerText = Hex(0xECEFF4);
    t.border = Hex(0x434C5E);
    t.palette14 = Hex(0x5E81AC);
    t.palette15 = Hex(0x3B4252);
    t.palette16 = Hex(0x434C5E);
    t.accentBright = Hex(0x88C0D0);
    t.palette18 = Hex(0x434C5E);
    t.highlight = Hex(0x81A1C1);
    t.assistantName = Hex(0xECEFF4);
    t.palette21 = Hex(0xD08770);
    t.systemText = Hex(0xD8DEE9);
    t.thinkingText = Hex(0x4C566A);
    t.codeText = Hex(0xEBCB8B);
    t.headingText = Hex(0xECEFF4);
    t.codeFrame = Hex(0x4C566A);
    t.ruleColour = Hex(0x434C5E);
    return t;
}

// Swaps the main pair of Nord: its background 0xECEFF4 is Nord's text and its text 0x2E3440 is
// Nord's background. The accent is Nord's palette14, and danger is the same in both.
// inputBackground is pure white, lighter than the page around it.
ThemeData MakeNordLightTheme() {
    ThemeData t;
    t.name = "nord-light";
    t.background = Hex(0xECEFF4);
    t.headerBackground = Hex(0xD8DEE9);
    t.sidebarBackground = Hex(0xE5E9F0);
    t.inputBackground = Hex(0xFFFFFF);
    t.inputAreaBackground = Hex(0xD8DEE9);
    t.dialogBackground = Hex(0xE5E9F0);
    t.palette6 = Hex(0x000000);
    t.text = Hex(0x2E3440);
    t.mutedText = Hex(0x4C566A);
    t.accent = Hex(0x5E81AC);
    t.accentText = Hex(0xFFFFFF);
    t.danger = Hex(0xBF616A);
    t.dangerText = Hex(0xFFFFFF);
    t.border = Hex(0xB4BCCA);
    t.palette14 = Hex(0xD8E5EE);
    t.palette15 = Hex(0xD8DEE9);
    t.palette16 = Hex(0xC4D5E5);
    t.accentBright = Hex(0x5E81AC);
    t.palette18 = Hex(0xD8E5EE);
    t.highlight = Hex(0x456896);
    t.assistantName = Hex(0x2E3440);
    t.palette21 = Hex(0xA0593A);
    t.systemText = Hex(0x5E687C);
    t.thinkingText = Hex(0x707A8E);
    t.codeText = Hex(0x8F6700);
    t.headingText = Hex(0x2E3440);
    t.codeFrame = Hex(0x5E687C);
    t.ruleColour = Hex(0xB4BCCA);
    return t;
}

// highlight repeats accent, while accentBright is a separate cyan. mutedText, systemText,
// thinkingText and codeFrame are all 0x5C6370, so these kinds of text are not distinguished by
// colour.
ThemeData MakeOneDarkTheme() {
    ThemeData t;
    t.name = "one-dark";
    t.background = Hex(0x282C34);
    t.headerBackground = Hex(0x21252B);
    t.sidebarBackground = Hex(0x21252B);
    t.inputBackground = Hex(0x3E4452);
    t.inputAreaBackground = Hex(0x21252B);
    t.dialogBackground = Hex(0x2C323C);
    t.palette6 = Hex(0x000000);
    t.text = Hex(0xABB2BF);
    t.mutedText = Hex(0x5C6370);
    t.accent = Hex(0x61AFEF);
    t.accentText = Hex(0x282C34);
    t.danger = Hex(0xE06C75);
    t.dangerText = Hex(0x282C34);
    t.border = Hex(0x3E4452);
    t.palette14 = Hex(0x3E4452);
    t.palette15 = Hex(0x2C323C);
    t.palette16 = Hex(0x3E4452);
    t.accentBright = Hex(0x56B6C2);
    t.palette18 = Hex(0x3B4048);
    t.highlight = Hex(0x61AFEF);
    t.assistantName = Hex(0xABB2BF);
    t.palette21 = Hex(0xE5C07B);
    t.systemText = Hex(0x5C6370);
    t.thinkingText = Hex(0x5C6370);
    t.codeText = Hex(0xE5C07B);
    t.headingText = Hex(0xC678DD);
    t.codeFrame = Hex(0x5C6370);
    t.ruleColour = Hex(0x3E4452);
    return t;
}

// Header, sidebar, input area and dialog share 0x2A273F, and 0x393552 serves inputBackground,
// border, palette15, palette18 and ruleColour. systemText and thinkingText are equal and darker
// than mutedText.
ThemeData MakeRosePineMoonTheme() {
    ThemeData t;
    t.name = "rose-pine-moon";
    t.background = Hex(0x232136);
    t.headerBackground = Hex(0x2A273F);
    t.sidebarBackground = Hex(0x2A273F);
    t.inputBackground = Hex(0x393552);
    t.inputAreaBackground = Hex(0x2A273F);
    t.dialogBackground = Hex(0x2A273F);
    t.palette6 = Hex(0x000000);
    t.text = Hex(0xE0DEF4);
    t.mutedText = Hex(0x908CAA);
    t.accent = Hex(0xC4A7E7);
    t.accentText = Hex(0x232136);
    t.danger = Hex(0xEB6F92);
    t.dangerText = Hex(0xE0DEF4);
    t.border = Hex(0x393552);
    t.palette14 = Hex(0x3E8FB0);
    t.palette15 = Hex(0x393552);
    t.palette16 = Hex(0x44415A);
    t.accentBright = Hex(0x9CCFD8);
    t.palette18 = Hex(0x393552);
    t.highlight = Hex(0x9CCFD8);
    t.assistantName = Hex(0xE0DEF4);
    t.palette21 = Hex(0xF6C177);
    t.systemText = Hex(0x6E6A86);
    t.thinkingText = Hex(0x6E6A86);
    t.codeText = Hex(0xF6C177);
    t.headingText = Hex(0xC4A7E7);
    t.codeFrame = Hex(0x6E6A86);
    t.ruleColour = Hex(0x393552);
    return t;
}

// thinkingText follows mutedText here, where the moon variant pairs it with systemText.
// inputAreaBackground has a shade of its own, while header, sidebar and dialog share 0xFFFAF3,
// which is also used for accentText and dangerText.
ThemeData MakeRosePineDawnTheme() {
    ThemeData t;
    t.name = "rose-pine-dawn";
    t.background = Hex(0xFAF4ED);
    t.headerBackground = Hex(0xFFFAF3);
    t.sidebarBackground = Hex(0xFFFAF3);
    t.inputBackground = Hex(0xF2E9E1);
    t.inputAreaBackground = Hex(0xF4EDE8);
    t.dialogBackground = Hex(0xFFFAF3);
    t.palette6 = Hex(0x000000);
    t.text = Hex(0x575279);
    t.mutedText = Hex(0x797593);
    t.accent = Hex(0x907AA9);
    t.accentText = Hex(0xFFFAF3);
    t.danger = Hex(0xB4637A);
    t.dangerText = Hex(0xFFFAF3);
    t.border = Hex(0xDFDAD9);
    t.palette14 = Hex(0xDFDAD9);
    t.palette15 = Hex(0xF2E9E1);
    t.palette16 = Hex(0xDFDAD9);
    t.accentBright = Hex(0x56949F);
    t.palette18 = Hex(0xF2E9E1);
    t.highlight = Hex(0x286983);
    t.assistantName = Hex(0x575279);
    t.palette21 = Hex(0xEA9D34);
    t.systemText = Hex(0x9893A5);
    t.thinkingText = Hex(0x797593);
    t.codeText = Hex(0xD7827E);
    t.headingText = Hex(0x907AA9);
    t.codeFrame = Hex(0x9893A5);
    t.ruleColour = Hex(0xDFDAD9);
    return t;
}

// Seven entries are plain white: text, dangerText, highlight, assistantName, palette21, systemText
// and headingText, so colour does not separate them. ruleColour matches inputBackground rather
// than border, unlike the other named themes from Ayu Mirage on, where rule and border are equal.
ThemeData MakeTokyoNightTheme() {
    ThemeData t;
    t.name = "tokyo-night";
    t.background = Hex(0x1A1B26);
    t.headerBackground = Hex(0x1F2030);
    t.sidebarBackground = Hex(0x16161E);
    t.inputBackground = Hex(0x292E42);
    t.inputAreaBackground = Hex(0x16161E);
    t.dialogBackground = Hex(0x1F2030);
    t.palette6 = Hex(0x000000);
    t.text = Hex(0xFFFFFF);
    t.mutedText = Hex(0xC0CAF5);
    t.accent = Hex(0x7AA2F7);
    t.accentText = Hex(0x1A1B26);
    t.danger = Hex(0xF7768E);
    t.dangerText = Hex(0xFFFFFF);
    t.border = Hex(0x3B4261);
    t.palette14 = Hex(0x394B70);
    t.palette15 = Hex(0x292E42);
    t.palette16 = Hex(0x3B4261);
    t.accentBright = Hex(0x7DCFFF);
    t.palette18 = Hex(0x292E42);
    t.highlight = Hex(0xFFFFFF);
    t.assistantName = Hex(0xFFFFFF);
    t.palette21 = Hex(0xFFFFFF);
    t.systemText = Hex(0xFFFFFF);
    t.thinkingText = Hex(0xC0CAF5);
    t.codeText = Hex(0xE0AF68);
    t.headingText = Hex(0xFFFFFF);
    t.codeFrame = Hex(0xC0CAF5);
    t.ruleColour = Hex(0x292E42);
    return t;
}

// Pairs of id and label, in a fixed order. A new theme needs a row here and a branch in
// ThemeByNameWithAppearance; with the row alone, choosing it would give the dark theme. "system"
// has no builder of its own, so there are twelve rows for eleven builders.
const std::vector<std::pair<std::string, std::string>>& ThemeList() {
    static const std::vector<std::pair<std::string, std::string>> list = {
        {"dark", "Dark"},
        {"light", "Light"},
        {"system", "System"},
        {"ayu-mirage", "Ayu Mirage"},
        {"cobalt2", "Cobalt2"},
        {"dracula", "Dracula"},
        {"nord", "Nord"},
        {"nord-light", "Nord Light"},
        {"one-dark", "One Dark"},
        {"rose-pine-moon", "Rose Pine Moon"},
        {"rose-pine-dawn", "Rose Pine Dawn"},
        {"tokyo-night", "Tokyo Night"},
    };
    return list;
}

// Depends only on its arguments, so either appearance can be requested whatever the desktop uses.
// systemIsLight matters for "system" alone; "light" stays light even when it is false.
ThemeData ThemeByNameWithAppearance(const std::string& id, bool systemIsLight) {
    if (id == "system") {
        ThemeData theme = systemIsLight ? MakeLightTheme() : MakeDarkTheme();
        // On a dark desktop the assistant's name takes the text colour, 0xF5F5F5 instead of the
        // green 0x7DD4A0, so "system" is not identical to "dark". The light variant keeps its
        // green.
        if (!systemIsLight) theme.assistantName = theme.text;
        // The builder has set "light" or "dark". Restoring "system" keeps the user's choice in the
        // theme, so looking it up again by name still follows the desktop.
        theme.name = "system";
        return theme;
    }
    if (id == "light") return MakeLightTheme();
    if (id == "ayu-mirage") return MakeAyuMirageTheme();
    if (id == "cobalt2") return MakeCobalt2Theme();
    if (id == "dracula") return MakeDraculaTheme();
    if (id == "nord") return MakeNordTheme();
    if (id == "nord-light") return MakeNordLightTheme();
    if (id == "one-dark") return MakeOneDarkTheme();
    if (id == "rose-pine-moon") return MakeRosePineMoonTheme();
    if (id == "rose-pine-dawn") return MakeRosePineDawnTheme();
    if (id == "tokyo-night") return MakeTokyoNightTheme();
    // "dark" has no branch and arrives here along with empty and unknown ids. Comparison is exact,
    // so "Nord" with a capital also ends up dark, and the returned name is then "dark" rather than
    // the id passed in.
    return MakeDarkTheme();
}

ThemeData ThemeByName(const std::string& id) {
    // The desktop is asked only for "system", and anew on every call.
    bool systemIsLight = false;
    // The result is a snapshot: a theme already returned does not change when the desktop
    // switches, so the caller has to ask again. For other ids the flag stays false and has no
    // effect.
    if (id == "system") systemIsLight = !wxSystemSettings::GetAppearance().IsDark();
    return ThemeByNameWithAppearance(id, systemIsLight);
}
