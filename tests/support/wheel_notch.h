#pragma once

// The real mouse wheel: the pointer moved over a window and wheel notches
// sent through XTest, so the X server hands them to whatever lies under the
// pointer, as a user's wheel does (the toolkit's own simulator has no
// wheel). In cv_test_wheel, which links X11 and Xtst.

class wxWindow;

namespace cvtest {

// `notches` down (positive) or up (negative) over the middle of `window`.
void WheelOver(wxWindow* window, int notches);

}  // namespace cvtest
