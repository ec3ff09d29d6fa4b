// The persistent Python session under Debian's interpreter: the frame round
// trip of "x = 1 + 1" on a live session (median of 200) beside starting and
// reaping `python3 -X utf8 -B -u -c "x = 1 + 1"` (median of 20; goal: the
// round trip at most 0.1 times that, which a reader that sleeps between
// looks would miss), and a session's start to its answered handshake
// (median of 20; goal: at most 2 times the same reference). The medians and
// their ratios are printed together at the end.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/startup_tables.h"
#include "bench/python_line_reference.h"
#include "tests/support/bench_main.h"
#include "tests/support/bench_process.h"
#include "tests/support/temp_home.h"
#include "tools/exec/output_capture.h"
#include "tools/exec/py_kernel_launcher.h"
#include "tools/exec/py_session.h"

namespace {

std::unique_ptr<cvtest::TempHome> g_home;
std::vector<double> g_roundTrips;
std::vector<double> g_references;
std::vector<double> g_starts;

const PythonProgram kDebian{"python3", kDebianPython3};
const char kRequest[] = "{\"id\":1,\"op\":\"exec\",\"code\":\"x = 1 + 1\"}";

std::shared_ptr<PySession> StartSession(PyKernelLauncher& launcher, std::string& error) {
    PySessionStart start;
    start.programs = {kDebian};
    start.launcher = &launcher;
    return StartPySession(start, error);
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_SessionRoundTrip(benchmark::State& state) {
    static PyKernelLauncher launcher;
    static std::shared_ptr<PySession> session;
    std::string error;
    if (!session) session = StartSession(launcher, error);
    if (!session) return state.SkipWithError(error.c_str());
    for (auto _ : state) {
        std::string payload;
        const auto start = std::chrono::steady_clock::now();
        if (!WriteFrame(*session, kRequest, error)) return state.SkipWithError(error.c_str());
        const int code = ReadFrame(*session, nullptr, MonotonicSeconds() + 30, payload, error);
        const double seconds = Seconds(start);
        if (code != kPyFrameRead || payload.find("\"ok\": true") == std::string::npos)
            return state.SkipWithError(("no reply: " + error).c_str());
        state.SetIterationTime(seconds);
        g_roundTrips.push_back(seconds);
    }
}

void BM_InterpreterRunReference(benchmark::State& state) {
    cvbench::TimePythonLineReference(state, g_references);
}

void BM_SessionStart(benchmark::State& state) {
    static PyKernelLauncher launcher;
    for (auto _ : state) {
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        std::shared_ptr<PySession> session = StartSession(launcher, error);
        const double seconds = Seconds(start);
        if (!session) return state.SkipWithError(error.c_str());
        state.SetIterationTime(seconds);
        g_starts.push_back(seconds);
        session.reset();  // the release is not timed
    }
}

}  // namespace

BENCHMARK(BM_SessionRoundTrip)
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
BENCHMARK(BM_SessionStart)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    const int rc = cvtest::RunBenchmarksInTempHome(argc, argv, g_home);
    const double roundTrip = cvbench::MedianMs(g_roundTrips);
    const double reference = cvbench::MedianMs(g_references);
    const double start = cvbench::MedianMs(g_starts);
    if (reference > 0) {
        std::printf(
            "\nmedians (ms): round trip %.3f (n=%zu), session start %.3f (n=%zu), "
            "interpreter run reference %.3f (n=%zu)\n",
            roundTrip, g_roundTrips.size(), start, g_starts.size(), reference, g_references.size());
        std::printf("round trip / reference = %.4f (goal <= 0.1)\n", roundTrip / reference);
        std::printf("session start / reference = %.3f (goal <= 2)\n", start / reference);
    }
    return rc;
}
