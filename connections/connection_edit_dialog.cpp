/*
 * Builds the form for one service key and decides when it may close. The constructor lays out
 * every row once, including both value fields, and the environment radio button is the single
 * record of the storage mode. A radio click runs UpdateStorageMode, which swaps the visible value
 * field, relabels it and refits the window. OK goes through OnOk, which checks trimmed copies of
 * the fields and lets the dialog end only when no problem comes back.
 */
#include "app/glyphs.h"
#include "connections/connection_edit_dialog.h"

#include <wx/button.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/path_helpers.h"
#include "app/theme_data.h"
#include "connections/service_key_form.h"
#include "settings/dark_title_bar.h"
#include "settings/themed_dialog_border.h"
#include "settings/themed_controls.h"
#include "widgets/ui_services.h"

namespace {

// In pixels. Used when a hint is made and again when its text changes, so the hint column keeps
// one width.
constexpr int kHintWrap = 420;

// With a null theme this returns a Nord theme built on the first such call and kept until the
// program ends, so the reference stays valid. Otherwise the reference is to the caller's own
// object.
const ThemeData& ThemeOrDefault(const ThemeData* theme) {
    static const ThemeData fallback = MakeNordTheme();
    return theme ? *theme : fallback;
}

// The parent window owns the label. Wrap works by putting line breaks into the current text, so a
// later SetLabel needs a new Wrap.
wxStaticText* MakeHint(wxWindow* parent, const wxString& text, const ThemeData& theme) {
    auto* hint = new wxStaticText(parent, wxID_ANY, text);
    wxFont font = hint->GetFont();
    font.SetPointSize(10);
    hint->SetFont(font);
    hint->SetForegroundColour(theme.mutedText);
    hint->Wrap(kHintWrap);
    return hint;
}

}  // namespace

