// Window test main: a real wxApp on the X display; tests run inside it and
// pump its events with cvtest::PumpEvents.
#include <wx/app.h>
#include <wx/image.h>

#include "tests/support/gui_test.h"
#include "tests/support/sanitizer_defaults.h"
#include "tests/support/temp_home.h"

namespace {

class TestApp : public wxApp {
public:
    bool OnInit() override {
        SetAppName("Corvantis");
        SetAppDisplayName("Corvantis");
        cvtest::UseXdgLayout();
        wxInitAllImageHandlers();
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    return cvtest::RunTestsInApp(argc, argv, [] { return new TestApp; });
}
