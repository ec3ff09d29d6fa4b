#include "settings/themed_controls.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/window.h>

namespace {

wxButton* MakeFlatButton(wxWindow* parent, int id, const wxString& label, const wxColour& background,
                         const wxColour& foreground) {
    auto* button = new wxButton(parent, id, label, wxDefaultPosition, wxSize(-1, 32), wxBORDER_NONE);
    wxFont font = button->GetFont();
    font.SetPointSize(10);
    font.SetNumericWeight(600);
    button->SetFont(font);
    button->SetBackgroundColour(background);
    button->SetForegroundColour(foreground);
    return button;
}

}  // namespace

void ApplyThemeColoursRecursive(wxWindow* root, const wxColour& labelColour, const wxColour& buttonBackground,
                                const wxColour& buttonText) {
    if (!root) return;
    for (wxWindow* child : root->GetChildren()) {
        if (auto* label = dynamic_cast<wxStaticText*>(child)) {
            label->SetForegroundColour(labelColour);
        } else if (auto* button = dynamic_cast<wxButton*>(child)) {
            button->SetBackgroundColour(buttonBackground);
            button->SetForegroundColour(buttonText);
        }
        if (!child->GetChildren().empty())
            ApplyThemeColoursRecursive(child, labelColour, buttonBackground, buttonText);
    }
}

wxButton* MakePrimaryButton(wxWindow* parent, int id, const wxString& label, const ThemeData& theme) {
    return MakeFlatButton(parent, id, label, theme.accent, theme.accentText);
}

wxButton* MakeSecondaryButton(wxWindow* parent, int id, const wxString& label, const ThemeData& theme) {
    return MakeFlatButton(parent, id, label, theme.dialogBackground, theme.mutedText);
}

wxButton* MakeThemedDialogButton(wxWindow* parent, const wxString& label, const ThemeData& theme) {
    return MakeFlatButton(parent, wxID_OK, label, theme.accent, theme.accentText);
}

wxButton* MakeThemedDialogSecondaryButton(wxWindow* parent, const wxString& label, const ThemeData& theme) {
    return MakeFlatButton(parent, wxID_CANCEL, label, theme.dialogBackground, theme.mutedText);
}

wxPanel* MakeThemedPanel(wxWindow* parent, const ThemeData& theme) {
    auto* panel =
        new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, 1), wxTAB_TRAVERSAL | wxBORDER_NONE);
    panel->SetBackgroundColour(theme.border);
    return panel;
}
