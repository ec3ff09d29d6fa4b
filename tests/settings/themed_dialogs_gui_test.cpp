// The themed prompt and picker, shown modally through the scrim and driven
// by the toolkit's UI action simulator: the keys reach whichever control has
// the focus, as the user's would.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "app/theme_data.h"
#include "settings/modal_scrim.h"
#include "settings/themed_single_choice_dialog.h"
#include "settings/themed_text_entry_dialog.h"
#include "tests/support/gui_test.h"
#include "tests/widgets/screen_grab.h"

namespace {

using cvtest::ChildrenOf;
using cvtest::Settle;
using cvtest::WaitUntil;

// A modal result that differs from wxID_OK and wxID_CANCEL, so a dialog that had to be closed from
// outside cannot pass for one that a key or button ended.
constexpr int kStillOpen = 7003;

// Focus arrives through events, some time after the dialog appears, so this polls and does not
// look once. Tests call it before they send keys, which would otherwise go to some other control.
bool FocusIs(wxWindow* window) {
    return WaitUntil([window] { return wxWindow::FindFocus() == window; });
}

void Type(const wxString& text) {
    // The simulator sends real key events that wait in the queue; Settle() lets them be handled,
    // so the caller can look at the result on the next line.
    wxUIActionSimulator().Text(text.utf8_str());
    Settle();
}

void Press(int key) {
    wxUIActionSimulator().Char(key);
    Settle();
}

// Selects `index` as a click would: the selection and its event.
void Select(wxListBox* list, int index) {
    // SetSelection() changes the row without sending an event, so the event a real click would
    // cause is built and sent by hand.
    list->SetSelection(index);
    wxCommandEvent event(wxEVT_LISTBOX, list->GetId());
    event.SetEventObject(list);
    event.SetInt(index);
    // ProcessEvent() runs the handlers before it returns, so there is no need to settle before
    // checking what they did.
    list->GetEventHandler()->ProcessEvent(event);
}

// Each test gets a parent frame on screen, which the scrim needs something to cover. Keys go
// through Type() and Press() to the focused control, list rows through Select(), and
// ShowAndDrive() runs such steps while the dialog is modal and hands back how it ended.
class ThemedDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_frame = new wxFrame(nullptr, wxID_ANY, "parent", wxPoint(20, 20), wxSize(900, 700));
        m_frame->Show();
        WaitUntil([this] { return m_frame->IsShownOnScreen(); });
    }
    void TearDown() override {
        m_frame->Destroy();
        Settle();
    }

    // Runs `during` once the dialog is on screen inside its modal loop, then
    // returns the modal result; a dialog that `during` left open is closed
    // with kStillOpen.
    int ShowAndDrive(wxDialog& dialog, std::function<void()> during) {
        // Queued before the modal call below, which does not return until the dialog ends; the
        // loop started by that call is what runs it. For the same reason the references captured
        // here and in the tests' lambdas are still valid when it runs.
        dialog.CallAfter([&dialog, during] {
            WaitUntil([&dialog] { return dialog.IsShownOnScreen(); });
            during();
            // The steps usually end the dialog themselves, by a key or a double click. Ending it
            // again would replace that result, so it is done only while the dialog is still modal.
            if (dialog.IsModal()) dialog.EndModal(kStillOpen);
        });
        return CvShowModalWithScrim(m_frame, &dialog, false);
    }

    wxFrame* m_frame = nullptr;
    const ThemeData m_theme = ThemeByName("tokyo-night");
};

wxArrayString Strings(std::initializer_list<const char*> items) {
    wxArrayString out;
    for (const char* item : items) out.Add(item);
    return out;
}

}  // namespace

