#include <gtest/gtest.h>

#include <clocale>

#include <wx/app.h>
#include <wx/log.h>

#include <gtk/gtk.h>

#include "platform/worker_count.h"
#include "tests/support/assert_capture.h"
#include "tests/support/gui_test.h"

namespace cvtest {

int RunTestsInApp(int argc, char** argv, const std::function<wxApp*()>& makeApp) {
    std::setlocale(LC_ALL, "C");
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display (ctest discovers them that way).
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    InstallAssertHandler();
    InstallGtkCriticalHandler();
    wxApp::SetInstance(makeApp());
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) return 2;
    // The toolkit's fades and scroll animations run on frame-clock ticks
    // that can outlive the widget a test tears down (a critical from the
    // clock, not from our code); what a test checks never depends on them.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    if (!wxTheApp->CallOnInit()) return 2;
    wxLog::SetLogLevel(wxLOG_Warning);
    int rc = RUN_ALL_TESTS();
    // Detached workers must not outlive the toolkit.
    platform::WaitForWorkers(5000);
    wxTheApp->OnExit();
    wxEntryCleanup();
    return FinishWithAsserts(rc);
}

}  // namespace cvtest
