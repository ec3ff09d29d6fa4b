#pragma once

// Row selection in the report lists of the connection dialogs.

#include <wx/listctrl.h>

// The first selected row, or -1.
inline long FirstSelectedRow(const wxListCtrl& list) {
    return list.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

// Selects and focuses `row` and scrolls it into view.
inline void SelectListRow(wxListCtrl& list, long row) {
    list.SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                      wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    list.EnsureVisible(row);
}
