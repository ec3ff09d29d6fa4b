// The attach and manage dialog of projects.

#include "projects/ui/project_attach_dialog.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "settings/dark_title_bar.h"
#include "settings/themed_dialog_border.h"
#include "settings/themed_controls.h"
#include "widgets/ui_services.h"

namespace {

// Shows the projects in a list and lets the user pick one for the chat, detach the current one, or
// create, delete, rename and open projects. Row i of the list stands for m_projects[i], and
// FillList keeps the two in step. After a successful create or rename, and after a delete
// callback, the order is Reload, then a new selection, then UpdateButtons, because setting a
// selection from code sends no list event. The caller reads GetSelectedIndex and Projects once the
// modal run has ended.
constexpr int kBorder = 12;
const wxSize kButtonSize(96, 32);

const char* const kEmptyText =
    "No projects yet.\n\nA project is a folder of Workflows, Documents, and context that any chat can attach "
    "to and build on over time.\n\nClick New... to create your first one.";

}  // namespace

// The list is filled at the very end, when the buttons that UpdateButtons touches exist.
// m_detachButton stays null unless the chat has a project.
ProjectAttachDialog::ProjectAttachDialog(wxWindow* parent, const ThemeData& theme,
                                         std::vector<ProjectInfo> projects, CreateCallback onCreate,
                                         DeleteCallback onDelete, ProjectInfo current,
                                         RenameCallback onRename, UiServices& ui)
    : wxDialog(parent, wxID_ANY, "Attach / Manage Project", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_theme(theme),
      m_projects(std::move(projects)),
      m_onCreate(std::move(onCreate)),
      m_onDelete(std::move(onDelete)),
      m_onRename(std::move(onRename)),
      m_current(std::move(current)),
      m_ui(ui) {
    SetBackgroundColour(m_theme.dialogBackground);
    wxFont font = GetFont();
    font.SetPointSize(11);
    SetFont(font);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* heading =
        new wxStaticText(this, wxID_ANY, "Select a project for the current chat, or create a new one:");
    heading->SetForegroundColour(m_theme.text);
    sizer->Add(heading, 0, wxLEFT | wxRIGHT | wxTOP, kBorder);

    auto* note = new wxStaticText(
        this, wxID_ANY, "An attached project shares its Workflows, Documents, and context with this chat.");
    note->SetForegroundColour(m_theme.mutedText);
    wxFont noteFont = note->GetFont();
    noteFont.SetPointSize(10);
    note->SetFont(noteFont);
    sizer->Add(note, 0, wxALL, kBorder);

    m_list = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(320, 140), 0, nullptr, 0);
    m_list->SetBackgroundColour(m_theme.inputBackground);
    m_list->SetForegroundColour(m_theme.text);
    sizer->Add(m_list, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kBorder);

    // Shares the list's stretch factor in the sizer. FillList shows one of the two, and the hidden
    // one takes up no room.
    m_emptyNote = new wxStaticText(this, wxID_ANY, kEmptyText);
    m_emptyNote->SetForegroundColour(m_theme.mutedText);
    m_emptyNote->Wrap(420);
    sizer->Add(m_emptyNote, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kBorder);

    sizer->Add(MakeThemedPanel(this, m_theme), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kBorder);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    if (HasCurrent()) {
        m_detachButton = MakeSecondaryButton(this, kDetachId, "Detach", m_theme);
        m_detachButton->SetMinSize(kButtonSize);
        row->Add(m_detachButton, 0, wxALIGN_CENTER_VERTICAL, 0);
    }
    row->AddStretchSpacer(1);
    m_newButton = MakePrimaryButton(this, kNewId, "New...", m_theme);
    m_newButton->SetMinSize(kButtonSize);
    row->Add(m_newButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, kBorder);
    m_selectButton = MakePrimaryButton(this, kSelectId, "Select", m_theme);
    m_selectButton->SetMinSize(kButtonSize);
    row->Add(m_selectButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, kBorder);
    wxButton* cancel = MakeSecondaryButton(this, kCancelId, "Cancel", m_theme);
    row->Add(cancel, 0, wxALIGN_CENTER_VERTICAL, 0);
    sizer->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kBorder);

    KeepTextReadable(this);
    SetSizerAndFit(sizer);
    const wxSize minSize(460, 320);
    KeepThemedBorder(this, m_theme.border);
    SetMinSize(minSize);
    wxSize size = GetSize();
    size.IncTo(minSize);
    SetSize(size);
    GrowToFitContent(this);
    CentreOnParent(wxBOTH);
    // Realised only when first shown, and GTK resets the hint on every map.
    const bool dark = WantsDarkTitleBar(m_theme.name);
    ApplyDarkTitleBar(this, dark);
    KeepDarkTitleBar(this, dark);
    // wxDialog's own button handling ends the modal run for these two ids, so Select and Cancel
    // need no binding here. Detach is bound below and ends with kDetachResult.
    SetAffirmativeId(kSelectId);
    SetEscapeId(kCancelId);
    m_selectButton->SetDefault();

    // The key hook reaches the dialog before the focused control sees the key, so F2 and Delete
    // work wherever the focus is.
    Bind(wxEVT_CHAR_HOOK, &ProjectAttachDialog::OnKey, this);
    m_list->Bind(wxEVT_CONTEXT_MENU, &ProjectAttachDialog::OnContextMenu, this);
    m_list->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { UpdateButtons(); });
    m_list->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) {
        if (m_selectButton && m_selectButton->IsEnabled()) EndModal(kSelectId);
    });
    m_list->Bind(wxEVT_MOTION, &ProjectAttachDialog::OnMotion, this);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { DeleteSelected(); }, kDeleteId);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { RenameSelected(); }, kRenameId);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { OpenSelectedFolder(); }, kOpenFolderId);
    Bind(wxEVT_BUTTON, &ProjectAttachDialog::OnNew, this, kNewId);
    if (m_detachButton)
        Bind(
            wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(kDetachResult); }, kDetachId);

    // Keys reach the list at once, so Delete and the arrows act on a row.
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        event.Skip();
        // The focus is set through CallAfter, once the show event has been handled, and is left
        // alone when the empty note has taken the list's place.
        if (event.IsShown())
            CallAfter([this] {
                if (m_list->IsShown()) m_list->SetFocus();
            });
    });

    // FillList starts on row 0; the attached project then takes the selection if it is listed.
    FillList();
    if (HasCurrent()) SelectProject(m_current);
    UpdateButtons();
}

