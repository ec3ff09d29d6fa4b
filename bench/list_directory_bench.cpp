// ls of a folder of 100000 entries (the body keeps the first 500, counts the
// rest and sorts what it keeps) beside `ls -f | wc -l`, the plain count of
// the same folder, in the same run; both with their peak memory.

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/inspection_bench_support.h"
#include "tests/support/bench_main.h"
#include "tests/support/temp_home.h"
#include "tools/core/tool_context.h"
#include "tools/files/file_inspection_bodies.h"

namespace {

std::unique_ptr<cvtest::TempHome> g_home;
std::string g_folder;
constexpr int kEntries = 100000;

bool EnsureFolder() {
    if (!g_folder.empty()) return true;
    const std::string folder = g_home->Sub("wide");
    cvtest::MakeDirs(folder);
    for (int i = 0; i < kEntries; ++i) {
        const std::string name = folder + "/entry-" + std::to_string(i) + ".txt";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        ::close(fd);
    }
    g_folder = folder;
    return true;
}

void BM_ListDirectory(benchmark::State& state) {
    if (!EnsureFolder()) return state.SkipWithError("the folder could not be made");
    ToolContext context;
    context.workingDir = g_folder;
    context.contextTokens = 200000;
    std::string chip;
    for (auto _ : state) {
        ToolResult r = RunListDirectoryTool(g_folder, context);
        chip = r.chips.empty() ? std::string() : r.chips.front();
        benchmark::DoNotOptimize(r.output.data());
    }
    if (chip != std::to_string(kEntries) + " entries")
        state.SkipWithError(("unexpected chip " + chip).c_str());
    state.counters["peak_added_MB"] =
        cvbench::PeakAddedMb([&] { benchmark::DoNotOptimize(RunListDirectoryTool(g_folder, context)); });
}

void BM_LsFWcL(benchmark::State& state) {
    if (!EnsureFolder()) return state.SkipWithError("the folder could not be made");
    double peak = 0;
    for (auto _ : state) {
        // The folder travels as a positional argument, never inside the script.
        const cvbench::ReferenceRun run =
            cvbench::RunReference({"sh", "-c", "ls -f \"$1\" | wc -l", "sh", g_folder});
        if (!run.ok) return state.SkipWithError("ls -f | wc -l failed");
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakMb);
    }
    state.counters["peak_MB"] = peak;
}

}  // namespace

BENCHMARK(BM_ListDirectory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LsFWcL)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return cvtest::RunBenchmarksInTempHome(argc, argv, g_home);
}
