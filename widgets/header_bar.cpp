/*
 * Builds the bar at the top of the window and returns pointers to its widgets. The bar panel and a
 * thin separator go into the caller's sizer; inside the panel, three horizontal groups hold the
 * title side, the model pill and the buttons on the right. The widgets belong to their wx parents,
 * so the returned pointers must not be deleted by hand or used after the parent is gone. No events
 * are bound here; the pointers are how behaviour gets attached. ApplySettingsButtonTheme is
 * separate, so the cogwheel can be redrawn for another theme.
 */
#include "widgets/header_bar.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/glyphs.h"
#include "app/theme_data.h"
#include "widgets/cogwheel_bitmap.h"
#include "widgets/mono_font.h"
#include "widgets/status_dot.h"

namespace {

// The pill's parts are windows of their own lying over the pill, so each one is given the cursor
// as well as the panel.
void SetHand(wxWindow* window) {
    window->SetCursor(wxCursor(wxCURSOR_HAND));
}

// wxFONTWEIGHT_INVALID means "keep the current weight". The font is a copy, so it takes effect
// only through the final SetFont.
void SetPointSize(wxWindow* window, int points, wxFontWeight weight = wxFONTWEIGHT_INVALID) {
    wxFont font = window->GetFont();
    font.SetPointSize(points);
    if (weight != wxFONTWEIGHT_INVALID) font.SetNumericWeight(static_cast<int>(weight));
    window->SetFont(font);
}

// A borderless glyph button of the bar.
wxButton* MakeBarButton(wxWindow* parent, const wxString& label, const wxSize& size, const ThemeData& theme,
                        const wxString& tooltip, int points) {
    auto* button = new wxButton(parent, wxID_ANY, label, wxDefaultPosition, size, wxBORDER_NONE);
    button->SetBackgroundColour(theme.headerBackground);
    button->SetForegroundColour(theme.mutedText);
    button->SetToolTip(tooltip);
    SetPointSize(button, points);
    SetHand(button);
    return button;
}

wxStaticText* MakePillText(wxWindow* parent, const wxString& text, const wxColour& colour,
                           const wxFont& font) {
    auto* label = new wxStaticText(parent, wxID_ANY, text);
    label->SetForegroundColour(colour);
    label->SetFont(font);
    SetHand(label);
    return label;
}

const char kThinkingTooltip[] =
    "Thinking for this conversation; applies to the next message.\n"
    "Auto uses the model's default. Off requests no thinking.\n"
    "On enables thinking; Low, Medium and High request an effort level.\n"
    "Support depends on the model and provider. Local models treat effort levels as On.\n"
    "Click to change. Unavailable while a turn is running.";

}  // namespace

