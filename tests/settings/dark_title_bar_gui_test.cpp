// The title bar hint as the window manager reads it: _GTK_THEME_VARIANT on
// the top-level X window, through xprop.

#include "settings/dark_title_bar.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <wx/dialog.h>
#include <wx/frame.h>

#include "app/theme_data.h"
#include "settings/modal_scrim.h"
#include "settings/themed_single_choice_dialog.h"
#include "settings/themed_text_entry_dialog.h"
#include "tests/settings/x_screen.h"
#include "tests/support/gui_test.h"

namespace {

using xscreen::ThemeVariantOf;
using xscreen::XidOf;

gboolean GlobalDarkPreference() {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
}

// Show() returns before the window is necessarily on screen, so the wait runs until it is. Callers
// then read the X window id and its hint, which need a realised window.
void ShowAndWait(wxWindow* window) {
    window->Show();
    cvtest::WaitUntil([window] { return window->IsShownOnScreen(); });
}

}  // namespace

// Walks one frame through the states that decide whether the call has an effect: null, no native
// window, not yet realised, then shown. The global preference is read first and compared at the
// end, since flipping that setting would also darken the bar but would restyle every other widget
// in the process.
TEST(DarkTitleBar, SetsTheVariantOnTheRealisedWindowOnlyAndLeavesTheGlobalPreference) {
    const gboolean globalBefore = GlobalDarkPreference();
    ApplyDarkTitleBar(nullptr, true);  // nothing to do

    // A default-constructed dialog has not been created, so unlike the frame below it has no GTK
    // widget whose realised state could be asked for.
    wxDialog unbuilt;  // no native window at all
    ApplyDarkTitleBar(&unbuilt, true);

    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "title bar", wxPoint(30, 30), wxSize(300, 200));
    // Guards the meaning of the next call: on a frame that was already realised, it would set the
    // hint at once and the empty reading below would fail for another reason.
    ASSERT_FALSE(gtk_widget_get_realized(frame->GetHandle())) << "the frame is realised when first shown";
    ApplyDarkTitleBar(frame, true);  // too early: nothing is kept for later
    ShowAndWait(frame);
    const Window xid = XidOf(frame);
    ASSERT_NE(xid, 0u);
    EXPECT_EQ(ThemeVariantOf(xid), "");

    ApplyDarkTitleBar(frame, true);
    EXPECT_EQ(ThemeVariantOf(xid), "dark");
    // Each value is applied twice, so a call that toggled the hint or dropped it on repetition
    // would show up here.
    ApplyDarkTitleBar(frame, true);
    EXPECT_EQ(ThemeVariantOf(xid), "dark");
    // Turning dark off has to write "light" explicitly; removing the hint would read back as the
    // empty string.
    ApplyDarkTitleBar(frame, false);
    EXPECT_EQ(ThemeVariantOf(xid), "light");
    ApplyDarkTitleBar(frame, false);
    EXPECT_EQ(ThemeVariantOf(xid), "light");
    EXPECT_EQ(GlobalDarkPreference(), globalBefore) << "every widget's dark preference must stay as it was";

    frame->Destroy();
    cvtest::Settle();
}

// GTK puts the hint back to the global preference whenever it maps a
// window; a kept one comes back after every map, the latest value winning.
TEST(DarkTitleBar, KeptVariantSurvivesHidingAndShowingAgain) {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "kept", wxPoint(30, 30), wxSize(300, 200));
    KeepDarkTitleBar(frame, false);
    KeepDarkTitleBar(frame, true);  // before the first show: kept for it
    ShowAndWait(frame);
    // Hiding unmaps the window but keeps it realised, so this id stays valid for the readings
    // after each hide and show.
    const Window xid = XidOf(frame);
    EXPECT_EQ(ThemeVariantOf(xid), "dark");
    // The frame holds "dark" on entry, so starting with false makes both rounds a real change:
    // dark to light, then light to dark. Each value is set while the window is visible and must
    // outlast the unmapping and the next map.
    for (const bool dark : {false, true}) {
        KeepDarkTitleBar(frame, dark);
        frame->Hide();
        cvtest::WaitUntil([frame] { return !frame->IsShownOnScreen(); });
        ShowAndWait(frame);
        EXPECT_EQ(ThemeVariantOf(xid), dark ? "dark" : "light");
    }
    // Destroy() on a top-level window only queues its deletion, so events get a chance to run
    // before the next test starts.
    frame->Destroy();
    cvtest::Settle();
}

// The comparison is exact and case-sensitive: "Light" and the empty name count as dark, and so do
// pale themes such as "nord-light", whose name merely contains the word.
TEST(DarkTitleBar, DarkUnlessTheThemeIsExactlyLight) {
    const struct {
        const char* theme;
        bool dark;
    } cases[] = {{"light", false}, {"nord-light", true}, {"rose-pine-dawn", true},
                 {"system", true}, {"dark", true},       {"Light", true},
                 {"", true}};
    for (const auto& c : cases) EXPECT_EQ(WantsDarkTitleBar(c.theme), c.dark) << '"' << c.theme << '"';
}

// The themed dialogs ask for it before they are realised; the hint is on
// the window once it shows.
TEST(DarkTitleBar, ThemedDialogsCarryTheirVariantWhenShown) {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "parent", wxPoint(30, 30), wxSize(700, 500));
    ShowAndWait(frame);
    const struct {
        const char* theme;
        const char* variant;
    } cases[] = {{"nord-light", "dark"}, {"light", "light"}, {"system", "dark"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.theme);
        for (const bool choice : {false, true}) {
            SCOPED_TRACE(choice ? "single choice" : "text entry");
            std::unique_ptr<wxDialog> dialog;
            if (choice) {
                dialog = std::make_unique<CvThemedSingleChoiceDialog>(
                    frame, ThemeByName(c.theme), "Pick", "Pick one:", wxArrayString(1, "a"), "OK");
            } else {
                dialog = std::make_unique<CvThemedTextEntryDialog>(frame, ThemeByName(c.theme), "Name",
                                                                   "Name:", "Create");
            }
            // A starting value that no window can carry tells a probe that did not get to read the
            // hint from one that read an empty hint.
            std::string variant = "unread";
            // The dialog is on screen only while the modal loop runs, so the hint is read from
            // inside it. Returning false asks for another try; true ends the probing.
            xscreen::ModalProbe probe(*dialog, [&] {
                if (!dialog->IsShownOnScreen()) return false;
                variant = ThemeVariantOf(XidOf(dialog.get()));
                dialog->EndModal(wxID_CANCEL);
                return true;
            });
            EXPECT_EQ(CvShowModalWithScrim(frame, dialog.get(), false), wxID_CANCEL);
            EXPECT_EQ(variant, c.variant);
        }
    }
    frame->Destroy();
    cvtest::Settle();
}
