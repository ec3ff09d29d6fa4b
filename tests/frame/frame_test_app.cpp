// Main of the window tests: a real application object derived from MyApp,
// so MyFrame finds its state and model service where it always does. Each
// test creates those two itself (inside its own temporary home) and drops
// them at its end.
#include <gtest/gtest.h>

#include <clocale>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/log.h>

#include "app/my_app.h"
#include "tests/support/temp_home.h"

MyApp& wxGetApp() { return *static_cast<MyApp*>(wxApp::GetInstance()); }

// Under the sanitizers (the listing run included): GTK, GLib, fontconfig and
// wx run uninstrumented code and helper threads the thread sanitizer cannot
// follow, and keep caches until the process ends. Our own code is still
// judged in full.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libglib-2.0.so\nleak:libdbus-1.so\n";
}

namespace {

class FrameTestApp : public MyApp {
public:
    bool OnInit() override {
        SetAppName("Corvantis");
        SetAppDisplayName("Corvantis");
        cvtest::UseXdgLayout();
        wxInitAllImageHandlers();
        return true;
    }
    int OnExit() override { return wxApp::OnExit(); }
};

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C");
    ::testing::InitGoogleTest(&argc, argv);
    wxDisableAsserts();
    wxApp::SetInstance(new FrameTestApp);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) return 2;
    if (!wxTheApp->CallOnInit()) return 2;
    wxLog::SetLogLevel(wxLOG_Warning);
    int rc = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return rc;
}
