#pragma once

// The application object of a window test or window benchmark: `Base` (wxApp,
// or MyApp where MyFrame needs its state) under the product's names, with the
// standard paths in the XDG layout of the current (temporary) home. It skips
// the product's own start-up and shut-down: each test builds and drops the
// state it needs itself.

#include <wx/app.h>
#include <wx/image.h>

#include "tests/support/temp_home.h"

namespace cvtest {

template <typename Base>
class TestApp : public Base {
public:
    bool OnInit() override {
        this->SetAppName("Corvantis");
        this->SetAppDisplayName("Corvantis");
        UseXdgLayout();
        wxInitAllImageHandlers();
        return true;
    }
    int OnExit() override { return wxApp::OnExit(); }
};

}  // namespace cvtest
