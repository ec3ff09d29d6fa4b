// grep over a large tree (2000 files of 400 lines, about 23 MB, with a
// node_modules and a .git folder that are pruned) for a frequent, a rare and
// an absent word. Beside it in the same run, with equal pruning and size
// limit: rg -F (goal: ours no slower on each word, and its peak memory at
// most rg's), rg -F -j1 and grep -rF. Each reports its peak memory: ours the
// resident memory one search adds, the references their whole process. The
// frequent word stops our search at its 500 match cap; the references print
// every match (to /dev/null).

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>

#include "bench/inspection_bench_support.h"
#include "tests/support/bench_main.h"
#include "tests/support/temp_home.h"
#include "tools/core/tool_context.h"
#include "tools/core/tool_format.h"
#include "tools/files/grep_search.h"

namespace {

std::unique_ptr<cvtest::TempHome> g_home;
std::string g_tree;

const char* const kWords[] = {"return", "rareword", "absentword"};

bool EnsureTree() {
    if (!g_tree.empty()) return true;
    const std::string dir = g_home->Sub("grep");
    if (!cvbench::MakeFixtures(dir, {"bigtree", "2000"})) return false;
    g_tree = dir + "/bigtree";
    return true;
}

std::vector<std::string> RgArgs(const std::string& word, bool oneThread) {
    std::vector<std::string> argv = {
        "rg", "-F", "-n", "--no-heading", "--no-ignore", "-uu", "--max-filesize", "10M", "--iglob", "!.*/"};
    if (oneThread) argv.push_back("-j1");
    for (const char* name : kGrepPrunedFolderNames) {
        argv.push_back("--iglob");
        argv.push_back(std::string("!") + name + "/");
    }
    argv.push_back(word);
    return argv;
}

std::vector<std::string> GrepArgs(const std::string& word) {
    // The tree by its full path: "--exclude-dir=.*" would exclude "." itself.
    std::vector<std::string> argv = {"grep", "-rFnI", "--exclude-dir=.*"};
    for (const char* name : kGrepPrunedFolderNames) argv.push_back(std::string("--exclude-dir=") + name);
    argv.push_back(word);
    argv.push_back(g_tree);
    return argv;
}

void BM_Grep(benchmark::State& state) {
    if (!EnsureTree()) return state.SkipWithError("the fixture script failed");
    const std::string word = kWords[state.range(0)];
    ToolContext context;
    context.workingDir = g_tree;
    context.contextTokens = 200000;
    context.timeoutMs = 0;
    std::atomic<bool> cancel{false};
    size_t matches = 0;
    for (auto _ : state) {
        GrepOutcome r = RunGrepSearch(word, g_tree, 0, context, cancel, SteadyNowNs());
        matches = static_cast<size_t>(std::count(r.body.begin(), r.body.end(), '\n'));
        benchmark::DoNotOptimize(r.body.data());
    }
    state.counters["lines_out"] = static_cast<double>(matches);
    state.counters["peak_added_MB"] = cvbench::PeakAddedMb(
        [&] { benchmark::DoNotOptimize(RunGrepSearch(word, g_tree, 0, context, cancel, SteadyNowNs())); });
    state.SetLabel(word);
}

void Reference(benchmark::State& state, const std::vector<std::string>& argv) {
    if (!EnsureTree()) return state.SkipWithError("the fixture script failed");
    double peak = 0;
    for (auto _ : state) {
        const cvbench::ReferenceRun run = cvbench::RunReference(argv, g_tree);
        if (!run.ok) return state.SkipWithError((argv.front() + " failed or is missing").c_str());
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakMb);
    }
    state.counters["peak_MB"] = peak;
    state.SetLabel(kWords[state.range(0)]);
}

void BM_RgF(benchmark::State& state) {
    Reference(state, RgArgs(kWords[state.range(0)], false));
}
void BM_RgFOneThread(benchmark::State& state) {
    Reference(state, RgArgs(kWords[state.range(0)], true));
}
void BM_GrepRF(benchmark::State& state) {
    Reference(state, GrepArgs(kWords[state.range(0)]));
}

}  // namespace

BENCHMARK(BM_Grep)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RgF)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RgFOneThread)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrepRF)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return cvtest::RunBenchmarksInTempHome(argc, argv, g_home);
}
