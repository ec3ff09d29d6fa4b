// Delta latency: a loopback stand-in streams a reply token by token at a
// fixed gap, and the real main window shows it under the toolkit's own event
// loop. For each token the time runs from the stand-in's write to the end of
// the first transcript paint that shows it (each token carries a marker text
// of its own). Prints p50, p99 and max per reply beside the goal: p99 at
// most the gap plus one 16 ms frame.
// Needs an X display (run under xvfb-run). Exits non-zero when a reply does
// not arrive whole or the toolkit asserts.
//
// CV_BENCH_TOKENS (200), CV_BENCH_GAP_MS (20), CV_BENCH_PER_WRITE (1 token
// per write; more sends several events in one write, as servers often do),
// CV_BENCH_ROUNDS (3 replies per window), CV_BENCH_MODES ("chat,agent").

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/timer.h>

#include "app/app_state.h"
#include "app/chat_target.h"
#include "app/events.h"
#include "app/main/app_wiring.h"
#include "app/my_app.h"
#include "bench/standin_window.h"
#include "frame/my_frame.h"
#include "models/model_service.h"
#include "platform/worker_count.h"
#include "tests/support/openai_standin.h"
#include "tests/support/standin_endpoint.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_app.h"
#include "session/chat_session.h"
#include "tools/core/tool_registry.h"
#include "transport/endpoint_store.h"
#include "widgets/chat_display.h"
#include "widgets/chat_display_ctrl.h"
#include "widgets/chat_input_ctrl.h"

MyApp& wxGetApp() {
    return *static_cast<MyApp*>(wxApp::GetInstance());
}

namespace {

using Clock = std::chrono::steady_clock;

using benchwin::EnvInt;
using benchwin::Ms;
using benchwin::RunLoopUntil;

std::string Marker(int token) {
    char text[16];
    std::snprintf(text, sizeof text, "t%03d.", token);
    return text;
}

// Every 16th token ends its line, so finished lines go through the markdown
// renderer as well.
std::string TokenText(int token) {
    return Marker(token) + (token % 16 == 15 ? "\n" : " ");
}

double Percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank: the smallest value with at least `share` of them at or below it.
    const size_t rank = static_cast<size_t>(std::ceil(share * static_cast<double>(values.size())));
    return values[std::min(values.size(), std::max<size_t>(rank, 1)) - 1];
}

// One streamed reply: when the stand-in wrote each token and when the
// transcript first painted it.
struct Round {
    std::mutex mutex;
    std::vector<Clock::time_point> writes;   // each write of the stand-in
    std::vector<Clock::time_point> written;  // each token's write
    std::vector<Clock::time_point> painted;
    std::vector<bool> seen;
    std::vector<Clock::time_point> received;  // its delta event reached the window
    std::string receivedText;
    int nextReceived = 0;
    long blockStart = 0;
    size_t scanFrom = 0;  // in the block's text
    int next = 0;         // first token not yet painted
};

struct Figures {
    int tokens = 0;
    int missing = 0;
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    double receivedP99 = 0;  // write to the window's receipt of the delta event
    double gap = 0;          // median gap between the stand-in's writes
};

// `tokens` content events, `perWrite` of them in each write, one write
// every `gapMs`; then the stop.
cvtest::StandinReply PacedReply(int tokens, int perWrite, int gapMs, const std::shared_ptr<Round>& round) {
    cvtest::StandinReply reply;
    for (int i = 0; i < tokens; i += perWrite) {
        std::string bytes;
        for (int k = i; k < std::min(tokens, i + perWrite); ++k)
            bytes +=
                cvtest::SseEvent(cvtest::ChatChunk("{\"content\":" + cvtest::JsonQuote(TokenText(k)) + "}"));
        reply.steps.push_back({bytes, i == 0 ? 0 : gapMs, 1});
    }
    const size_t writes = reply.steps.size();
    reply.steps.push_back(
        {cvtest::SseEvent(cvtest::ChatChunk("{}", "stop")) + cvtest::SseEvent("[DONE]"), gapMs, 1});
    reply.onStepWritten = [round, tokens, perWrite, writes](size_t step, Clock::time_point at) {
        if (step >= writes) return;
        std::lock_guard<std::mutex> lock(round->mutex);
        round->writes.push_back(at);
        for (int k = static_cast<int>(step) * perWrite;
             k < std::min(tokens, (static_cast<int>(step) + 1) * perWrite); ++k)
            round->written[static_cast<size_t>(k)] = at;
    };
    return reply;
}

class WindowRun : public benchwin::StandinWindow {
public:
    WindowRun(cvtest::OpenAiStandin& standin, bool agent)
        : benchwin::StandinWindow(standin, agent), m_standin(standin) {}

