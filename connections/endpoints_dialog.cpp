/*
 * Shows the stored connections in a three-column list and passes each button press to a wizard, a
 * deletion or the service key dialog. Refill is the one place that fills the list, and it records
 * each row's endpoint id in m_rowIds, which Edit and Delete use to get from a selected row back to
 * the store. After a change the handlers call Refill and then UpdateButtons, since the rebuilt
 * list may have lost its selection. A model selection from the wizard ends the dialog instead.
 */
#include "connections/endpoints_dialog.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/path_helpers.h"
#include "app/theme_data.h"
#include "connections/connections_dialog.h"
#include "connections/connections_log.h"
#include "connections/endpoint_list_rows.h"
#include "connections/list_dialog_parts.h"
#include "connections/provider_presets.h"
#include "connections/wizard_primary_button.h"
#include "connections/list_selection.h"
#include "settings/dark_title_bar.h"
#include "settings/themed_dialog_border.h"
#include "settings/themed_controls.h"
#include "transport/endpoint_store.h"
#include "transport/secrets_store.h"
#include "widgets/ui_services.h"

// Builds the controls, applies the theme, binds the handlers and then fills the list. The address
// of `theme` is kept for the dialogs opened later, so it must outlive this dialog.
EndpointsDialog::EndpointsDialog(wxWindow* parent, EndpointStore* endpoints, SecretsStore* secrets,
                                 const ThemeData& theme, ConnectionUi ui)
    : wxDialog(parent, wxID_ANY, "Connections", wxDefaultPosition, wxSize(620, 440),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_endpoints(endpoints),
      m_secrets(secrets),
      m_theme(&theme),
      m_ui(std::move(ui)) {
    wxFont font = GetFont();
    font.SetPointSize(11);
    SetFont(font);

    auto* root = new wxBoxSizer(wxVERTICAL);
    // Creates the list and places the buttons; m_parts holds the pointers that Refill and the
    // theming below rely on.
    m_parts = AddListDialogBody(
        *this, *root, theme, "Connect an AI provider, then choose the models you want in your model picker.",
        580, kListId, {{{"AI provider", 150}, {"API key", 160}, {"Models", 240}}},
        MakeWizardPrimaryButton(this, kAddId, "Add AI provider", theme, 32),
        MakeWizardPrimaryButton(this, kEditId, "Edit...", theme, 32), kDeleteId);

    auto* divider = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(-1, 1), wxBORDER_NONE);
    divider->SetBackgroundColour(theme.border);
    root->Add(divider, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(12));

    auto* service = new wxBoxSizer(wxHORIZONTAL);
    auto* serviceText = new wxBoxSizer(wxVERTICAL);
    auto* heading = new wxStaticText(this, wxID_ANY, "Service connections");
    wxFont headingFont = heading->GetFont();
    headingFont.SetNumericWeight(600);
    heading->SetFont(headingFont);
    serviceText->Add(heading, 0, wxBOTTOM, FromDIP(4));
    m_serviceText =
        new wxStaticText(this, wxID_ANY, "API keys for Gmail, RunPod and other services used by skills.");
    m_serviceText->Wrap(FromDIP(280));
    serviceText->Add(m_serviceText, 0);
    service->Add(serviceText, 1, wxRIGHT | wxALIGN_CENTER_VERTICAL, FromDIP(16));
    m_keys = MakeWizardPrimaryButton(this, wxID_ANY, "Manage service &keys...", theme, FromDIP(36));
    m_keys->SetToolTip("Add, edit or remove saved API keys for services used by skills.");
    m_keys->Bind(wxEVT_BUTTON, &EndpointsDialog::OnManageServiceKeys, this);
    service->Add(m_keys, 0, wxALIGN_CENTER_VERTICAL);
    root->Add(service, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(12));

    SetSizer(root);
    SetMinSize(FromDIP(wxSize(600, 420)));
    ApplyListDialogTheme(*this, m_parts, theme);
    // Applied after the general theme pass, so that the accent and muted colours are the last ones
    // set on these controls.
    m_keys->SetBackgroundColour(theme.accent);
    m_keys->SetForegroundColour(theme.accentText);
    m_serviceText->SetForegroundColour(theme.mutedText);
    KeepTextReadable(this);
    KeepThemedBorder(this, theme.border);

    Bind(wxEVT_BUTTON, &EndpointsDialog::OnAdd, this, kAddId);
    Bind(wxEVT_BUTTON, &EndpointsDialog::OnEdit, this, kEditId);
    Bind(wxEVT_BUTTON, &EndpointsDialog::OnDelete, this, kDeleteId);
    Bind(wxEVT_LIST_ITEM_SELECTED, &EndpointsDialog::OnSelectionChanged, this, kListId);
    Bind(wxEVT_LIST_ITEM_DESELECTED, &EndpointsDialog::OnSelectionChanged, this, kListId);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, &EndpointsDialog::OnActivated, this, kListId);
    // Filled before FinishListDialog, which sets the button states from the selection and grows
    // the dialog to its content.
    Refill(std::string());
    FinishListDialog(*this, m_parts);
}

// Rebuilds the list in store order. Rows are appended, so list row n belongs to m_rowIds[n];
// sorting the control alone would break that. An empty or unknown `selectId` leaves no row
// selected, and without an endpoint store the list stays empty.
void EndpointsDialog::Refill(const std::string& selectId) {
    m_parts.list->DeleteAllItems();
    m_rowIds.clear();
    if (!m_endpoints) return;
    for (const EndpointStore::Endpoint& endpoint : m_endpoints->m_endpoints) {
        const long row =
            m_parts.list->InsertItem(m_parts.list->GetItemCount(), Utf8ToWx(endpoint.displayName));
        m_parts.list->SetItem(row, 1, Utf8ToWx(EndpointKeyState(endpoint, m_secrets)));
        m_parts.list->SetItem(row, 2, Utf8ToWx(EndpointModelsText(endpoint)));
        m_rowIds.push_back(endpoint.id);
        if (!selectId.empty() && endpoint.id == selectId) {
            SelectListRow(*m_parts.list, row);
        }
    }
}

