#pragma once

// Modal dialogs over a dimmed window: while the dialog runs modally, an
// overlay covers the parent's client area, directly under the dialog. Where
// the screen blends windows it is black at half opacity; where it cannot,
// it is a picture of the client area as the window really draws it,
// darkened by half, so the window still reads as dimmed rather than blacked
// out. A window that cannot be drawn yet (just shown, or mid-relayout) gets
// its scrim once it can; until then, or if it never can, the dialog shows
// with no scrim rather than over a black sheet.

#include <functional>

#include <wx/image.h>

class wxDialog;
class wxWindow;

// What the screen under a window can show.
struct ScrimScreen {
    bool canSetTransparent = false;  // the toolkit can make a top-level window translucent
    bool composited = false;         // a compositing manager blends the windows
};

enum class ScrimKind {
    Translucent,  // black, half opaque
    Snapshot,     // an opaque picture of the dimmed client area
};

// Translucent only where it comes out translucent; a snapshot elsewhere.
ScrimKind ChooseScrimKind(const ScrimScreen& screen);

// Every channel halved; alpha, if any, kept.
wxImage DarkenedByHalf(const wxImage& image);

// Asks the toolkit and GDK about the screen of `parent`'s top-level window.
ScrimScreen QueryScrimScreen(wxWindow* parent);

// The question the scrim asks about the screen, in place of
// QueryScrimScreen; an empty function restores the real question.
void SetScrimScreenQuery(std::function<ScrimScreen(wxWindow*)> query);

// Shows `dialog` modally over the scrim and returns its modal result. With
// `dismissOnClick`, a left click (press and release) on the overlay closes
// the dialog as its close box would. Without a usable parent (no size, not
// shown) or when the overlay cannot be made, the dialog is shown without
// it. The overlay is gone when this returns, also when the modal loop ends
// by an exception; the dialog is then hidden and out of its modal state
// before the exception goes on.
int CvShowModalWithScrim(wxWindow* parent, wxDialog* dialog, bool dismissOnClick);
