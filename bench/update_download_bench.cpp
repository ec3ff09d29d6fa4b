// A 512 MiB installer from the stand-in hub over TLS on loopback through
// DownloadInstaller (download hashed as it comes, the second hash from disk,
// the rename), beside `curl -s -o` of the same address followed by
// `sha256sum` of the file, in the same run. The hub runs in a child process
// (bench/hub_process.h), so this process's memory is the client's alone.
// Counters: seconds; the peak resident memory the download added to this
// process (the kernel's high-water mark reset just before it), and the
// reference's peak (the larger of curl's and sha256sum's, each measured by
// /usr/bin/time from a small parent of its own, since a child spawned from
// here would report this process's mark); progress reports per MiB.

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/path_helpers.h"
#include "settings/update_installer.h"
#include "bench/hub_process.h"
#include "tests/support/bench_main.h"
#include "tests/support/child_output.h"
#include "tests/support/temp_home.h"

namespace {

constexpr uint64_t kFileBytes = 512ull << 20;
constexpr size_t kBlock = 1 << 20;
const char* const kTarget = "/releases/Corvantis-0.2.0.AppImage";

std::unique_ptr<cvtest::TempHome> g_home;
std::string g_url;
std::string g_caFile;
std::string g_outDir;
std::string g_digest;

// A line of /proc/self/status in KiB ("VmHWM", "VmRSS").
long StatusKib(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    return -1;
}

// Starts this process's resident high-water mark afresh at what it holds now.
bool ResetPeakRss() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear);
}

int64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

void BM_DownloadInstaller(benchmark::State& state) {
    const UpdateInstaller::DownloadPlace place{"127.0.0.1", g_outDir + "/update"};
    double addedPeakMib = 0;
    double progressPerMib = 0;
    for (auto _ : state) {
        uint64_t reports = 0;
        const long before = StatusKib("VmRSS");
        if (!ResetPeakRss()) {
            state.SkipWithError("the peak memory mark cannot be reset");
            return;
        }
        const auto started = std::chrono::steady_clock::now();
        const UpdateInstaller::DownloadResult result = UpdateInstaller::DownloadInstaller(
            g_url, g_digest, "0.2.0", [&reports](uint64_t, uint64_t) { ++reports; }, nullptr, place);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        state.SetIterationTime(elapsed.count());
        const long peak = StatusKib("VmHWM");
        if (!result.ok) {
            state.SkipWithError(("download failed: " + result.error).c_str());
            return;
        }
        if (FileSize(WideToUtf8(result.path)) != static_cast<int64_t>(kFileBytes)) {
            state.SkipWithError("wrong size on disk");
            return;
        }
        ::unlink(WideToUtf8(result.path).c_str());
        addedPeakMib = std::max(addedPeakMib, static_cast<double>(peak - before) / 1024.0);
        progressPerMib = static_cast<double>(reports) / static_cast<double>(kFileBytes >> 20);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
    state.counters["added_peak_MiB"] = addedPeakMib;
    state.counters["progress_per_MiB"] = progressPerMib;
}

// Runs `argv` under /usr/bin/time; its peak resident memory in KiB, -1 when
// it failed.
long RunTimed(const std::vector<std::string>& argv, std::string* output) {
    const std::string report = g_outDir + "/time.txt";
    std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", report};
    timed.insert(timed.end(), argv.begin(), argv.end());
    platform::SpawnOptions options;
    options.argv = timed;
    const cvtest::ChildOutput run =
        cvtest::RunCollectingOutput(std::move(options), std::chrono::seconds(120));
    if (!run.started || run.exitCode != 0) return -1;
    if (output) *output = run.stdoutText;
    std::ifstream in(report);
    long kib = -1;
    in >> kib;
    return kib;
}

void BM_CurlSha256Reference(benchmark::State& state) {
    const std::string dest = g_outDir + "/curl.bin";
    double peakMib = 0;
    for (auto _ : state) {
        ::unlink(dest.c_str());
        std::string hashed;
        const auto started = std::chrono::steady_clock::now();
        const long curlKib =
            RunTimed({"curl", "-s", "--fail", "--cacert", g_caFile, "-o", dest, g_url}, nullptr);
        const long hashKib = RunTimed({"sha256sum", dest}, &hashed);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        state.SetIterationTime(elapsed.count());
        if (curlKib < 0 || hashKib < 0) {
            state.SkipWithError("curl or sha256sum failed (are curl and time installed?)");
            return;
        }
        if (hashed.rfind(g_digest, 0) != 0) {
            state.SkipWithError("curl's copy has another digest");
            return;
        }
        peakMib = std::max(peakMib, static_cast<double>(std::max(curlKib, hashKib)) / 1024.0);
    }
    ::unlink(dest.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
    state.counters["peak_MiB"] = peakMib;
}

BENCHMARK(BM_DownloadInstaller)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlSha256Reference)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The digest of what the hub serves, a block at a time.
std::string PatternDigest() {
    const cvtest::HubFile file = cvtest::PatternFile(kFileBytes, "#!", kBlock);
    UpdateInstaller::Sha256Hasher hasher;
    hasher.Update(file.head.data(), file.head.size());
    for (uint64_t i = 0; i < file.repeat; ++i) hasher.Update(file.block.data(), file.block.size());
    return UpdateInstaller::HexLower(hasher);
}

}  // namespace

int main(int argc, char** argv) {
    return cvbench::RunWithHubProcess(
        [](cvtest::ModelHubStandin& hub) {
            hub.AddFile(kTarget, cvtest::PatternFile(kFileBytes, "#!", kBlock));
        },
        [&](const std::string& baseUrl, const std::string& caFile) {
            g_caFile = caFile;
            g_url = baseUrl + kTarget;
            g_digest = PatternDigest();
            cvtest::TempDir out;
            g_outDir = out.Path();
            return cvtest::RunBenchmarksInTempHome(argc, argv, g_home);
        });
}
