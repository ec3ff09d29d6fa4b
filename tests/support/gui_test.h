#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include <wx/window.h>

#include "tests/support/wait_until.h"

class wxApp;
class wxButton;

namespace cvtest {

// The main of a window test executable: runs every test inside the
// application `makeApp` builds, on the X display.
int RunTestsInApp(int argc, char** argv, const std::function<wxApp*()>& makeApp);

// Sends the button's click event, as a press on it would.
void ClickButton(wxButton* button);

// The direct children of `parent` that are a `T`, in their order.
template <typename T>
std::vector<T*> ChildrenOf(wxWindow* parent) {
    std::vector<T*> found;
    for (wxWindow* child : parent->GetChildren())
        if (auto* typed = dynamic_cast<T*>(child)) found.push_back(typed);
    return found;
}

}  // namespace cvtest
