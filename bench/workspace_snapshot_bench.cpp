// The workspace change report's scan: one snapshot of 2,000 small files in
// nested folders, and a command's whole cost (the snapshot before, the one
// after, the diff and the note), beside `find -type f -printf '%s %T@ %p\n'`
// over the same tree in the same run; each with its peak memory. A command
// scans twice, so one snapshot should take at most 1.5 times find's time.

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/inspection_bench_support.h"
#include "tests/support/bench_main.h"
#include "tests/support/temp_home.h"
#include "tools/core/store_guard.h"
#include "tools/core/tool_context.h"
#include "tools/exec/workspace_snapshot.h"

namespace {

std::unique_ptr<cvtest::TempHome> g_home;
std::string g_tree;
constexpr int kTop = 10, kMiddle = 10, kFiles = 20;  // 2,000 files, three levels deep

bool EnsureTree() {
    if (!g_tree.empty()) return true;
    const std::string tree = g_home->Sub("Workspace");
    for (int a = 0; a < kTop; ++a)
        for (int b = 0; b < kMiddle; ++b) {
            const std::string folder = tree + "/src" + std::to_string(a) + "/part" + std::to_string(b);
            cvtest::MakeDirs(folder);
            for (int f = 0; f < kFiles; ++f) {
                const std::string name = folder + "/file" + std::to_string(f) + ".txt";
                const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                if (fd < 0) return false;
                const bool written = ::write(fd, "small\n", 6) == 6;
                ::close(fd);
                if (!written) return false;
            }
        }
    g_tree = tree;
    return true;
}

WorkspaceSnapshot TakeSnapshot() {
    WorkspaceSnapshot snapshot;
    size_t count = 0;
    SnapshotWorkspace(g_tree, snapshot, count);
    return snapshot;
}

void BM_Snapshot(benchmark::State& state) {
    if (!EnsureTree()) return state.SkipWithError("the tree could not be made");
    size_t files = 0;
    for (auto _ : state) {
        const WorkspaceSnapshot snapshot = TakeSnapshot();
        files = snapshot.files.size();
        benchmark::DoNotOptimize(snapshot.files.size());
    }
    if (files != static_cast<size_t>(kTop * kMiddle * kFiles)) state.SkipWithError("the scan missed files");
    state.counters["files"] = static_cast<double>(files);
    state.counters["peak_added_MB"] = cvbench::PeakAddedMb([] { benchmark::DoNotOptimize(TakeSnapshot()); });
}

// What one command costs: before, after, diff and the note (nothing changed).
void BM_CommandReport(benchmark::State& state) {
    if (!EnsureTree()) return state.SkipWithError("the tree could not be made");
    const StoreGuard stores{ToolContext{}};
    std::string note = "unset";
    auto run = [&] {
        const WorkspaceSnapshot before = TakeSnapshot();
        std::string stdoutText;
        std::vector<PresentedFile> files;
        RunRecordView record(stdoutText, files, RunOutcome{});
        note = ReportWorkspaceChanges(record, before, g_tree, stores);
    };
    for (auto _ : state) run();
    if (!note.empty()) state.SkipWithError("an unchanged tree gave a note");
    state.counters["peak_added_MB"] = cvbench::PeakAddedMb(run);
}

void BM_FindReference(benchmark::State& state) {
    if (!EnsureTree()) return state.SkipWithError("the tree could not be made");
    double peak = 0;
    for (auto _ : state) {
        const cvbench::ReferenceRun run =
            cvbench::RunReference({"find", g_tree, "-type", "f", "-printf", "%s %T@ %p\\n"});
        if (!run.ok) return state.SkipWithError("find failed");
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakMb);
    }
    state.counters["peak_MB"] = peak;
}

}  // namespace

BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandReport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindReference)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return cvtest::RunBenchmarksInTempHome(argc, argv, g_home);
}
