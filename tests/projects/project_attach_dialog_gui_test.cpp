// The attach and manage dialog of projects on its own, over projects made by
// the store in a temporary home, shown modally and driven by the toolkit's
// UI action simulator.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/tooltip.h>
#include <wx/uiaction.h>

#include "app/theme_data.h"
#include "projects/project_manager.h"
#include "projects/ui/project_attach_dialog.h"
#include "tests/support/gui_test.h"
#include "tests/support/temp_home.h"
#include "tests/support/ui_recorder.h"
#include "tests/support/xdg_open_standin.h"
#include "widgets/ui_services.h"

namespace {

using cvtest::Settle;
using cvtest::WaitUntil;

// Ends a dialog that the driven steps left open. It has to differ from wxID_OK, wxID_CANCEL and
// kDetachResult, or a test could not tell the cases apart.
constexpr int kStillOpen = 7003;

// The simulated key goes to whichever window has the focus. Settle lets the event be handled
// before the next check.
void Press(int key) {
    wxUIActionSimulator().Char(key);
    Settle();
}

std::vector<std::string> Rows(const ProjectAttachDialog& dialog) {
    std::vector<std::string> rows;
    for (unsigned i = 0; i < dialog.List()->GetCount(); ++i)
        rows.push_back(dialog.List()->GetString(i).utf8_string());
    return rows;
}

// A separator becomes "-", any other item its label and id, as in "Delete project\tDel|10101"; the
// shortcut stays in the label after the tab.
std::vector<std::string> Lines(wxMenu& menu) {
    std::vector<std::string> out;
    for (wxMenuItem* item : menu.GetMenuItems())
        out.push_back(item->IsSeparator()
                          ? "-"
                          : item->GetItemLabel().utf8_string() + "|" + std::to_string(item->GetId()));
    return out;
}

// A point inside row `row` of the list, in screen coordinates, found by the
// list's own hit test; and a point below its last row.
wxPoint RowOnScreen(wxListBox* list, int row) {
    const wxSize size = list->GetClientSize();
    // Walks down pixel by pixel to the first point of the row, then goes 3 further so that the
    // pointer lands inside it and not on its edge.
    for (int y = 1; y < size.y; ++y)
        if (list->HitTest(wxPoint(20, y)) == row) return list->ClientToScreen(wxPoint(20, y + 3));
    ADD_FAILURE() << "row " << row << " is not on screen";
    return wxDefaultPosition;
}
// Four pixels above the bottom edge. This is below the rows only if the list is taller than they
// are, so the test that uses it enlarges the dialog first.
wxPoint BelowRows(wxListBox* list) {
    const wxSize size = list->GetClientSize();
    return list->ClientToScreen(wxPoint(20, size.y - 4));
}

// Dialogs are children of m_frame but belong to the unique_ptr that Make returns. They go at the
// end of the test body, before TearDown destroys the frame, so no dialog is deleted twice.
class AttachDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Made in the temporary home through the real store; m_stored keeps this order, so 0 is
        // Alpha, 1 Beta and 2 Gamma.
        for (const char* name : {"Alpha", "Beta", "Gamma"}) {
            ProjectInfo created;
            std::string error;
            ASSERT_TRUE(ProjectManager::CreateProject(name, created, error)) << error;
            m_stored.push_back(created);
        }
        m_frame = new wxFrame(nullptr, wxID_ANY, "parent", wxPoint(20, 20), wxSize(900, 700));
        m_frame->Show();
        WaitUntil([this] { return m_frame->IsShownOnScreen(); });
    }
    void TearDown() override {
        m_frame->Destroy();
        Settle();
    }

    // The create callback asks nothing and makes a project named Delta; the delete callback obeys
    // m_deleteAgrees. Without a ui argument the dialog gets the recorder m_ui.
    std::unique_ptr<ProjectAttachDialog> Make(std::vector<ProjectInfo> projects, ProjectInfo current = {},
                                              ProjectAttachDialog::RenameCallback rename = {},
                                              UiServices* ui = nullptr) {
        return std::make_unique<ProjectAttachDialog>(
            m_frame, m_theme, std::move(projects),
            [this](wxWindow* parent, ProjectInfo& created) {
                m_createParents.push_back(parent);
                std::string error;
                return ProjectManager::CreateProject("Delta", created, error);
            },
            [this](const ProjectInfo& project) {
                // Noted before the flag is looked at, so a refused deletion is in the list as
                // well.
                m_deleted.push_back(project.name);
                std::string error;
                if (m_deleteAgrees) ProjectManager::DeleteProject(project, error);
            },
            std::move(current), std::move(rename), ui ? *ui : m_ui);
    }

    // Runs `during` inside the dialog's modal loop once it is on screen;
    // returns the modal result (kStillOpen when `during` left it open).
    int ShowAndDrive(wxDialog& dialog, std::function<void()> during) {
        // Queued before ShowModal, which blocks, so the steps run from the dialog's own event
        // loop. The dialog is captured by reference, which holds because ShowModal returns only
        // after the steps end.
        dialog.CallAfter([&dialog, during] {
            WaitUntil([&dialog] { return dialog.IsShownOnScreen(); });
            Settle();
            during();
            // Steps that already closed the dialog keep their own result. Otherwise it must be
            // ended here, or ShowModal would never return.
            if (dialog.IsModal()) dialog.EndModal(kStillOpen);
        });
        return dialog.ShowModal();
    }

    cvtest::TempHome m_home;
    cvtest::UiRecorder m_ui;
    std::vector<ProjectInfo> m_stored;
    std::vector<wxWindow*> m_createParents;
    std::vector<std::string> m_deleted;
    bool m_deleteAgrees = true;
    wxFrame* m_frame = nullptr;
    const ThemeData m_theme = ThemeByName("tokyo-night");
};

