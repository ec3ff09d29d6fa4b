// A 2 GiB model download from the stand-in hub over TLS on loopback: the
// download thread beside `curl -o` of the same address in the same run. The
// hub runs in a child process (bench/hub_process.h), so this process's CPU
// time is the client's alone; curl's comes from wait4. The body is one
// 1 MiB block streamed 2048 times and is never held whole by either side.
// Counters: MB/s, CPU seconds, progress events, and this process's peak
// resident memory (curl's is not comparable: a spawned child reports its
// parent's high-water mark).

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app/events.h"
#include "bench/hub_process.h"
#include "models/model_download.h"
#include "platform/worker_count.h"
#include "tests/support/bench_main.h"
#include "tests/support/model_hub_standin.h"
#include "tests/support/temp_home.h"

// Downloads one large file repeatedly, first with the application's own thread and then with curl,
// and compares speed and CPU time. main starts the hub child before any benchmark runs; the parent
// then fills in the address, CA file and output folder that both benchmarks read. Each pass
// removes the previous file, times the transfer by hand and checks the size on disk before its
// result counts. A failed pass ends that benchmark with an error.
extern char** environ;

namespace {

// The unsigned 64-bit literal matters: 2 << 30 is 2147483648, one more than a 32-bit int can hold.
constexpr uint64_t kFileBytes = 2ull << 30;
// Used both to register the file in the hub child and to build the client's address, so the two
// cannot differ.
const char* const kTarget = "/bench/repo/resolve/main/big.gguf";

std::unique_ptr<cvtest::TempHome> g_home;
std::string g_url;
std::string g_caFile;
std::string g_outDir;

double CpuSeconds(const rusage& usage) {
    // User plus system time. The microsecond parts may add up to more than a second, which the
    // division carries over: 1.6 s and 0.7 s give 1 + 1300000 / 1e6 = 2.3.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ProcessCpuSeconds() {
    // RUSAGE_SELF covers all threads of this process, so the download thread's work is included,
    // but not that of child processes.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

int64_t FileSize(const std::string& path) {
    struct stat st {};
    // A missing file gives -1, which cannot equal the expected size.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Counts what the download posts; the outcome ends the wait.
class CountingSink : public wxEvtHandler {
public:
    // Handles the event directly on the posting thread, so no event loop is needed, and takes
    // ownership as wxEvtHandler::QueueEvent requires. An event that is neither progress nor done
    // ends the wait as a failure and must be a wxCommandEvent, because the cast is unchecked.
    void QueueEvent(wxEvent* event) override {
        std::unique_ptr<wxEvent> owned(event);
        if (event->GetEventType() == EVT_MODEL_DOWNLOAD_PROGRESS) {
            ++m_progress;
        } else {
            m_ok = event->GetEventType() == EVT_MODEL_DOWNLOAD_DONE;
            if (!m_ok) m_failure = static_cast<wxCommandEvent*>(event)->GetString().ToStdString();
            // Set last: m_failure is a plain string, and the waiting thread may read it only after
            // seeing this flag.
            m_ended = true;
        }
    }
    std::atomic<int> m_progress{0};
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_ok{false};
    std::string m_failure;
};

void BM_DownloadThread(benchmark::State& state) {
    const std::string dest = g_outDir + "/thread.gguf";
    int progress = 0;
    double cpu = 0;
    for (auto _ : state) {
        ::unlink(dest.c_str());
        CountingSink sink;
        auto alive = std::make_shared<bool>(true);
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        const double cpuBefore = ProcessCpuSeconds();
        const auto started = std::chrono::steady_clock::now();
        auto* thread = new DownloadThread(&sink, g_url, dest, 0, cancel, alive, 1, false);
        // A thread that did not start is deleted here; after a good start the pointer is not used
        // again.
        if (thread->Run() != wxTHREAD_NO_ERROR) {
            delete thread;
            state.SkipWithError("thread did not start");
            return;
        }
        while (!sink.m_ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Wall time stops at the final event, before the wait for workers, while CPU time is read
        // after it and so includes the thread's winding down. The sink is on this pass's stack and
        // the thread has its address, so the wait also has to come before the sink goes away.
        const auto elapsed = std::chrono::steady_clock::now() - started;
        platform::WaitForWorkers(60000);
        cpu += ProcessCpuSeconds() - cpuBefore;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        ClearAliveFlag(alive);
        if (!sink.m_ok) {
            state.SkipWithError(("download failed: " + sink.m_failure).c_str());
            return;
        }
        if (FileSize(dest) != static_cast<int64_t>(kFileBytes)) {
            state.SkipWithError("wrong size on disk");
            return;
        }
        progress = sink.m_progress;
    }
    ::unlink(dest.c_str());
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
    // kIsRate divides the total by the manual time: three passes of 2147.48 MB in 6 s would show
    // about 1074 MB/s.
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(kFileBytes) / 1e6 * state.iterations(),
                                                benchmark::Counter::kIsRate);
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
    // The count from the last pass, not an average like cpu_s.
    state.counters["progress_events"] = progress;
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_CurlReference(benchmark::State& state) {
    const std::string dest = g_outDir + "/curl.gguf";
    double cpu = 0;
    for (auto _ : state) {
        ::unlink(dest.c_str());
        std::vector<std::string> argv = {"curl", "-sS", "--fail", "--cacert", g_caFile, "-o", dest, g_url};
        std::vector<char*> args;
        // These pointers refer to the strings in argv, which must stay unchanged until the spawn.
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        const auto started = std::chrono::steady_clock::now();
        pid_t pid = 0;
        // Returns an error number rather than -1, so any nonzero value means that no child was
        // started.
        if (::posix_spawnp(&pid, "curl", nullptr, nullptr, args.data(), environ) != 0) {
            state.SkipWithError("curl did not start");
            return;
        }
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        const auto elapsed = std::chrono::steady_clock::now() - started;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        // --fail turns an HTTP error into a nonzero exit status; the size check also catches a
        // short file.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            FileSize(dest) != static_cast<int64_t>(kFileBytes)) {
            state.SkipWithError("curl failed");
            return;
        }
        cpu += CpuSeconds(usage);
    }
    ::unlink(dest.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(kFileBytes) / 1e6 * state.iterations(),
                                                benchmark::Counter::kIsRate);
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}

BENCHMARK(BM_DownloadThread)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlReference)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The first function runs in the forked child and the second in the parent, so the globals set
    // there are not seen by the hub. The output folder outlives the benchmark run because it is
    // local to the second function.
    return cvbench::RunWithHubProcess(
        [](cvtest::ModelHubStandin& hub) {
            hub.AddFile(kTarget, cvtest::PatternFile(kFileBytes, "GGUF", 1 << 20));
        },
        [&](const std::string& baseUrl, const std::string& caFile) {
            g_caFile = caFile;
            g_url = baseUrl + kTarget;
            cvtest::TempDir out;
            g_outDir = out.Path();
            return cvtest::RunBenchmarksInTempHome(argc, argv, g_home);
        });
}
