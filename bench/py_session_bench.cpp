// A py call through the session manager under Debian's interpreter:
// "x = 1 + 1" on a live session, from RunAsync to its posted result handled
// in a console event loop (median of 200), beside starting and reaping
// `python3 -X utf8 -B -u -c "x = 1 + 1"` (median of 20; goal: the call at
// most 0.1 times that), and a workspace's first call, the session's start
// included (median of 20; goal: at most 2 times the same reference). The
// medians and their ratios are printed together at the end.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <wx/evtloop.h>

#include "app/events.h"
#include "app/startup_tables.h"
#include "bench/python_line_reference.h"
#include "tests/support/bench_main.h"
#include "tests/support/bench_process.h"
#include "tests/support/temp_home.h"
#include "tools/core/py_session_result.h"
#include "tools/exec/python_session_manager.h"

namespace {

std::unique_ptr<cvtest::TempHome> g_home;
std::vector<double> g_calls;
std::vector<double> g_references;
std::vector<double> g_firstCalls;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A window's worth of manager: results end the running event loop.
class Window {
public:
    Window() {
        owner.Bind(EVT_PYTHON_SESSION_RESULT, [this](wxCommandEvent& event) {
            const auto record = TakeClientData<PySessionResultClientData>(event);
            ok = record && record->Result().ok;
            error = record ? record->Result().stderrText : "no record";
            if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->Exit();
        });
        PythonSessionManager::Parts parts;
        parts.owner = &owner;
        parts.alive = alive;
        parts.programs = [] { return ChoosePythonPrograms(kDebianPython3); };
        manager = std::make_unique<PythonSessionManager>(std::move(parts));
    }
    ~Window() {
        manager.reset();
        ClearAliveFlag(alive);
    }

    // One call to its handled result; false when it failed.
    bool Call(const std::string& workspace) {
        if (!manager->RunAsync("x = 1 + 1", workspace, 0)) {
            error = "RunAsync refused";
            return false;
        }
        wxConsoleEventLoop loop;
        wxEventLoopActivator active(&loop);
        loop.Run();
        return ok;
    }

    wxEvtHandler owner;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    std::unique_ptr<PythonSessionManager> manager;
    bool ok = false;
    std::string error;
};

std::unique_ptr<Window> g_window;

Window& TheWindow() {
    if (!g_window) g_window = std::make_unique<Window>();
    return *g_window;
}

void BM_PyCallOnLiveSession(benchmark::State& state) {
    Window& window = TheWindow();
    const std::string workspace = g_home->Sub("live");
    cvtest::MakeDirs(workspace);
    // The session's start is not timed here.
    if (window.manager->SessionPid(workspace) == 0 && !window.Call(workspace))
        return state.SkipWithError(window.error.c_str());
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = window.Call(workspace);
        const double seconds = Seconds(start);
        if (!ok) return state.SkipWithError(window.error.c_str());
        state.SetIterationTime(seconds);
        g_calls.push_back(seconds);
    }
}

void BM_InterpreterRunReference(benchmark::State& state) {
    cvbench::TimePythonLineReference(state, g_references);
}

void BM_FirstCallOfWorkspace(benchmark::State& state) {
    Window& window = TheWindow();
    int n = 0;
    for (auto _ : state) {
        const std::string workspace = g_home->Sub("first" + std::to_string(n++));
        cvtest::MakeDirs(workspace);
        const auto start = std::chrono::steady_clock::now();
        const bool ok = window.Call(workspace);
        const double seconds = Seconds(start);
        if (!ok) return state.SkipWithError(window.error.c_str());
        state.SetIterationTime(seconds);
        g_firstCalls.push_back(seconds);
        window.manager->ResetSession(workspace);  // the release is not timed
    }
}

}  // namespace

BENCHMARK(BM_PyCallOnLiveSession)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(200)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpreterRunReference)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstCallOfWorkspace)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    const int rc = cvtest::RunBenchmarksInTempHome(argc, argv, g_home, [] { g_window.reset(); });
    const double call = cvbench::MedianMs(g_calls);
    const double reference = cvbench::MedianMs(g_references);
    const double first = cvbench::MedianMs(g_firstCalls);
    if (reference > 0) {
        std::printf(
            "\nmedians (ms): py call on a live session %.3f (n=%zu), first call of a workspace %.3f (n=%zu), "
            "interpreter run reference %.3f (n=%zu)\n",
            call, g_calls.size(), first, g_firstCalls.size(), reference, g_references.size());
        std::printf("py call / reference = %.4f (goal <= 0.1)\n", call / reference);
        std::printf("first call / reference = %.3f (goal <= 2)\n", first / reference);
    }
    return rc;
}
