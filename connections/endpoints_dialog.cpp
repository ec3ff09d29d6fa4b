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
#include "connections/provider_presets.h"
#include "connections/wizard_primary_button.h"
#include "connections/list_selection.h"
#include "settings/dark_title_bar.h"
#include "settings/themed_dialog_border.h"
#include "settings/themed_controls.h"
#include "transport/endpoint_store.h"
#include "transport/secrets_store.h"
#include "widgets/ui_services.h"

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
    auto* intro = new wxStaticText(
        this, wxID_ANY, "Connect an AI provider, then choose the models you want in your model picker.");
    intro->Wrap(580);
    root->Add(intro, 0, wxALL, 12);

    m_list = new wxListCtrl(this, kListId, wxDefaultPosition, wxDefaultSize,
                            wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES);
    m_list->AppendColumn("AI provider", wxLIST_FORMAT_LEFT, 150);
    m_list->AppendColumn("API key", wxLIST_FORMAT_LEFT, 160);
    m_list->AppendColumn("Models", wxLIST_FORMAT_LEFT, 240);
    root->Add(m_list, 1, wxEXPAND | wxLEFT | wxRIGHT, 12);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_add = MakeWizardPrimaryButton(this, kAddId, "Add AI provider", theme, 32);
    m_edit = MakeWizardPrimaryButton(this, kEditId, "Edit...", theme, 32);
    buttons->Add(m_add, 0, wxRIGHT | wxALIGN_CENTER_VERTICAL, 10);
    buttons->Add(m_edit, 0, wxRIGHT | wxALIGN_CENTER_VERTICAL, 10);
    m_delete = MakeFlatButton(this, kDeleteId, "Delete", theme.danger, theme.dangerText);
    buttons->Add(m_delete, 0, wxALIGN_CENTER_VERTICAL);
    buttons->AddStretchSpacer();
    m_close = MakeSecondaryButton(this, wxID_CLOSE, "Close", theme);
    buttons->Add(m_close, 0, wxALIGN_CENTER_VERTICAL);
    root->Add(buttons, 0, wxEXPAND | wxALL, 12);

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
    ApplyTheme();
    m_keys->SetBackgroundColour(theme.accent);
    m_keys->SetForegroundColour(theme.accentText);
    m_serviceText->SetForegroundColour(theme.mutedText);
    KeepTextReadable(this);
    KeepThemedBorder(this, theme.border);

    Bind(wxEVT_BUTTON, &EndpointsDialog::OnAdd, this, kAddId);
    Bind(wxEVT_BUTTON, &EndpointsDialog::OnEdit, this, kEditId);
    Bind(wxEVT_BUTTON, &EndpointsDialog::OnDelete, this, kDeleteId);
    Bind(wxEVT_BUTTON, &EndpointsDialog::OnClose, this, wxID_CLOSE);
    Bind(wxEVT_LIST_ITEM_SELECTED, &EndpointsDialog::OnSelectionChanged, this, kListId);
    Bind(wxEVT_LIST_ITEM_DESELECTED, &EndpointsDialog::OnSelectionChanged, this, kListId);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, &EndpointsDialog::OnActivated, this, kListId);
    Refill(std::string());
    UpdateButtons();
    m_close->SetDefault();
    SetEscapeId(wxID_CLOSE);
    GrowToFitContent(this);
    CentreOnParent();
}

void EndpointsDialog::ApplyTheme() {
    if (!m_theme) return;
    const ThemeData& theme = *m_theme;
    SetBackgroundColour(theme.dialogBackground);
    m_list->SetBackgroundColour(theme.inputAreaBackground);
    m_list->SetForegroundColour(theme.text);
    ApplyThemeColoursRecursive(this, theme.text, theme.inputBackground, theme.text);
    for (wxButton* button : {m_add, m_edit}) {
        button->SetBackgroundColour(theme.accent);
        button->SetForegroundColour(theme.accentText);
    }
    m_delete->SetBackgroundColour(theme.danger);
    m_delete->SetForegroundColour(theme.dangerText);
    m_close->SetBackgroundColour(theme.dialogBackground);
    m_close->SetForegroundColour(theme.mutedText);
    KeepTextReadable(this);
    KeepDarkTitleBar(this, WantsDarkTitleBar(theme.name));
}

void EndpointsDialog::Refill(const std::string& selectId) {
    m_list->DeleteAllItems();
    m_rowIds.clear();
    if (!m_endpoints) return;
    for (const EndpointStore::Endpoint& endpoint : m_endpoints->m_endpoints) {
        const long row = m_list->InsertItem(m_list->GetItemCount(), Utf8ToWx(endpoint.displayName));
        m_list->SetItem(row, 1, Utf8ToWx(EndpointKeyState(endpoint, m_secrets)));
        m_list->SetItem(row, 2, Utf8ToWx(EndpointModelsText(endpoint)));
        m_rowIds.push_back(endpoint.id);
        if (!selectId.empty() && endpoint.id == selectId) {
            SelectListRow(*m_list, row);
        }
    }
}

long EndpointsDialog::SelectedRow() const {
    return FirstSelectedRow(*m_list);
}

void EndpointsDialog::UpdateButtons() {
    const bool selected = SelectedRow() >= 0;
    m_edit->Enable(selected);
    m_delete->Enable(selected);
}

void EndpointsDialog::OnSelectionChanged(wxListEvent&) {
    UpdateButtons();
}

void EndpointsDialog::OnActivated(wxListEvent&) {
    wxCommandEvent event;
    OnEdit(event);
}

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
    if (const EndpointStore::Endpoint* existing = m_endpoints->Find(start.id)) start = *existing;
    RunWizard("Add AI provider", start, true, start.id);
}

void EndpointsDialog::OnEdit(wxCommandEvent&) {
    if (!m_endpoints) return;
    const long row = SelectedRow();
    if (row < 0 || static_cast<size_t>(row) >= m_rowIds.size()) return;
    const std::string id = m_rowIds[static_cast<size_t>(row)];
    const EndpointStore::Endpoint* found = m_endpoints->Find(id);
    if (!found) return;
    const EndpointStore::Endpoint copy = *found;
    RunWizard("Edit AI provider", copy, false, id);
}

void EndpointsDialog::OnDelete(wxCommandEvent&) {
    if (!m_endpoints) return;
    const long row = SelectedRow();
    if (row < 0 || static_cast<size_t>(row) >= m_rowIds.size()) return;
    const std::string id = m_rowIds[static_cast<size_t>(row)];
    if (m_ui.ui->ShowMessage(this, "Delete endpoint '" + id + "'?", "Confirm",
                             wxYES_NO | wxICON_EXCLAMATION) != wxYES)
        return;
    const EndpointStore::Endpoint* found = m_endpoints->Find(id);
    if (!found) return;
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
    Refill(std::string());
    UpdateButtons();
}

void EndpointsDialog::OnManageServiceKeys(wxCommandEvent&) {
    if (!m_secrets) return;
    {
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

void EndpointsDialog::OnClose(wxCommandEvent&) {
    EndModal(wxID_CLOSE);
}
