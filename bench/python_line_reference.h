#pragma once

// The yardstick of the py benchmarks: starting and reaping Debian's
// interpreter running the same one line.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/startup_tables.h"
#include "tests/support/bench_process.h"

namespace cvbench {

// Each run's seconds go to `samples` for the ratios printed at the end.
inline void TimePythonLineReference(benchmark::State& state, std::vector<double>& samples) {
    const std::vector<std::string> argv{kDebianPython3, "-X", "utf8", "-B", "-u", "-c", "x = 1 + 1"};
    for (auto _ : state) {
        const double seconds = cvtest::TimeChildProcess(state, argv, nullptr);
        state.SetIterationTime(seconds);
        samples.push_back(seconds);
    }
}

inline double MedianMs(const std::vector<double>& samples) {
    return cvtest::Median(samples) * 1000.0;
}

}  // namespace cvbench
