#pragma once

// When the sidebar stays beside the chat column: the window hides it before
// the column would get narrower than its floor and brings it back once the
// window is wide enough again, unless the user hid it. No window here.

enum class SidebarFit { Keep, Hide, Show };

// `autoHidden`: the window hid it for want of room, not the user.
SidebarFit DecideSidebarFit(bool shown, bool autoHidden, int clientWidth, int sidebarWidth, int columnFloor);
