/*
 * Builds a click event by hand and has the button's handlers run before returning.
 */
#include "tests/support/gui_test.h"

#include <wx/app.h>
#include <wx/button.h>

namespace cvtest {

void ClickButton(wxButton* button) {
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

}  // namespace cvtest
