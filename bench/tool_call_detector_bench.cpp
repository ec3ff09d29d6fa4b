// The streaming tool-call detector over a 1 MiB agent reply (a thinking
// section, prose, and one 60 KiB tool-call block near the end) fed in
// chunks of 16 B, 256 B and 4 KiB: the total per reply and the worst single
// Feed, which must stay far below the 16 ms stream flush. Beside it, in the
// same run, one finished-reply parse of the same text and one memmem pass
// over its bytes.

#include <benchmark/benchmark.h>

#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tools/core/streaming_tool_call_detector.h"
#include "tools/core/tool_call_parser.h"

namespace {

constexpr size_t kReplyBytes = 1 << 20;
constexpr size_t kBlockBytes = 60 << 10;

std::string Filler(size_t bytes, const char* const* words, size_t count) {
    std::string text;
    for (size_t i = 0; text.size() < bytes; ++i) text += words[(i * 7 + i / 3) % count];
    text.resize(bytes);
    return text;
}

const std::string& Reply() {
    static const std::string reply = [] {
        static const char* const kThought[] = {
            "The user wants ", "the quarterly ", "figures; ",     "maybe <tool_call> ",
            "first, or ",      "not. ",          "Check a.txt. ", "\n"};
        static const char* const kProse[] = {"The report ", "shows ",   "revenue ",  "of 4.2 M ",
                                             "in Q3, ",     "up 12 % ", "over Q2. ", "See <b>table 3</b>. ",
                                             "\n\n",        "Next, ",   "costs "};
        static const char* const kPaths[] = {"reports/2026/q1.txt\n", "notes/meeting-07.md\n",
                                             "src/main.cpp\n"};
        std::string text = "<think>" + Filler(32 << 10, kThought, 8) + "</think>\n";
        const std::string head = "<tool_call><name>read</name><args>";
        const std::string tail = "</args></tool_call>";
        const std::string after = "\nI will summarise them once they are read.";
        const size_t prose = kReplyBytes - text.size() - kBlockBytes - after.size();
        text += Filler(prose, kProse, 11);
        text += head + Filler(kBlockBytes - head.size() - tail.size(), kPaths, 3) + tail + after;
        return text;
    }();
    return reply;
}

void BM_DetectorFeed(benchmark::State& state) {
    const std::string& reply = Reply();
    const size_t chunk = static_cast<size_t>(state.range(0));
    std::vector<std::string> chunks;
    for (size_t at = 0; at < reply.size(); at += chunk) chunks.push_back(reply.substr(at, chunk));
    StreamingToolCallDetector detector;
    // The worst Feed of each pass: their maximum includes whatever else the
    // machine did meanwhile, their median is the detector's own worst case.
    std::vector<double> worstPerPass;
    bool reported = false;
    for (auto _ : state) {
        detector.Reset();
        double worstNs = 0;
        for (const std::string& piece : chunks) {
            const auto start = std::chrono::steady_clock::now();
            const bool found = detector.Feed(piece);
            const auto end = std::chrono::steady_clock::now();
            worstNs = std::max(worstNs, static_cast<double>((end - start).count()));
            reported = reported || found;
        }
        worstPerPass.push_back(worstNs);
        benchmark::DoNotOptimize(detector.Visible().data());
    }
    if (!reported || detector.Call().name != "read") state.SkipWithError("the block was not reported");
    std::sort(worstPerPass.begin(), worstPerPass.end());
    state.counters["worst_feed_us"] = worstPerPass.back() / 1000.0;
    state.counters["median_pass_worst_feed_us"] = worstPerPass[worstPerPass.size() / 2] / 1000.0;
    state.counters["feeds"] = static_cast<double>(chunks.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size()));
}

void BM_ParseWholeReply(benchmark::State& state) {
    const std::string& reply = Reply();
    for (auto _ : state) {
        ParsedToolCalls parsed = ParseToolCallsFromText(reply);
        benchmark::DoNotOptimize(parsed.hasCall);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size()));
}

void BM_MemmemPass(benchmark::State& state) {
    const std::string& reply = Reply();
    static const char kAbsent[] = "<tool_call|>";  // not in the reply: the search reads every byte
    // Called through a volatile pointer so the search cannot be hoisted.
    void* (*volatile search)(const void*, size_t, const void*, size_t) = memmem;
    for (auto _ : state)
        benchmark::DoNotOptimize(search(reply.data(), reply.size(), kAbsent, sizeof kAbsent - 1));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size()));
}

}  // namespace

BENCHMARK(BM_DetectorFeed)->Arg(16)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseWholeReply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemmemPass)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