    // Sends one message, streams the reply and measures it.
    bool Measure(int tokens, int perWrite, int gapMs, Figures* figures) {
        auto shared = std::make_shared<Round>();
        Round& round = *shared;
        round.written.assign(static_cast<size_t>(tokens), Clock::time_point());
        round.painted.assign(static_cast<size_t>(tokens), Clock::time_point());
        round.seen.assign(static_cast<size_t>(tokens), false);
        round.received.assign(static_cast<size_t>(tokens), Clock::time_point());
        m_standin.Enqueue(PacedReply(tokens, perWrite, gapMs, shared));

        Ctrl()->m_paintObserver = [this, &round, tokens](long last, Clock::time_point at) {
            if (round.next >= tokens || last <= round.blockStart) return;
            const std::string text = Ctrl()->GetRange(round.blockStart, last).utf8_string();
            while (round.next < tokens) {
                const size_t found = text.find(Marker(round.next), round.scanFrom);
                if (found == std::string::npos) break;
                round.painted[static_cast<size_t>(round.next)] = at;
                round.seen[static_cast<size_t>(round.next)] = true;
                round.scanFrom = found + Marker(round.next).size();
                ++round.next;
            }
        };

        // Bound after the window's own handler, so it runs first.
        auto onDelta = [&round, tokens](wxCommandEvent& event) {
            const Clock::time_point at = Clock::now();
            round.receivedText += event.GetString().utf8_string();
            while (round.nextReceived < tokens &&
                   round.receivedText.find(Marker(round.nextReceived)) != std::string::npos)
                round.received[static_cast<size_t>(round.nextReceived++)] = at;
            event.Skip();
        };
        Frame()->Bind(EVT_CHAT_DELTA, onDelta);

        Frame()->Input()->SetFocus();
        Frame()->Input()->ChangeValue("Count for me, please.");
        // The streamed block opens behind everything there is now.
        round.blockStart = Ctrl()->GetLastPosition();
        wxCommandEvent enter(wxEVT_TEXT_ENTER, Frame()->Input()->GetId());
        enter.SetEventObject(Frame()->Input());
        Frame()->Input()->GetEventHandler()->ProcessEvent(enter);
        const bool finished = RunLoopUntil(30000 + tokens * gapMs * 2,
                                           [this] { return Frame()->Session().Busy() == SessionBusy::Idle; });
        // The last paint can come after the turn ended.
        RunLoopUntil(200, [&round, tokens] { return round.next >= tokens; });
        Ctrl()->m_paintObserver = nullptr;
        Frame()->Unbind(EVT_CHAT_DELTA, onDelta);

        std::vector<double> latencies;
        std::vector<double> receipts;
        std::vector<double> gaps;
        {
            std::lock_guard<std::mutex> lock(round.mutex);
            for (size_t w = 1; w < round.writes.size(); ++w)
                gaps.push_back(Ms(round.writes[w] - round.writes[w - 1]));
            for (int i = 0; i < tokens; ++i) {
                const size_t k = static_cast<size_t>(i);
                if (!round.seen[k] || round.written[k] == Clock::time_point()) {
                    ++figures->missing;
                    continue;
                }
                latencies.push_back(Ms(round.painted[k] - round.written[k]));
                if (round.received[k] != Clock::time_point())
                    receipts.push_back(Ms(round.received[k] - round.written[k]));
            }
        }
        figures->tokens = static_cast<int>(latencies.size());
        figures->p50 = Percentile(latencies, 0.50);
        figures->p99 = Percentile(latencies, 0.99);
        figures->max = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
        figures->gap = Percentile(gaps, 0.50);
        figures->receivedP99 = Percentile(receipts, 0.99);
        return finished && figures->missing == 0;
    }

private:
    cvtest::OpenAiStandin& m_standin;
};

}  // namespace

int main(int argc, char** argv) {
    (void)argc;
    if (!benchwin::StartWindowBench(argv[0], "delta_latency_bench")) return 2;

    const int tokens = std::max(2, EnvInt("CV_BENCH_TOKENS", 200));
    const int gapMs = std::max(1, EnvInt("CV_BENCH_GAP_MS", 20));
    const int perWrite = std::max(1, EnvInt("CV_BENCH_PER_WRITE", 1));
    const int rounds = std::max(1, EnvInt("CV_BENCH_ROUNDS", 3));
    const char* modesEnv = std::getenv("CV_BENCH_MODES");
    const std::string modes = modesEnv && *modesEnv ? modesEnv : "chat,agent";
    const double goal = gapMs + 16.0;

    int rc = 0;
    {
        auto home = std::make_unique<cvtest::TempHome>();
        cvtest::OpenAiStandin standin;
        std::string error;
        if (!standin.Start(&error)) {
            std::fprintf(stderr, "stand-in: %s\n", error.c_str());
            return 1;
        }
        std::printf(
            "delta latency: %d tokens, %d per write, one write every %d ms; from the stand-in's write to the "
            "transcript's paint\n",
            tokens, perWrite, gapMs);
        std::printf("(\"window p99\": from the write to the delta event reaching the window)\n");
        std::printf("%-6s %5s %7s %8s %11s %8s %8s %8s %9s  %s\n", "mode", "reply", "tokens", "gap ms",
                    "window p99", "p50 ms", "p99 ms", "max ms", "goal p99", "met");
        for (const char* mode : {"chat", "agent"}) {
            if (modes.find(mode) == std::string::npos) continue;
            WindowRun run(standin, std::string(mode) == "agent");
            if (!run.Ready()) {
                std::fprintf(stderr, "%s: the window did not become ready\n", mode);
                rc = 1;
                continue;
            }
            for (int r = 1; r <= rounds; ++r) {
                Figures f;
                const bool whole = run.Measure(tokens, perWrite, gapMs, &f);
                std::printf("%-6s %5d %7d %8.1f %11.1f %8.1f %8.1f %8.1f %9.1f  %s\n", mode, r, f.tokens,
                            f.gap, f.receivedP99, f.p50, f.p99, f.max, goal, f.p99 <= goal ? "yes" : "no");
                if (!whole) {
                    std::fprintf(stderr,
                                 "%s reply %d: %d of %d tokens never painted or the turn did not end\n", mode,
                                 r, f.missing, tokens);
                    rc = 1;
                }
                std::fflush(stdout);
            }
        }
        if (modes.find("agent") != std::string::npos)
            std::printf(
                "(agent turns hold back only a tail that could still become tool-call markup or a thinking "
                "tag)\n");
        standin.Stop();
    }
    return benchwin::FinishWindowBench(rc, "delta_latency_bench");
}
