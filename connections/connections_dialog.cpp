/*
 * Lists the stored service keys and lets the user add, edit and delete them. Each button handler
 * follows the same path: take the names from the form or the selected row, ask before anything is
 * overwritten or removed, change the store, log the names, then refill the list from the store.
 * The store stays the single source, and the rows are only a copy of its listing. The store is
 * held by raw pointer and may be null, which leaves the list empty and the handlers without
 * effect.
 */
#include "connections/connections_dialog.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/path_helpers.h"
#include "app/theme_data.h"
#include "connections/connection_edit_dialog.h"
#include "connections/connections_log.h"
#include "connections/list_dialog_parts.h"
#include "connections/service_key_form.h"
#include "connections/list_selection.h"
#include "settings/dark_title_bar.h"
#include "settings/themed_dialog_border.h"
#include "settings/themed_controls.h"
#include "transport/secrets_store.h"
#include "widgets/ui_services.h"

namespace {

// The fallback is static because the dialog keeps the address of the returned theme for its whole
// life; a local one would be gone after the return.
const ThemeData& ThemeOrDefault(const ThemeData* theme) {
    static const ThemeData fallback = MakeNordTheme();
    return theme ? *theme : fallback;
}

}  // namespace

ConnectionsDialog::ConnectionsDialog(wxWindow* parent, SecretsStore* secrets, const ThemeData* theme,
                                     ConnectionUi ui)
    : wxDialog(parent, wxID_ANY, "Connections", wxDefaultPosition, wxSize(580, 420),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_secrets(secrets),
      m_theme(&ThemeOrDefault(theme)),
      m_ui(std::move(ui)) {
    wxFont font = GetFont();
    font.SetPointSize(11);
    SetFont(font);

    auto* root = new wxBoxSizer(wxVERTICAL);
    const ThemeData& colours = *m_theme;
    m_parts =
        AddListDialogBody(*this, *root, colours,
                          "Stored API keys for service skills. Skills running through python_run_script "
                          "see these as environment variables named <PROVIDER>_<KEY> (e.g. "
                          "GMAIL_API_KEY).",
                          540, kListId, {{{"Provider", 140}, {"Key", 140}, {"Value", 240}}},
                          MakePrimaryButton(this, kAddId, "Add...", colours),
                          MakePrimaryButton(this, kEditId, "Edit...", colours), kDeleteId);
    SetSizer(root);

    ApplyListDialogTheme(*this, m_parts, colours);
    KeepThemedBorder(this, m_theme->border);
    Bind(wxEVT_BUTTON, &ConnectionsDialog::OnAdd, this, kAddId);
    Bind(wxEVT_BUTTON, &ConnectionsDialog::OnEdit, this, kEditId);
    Bind(wxEVT_BUTTON, &ConnectionsDialog::OnDelete, this, kDeleteId);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, &ConnectionsDialog::OnActivated, this, kListId);
    Bind(wxEVT_LIST_ITEM_SELECTED, &ConnectionsDialog::OnSelectionChanged, this, kListId);
    Bind(wxEVT_LIST_ITEM_DESELECTED, &ConnectionsDialog::OnSelectionChanged, this, kListId);
    Refill(std::string(), std::string());
    FinishListDialog(*this, m_parts);
}

// Rebuilds all rows and selects the one matching both names. Empty names select nothing, which
// suits the first fill and the refill after a deletion.
void ConnectionsDialog::Refill(const std::string& selectProvider, const std::string& selectKey) {
    m_parts.list->DeleteAllItems();
    if (!m_secrets) return;
    // The listing carries the display text only, never a stored value.
    for (const SecretsStore::ListEntry& entry : m_secrets->List()) {
        // Inserting at the current count appends, so rows keep the order of the store's listing.
        // Provider and key go into columns 0 and 1, where the edit and delete handlers read them
        // back.
        const long row = m_parts.list->InsertItem(m_parts.list->GetItemCount(), Utf8ToWx(entry.provider));
        m_parts.list->SetItem(row, 1, Utf8ToWx(entry.key));
        m_parts.list->SetItem(row, 2, Utf8ToWx(entry.display));
        if (!selectProvider.empty() && !selectKey.empty() && entry.provider == selectProvider &&
            entry.key == selectKey) {
            SelectListRow(*m_parts.list, row);
        }
    }
}

long ConnectionsDialog::SelectedRow() const {
    return FirstSelectedRow(*m_parts.list);
}

void ConnectionsDialog::UpdateButtons() {
    UpdateListDialogButtons(m_parts);
}

void ConnectionsDialog::OnSelectionChanged(wxListEvent&) {
    UpdateButtons();
}

void ConnectionsDialog::OnActivated(wxListEvent&) {
    // An empty event will do, since OnEdit ignores its argument and works on the selected row.
    wxCommandEvent event;
    OnEdit(event);
}