TEST_F(ThemedDialogsTest, TextEntryLooksThemedAndKeepsItsMinimumSize) {
    CvThemedTextEntryDialog dialog(m_frame, m_theme, "New Skill", "Skill name:", "Create");
    EXPECT_EQ(dialog.GetTitle(), "New Skill");
    EXPECT_TRUE(dialog.HasFlag(wxRESIZE_BORDER));
    EXPECT_EQ(dialog.GetBackgroundColour(), m_theme.dialogBackground);
    EXPECT_EQ(dialog.GetFont().GetPointSize(), 11);
    std::vector<wxStaticText*> labels = ChildrenOf<wxStaticText>(&dialog);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0]->GetLabel(), "Skill name:");
    EXPECT_EQ(labels[0]->GetForegroundColour(), m_theme.text);
    // The field keeps the system's colours.
    EXPECT_EQ(dialog.TextField()->GetBackgroundColour(), wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    EXPECT_EQ(dialog.TextField()->GetForegroundColour(),
              wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    EXPECT_TRUE(dialog.GetValue().empty());
    EXPECT_EQ(dialog.OkButton()->GetId(), wxID_OK);
    EXPECT_EQ(dialog.OkButton()->GetLabel(), "Create");
    // Off while the field is empty, and drawn so: faded from the accent.
    EXPECT_FALSE(dialog.OkButton()->IsEnabled());
    // Only the difference from the accent is checked, not the faded shade itself. The exact accent
    // is expected further down, once the button is enabled.
    EXPECT_NE(dialog.OkButton()->GetBackgroundColour(), m_theme.accent);
    EXPECT_EQ(dialog.GetDefaultItem(), dialog.OkButton());
    auto* cancel = dynamic_cast<wxButton*>(dialog.FindWindow(wxID_CANCEL));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->GetLabel(), "Cancel");
    EXPECT_EQ(cancel->GetForegroundColour(), m_theme.mutedText);
    // GetRight() is the last column inside the button: with x 100 and width 80 it is 179. Cancel
    // therefore starts no further left than where OK ends.
    EXPECT_GE(cancel->GetScreenRect().x, dialog.OkButton()->GetScreenRect().GetRight()) << "OK, then Cancel";

    // The button has to follow a value set by the program as well as typed text, and here it does
    // so before the dialog has been shown.
    dialog.SetInitialValue("x");
    EXPECT_TRUE(dialog.OkButton()->IsEnabled());
    EXPECT_EQ(dialog.OkButton()->GetBackgroundColour(), m_theme.accent);

    // Far below the minimum in both directions, so the dialog must hold its size at 420 by 190 or
    // more.
    dialog.SetSize(wxSize(100, 50));
    EXPECT_GE(dialog.GetSize().x, 420);
    EXPECT_GE(dialog.GetSize().y, 190);
}

TEST_F(ThemedDialogsTest, TextEntryTakesKeysFocusedAndOnlyAcceptsTextThatIsNotBlank) {
    CvThemedTextEntryDialog dialog(m_frame, m_theme, "New Project", "Project name:", "Create");
    // Each flag starts as the opposite of what is expected below, so a step that never ran fails
    // its check.
    bool focused = false, okAfterSpaces = true, openAfterEnter = false, okAfterLetter = false;
    wxString afterSpaces;
    const int result = ShowAndDrive(dialog, [&] {
        // The focus moves once the show has completed.
        focused = FocusIs(dialog.TextField());
        Type("   ");
        afterSpaces = dialog.GetValue();
        okAfterSpaces = dialog.OkButton()->IsEnabled();
        // The first Enter comes while only blanks are in the field and must be without effect; the
        // second one, further down, has to end the dialog.
        Press(WXK_RETURN);
        openAfterEnter = dialog.IsModal();
        // With all three spaces selected, the next text replaces them. Without this the field
        // would hold them in front of " a " and the last check would fail.
        dialog.TextField()->SelectAll();
        Type(" a ");
        okAfterLetter = dialog.OkButton()->IsEnabled();
        Press(WXK_RETURN);
    });
    EXPECT_TRUE(focused);
    EXPECT_EQ(afterSpaces, "   ");
    EXPECT_FALSE(okAfterSpaces);
    EXPECT_TRUE(openAfterEnter) << "Enter with OK disabled must not end the dialog";
    EXPECT_TRUE(okAfterLetter);
    EXPECT_EQ(result, wxID_OK);
    // Blanks count only when deciding whether OK is on; they are not trimmed from the value, so a
    // caller gets them too.
    EXPECT_EQ(dialog.GetValue(), " a ") << "the value keeps its spaces";
}

