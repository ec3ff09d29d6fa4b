#pragma once

// What the model dialog tests share: labels read back as shown (wrapping
// undone), event pumping until a condition holds, and screenshots saved in
// the build folder.

#include <string>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/image.h>
#include <wx/stattext.h>

#include "app/path_helpers.h"
#include "tests/support/gui_test.h"
#include "tests/support/temp_home.h"
#include "tests/widgets/screen_grab.h"

namespace cvtest {

// The label's text with the line breaks of wrapping turned back into spaces.
inline std::string Shown(const wxStaticText* label) {
    std::string text = WxToUtf8(label->GetLabelText());
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

inline std::string Shown(const wxButton* button) {
    return WxToUtf8(button->GetLabelText());
}

// Grabs the shown window and saves it as <build>/screenshots/<name>.png.
inline wxImage SaveScreenshot(wxWindow* window, const std::string& name) {
    window->Raise();
    Settle();
    wxImage shot = GrabWindow(window);
    const std::string dir = CV_SHOT_DIR;
    MakeDirs(dir);
    if (shot.IsOk()) shot.SaveFile(dir + "/" + name + ".png", wxBITMAP_TYPE_PNG);
    return shot;
}

}  // namespace cvtest