long EndpointsDialog::SelectedRow() const {
    return FirstSelectedRow(*m_parts.list);
}

void EndpointsDialog::UpdateButtons() {
    UpdateListDialogButtons(m_parts);
}

void EndpointsDialog::OnSelectionChanged(wxListEvent&) {
    UpdateButtons();
}

// Activating a row, by double click or Enter, is treated as Edit; OnEdit ignores its event, so a
// blank one will do.
void EndpointsDialog::OnActivated(wxListEvent&) {
    wxCommandEvent event;
    OnEdit(event);
}

// Hands the wizard its own copy of `start` and acts on the outcome. OK with a selection closes
// this dialog with that selection; OK without one only refreshes the list and selects
// `selectAfter`.
bool EndpointsDialog::RunWizard(const wxString& title, const EndpointStore::Endpoint& start, bool isNew,
                                const std::string& selectAfter) {
    WizardRequest request;
    request.parent = this;
    request.title = title;
    request.start = start;
    request.secrets = m_secrets;
    request.theme = m_theme;
    request.isNew = isNew;
    request.store = m_endpoints;
    const WizardOutcome outcome = m_ui.RunWizard(request);
    if (outcome.result == wxID_OK && !outcome.selection.empty()) {
        selected_model = outcome.selection;
        EndModal(wxID_OK);
        return true;
    }
    // A cancelled edit leaves the list and its highlight as they were, while a cancelled add still
    // refills it.
    if (isNew || outcome.result == wxID_OK) {
        Refill(selectAfter);
        UpdateButtons();
    }
    return false;
}

void EndpointsDialog::OnAdd(wxCommandEvent&) {
    if (!m_endpoints) return;
    // A second OpenRouter connection would replace the first: start from it.
    EndpointStore::Endpoint start = MakeProviderPreset(kPresetOpenRouter);
    // Copies the stored connection over the preset, so its settings are the starting point.
    if (const EndpointStore::Endpoint* existing = m_endpoints->Find(start.id)) start = *existing;
    // Still opened as new although `start` may be a stored connection.
    RunWizard("Add AI provider", start, true, start.id);
}

void EndpointsDialog::OnEdit(wxCommandEvent&) {
    if (!m_endpoints) return;
    const long row = SelectedRow();
    // Guards against no selection (-1) and against a row without a recorded id.
    if (row < 0 || static_cast<size_t>(row) >= m_rowIds.size()) return;
    const std::string id = m_rowIds[static_cast<size_t>(row)];
    const EndpointStore::Endpoint* found = m_endpoints->Find(id);
    if (!found) return;
    // The wizard works from a copy, so it does not depend on a pointer into the store while it
    // runs.
    const EndpointStore::Endpoint copy = *found;
    RunWizard("Edit AI provider", copy, false, id);
}

// Asks first, removes the connection in memory, then saves. If the save fails, the copy is put
// back so that memory agrees again with what was stored.
void EndpointsDialog::OnDelete(wxCommandEvent&) {
    if (!m_endpoints) return;
    const long row = SelectedRow();
    if (row < 0 || static_cast<size_t>(row) >= m_rowIds.size()) return;
    // Taken by value, because the id is needed after the question and Refill clears m_rowIds.
    const std::string id = m_rowIds[static_cast<size_t>(row)];
    if (m_ui.ui->ShowMessage(this, "Delete endpoint '" + id + "'?", "Confirm",
                             wxYES_NO | wxICON_EXCLAMATION) != wxYES)
        return;
    // Looked up only after the question is answered, since the message box runs its own event
    // loop; a connection that is gone by then is silently skipped.
    const EndpointStore::Endpoint* found = m_endpoints->Find(id);
    if (!found) return;
    // Must precede Remove, which ends the life of the stored entry; Upsert needs it on failure.
    const EndpointStore::Endpoint copy = *found;
    m_endpoints->Remove(id);
    if (m_endpoints->Save()) {
        ConnectionsLogInfo("connection '" + id + "' deleted");
    } else {
        m_endpoints->Upsert(copy);
        ConnectionsLogWarning("the deletion of '" + id + "' could not be saved; the connection was restored");
        m_ui.ui->ShowMessage(this, "Could not save the deletion. The connection was restored.", "Save failed",
                             wxOK | wxICON_ERROR);
    }
    // Runs on success and failure alike and selects nothing, so UpdateButtons then disables Edit
    // and Delete.
    Refill(std::string());
    UpdateButtons();
}

// Opens the key list and saves the key store whatever way that dialog was closed. A failed save is
// reported but not rolled back: the edited keys stay in memory for the session.
void EndpointsDialog::OnManageServiceKeys(wxCommandEvent&) {
    if (!m_secrets) return;
    {
        // The inner block destroys the key dialog before the save and before any message box is
        // shown.
        ConnectionsDialog dialog(this, m_secrets, m_theme, m_ui);
        m_ui.RunModal(dialog);
    }
    if (!m_secrets->Save()) {
        ConnectionsLogWarning("service keys could not be saved; the changes last for this session only");
        m_ui.ui->ShowMessage(this,
                             "Service keys could not be saved to disk. Changes apply only to this session.",
                             "Save failed", wxOK | wxICON_ERROR);
    }
    // Key states may have changed.
    Refill(std::string());
    UpdateButtons();
}
