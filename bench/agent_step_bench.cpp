// Sixty agent steps of one native `pwd` call each, through the real loop,
// request client and conversation against the stand-in server process, and
// beside them in the same run the stand-in's bare round trip: the same two
// request bodies of each step posted straight to it. The difference is what
// the loop, the conversation and the client add to a step. Each step's
// follow-up body grows with the conversation; its size is printed too.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <wx/app.h>

#include "conversation/chat_history.h"
#include "platform/process.h"
#include "tests/agent/loop_harness.h"
#include "tests/support/bench_main.h"

namespace {

constexpr int kSteps = 60;

struct StepFigures {
    double loopMs = 0;
    double bareMs = 0;
    size_t followUpBytes = 0;
};

std::unique_ptr<cvtest::TempHome> g_home;
std::vector<StepFigures> g_steps(kSteps);
std::vector<std::string> g_bodies;  // as the stand-in received them, in order

std::string Scenario() {
    std::string turns;
    for (int i = 1; i <= kSteps; ++i) {
        if (i > 1) turns += ",";
        turns += "{\"tool_calls\":[{\"name\":\"pwd\",\"arguments\":\"{}\",\"id\":\"s" + std::to_string(i) +
                 "\"}]},{\"text\":\"You are in the workspace.\"}";
    }
    return "{\"turns\":[" + turns + "]}";
}

void BM_LoopPwdStep(benchmark::State& state) {
    cvtest::TempDir work;
    cvtest::TempDir record;
    cvtest::LoopHarness harness(work.Path(), std::string());
    if (!harness.StartStandin(Scenario(), record.Path())) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    int step = 0;
    for (auto _ : state) {
        const size_t events = harness.m_events.size();
        const auto start = std::chrono::steady_clock::now();
        if (!harness.BeginTurn("where am I?", kToolProtocolNative)) {
            state.SkipWithError("the request did not start");
            return;
        }
        // Spin on the queue: a sleeping pump would add its own pause to the step.
        const auto limit = start + std::chrono::seconds(30);
        for (;;) {
            wxAppConsole::GetInstance()->ProcessPendingEvents();
            if (harness.m_events.size() > events && harness.m_events.back().type == kAgentLoopEnd) break;
            if (std::chrono::steady_clock::now() > limit) {
                state.SkipWithError("a step did not end");
                return;
            }
            std::this_thread::yield();
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(ms / 1000.0);
        if (step < kSteps) g_steps[step].loopMs = ms;
        ++step;
    }
    if (!harness.m_chatErrors.empty()) state.SkipWithError(harness.m_chatErrors.front().c_str());
    g_bodies = harness.RecordedBodies();
    for (int i = 0; i < kSteps && static_cast<size_t>(2 * i + 1) < g_bodies.size(); ++i)
        g_steps[i].followUpBytes = g_bodies[2 * i + 1].size();
}

double PostMs(const std::string& host, int port, const std::string& body) {
    const auto start = std::chrono::steady_clock::now();
    Poco::Net::HTTPClientSession session(host, static_cast<Poco::UInt16>(port));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/v1/chat/completions",
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.setContentType("application/json");
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    session.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::string reply;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), reply);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The same bodies, the same stand-in program, no loop.
void BM_StandinBareRoundTrip(benchmark::State& state) {
    if (g_bodies.size() < 2 * kSteps) {
        state.SkipWithError("the loop run recorded too few bodies");
        return;
    }
    cvtest::TempDir record;
    cvtest::StandinProcess standin;
    if (!standin.Start({"--text", "You are in the workspace."}, record.Path())) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    int step = 0;
    for (auto _ : state) {
        const size_t i = static_cast<size_t>(step % kSteps);
        const double ms = PostMs("127.0.0.1", standin.Port(), g_bodies[2 * i]) +
                          PostMs("127.0.0.1", standin.Port(), g_bodies[2 * i + 1]);
        state.SetIterationTime(ms / 1000.0);
        if (step < kSteps) g_steps[i].bareMs = ms;
        ++step;
    }
}

BENCHMARK(BM_LoopPwdStep)->Iterations(kSteps)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StandinBareRoundTrip)->Iterations(kSteps)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const int rc = cvtest::RunBenchmarksInTempHome(argc, argv, g_home);
    std::printf("\nstep  follow-up body bytes  loop ms  bare round trip ms  loop - bare ms\n");
    double loop = 0;
    double bare = 0;
    for (int i = 0; i < kSteps; ++i) {
        const StepFigures& s = g_steps[i];
        std::printf("%4d  %20zu  %7.2f  %18.2f  %14.2f\n", i + 1, s.followUpBytes, s.loopMs, s.bareMs,
                    s.loopMs - s.bareMs);
        loop += s.loopMs;
        bare += s.bareMs;
    }
    std::printf("mean  %20s  %7.2f  %18.2f  %14.2f\n", "", loop / kSteps, bare / kSteps,
                (loop - bare) / kSteps);
    return rc;
}
