#pragma once

// The main window's top bar: sidebar toggle and title on the left, the model
// pill in the middle, context meter, new chat, settings and about on the
// right, and the one-pixel separator under it. The builder only creates and
// lays out; the window binds, fills and recolours.

class StatusDot;
class wxAnyButton;
class wxButton;
class wxPanel;
class wxSizer;
class wxStaticText;
class wxWindow;
struct ThemeData;

struct HeaderBarWidgets {
    wxPanel* panel = nullptr;
    wxStaticText* title = nullptr;
    wxPanel* modelPill = nullptr;
    wxStaticText* pillOpen = nullptr;
    wxStaticText* modelLabel = nullptr;
    wxStaticText* pillClose = nullptr;
    StatusDot* statusDot = nullptr;
    wxStaticText* protocolLabel = nullptr;
    wxStaticText* thinkingPill = nullptr;
    wxStaticText* contextMeter = nullptr;
    wxButton* sidebarButton = nullptr;
    wxButton* newChatButton = nullptr;
    wxButton* settingsButton = nullptr;
    wxButton* aboutButton = nullptr;
    wxPanel* separator = nullptr;
};

// Creates the header panel and the separator as children of `parent` and
// appends both to `sizer`.
HeaderBarWidgets BuildHeaderBar(wxWindow* parent, wxSizer* sizer, const ThemeData& theme);

// Colours and the five state bitmaps of the settings button; null is ignored.
void ApplySettingsButtonTheme(wxAnyButton* button, const ThemeData& theme);
