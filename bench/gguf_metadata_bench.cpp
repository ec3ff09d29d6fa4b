// GGUF metadata scan on a large model's header: a 10 GiB file (sparse) whose
// metadata holds 150,000 tokens and 150,000 merges and no nextn key, so the
// whole metadata is walked. Beside it in the same run: the @huggingface/gguf
// parser under Node on the same file (timed inside one Node process after a
// warm-up) and dd reading just the metadata bytes (dd's own time). Goal: the
// scan at least five times faster than the npm parser.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "models/gguf_metadata.h"
#include "platform/process.h"
#include "tests/models/gguf_fixtures.h"
#include "tests/support/bench_main.h"
#include "tests/support/temp_home.h"

namespace {

std::unique_ptr<cvtest::TempHome> g_home;
std::string g_file;
uint64_t g_metadataBytes = 0;
double g_oursSeconds = 0;
double g_npmSeconds = 0;

bool EnsureFile(benchmark::State& state) {
    if (!g_file.empty()) return true;
    std::string output;
    const Poco::JSON::Object::Ptr made =
        gguf_test::RunWriter({"bench", g_home->Sub("large-header.gguf")}, output);
    if (!made) {
        state.SkipWithError(("the GGUF writer failed: " + output).c_str());
        return false;
    }
    g_file = made->getValue<std::string>("path");
    g_metadataBytes = made->getValue<uint64_t>("metadata_bytes");
    return true;
}

void BM_ReadGgufNextnLayers(benchmark::State& state) {
    if (!EnsureFile(state)) return;
    GgufReadStats stats;
    int layers = -1;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        layers = ReadGgufNextnLayers(g_file, &stats);
        benchmark::DoNotOptimize(layers);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    g_oursSeconds = elapsed.count() / static_cast<double>(state.iterations());
    if (layers != 0) state.SkipWithError("the file has no nextn key, yet the reader found one");
    state.counters["read_calls"] = static_cast<double>(stats.reads.size());
    state.counters["bytes_read"] = static_cast<double>(stats.BytesRead());
    state.counters["metadata_bytes"] = static_cast<double>(g_metadataBytes);
}

void BM_NpmGgufParser(benchmark::State& state) {
    if (!EnsureFile(state)) return;
    const std::string node = platform::FindProgram("node", {});
    if (node.empty()) {
        state.SkipWithError("node is not installed (Debian package nodejs)");
        return;
    }
    for (auto _ : state) {
        const gguf_test::NodeRun run = gguf_test::RunNodeHelper(node, {"time", "5", g_file});
        const Poco::JSON::Object::Ptr result = gguf_test::LastJsonLine(run.stdoutText);
        if (run.exitCode != 0 || !result) {
            state.SkipWithError(("the npm parser failed: " + run.stderrText).c_str());
            return;
        }
        if (result->getValue<bool>("found")) state.SkipWithError("the npm parser found a nextn key");
        g_npmSeconds = result->getValue<double>("seconds");
        state.SetIterationTime(g_npmSeconds);
    }
}

// dd copying the metadata bytes to /dev/null: the cost of merely reading
// what the scan has to look at.
void BM_DdMetadataBytes(benchmark::State& state) {
    if (!EnsureFile(state)) return;
    for (auto _ : state) {
        platform::SpawnOptions options;
        options.argv = {"dd",    "if=" + g_file,      "of=/dev/null",
                        "bs=1M", "iflag=count_bytes", "count=" + std::to_string(g_metadataBytes)};
        options.stderrMode = platform::ChildStdio::Pipe;
        platform::ChildProcess child;
        std::string error;
        if (!child.Spawn(options, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        std::string report;
        char buffer[4096];
        for (ssize_t got; (got = ::read(child.StderrFd(), buffer, sizeof buffer)) > 0;)
            report.append(buffer, static_cast<size_t>(got));
        child.Wait(10000);
        // "... bytes (...) copied, 0.00123 s, 5.3 GB/s"
        const size_t copied = report.find("copied, ");
        double seconds = 0;
        if (copied == std::string::npos || std::sscanf(report.c_str() + copied + 8, "%lf", &seconds) != 1) {
            state.SkipWithError(("unexpected dd output: " + report).c_str());
            return;
        }
        state.SetIterationTime(seconds);
    }
}

}  // namespace

BENCHMARK(BM_ReadGgufNextnLayers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NpmGgufParser)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DdMetadataBytes)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    const int rc = cvtest::RunBenchmarksInTempHome(argc, argv, g_home);
    if (g_oursSeconds > 0 && g_npmSeconds > 0)
        std::printf("npm parser / our scan: %.1fx (goal: at least 5x)\n", g_npmSeconds / g_oursSeconds);
    return rc;
}
