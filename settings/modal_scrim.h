#pragma once

// Modal dialogs over a dimmed window: a black overlay at half opacity over
// the parent's client area while the dialog runs modally.

class wxDialog;
class wxWindow;

// Shows `dialog` modally over the scrim and returns its modal result. With
// `dismissOnClick`, a click on the overlay closes the dialog. Without a
// usable parent (no size, not realised) the dialog is shown without it.
int CvShowModalWithScrim(wxWindow* parent, wxDialog* dialog, bool dismissOnClick);
