// Model listing and loose projector pairing over a large models folder: 500
// loose files (models and projectors) and 200 bundles. Beside them in the
// same run: find -maxdepth 2 -iname '*.gguf' over the same tree, and find on
// an empty folder as the floor of starting a process.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "app/app_folders.h"
#include "models/model_files.h"
#include "platform/process.h"
#include "tests/support/bench_main.h"
#include "tests/support/bench_process.h"
#include "tests/support/temp_home.h"

namespace {

// Measures listing models and finding a projector in a generated folder tree, with find as the
// outside yardstick. EnsureTree builds the tree once, before the timed loop of whichever benchmark
// runs first, and leaves its paths in globals for the rest. The in-process benchmarks check their
// last result after the loop, while the find ones report the child's wall time as manual time.
std::unique_ptr<cvtest::TempHome> g_home;
std::string g_models;
std::string g_looseModel;

constexpr int kLooseFiles = 500;
constexpr int kLooseProjectors = 40;
constexpr int kBundles = 200;

void EnsureTree() {
    // A filled g_models marks the tree as built, so later benchmarks reuse it.
    if (!g_models.empty()) return;
    g_models = GetDefaultModelsDir();
    const char* families[] = {"Llama", "Qwen3", "Gemma", "Mistral", "Phi", "Example", "Coder", "Vision"};
    for (int i = 0; i < kLooseFiles; ++i) {
        const std::string family = families[i % 8];
        const std::string size = std::to_string(1 + i % 70) + "B";
        // Projector names carry no index but stay distinct, because the first 40 sizes run from 1B
        // to 40B without repeating. Index 0 gives mmproj-Llama-1B-f16.gguf.
        const std::string name =
            i < kLooseProjectors ? "mmproj-" + family + "-" + size + "-f16.gguf"
                                 : family + "-" + size + "-Instruct-" + std::to_string(i) + "-Q4_K_M.gguf";
        cvtest::WriteFile(g_models + "/" + name, "GGUF");
        // Index 499 gives Mistral-10B-Instruct-499-Q4_K_M.gguf. The loose Mistral projectors are
        // 4B, 12B, 20B, 28B and 36B, so none has exactly its size.
        if (i == kLooseFiles - 1) g_looseModel = g_models + "/" + name;
    }
    for (int i = 0; i < kBundles; ++i) {
        const std::string bundle = g_models + "/" + families[i % 8] + "-Bundle-" + std::to_string(i);
        cvtest::WriteFile(bundle + "/model-" + std::to_string(i) + "-Q4_K_M.gguf", "GGUF");
        cvtest::WriteFile(bundle + "/mmproj-model-" + std::to_string(i) + "-f16.gguf", "GGUF");
        // Indexes 0, 3, up to 198 get a draft, 67 bundles in all.
        if (i % 3 == 0)
            cvtest::WriteFile(bundle + "/model-" + std::to_string(i) + "-draft-Q8_0.gguf", "GGUF");
        if (i % 5 == 0) cvtest::WriteFile(bundle + "/README.md", "notes");
    }
}

void BM_ListModelFiles(benchmark::State& state) {
    EnsureTree();
    size_t count = 0;
    for (auto _ : state) {
        count = ListModelFiles().size();
        benchmark::DoNotOptimize(count);
    }
    // Expects 500 - 40 + 200 = 660: loose projectors are left out, and a bundle counts once
    // despite its projector and draft.
    if (count != static_cast<size_t>(kLooseFiles - kLooseProjectors + kBundles))
        state.SkipWithError("unexpected number of models");
    state.counters["models"] = static_cast<double>(count);
}

void BM_FindMatchingProjector(benchmark::State& state) {
    EnsureTree();
    std::string projector;
    for (auto _ : state) {
        projector = FindMatchingProjector(g_looseModel, nullptr);
        benchmark::DoNotOptimize(projector.data());
    }
    if (projector.empty()) state.SkipWithError("no projector matched");
}

// The child's wall time; `lines` (may be null) gets how many lines it wrote.
double TimeProcess(benchmark::State& state, const std::vector<std::string>& argv, size_t* lines) {
    std::string output;
    const double seconds = cvtest::TimeChildProcess(state, argv, &output);
    // Counts newlines, which equals the number of paths as long as no name contains one.
    if (lines) *lines = static_cast<size_t>(std::count(output.begin(), output.end(), '\n'));
    return seconds;
}

void BM_FindGguf(benchmark::State& state) {
    EnsureTree();
    size_t lines = 0;
    for (auto _ : state)
        state.SetIterationTime(
            TimeProcess(state, {"find", g_models, "-maxdepth", "2", "-iname", "*.gguf"}, &lines));
    // Unlike the listing, find also counts projectors and drafts: this tree holds 500 + 200 + 200
    // + 67 = 967 matching files, all within depth 2.
    state.counters["files"] = static_cast<double>(lines);
}

void BM_FindOnEmptyFolder(benchmark::State& state) {
    EnsureTree();
    // The arguments match BM_FindGguf except for the folder, so the difference between the two
    // times is the cost of walking the tree and printing its paths.
    const std::string empty = g_home->Sub("empty");
    cvtest::MakeDirs(empty);
    for (auto _ : state)
        state.SetIterationTime(
            TimeProcess(state, {"find", empty, "-maxdepth", "2", "-iname", "*.gguf"}, nullptr));
}

}  // namespace

BENCHMARK(BM_ListModelFiles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindMatchingProjector)->Unit(benchmark::kMicrosecond);
// Manual time makes the reported figure the child's own wall time, over 50 runs of find.
BENCHMARK(BM_FindGguf)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindOnEmptyFolder)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    return cvtest::RunBenchmarksInTempHome(argc, argv, g_home);
}
