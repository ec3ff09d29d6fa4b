#pragma once

// The input area under the transcript: resize grip, attach button, composer,
// Send and Stop. The builder only creates and lays out.

class ChatInputCtrl;
class wxBoxSizer;
class wxButton;
class wxPanel;
class wxSizer;
class wxWindow;
struct ThemeData;

struct InputAreaWidgets {
    wxPanel* panel = nullptr;
    wxPanel* resizeGrip = nullptr;
    ChatInputCtrl* input = nullptr;
    wxButton* sendButton = nullptr;
    wxButton* stopButton = nullptr;
    wxButton* attachButton = nullptr;
    wxBoxSizer* rowSizer = nullptr;  // the input row; the window extends it later
};

// Creates the input area panel as a child of `parent` and appends it to `sizer`.
InputAreaWidgets BuildInputArea(wxWindow* parent, wxSizer* sizer, const ThemeData& theme);
