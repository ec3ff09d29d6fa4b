/*
 * Prompts for one line of text and ties the OK button to it: user edits and SetInitialValue both
 * lead to UpdateOkState, which enables OK only for text that is more than white space. Enter in
 * the field follows the button's state, so the keyboard cannot confirm what the button would
 * refuse.
 */
#include "settings/themed_text_entry_dialog.h"

#include <wx/button.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "settings/themed_dialog_frame.h"

CvThemedTextEntryDialog::CvThemedTextEntryDialog(wxWindow* parent, const ThemeData& theme,
                                                 const wxString& caption, const wxString& message,
                                                 const wxString& okLabel)
    : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_theme(theme) {
    themed_dialog::PrepareDialog(this, m_theme);
    wxBoxSizer* sizer = themed_dialog::BeginLayout(this, m_theme, message);

    // The field keeps the system's colours, so typed text reads as in any
    // other entry field whatever the theme.
    m_textField =
        new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(340, -1), wxTE_PROCESS_ENTER);
    m_textField->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    m_textField->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    sizer->Add(m_textField, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);

    // The field must already be in the sizer, because this call measures and fits the dialog.
    m_okButton = themed_dialog::FinishLayout(this, sizer, m_theme, okLabel, wxSize(420, 190));

    m_textField->Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
        UpdateOkState();
        event.Skip();
    });
    // This event arrives only because the field was created with wxTE_PROCESS_ENTER.
    m_textField->Bind(wxEVT_TEXT_ENTER, &CvThemedTextEntryDialog::OnTextEnter, this);
    Bind(wxEVT_SHOW, &CvThemedTextEntryDialog::OnShow, this);
    UpdateOkState();
}

wxString CvThemedTextEntryDialog::GetValue() const {
    return m_textField->GetValue();
}

void CvThemedTextEntryDialog::SetInitialValue(const wxString& value) {
    // ChangeValue sends no wxEVT_TEXT, so the handler that normally updates OK does not run and
    // the next line does it.
    m_textField->ChangeValue(value);
    UpdateOkState();
}

void CvThemedTextEntryDialog::UpdateOkState() {
    if (!m_okButton || !m_textField) return;
    wxString text = m_textField->GetValue();
    // Trims a local copy, right end then left. Three spaces leave OK off; " a " turns it on, and
    // GetValue still returns it with its spaces.
    text.Trim(true).Trim(false);
    m_okButton->Enable(!text.empty());
}

void CvThemedTextEntryDialog::OnTextEnter(wxCommandEvent&) {
    // Consumed either way: Enter must not reach the default button while OK
    // is off.
    if (m_okButton && m_okButton->IsEnabled()) EndDialog(wxID_OK);
}

void CvThemedTextEntryDialog::OnShow(wxShowEvent& event) {
    event.Skip();
    // The same event comes when the dialog is hidden, where moving the focus would be pointless.
    if (!event.IsShown()) return;
    // After the show completes: focus given during it is lost again.
    CallAfter([this] {
        m_textField->SetFocus();
        m_textField->SetInsertionPointEnd();
        m_textField->SelectAll();
    });
}
