#pragma once

// The common look of the application's dialogs: labels and buttons
// recoloured under a window, the bold flat buttons and the one-pixel divider,
// all coloured from a theme. None of them keeps state.

#include <wx/colour.h>
#include <wx/string.h>

#include "app/theme_data.h"

class wxButton;
class wxPanel;
class wxWindow;

// Depth first under `root` (root itself untouched): static texts take
// `labelColour`, buttons `buttonBackground` and `buttonText`; other controls
// keep their colours. Nothing is refreshed; the caller does that.
void ApplyThemeColoursRecursive(wxWindow* root, const wxColour& labelColour, const wxColour& buttonBackground,
                                const wxColour& buttonText);

// Borderless 32-pixel-high buttons with a 10-point semi-bold label, owned by
// `parent`: primary in accent on accentText, secondary in dialogBackground
// on mutedText.
wxButton* MakePrimaryButton(wxWindow* parent, int id, const wxString& label, const ThemeData& theme);
wxButton* MakeSecondaryButton(wxWindow* parent, int id, const wxString& label, const ThemeData& theme);
// The same pair with the dialog's own ids: OK (wxID_OK) and Cancel (wxID_CANCEL).
wxButton* MakeThemedDialogButton(wxWindow* parent, const wxString& label, const ThemeData& theme);
wxButton* MakeThemedDialogSecondaryButton(wxWindow* parent, const wxString& label, const ThemeData& theme);

// A one-pixel-high panel in the theme's border colour: a horizontal rule
// once a sizer expands it.
wxPanel* MakeThemedPanel(wxWindow* parent, const ThemeData& theme);
