#pragma once

// A pick-one list in the current theme, shown through CvShowModalWithScrim,
// with an optional line of detail under the list for the selected entry and
// optional deletion of entries by the Delete key.

#include <functional>

#include <wx/arrstr.h>
#include <wx/dialog.h>

#include "app/theme_data.h"

class wxButton;
class wxKeyEvent;
class wxListBox;
class wxStaticText;

class CvThemedSingleChoiceDialog : public wxDialog {
public:
    // Index and text of the selected entry; true when it may leave the list.
    using DeleteHandler = std::function<bool(int, const wxString&)>;

    CvThemedSingleChoiceDialog(wxWindow* parent, const ThemeData& theme, const wxString& caption,
                               const wxString& message, const wxArrayString& choices,
                               const wxString& okLabel);

    // The selected index, or -1.
    int GetSelection() const;
    // One detail per choice, by index; shows the detail line. Call before
    // showing the dialog.
    void SetDetails(const wxArrayString& details);
    // Turns on deletion by the Delete key. A caller that keeps a list
    // parallel to the choices drops the same index inside the handler
    // before answering true, so GetSelection still indexes it.
    void SetDeleteHandler(DeleteHandler onDelete);

    wxListBox* List() const { return m_list; }
    wxStaticText* DetailLabel() const { return m_detailLabel; }
    wxButton* OkButton() const { return m_okButton; }

private:
    void UpdateOkState();
    void UpdateDetail();
    void OnListKey(wxKeyEvent& event);
    void OnShow(wxShowEvent& event);

    ThemeData m_theme;
    wxListBox* m_list = nullptr;
    wxStaticText* m_detailLabel = nullptr;
    wxArrayString m_details;
    wxButton* m_okButton = nullptr;
    DeleteHandler m_onDelete;
};
