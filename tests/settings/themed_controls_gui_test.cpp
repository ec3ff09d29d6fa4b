// The recolouring walk, the flat button family and the divider, built as
// real controls.

#include "settings/themed_controls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "tests/support/gui_test.h"

namespace {

// Three colours that differ from each other in every part, so a label painted with a button's
// colour, or a swapped foreground and background, shows up in the comparisons.
const wxColour kLabel(1, 2, 3);
const wxColour kButtonBack(10, 20, 30);
const wxColour kButtonText(40, 50, 60);

// Notes the order in which the walk reaches it.
class NotingLabel : public wxStaticText {
public:
    NotingLabel(wxWindow* parent, const std::string& name, std::vector<std::string>& order)
        : wxStaticText(parent, wxID_ANY, name), m_name(name), m_order(order) {}
    // Calls made by the base constructor do not arrive here, because the object is not yet a
    // NotingLabel then. The list therefore holds only calls made after construction.
    bool SetForegroundColour(const wxColour& colour) override {
        // Noted on every call, whether or not the colour differs, so a label visited twice would
        // appear twice in the order.
        m_order.push_back(m_name);
        return wxStaticText::SetForegroundColour(colour);
    }

private:
    std::string m_name;
    std::vector<std::string>& m_order;
};

// Gives each test a frame that is really on screen, to be filled with controls. The controls are
// made with plain `new` and never deleted by the tests: a window owns its children, and they go
// with the frame.
class ThemedControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_frame = new wxFrame(nullptr, wxID_ANY, "controls", wxPoint(20, 20), wxSize(500, 400));
        m_frame->Show();
        cvtest::WaitUntil([this] { return m_frame->IsShownOnScreen(); });
    }
    void TearDown() override {
        // Destroy() on a frame only marks it for deletion. Letting the pending events run removes
        // it before the next test makes its own.
        m_frame->Destroy();
        cvtest::Settle();
    }
    wxFrame* m_frame = nullptr;
};

}  // namespace

TEST_F(ThemedControlsTest, RecolouringWalksDepthFirstAndTouchesOnlyLabelsAndButtons) {
    ApplyThemeColoursRecursive(nullptr, kLabel, kButtonBack, kButtonText);  // nothing to do, no crash

    std::vector<std::string> order;
    auto* root = new wxPanel(m_frame);
    const wxColour rootColour = root->GetForegroundColour();
    // The tree is root with outer, "shallow" and the list box; outer holds "deep 1", inner and the
    // text field; inner holds "deeper", the plain label and the button. "shallow" is a direct
    // child of root but is made after outer, which is what tells the two kinds of walk apart.
    auto* outer = new wxPanel(root);
    new NotingLabel(outer, "deep 1", order);
    auto* inner = new wxPanel(outer);
    new NotingLabel(inner, "deeper", order);
    new NotingLabel(root, "shallow", order);
    auto* nestedLabel = new wxStaticText(inner, wxID_ANY, "nested");
    auto* button = new wxButton(inner, wxID_ANY, "button");
    auto* text = new wxTextCtrl(outer, wxID_ANY, "text");
    auto* list = new wxListBox(root, wxID_ANY);
    // The colours of the controls that must stay as they are get noted before the walk, since
    // their defaults come from the desktop theme and cannot be written down as constants.
    const wxColour textBack = text->GetBackgroundColour(), textFore = text->GetForegroundColour();
    const wxColour listBack = list->GetBackgroundColour(), listFore = list->GetForegroundColour();
    const wxColour panelBack = inner->GetBackgroundColour();

    ApplyThemeColoursRecursive(root, kLabel, kButtonBack, kButtonText);

    // A breadth-first walk would reach "shallow" first.
    EXPECT_EQ(order, (std::vector<std::string>{"deep 1", "deeper", "shallow"}));
    EXPECT_EQ(nestedLabel->GetForegroundColour(), kLabel);
    EXPECT_EQ(button->GetBackgroundColour(), kButtonBack);
    EXPECT_EQ(button->GetForegroundColour(), kButtonText);
    EXPECT_EQ(text->GetBackgroundColour(), textBack);
    EXPECT_EQ(text->GetForegroundColour(), textFore);
    EXPECT_EQ(list->GetBackgroundColour(), listBack);
    EXPECT_EQ(list->GetForegroundColour(), listFore);
    // Panels are walked through to reach their children but are not painted themselves.
    EXPECT_EQ(inner->GetBackgroundColour(), panelBack);
    EXPECT_EQ(root->GetForegroundColour(), rootColour) << "the root itself keeps its colours";
}

