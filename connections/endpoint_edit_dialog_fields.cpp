// The wizard's reactions to edits of page 1 and the bindings of every control.

#include <algorithm>
#include <functional>

#include <gtk/gtk.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/collpane.h>
#include <wx/combobox.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/simplebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/glyphs.h"
#include "app/events.h"
#include "app/path_helpers.h"
#include "connections/connection_url.h"
#include "connections/endpoint_edit_dialog.h"
#include "connections/model_id_text.h"
#include "connections/provider_presets.h"
#include "connections/wizard_texts.h"

namespace {

// Where each preset's keys are made.
constexpr const char* kOpenAiKeyPage = "https://platform.openai.com/api-keys";
constexpr const char* kOpenRouterKeyPage = "https://openrouter.ai/settings/keys";
// U+25CF, the mask of a hidden key.
constexpr gunichar kKeyMask = 0x25CF;

// Returns null when the control has no native widget yet or its widget is not a single-line
// GtkEntry. Callers test for null and then leave the native settings alone.
GtkEntry* EntryOf(wxTextCtrl* text) {
    GtkWidget* widget = static_cast<GtkWidget*>(text->GetHandle());
    return widget && GTK_IS_ENTRY(widget) ? GTK_ENTRY(widget) : nullptr;
}

}  // namespace

// Ties each control to its reaction, once all the controls exist; a second call would make every
// handler run twice. The text handlers fire for typing and for SetValue but not for ChangeValue,
// and the rest of the class relies on that difference to fill fields quietly or to set off the
// reactions on purpose.
void EndpointEditDialog::BindReactions() {
    if (GtkEntry* entry = EntryOf(m_apiKey)) gtk_entry_set_invisible_char(entry, kKeyMask);

    m_provider->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) { ApplyProviderPreset(e.GetSelection()); });
    m_apiKey->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        MarkConnectionChanged();
        UpdateKeyStatus();
    });
    m_showKey->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnShowKey(); });
    m_keyPage->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnGetKeyPage(); });
    m_displayName->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { SuggestConnectionId(); });
    // Any edit that raises an event counts as the user's own and ends the automatic suggestions.
    // SuggestConnectionId writes with ChangeValue and so does not trip this flag itself.
    m_connectionId->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { m_idEditedByHand = true; });
    m_baseUrl->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        MarkConnectionChanged();
        UpdateRequestPreview();
        // The plain-http warning follows the address.
        UpdateKeyStatus();
    });
    // The catalogue is fetched from the base address alone, so a new chat path outdates only the
    // model test. The fetched model list stays valid.
    m_chatPath->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        MarkTestStale();
        UpdateRequestPreview();
    });
    m_dropVersion->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { DropVersionFromBaseUrl(); });
    // Serves both picking from the list and typing. The key status comes last because
    // RefillKeyNames may change the key name, and UpdateKeyStatus does nothing while the refill is
    // running.
    auto savedConnection = [this](wxCommandEvent&) {
        MarkConnectionChanged();
        RefillKeyNames();
        UpdateKeyStatus();
    };
    m_savedConnection->Bind(wxEVT_COMBOBOX, savedConnection);
    m_savedConnection->Bind(wxEVT_TEXT, savedConnection);
    // Does not refill the names, so a key name that is typed in and not yet in the saved list is
    // left as the user wrote it.
    auto keyName = [this](wxCommandEvent&) {
        MarkConnectionChanged();
        UpdateKeyStatus();
    };
    m_keyName->Bind(wxEVT_COMBOBOX, keyName);
    m_keyName->Bind(wxEVT_TEXT, keyName);
    for (wxRadioButton* b : {m_authBearer, m_authXApiKey, m_authNone})
        b->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
            MarkConnectionChanged();
            UpdateKeyFieldsEnabled();
            UpdateKeyStatus();
        });
    for (wxRadioButton* b : {m_protocolNative, m_protocolXml})
        b->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { MarkTestStale(); });
    m_reasoningFormat->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        // Once the user chooses a format, the loaded dialect no longer counts. Without this, going
        // back to the first entry would bring the old value back through CollectEndpoint.
        m_storedDialect.clear();
        MarkTestStale();
    });
    m_advanced->Bind(wxEVT_COLLAPSIBLEPANE_CHANGED, [this](wxCollapsiblePaneEvent&) {
        ResizeForPage();
        RelayoutPages();
    });
    // Borrows the main button's path, with its validation, and raises the flag only for the length
    // of that call. The next ordinary press therefore connects again.
    m_manualButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        m_manualEntry = true;
        OnPrimaryButton();
        m_manualEntry = false;
    });

    m_connectionButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ShowPage(0); });
    m_refresh->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnConnect(); });
    m_search->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { RefreshModelList(); });
    m_checklist->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { UpdateModelOptions(); });
    m_checklist->Bind(wxEVT_CHECKLISTBOX, [this](wxCommandEvent& e) { OnModelChecked(e.GetInt()); });
    m_modelIdText->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        // Text put in by the program must not count as an edit, or CollectEndpoint would merge ids
        // that the user never typed.
        if (m_settingText) return;
        m_textEdited = true;
        MarkTestStale();
    });
    m_editorToggle->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ToggleModelIdEditor(); });
    m_modelName->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { ApplyModelOptions(); });
    m_allowTools->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { ApplyModelOptions(); });
    m_generateImages->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { ApplyModelOptions(); });
    m_testReasoning->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { MarkTestStale(); });
    m_testButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnTestModel(); });

    m_details->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnDetails(); });
    // When editing, page 1 is a side trip from the model page, so Back returns there. In every
    // other case it leads to page 1.
    m_back->Bind(wxEVT_BUTTON,
                 [this](wxCommandEvent&) { ShowPage(m_editing && m_book->GetSelection() == 0 ? 1 : 0); });
    m_save->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSave(); });
    // Bound on the button itself, so the dialog's own OK handling never runs.
    m_primary->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnPrimaryButton(); });
    m_cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(kCancelButtonId); });
    // Closing the window while modal gives the same result as Cancel. Otherwise Skip passes the
    // event on to the default handling.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        if (IsModal())
            EndModal(kCancelButtonId);
        else
            e.Skip();
    });
    // GTK measures a label in the dialog's font only once the dialog is
    // realised: laid out before that, the Advanced labels were cut short.
    Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
        e.Skip();
        if (e.IsShown()) RelayoutPages();
    });
    // The worker threads report through these two events, which arrive in the event loop, so both
    // handlers may touch the controls directly.
    Bind(EVT_FETCH_MODELS_DONE, &EndpointEditDialog::OnModelsFetched, this);
    Bind(EVT_CONNECTION_TEST_DONE, &EndpointEditDialog::OnTestResult, this);
}

