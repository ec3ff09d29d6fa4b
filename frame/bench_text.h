#pragma once

// The texts of a benchmark: one line per finished run, the final report with
// medians per cache kind, and the rows of the result file.

#include <string>
#include <vector>

#include "transport/turn_stats.h"

struct BenchOptions;

enum BenchCacheKind : int {
    kBenchCacheCold = 0,
    kBenchCacheWarm = 1,
    kBenchCacheUndetermined = 2,
};

struct BenchRun {
    int number = 0;  // from 1
    TurnStats stats;
    BenchCacheKind kind = kBenchCacheUndetermined;
};

// "cold", "warm" or "?".
const char* BenchCacheLabel(BenchCacheKind kind);
// The server's cache figure when it sent timings, else the usage's cached tokens.
BenchCacheKind DecideBenchCacheKind(const TurnStats& stats);
// The server's prompt speed when it measured at least 64 prompt tokens; else -1.
double BenchPromptSpeed(const TurnStats& stats);
// Middle value (mean of the two middle ones) of the values above 0; -1 when none.
double MedianOfPositive(std::vector<double> values);

std::string FormatBenchRunLine(const BenchRun& run, int totalRuns);
void AppendBenchGroupLine(const std::vector<BenchRun>& runs, BenchCacheKind kind, const std::string& label,
                          std::string& out);
// `savedPath` empty: no "Saved:" line.
std::string FormatBenchReport(const std::vector<BenchRun>& runs, const std::string& modelName, bool remote,
                              const std::string& savedPath);
// The window's announcement of a started benchmark.
std::string FormatBenchStartLine(const std::string& modelName, const BenchOptions& options, bool local);

// "run\tcache\tprompt_size\t" and the turn statistics columns.
const std::string& BenchTsvHeader();
// 21 tab-separated fields, no line end.
std::string FormatBenchTsvRow(const BenchRun& run, bool longPrompt, const std::string& timeText,
                              const std::string& fallbackModel);