ProjectAttachDialog::~ProjectAttachDialog() = default;

// Turns an unusable selection into -1, so callers can index m_projects with any result from 0 up.
// With 3 projects, rows 0 to 2 pass.
int ProjectAttachDialog::GetSelectedIndex() const {
    const int selection = m_list ? m_list->GetSelection() : wxNOT_FOUND;
    if (selection == wxNOT_FOUND || selection < 0 || static_cast<size_t>(selection) >= m_projects.size())
        return -1;
    return selection;
}

// Either the id or the root path is enough, and an empty field of `wanted` never matches. An
// all-empty `wanted`, meaning no project, therefore marks no row, even one whose own id is empty.
bool ProjectAttachDialog::Matches(const ProjectInfo& row, const ProjectInfo& wanted) const {
    return (!wanted.id.empty() && row.id == wanted.id) ||
           (!wanted.rootPath.empty() && row.rootPath == wanted.rootPath);
}

void ProjectAttachDialog::FillList() {
    m_list->Clear();
    for (const ProjectInfo& project : m_projects) {
        const std::string label = Matches(project, m_current)
                                      ? GLYPH_BLACK_CIRCLE " " + project.name + "   (attached)"
                                      : project.name;
        m_list->Append(Utf8ToWx(label));
    }
    if (!m_projects.empty()) m_list->SetSelection(0);
    m_list->Show(!m_projects.empty());
    m_emptyNote->Show(m_projects.empty());
    Layout();
    // The rows may have changed under a still pointer. Forgetting the hovered row makes the next
    // motion over a row set its tooltip again, even at the same index.
    m_hoverIndex = -1;
    m_list->UnsetToolTip();
}

void ProjectAttachDialog::SelectProject(const ProjectInfo& wanted) {
    for (size_t i = 0; i < m_projects.size(); ++i) {
        if (Matches(m_projects[i], wanted)) {
            m_list->SetSelection(static_cast<int>(i));
            return;
        }
    }
}

