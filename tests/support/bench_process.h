#pragma once

// The reference runs of benchmarks: the wall time of one child process from
// spawn to reaped, its output drained.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/child_output.h"

namespace cvtest {

// The median of a run's figures (the mean of the middle two for an even
// count); 0 for none.
inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Seconds; `output` (may be null) gets what it wrote to standard output. A
// child that cannot start or fails skips the benchmark with a reason.
inline double TimeChildProcess(benchmark::State& state, const std::vector<std::string>& argv,
                               std::string* output) {
    platform::SpawnOptions options;
    options.argv = argv;
    const auto start = std::chrono::steady_clock::now();
    ChildOutput run = RunCollectingOutput(std::move(options), std::chrono::seconds(30));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (!run.started)
        state.SkipWithError(run.stderrText.c_str());
    else if (run.exitCode != 0)
        state.SkipWithError((argv.front() + " failed").c_str());
    if (output) *output = std::move(run.stdoutText);
    return elapsed.count();
}

}  // namespace cvtest
