// The lint hints printed above a PowerShell command's output, over an
// expandable string of distinct "$x_N" names (64 KiB and 128 KiB), each one
// also assigned once: the hints must stay linear in the command, so the
// 128 KiB text costs about twice the 64 KiB one. Beside them, in the same
// run, the classifier's own syntax scan over the same text, a plain linear
// pass.

#include <benchmark/benchmark.h>

#include <string>

#include "tools/core/command_policy.h"

namespace {

std::string Command(size_t bytes) {
    std::string assignments, strings;
    for (size_t i = 0; assignments.size() + strings.size() < bytes; ++i) {
        const std::string name = "x_" + std::to_string(i);
        strings += " $" + name;
        if (i % 2 == 0) assignments += "$" + name + " = 1; ";
    }
    return assignments + "echo \"" + strings + "\"";
}

void BM_LintHints(benchmark::State& state) {
    const std::string command = Command(static_cast<size_t>(state.range(0)) << 10);
    for (auto _ : state) benchmark::DoNotOptimize(PowerShellLintHints(command));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * command.size()));
}

void BM_SyntaxScanReference(benchmark::State& state) {
    const std::string command = Command(static_cast<size_t>(state.range(0)) << 10);
    for (auto _ : state) benchmark::DoNotOptimize(ScanPowerShellSyntax(command));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * command.size()));
}

}  // namespace

BENCHMARK(BM_LintHints)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyntaxScanReference)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