// `value` lands in the masked or the plain field exactly as given. `editingStoredValue` only
// affects the hint and the check on OK, so a caller editing a stored secret has to pass an empty
// `value` to keep it out of the form.
ConnectionEditDialog::ConnectionEditDialog(wxWindow* parent, const wxString& title, const wxString& provider,
                                           const wxString& key, bool isEnvReference, const wxString& value,
                                           bool editingStoredValue, const ThemeData* themePtr, UiServices& ui)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      editingStoredValue(editingStoredValue ? 1 : 0),
      m_ui(ui) {
    const ThemeData& theme = ThemeOrDefault(themePtr);
    SetBackgroundColour(theme.dialogBackground);
    wxFont font = GetFont();
    font.SetPointSize(11);
    SetFont(font);

    auto* root = new wxBoxSizer(wxVERTICAL);
    // The fixed label width of 140 lines up the fields of all rows. The value row further down
    // repeats that width by hand, because it holds two fields and a label that changes.
    auto addRow = [this, root](const wxString& label, wxWindow* field, int flags) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        auto* text = new wxStaticText(this, wxID_ANY, label);
        text->SetMinSize(wxSize(140, -1));
        row->Add(text, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
        row->Add(field, 1, wxALIGN_CENTER_VERTICAL);
        root->Add(row, 0, wxEXPAND | flags, 12);
        return text;
    };

    m_provider = new wxTextCtrl(this, wxID_ANY, provider, wxDefaultPosition, wxSize(280, -1));
    addRow("Provider name:", m_provider, wxALL);
    auto* providerHint = MakeHint(
        this, "Lowercase letters, numbers, and underscores. Examples: gmail, smartsheet, runpod.", theme);
    root->Add(providerHint, 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);

    m_key = new wxTextCtrl(this, wxID_ANY, key.empty() ? wxString("api_key") : key, wxDefaultPosition,
                           wxSize(280, -1));
    addRow("Key name:", m_key, wxLEFT | wxRIGHT);
    auto* keyHint = MakeHint(this,
                             wxString::FromUTF8("Lowercase identifier. Becomes the suffix of the injected "
                                                "env var, e.g. 'api_key' " GLYPH_RIGHT_ARROW " "
                                                "GMAIL_API_KEY."),
                             theme);
    root->Add(keyHint, 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);

    root->Add(MakeThemedPanel(this, theme), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);

    auto* storage = new wxStaticText(this, wxID_ANY, "Storage:");
    wxFont storageFont = storage->GetFont();
    storageFont.SetNumericWeight(600);
    storage->SetFont(storageFont);
    root->Add(storage, 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);
    // wxRB_GROUP starts a group that the next radio button joins, so exactly one of the two is on
    // and reading the second is enough to know the mode.
    m_valueRadio = new wxRadioButton(this, wxID_ANY, "Paste value directly into secrets.json",
                                     wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    m_envRadio = new wxRadioButton(this, wxID_ANY, "Reference an environment variable");
    m_valueRadio->SetValue(!isEnvReference);
    m_envRadio->SetValue(isEnvReference);
    root->Add(m_valueRadio, 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);
    root->Add(m_envRadio, 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);

    auto* valueRow = new wxBoxSizer(wxHORIZONTAL);
    m_valueLabel = new wxStaticText(this, wxID_ANY, wxEmptyString);
    m_valueLabel->SetMinSize(wxSize(140, -1));
    valueRow->Add(m_valueLabel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    // Only the field of the starting mode receives `value`; the other starts empty. Both sit in
    // the same row, where a hidden field takes no space.
    m_secretValue = new wxTextCtrl(this, wxID_ANY, isEnvReference ? wxString() : value, wxDefaultPosition,
                                   wxSize(280, -1), wxTE_PASSWORD);
    m_plainValue = new wxTextCtrl(this, wxID_ANY, isEnvReference ? value : wxString(), wxDefaultPosition,
                                  wxSize(280, -1));
    valueRow->Add(m_secretValue, 1, wxALIGN_CENTER_VERTICAL);
    valueRow->Add(m_plainValue, 1, wxALIGN_CENTER_VERTICAL);
    // Must come before the first UpdateStorageMode. In value mode, a plain field still shown would
    // have its empty text copied over the masked value.
    m_secretValue->Show(!isEnvReference);
    m_plainValue->Show(isEnvReference);
    root->Add(valueRow, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);

    m_hint = MakeHint(this, wxEmptyString, theme);
    root->Add(m_hint, 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);
    root->Add(MakeThemedPanel(this, theme), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    auto* cancel = MakeSecondaryButton(this, wxID_CANCEL, "Cancel", theme);
    buttons->Add(cancel, 0, wxRIGHT | wxALIGN_CENTER_VERTICAL, 12);
    auto* ok = MakePrimaryButton(this, wxID_OK, "OK", theme);
    ok->SetMinSize(wxSize(96, 32));
    ok->SetDefault();
    buttons->Add(ok, 0, wxALIGN_CENTER_VERTICAL);
    root->Add(buttons, 0, wxEXPAND | wxALL, 12);

    // No sizer is attached yet, so this call only sets texts and visibility. SetSizerAndFit then
    // measures the dialog with its final label and hint.
    UpdateStorageMode();
    SetSizerAndFit(root);
    KeepThemedBorder(this, theme.border);
    SetMinSize(GetSize());

    m_valueRadio->Bind(wxEVT_RADIOBUTTON, &ConnectionEditDialog::OnStorageMode, this);
    m_envRadio->Bind(wxEVT_RADIOBUTTON, &ConnectionEditDialog::OnStorageMode, this);
    // Before the dialog's own OK handling, which only runs when this skips.
    Bind(wxEVT_BUTTON, &ConnectionEditDialog::OnOk, this, wxID_OK);
    m_provider->SetFocus();

    // The recursive pass colours the child controls alike, so the button, hint and radio colours
    // are set after it; set earlier, they would be overwritten.
    ApplyThemeColoursRecursive(this, theme.text, theme.inputBackground, theme.text);
    ok->SetBackgroundColour(theme.accent);
    ok->SetForegroundColour(theme.accentText);
    cancel->SetBackgroundColour(theme.dialogBackground);
    cancel->SetForegroundColour(theme.mutedText);
    for (wxStaticText* hint : {providerHint, keyHint, m_hint}) hint->SetForegroundColour(theme.mutedText);
    for (wxRadioButton* radio : {m_valueRadio, m_envRadio}) {
        radio->SetForegroundColour(theme.text);
        radio->SetBackgroundColour(theme.dialogBackground);
    }
    KeepTextReadable(this);
    GrowToFitContent(this);
    KeepDarkTitleBar(this, WantsDarkTitleBar(theme.name));
    // Last, because centring uses the size the dialog has at this moment, after it has grown to
    // fit.
    CentreOnParent();
}

// Chosen from the radio button at each call, so a pointer kept across a mode switch may be to the
// hidden field.
wxTextCtrl* ConnectionEditDialog::ValueField() const {
    return IsEnvReference() ? m_plainValue : m_secretValue;
}

bool ConnectionEditDialog::IsEnvReference() const {
    return m_envRadio->GetValue();
}

// Brings label, fields and hint in line with the radio buttons. A name typed as MY_KEY appears
// masked after switching to a direct value; switching back shows the plain field's own last text,
// not what the masked one holds.
void ConnectionEditDialog::UpdateStorageMode() {
    const bool env = IsEnvReference();
    if (env) {
        m_valueLabel->SetLabel("Env var name:");
    } else {
        m_valueLabel->SetLabel("API key value:");
        // A variable's name may move into the masked field, never the reverse.
        if (m_plainValue->IsShown()) m_secretValue->ChangeValue(m_plainValue->GetValue());
    }
    // Only after the copy above, which reads the plain field's visibility to learn that the mode
    // being left was the variable one.
    m_secretValue->Show(!env);
    m_plainValue->Show(env);
    m_hint->SetLabel(Utf8ToWx(ServiceKeyStorageHint(env, editingStoredValue != 0)));
    m_hint->Wrap(kHintWrap);
    // False during the constructor's call. Later the hint may take another number of lines, so the
    // window is laid out and resized around it.
    if (GetSizer()) {
        Layout();
        Fit();
    }
}

void ConnectionEditDialog::OnStorageMode(wxCommandEvent&) {
    UpdateStorageMode();
}

// Handles OK ahead of wxDialog. Only copies are trimmed: " gmail " is checked as "gmail" while the
// field keeps its spaces, so code reading the fields afterwards has to trim them itself.
void ConnectionEditDialog::OnOk(wxCommandEvent& event) {
    ServiceKeyForm form;
    form.provider = TrimCopy(WxToUtf8(m_provider->GetValue()));
    form.key = TrimCopy(WxToUtf8(m_key->GetValue()));
    form.value = TrimCopy(WxToUtf8(ValueField()->GetValue()));
    form.isEnvReference = IsEnvReference();
    const std::optional<ServiceKeyProblem> problem = CheckServiceKeyForm(form, editingStoredValue != 0);
    if (!problem) {
        // Skipping passes the click on to wxDialog, which closes the form with wxID_OK. Without it
        // the form stays open.
        event.Skip();
        return;
    }
    // Shown before the focus moves, since a message box takes the focus while it is open.
    m_ui.ShowMessage(this, problem->text, problem->caption, problem->style);
    switch (problem->field) {
        case ServiceKeyField::Provider:
            m_provider->SetFocus();
            break;
        case ServiceKeyField::Key:
            m_key->SetFocus();
            break;
        case ServiceKeyField::Value:
            ValueField()->SetFocus();
            break;
    }
}
