// The built-in helpers' overhead under Debian's interpreter: 50 python_health
// jobs through PythonExecutor with its own helper table (the script checked
// byte for byte on disk, the interpreter rows, the readers, the result
// event), beside spawning "/usr/bin/python3 -X utf8 -B -u python_health.py"
// directly on the same script. Goal: median within 1.25 times the direct
// one. Each row reports the median of its 50 runs as "median_ms"; the
// helper table and the script check alone tell where the time goes.

#include <benchmark/benchmark.h>

#include <wx/app.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/events.h"
#include "tests/support/bench_main.h"
#include "tests/support/bench_process.h"
#include "tests/support/temp_home.h"
#include "tools/exec/embedded_helper_scripts.h"
#include "tools/exec/python_executor.h"
#include "tools/exec/python_helper_dispatch.h"
#include "tools/exec/python_helper_workspace.h"

namespace {

std::unique_ptr<cvtest::TempHome> g_home;
// Fixes the iteration count, so each median below is taken over 50 samples.
constexpr int kJobs = 50;

using cvtest::Median;

// True only when the output has a python_executable field equal to Debian's interpreter path. It
// shows that the job ran and that no other Python was picked.
bool IsHealthReport(const std::string& out) {
    std::string executable;
    return ExtractJsonStringField(out, "python_executable", executable) && executable == kDebianPython3;
}

// Runs one job at a time: Start hands it over, the loop pumps pending events, and the bound
// handler stores the result and sets done.
void BM_ExecutorPythonHealth(benchmark::State& state) {
    wxEvtHandler owner;
    auto alive = std::make_shared<bool>(true);
    PythonRunResult last;
    bool done = false;
    owner.Bind(EVT_PYTHON_RESULT, [&](wxCommandEvent& event) {
        TakePythonRunResult(event, last);
        done = true;
    });
    PythonExecutor::Parts parts;
    parts.owner = &owner;
    parts.ownerAlive = alive;
    // Offers the same interpreter that the direct reference spawns, so that the two rows differ in
    // overhead and not in Python.
    parts.programs = [] { return ChoosePythonPrograms(kDebianPython3); };
    PythonExecutor executor(std::move(parts));
    const std::string work = g_home->Sub("work");
    cvtest::MakeDirs(work);
    std::vector<double> samples;
    for (auto _ : state) {
        // Must be reset before Start; left true from the previous job, it would end the wait at
        // once.
        done = false;
        const auto start = std::chrono::steady_clock::now();
        if (!executor.Start("python_health", "", work, 0, 0, ""))
            return state.SkipWithError("the executor did not start");
        while (!done) {
            wxAppConsole::GetInstance()->ProcessPendingEvents();
            // Sleeps only while the result is still due, so a finished job pays no extra pause.
            // The polling can add roughly 0.1 ms to a sample.
            if (!done) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The sample is taken before the wait for Busy() to clear, so what the executor still does
        // after its result is not timed.
        state.SetIterationTime(seconds);
        samples.push_back(seconds);
        while (executor.Busy()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // Cleared while owner still exists. The executor is declared after owner and so is destroyed
    // before it.
    ClearAliveFlag(alive);
    // Judges the last job only, once the timing is over.
    if (last.exitCode != 0 || !IsHealthReport(last.stdoutText))
        return state.SkipWithError("python_health did not report Debian's interpreter");
    // Samples are in seconds: a median of 0.042 is reported as 42.
    state.counters["median_ms"] = Median(samples) * 1000;
}

// The helper table alone, without the worker thread and the event: where
// the executor's time goes.
void BM_HelperTableAlone(benchmark::State& state) {
    // Fills in the job by hand, with the tool, folder and interpreter choice that
    // BM_ExecutorPythonHealth uses, and runs it on this thread.
    PythonJob job;
    job.tool = "python_health";
    job.workingDir = g_home->Sub("work");
    job.programs = ChoosePythonPrograms(kDebianPython3);
    std::vector<double> samples;
    PythonRunResult last;
    for (auto _ : state) {
        // A fresh result for each run, so nothing carries over from the one before. Creating it
        // and moving it to last are both outside the timed span.
        PythonRunResult result;
        const auto start = std::chrono::steady_clock::now();
        RunPythonHelperTool(job, result);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds);
        last = std::move(result);
    }
    if (last.exitCode != 0 || !IsHealthReport(last.stdoutText))
        return state.SkipWithError("python_health did not report Debian's interpreter");
    state.counters["median_ms"] = Median(samples) * 1000;
}

// The script check alone.
void BM_ScriptCheckAlone(benchmark::State& state) {
    // Null when no script is embedded under this name, hence the test before it is dereferenced.
    const std::string* text = EmbeddedHelperScript("python_health");
    std::string script;
    std::string error;
    // Timed by the library itself, with its own choice of iterations, so this row has no
    // median_ms.
    for (auto _ : state)
        if (!text || !EnsureHelperScript("python_health", *text, script, error))
            return state.SkipWithError("the helper script could not be written");
}

void BM_DirectPythonHealthReference(benchmark::State& state) {
    const std::string* text = EmbeddedHelperScript("python_health");
    std::string script;
    std::string error;
    // Puts the script in place before the loop and yields its path, so the samples hold only the
    // child process.
    if (!text || !EnsureHelperScript("python_health", *text, script, error))
        return state.SkipWithError("the helper script could not be written");
    const std::vector<std::string> argv = {kDebianPython3, "-X", "utf8", "-B", "-u", script};
    std::vector<double> samples;
    std::string out;
    for (auto _ : state) {
        const double seconds = cvtest::TimeChildProcess(state, argv, &out);
        state.SetIterationTime(seconds);
        samples.push_back(seconds);
    }
    // The same test as for the executor rows, so both sides are known to have produced the same
    // kind of report.
    if (!IsHealthReport(out)) return state.SkipWithError("python_health did not report Debian's interpreter");
    state.counters["median_ms"] = Median(samples) * 1000;
}

}  // namespace

// The time shown is the one passed to SetIterationTime, which leaves out the work between samples.
BENCHMARK(BM_ExecutorPythonHealth)->UseManualTime()->Iterations(kJobs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HelperTableAlone)->UseManualTime()->Iterations(kJobs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptCheckAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectPythonHealthReference)->UseManualTime()->Iterations(kJobs)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return cvtest::RunBenchmarksInTempHome(argc, argv, g_home);
}
