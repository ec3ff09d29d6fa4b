#pragma once

// A one-line text prompt in the current theme, shown through
// CvShowModalWithScrim: OK only while the trimmed text is not empty.

#include <wx/dialog.h>

#include "app/theme_data.h"

class wxButton;
class wxTextCtrl;

class CvThemedTextEntryDialog : public wxDialog {
public:
    // `caption` is the title, `message` the label above the field, `okLabel`
    // the OK button's text. The field starts empty.
    CvThemedTextEntryDialog(wxWindow* parent, const ThemeData& theme, const wxString& caption,
                            const wxString& message, const wxString& okLabel);

    // The text exactly as typed, spaces included.
    wxString GetValue() const;
    // Fills the field without a change notification (a prompt that edits an
    // existing name starts from it); OK follows the new text. The field opens
    // with that text selected, so typing replaces it, as in any rename box.
    void SetInitialValue(const wxString& value);

    wxTextCtrl* TextField() const { return m_textField; }
    wxButton* OkButton() const { return m_okButton; }

private:
    void UpdateOkState();
    void OnTextEnter(wxCommandEvent& event);
    void OnShow(wxShowEvent& event);

    ThemeData m_theme;
    wxTextCtrl* m_textField = nullptr;
    wxButton* m_okButton = nullptr;
};