TEST_F(AttachDialogTest, WithoutProjectsShowsTheNoteAndNoMenu) {
    auto dialog = Make({});
    EXPECT_EQ(dialog->GetTitle(), "Attach / Manage Project");
    EXPECT_FALSE(dialog->List()->IsShown());
    EXPECT_TRUE(dialog->EmptyNote()->IsShown());
    // The first line with its line end is 16 + 1 = 17 characters.
    EXPECT_EQ(dialog->EmptyNote()->GetLabelText().utf8_string().substr(0, 17), "No projects yet.\n");
    EXPECT_NE(dialog->EmptyNote()->GetLabelText().Find("\n\nClick New... to create your first one."),
              wxNOT_FOUND);
    EXPECT_FALSE(dialog->SelectButton()->IsEnabled());
    EXPECT_TRUE(dialog->NewButton()->IsEnabled());
    EXPECT_EQ(dialog->DetachButton(), nullptr);
    EXPECT_EQ(dialog->GetSelectedIndex(), -1);
    bool menuShown = false;
    dialog->SetMenuPopupHook([&](wxMenu&) { menuShown = true; });
    // A menu asked for by keyboard carries no mouse position, which wxDefaultPosition stands for.
    // The hidden, empty list must then offer no menu.
    wxContextMenuEvent fromKeyboard(wxEVT_CONTEXT_MENU, dialog->List()->GetId(), wxDefaultPosition);
    dialog->List()->GetEventHandler()->ProcessEvent(fromKeyboard);
    EXPECT_FALSE(menuShown);
    // Far below the minimum, so the dialog must hold at 460 by 320 or more.
    dialog->SetSize(wxSize(100, 100));
    EXPECT_GE(dialog->GetSize().x, 460);
    EXPECT_GE(dialog->GetSize().y, 320);
}

TEST_F(AttachDialogTest, MarksAndSelectsTheCurrentProjectByIdOrRoot) {
    struct Case {
        const char* what;
        ProjectInfo current;
        int marked;  // -1: no row
        int selected;
        bool detach;
    };
    // Detach depends on there being a current project, not on a row for it: the last case marks
    // nothing, selects row 0 and still has the button.
    const Case cases[] = {
        {"no current project", {}, -1, 0, false},
        {"the id of the second", {m_stored[1].id, "", "", "", ""}, 1, 1, true},
        {"only the root of the third", {"", "", m_stored[2].rootPath, "", ""}, 2, 2, true},
        {"a project no row holds", {"gone", "Gone", "/nowhere", "", ""}, -1, 0, true},
    };
    for (const Case& c : cases) {
        auto dialog = Make(ProjectManager::ListProjects(), c.current);
        std::vector<std::string> expected = {"Alpha", "Beta", "Gamma"};
        // The bytes are a filled circle in UTF-8; for the second case row 1 becomes the circle,
        // then Beta, then the attached note.
        if (c.marked >= 0) expected[c.marked] = "\xE2\x97\x8F " + expected[c.marked] + "   (attached)";
        EXPECT_EQ(Rows(*dialog), expected) << c.what;
        EXPECT_EQ(dialog->GetSelectedIndex(), c.selected) << c.what;
        EXPECT_TRUE(dialog->SelectButton()->IsEnabled()) << c.what;
        ASSERT_EQ(dialog->DetachButton() != nullptr, c.detach) << c.what;
        if (c.detach) {
            EXPECT_LT(dialog->DetachButton()->GetScreenRect().GetRight(),
                      dialog->NewButton()->GetScreenRect().x)
                << "Detach stands at the left";
        }
    }
}

