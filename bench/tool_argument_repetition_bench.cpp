// Cost of one repetition check on 32 KiB texts (ordinary, periodic and
// near-periodic with one early mismatch, the worst case of a plain period
// search), beside one memcmp pass over the same window; and the event rate
// of the Responses event machine.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include "transport/responses_stream.h"
#include "transport/tool_argument_repetition.h"

namespace {

constexpr size_t kWindow = 32768;

std::string OrdinaryText(size_t n) {
    std::mt19937 rng(42);
    static const char* const kWords[] = {"{\"path\":", "\"src/",  "main",  ".cpp\"", ",\"content\":\"",
                                         "int ",       "return ", "value", ";\\n",   "for (",
                                         "i = 0",      "}",       " ",     "if (x)"};
    std::string text;
    while (text.size() < n) text += kWords[rng() % (sizeof kWords / sizeof *kWords)];
    text.resize(n);
    return text;
}

std::string PeriodicText(size_t n) {
    const std::string unit = "{\"path\":\"src/a.txt\",\"mode\":\"append!\"}, [";  // 40 bytes
    std::string text;
    while (text.size() < n) text += unit;
    text.resize(n);
    return text;
}

// Periodic everywhere except one byte just inside the window: every period
// that divides the unit matches almost the whole window before failing.
std::string NearPeriodic(std::string text) {
    text[text.size() - kWindow + 1] ^= 0x20;
    return text;
}

std::string SingleByteNearPeriodic(size_t n) {
    std::string text(n, 'a');
    text[n - kWindow + 1] = 'b';  // every period matches until it reaches this byte
    return text;
}

// The period search written the plain way, for comparison.
bool PlainSearch(const std::string& text, const RepetitionGuardParams& params) {
    const size_t n = text.size();
    if (n < params.minWindow) return false;
    for (uint64_t p = params.minPeriod; p <= params.maxPeriod; ++p) {
        const uint64_t repeats =
            p < params.longPeriodFrom ? params.shortPeriodRepeats : params.longPeriodRepeats;
        const uint64_t window = std::max(p * repeats, params.minWindow);
        if (window > n) return false;
        size_t j = n;
        while (j-- > n - window + p) {
            if (text[j] != text[j - p]) break;
        }
        if (j + 1 == n - window + p) return true;  // the distinct-byte test is not what this measures
    }
    return false;
}

void RunGuard(benchmark::State& state, const std::string& text) {
    const RepetitionGuardParams params;
    for (auto _ : state) benchmark::DoNotOptimize(DetectRepeatingToolArguments(text, params));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kWindow));
}

void BM_GuardOrdinary(benchmark::State& state) {
    RunGuard(state, OrdinaryText(kWindow));
}
void BM_GuardPeriodic(benchmark::State& state) {
    RunGuard(state, PeriodicText(kWindow));
}
void BM_GuardAdversarialUnit(benchmark::State& state) {
    RunGuard(state, NearPeriodic(PeriodicText(kWindow)));
}
void BM_GuardAdversarialSingleByte(benchmark::State& state) {
    RunGuard(state, SingleByteNearPeriodic(kWindow));
}

void BM_MemcmpWindow(benchmark::State& state) {
    const std::string text = PeriodicText(kWindow + 40);
    const char* tail = text.data() + text.size() - kWindow;
    // Called through a volatile pointer so the compare cannot be hoisted.
    int (*volatile compare)(const void*, const void*, size_t) = std::memcmp;
    for (auto _ : state) benchmark::DoNotOptimize(compare(tail + 40, tail, kWindow - 40));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kWindow));
}

void RunPlainSearch(benchmark::State& state, const std::string& text) {
    const RepetitionGuardParams params;
    for (auto _ : state) benchmark::DoNotOptimize(PlainSearch(text, params));
}

void BM_PlainSearchOrdinary(benchmark::State& state) {
    RunPlainSearch(state, OrdinaryText(kWindow));
}
void BM_PlainSearchAdversarialSingleByte(benchmark::State& state) {
    RunPlainSearch(state, SingleByteNearPeriodic(kWindow));
}

Poco::JSON::Object::Ptr MakeEvent(const std::string& type) {
    Poco::JSON::Object::Ptr event = new Poco::JSON::Object;
    event->set("type", type);
    return event;
}

// A reply of `deltas` text deltas and one function call streamed in
// argument deltas, ending with its completion.
std::vector<Poco::JSON::Object::Ptr> ReplyEvents(int deltas, int argumentDeltas) {
    std::vector<Poco::JSON::Object::Ptr> events;
    const std::string text = OrdinaryText(static_cast<size_t>(deltas) * 24);
    std::mt19937 rng(7);
    std::string arguments;
    for (int i = 0; i < argumentDeltas * 48; ++i) arguments += static_cast<char>('a' + rng() % 26);

    for (int i = 0; i < deltas; ++i) {
        auto event = MakeEvent("response.output_text.delta");
        event->set("item_id", "msg_1");
        event->set("output_index", 0);
        event->set("content_index", 0);
        event->set("delta", text.substr(static_cast<size_t>(i) * 24, 24));
        events.push_back(event);
    }
    for (int i = 0; i < argumentDeltas; ++i) {
        auto event = MakeEvent("response.function_call_arguments.delta");
        event->set("item_id", "fc_1");
        event->set("output_index", 1);
        event->set("delta", arguments.substr(static_cast<size_t>(i) * 48, 48));
        events.push_back(event);
    }

    Poco::JSON::Object::Ptr part = new Poco::JSON::Object;
    part->set("type", "output_text");
    part->set("text", text);
    Poco::JSON::Array::Ptr content = new Poco::JSON::Array;
    content->add(part);
    Poco::JSON::Object::Ptr message = new Poco::JSON::Object;
    message->set("type", "message");
    message->set("id", "msg_1");
    message->set("content", content);
    Poco::JSON::Object::Ptr call = new Poco::JSON::Object;
    call->set("type", "function_call");
    call->set("id", "fc_1");
    call->set("call_id", "call_1");
    call->set("name", "write");
    call->set("arguments", arguments);
    call->set("status", "completed");
    Poco::JSON::Array::Ptr output = new Poco::JSON::Array;
    output->add(message);
    if (argumentDeltas > 0) output->add(call);
    Poco::JSON::Object::Ptr response = new Poco::JSON::Object;
    response->set("status", "completed");
    response->set("output", output);
    auto completed = MakeEvent("response.completed");
    completed->set("response", response);
    events.push_back(completed);
    return events;
}

void RunEvents(benchmark::State& state, const std::vector<Poco::JSON::Object::Ptr>& events) {
    for (auto _ : state) {
        ResponsesStreamState stream;
        for (const auto& event : events) benchmark::DoNotOptimize(HandleResponsesEvent(stream, event));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(events.size()));
}

// Events per second (items_per_second) of a text reply.
void BM_EventMachineText(benchmark::State& state) {
    RunEvents(state, ReplyEvents(4000, 0));
}
// The same with a 96 KiB function call streamed in 48-byte deltas (guard checks included).
void BM_EventMachineArguments(benchmark::State& state) {
    RunEvents(state, ReplyEvents(100, 2000));
}

}  // namespace

BENCHMARK(BM_GuardOrdinary);
BENCHMARK(BM_GuardPeriodic);
BENCHMARK(BM_GuardAdversarialUnit);
BENCHMARK(BM_GuardAdversarialSingleByte);
BENCHMARK(BM_MemcmpWindow);
BENCHMARK(BM_PlainSearchOrdinary);
BENCHMARK(BM_PlainSearchAdversarialSingleByte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventMachineText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventMachineArguments)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
