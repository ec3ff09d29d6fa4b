#include "connections/wizard_primary_button.h"

wxButton* MakeWizardPrimaryButton(wxWindow* parent, wxWindowID id, const wxString& label, const ThemeData& theme,
                                  int height) {
    auto* button = new wxButton(parent, id, label, wxDefaultPosition, wxSize(-1, height), wxBORDER_NONE);
    wxFont font = button->GetFont();
    font.SetPointSize(10);
    font.SetNumericWeight(600);
    button->SetFont(font);
    button->SetBackgroundColour(theme.accent);
    button->SetForegroundColour(theme.accentText);
    return button;
}