HeaderBarWidgets BuildHeaderBar(wxWindow* parent, wxSizer* sizer, const ThemeData& theme) {
    HeaderBarWidgets w;
    w.panel = new wxPanel(parent, wxID_ANY);
    w.panel->SetBackgroundColour(theme.headerBackground);

    auto* root = new wxBoxSizer(wxHORIZONTAL);
    auto* left = new wxBoxSizer(wxHORIZONTAL);
    auto* centre = new wxBoxSizer(wxHORIZONTAL);
    auto* right = new wxBoxSizer(wxHORIZONTAL);
    // Takes up the spare width, pushing the meter and buttons to the right edge.
    right->AddStretchSpacer(1);

    // Glyph literals are UTF-8 and go through FromUTF8, since a plain char conversion depends on
    // the current locale.
    w.sidebarButton =
        MakeBarButton(w.panel, wxString::FromUTF8(GLYPH_MENU), wxSize(52, 44), theme, "Toggle sidebar", 18);
    left->Add(w.sidebarButton, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);

    w.title = new wxStaticText(w.panel, wxID_ANY, "Corvantis");
    w.title->SetForegroundColour(theme.text);
    SetPointSize(w.title, 15, wxFONTWEIGHT_BOLD);
    left->Add(w.title, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);

    w.modelPill = new wxPanel(w.panel, wxID_ANY);
    w.modelPill->SetBackgroundColour(theme.headerBackground);
    SetHand(w.modelPill);
    auto* pill = new wxBoxSizer(wxHORIZONTAL);
    // One font for the brackets, model name and thinking mode, so the pill reads as a single line
    // of text.
    const wxFont pillFont = MakeMonospaceFont("Consolas", 12);

    w.pillOpen = MakePillText(w.modelPill, "[", theme.mutedText, pillFont);
    pill->Add(w.pillOpen, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);

    w.statusDot = new StatusDot(w.modelPill, wxID_ANY, wxDefaultPosition, wxSize(10, 10));
    SetHand(w.statusDot);
    pill->Add(w.statusDot, 0, wxALIGN_CENTER_VERTICAL, 0);

    // The fixed width and wxST_NO_AUTORESIZE stop a new model name from resizing the pill. A name
    // too long for it loses its middle, so its start and end stay readable.
    w.modelLabel = new wxStaticText(w.modelPill, wxID_ANY, "loading...", wxDefaultPosition, wxSize(96, -1),
                                    wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
    w.modelLabel->SetForegroundColour(theme.text);
    w.modelLabel->SetFont(pillFont);
    SetHand(w.modelLabel);
    pill->Add(w.modelLabel, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 6);

    // Reserved for the tool protocol; the window names it in the pill's tooltip instead.
    w.protocolLabel = new wxStaticText(w.modelPill, wxID_ANY, "native", wxDefaultPosition, wxSize(64, -1),
                                       wxST_NO_AUTORESIZE);
    w.protocolLabel->SetForegroundColour(theme.mutedText);
    SetPointSize(w.protocolLabel, 10, wxFONTWEIGHT_NORMAL);
    // The minimum is set explicitly so the 64 pixels do not depend on the label, which is emptied
    // next.
    w.protocolLabel->SetMinSize(wxSize(64, -1));
    w.protocolLabel->SetLabel("");
    // A hidden window takes no room in its sizer, so the pill closes up around it. Showing it
    // again needs a new layout.
    w.protocolLabel->Hide();
    pill->Add(w.protocolLabel, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 8);

    w.thinkingPill =
        MakePillText(w.modelPill, wxString::FromUTF8(GLYPH_MIDDLE_DOT " Auto"), theme.mutedText, pillFont);
    w.thinkingPill->SetName("Thinking mode for this conversation");
    w.thinkingPill->SetToolTip(kThinkingTooltip);
    pill->Add(w.thinkingPill, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 8);

    w.pillClose = MakePillText(w.modelPill, "]", theme.mutedText, pillFont);
    pill->Add(w.pillClose, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
    // The panel takes ownership of the sizer and places the parts added so far.
    w.modelPill->SetSizer(pill);
    centre->Add(w.modelPill, 0, wxALIGN_CENTER_VERTICAL, 0);

    // Sized from its widest text so the bar does not jump as the numbers change.
    w.contextMeter = new wxStaticText(w.panel, wxID_ANY,
                                      wxString::FromUTF8("ctx 888.8k/888.8k " GLYPH_MIDDLE_DOT "elided"),
                                      wxDefaultPosition, wxSize(190, -1), wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
    w.contextMeter->SetForegroundColour(theme.mutedText);
    w.contextMeter->SetBackgroundColour(theme.headerBackground);
    w.contextMeter->SetFont(MakeMonospaceFont("Consolas", 10));
    // Keeps the 190 pixels reserved once the sample text is cleared. Right alignment then holds
    // shorter texts against the button beside the meter.
    w.contextMeter->SetMinSize(wxSize(190, -1));
    w.contextMeter->SetLabel("");
    // While hidden, the meter gives its width back to the spacer; after showing it, the panel must
    // be laid out again.
    w.contextMeter->Hide();
    right->Add(w.contextMeter, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);

    w.newChatButton = MakeBarButton(w.panel, "+", wxSize(48, 44), theme, "New Chat (Ctrl+N)", 22);
    right->Add(w.newChatButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);

    // wxBU_NOTEXT keeps "Settings" as the label without drawing it, so only the cogwheel is
    // visible. FromDIP scales the size with the display where the platform works in physical
    // pixels: at 200 % the button becomes 104 x 88.
    w.settingsButton =
        new wxButton(w.panel, wxID_ANY, "Settings", wxDefaultPosition, w.panel->FromDIP(wxSize(52, 44)),
                     wxBORDER_NONE | wxBU_NOTEXT, wxDefaultValidator, "Settings");
    w.settingsButton->SetToolTip("Settings");
    // Needed at build time too, because the button is created without a bitmap.
    ApplySettingsButtonTheme(w.settingsButton, theme);
    SetHand(w.settingsButton);
    right->Add(w.settingsButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 2);

    w.aboutButton =
        MakeBarButton(w.panel, wxString::FromUTF8(GLYPH_INFO), wxSize(48, 44), theme, "About Corvantis", 18);
    right->Add(w.aboutButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);

    // Equal side proportions keep the pill centred whatever the sides hold.
    root->Add(left, 1, wxEXPAND);
    // Room on both sides, so at the window's smallest the pill never touches
    // the title or the meter.
    root->Add(centre, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 12);
    // With a bar 1000 pixels wide and a centre of 300 including its margins, each side gets 350.
    // This holds as long as the contents of both sides fit into their share.
    root->Add(right, 1, wxEXPAND);
    w.panel->SetSizer(root);
    sizer->Add(w.panel, 0, wxEXPAND);

    // A child of the parent, not of the bar, so it lies below the panel in the caller's sizer. Its
    // height is fixed at one pixel and wxEXPAND stretches the width.
    w.separator = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, 1));
    w.separator->SetBackgroundColour(theme.border);
    sizer->Add(w.separator, 0, wxEXPAND);
    return w;
}

// Can be called again whenever the theme changes; a null button is ignored.
void ApplySettingsButtonTheme(wxAnyButton* button, const ThemeData& theme) {
    if (!button) return;
    const CogwheelColours colours = CogwheelColoursForTheme(theme);
    button->SetBackgroundColour(theme.headerBackground);
    button->SetForegroundColour(theme.mutedText);
    // Each state has its own bitmap drawn in a theme colour, so all five are replaced together.
    // One left out would keep showing the previous theme's colour in that state.
    button->SetBitmap(MakeCogwheelBitmap(colours.normal), wxLEFT);
    button->SetBitmapCurrent(MakeCogwheelBitmap(colours.hover));
    button->SetBitmapFocus(MakeCogwheelBitmap(colours.focus));
    button->SetBitmapPressed(MakeCogwheelBitmap(colours.pressed));
    button->SetBitmapDisabled(MakeCogwheelBitmap(colours.disabled));
    button->SetBitmapMargins(0, 0);
    button->Refresh();
}
