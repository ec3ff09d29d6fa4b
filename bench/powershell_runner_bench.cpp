// The powershell tool's overhead, through the stand-in pwsh: `true` from
// CommandExecutor::Start to its result event, beside spawning the stand-in
// directly with the same arguments (goal: at most 1.5 times the direct
// median); and `yes x | head -c 200000000` through the runner, beside `sh -c`
// of it into /dev/null (goals: time within 1.5 times, added peak memory at
// most 12 MiB, at most 2 progress events a second), and beside the same
// flood read from a pipe by cat and by a reader that copies nothing.

#include <benchmark/benchmark.h>

#include <wx/app.h>
#include <wx/fileconf.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/app_config.h"
#include "app/events.h"
#include "bench/inspection_bench_support.h"
#include "tests/support/bench_main.h"
#include "tests/support/bench_process.h"
#include "tests/support/temp_home.h"
#include "tools/exec/command_executor.h"
#include "tools/exec/powershell_runner.h"

namespace {

std::unique_ptr<cvtest::TempHome> g_home;
const char kFlood[] = "yes x | head -c 200000000";

void BM_ExecutorTrue(benchmark::State& state) {
    {
        std::unique_ptr<wxFileConfig> config = OpenConfig();
        config->Write(kPowerShellPathSettingKey, wxString::FromUTF8(CV_PWSH_STANDIN));
        config->Flush();
    }
    wxEvtHandler owner;
    auto alive = std::make_shared<bool>(true);
    int exitCode = -1;
    bool done = false;
    owner.Bind(EVT_COMMAND_RESULT, [&](wxCommandEvent& event) {
        std::unique_ptr<wxClientData> owned(event.GetClientObject());
        event.SetClientObject(nullptr);
        exitCode = static_cast<CmdResultClientData*>(owned.get())->Result().exitCode;
        done = true;
    });
    CommandExecutor executor(&owner, alive);
    for (auto _ : state) {
        done = false;
        const auto start = std::chrono::steady_clock::now();
        if (!executor.Start("true", "", 0, "")) return state.SkipWithError("the executor did not start");
        while (!done) {
            wxAppConsole::GetInstance()->ProcessPendingEvents();
            if (!done) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        while (executor.Busy()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ClearAliveFlag(alive);
    if (exitCode != 0) state.SkipWithError("true did not exit 0");
}

void BM_StandinDirect(benchmark::State& state) {
    const std::vector<std::string> argv = {CV_PWSH_STANDIN,
                                           "-NoProfile",
                                           "-NonInteractive",
                                           "-OutputFormat",
                                           "Text",
                                           "-EncodedCommand",
                                           Base64EncodeUtf16(BuildPowerShellPrelude("true"))};
    for (auto _ : state) state.SetIterationTime(cvtest::TimeChildProcess(state, argv, nullptr));
}

void BM_RunnerFlood(benchmark::State& state) {
    std::atomic<int> progress{0};
    // The shortest time between two progress events of one run: at most two
    // a second means at least 500 ms.
    double minGapMs = 0;
    double seconds = 0;
    CmdResult last;
    auto run = [&] {
        PowerShellRunRequest request;
        request.command = kFlood;
        request.settingPath = CV_PWSH_STANDIN;
        auto previous = std::make_shared<std::chrono::steady_clock::time_point>();
        request.progress = [&, previous](const std::string&) {
            const auto now = std::chrono::steady_clock::now();
            if (progress.load() > 0 && *previous != std::chrono::steady_clock::time_point()) {
                const double gap = std::chrono::duration<double, std::milli>(now - *previous).count();
                if (minGapMs == 0 || gap < minGapMs) minGapMs = gap;
            }
            *previous = now;
            ++progress;
        };
        CmdResult result;
        const auto start = std::chrono::steady_clock::now();
        RunPowerShellCommand(request, result);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        last = std::move(result);
    };
    double totalSeconds = 0;
    int runs = 0;
    for (auto _ : state) {
        run();
        state.SetIterationTime(seconds);
        totalSeconds += seconds;
        ++runs;
    }
    if (last.exitCode != 0 || !last.stdoutTruncated)
        return state.SkipWithError("the flood did not run whole");
    state.counters["progress_per_s"] = totalSeconds > 0 ? progress.load() / totalSeconds : 0;
    // 0 when no run lasted long enough for a second event.
    state.counters["progress_min_gap_ms"] = minGapMs;
    state.counters["peak_added_MB"] = cvbench::PeakAddedMb(run);
}

void BM_ShFloodReference(benchmark::State& state) {
    double peak = 0;
    for (auto _ : state) {
        const cvbench::ReferenceRun run = cvbench::RunReference({"sh", "-c", kFlood});
        if (!run.ok) return state.SkipWithError("sh failed");
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakMb);
    }
    state.counters["peak_MB"] = peak;
}

// The same flood through one more pipe, read by cat: what a reader of a pipe
// pays over a writer into /dev/null on this machine, whatever it does.
void BM_ShFloodThroughCatReference(benchmark::State& state) {
    for (auto _ : state) {
        const cvbench::ReferenceRun run = cvbench::RunReference({"sh", "-c", std::string(kFlood) + " | cat"});
        if (!run.ok) return state.SkipWithError("sh failed");
        state.SetIterationTime(run.seconds);
    }
}

// The same flood into a reader that splices the pipe's pages into /dev/null
// and copies nothing: the least any capture through a pipe can cost.
void BM_ShFloodThroughPipeFloorReference(benchmark::State& state) {
    const std::string line = std::string(kFlood) + " | '" CV_PIPE_FLOOR_READER "'";
    for (auto _ : state) {
        const cvbench::ReferenceRun run = cvbench::RunReference({"sh", "-c", line});
        if (!run.ok) return state.SkipWithError("sh failed");
        state.SetIterationTime(run.seconds);
    }
}

}  // namespace

BENCHMARK(BM_ExecutorTrue)
    ->UseManualTime()
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StandinDirect)
    ->UseManualTime()
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunnerFlood)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShFloodReference)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShFloodThroughCatReference)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShFloodThroughPipeFloorReference)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return cvtest::RunBenchmarksInTempHome(argc, argv, g_home);
}