bool EndpointEditDialog::NoAuthChosen() const {
    return m_authNone->GetValue();
}

std::string EndpointEditDialog::TrimmedBaseUrl() const {
    return TrimTrailingSlashes(TrimToUtf8(m_baseUrl->GetValue()));
}

// Fills every field from the stored connection with the preset's id if there is one, and from the
// preset otherwise. Nearly all fields are written without events, so the reactions are called by
// hand afterwards, once the values belong together.
void EndpointEditDialog::ApplyProviderPreset(int providerIndex) {
    EndpointStore::Endpoint preset = MakeProviderPreset(providerIndex);
    if (providerIndex == kPresetCustom) {
        preset.id = "custom";
        preset.displayName = "Custom provider";
        preset.secretProvider = "custom";
        // OpenAI and OpenRouter are one service each, but a second custom
        // server is another server: adding one never loads, and so never
        // overwrites, the first.
        if (m_isNew && m_endpoints) NameNewCustomConnection(preset, *m_endpoints);
    }
    const EndpointStore::Endpoint* stored = m_endpoints ? m_endpoints->Find(preset.id) : nullptr;
    const bool found = stored != nullptr;
    // A full copy, so the rest of the method does not depend on the store's entry staying in
    // place.
    const EndpointStore::Endpoint endpoint = found ? *stored : preset;
    // Must be read before the field is overwritten further down, since the comparison decides
    // whether a typed key may stay.
    const std::string previousProvider = TrimToUtf8(m_savedConnection->GetValue());

    // Only a new connection takes its id from the preset; an existing one keeps the id it was
    // opened with.
    if (m_isNew) m_connectionId->ChangeValue(Utf8ToWx(endpoint.id));
    m_displayName->ChangeValue(Utf8ToWx(endpoint.displayName));
    m_idEditedByHand = false;
    m_baseUrl->ChangeValue(Utf8ToWx(endpoint.baseUrl));
    m_chatPath->ChangeValue(Utf8ToWx(endpoint.chatPath));
    (endpoint.authScheme == EndpointStore::AuthScheme::None      ? m_authNone
     : endpoint.authScheme == EndpointStore::AuthScheme::XApiKey ? m_authXApiKey
                                                                 : m_authBearer)
        ->SetValue(true);
    // Setting a radio button from code raises no event, so the handler that normally enables or
    // disables the key fields has not run.
    UpdateKeyFieldsEnabled();
    m_storedDialect = endpoint.reasoningDialect;
    const std::string& d = endpoint.reasoningDialect;
    // A dialect that the list does not know selects entry 0, while m_storedDialect still holds it.
    // Saving without touching the control therefore keeps the original value.
    m_reasoningFormat->SetSelection(d == "openai" ? 1 : d == "openrouter" ? 2 : d == "template" ? 3 : 0);
    (endpoint.protocol == kToolProtocolXml ? m_protocolXml : m_protocolNative)->SetValue(true);
    m_extraHeaders = endpoint.extraHeaders;
    m_savedConnection->ChangeValue(Utf8ToWx(endpoint.secretProvider));

    // A key typed for another provider must not travel to this one.
    if (previousProvider != endpoint.secretProvider) m_apiKey->ChangeValue(wxEmptyString);
    m_keyName->ChangeValue(Utf8ToWx(endpoint.secretKey));
    // Comes after both the provider and the key name are set, because it lists the names for that
    // provider and judges whether the current name is among them.
    RefillKeyNames();
    // Empty when nothing was loaded. SaveEndpoint passes it to the replace question, which needs
    // to know which stored connection the dialog started from.
    m_loadedId = found ? endpoint.id : std::string();

    m_settingText = true;
    m_models = endpoint.models;
    m_modelIdText->ChangeValue(FormatModelIdLines(m_models));
    // The text now mirrors m_models, so there is nothing to merge until the user types in it.
    m_textEdited = false;
    m_settingText = false;

    m_fetchedIds.clear();
    MarkConnectionChanged();
    RefreshModelList();
    // Has to follow MarkConnectionChanged, which writes a status of its own and would otherwise
    // hide this message.
    SetStatus(found ? "Existing connection loaded. Your selected models are preserved."
                    : "Connect to check your credentials and load models.");
    if (m_advanced->IsExpanded()) {
        m_advanced->Collapse();
        RelayoutPages();
    }
    // A custom server needs its address and names filled in, so Advanced ends up open for it and
    // closed for the other presets.
    if (providerIndex == kPresetCustom) {
        m_advanced->Expand();
        RelayoutPages();
    }
    ResizeForPage();
    UpdateRequestPreview();
    UpdateKeyStatus();
}

