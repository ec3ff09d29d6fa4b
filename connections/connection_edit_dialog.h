#pragma once

// The form of one service key: provider name, key name, and either a value
// stored in secrets.json or the name of an environment variable. A stored
// value is never put back into the form: editing one starts with an empty,
// masked field, and leaving it blank keeps the value. OK runs the checks
// first and keeps the form open on the field to fix.

#include <wx/dialog.h>

struct ThemeData;
class UiServices;
class wxRadioButton;
class wxStaticText;
class wxTextCtrl;

class ConnectionEditDialog : public wxDialog {
public:
    ConnectionEditDialog(wxWindow* parent, const wxString& title, const wxString& provider,
                         const wxString& key, bool isEnvReference, const wxString& value,
                         bool editingStoredValue, const ThemeData* theme, UiServices& ui);

    wxTextCtrl* ProviderField() const { return m_provider; }
    wxTextCtrl* KeyField() const { return m_key; }
    wxRadioButton* ValueRadio() const { return m_valueRadio; }
    wxRadioButton* EnvRadio() const { return m_envRadio; }
    wxStaticText* ValueLabel() const { return m_valueLabel; }
    wxStaticText* StorageHint() const { return m_hint; }
    // The value field of the current mode: masked for a value, plain for a
    // variable name.
    wxTextCtrl* ValueField() const;
    bool IsEnvReference() const;

private:
    void UpdateStorageMode();
    void OnStorageMode(wxCommandEvent& event);
    void OnOk(wxCommandEvent& event);

    wxTextCtrl* m_provider = nullptr;
    wxTextCtrl* m_key = nullptr;
    wxRadioButton* m_valueRadio = nullptr;
    wxRadioButton* m_envRadio = nullptr;
    wxStaticText* m_valueLabel = nullptr;
    wxStaticText* m_hint = nullptr;
    // Two fields, since a field's masking is fixed when it is made; text
    // passes only from the plain one to the masked one, so switching modes
    // never shows what was typed as a secret.
    wxTextCtrl* m_secretValue = nullptr;
    wxTextCtrl* m_plainValue = nullptr;
    int editingStoredValue = 0;
    UiServices& m_ui;
};
