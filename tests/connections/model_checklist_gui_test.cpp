// The checklist fill on a shown list: after each refill the list holds and
// shows the new rows with their marks, a click on a box still toggles it,
// and selection events are sent again (none by the refill itself).

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <wx/checklst.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include "connections/model_checklist.h"
#include "tests/support/gui_test.h"

namespace {

std::vector<ChecklistRow> Rows(const std::vector<std::pair<const char*, bool>>& rows) {
    std::vector<ChecklistRow> out;
    for (const auto& [label, checked] : rows) out.push_back({label, wxString::FromUTF8(label), checked});
    return out;
}

class ModelChecklistTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_frame = new wxFrame(nullptr, wxID_ANY, "checklist", wxPoint(10, 10), wxSize(400, 300));
        m_list =
            new wxCheckListBox(m_frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(m_list, 1, wxEXPAND);
        m_frame->SetSizer(sizer);
        m_list->Bind(wxEVT_LISTBOX, [this](wxCommandEvent& e) { m_selected.push_back(e.GetInt()); });
        m_list->Bind(wxEVT_CHECKLISTBOX, [this](wxCommandEvent& e) { m_toggled.push_back(e.GetInt()); });
        m_frame->Show();
        cvtest::WaitUntil([this] { return m_list->IsShownOnScreen(); });
    }
    void TearDown() override {
        m_frame->Destroy();
        cvtest::Settle();
    }
    std::vector<std::string> Shown() const {
        std::vector<std::string> out;
        for (unsigned i = 0; i < m_list->GetCount(); ++i)
            out.push_back(m_list->GetString(i).utf8_string() + (m_list->IsChecked(i) ? " +" : ""));
        return out;
    }

    wxFrame* m_frame = nullptr;
    wxCheckListBox* m_list = nullptr;
    std::vector<int> m_selected;
    std::vector<int> m_toggled;
};

}  // namespace

TEST_F(ModelChecklistTest, RefillShowsTheNewRowsAndABoxClickStillToggles) {
    FillModelChecklist(m_list, Rows({{"a/one", true}, {"b/two", false}, {"c/three", true}}));
    m_list->SetFocus();
    m_list->SetSelection(1);
    CV_ASSERT_SETTLED();
    m_selected.clear();  // focus may have selected a row by itself
    FillModelChecklist(m_list, Rows({{"d/four", false}, {"e/five", true}, {"f/six", false}}));
    EXPECT_EQ(Shown(), (std::vector<std::string>{"d/four", "e/five +", "f/six"}));
    EXPECT_EQ(m_list->GetSelection(), wxNOT_FOUND);
    CV_ASSERT_SETTLED();
    // The view shows the rows: the point in the first row finds it.
    EXPECT_EQ(m_list->HitTest(wxPoint(30, 4)), 0);
    EXPECT_TRUE(m_selected.empty()) << m_selected.front();

    wxUIActionSimulator sim;
    const wxRect r = m_list->GetScreenRect();
    sim.MouseMove(wxPoint(r.x + 12, r.y + 12));
    CV_ASSERT_SETTLED();
    sim.MouseClick();
    CV_ASSERT_WAIT(m_list->IsChecked(0));
    EXPECT_EQ(m_toggled, (std::vector<int>{0}));

    FillModelChecklist(m_list, {});
    EXPECT_EQ(m_list->GetCount(), 0u);
}

TEST_F(ModelChecklistTest, SelectionEventsComeAgainAfterARefill) {
    FillModelChecklist(m_list, Rows({{"a", false}, {"b", true}, {"c", false}}));
    CV_ASSERT_SETTLED();
    // As a click on a row's text selects it.
    GtkTreePath* path = gtk_tree_path_new_from_indices(2, -1);
    gtk_tree_selection_select_path(gtk_tree_view_get_selection(m_list->m_treeview), path);
    gtk_tree_path_free(path);
    CV_ASSERT_WAIT(m_selected == std::vector<int>{2});
    EXPECT_EQ(m_list->GetSelection(), 2);
}
