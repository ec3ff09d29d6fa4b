#pragma once

// "Connections": the stored AI provider connections with their key state
// and picker models. Add and Edit open the connection wizard, Delete removes
// a connection (and puts it back when the file cannot be written), and the
// service keys button opens the keys list, saving the key store afterwards.
// It ends with 5001 (Close, Escape, the close box), or with 5100 when a
// wizard handed back a model selection (`selected_model`).

#include <string>
#include <vector>

#include <wx/dialog.h>

#include "connections/connection_ui.h"
#include "connections/list_dialog_parts.h"

struct ThemeData;
class EndpointStore;
class SecretsStore;
class wxButton;
class wxListCtrl;
class wxListEvent;
class wxStaticText;

class EndpointsDialog : public wxDialog {
public:
    static constexpr int kAddId = 9200;
    static constexpr int kEditId = 9201;
    static constexpr int kDeleteId = 9202;
    static constexpr int kListId = 9203;

    // The stores may be null; none of the three is owned.
    EndpointsDialog(wxWindow* parent, EndpointStore* endpoints, SecretsStore* secrets, const ThemeData& theme,
                    ConnectionUi ui);

    // The wizard's model selection; empty unless the dialog ended with 5100.
    std::string selected_model;

    // Read access for tests.
    wxListCtrl* List() const { return m_parts.list; }
    wxButton* AddButton() const { return m_parts.add; }
    wxButton* EditButton() const { return m_parts.edit; }
    wxButton* DeleteButton() const { return m_parts.remove; }
    wxButton* CloseButton() const { return m_parts.close; }
    wxButton* ServiceKeysButton() const { return m_keys; }
    const std::vector<std::string>& RowIds() const { return m_rowIds; }

private:
    void Refill(const std::string& selectId);
    void UpdateButtons();
    long SelectedRow() const;
    void OnAdd(wxCommandEvent& event);
    void OnEdit(wxCommandEvent& event);
    void OnDelete(wxCommandEvent& event);
    void OnManageServiceKeys(wxCommandEvent& event);
    void OnSelectionChanged(wxListEvent& event);
    void OnActivated(wxListEvent& event);
    // Runs the wizard on `start`; true when it ended this dialog.
    bool RunWizard(const wxString& title, const EndpointStore::Endpoint& start, bool isNew,
                   const std::string& selectAfter);

    EndpointStore* m_endpoints;
    SecretsStore* m_secrets;
    const ThemeData* m_theme;
    ConnectionUi m_ui;
    ListDialogParts m_parts;
    wxButton* m_keys = nullptr;
    wxStaticText* m_serviceText = nullptr;
    std::vector<std::string> m_rowIds;
};
