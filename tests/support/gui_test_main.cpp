// Window test main: a real wxApp on the X display; tests run inside it and
// wait for what they need with cvtest::WaitUntil.
#include <wx/app.h>

#include "tests/support/gui_test.h"
#include "tests/support/sanitizer_defaults.h"
#include "tests/support/test_app.h"

int main(int argc, char** argv) {
    return cvtest::RunTestsInApp(argc, argv, [] { return new cvtest::TestApp<wxApp>; });
}