TEST_F(ThemedControlsTest, ButtonFamilyIsFlatBoldAndThirtyTwoHigh) {
    const ThemeData theme = ThemeByName("dracula");
    auto* panel = new wxPanel(m_frame);
    // The buttons are made while the table is filled, so each row holds a real button next to the
    // values expected of it.
    const struct {
        const char* name;
        wxButton* button;
        // The first two functions take their id from the caller. The dialog pair takes none and
        // has to use wxID_OK and wxID_CANCEL, the ids a wxDialog closes itself on.
        int id;
        wxColour background, foreground;
    } cases[] = {
        {"primary", MakePrimaryButton(panel, 4242, "Save", theme), 4242, theme.accent, theme.accentText},
        {"secondary", MakeSecondaryButton(panel, 4243, "Later", theme), 4243, theme.dialogBackground,
         theme.mutedText},
        {"dialog OK", MakeThemedDialogButton(panel, "Create", theme), wxID_OK, theme.accent,
         theme.accentText},
        {"dialog Cancel", MakeThemedDialogSecondaryButton(panel, "Cancel", theme), wxID_CANCEL,
         theme.dialogBackground, theme.mutedText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.button, nullptr);
        EXPECT_EQ(c.button->GetParent(), panel);
        EXPECT_EQ(c.button->GetId(), c.id);
        // No sizer has laid out the panel, so the height is the one the button was made with.
        EXPECT_EQ(c.button->GetSize().y, 32);
        EXPECT_TRUE(c.button->HasFlag(wxBORDER_NONE));
        EXPECT_EQ(c.button->GetFont().GetPointSize(), 10);
        // 600 is semi-bold on the numeric scale, where normal is 400 and bold is 700.
        EXPECT_EQ(c.button->GetFont().GetNumericWeight(), 600);
        EXPECT_EQ(c.button->GetBackgroundColour(), c.background);
        EXPECT_EQ(c.button->GetForegroundColour(), c.foreground);
    }
    EXPECT_EQ(cases[0].button->GetLabel(), "Save");
}

TEST_F(ThemedControlsTest, DividerIsOnePixelInTheBorderColourAndAsWideAsItsSizer) {
    const ThemeData theme = ThemeByName("nord");
    auto* panel = new wxPanel(m_frame);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    wxPanel* divider = MakeThemedPanel(panel, theme);
    sizer->Add(divider, 0, wxEXPAND | wxALL, 12);
    panel->SetSizer(sizer);
    // The frame first gives its only child the whole client area, and then the panel's sizer can
    // spread the divider over that width. The other way round, the sizer would work with the
    // panel's old size.
    m_frame->Layout();
    panel->Layout();
    EXPECT_EQ(divider->GetParent(), panel);
    // The vertical sizer adds it with proportion 0, so it keeps its own height however tall the
    // panel is.
    EXPECT_EQ(divider->GetSize().y, 1);
    // The sizer border of 12 is taken off on the left and on the right, 24 together: a panel 500
    // wide leaves a divider of 476.
    EXPECT_EQ(divider->GetSize().x, panel->GetClientSize().x - 24);
    EXPECT_EQ(divider->GetBackgroundColour(), theme.border);
    EXPECT_TRUE(divider->HasFlag(wxBORDER_NONE));
}
