/*
 * Builds a dialog in three steps that must run in order: colours and font first, then a vertical
 * sizer opening with the message, then, once the caller has added its own controls to that sizer,
 * the divider, buttons and final sizing. The sizer is handed back and forth between caller and
 * helpers, and nothing is kept here between calls.
 */
#include "settings/themed_dialog_frame.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "settings/dark_title_bar.h"
#include "settings/themed_dialog_border.h"
#include "settings/themed_controls.h"

namespace themed_dialog {

namespace {
constexpr int kBorder = 12;
}

void PrepareDialog(wxDialog* dialog, const ThemeData& theme) {
    dialog->SetBackgroundColour(theme.dialogBackground);
    wxFont font = dialog->GetFont();
    font.SetPointSize(11);
    dialog->SetFont(font);
}

wxBoxSizer* BeginLayout(wxDialog* dialog, const ThemeData& theme, const wxString& message) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* label = new wxStaticText(dialog, wxID_ANY, message);
    label->SetForegroundColour(theme.text);
    sizer->Add(label, 0, wxALL, kBorder);
    return sizer;
}

wxButton* FinishLayout(wxDialog* dialog, wxBoxSizer* sizer, const ThemeData& theme, const wxString& okLabel,
                       const wxSize& minSize) {
    sizer->Add(MakeThemedPanel(dialog, theme), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kBorder);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer(1);
    wxButton* ok = MakeThemedDialogButton(dialog, okLabel, theme);
    ok->SetMinSize(wxSize(96, 32));
    row->Add(ok, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, kBorder);
    wxButton* cancel = MakeThemedDialogSecondaryButton(dialog, "Cancel", theme);
    cancel->SetMinSize(wxSize(96, 32));
    row->Add(cancel, 0, wxALIGN_CENTER_VERTICAL);
    sizer->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kBorder);

    KeepTextReadable(dialog);
    // The sizer has to be attached before the border is added, since KeepThemedBorder returns
    // early when the dialog has none.
    dialog->SetSizerAndFit(sizer);
    KeepThemedBorder(dialog, theme.border);
    dialog->SetMinSize(minSize);
    wxSize size = dialog->GetSize();
    // Grows only: a fitted 400x500 with a minimum of 620x360 becomes 620x500.
    size.IncTo(minSize);
    dialog->SetSize(size);
    GrowToFitContent(dialog);
    // Centred after the last size change, or the dialog would sit off centre.
    dialog->CentreOnParent(wxBOTH);

    dialog->SetAffirmativeId(wxID_OK);
    dialog->SetEscapeId(wxID_CANCEL);
    ok->SetDefault();
    // Realised only when first shown, and GTK resets the hint on every map.
    KeepDarkTitleBar(dialog, WantsDarkTitleBar(theme.name));
    return ok;
}

}  // namespace themed_dialog
