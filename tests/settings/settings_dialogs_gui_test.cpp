// The settings and about dialogs and their results.

#include <gtest/gtest.h>

#include <functional>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "settings/about_dialog.h"
#include "settings/app_version.h"
#include "settings/modal_scrim.h"
#include "settings/painted_label.h"
#include "settings/settings_dialog.h"
#include "settings/themed_controls.h"
#include "tests/settings/settings_dialog_driver.h"
#include "tests/support/gui_test.h"
#include "tests/support/temp_home.h"

namespace {

using cvtest::ChildrenOf;

// Builds the dialogs with fixed starting values, acts on them and checks the returned result, the
// texts, the fonts and the colours. Tests that only read a dialog never show it. Those that press
// sliders queue their steps with CallAfter and then run the dialog modally, because a press needs
// a shown window; the last queued step clicks OK, which ends the loop. The native texts of the
// about dialog are gathered through Labels, while painted labels are collected by a walk of their
// own.
std::vector<std::string> Labels(wxWindow* parent) {
    std::vector<std::string> labels;
    for (wxStaticText* text : ChildrenOf<wxStaticText>(parent)) labels.push_back(WxToUtf8(text->GetLabel()));
    return labels;
}

bool Contains(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// Sends the button event straight to the button's handlers, without mouse or focus, and as a
// command event it travels on up to the dialog. The id must exist in `window`, since the result of
// FindWindow is used at once.
void Click(wxWindow* window, int id) {
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(window->FindWindow(id));
    window->FindWindow(id)->GetEventHandler()->ProcessEvent(click);
}

class SettingsDialogsTest : public ::testing::Test {
protected:
    cvtest::TempHome m_home;
};

}  // namespace

TEST_F(SettingsDialogsTest, UntouchedDialogReportsNoChanges) {
    SettingsDialog dialog(nullptr, "remote:standin/test-model", "", "nord", 16384, 15, false, true, true,
                          false, ThemeByName("nord"), nullptr, nullptr);
    const SettingsResult r = dialog.Result();
    EXPECT_EQ(r.themeName, "nord");
    EXPECT_EQ(r.contextLength, 16384);
    EXPECT_EQ(r.fontSize, 15);
    EXPECT_TRUE(r.contextMeter);
    EXPECT_FALSE(r.mtp);
    EXPECT_TRUE(r.localModelPath.empty());
    // The dialog was opened with a remote model, yet the id is empty: the result names a model
    // only when one was chosen in this dialog.
    EXPECT_TRUE(r.connectionModelId.empty());
    // All eight change flags are checked together, so a new setting with its own flag should be
    // added to this line.
    EXPECT_FALSE(r.modelChanged || r.themeChanged || r.contextLengthChanged || r.fontSizeChanged ||
                 r.modelsFolderChanged || r.agentDefaultChanged || r.kvCacheChanged || r.mtpChanged);
    EXPECT_EQ(dialog.GetBackgroundColour(), ThemeByName("nord").dialogBackground);
}

TEST_F(SettingsDialogsTest, EditedFieldsSetTheirFlagsAndOkKeepsTheModelsFolder) {
    wxFrame parent(nullptr, wxID_ANY, "parent", wxDefaultPosition, wxSize(600, 400));
    parent.Show();
    cvtest::Settle();
    SettingsDialog dialog(&parent, "", "", "dark", 8192, 15, false, true, true, true, ThemeByName("dark"),
                          nullptr, nullptr);
    const std::string folder = m_home.Sub("my models");
    cvtest::MakeDirs(folder);
    // The first opener takes the place of the folder chooser and returns `folder` at once, so no
    // native dialog blocks the test. The second is left empty, as nothing here uses it.
    dialog.SetFolderOpeners({[&](wxWindow*, const std::string&, const std::string&) { return folder; }, {}});
    // The lambda runs inside the modal loop started below, when the dialog is on screen and the
    // sliders can capture the mouse.
    dialog.CallAfter([&] {
        dialog.ThemeChoice()->SetSelection(1);  // the second theme of the list
        // The value must be one of the slider's ticks. If it is not, PressTickOf fails and
        // returns, but the steps after it still run, so the dialog is closed all the same.
        cvtest::PressTickOf(dialog.ContextSlider(), SettingsDialog::ContextLengthTicks(), 32768);
        cvtest::PressTickOf(dialog.FontSizeSlider(), SettingsDialog::ChatFontSizeTicks(), 18);
        // The dialog was opened with this setting off and the cache setting on, so both calls are
        // real changes and must raise their flags.
        dialog.AgentDefaultBox()->SetValue(true);
        dialog.KvCacheBox()->SetValue(false);
        Click(&dialog, SettingsDialog::kChangeFolderId);
        // OK comes last, because it ends the modal loop and the result is read after that.
        Click(&dialog, SettingsDialog::kOkId);
    });
    EXPECT_EQ(CvShowModalWithScrim(&parent, &dialog, false), SettingsDialog::kOkId);
    const SettingsResult r = dialog.Result();
    EXPECT_EQ(r.themeName, ThemeList()[1].first);
    // This holds only while the second theme of the list is not "dark", the one the dialog was
    // opened with.
    EXPECT_TRUE(r.themeChanged);
    EXPECT_EQ(r.contextLength, 32768);
    EXPECT_TRUE(r.contextLengthChanged);
    EXPECT_EQ(r.fontSize, 18);
    EXPECT_TRUE(r.fontSizeChanged);
    EXPECT_TRUE(r.agentDefault && r.agentDefaultChanged);
    EXPECT_TRUE(!r.kvCacheQ8 && r.kvCacheChanged);
    EXPECT_FALSE(r.mtpChanged || r.modelChanged);
    EXPECT_TRUE(r.modelsFolderChanged);
    // The folder is read back from the stored override, which shows that it was saved and not
    // merely flagged.
    EXPECT_EQ(ReadModelsFolderOverride(), folder);
}

// The font size row sits at the bottom of the scrolled rows. Scrolling there
// sizes no hidden widget (the test main fails on the GTK critical that
// draws), a press of a tick changes the value text where it stands, and 15
// points, the default, is a tick that can be chosen again.
TEST_F(SettingsDialogsTest, TheFontSizeRowChangesInPlaceWhereverTheRowsAreScrolled) {
    wxFrame parent(nullptr, wxID_ANY, "parent", wxDefaultPosition, wxSize(600, 400));
    parent.Show();
    cvtest::Settle();
    SettingsDialog dialog(&parent, "", "", "nord", 8192, 15, false, true, true, true, ThemeByName("nord"),
                          nullptr, nullptr);
    ASSERT_FALSE(dialog.ResetButton()->IsShown());  // no folder chosen: Reset is hidden
    PaintedLabel* value = dialog.FontSizeValueText();
    // The value text must be a direct child of the scrolled window, otherwise the cast gives null
    // and the test stops here.
    auto* rows = dynamic_cast<wxScrolledWindow*>(value->GetParent());
    ASSERT_NE(rows, nullptr);
    bool scrolled = false;
    dialog.CallAfter([&] {
        // A height of 360 pixels makes the rows taller than the area that shows them, so there is
        // something to scroll.
        dialog.SetSize(dialog.GetSize().x, 360);
        cvtest::Settle();
        // Moves one scroll unit at a time and settles after each, so every position on the way is
        // laid out and painted. Steps beyond the end change nothing, so 40 only has to be enough.
        for (int step = 0; step < 40; ++step) {
            int x = 0;
            int y = 0;
            rows->GetViewStart(&x, &y);
            rows->Scroll(0, y + 1);
            cvtest::Settle();
        }
        int x = 0;
        int y = 0;
        rows->GetViewStart(&x, &y);
        scrolled = y > 0;
        // Taken after the scrolling, so the presses below are compared with the place the text has
        // at this scroll position.
        const wxRect before = value->GetScreenRect();
        // The dialog starts at 15, so 18 comes first to make a real change, and 15 then goes back.
        for (int points : {18, 15}) {
            cvtest::PressTickOf(dialog.FontSizeSlider(), SettingsDialog::ChatFontSizeTicks(), points);
            cvtest::Settle();
            EXPECT_EQ(WxToUtf8(value->GetLabel()), std::to_string(points) + "pt");
            // Only the position is compared, since the width may differ between "18pt" and "15pt".
            EXPECT_EQ(value->GetScreenRect().GetPosition(), before.GetPosition()) << points;
            EXPECT_TRUE(rows->GetScreenRect().Contains(value->GetScreenRect().GetTopLeft())) << points;
        }
        Click(&dialog, SettingsDialog::kOkId);
    });
    EXPECT_EQ(CvShowModalWithScrim(&parent, &dialog, false), SettingsDialog::kOkId);
    EXPECT_TRUE(scrolled) << "the rows never scrolled";
    EXPECT_EQ(dialog.Result().fontSize, 15);
    // The size went from 15 to 18 and back to 15. The flag compares the final value with the
    // starting one, so a slider that was used but ended where it began counts as unchanged.
    EXPECT_FALSE(dialog.Result().fontSizeChanged);
}

// Every text of the dialog in its row's font and colour: headings 12 points
// semi-bold, hints and the folder rows 10 points, the value texts 10 points
// semi-bold, the summary and the theme label in the dialog's 11 points; all
// in the theme's text colour but the status and default folder lines, which
// are muted. The two long hints break at 520 pixels.
TEST_F(SettingsDialogsTest, EveryTextHasItsRowsFontAndColour) {
    const std::string other = m_home.Sub("other models");
    cvtest::MakeDirs(other);
    // Must be written before the dialog is built, as the dialog is not told of it afterwards.
    WriteModelsFolderOverride(other);  // so the default folder line shows
    const ThemeData theme = ThemeByName("nord");
    SettingsDialog dialog(nullptr, "", "", "nord", 8192, 15, false, true, true, true, theme, nullptr,
                          nullptr);
    std::vector<PaintedLabel*> labels;
    // Walks all levels of the window tree, because labels may sit inside nested panels. It is a
    // std::function and not a plain lambda so that it can call itself by name.
    std::function<void(wxWindow*)> collect = [&](wxWindow* parent) {
        for (wxWindow* child : parent->GetChildren()) {
            if (auto* label = dynamic_cast<PaintedLabel*>(child)) labels.push_back(label);
            collect(child);
        }
    };
    collect(&dialog);
    // Returns the first label whose whole text matches, or null, which the assertion in the loop
    // below reports under the row's name.
    auto find = [&](const wxString& text) -> PaintedLabel* {
        for (PaintedLabel* label : labels)
            if (label->GetLabel() == text) return label;
        return nullptr;
    };
    const wxString mtpHint =
        "Speeds up generation on models with built-in MTP heads (GLM 4.5/4.6, Qwen MTP builds). Detected "
        "automatically; has no effect on other models. Changing this reloads the model.";
    const wxString connectionsHint =
        "Add OpenRouter, OpenAI, or another AI provider. Manage other service keys here too.";
    // These two hints hold line breaks put in by wrapping, so an exact search for their text would
    // miss them. Turning each break back into a space restores the sentence to compare with.
    PaintedLabel* wrapped[2] = {nullptr, nullptr};
    for (PaintedLabel* label : labels) {
        wxString joined = label->GetLabel();
        joined.Replace("\n", " ");
        if (joined == mtpHint) wrapped[0] = label;
        if (joined == connectionsHint) wrapped[1] = label;
    }
    // Labels with a fixed text are found by it; those whose text depends on the state come from
    // the dialog's accessors.
    const struct {
        PaintedLabel* label;
        const char* what;
        int points;
        int weight;
        wxColour colour;
    } rows[] = {
        {find("Model"), "Model", 12, 600, theme.text},
        {find("Location:"), "Location:", 10, 400, theme.text},
        {dialog.FolderLine(), "folder line", 10, 400, theme.text},
        {dialog.DefaultFolderLine(), "default folder line", 10, 400, theme.mutedText},
        {dialog.ModelListStatus(), "status line", 10, 400, theme.mutedText},
        {find("Context length"), "Context length", 12, 600, theme.text},
        {dialog.ContextValueText(), "context value", 10, 600, theme.text},
        {find("How much of the conversation the model can keep in memory."), "context hint", 10, 400,
         theme.text},
        {find("Halves context memory use, so about twice the context fits in VRAM. Changing this reloads the "
              "model."),
         "KV cache hint", 10, 400, theme.text},
        {wrapped[0], "MTP hint", 10, 400, theme.text},
        {find("Behavior"), "Behavior", 12, 600, theme.text},
        {find("The robot button toggles agent mode for the current chat."), "agent hint", 10, 400,
         theme.text},
        {find("Connections"), "Connections", 12, 600, theme.text},
        {dialog.ProvidersSummary(), "providers summary", 11, 400, theme.text},
        {wrapped[1], "connections hint", 10, 400, theme.text},
        {find("Appearance"), "Appearance", 12, 600, theme.text},
        {find("Theme"), "Theme", 11, 400, theme.text},
        {find("Chat font size"), "Chat font size", 11, 600, theme.text},
        {dialog.FontSizeValueText(), "font size value", 10, 600, theme.text},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_NE(row.label, nullptr);
        EXPECT_EQ(row.label->GetFont().GetPointSize(), row.points);
        EXPECT_EQ(row.label->GetFont().GetNumericWeight(), row.weight);
        // The expected colour goes through ReadableOn with the dialog's background, so a theme
        // colour that this function adjusts is expected in its adjusted form.
        EXPECT_EQ(row.label->GetForegroundColour(), ReadableOn(theme.dialogBackground, row.colour));
    }
    EXPECT_EQ(WxToUtf8(dialog.DefaultFolderLine()->GetLabel()), "Default:  " + GetDefaultModelsDir());
    for (PaintedLabel* hint : wrapped) {
        ASSERT_NE(hint, nullptr);
        EXPECT_TRUE(hint->GetLabel().Contains("\n"));
        // The null escape character switches off wxSplit's default handling of backslashes, so the
        // text is cut at line breaks and nowhere else.
        wxArrayString lines = wxSplit(hint->GetLabel(), '\n', '\0');
        // Each line is measured in the hint's own font, because the same words would have another
        // width in the dialog's font.
        for (const wxString& line : lines) EXPECT_LE(hint->GetTextExtent(line).x, 520) << line;
    }
}

TEST_F(SettingsDialogsTest, AboutShowsItsFacts) {
    CvAboutDialog dialog(nullptr, ThemeByName("dark"), AppVersionText(), "test-model",
                         "http://127.0.0.1:8384", "/models", [] { return wxString(); });
    const std::vector<std::string> labels = Labels(&dialog);
    // The version is spelled out here and in the status text below, so both literals have to be
    // updated when it changes.
    EXPECT_TRUE(Contains(labels, "Beta v0.1.19"));
    // Each fact beside its name.
    for (const char* name : {"Model", "test-model", "Endpoint", "http://127.0.0.1:8384", "Models", "/models"})
        EXPECT_TRUE(Contains(labels, name)) << name;
    EXPECT_EQ(dialog.StatusText(), "Installed: v0.1.19");
}
