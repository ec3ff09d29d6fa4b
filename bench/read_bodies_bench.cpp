// read of a 64 MiB text file (the body reads its 512 KiB budget at most)
// beside `head -c` of that budget, and 20 read_range ranges near the end of
// the same file (one pass over all of it) beside `sed -n` printing the same
// lines, in the same run; each with its peak memory.

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>

#include "bench/inspection_bench_support.h"
#include "tests/support/bench_main.h"
#include "tests/support/temp_home.h"
#include "tools/core/tool_context.h"
#include "tools/core/tool_format.h"
#include "tools/files/file_inspection_bodies.h"

namespace {

// Times two in-process reading bodies on one large shared text file and pairs each with a
// command-line tool that prints comparable text from a child process. The first benchmark to run
// builds the file through EnsureFile, which leaves its path and line count in globals; later ones
// reuse them, and NearEnd derives its ranges from that count. The bodies run under the library's
// own clock, while head and sed hand over the seconds measured by RunReference, which is why those
// two are registered with manual time.
std::unique_ptr<cvtest::TempHome> g_home;
std::string g_file;
uint64_t g_lines = 0;
constexpr uint64_t kFileBytes = 67108864;
constexpr int kContextTokens = 200000;

bool EnsureFile() {
    // A non-empty path marks the file as made, so it is assigned last, after the stream check.
    if (!g_file.empty()) return true;
    const std::string path = g_home->Sub("big.txt");
    std::ofstream out(path, std::ios::binary);
    // 65 bytes with its newline, so 1,032,444 copies fill 67,108,860 bytes. The 4 bytes left
    // become a final line of x without a newline, which is counted too: g_lines ends at 1,032,445.
    const std::string line = "the quick brown fox jumps over the lazy dog, line of sixty-four.\n";
    uint64_t written = 0;
    while (written + line.size() <= kFileBytes) {
        out << line;
        written += line.size();
        ++g_lines;
    }
    out << std::string(kFileBytes - written, 'x');
    ++g_lines;
    if (!out) return false;
    g_file = path;
    return true;
}

// 20 ranges of 30 lines near the end, 100 lines apart (39 KB, within the budget).
LineRanges NearEnd() {
    LineRanges ranges;
    for (uint64_t i = 0; i < 20; ++i) {
        // With 1,032,445 lines the first range is 1030345 to 1030374 and the last 1032245 to
        // 1032274, clear of the short final line. EnsureFile must have run before, or the unsigned
        // subtraction wraps.
        const uint64_t start = g_lines - 2100 + i * 100;
        ranges.emplace_back(start, start + 29);
    }
    return ranges;
}

ToolContext Context() {
    ToolContext context;
    context.workingDir = g_home->Path();
    context.contextTokens = kContextTokens;
    return context;
}

void BM_Read(benchmark::State& state) {
    if (!EnsureFile()) return state.SkipWithError("the file could not be made");
    const ToolContext context = Context();
    for (auto _ : state) {
        ToolResult r = RunReadTool(g_file, context);
        if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
        benchmark::DoNotOptimize(r.output.data());
    }
    // One more call after the loop, so measuring memory adds nothing to the timed iterations.
    state.counters["peak_added_MB"] =
        cvbench::PeakAddedMb([&] { benchmark::DoNotOptimize(RunReadTool(g_file, context)); });
}

void BM_HeadC(benchmark::State& state) {
    if (!EnsureFile()) return state.SkipWithError("the file could not be made");
    // Worked out from the same token count that Context() hands to the read body, so both sides
    // face one budget.
    const std::string budget = std::to_string(ContextByteBudget(kContextTokens, 524288));
    double peak = 0;
    for (auto _ : state) {
        const cvbench::ReferenceRun run = cvbench::RunReference({"head", "-c", budget, g_file});
        if (!run.ok) return state.SkipWithError("head failed");
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakMb);
    }
    state.counters["peak_MB"] = peak;
}

void BM_ReadRanges(benchmark::State& state) {
    if (!EnsureFile()) return state.SkipWithError("the file could not be made");
    const ToolContext context = Context();
    const LineRanges ranges = NearEnd();
    for (auto _ : state) {
        ToolResult r = RunReadRangeTool(g_file, context, ranges);
        if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
        benchmark::DoNotOptimize(r.output.data());
    }
    state.counters["peak_added_MB"] =
        cvbench::PeakAddedMb([&] { benchmark::DoNotOptimize(RunReadRangeTool(g_file, context, ranges)); });
}

void BM_SedN(benchmark::State& state) {
    if (!EnsureFile()) return state.SkipWithError("the file could not be made");
    std::vector<std::string> argv = {"sed", "-n"};
    for (const auto& [first, last] : NearEnd()) {
        argv.push_back("-e");
        // Both ends are inclusive, as in NearEnd's pairs: 1030345,1030374p prints 30 lines. No
        // quit command is given, so sed reads on to the end of the file.
        argv.push_back(std::to_string(first) + "," + std::to_string(last) + "p");
    }
    argv.push_back(g_file);
    double peak = 0;
    for (auto _ : state) {
        const cvbench::ReferenceRun run = cvbench::RunReference(argv);
        if (!run.ok) return state.SkipWithError("sed failed");
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakMb);
    }
    state.counters["peak_MB"] = peak;
}

}  // namespace

BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeadC)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRanges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SedN)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return cvtest::RunBenchmarksInTempHome(argc, argv, g_home);
}