void ProjectAttachDialog::UpdateButtons() {
    m_selectButton->Enable(GetSelectedIndex() >= 0);
    m_newButton->Enable(static_cast<bool>(m_onCreate));
}

// Moves the selection to row 0, so callers note the row or project they want before this call and
// select it afterwards.
void ProjectAttachDialog::Reload() {
    m_projects = ProjectManager::ListProjects();
    FillList();
}

void ProjectAttachDialog::OnKey(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if (key == WXK_DELETE && GetSelectedIndex() >= 0) {
        DeleteSelected();
        return;
    }
    if (key == WXK_F2 && m_onRename && GetSelectedIndex() >= 0) {
        RenameSelected();
        return;
    }
    // Other keys go on, so Enter, Escape and the arrows keep their usual effect.
    event.Skip();
}

void ProjectAttachDialog::OnContextMenu(wxContextMenuEvent& event) {
    if (m_projects.empty()) return;
    const wxPoint at = event.GetPosition();
    // A menu opened from the keyboard has no position and acts on the selected row. One opened by
    // mouse first selects the row under the pointer, because the commands work on the selection;
    // over blank space no menu appears.
    if (at != wxDefaultPosition) {
        const int row = m_list->HitTest(m_list->ScreenToClient(at));
        if (row == wxNOT_FOUND) return;
        m_list->SetSelection(row);
        UpdateButtons();
    }
    if (GetSelectedIndex() < 0) return;
    wxMenu menu;
    menu.Append(kOpenFolderId, "Open folder in file manager");
    if (m_onRename) menu.Append(kRenameId, "Rename project...\tF2");
    menu.AppendSeparator();
    menu.Append(kDeleteId, "Delete project\tDel");
    if (m_menuPopupHook) {
        m_menuPopupHook(menu);
        return;
    }
    PopupMenu(&menu);
}

void ProjectAttachDialog::OnMotion(wxMouseEvent& event) {
    event.Skip();
    const int row = m_list->HitTest(event.GetPosition());
    if (row == m_hoverIndex) return;
    m_hoverIndex = row;
    if (row == wxNOT_FOUND || row < 0 || static_cast<size_t>(row) >= m_projects.size() ||
        m_projects[row].rootPath.empty()) {
        m_list->UnsetToolTip();
        return;
    }
    m_list->SetToolTip(Utf8ToWx(m_projects[row].rootPath));
}

void ProjectAttachDialog::OnNew(wxCommandEvent&) {
    if (!m_onCreate) return;
    ProjectInfo created;
    if (!m_onCreate(this, created)) return;
    Reload();
    SelectProject(created);
    UpdateButtons();
}

void ProjectAttachDialog::DeleteSelected() {
    const int index = GetSelectedIndex();
    if (index < 0) return;
    // A copy, because Reload replaces the vector this row lives in.
    const ProjectInfo project = m_projects[index];
    if (m_onDelete) m_onDelete(project);
    // Whatever the callback did, the list shows the disk as it is now.
    Reload();
    // Keeps the place in the list: deleting row 2 of 3 leaves 2 rows and selects min(2, 1) = 1. If
    // nothing was deleted, the same index is selected again.
    if (!m_projects.empty()) m_list->SetSelection(std::min(index, static_cast<int>(m_projects.size()) - 1));
    UpdateButtons();
}

void ProjectAttachDialog::RenameSelected() {
    const int index = GetSelectedIndex();
    if (index < 0 || !m_onRename) return;
    // The callback may change this copy in place. SelectProject then looks for the changed project
    // by id or path, since its row can differ after the reload.
    ProjectInfo project = m_projects[index];
    if (!m_onRename(this, project)) return;
    Reload();
    SelectProject(project);
    UpdateButtons();
}

void ProjectAttachDialog::OpenSelectedFolder() {
    const int index = GetSelectedIndex();
    if (index < 0 || m_projects[index].rootPath.empty()) return;
    // The dialog reports nothing: a failed launch leaves it as it was.
    std::string ignored;
    m_ui.OpenWithDefaultApp(m_projects[index].rootPath, &ignored);
}
