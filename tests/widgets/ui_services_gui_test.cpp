// The toolkit's services: the themed text prompt and choice list over the
// scrim, and the modal runner; and the window tests' recorder, whose own
// checks must fail a test that meets a dialog it did not script.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "app/path_helpers.h"
#include "app/theme_data.h"
#include "tests/support/gui_test.h"
#include "tests/support/ui_recorder.h"
#include "widgets/ui_services.h"

namespace {

using cvtest::ChildrenOf;
using cvtest::Settle;
using cvtest::UiRecorder;
using cvtest::WaitUntil;

// Frames and dialogs shown without their own loop are passed over. Returns null when no modal
// dialog is up, which WhileModal turns into a failure.
wxDialog* ShownModalDialog() {
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog && dialog->IsModal()) return dialog;
    return nullptr;
}

// Looks at direct children only. A scrim already marked for deletion counts as gone, because a
// destroyed window can stay in the child list for a while.
wxWindow* FindScrim(wxWindow* parent) {
    for (wxWindow* child : parent->GetChildren())
        if (child->GetName() == "CorvantisModalScrim" && !child->IsBeingDeleted()) return child;
    return nullptr;
}

void Click(wxWindow* dialog, int id) {
    cvtest::ClickButton(dynamic_cast<wxButton*>(dialog->FindWindow(id)));
}

// The Delete key as the keyboard sends it, to whichever control has the focus.
void PressDelete(wxWindow* focus) {
    // Focus may change with a delay and the simulated key goes to whatever holds it at that
    // moment, so the key is sent only once the focus has arrived.
    focus->SetFocus();
    WaitUntil([focus] { return wxWindow::FindFocus() == focus; });
    wxUIActionSimulator().Char(WXK_DELETE);
    Settle();
}

// Gives the tests a real frame on screen, which focus, key presses and the scrim depend on. The
// order matters in each test: WhileModal is called first to queue the steps, then the call that
// blocks in the dialog.
class ToolkitUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_frame = new wxFrame(nullptr, wxID_ANY, "parent", wxPoint(10, 10), wxSize(700, 500));
        m_frame->Show();
        WaitUntil([&] { return m_frame->IsShownOnScreen(); });
        Settle();
    }
    void TearDown() override {
        // A frame is deleted later, from the event loop, so settling keeps it from lingering into
        // the next test.
        m_frame->Destroy();
        Settle();
    }

    // Runs `during` on the modal dialog the next call shows, once its loop
    // is up; records whether the window was dimmed meanwhile.
    void WhileModal(std::function<void(wxDialog&)> during) {
        // Only queued here; it runs when the dialog's own event loop handles it. `during` is
        // copied, but the locals it refers to belong to the test, which is still waiting in the
        // blocking call at that time.
        wxTheApp->CallAfter([this, during] {
            Settle();
            wxDialog* dialog = ShownModalDialog();
            ASSERT_NE(dialog, nullptr);
            // Noted before `during` runs, because closing the dialog also takes the scrim away.
            m_sawScrim = FindScrim(m_frame) != nullptr;
            during(*dialog);
            // Without this the blocking call would never return and the test would hang. It also
            // covers an ASSERT inside `during`, which leaves only that function and so skips the
            // click that closes the dialog.
            if (dialog->IsModal()) {
                ADD_FAILURE() << "the dialog stayed open";
                dialog->EndModal(wxID_CANCEL);
            }
        });
    }

    wxFrame* m_frame = nullptr;
    bool m_sawScrim = false;
    const ThemeData m_theme = ThemeByName("nord");
};

}  // namespace

TEST_F(ToolkitUiTest, TextPromptStartsFromTheValueAndTakesTheEntry) {
    UiServices& ui = DefaultUiServices();
    std::string value = "old name";
    std::string shownPrompt;
    WhileModal([&](wxDialog& dialog) {
        EXPECT_EQ(dialog.GetTitle(), "Rename");
        // Each label overwrites the one before, so this relies on the prompt being the last static
        // text in the dialog.
        for (wxStaticText* label : ChildrenOf<wxStaticText>(&dialog))
            shownPrompt = WxToUtf8(label->GetLabel());
        EXPECT_EQ(dialog.GetBackgroundColour(), m_theme.dialogBackground);
        std::vector<wxTextCtrl*> texts = ChildrenOf<wxTextCtrl>(&dialog);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0]->GetValue(), "old name");
        texts[0]->SetValue("new name");
        EXPECT_EQ(dialog.FindWindow(wxID_OK)->GetLabel(), "Save");
        Click(&dialog, wxID_OK);
    });
    EXPECT_TRUE(ui.EnterText(m_frame, m_theme, "Rename", "New name:", "Save", value));
    EXPECT_EQ(value, "new name");
    EXPECT_EQ(shownPrompt, "New name:");
    EXPECT_TRUE(m_sawScrim);

    // The second run edits the field and then cancels, so `value` must keep the "new name" from
    // the first run.
    WhileModal([&](wxDialog& dialog) {
        ChildrenOf<wxTextCtrl>(&dialog)[0]->SetValue("discarded");
        Click(&dialog, wxID_CANCEL);
    });
    EXPECT_FALSE(ui.EnterText(m_frame, m_theme, "Rename", "New name:", "Save", value));
    EXPECT_EQ(value, "new name");
}