// Follows the display name until the user edits the id, and never changes the id of an existing
// connection. The leading :: calls the free function of the same name; without it the name would
// mean this method.
void EndpointEditDialog::SuggestConnectionId() {
    if (!m_isNew || m_idEditedByHand) return;
    m_connectionId->ChangeValue(Utf8ToWx(::SuggestConnectionId(m_displayName->GetValue())));
}

// Disabled fields keep their text, so switching authentication back on restores what was there.
// EffectiveApiKey ignores them in the meantime.
void EndpointEditDialog::UpdateKeyFieldsEnabled() {
    const bool keyed = !NoAuthChosen();
    m_savedConnection->Enable(keyed);
    m_keyName->Enable(keyed);
    m_apiKey->Enable(keyed);
}

// The key a request would use right now: a typed key first, then the saved one under the chosen
// provider and name. Empty stands for no authentication, missing names, no store or no such secret
// alike, so callers ask NoAuthChosen to tell the first case from the others.
std::string EndpointEditDialog::EffectiveApiKey() const {
    if (NoAuthChosen()) return std::string();
    const std::string typed = TrimToUtf8(m_apiKey->GetValue());
    if (!typed.empty()) return typed;
    const std::string provider = TrimToUtf8(m_savedConnection->GetValue());
    const std::string key = TrimToUtf8(m_keyName->GetValue());
    if (provider.empty() || key.empty() || !m_secrets) return std::string();
    SecretsStore::SecretInfo info;
    if (!m_secrets->Describe(provider, key, info)) return std::string();
    return m_secrets->Resolve(provider, key);
}