// The four references are both the form's starting values and its results. On any result but
// wxID_OK they stay as they were, so a caller can simply return. Names and value come back trimmed
// of surrounding whitespace.
bool ConnectionsDialog::RunEditDialog(const wxString& title, std::string& provider, std::string& key,
                                      std::string& value, bool& isEnvReference, bool editingStoredValue) {
    ConnectionEditDialog dialog(this, title, Utf8ToWx(provider), Utf8ToWx(key), isEnvReference,
                                Utf8ToWx(value), editingStoredValue, m_theme, *m_ui.ui);
    if (m_ui.RunModal(dialog) != wxID_OK) return false;
    provider = TrimCopy(WxToUtf8(dialog.ProviderField()->GetValue()));
    key = TrimCopy(WxToUtf8(dialog.KeyField()->GetValue()));
    value = TrimCopy(WxToUtf8(dialog.ValueField()->GetValue()));
    isEnvReference = dialog.IsEnvReference();
    return true;
}

bool ConnectionsDialog::AskReplace(const std::string& provider, const std::string& key) {
    // Only an explicit yes replaces; any other answer counts as no.
    return m_ui.ui->ShowMessage(this,
                                "A connection named " + provider + "." + key + " already exists. Replace it?",
                                "Replace existing connection?", wxYES_NO | wxICON_WARNING) == wxYES;
}

void ConnectionsDialog::OnAdd(wxCommandEvent&) {
    if (!m_secrets) return;
    ServiceKeyForm form;
    if (!RunEditDialog("Add connection", form.provider, form.key, form.value, form.isEnvReference, false))
        return;
    SecretsStore::SecretInfo existing;
    // Asked before the store is touched, so declining leaves the existing entry as it was and
    // drops the new input.
    if (m_secrets->Describe(form.provider, form.key, existing) && !AskReplace(form.provider, form.key))
        return;
    StoreServiceKey(*m_secrets, form);
    // Only the names are logged, not the value.
    ConnectionsLogInfo("service key " + form.provider + "." + form.key + " added" +
                       (form.isEnvReference ? " as an environment reference" : ""));
    Refill(form.provider, form.key);
    // The refill has discarded the old rows and their selection, so the button states are worked
    // out again.
    UpdateButtons();
}

void ConnectionsDialog::OnEdit(wxCommandEvent&) {
    if (!m_secrets) return;
    const long row = SelectedRow();
    if (row < 0) return;
    const std::string oldProvider = WxToUtf8(m_parts.list->GetItemText(row, 0));
    const std::string oldKey = WxToUtf8(m_parts.list->GetItemText(row, 1));
    SecretsStore::SecretInfo info;
    // The row may be out of date, for instance when the entry has gone from the store since the
    // last fill; refilling brings the list back in line.
    if (!m_secrets->Describe(oldProvider, oldKey, info)) {
        m_ui.ui->ShowMessage(this, "Could not read the selected connection. The list will be refreshed.",
                             "Connection unavailable", wxOK | wxICON_WARNING);
        Refill(std::string(), std::string());
        UpdateButtons();
        return;
    }
    ServiceKeyForm form;
    form.provider = oldProvider;
    form.key = oldKey;
    form.isEnvReference = info.isEnvRef;
    // A stored value stays in the store; the form only ever sees a variable's name.
    if (info.isEnvRef) form.value = info.value;
    // Tells the form that its value field starts empty because the stored value was held back, not
    // because there is none.
    const bool editingStoredValue = !info.isEnvRef;
    if (!RunEditDialog("Edit connection", form.provider, form.key, form.value, form.isEnvReference,
                       editingStoredValue))
        return;
    // Without a rename the entry would find itself in the store and raise a pointless replace
    // question. Changing only the value of gmail/api_key asks nothing; renaming it to a pair
    // already taken does.
    const bool renamed = form.provider != oldProvider || form.key != oldKey;
    SecretsStore::SecretInfo existing;
    if (renamed && m_secrets->Describe(form.provider, form.key, existing) &&
        !AskReplace(form.provider, form.key))
        return;
    // The old names are passed separately because the form now holds the edited ones.
    ApplyServiceKeyEdit(*m_secrets, oldProvider, oldKey, form);
    ConnectionsLogInfo("service key " + oldProvider + "." + oldKey + " edited" +
                       (renamed ? " and renamed to " + form.provider + "." + form.key : std::string()));
    Refill(form.provider, form.key);
    UpdateButtons();
}

void ConnectionsDialog::OnDelete(wxCommandEvent&) {
    if (!m_secrets) return;
    const long row = SelectedRow();
    if (row < 0) return;
    // Both names are copied out first, as the log line still needs them once the entry is removed.
    const std::string provider = WxToUtf8(m_parts.list->GetItemText(row, 0));
    const std::string key = WxToUtf8(m_parts.list->GetItemText(row, 1));
    if (m_ui.ui->ShowMessage(this, "Delete " + provider + "." + key + "?", "Confirm",
                             wxYES_NO | wxICON_WARNING) != wxYES)
        return;
    m_secrets->Remove(provider, key);
    ConnectionsLogInfo("service key " + provider + "." + key + " deleted");
    Refill(std::string(), std::string());
    UpdateButtons();
}
