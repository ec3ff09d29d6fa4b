#pragma once

// What the benchmark command says when it cannot run, is not running, or
// could not start its request, and the notes a run ends with.

#include <string>

inline constexpr const char* kBenchNoModelText = "Load a model first, then run /bench.";
inline constexpr const char* kBenchNotRunningText = "No benchmark is running.";
inline constexpr const char* kBenchImageModelText =
    "/bench measures text generation; this is an image-output model.";
inline constexpr const char* kBenchOtherWindowBusyText =
    "Another window is using the model. Run /bench when it's idle so the timings aren't skewed.";
inline constexpr const char* kBenchAlreadyRunningText =
    "A benchmark is already running (/bench stop to cancel).";
inline constexpr const char* kBenchStartFailedText = "Could not start benchmark request.";
inline constexpr const char* kBenchStoppedByUserText = "Stopped by user.";
inline constexpr const char* kBenchNoCompletedRunsText = "Benchmark finished with no completed runs.";

// The note when a run's request failed with `error`.
inline std::string BenchStoppedText(const std::string& error) {
    return "Stopped: " + error;
}
