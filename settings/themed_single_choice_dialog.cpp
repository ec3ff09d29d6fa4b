/*
 * Shows a list whose selection drives two things: whether OK is enabled and which detail line
 * appears below. User clicks, and deletions through the Delete key, both end in UpdateOkState and
 * UpdateDetail, which read the selection afresh from the list. The list entries and m_details are
 * parallel by index, so a deletion removes the same index from both.
 */
#include "settings/themed_single_choice_dialog.h"

#include <algorithm>
#include <utility>

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "settings/themed_dialog_frame.h"

namespace {
constexpr int kDetailWrap = 560;
}

CvThemedSingleChoiceDialog::CvThemedSingleChoiceDialog(wxWindow* parent, const ThemeData& theme,
                                                       const wxString& caption, const wxString& message,
                                                       const wxArrayString& choices, const wxString& okLabel)
    : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_theme(theme) {
    themed_dialog::PrepareDialog(this, m_theme);
    wxBoxSizer* sizer = themed_dialog::BeginLayout(this, m_theme, message);

    m_list = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(560, 210), choices,
                           wxLB_SINGLE | wxBORDER_SIMPLE);
    m_list->SetBackgroundColour(m_theme.inputBackground);
    m_list->SetForegroundColour(m_theme.text);
    sizer->Add(m_list, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);

    m_detailLabel = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                     wxSize(kDetailWrap, 34), wxST_NO_AUTORESIZE);
    m_detailLabel->SetForegroundColour(m_theme.mutedText);
    sizer->Add(m_detailLabel, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);
    // Hidden before the layout is finished, so a dialog without details reserves no room for the
    // line.
    m_detailLabel->Hide();

    m_okButton = themed_dialog::FinishLayout(this, sizer, m_theme, okLabel, wxSize(620, 360));

    // Selecting from code sends no list event, hence the explicit UpdateOkState after it. An empty
    // list has no selection and leaves OK disabled.
    if (m_list->GetCount() > 0) m_list->SetSelection(0);
    UpdateOkState();

    m_list->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) {
        UpdateOkState();
        UpdateDetail();
    });
    m_list->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) {
        // A double click counts as OK, under the same condition as the button.
        if (m_okButton && m_okButton->IsEnabled()) EndDialog(wxID_OK);
    });
    // On the dialog, so Delete works whichever child has the focus.
    Bind(wxEVT_CHAR_HOOK, &CvThemedSingleChoiceDialog::OnListKey, this);
    Bind(wxEVT_SHOW, &CvThemedSingleChoiceDialog::OnShow, this);
}

int CvThemedSingleChoiceDialog::GetSelection() const {
    return m_list->GetSelection();
}

void CvThemedSingleChoiceDialog::SetDetails(const wxArrayString& details) {
    m_details = details;
    // Shown before UpdateDetail, which does nothing while the label is hidden. Layout then takes
    // the line's height from the list, the one item that stretches.
    m_detailLabel->Show();
    Layout();
    UpdateDetail();
}

void CvThemedSingleChoiceDialog::SetDeleteHandler(DeleteHandler onDelete) {
    m_onDelete = std::move(onDelete);
}

void CvThemedSingleChoiceDialog::UpdateOkState() {
    if (m_okButton) m_okButton->Enable(m_list->GetSelection() != wxNOT_FOUND);
}

void CvThemedSingleChoiceDialog::UpdateDetail() {
    if (!m_detailLabel || !m_detailLabel->IsShown()) return;
    const int selection = m_list->GetSelection();
    // Fewer details than choices is allowed: an entry past the end of m_details gets an empty
    // line.
    const bool has = selection != wxNOT_FOUND && static_cast<size_t>(selection) < m_details.size();
    m_detailLabel->SetLabel(has ? m_details[selection] : wxString());
    m_detailLabel->Wrap(kDetailWrap);
}

void CvThemedSingleChoiceDialog::OnListKey(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    const int selection = m_list ? m_list->GetSelection() : wxNOT_FOUND;
    if ((key != WXK_DELETE && key != WXK_NUMPAD_DELETE) || !m_list || !m_onDelete ||
        selection == wxNOT_FOUND) {
        // Skipping passes the key on to the focused control; without a handler or a selection,
        // Delete keeps its ordinary meaning there.
        event.Skip();
        return;
    }
    // The handler may show message boxes or change files; the list changes
    // only once it agreed.
    if (!m_onDelete(selection, m_list->GetString(selection))) return;
    m_list->Delete(selection);
    if (static_cast<size_t>(selection) < m_details.size()) m_details.RemoveAt(selection);
    const int count = static_cast<int>(m_list->GetCount());
    // Deleting index 1 of 4 selects index 1 again, the entry that moved up. Deleting index 3 of 4
    // leaves 3 entries, so min(3, 2) selects the new last one.
    if (count > 0) m_list->SetSelection(std::min(selection, count - 1));
    UpdateOkState();
    UpdateDetail();
}

void CvThemedSingleChoiceDialog::OnShow(wxShowEvent& event) {
    event.Skip();
    if (!event.IsShown()) return;
    // Deferred through the event queue so the list takes the focus after the show event has been
    // handled.
    CallAfter([this] { m_list->SetFocus(); });
}
