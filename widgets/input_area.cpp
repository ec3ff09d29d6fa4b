/*
 * Builds the message input row and hands the raw pointers back in one struct. BuildInputArea nests
 * a horizontal row, holding attach button, composer, Send and Stop, in a vertical column below the
 * resize grip. No events are bound here, and grip and Stop start hidden, so the caller has to show
 * them when needed. The windows belong to their wx parents, not to the returned struct.
 */
#include "widgets/input_area.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "app/glyphs.h"
#include "app/theme_data.h"
#include "widgets/chat_input_ctrl.h"

namespace {

// A weight of 0 keeps the current weight. The font is a copy, so it takes effect only through
// SetFont.
void SetFontSize(wxWindow* window, int points, int weight = 0) {
    wxFont font = window->GetFont();
    font.SetPointSize(points);
    if (weight > 0) font.SetNumericWeight(weight);
    window->SetFont(font);
}

}  // namespace

InputAreaWidgets BuildInputArea(wxWindow* parent, wxSizer* sizer, const ThemeData& theme) {
    InputAreaWidgets w;
    w.panel = new wxPanel(parent, wxID_ANY);
    w.panel->SetBackgroundColour(theme.inputAreaBackground);
    auto* column = new wxBoxSizer(wxVERTICAL);

    // The grip is 5 pixels high and gets its width from wxEXPAND.
    w.resizeGrip = new wxPanel(w.panel, wxID_ANY, wxDefaultPosition, wxSize(-1, 5));
    w.resizeGrip->SetBackgroundColour(theme.border);
    w.resizeGrip->SetCursor(wxCursor(wxCURSOR_SIZENS));
    w.resizeGrip->SetToolTip("Drag to resize input area (double-click to reset)");
    // Sizers leave out hidden windows, so the grip takes no room until it is shown and the panel
    // is laid out again.
    w.resizeGrip->Hide();
    column->Add(w.resizeGrip, 0, wxEXPAND, 0);

    w.rowSizer = new wxBoxSizer(wxHORIZONTAL);

    w.attachButton = new wxButton(w.panel, wxID_ANY, wxString::FromUTF8(GLYPH_PAPERCLIP), wxDefaultPosition,
                                  wxSize(58, 46), wxBORDER_NONE);
    w.attachButton->SetBackgroundColour(theme.inputAreaBackground);
    w.attachButton->SetForegroundColour(theme.mutedText);
    w.attachButton->SetToolTip("Attach files");
    SetFontSize(w.attachButton, 21);
    w.attachButton->SetCursor(wxCursor(wxCURSOR_HAND));
    w.rowSizer->Add(w.attachButton, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 6);

    w.input = new ChatInputCtrl(w.panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxBORDER_NONE | wxTE_MULTILINE | wxTE_PROCESS_ENTER);
    w.input->SetBackgroundColour(theme.inputBackground);
    w.input->SetForegroundColour(theme.text);
    w.input->SetHint("Message...");
    // The composer alone has proportion 1 and so takes the width the buttons leave over.
    w.rowSizer->Add(w.input, 1, wxEXPAND | wxTOP | wxBOTTOM, 6);

    w.sendButton = new wxButton(w.panel, wxID_ANY, "Send", wxDefaultPosition, wxSize(76, 36), wxBORDER_NONE);
    w.sendButton->SetBackgroundColour(theme.accent);
    w.sendButton->SetForegroundColour(theme.accentText);
    SetFontSize(w.sendButton, 11, 500);
    w.rowSizer->Add(w.sendButton, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 6);

    w.stopButton = new wxButton(w.panel, wxID_ANY, "Stop", wxDefaultPosition, wxSize(76, 36), wxBORDER_NONE);
    w.stopButton->SetBackgroundColour(theme.danger);
    w.stopButton->SetForegroundColour(theme.dangerText);
    SetFontSize(w.stopButton, 11, 500);
    w.stopButton->Hide();
    // There is no left border, since Send already puts 6 pixels on its right.
    w.rowSizer->Add(w.stopButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);

    column->Add(w.rowSizer, 0, wxEXPAND | wxALL, 4);
    // The panel now owns the column and the row sizer inside it, so w.rowSizer is valid only as
    // long as the panel keeps them.
    w.panel->SetSizer(column);
    sizer->Add(w.panel, 0, wxEXPAND);
    return w;
}
