#pragma once

// What the two connection lists share: the intro, a three-column report
// list, the row of Add, Edit, Delete and Close under it with their colours,
// Edit and Delete offered only for a selected row, and Close (also Escape
// and the close box) ending the dialog with 5001. Each dialog adds its own
// rows and commands.

#include <array>

#include <wx/string.h>

class wxButton;
class wxDialog;
class wxListCtrl;
class wxSizer;
struct ThemeData;

struct ListDialogColumn {
    const char* title;
    int width;
};

struct ListDialogParts {
    wxListCtrl* list = nullptr;
    wxButton* add = nullptr;
    wxButton* edit = nullptr;
    wxButton* remove = nullptr;
    wxButton* close = nullptr;
};

// Adds the intro wrapped at `introWidth`, the list and the button row to
// `root`. `add` and `edit` are the dialog's own primary buttons; Delete
// gets `deleteId`, Close wxID_CLOSE, which ends the dialog.
ListDialogParts AddListDialogBody(wxDialog& dialog, wxSizer& root, const ThemeData& theme,
                                  const wxString& intro, int introWidth, int listId,
                                  const std::array<ListDialogColumn, 3>& columns, wxButton* add,
                                  wxButton* edit, int deleteId);

// The dialog, its list and the four buttons in the theme's colours.
void ApplyListDialogTheme(wxDialog& dialog, const ListDialogParts& parts, const ThemeData& theme);

// Edit and Delete need a selected row.
void UpdateListDialogButtons(const ListDialogParts& parts);

// Once the dialog is filled: Close is the default and Escape's answer, the
// dialog grows to its content and centres on its parent.
void FinishListDialog(wxDialog& dialog, const ListDialogParts& parts);
