// The document helpers as the Python tools run them, each beside a reference
// on the same data in the same run: zip_extract of a 512 MiB archive of 1000
// files beside `unzip -q` into a fresh folder, and pdf_extract_text of a
// 600-page PDF beside a plain script that calls pypdf's extract_text on the
// same first 500 pages. Every run is a child process timed from spawn to
// reaped, with its peak memory (wait4); each helper's row also gives its time
// over the reference's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bench/inspection_bench_support.h"
#include "tests/support/bench_main.h"
#include "tests/support/temp_home.h"

namespace {

std::unique_ptr<cvtest::TempHome> g_home;
std::string g_fixtures;
double g_unzipSeconds = 0;
double g_pypdfSeconds = 0;

const char* const kPlainPypdf =
    "import sys\n"
    "from pypdf import PdfReader\n"
    "reader = PdfReader(sys.argv[1])\n"
    "text = [reader.pages[i].extract_text() or '' for i in range(min(500, len(reader.pages)))]\n"
    "print(sum(len(t.strip()) for t in text))\n";

std::string FixtureMaker() {
    const std::string self = __FILE__;  // <root>/bench/document_helper_bench.cpp
    return self.substr(0, self.rfind("/bench/")) + "/tests/tools/exec/make_document_fixtures.py";
}

std::string Helper(const std::string& name) {
    return std::string(CV_HELPER_SCRIPTS_DIR) + "/" + name + ".py";
}

bool EnsureFixtures() {
    if (!g_fixtures.empty()) return true;
    const std::string dir = g_home->Sub("fixtures");
    if (!cvbench::RunReference({"/usr/bin/python3", "-B", FixtureMaker(), dir, "bench"}).ok) return false;
    g_fixtures = dir;
    return true;
}

// Runs one child per iteration; `after` clears what it wrote, untimed.
template <typename After>
double TimeRuns(benchmark::State& state, const std::vector<std::string>& argv, After after) {
    double peak = 0, total = 0;
    int runs = 0;
    for (auto _ : state) {
        const cvbench::ReferenceRun run = cvbench::RunReference(argv);
        if (!run.ok) {
            std::string command;
            for (const std::string& a : argv) command += (command.empty() ? "" : " ") + a;
            state.SkipWithError(("failed: " + command).c_str());
            return 0;
        }
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakMb);
        total += run.seconds;
        ++runs;
        after();
    }
    state.counters["peak_MB"] = peak;
    return runs ? total / runs : 0;
}

void BM_UnzipQ(benchmark::State& state) {
    if (!EnsureFixtures()) return state.SkipWithError("the fixtures could not be made");
    const std::string target = g_home->Sub("unzipped");
    g_unzipSeconds = TimeRuns(state, {"unzip", "-q", g_fixtures + "/bench.zip", "-d", target},
                              [&] { cvtest::RemoveTree(target); });
}

void BM_ZipExtract(benchmark::State& state) {
    if (!EnsureFixtures()) return state.SkipWithError("the fixtures could not be made");
    const std::string lane = g_home->Sub("Extracted");
    const double seconds = TimeRuns(state,
                                    {"/usr/bin/python3", "-X", "utf8", "-B", "-u", Helper("zip_extract"),
                                     g_fixtures + "/bench.zip", lane},
                                    [&] { cvtest::RemoveTree(lane); });
    if (g_unzipSeconds > 0) state.counters["x_unzip"] = seconds / g_unzipSeconds;
}

void BM_PlainPypdf(benchmark::State& state) {
    if (!EnsureFixtures()) return state.SkipWithError("the fixtures could not be made");
    g_pypdfSeconds =
        TimeRuns(state, {"/usr/bin/python3", "-B", "-c", kPlainPypdf, g_fixtures + "/long.pdf"}, [] {});
}

void BM_PdfExtractText(benchmark::State& state) {
    if (!EnsureFixtures()) return state.SkipWithError("the fixtures could not be made");
    const std::string lane = g_home->Sub("PDFs");
    const double seconds = TimeRuns(state,
                                    {"/usr/bin/python3", "-X", "utf8", "-B", "-u", Helper("pdf_extract_text"),
                                     g_fixtures + "/long.pdf", lane},
                                    [&] { cvtest::RemoveTree(lane); });
    if (g_pypdfSeconds > 0) state.counters["x_pypdf"] = seconds / g_pypdfSeconds;
}

}  // namespace

BENCHMARK(BM_UnzipQ)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipExtract)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPypdf)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfExtractText)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return cvtest::RunBenchmarksInTempHome(argc, argv, g_home);
}