TEST_F(ToolkitUiTest, ChoiceListShowsDetailsAndDropsADeletedRow) {
    UiServices& ui = DefaultUiServices();
    UiChoiceRequest request;
    request.caption = "Open Skill";
    request.message = "Select a Skill to open:";
    request.choices = {"alpha", "beta", "gamma"};
    request.details = {"first", "second", "third"};
    request.okLabel = "Open";
    std::vector<std::string> deleted;
    wxWindow* deleteParent = nullptr;
    // The result decides the row's fate: true removes it, false keeps it. The index is the row's
    // current place, so beta is reported as 0 once alpha is gone.
    request.onDelete = [&](int index, const std::string& label, wxWindow* dialog) {
        deleted.push_back(std::to_string(index) + ":" + label);
        deleteParent = dialog;
        return label == "alpha";  // the others refuse
    };
    std::vector<std::string> rows;
    std::string detail;
    wxWindow* shown = nullptr;
    WhileModal([&](wxDialog& dialog) {
        shown = &dialog;
        wxListBox* list = ChildrenOf<wxListBox>(&dialog)[0];
        EXPECT_EQ(list->GetSelection(), 0);
        PressDelete(list);  // alpha goes
        PressDelete(list);  // beta refuses and stays
        for (unsigned i = 0; i < list->GetCount(); ++i) rows.push_back(WxToUtf8(list->GetString(i)));
        list->SetSelection(1);
        // Selecting a row from code sends no event, so the one a user's click would cause is sent
        // by hand to refresh the detail text.
        wxCommandEvent select(wxEVT_LISTBOX, list->GetId());
        select.SetEventObject(list);
        list->GetEventHandler()->ProcessEvent(select);
        for (wxStaticText* label : ChildrenOf<wxStaticText>(&dialog)) detail = WxToUtf8(label->GetLabel());
        Click(&dialog, wxID_OK);
    });
    // The result counts rows in the shortened list: gamma is 1 here, not its original 2. Its
    // detail "third" shows that the details moved up with the rows; otherwise row 1 would show
    // "second".
    EXPECT_EQ(ui.ChooseOne(m_frame, m_theme, request), 1);
    EXPECT_EQ(deleted, (std::vector<std::string>{"0:alpha", "0:beta"}));
    // The pointers are only compared, since the dialog may no longer exist.
    EXPECT_EQ(deleteParent, shown);
    EXPECT_EQ(rows, (std::vector<std::string>{"beta", "gamma"}));
    EXPECT_EQ(detail, "third");

    // The same request is shown again, and the three rows expected below mean that deleting alpha
    // did not shorten the caller's own list.
    request.onDelete = nullptr;
    deleted.clear();
    unsigned rowsLeft = 0;
    WhileModal([&](wxDialog& dialog) {
        wxListBox* list = ChildrenOf<wxListBox>(&dialog)[0];
        PressDelete(list);
        rowsLeft = list->GetCount();
        Click(&dialog, wxID_CANCEL);
    });
    EXPECT_EQ(ui.ChooseOne(m_frame, m_theme, request), -1);
    EXPECT_EQ(rowsLeft, 3u) << "without a handler Delete removes nothing";
}

TEST_F(ToolkitUiTest, ModalRunnerDimsTheParentAndReturnsTheResult) {
    wxDialog dialog(m_frame, wxID_ANY, "Plain");
    // The dialog owns the button and deletes it. The dialog itself is a local, so it goes before
    // TearDown destroys its parent frame.
    new wxButton(&dialog, wxID_OK, "OK");
    WhileModal([](wxDialog& shown) { shown.EndModal(42); });
    EXPECT_EQ(DefaultUiServices().RunModal(*m_frame, dialog, false), 42);
    EXPECT_TRUE(m_sawScrim);
    // Gives the scrim time to go once the loop has ended.
    Settle();
    EXPECT_EQ(FindScrim(m_frame), nullptr);
}

