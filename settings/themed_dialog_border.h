#pragma once

// A one-pixel line in the theme's border colour round a themed dialog.
// Without a window manager a dialog has no frame of its own, and one shown
// over another of the same colours runs into it: the edges of the dialog
// beneath read as part of the one on top.

#include <wx/colour.h>

class wxDialog;

// Insets the dialog's sizer by one pixel on every side (growing the dialog
// by as much where its content would otherwise lose room) and draws the line
// there. Call once, when the dialog has its sizer and its first size.
void KeepThemedBorder(wxDialog* dialog, const wxColour& colour);
