#pragma once

// The connection wizard's primary action button: borderless, in the
// theme's accent colours, 10 pt semibold.

#include <wx/button.h>
#include <wx/string.h>

#include "app/theme_data.h"

wxButton* MakeWizardPrimaryButton(wxWindow* parent, wxWindowID id, const wxString& label, const ThemeData& theme,
                                  int height);
