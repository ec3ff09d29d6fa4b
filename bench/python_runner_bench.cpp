// The Python tools' overhead under Debian's interpreter: a one-line job from
// PythonExecutor::Start to its result event, beside spawning the same
// interpreter and script directly (goal: median at most 1.2 times the
// direct one); and 200 MB printed through the runner, beside the same
// script with its output into /dev/null (goals: time within 1.5 times,
// added peak memory under 16 MiB), through cat and through a reader that
// copies nothing. The runner alone on the one-line job tells the worker's
// share from the runner's.

#include <benchmark/benchmark.h>

#include <wx/app.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/events.h"
#include "bench/inspection_bench_support.h"
#include "tests/support/bench_main.h"
#include "tests/support/bench_process.h"
#include "tests/support/temp_home.h"
#include "tools/exec/python_executor.h"
#include "tools/exec/python_runner.h"

namespace {

std::unique_ptr<cvtest::TempHome> g_home;
const char kOneLine[] = "print('hello')\n";
// 200 MB in 1 MB writes, as a script that prints a lot does it.
const char kFlood[] =
    "import sys\nline = 'x' * 1048575 + '\\n'\nfor _ in range(200): sys.stdout.write(line)\n";

std::string Script(const char* name, const char* text) {
    const std::string path = g_home->Sub(name);
    cvtest::WriteFile(path, text);
    return path;
}

std::vector<PythonProgram> Debian() {
    return ChoosePythonPrograms(kDebianPython3);
}

void BM_ExecutorOneLine(benchmark::State& state) {
    const std::string script = Script("one.py", kOneLine);
    wxEvtHandler owner;
    auto alive = std::make_shared<bool>(true);
    int exitCode = -1;
    std::string out;
    bool done = false;
    owner.Bind(EVT_PYTHON_RESULT, [&](wxCommandEvent& event) {
        PythonRunResult result;
        if (TakePythonRunResult(event, result)) {
            exitCode = result.exitCode;
            out = result.stdoutText;
        }
        done = true;
    });
    PythonExecutor::Parts parts;
    parts.owner = &owner;
    parts.ownerAlive = alive;
    parts.programs = Debian;
    parts.body = [script](const PythonJob& job, PythonRunResult& result) {
        RunFirstPythonCommand(job.limits, FindPythonInterpreter(job.programs, script, {}), job.workingDir,
                              result);
    };
    PythonExecutor executor(std::move(parts));
    for (auto _ : state) {
        done = false;
        const auto start = std::chrono::steady_clock::now();
        if (!executor.Start("python_run_script", "", "", 0, 30000, ""))
            return state.SkipWithError("the executor did not start");
        while (!done) {
            wxAppConsole::GetInstance()->ProcessPendingEvents();
            if (!done) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        while (executor.Busy()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ClearAliveFlag(alive);
    if (exitCode != 0 || out != "hello\n") state.SkipWithError("the job did not print its line");
}

// The runner alone, without the worker thread and the event: where the
// executor's time goes.
void BM_RunnerOneLine(benchmark::State& state) {
    const std::string script = Script("one.py", kOneLine);
    for (auto _ : state) {
        PythonProcessLimits limits;
        PythonRunResult result;
        const auto start = std::chrono::steady_clock::now();
        RunFirstPythonCommand(limits, FindPythonInterpreter(Debian(), script, {}), "", result);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (result.exitCode != 0) return state.SkipWithError("the job did not run");
    }
}

void BM_DirectOneLine(benchmark::State& state) {
    const std::string script = Script("one.py", kOneLine);
    const std::vector<std::string> argv =
        PythonCommandArgv(FindPythonInterpreter(Debian(), script, {}).front());
    for (auto _ : state) state.SetIterationTime(cvtest::TimeChildProcess(state, argv, nullptr));
}

void BM_RunnerFlood(benchmark::State& state) {
    const std::string script = Script("flood.py", kFlood);
    PythonRunResult last;
    double seconds = 0;
    auto run = [&] {
        PythonProcessLimits limits;
        limits.timeoutMs = 120000;
        PythonRunResult result;
        const auto start = std::chrono::steady_clock::now();
        RunFirstPythonCommand(limits, FindPythonInterpreter(Debian(), script, {}), "", result);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        last = std::move(result);
    };
    for (auto _ : state) {
        run();
        state.SetIterationTime(seconds);
    }
    if (last.exitCode != 0 || !last.truncated || last.stdoutText.size() != kPythonStreamCap)
        return state.SkipWithError("the flood did not run whole");
    state.counters["peak_added_MB"] = cvbench::PeakAddedMb(run);
}

void BM_FloodIntoDevNullReference(benchmark::State& state) {
    const std::string script = Script("flood.py", kFlood);
    const std::vector<std::string> argv =
        PythonCommandArgv(FindPythonInterpreter(Debian(), script, {}).front());
    for (auto _ : state) {
        const cvbench::ReferenceRun run = cvbench::RunReference(argv);
        if (!run.ok) return state.SkipWithError("the interpreter failed");
        state.SetIterationTime(run.seconds);
    }
}

// The same flood through one pipe read by cat: what any reader of a pipe
// pays over a writer into /dev/null on this machine, whatever it does.
void BM_FloodThroughCatReference(benchmark::State& state) {
    const std::string script = Script("flood.py", kFlood);
    const std::string line = std::string(kDebianPython3) + " -X utf8 -B -u " + script + " | cat";
    for (auto _ : state) {
        const cvbench::ReferenceRun run = cvbench::RunReference({"sh", "-c", line});
        if (!run.ok) return state.SkipWithError("the interpreter failed");
        state.SetIterationTime(run.seconds);
    }
}

// The same flood into a reader that splices the pipe's pages into /dev/null
// and copies nothing: the least any capture through a pipe can cost.
void BM_FloodThroughPipeFloorReference(benchmark::State& state) {
    const std::string script = Script("flood.py", kFlood);
    const std::string line =
        std::string(kDebianPython3) + " -X utf8 -B -u " + script + " | '" CV_PIPE_FLOOR_READER "'";
    for (auto _ : state) {
        const cvbench::ReferenceRun run = cvbench::RunReference({"sh", "-c", line});
        if (!run.ok) return state.SkipWithError("the interpreter failed");
        state.SetIterationTime(run.seconds);
    }
}

}  // namespace

BENCHMARK(BM_ExecutorOneLine)
    ->UseManualTime()
    ->Iterations(50)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunnerOneLine)
    ->UseManualTime()
    ->Iterations(50)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectOneLine)
    ->UseManualTime()
    ->Iterations(50)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunnerFlood)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloodIntoDevNullReference)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloodThroughCatReference)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloodThroughPipeFloorReference)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return cvtest::RunBenchmarksInTempHome(argc, argv, g_home);
}
