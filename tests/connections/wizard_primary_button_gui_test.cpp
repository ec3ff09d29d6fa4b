// The wizard's primary button, built on the real display.

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/panel.h>

#include "connections/wizard_primary_button.h"
#include "tests/support/gui_test.h"

// Builds the button once per theme on a shared panel and reads its properties back before anything
// is shown.
TEST(WizardPrimaryButton, ThemedBorderlessSemibold) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "wizard");
    auto* panel = new wxPanel(frame);
    // The theme is the one argument that changes between passes, so the colour checks prove that
    // accent and accentText come from it.
    for (const ThemeData& theme : {MakeDarkTheme(), MakeLightTheme()}) {
        wxButton* button = MakeWizardPrimaryButton(panel, 4711, "Connect", theme, 34);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->GetParent(), panel);
        EXPECT_EQ(button->GetId(), 4711);
        EXPECT_EQ(button->GetLabel(), "Connect");
        EXPECT_TRUE(button->HasFlag(wxBORDER_NONE));
        EXPECT_EQ(button->GetSize().GetHeight(), 34);
        EXPECT_EQ(button->GetFont().GetPointSize(), 10);
        EXPECT_EQ(button->GetFont().GetNumericWeight(), 600);
        EXPECT_EQ(button->GetBackgroundColour(), theme.accent);
        EXPECT_EQ(button->GetForegroundColour(), theme.accentText);
        // Removed before the next pass puts another button with id 4711 on the same panel.
        button->Destroy();
    }
    frame->Show();
    cvtest::Settle();
    frame->Destroy();
    cvtest::Settle();
}