// Describes the key at hand, going from the broadest obstacle to the particular saved key. A typed
// key is reported before a saved one, in the same order of preference as EffectiveApiKey. During a
// refill it returns at once, since the key name is only half updated; whoever started the refill
// calls it again afterwards.
void EndpointEditDialog::UpdateKeyStatus() {
    if (m_refillingKeyNames) return;
    const std::string provider = TrimToUtf8(m_savedConnection->GetValue());
    const std::string key = TrimToUtf8(m_keyName->GetValue());
    std::string text;
    SecretsStore::SecretInfo info;
    if (NoAuthChosen()) {
        text = "No authentication - requests are sent without a key.";
    } else if (!m_secrets) {
        text = "Credential storage is unavailable in this window.";
    } else if (provider.empty() || key.empty()) {
        text = "Choose a saved connection and key name.";
    } else if (!TrimToUtf8(m_apiKey->GetValue()).empty()) {
        text = "Key entered for " + provider + ".";
    } else if (m_secrets->Describe(provider, key, info)) {
        // Describe can find an entry whose value still resolves to nothing, so finding it is not
        // enough to promise that the key can be reused.
        if (!m_secrets->Resolve(provider, key).empty())
            text = GLYPH_CHECK " Saved key found for " + provider +
                   " (leave the API key field blank to reuse it)";
        else
            text = GLYPH_CROSS " " + provider + " / " + key + " exists but its value is unavailable.";
    } else {
        text = GLYPH_CROSS " No key saved for " + provider + " / " + key + " - paste one above.";
    }
    // A key at hand for a plain http:// host elsewhere would cross the
    // network readable by anyone on the way.
    const std::string base = TrimmedBaseUrl();
    if (!NoAuthChosen() && SendsKeyInClear(base) && !EffectiveApiKey().empty())
        text = GLYPH_WARNING " Unencrypted: " + HostForMessages(base) +
               " uses plain http://, so the key for " + provider +
               " would travel unencrypted. Use https:// where you can.";
    m_keyStatus->SetLabelText(Utf8ToWx(text));
    m_keyStatus->SetToolTip(Utf8ToWx(text));
    m_keyStatus->GetParent()->Layout();
}

// Lists each saved key name of the chosen provider once, in sorted order. A current name on the
// list stays; otherwise the first takes its place, so with "api_key" and "backup" saved, "old"
// becomes "api_key". With none saved, the current name stays, or an empty one becomes "api_key".
void EndpointEditDialog::RefillKeyNames() {
    if (m_refillingKeyNames) return;
    // Setting the name below raises a text event whose handler calls UpdateKeyStatus. The flag
    // keeps that call and any nested refill from acting on a half-built list.
    m_refillingKeyNames = true;
    const std::string provider = TrimToUtf8(m_savedConnection->GetValue());
    std::vector<std::string> names;
    for (const auto& entry : m_secretList)
        if (entry.provider == provider && std::find(names.begin(), names.end(), entry.key) == names.end())
            names.push_back(entry.key);
    std::sort(names.begin(), names.end());
    const std::string current = WxToUtf8(m_keyName->GetValue());
    std::string value = current;
    if (!names.empty()) {
        if (std::find(names.begin(), names.end(), current) == names.end()) value = names.front();
    } else if (current.empty()) {
        value = "api_key";
    }
    // Freezing hides the steps between the old list and the new one. Items are removed from the
    // end so that the remaining indexes stay valid.
    m_keyName->Freeze();
    // Items only: clearing the whole box would also raise a text change.
    for (unsigned i = m_keyName->GetCount(); i > 0; --i) m_keyName->Delete(i - 1);
    for (const std::string& name : names) m_keyName->Append(Utf8ToWx(name));
    // Notifying: a different key name is a connection change.
    m_keyName->SetValue(Utf8ToWx(value));
    m_keyName->Thaw();
    m_refillingKeyNames = false;
}