TEST_F(AttachDialogTest, EnterSelectsAndDetachEndsWithItsOwnResult) {
    auto plain = Make(ProjectManager::ListProjects());
    const int selected = ShowAndDrive(*plain, [] { Press(WXK_RETURN); });
    EXPECT_EQ(selected, wxID_OK);
    EXPECT_EQ(plain->GetSelectedIndex(), 0);

    auto attached = Make(ProjectManager::ListProjects(), m_stored[1]);
    const int detached = ShowAndDrive(*attached, [&] {
        wxUIActionSimulator sim;
        // Moves first and lets the toolkit catch up, so the click falls on a button that already
        // knows the pointer is there.
        sim.MouseMove(attached->DetachButton()->GetScreenRect().GetPosition() + wxPoint(20, 10));
        Settle();
        sim.MouseClick();
        Settle();
    });
    EXPECT_EQ(detached, ProjectAttachDialog::kDetachResult);

    auto cancelled = Make(ProjectManager::ListProjects());
    EXPECT_EQ(ShowAndDrive(*cancelled, [] { Press(WXK_ESCAPE); }), wxID_CANCEL);
}

TEST_F(AttachDialogTest, DeleteKeyReloadsFromDiskAndKeepsThePlace) {
    auto dialog = Make(ProjectManager::ListProjects(), m_stored[0]);
    std::vector<std::string> afterMiddle, afterRefused, afterLast;
    // -2 means not read yet, since -1 is a real answer: no row selected.
    int selectedAfterMiddle = -2, selectedAfterLast = -2;
    ShowAndDrive(*dialog, [&] {
        wxUIActionSimulator sim;
        // Row 1 is Beta. Deleting it leaves Alpha and Gamma, and row 1 stays selected as Gamma;
        // the refused delete changes nothing; deleting Gamma leaves one row, so the selection
        // falls back to 0.
        dialog->List()->SetSelection(1);
        sim.Char(WXK_DELETE);
        Settle();
        afterMiddle = Rows(*dialog);
        selectedAfterMiddle = dialog->GetSelectedIndex();
        // A callback that deletes nothing leaves the reloaded list as it was.
        m_deleteAgrees = false;
        sim.Char(WXK_DELETE);
        Settle();
        afterRefused = Rows(*dialog);
        m_deleteAgrees = true;
        sim.Char(WXK_DELETE);
        Settle();
        afterLast = Rows(*dialog);
        selectedAfterLast = dialog->GetSelectedIndex();
    });
    EXPECT_EQ(m_deleted, (std::vector<std::string>{"Beta", "Gamma", "Gamma"}));
    EXPECT_FALSE(cvtest::Exists(m_stored[1].rootPath));
    EXPECT_EQ(afterMiddle, (std::vector<std::string>{"\xE2\x97\x8F Alpha   (attached)", "Gamma"}));
    EXPECT_EQ(selectedAfterMiddle, 1) << "the new second row";
    EXPECT_EQ(afterRefused, afterMiddle);
    EXPECT_EQ(afterLast, (std::vector<std::string>{"\xE2\x97\x8F Alpha   (attached)"}));
    EXPECT_EQ(selectedAfterLast, 0) << "the list became shorter: its last row";
    EXPECT_EQ(dialog->Projects().size(), 1u);
}

TEST_F(AttachDialogTest, NewSelectsTheCreatedProjectAndKeepsTheDialogOpen) {
    auto dialog = Make(ProjectManager::ListProjects());
    bool stillOpen = false;
    const int result = ShowAndDrive(*dialog, [&] {
        cvtest::ClickButton(dialog->NewButton());
        Settle();
        // Has to be read here: ShowAndDrive closes the dialog right after these steps.
        stillOpen = dialog->IsModal();
    });
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(result, kStillOpen);
    ASSERT_EQ(m_createParents, std::vector<wxWindow*>{dialog.get()});
    // Delta takes its place by name, third of four, so the selection must be index 2 and not the
    // last row.
    EXPECT_EQ(Rows(*dialog), (std::vector<std::string>{"Alpha", "Beta", "Delta", "Gamma"}));
    EXPECT_EQ(dialog->GetSelectedIndex(), 2);
}

