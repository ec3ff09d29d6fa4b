// Streams 100 MB of chat-completions chunks from the loopback stand-in
// through the chat worker, and through `curl -N` reading the same stream in
// the same run, so the worker's throughput has a yardstick beside it.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "app/events.h"
#include "tests/support/openai_standin.h"
#include "transport/assistant_complete_payload.h"
#include "transport/chat_request_control.h"
#include "transport/chat_worker_thread.h"

// Measures how fast the chat worker consumes a large event stream, with a curl child process
// reading the same stream for comparison. main starts the loopback server, calls BigReply once to
// learn the body size, then registers and runs the two benchmarks in that order. Both reach the
// server through g_standin and compute their rates from g_bodyBytes. The server's handler builds
// the reply anew for each request, so that cost falls inside the timed span on both sides.
extern char** environ;

namespace {

constexpr uint64_t kStreamBytes = 100ull * 1000 * 1000;

cvtest::OpenAiStandin* g_standin = nullptr;
uint64_t g_bodyBytes = 0;

// About 1 MB of distinct chunks (varied words, so the reply never looks like
// a model stuck in a loop), written again and again up to 100 MB.
cvtest::StandinReply BigReply() {
    // The seed is fixed, so each call builds the same block and g_bodyBytes gets the same value
    // each time.
    std::string block;
    uint32_t seed = 12345;
    int n = 0;
    while (block.size() < 1000 * 1000) {
        std::string text;
        for (int w = 0; w < 8; ++w) {
            // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. From 12345 the
            // first step gives 3554416254; shifted right by 16 that is 54236, whose remainder by 6
            // is 2, so the first word has 3 + 2 = 5 letters. Lengths run from 3 to 8.
            seed = seed * 1103515245u + 12345u;
            const int length = 3 + static_cast<int>((seed >> 16) % 6);
            // Each letter takes the same seed shifted one bit further. The largest shift is 7 + 3
            // = 10, well inside 32 bits. The first word starts with 'r', since 444302031 % 26 is
            // 17.
            for (int k = 0; k < length; ++k) text += static_cast<char>('a' + ((seed >> (k + 3)) % 26));
            text += ' ';
        }
        text += std::to_string(n++) + " ";
        block += cvtest::SseEvent(cvtest::ChatChunk("{\"content\":" + cvtest::JsonQuote(text) + "}"));
    }
    const std::string tail = cvtest::SseEvent(cvtest::ChatChunk("{}", "stop")) + cvtest::SseEvent("[DONE]");
    cvtest::StandinReply reply;
    // Integer division rounds down, so the stream may fall short of 100 MB by less than one block.
    // A block of 1,000,100 bytes repeats 99 times, which is 99,009,900 bytes; hence g_bodyBytes is
    // computed from what is sent, not from kStreamBytes.
    const uint64_t count = kStreamBytes / block.size();
    reply.steps = {{block, 0, count}, {tail, 0, 1}};
    g_bodyBytes = count * block.size() + tail.size();
    return reply;
}

// Stands in for the window that owns a chat request. Its handlers run on the benchmark thread
// while that thread pumps pending events, so the counters need no lock. Completion and error both
// set m_done, which ends the wait.
class Receiver : public wxEvtHandler {
public:
    Receiver() {
        Bind(EVT_CHAT_DELTA, [this](wxCommandEvent& e) {
            ++m_deltas;
            // Counts characters, which equal bytes here because the generated text is plain ASCII.
            m_deltaChars += e.GetString().length();
        });
        Bind(EVT_CHAT_COMPLETE, [this](wxCommandEvent& e) {
            // wxCommandEvent does not free its client object, so the handler deletes the payload
            // and clears the pointer to leave nothing dangling in the event.
            delete e.GetClientObject();
            e.SetClientObject(nullptr);
            m_done = true;
        });
        Bind(EVT_CHAT_ERROR, [this](wxCommandEvent& e) {
            m_error = e.GetString().ToStdString();
            m_done = true;
        });
    }
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    uint64_t m_deltas = 0;
    uint64_t m_deltaChars = 0;
    bool m_done = false;
    std::string m_error;
};

void BM_ChatWorker(benchmark::State& state) {
    uint64_t deltas = 0;
    double seconds = 0;
    for (auto _ : state) {
        Receiver receiver;
        ChatTarget target;
        target.baseUrl = g_standin->BaseUrl();
        target.modelId = "bench";
        // The clock starts before the worker is created, so thread start-up counts as part of the
        // run.
        const auto start = std::chrono::steady_clock::now();
        auto control = std::make_shared<ChatRequestControl>();
        auto* thread =
            new ChatWorkerThread(&receiver, target, "{\"stream\":true}", control, receiver.m_alive, 1);
        // The thread object is deleted here only when it failed to start; after a successful Run
        // this function does not touch the pointer again.
        if (thread->Run() != wxTHREAD_NO_ERROR) {
            delete thread;
            state.SkipWithError("worker did not start");
            return;
        }
        // No event loop is running, so pending events are pumped by hand. The short sleep avoids a
        // busy spin and is tiny beside the time 100 MB takes.
        while (!receiver.m_done) {
            wxAppConsole::GetInstance()->ProcessPendingEvents();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // Taken before the wait for the worker to let go, so MB/s leaves that teardown out, while
        // the library's own real time includes it.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!receiver.m_error.empty()) {
            state.SkipWithError(receiver.m_error.c_str());
            return;
        }
        deltas += receiver.m_deltas;
        state.counters["text_MB"] = receiver.m_deltaChars / 1e6;
        while (control.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The wait above ends when this function holds the last reference to control, so the
        // worker has dropped its own. The flag is then cleared before the receiver goes out of
        // scope.
        ClearAliveFlag(receiver.m_alive);
    }
    const double runs = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(g_bodyBytes * state.iterations()));
    state.counters["MB/s"] = g_bodyBytes * runs / 1e6 / seconds;
    state.counters["events_posted"] = deltas / runs;
}

void BM_CurlNoBuffer(benchmark::State& state) {
    double seconds = 0;
    for (auto _ : state) {
        const std::string url = g_standin->BaseUrl() + "/v1/chat/completions";
        std::vector<std::string> argv = {"curl",
                                         "-N",
                                         "-s",
                                         "-o",
                                         "/dev/null",
                                         "-X",
                                         "POST",
                                         "-H",
                                         "Content-Type: application/json",
                                         "--data",
                                         "{\"stream\":true}",
                                         url};
        // posix_spawnp wants a null-terminated array of mutable pointers. These point into the
        // strings of argv, which must stay unchanged until the spawn.
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        // The result is an error number, with zero for success. The time includes starting curl as
        // well as reading the stream.
        if (::posix_spawnp(&pid, "curl", nullptr, nullptr, args.data(), environ) != 0) {
            state.SkipWithError("curl is not installed (Debian package curl)");
            return;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
    }
    const double runs = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(g_bodyBytes * state.iterations()));
    state.counters["MB/s"] = g_bodyBytes * runs / 1e6 / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    // Creates the wxApp object that wxTheApp and the event pumping depend on, and has to outlive
    // both benchmarks.
    wxInitializer init;
    if (!init.IsOk()) return 2;
    wxLog::SetLogLevel(wxLOG_Warning);
    wxTheApp->SetAppName("Corvantis");
    cvtest::OpenAiStandin standin;
    std::string error;
    if (!standin.Start(&error)) {
        std::fprintf(stderr, "stand-in: %s\n", error.c_str());
        return 1;
    }
    standin.SetHandler([](const cvtest::StandinRequest&) { return BigReply(); });
    // Called for its side effect: it sets g_bodyBytes before the size is printed. The reply itself
    // is dropped.
    BigReply();
    g_standin = &standin;
    std::printf("stream: %.1f MB of chat-completions chunks per run\n", g_bodyBytes / 1e6);

    // Real time is used because the work happens on other threads or in a child process, which
    // this thread's CPU time would miss.
    benchmark::RegisterBenchmark("ChatWorker/100MB", BM_ChatWorker)
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("curl -N/100MB", BM_CurlNoBuffer)
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