void EndpointEditDialog::UpdateRequestPreview() {
    const wxString text =
        Utf8ToWx(RequestPreviewText(TrimToUtf8(m_baseUrl->GetValue()), TrimToUtf8(m_chatPath->GetValue())));
    m_requestPreview->SetLabelText(text);
    m_requestPreview->SetToolTip(text);
    UpdateVersionNote();
}

void EndpointEditDialog::UpdateVersionNote() {
    const bool doubled = BaseUrlEndsInVersion(TrimToUtf8(m_baseUrl->GetValue()));
    // Runs on each keystroke in the address, so the layout is redone only when the note has to
    // appear or disappear.
    if (m_versionNote->IsShown() == doubled) return;
    m_versionNote->Show(doubled);
    m_dropVersion->Show(doubled);
    // Before the dialog is shown there is nothing to resize; the show handler lays out the pages
    // then.
    if (IsShown()) {
        ResizeForPage();
        RelayoutPages();
    }
}

// Both new values are worked out before either field is written, since the first SetValue already
// runs handlers that read the fields. The address goes last, so the note and the preview end on
// the final pair.
void EndpointEditDialog::DropVersionFromBaseUrl() {
    const BaseAndChatPath moved =
        MoveVersionIntoChatPath(TrimToUtf8(m_baseUrl->GetValue()), TrimToUtf8(m_chatPath->GetValue()));
    // Notifying: both are connection changes, and the note and preview follow.
    m_chatPath->SetValue(Utf8ToWx(moved.chatPath));
    m_baseUrl->SetValue(Utf8ToWx(moved.baseUrl));
    m_baseUrl->SetFocus();
}

// For changes that affect only the model test. The status is written only when m_gen answers that
// it should be.
void EndpointEditDialog::MarkTestStale() {
    if (m_gen.MarkTestStale())
        SetStatus("Model or test settings changed. Run the model test again to verify them.");
}

// For changes to the address, key or authentication. The fetched ids came from the earlier
// connection, so they are dropped and the list is rebuilt without them. It leaves its own status
// behind, so a caller with a message of its own must set it afterwards.
void EndpointEditDialog::MarkConnectionChanged() {
    if (m_gen.MarkConnectionChanged())
        SetStatus("Model or test settings changed. Run the model test again to verify them.");
    m_fetchedIds.clear();
    const wxString line = "Connection changed - not verified. Refresh models to check.";
    m_connectionLine->SetLabelText(line);
    m_connectionLine->SetToolTip(line);
    SetStatus("Connection changed. Connect or refresh models to verify the new settings.");
    RefreshModelList();
}

void EndpointEditDialog::OnShowKey() {
    // The value stays in the entry; only its drawing changes.
    if (GtkEntry* entry = EntryOf(m_apiKey)) {
        gtk_entry_set_invisible_char(entry, kKeyMask);
        gtk_entry_set_visibility(entry, m_showKey->GetValue());
    }
    m_apiKey->Refresh();
}

// Goes by the selected provider, not the address field. Only the two presets with a known key page
// open the browser; a custom provider gets advice in the status line.
void EndpointEditDialog::OnGetKeyPage() {
    const int provider = m_provider->GetSelection();
    if (provider != kPresetOpenAi && provider != kPresetOpenRouter) {
        SetStatus("Get an API key from your custom provider's website, then paste it here.");
        return;
    }
    std::string error;
    if (!m_ui.OpenWithDefaultApp(provider == kPresetOpenAi ? kOpenAiKeyPage : kOpenRouterKeyPage, &error))
        SetStatus(error.empty() ? "Could not open the browser." : error);
}
