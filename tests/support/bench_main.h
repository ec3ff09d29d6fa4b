#pragma once

// Main of a benchmark that needs the toolkit's base and a private home:
// headless, C locale, XDG layout, everything written below a temporary HOME
// that `home` points to while the benchmarks run.

#include <clocale>
#include <functional>
#include <memory>

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "tests/support/temp_home.h"

namespace cvtest {

// `beforeHomeGoes` (when set) runs after the benchmarks, while the toolkit and
// the home are still there: what the benchmarks kept alive ends in it.
inline int RunBenchmarksInTempHome(int argc, char** argv, std::unique_ptr<TempHome>& home,
                                   const std::function<void()>& beforeHomeGoes = nullptr) {
    std::setlocale(LC_ALL, "C");
    benchmark::Initialize(&argc, argv);
    wxInitializer init;
    if (!init.IsOk()) return 2;
    wxLog::SetLogLevel(wxLOG_Warning);
    // The initializer makes a console app object, not a wxApp.
    wxAppConsole::GetInstance()->SetAppName("Corvantis");
    home = std::make_unique<TempHome>();
    UseXdgLayout();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (beforeHomeGoes) beforeHomeGoes();
    home.reset();
    return 0;
}

}  // namespace cvtest
