// Headless test main: the toolkit's base is initialised (string conversions,
// standard paths) but no display is opened.
#include <gtest/gtest.h>

#include <clocale>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "platform/worker_count.h"
#include "tests/support/assert_capture.h"
#include "tests/support/sanitizer_defaults.h"
#include "tests/support/temp_home.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C");
    ::testing::InitGoogleTest(&argc, argv);
    cvtest::InstallAssertHandler();
    int rc = 0;
    {
        wxInitializer init;
        if (!init.IsOk()) return 2;
        wxLog::SetLogLevel(wxLOG_Warning);
        // The initializer makes a console app object, not a wxApp.
        wxAppConsole::GetInstance()->SetAppName("Corvantis");
        cvtest::UseXdgLayout();
        rc = RUN_ALL_TESTS();
        platform::WaitForWorkers(5000);
    }
    // Asserts of the toolkit's clean-up count too.
    return cvtest::FinishWithAsserts(rc);
}
