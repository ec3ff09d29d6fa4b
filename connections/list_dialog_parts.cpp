/*
 * Supplies the shared frame of dialogs made of an intro, a three-column list and a button row.
 * AddListDialogBody comes first and returns the control pointers that the other functions take.
 * Theming follows once the dialog's own extra controls exist, and FinishListDialog comes last,
 * when the list is filled. UpdateListDialogButtons can be called again whenever the selection
 * changes.
 */
#include "connections/list_dialog_parts.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/theme_data.h"
#include "connections/list_selection.h"
#include "settings/dark_title_bar.h"
#include "settings/themed_controls.h"

// Appends to `root` without installing it as the dialog's sizer, so the caller can add more below
// and call SetSizer itself. `add` and `edit` arrive already created and must be children of
// `dialog`, as they are laid out in its sizer.
ListDialogParts AddListDialogBody(wxDialog& dialog, wxSizer& root, const ThemeData& theme,
                                  const wxString& intro, int introWidth, int listId,
                                  const std::array<ListDialogColumn, 3>& columns, wxButton* add,
                                  wxButton* edit, int deleteId) {
    auto* introText = new wxStaticText(&dialog, wxID_ANY, intro);
    introText->Wrap(introWidth);
    root.Add(introText, 0, wxALL, 12);

    ListDialogParts parts;
    parts.list = new wxListCtrl(&dialog, listId, wxDefaultPosition, wxDefaultSize,
                                wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES);
    for (const ListDialogColumn& column : columns)
        parts.list->AppendColumn(column.title, wxLIST_FORMAT_LEFT, column.width);
    // Proportion 1 makes the list take the spare height when the dialog is resized.
    root.Add(parts.list, 1, wxEXPAND | wxLEFT | wxRIGHT, 12);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    parts.add = add;
    parts.edit = edit;
    buttons->Add(add, 0, wxRIGHT | wxALIGN_CENTER_VERTICAL, 10);
    buttons->Add(edit, 0, wxRIGHT | wxALIGN_CENTER_VERTICAL, 10);
    parts.remove = MakeFlatButton(&dialog, deleteId, "Delete", theme.danger, theme.dangerText);
    buttons->Add(parts.remove, 0, wxALIGN_CENTER_VERTICAL);
    buttons->AddStretchSpacer();
    parts.close = MakeSecondaryButton(&dialog, wxID_CLOSE, "Close", theme);
    buttons->Add(parts.close, 0, wxALIGN_CENTER_VERTICAL);
    root.Add(buttons, 0, wxEXPAND | wxALL, 12);
    // The lambda captures the pointer by value; the handler is bound to that same dialog and goes
    // away with it.
    wxDialog* owner = &dialog;
    dialog.Bind(
        wxEVT_BUTTON, [owner](wxCommandEvent&) { owner->EndModal(wxID_CLOSE); }, wxID_CLOSE);
    return parts;
}

void ApplyListDialogTheme(wxDialog& dialog, const ListDialogParts& parts, const ThemeData& theme) {
    dialog.SetBackgroundColour(theme.dialogBackground);
    parts.list->SetBackgroundColour(theme.inputAreaBackground);
    parts.list->SetForegroundColour(theme.text);
    ApplyThemeColoursRecursive(&dialog, theme.text, theme.inputBackground, theme.text);
    // Button colours are set after the recursive pass, so the accent and danger colours are the
    // last ones applied.
    for (wxButton* button : {parts.add, parts.edit}) {
        button->SetBackgroundColour(theme.accent);
        button->SetForegroundColour(theme.accentText);
    }
    parts.remove->SetBackgroundColour(theme.danger);
    parts.remove->SetForegroundColour(theme.dangerText);
    parts.close->SetBackgroundColour(theme.dialogBackground);
    parts.close->SetForegroundColour(theme.mutedText);
    KeepTextReadable(&dialog);
    KeepDarkTitleBar(&dialog, WantsDarkTitleBar(theme.name));
}

// Edit and Delete need a selected row; row 0 counts, hence the test for 0 or more. Add and Close
// are left alone.
void UpdateListDialogButtons(const ListDialogParts& parts) {
    const bool selected = FirstSelectedRow(*parts.list) >= 0;
    parts.edit->Enable(selected);
    parts.remove->Enable(selected);
}

void FinishListDialog(wxDialog& dialog, const ListDialogParts& parts) {
    UpdateListDialogButtons(parts);
    parts.close->SetDefault();
    // Sends Escape and the close box through the Close button, so they end the dialog with
    // wxID_CLOSE, not wxID_CANCEL.
    dialog.SetEscapeId(wxID_CLOSE);
    // Growing comes before centring, so that the position is worked out from the final size.
    GrowToFitContent(&dialog);
    dialog.CentreOnParent();
}
