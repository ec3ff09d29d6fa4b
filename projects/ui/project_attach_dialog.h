#pragma once

// "Attach / Manage Project": picks the project for the current chat, and
// creates, deletes, renames and opens projects through callbacks the caller
// hands in. It changes nothing itself: its choice is the modal result, and
// after every callback it reads the list from disk again. GUI thread only.

#include <functional>
#include <string>
#include <vector>

#include <wx/dialog.h>

#include "app/theme_data.h"
#include "projects/project_manager.h"

class UiServices;
class wxButton;
class wxCommandEvent;
class wxContextMenuEvent;
class wxKeyEvent;
class wxListBox;
class wxMenu;
class wxMouseEvent;
class wxStaticText;

class ProjectAttachDialog : public wxDialog {
public:
    using CreateCallback = std::function<bool(wxWindow* parent, ProjectInfo& created)>;
    using DeleteCallback = std::function<void(const ProjectInfo& project)>;
    using RenameCallback = std::function<bool(wxWindow* parent, ProjectInfo& project)>;

    // Window ids of its commands, and the result of "Detach".
    static constexpr int kSelectId = 5100;
    static constexpr int kCancelId = 5101;
    static constexpr int kNewId = 10100;
    static constexpr int kDeleteId = 10101;
    static constexpr int kRenameId = 10102;
    static constexpr int kOpenFolderId = 10103;
    static constexpr int kDetachId = 10104;
    static constexpr int kDetachResult = 10150;

    // `current` is the chat's project, all empty for none. `ui` opens a
    // project's folder; it outlives the dialog.
    ProjectAttachDialog(wxWindow* parent, const ThemeData& theme, std::vector<ProjectInfo> projects,
                        CreateCallback onCreate, DeleteCallback onDelete, ProjectInfo current,
                        RenameCallback onRename, UiServices& ui);
    ~ProjectAttachDialog() override;

    // The selected row, or -1 when none lies inside the list.
    int GetSelectedIndex() const;
    // The rows as last read, so a caller takes the chosen one from here.
    const std::vector<ProjectInfo>& Projects() const { return m_projects; }

    // Read access for tests.
    wxListBox* List() const { return m_list; }
    wxStaticText* EmptyNote() const { return m_emptyNote; }
    wxButton* SelectButton() const { return m_selectButton; }
    wxButton* NewButton() const { return m_newButton; }
    wxButton* DetachButton() const { return m_detachButton; }
    // Tests: a built context menu goes here instead of popping up.
    void SetMenuPopupHook(std::function<void(wxMenu& menu)> hook) { m_menuPopupHook = std::move(hook); }

private:
    bool HasCurrent() const { return !m_current.id.empty() || !m_current.rootPath.empty(); }
    bool Matches(const ProjectInfo& row, const ProjectInfo& wanted) const;
    void FillList();
    void SelectProject(const ProjectInfo& wanted);
    void UpdateButtons();
    void Reload();

    void OnKey(wxKeyEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnNew(wxCommandEvent& event);
    void DeleteSelected();
    void RenameSelected();
    void OpenSelectedFolder();

    ThemeData m_theme;
    std::vector<ProjectInfo> m_projects;
    CreateCallback m_onCreate;
    DeleteCallback m_onDelete;
    RenameCallback m_onRename;
    ProjectInfo m_current;
    UiServices& m_ui;
    wxListBox* m_list = nullptr;
    wxStaticText* m_emptyNote = nullptr;
    wxButton* m_selectButton = nullptr;
    wxButton* m_newButton = nullptr;
    wxButton* m_detachButton = nullptr;
    int m_hoverIndex = -1;
    std::function<void(wxMenu& menu)> m_menuPopupHook;
};