TEST(UiRecorderTest, AnswersFromTheScriptAndRecordsTheTexts) {
    UiRecorder ui;
    ui.ReplyMessage(wxNO);
    ui.ReplyText("typed");
    ui.ReplyChoice(2);
    ui.ReplySaveFile("/tmp/out.zip");
    // A message with only an OK button is answered without a script, so the queued wxNO is still
    // there for the yes/no question that follows.
    EXPECT_EQ(ui.ShowMessage(nullptr, "Only OK here.", "Notice", wxOK | wxICON_INFORMATION), wxOK);
    EXPECT_EQ(ui.ShowMessage(nullptr, "Delete it?", "Delete", wxYES_NO | wxICON_WARNING), wxNO);
    std::string value = "start";
    EXPECT_TRUE(ui.EnterText(nullptr, ThemeData(), "Name", "Name:", "Create", value));
    EXPECT_EQ(value, "typed");
    EXPECT_EQ(ui.ChooseOne(nullptr, ThemeData(), UiChoiceRequest{}), 2);
    EXPECT_EQ(ui.ChooseSaveFile(nullptr, "Export", "/tmp", "a.zip", "*.zip"), "/tmp/out.zip");
    EXPECT_EQ(ui.MessageLines(), (std::vector<std::string>{"Notice: Only OK here.", "Delete: Delete it?"}));
    ASSERT_EQ(ui.prompts.size(), 1u);
    // The starting text is kept as it was passed in, although `value` has been replaced by the
    // reply since.
    EXPECT_EQ(ui.prompts[0].initial, "start");
    ASSERT_EQ(ui.pickers.size(), 1u);
    EXPECT_EQ(ui.pickers[0].suggestedName, "a.zip");
    EXPECT_EQ(ui.pickers[0].folder, "/tmp");
    EXPECT_EQ(ui.UnusedReplies(), 0u);
}

TEST(UiRecorderTest, AnUnscriptedDialogOrAnUnusedReplyFailsTheTest) {
    // The macro wants exactly one failure with this text, so the inner comparison must pass: an
    // unscripted question still returns a cancelling answer. The recorder is created inside the
    // statement so that anything it reports on leaving scope is caught too.
    EXPECT_NONFATAL_FAILURE(
        {
            UiRecorder ui;
            EXPECT_EQ(ui.ShowMessage(nullptr, "Sure?", "Ask", wxYES_NO), wxCANCEL);
        },
        "unexpected question with no scripted reply: Ask: Sure?");
    EXPECT_NONFATAL_FAILURE(
        {
            UiRecorder ui;
            ui.ReplyOpenFile("/tmp/a");
            EXPECT_EQ(ui.ChooseSaveFile(nullptr, "Save", "", "a", "*"), "");  // a reply of another kind
            EXPECT_EQ(ui.ChooseOpenFile(nullptr, "Open", "", "*"), "/tmp/a");
        },
        "unexpected file or folder picker with no scripted reply: Save");
    EXPECT_NONFATAL_FAILURE(
        {
            UiRecorder ui;
            wxDialog dialog(nullptr, wxID_ANY, "Settings");
            EXPECT_EQ(ui.RunModal(dialog, dialog, false), wxID_CANCEL);
        },
        "unexpected modal dialog with no scripted reply: Settings");
    // Nothing asks for the text, so the failure comes when the recorder goes out of scope.
    EXPECT_NONFATAL_FAILURE(
        {
            UiRecorder ui;
            ui.ReplyText("never asked");
        },
        "1 scripted dialog replies were never asked for");
}

TEST_F(ToolkitUiTest, ShownAnswerThatLeavesTheDialogOpenFailsAndCancelsIt) {
    wxDialog dialog(m_frame, wxID_ANY, "Stuck");
    int result = 0;
    // The empty answer does nothing to the dialog, so the helper has to report it and cancel the
    // dialog itself to get out of the loop.
    EXPECT_NONFATAL_FAILURE(result = UiRecorder::ShowAndAnswer(dialog, [](wxDialog&) {}),
                            "the scripted reply left the dialog \"Stuck\" open");
    EXPECT_EQ(result, wxID_CANCEL);
    // Shows the same dialog object again, so the forced cancel must leave it fit for another modal
    // run.
    EXPECT_EQ(UiRecorder::ShowAndAnswer(dialog, [](wxDialog& shown) { shown.EndModal(7); }), 7);
}
