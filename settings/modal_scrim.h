#pragma once

// Modal dialogs over a dimmed window: a black overlay at half opacity over
// the parent's client area while the dialog runs modally. A screen that
// cannot blend windows shows the overlay as an opaque black sheet (and,
// without a window manager, over the dialog), so there the dialog is shown
// without it.

#include <functional>

class wxDialog;
class wxWindow;

// What the screen under a window can show.
struct ScrimScreen {
    bool canSetTransparent = false;  // the toolkit can make a top-level window translucent
    bool composited = false;         // a compositing manager blends the windows
};

// Whether the overlay may be shown: only where it comes out translucent.
bool ScrimFitsScreen(const ScrimScreen& screen);

// Asks the toolkit and GDK about the screen of `parent`'s top-level window.
ScrimScreen QueryScrimScreen(wxWindow* parent);

// Test seam: answers in place of QueryScrimScreen; an empty function
// restores the real question.
void SetScrimScreenQueryForTests(std::function<ScrimScreen(wxWindow*)> query);

// Shows `dialog` modally over the scrim and returns its modal result. With
// `dismissOnClick`, a left click on the overlay closes the dialog. Without a
// usable parent (no size, not realised) or a screen that fits, the dialog is
// shown without it. The overlay is gone when this returns, also when the
// modal loop ends by an exception.
int CvShowModalWithScrim(wxWindow* parent, wxDialog* dialog, bool dismissOnClick);
