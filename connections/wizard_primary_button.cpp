/*
 * Makes the wizard's main button by passing the theme's accent colours to the shared flat-button
 * helper.
 */
#include "connections/wizard_primary_button.h"

#include "settings/themed_controls.h"

wxButton* MakeWizardPrimaryButton(wxWindow* parent, wxWindowID id, const wxString& label,
                                  const ThemeData& theme, int height) {
    return MakeFlatButton(parent, id, label, theme.accent, theme.accentText, height);
}
