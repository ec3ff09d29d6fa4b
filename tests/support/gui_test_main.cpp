// Window test main: a real wxApp on the X display; tests run inside it and
// pump its events with cvtest::PumpEvents.
#include <gtest/gtest.h>

#include <clocale>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/log.h>

#include "tests/support/gui_test.h"
#include "platform/worker_count.h"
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
    std::setlocale(LC_ALL, "C");
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display (ctest discovers them that way).
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    wxDisableAsserts();
    wxApp::SetInstance(new TestApp);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) return 2;
    if (!wxTheApp->CallOnInit()) return 2;
    wxLog::SetLogLevel(wxLOG_Warning);
    int rc = RUN_ALL_TESTS();
    platform::WaitForWorkers(5000);
    wxTheApp->OnExit();
    wxEntryCleanup();
    return rc;
}