// Over the window (and over another dialog) the box keeps a one-pixel line
// in the theme's border colour all round, which nothing inside covers.
TEST_F(ThemedDialogsTest, ThemedDialogsHaveAOnePixelBorderInTheThemesColour) {
    CvThemedTextEntryDialog prompt(m_frame, m_theme, "Rename", "Title:", "OK");
    CvThemedSingleChoiceDialog picker(m_frame, m_theme, "Open Skill",
                                      "Select a Skill:", Strings({"alpha", "beta"}), "Open");
    // The element type is spelled out because the two dialogs have different classes and a bare
    // list in braces would not settle on a common one.
    for (wxDialog* dialog : std::vector<wxDialog*>{&prompt, &picker}) {
        SCOPED_TRACE(dialog->GetTitle().utf8_string());
        std::vector<std::string> off;
        const int result = ShowAndDrive(*dialog, [&] {
            Settle();
            // The line is part of the client area, so that area alone is grabbed, moved from the
            // dialog's own coordinates to those of the screen.
            const wxPoint origin = dialog->ClientToScreen(wxPoint(0, 0));
            const wxSize size = dialog->GetClientSize();
            const wxImage shot = cvtest::GrabScreenRect(wxRect(origin, size));
            // A failed ASSERT leaves only this lambda. ShowAndDrive then closes the dialog with
            // kStillOpen, and the result check below fails too.
            ASSERT_TRUE(shot.IsOk());
            // First the top and bottom rows, then the left and right columns. The corners belong
            // to both loops, so a wrong corner is listed twice.
            for (int x = 0; x < size.x; ++x)
                for (int y : {0, size.y - 1})
                    if (cvtest::PixelAt(shot, x, y) != m_theme.border)
                        off.push_back(std::to_string(x) + "," + std::to_string(y));
            for (int y = 0; y < size.y; ++y)
                for (int x : {0, size.x - 1})
                    if (cvtest::PixelAt(shot, x, y) != m_theme.border)
                        off.push_back(std::to_string(x) + "," + std::to_string(y));
            // One pixel wide: the next ring in is the dialog's own colour.
            EXPECT_EQ(cvtest::PixelAt(shot, 1, size.y / 2), m_theme.dialogBackground);
            Press(WXK_ESCAPE);
        });
        EXPECT_EQ(result, wxID_CANCEL);
        // The message is put together only when the check fails, thus when the list has at least
        // one entry, so front() is never asked of an empty list.
        EXPECT_TRUE(off.empty()) << off.size() << " edge pixels are not the border colour, first "
                                 << off.front();
    }
}

TEST_F(ThemedDialogsTest, TextEntryStartsFromAGivenValueAndEscapeCancels) {
    CvThemedTextEntryDialog dialog(m_frame, m_theme, "Rename", "Title:", "OK");
    dialog.SetInitialValue("draft");
    EXPECT_TRUE(dialog.OkButton()->IsEnabled());
    long from = -1;
    long to = -1;
    wxString typed;
    const int result = ShowAndDrive(dialog, [&] {
        // The selection is read after the field has the focus and before a key is sent, since
        // typing would already have replaced it.
        FocusIs(dialog.TextField());
        dialog.TextField()->GetSelection(&from, &to);
        Type("new");
        typed = dialog.TextField()->GetValue();
        Press(WXK_ESCAPE);
    });
    EXPECT_EQ(result, wxID_CANCEL);
    // As in any rename box: the old text is selected whole, so typing replaces it.
    EXPECT_EQ(from, 0);
    // "draft" has five letters, so 0 to 5 is the whole text.
    EXPECT_EQ(to, 5);
    EXPECT_EQ(typed, "new");
}

TEST_F(ThemedDialogsTest, ChoiceWithoutDetailsSelectsTheFirstAndKeepsTheDetailLineHidden) {
    CvThemedSingleChoiceDialog dialog(m_frame, m_theme, "Open Skill",
                                      "Select a Skill:", Strings({"alpha", "beta", "gamma"}), "Open");
    EXPECT_EQ(dialog.GetSelection(), 0);
    EXPECT_TRUE(dialog.OkButton()->IsEnabled());
    EXPECT_EQ(dialog.List()->GetBackgroundColour(), m_theme.inputBackground);
    EXPECT_EQ(dialog.List()->GetForegroundColour(), m_theme.text);
    EXPECT_FALSE(dialog.DetailLabel()->IsShown());
    dialog.SetSize(wxSize(100, 100));
    EXPECT_GE(dialog.GetSize().x, 620);
    EXPECT_GE(dialog.GetSize().y, 360);

    bool focused = false;
    const int result = ShowAndDrive(dialog, [&] {
        focused = FocusIs(dialog.List());
        Select(dialog.List(), 2);
        EXPECT_EQ(dialog.DetailLabel()->GetLabel(), "");
        // A double click is sent as its event too. It has to accept the dialog the way OK does, so
        // ShowAndDrive finds it already closed and the result is wxID_OK.
        wxCommandEvent doubleClick(wxEVT_LISTBOX_DCLICK, dialog.List()->GetId());
        doubleClick.SetEventObject(dialog.List());
        doubleClick.SetInt(2);
        dialog.List()->GetEventHandler()->ProcessEvent(doubleClick);
    });
    EXPECT_TRUE(focused);
    EXPECT_EQ(result, wxID_OK);
    // The selection can still be read after the modal loop has ended, which is how a caller gets
    // the choice.
    EXPECT_EQ(dialog.GetSelection(), 2);
    EXPECT_FALSE(dialog.DetailLabel()->IsShown());
}

