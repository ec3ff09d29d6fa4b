#pragma once

// The frame the themed prompt and picker share: colours and font, the
// message label, the divider, the OK and Cancel row, sizes, and the title
// bar. Internal to the two dialogs.

#include <wx/string.h>

#include "app/theme_data.h"

class wxBoxSizer;
class wxButton;
class wxDialog;
class wxSizer;

namespace themed_dialog {

// Colours the dialog and sets its 11-point font; call before any control.
void PrepareDialog(wxDialog* dialog, const ThemeData& theme);

// A vertical sizer holding the message label; the caller adds its controls.
wxBoxSizer* BeginLayout(wxDialog* dialog, const ThemeData& theme, const wxString& message);

// Adds the divider and the button row, fits the dialog, sets its minimum
// size, centres it on its parent, and sets the ids and the title bar.
// Returns the OK button.
wxButton* FinishLayout(wxDialog* dialog, wxBoxSizer* sizer, const ThemeData& theme, const wxString& okLabel,
                       const wxSize& minSize);

}  // namespace themed_dialog