TEST_F(AttachDialogTest, RightClickSelectsTheRowAndOffersItsCommands) {
    cvtest::XdgOpenStandin xdgOpen;
    // Blanks and quotes in the path would show up as a split or altered argument if the folder
    // went through a shell.
    const std::string odd = m_home.Sub("my \"odd\" project");
    cvtest::MakeDirs(odd);
    std::vector<ProjectInfo> projects = ProjectManager::ListProjects();
    // These two are known to the dialog alone, not to the store. They follow the three stored ones
    // as rows 3 and 4, the second with no root to open or show.
    projects.push_back({"odd", "Odd", odd, "", ""});
    projects.push_back({"rootless", "Rootless", "", "", ""});
    // The product's services: the folder really goes to xdg-open.
    auto dialog = Make(projects, {}, {}, &DefaultUiServices());
    dialog->SetSize(wxSize(600, 600));  // room below the last row
    std::vector<std::vector<std::string>> menus;
    dialog->SetMenuPopupHook([&](wxMenu& menu) {
        menus.push_back(Lines(menu));
        // A popped-up menu sends its command to the dialog.
        if (menus.size() == 1) {
            // Sent once only: a later menu must not open the folder again and spoil the count of
            // calls.
            wxCommandEvent open(wxEVT_MENU, ProjectAttachDialog::kOpenFolderId);
            dialog->ProcessWindowEvent(open);
        }
    });
    int selectedAfterClick = -2, selectedBelow = -2;
    // Neither tip starts as empty, so an empty one afterwards was really read from the list.
    wxString tipOnRoot = "unset", tipOnRootless = "unset";
    ShowAndDrive(*dialog, [&] {
        wxUIActionSimulator sim;
        sim.MouseMove(RowOnScreen(dialog->List(), 3));
        Settle();
        tipOnRoot = dialog->List()->GetToolTipText();
        sim.MouseClick(wxMOUSE_BTN_RIGHT);
        Settle();
        selectedAfterClick = dialog->GetSelectedIndex();
        sim.MouseMove(RowOnScreen(dialog->List(), 4));
        Settle();
        tipOnRootless = dialog->List()->GetToolTipText();
        sim.MouseMove(BelowRows(dialog->List()));
        Settle();
        sim.MouseClick(wxMOUSE_BTN_RIGHT);
        Settle();
        selectedBelow = dialog->GetSelectedIndex();
        // F2 without a rename callback does nothing.
        sim.Char(WXK_F2);
        Settle();
    });
    EXPECT_EQ(selectedAfterClick, 3);
    EXPECT_EQ(tipOnRoot.utf8_string(), odd);
    EXPECT_EQ(tipOnRootless, "");
    ASSERT_EQ(menus.size(), 1u) << "no menu below the last row";
    EXPECT_EQ(selectedBelow, 3) << "and the selection stays";
    EXPECT_EQ(menus[0], (std::vector<std::string>{"Open folder in file manager|10103", "-",
                                                  "Delete project\tDel|10101"}));
    // xdg-open runs as its own process, so its record may arrive after the dialog has closed.
    ASSERT_TRUE(xdgOpen.WaitForCalls(1));
    const std::vector<std::vector<std::string>> calls = xdgOpen.Calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 2u) << "one argument";
    EXPECT_EQ(calls[0][1], odd);
    EXPECT_TRUE(m_deleted.empty());
}

TEST_F(AttachDialogTest, RenameComesOnlyWithItsCallback) {
    std::vector<std::string> renamed;
    // Notes the project and returns false, so nothing is renamed and the F2 press leaves one
    // entry, Alpha, the row selected at the start.
    auto dialog = Make(ProjectManager::ListProjects(), {}, [&](wxWindow*, ProjectInfo& project) {
        renamed.push_back(project.name);
        return false;
    });
    std::vector<std::string> menu;
    dialog->SetMenuPopupHook([&](wxMenu& built) { menu = Lines(built); });
    ShowAndDrive(*dialog, [&] {
        wxUIActionSimulator().Char(WXK_F2);
        Settle();
        wxContextMenuEvent fromKeyboard(wxEVT_CONTEXT_MENU, dialog->List()->GetId(), wxDefaultPosition);
        dialog->List()->GetEventHandler()->ProcessEvent(fromKeyboard);
    });
    EXPECT_EQ(renamed, std::vector<std::string>{"Alpha"});
    EXPECT_EQ(menu,
              (std::vector<std::string>{"Open folder in file manager|10103", "Rename project...\tF2|10102",
                                        "-", "Delete project\tDel|10101"}));
}

}  // namespace
