// Main of the window tests: a real application object derived from MyApp,
// so MyFrame finds its state and model service where it always does. Each
// test creates those two itself (inside its own temporary home) and drops
// them at its end.
#include <wx/app.h>

#include "app/my_app.h"
#include "tests/support/gui_test.h"
#include "tests/support/test_app.h"

MyApp& wxGetApp() {
    return *static_cast<MyApp*>(wxApp::GetInstance());
}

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

int main(int argc, char** argv) {
    return cvtest::RunTestsInApp(argc, argv, [] { return new cvtest::TestApp<MyApp>; });
}
