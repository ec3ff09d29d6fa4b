#pragma once

// The common look of the application's dialogs: labels and buttons
// recoloured under a window, the bold flat buttons and the one-pixel divider,
// all coloured from a theme. None of them keeps state.

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/string.h>

#include "app/theme_data.h"

class wxButton;
class wxPanel;
class wxWindow;

// Depth first under `root` (root itself untouched): static texts (native or
// painted) take `labelColour`, buttons `buttonBackground` and `buttonText`; other controls
// keep their colours. Nothing is refreshed; the caller does that.
void ApplyThemeColoursRecursive(wxWindow* root, const wxColour& labelColour, const wxColour& buttonBackground,
                                const wxColour& buttonText);

// A borderless button `height` pixels high with a 10-point semi-bold label
// in `foreground` on `background`, at least kFlatButtonPadding
// device-independent pixels wider than its label on each side.
constexpr int kFlatButtonPadding = 14;
wxButton* MakeFlatButton(wxWindow* parent, int id, const wxString& label, const wxColour& background,
                         const wxColour& foreground, int height = 32);
// The same in `font` and in the toolkit's colours, for a dialog that colours
// its buttons when it themes itself: asking a new button for its own font
// makes the toolkit style it first, and each colour set restyles it again.
wxButton* MakeFlatButton(wxWindow* parent, int id, const wxString& label, int height, const wxFont& font);

// Borderless 32-pixel-high buttons with a 10-point semi-bold label, owned by
// `parent`: primary in accent on accentText, secondary in dialogBackground
// on mutedText.
wxButton* MakePrimaryButton(wxWindow* parent, int id, const wxString& label, const ThemeData& theme);
wxButton* MakeSecondaryButton(wxWindow* parent, int id, const wxString& label, const ThemeData& theme);
// The same pair with the dialog's own ids: OK (wxID_OK) and Cancel (wxID_CANCEL).
wxButton* MakeThemedDialogButton(wxWindow* parent, const wxString& label, const ThemeData& theme);
wxButton* MakeThemedDialogSecondaryButton(wxWindow* parent, const wxString& label, const ThemeData& theme);

// Forgets the best sizes `root`'s descendants remember: a control measures
// its text once, when made, and a font or label that comes later would be
// cut to that first measure.
void InvalidateBestSizes(wxWindow* root);

// The least contrast ratio (WCAG relative luminance) a label's text keeps
// against its background.
constexpr double kLeastTextContrast = 4.5;
double ContrastRatio(const wxColour& a, const wxColour& b);
// `preferred` where it reads on `background`, else black or white, whichever
// reads better.
wxColour ReadableOn(const wxColour& background, const wxColour& preferred);
// Every label, button, check box and radio button under `root` whose text
// colour does not read on the background it sits on gets one that does;
// only where both colours are the application's own, not the toolkit's.
void KeepTextReadable(wxWindow* root);

// Grows a window with a sizer to hold its content at the content's minimum
// size (measured afresh), never past the screen it is on, and makes that its
// minimum size: a dialog whose first size was chosen by hand still shows
// all its text.
void GrowToFitContent(wxWindow* window);

// A one-pixel-high panel in the theme's border colour: a horizontal rule
// once a sizer expands it.
wxPanel* MakeThemedPanel(wxWindow* parent, const ThemeData& theme);
