#pragma once

// The mouse wheel scrolls the page, not the value under the pointer: a
// choice, combo box, slider or spin control that does not have the focus
// hands each wheel notch to the scrolled page that holds it, so scrolling a
// dialog never changes a setting that slides under the pointer. Once the
// user clicked or tabbed into the control, the wheel works on it again.

class wxWindow;

// Every such control under `root` as it stands now.
void KeepWheelForPage(wxWindow* root);
