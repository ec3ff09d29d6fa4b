/*
 * Decides from widths alone whether the sidebar stays, goes or returns; a user-hidden sidebar
 * stays hidden.
 */
#include "frame/window_fit.h"

SidebarFit DecideSidebarFit(bool shown, bool autoHidden, int clientWidth, int sidebarWidth, int columnFloor) {
    const bool fits = clientWidth - sidebarWidth >= columnFloor;
    if (shown) return fits ? SidebarFit::Keep : SidebarFit::Hide;
    return autoHidden && fits ? SidebarFit::Show : SidebarFit::Keep;
}