// The handler decides: true means the caller has dropped its entry and the dialog drops the row,
// false leaves both alone. The test does one of each in a single session and checks that list,
// selection and detail line keep in step with the caller's vector.
TEST_F(ThemedDialogsTest, DeleteKeyRemovesTheEntryOnlyWhenTheHandlerAgrees) {
    const wxString longDetail =
        "A detail long enough to need more than one line at the width of the list, so that wrapping it at "
        "five hundred and sixty pixels has to break it somewhere along the way.";
    CvThemedSingleChoiceDialog dialog(m_frame, m_theme, "Open Skill",
                                      "Select a Skill:", Strings({"alpha", "beta", "gamma"}), "Open");
    wxArrayString details = Strings({"first", "second", "third"});
    // The long text belongs to the middle row, the one that becomes selected when the last row is
    // deleted. The wrapping is thus checked on a detail the dialog put there after a deletion.
    details[1] = longDetail;
    dialog.SetDetails(details);
    EXPECT_TRUE(dialog.DetailLabel()->IsShown());
    EXPECT_EQ(dialog.DetailLabel()->GetLabel(), "first");

    // The caller's own list, kept parallel as the handler's contract asks.
    std::vector<std::string> skills = {"alpha", "beta", "gamma"};
    std::vector<std::string> asked;
    bool agree = true;
    // The index counts rows as they stand before the deletion, so the caller can use it directly
    // on its own vector. If the vector were not shortened here, later indexes would no longer fit
    // it.
    dialog.SetDeleteHandler([&](int index, const wxString& text) {
        asked.push_back(std::to_string(index) + ":" + text.ToStdString());
        if (agree) skills.erase(skills.begin() + index);
        return agree;
    });
    int keysReachingList = 0;
    // Of the handlers added with Bind, the newest is tried first, so this one would run ahead of a
    // key handler bound to the list earlier. A count of 0 therefore means that Delete was stopped
    // before it got to the list's handlers.
    dialog.List()->Bind(wxEVT_KEY_DOWN, [&](wxKeyEvent& event) {
        ++keysReachingList;
        // Without Skip() the list would not get the key, and counting would change what is tested.
        event.Skip();
    });

    std::vector<wxString> rows;
    // -2 is neither a row nor wxNOT_FOUND, which is -1, so a value never filled in cannot be taken
    // for a real answer.
    int selectionAfterDelete = -2, selectionAfterRefusal = -2;
    wxString detailAfterDelete, detailAfterRefusal, wrapped;
    unsigned countAfterRefusal = 0;
    const int result = ShowAndDrive(dialog, [&] {
        FocusIs(dialog.List());
        Select(dialog.List(), 2);
        EXPECT_EQ(dialog.DetailLabel()->GetLabel(), "third");
        // Row 2, "gamma", goes. Two rows are left, so index 2 no longer exists and the selection
        // moves to 1.
        Press(WXK_DELETE);
        for (unsigned i = 0; i < dialog.List()->GetCount(); ++i) rows.push_back(dialog.List()->GetString(i));
        selectionAfterDelete = dialog.GetSelection();
        detailAfterDelete = dialog.DetailLabel()->GetLabel();
        wrapped = detailAfterDelete;

        // The lambda reads this flag by reference, so the next Delete, now on row 1, is asked
        // about and refused.
        agree = false;
        Press(WXK_DELETE);
        countAfterRefusal = dialog.List()->GetCount();
        selectionAfterRefusal = dialog.GetSelection();
        detailAfterRefusal = dialog.DetailLabel()->GetLabel();
        // Ended by hand with wxID_OK, so that the last check reads the selection as a caller would
        // after an accepted dialog.
        dialog.EndModal(wxID_OK);
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(asked, (std::vector<std::string>{"2:gamma", "1:beta"}));
    EXPECT_EQ(rows, (std::vector<wxString>{"alpha", "beta"}));
    EXPECT_EQ(selectionAfterDelete, 1) << "the new last entry takes the selection";
    // Its detail, wrapped at 560 pixels.
    wxString unwrapped = detailAfterDelete;
    // Wrapping puts line breaks where blanks were. Turning them back has to give the original
    // text, so no word was lost or cut.
    unwrapped.Replace("\n", " ");
    EXPECT_EQ(unwrapped, longDetail);
    EXPECT_NE(wrapped.Find('\n'), wxNOT_FOUND);
    // Measured with the label's own font, since the width in pixels depends on it and not on the
    // number of letters.
    for (const wxString& line : wxSplit(wrapped, '\n'))
        EXPECT_LE(dialog.DetailLabel()->GetTextExtent(line).x, 560) << line;
    EXPECT_EQ(countAfterRefusal, 2u);
    EXPECT_EQ(selectionAfterRefusal, 1);
    EXPECT_EQ(detailAfterRefusal, detailAfterDelete);
    EXPECT_EQ(keysReachingList, 0) << "a Delete the handler saw does not reach the list";
    EXPECT_EQ(skills, (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(dialog.GetSelection(), 1) << "still an index into the caller's list";
}

TEST_F(ThemedDialogsTest, DeletingTheOnlyEntryDisablesOkAndOtherKeysPassThrough) {
    CvThemedSingleChoiceDialog dialog(m_frame, m_theme, "Export Skill", "Select a Skill:", Strings({"only"}),
                                      "Export");
    int calls = 0;
    dialog.SetDeleteHandler([&](int, const wxString&) {
        ++calls;
        return true;
    });
    int keysReachingList = 0;
    dialog.List()->Bind(wxEVT_KEY_DOWN, [&](wxKeyEvent& event) {
        ++keysReachingList;
        event.Skip();
    });
    // These start as what holds before the deletion, OK on, one row, row 0 selected, so the checks
    // below fail unless the values were really read afterwards.
    bool okAfter = true;
    unsigned countAfter = 1;
    int selectionAfter = 0;
    int keysBeforeDelete = 0, keysAfterDelete = 0;
    const int result = ShowAndDrive(dialog, [&] {
        FocusIs(dialog.List());
        Press(WXK_DOWN);  // not Delete: it goes on to the list
        // The counter is noted before and after Delete. It stands at 1 both times: the Down key
        // reached the list and the Delete did not.
        keysBeforeDelete = keysReachingList;
        Press(WXK_DELETE);
        keysAfterDelete = keysReachingList;
        okAfter = dialog.OkButton()->IsEnabled();
        countAfter = dialog.List()->GetCount();
        selectionAfter = dialog.GetSelection();
        Press(WXK_RETURN);  // OK is off: the default button cannot end it
        // If Enter had closed the dialog, the Escape would go to whatever window has the focus
        // next, so the steps stop here and the result check reports it.
        if (!dialog.IsModal()) return;
        Press(WXK_ESCAPE);
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(keysBeforeDelete, 1);
    EXPECT_EQ(keysAfterDelete, 1);
    EXPECT_EQ(countAfter, 0u);
    EXPECT_EQ(selectionAfter, wxNOT_FOUND);
    EXPECT_FALSE(okAfter);
    // Only the Escape ended the dialog; had Enter worked, the result would be wxID_OK.
    EXPECT_EQ(result, wxID_CANCEL);
}

// With no rows there is no selection, so OK is off from the start and Delete has nothing to ask
// the handler about. Escape is the way out.
TEST_F(ThemedDialogsTest, EmptyChoiceListCanOnlyBeCancelled) {
    CvThemedSingleChoiceDialog dialog(m_frame, m_theme, "Open", "Nothing here:", wxArrayString(), "Open");
    EXPECT_EQ(dialog.GetSelection(), wxNOT_FOUND);
    EXPECT_FALSE(dialog.OkButton()->IsEnabled());
    int calls = 0;
    // The handler would agree to any deletion, so the count of 0 comes from the dialog not asking
    // and not from a refusal.
    dialog.SetDeleteHandler([&](int, const wxString&) {
        ++calls;
        return true;
    });
    const int result = ShowAndDrive(dialog, [&] {
        FocusIs(dialog.List());
        Press(WXK_DELETE);
        Press(WXK_ESCAPE);
    });
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_EQ(calls, 0) << "nothing selected, nothing to delete";
}
