#pragma once

// "Connections" for service keys: the keys Skill scripts receive as
// environment variables, listed by provider and key with eight bullets for
// a stored value or "$env:" and the variable's name for a reference; Add...,
// Edit..., Delete and Close. It changes the key store in memory only: the
// opener saves it. It ends with 5001.

#include <string>

#include <wx/dialog.h>

#include "connections/connection_ui.h"
#include "connections/list_dialog_parts.h"

struct ThemeData;
class SecretsStore;
class wxButton;
class wxListCtrl;
class wxListEvent;

class ConnectionsDialog : public wxDialog {
public:
    static constexpr int kAddId = 9000;
    static constexpr int kEditId = 9001;
    static constexpr int kDeleteId = 9002;
    static constexpr int kListId = 9003;

    // A null store shows an empty list whose buttons do nothing.
    ConnectionsDialog(wxWindow* parent, SecretsStore* secrets, const ThemeData* theme, ConnectionUi ui);

    // Shows the key form; on OK the four values come back trimmed and the
    // mode as chosen (true: environment variable).
    bool RunEditDialog(const wxString& title, std::string& provider, std::string& key, std::string& value,
                       bool& isEnvReference, bool editingStoredValue);

    // Read access for tests.
    wxListCtrl* List() const { return m_parts.list; }
    wxButton* AddButton() const { return m_parts.add; }
    wxButton* EditButton() const { return m_parts.edit; }
    wxButton* DeleteButton() const { return m_parts.remove; }
    wxButton* CloseButton() const { return m_parts.close; }

private:
    void Refill(const std::string& selectProvider, const std::string& selectKey);
    void UpdateButtons();
    long SelectedRow() const;
    bool AskReplace(const std::string& provider, const std::string& key);
    void OnAdd(wxCommandEvent& event);
    void OnEdit(wxCommandEvent& event);
    void OnDelete(wxCommandEvent& event);
    void OnActivated(wxListEvent& event);
    void OnSelectionChanged(wxListEvent& event);

    SecretsStore* m_secrets;
    const ThemeData* m_theme;
    ConnectionUi m_ui;
    ListDialogParts m_parts;
};
