// The connection wizard's network back ends against the loopback stand-in:
// a model list of 2,000 models with the fields a real catalogue carries, and
// a full connection test (plain chat, ping call, ping answer). Beside them in
// the same run: curl making the same requests (one process per operation,
// its output drained), and curl --version as the floor of starting it.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <Poco/JSON/Parser.h>

#include <wx/event.h>

#include "app/events.h"
#include "connections/connection_test.h"
#include "connections/model_list_fetch.h"
#include "platform/process.h"
#include "tests/support/bench_main.h"
#include "tests/support/bench_process.h"
#include "tests/support/openai_standin.h"
#include "tests/support/temp_home.h"

namespace {

// Compares the model list fetch and the three-request connection test with curl doing the same
// work. The benchmarks that need a server share one Fixture, built by Get on first use and deleted
// at the end of main. Building it writes request bodies under g_home, so the temporary home must
// exist first; RunBenchmarksInTempHome is handed g_home for that. The curl runs report the child's
// wall time as manual time, so preparing arguments is not counted.
std::unique_ptr<cvtest::TempHome> g_home;

constexpr int kModels = 2000;
constexpr const char* kKey = "sk-bench-00112233445566778899";
// Holds the same key as kKey after the scheme word; the two literals must change together, since
// BM_ConnectionTest passes both in one request.
constexpr const char* kAuthValue = "Bearer sk-bench-00112233445566778899";

std::string Catalogue() {
    std::string out = "{\"data\":[";
    for (int i = 0; i < kModels; ++i) {
        // The model number counts down, so ids are unique and arrive unsorted: i = 0 gives
        // vendor-0/model-2000-instruct and i = 97 gives vendor-0/model-1903-instruct.
        // BM_FetchCatalogue relies on the uniqueness when it expects exactly kModels ids.
        const std::string id =
            "vendor-" + std::to_string(i % 97) + "/model-" + std::to_string(kModels - i) + "-instruct";
        if (i) out += ',';
        out +=
            "{\"id\":\"" + id + "\",\"canonical_slug\":\"" + id + "-20260101\",\"name\":\"Model " +
            std::to_string(i) +
            "\",\"created\":1767225600,\"description\":\"A general model for chat, code and tool use, tuned "
            "for long contexts and careful instruction following.\",\"context_length\":131072,"
            "\"architecture\":{\"modality\":\"text->text\",\"input_modalities\":[\"text\"],"
            "\"output_modalities\":[\"text\"],\"tokenizer\":\"Other\"},\"pricing\":{\"prompt\":\"0.0000002\","
            "\"completion\":\"0.0000006\"},\"supported_parameters\":[\"tools\",\"tool_choice\",\"reasoning\","
            "\"max_tokens\",\"temperature\"]}";
    }
    return out + "]}";
}

// Holds the servers and the data prepared for them. Our test and curl get separate chat servers
// because the scripted replies depend on how many requests came before; on a shared one, either
// side could shift the other's place in the cycle.
struct Fixture {
    cvtest::OpenAiStandin catalogueServer;
    cvtest::OpenAiStandin ourChat;
    cvtest::OpenAiStandin curlChat;
    std::string catalogueBytes;
    std::vector<std::string> probeBodies;  // the three bodies of one test
    std::string dir;

    bool Start() {
        catalogueBytes = Catalogue();
        cvtest::ProviderScript models;
        models.models = cvtest::FixedRoute(cvtest::JsonReply(catalogueBytes));
        catalogueServer.SetHandler(cvtest::ProviderHandler(models));
        cvtest::ProviderScript chat;
        // Replies follow the order of one test: plain chat, a ping tool call, then the marker.
        // With cycling, the fourth request starts over at plain chat, so each iteration must send
        // exactly three requests in this order.
        chat.chat = {cvtest::ChatMode::kOk, cvtest::ChatMode::kPingCall, cvtest::ChatMode::kMarker};
        chat.cycleChat = true;
        ourChat.SetHandler(cvtest::ProviderHandler(chat));
        curlChat.SetHandler(cvtest::ProviderHandler(chat));
        if (!catalogueServer.Start() || !ourChat.Start() || !curlChat.Start()) return false;

        Poco::JSON::Parser parser;
        Poco::JSON::Object::Ptr ping =
            parser.parse(cvtest::StandinPingMessageJson()).extract<Poco::JSON::Object::Ptr>();
        // The first body has no tools, the second offers them, and the third carries the ping
        // message with the matching call id, as a client does after answering a tool call. The id
        // must be the one inside the ping message.
        probeBodies = {BuildProbeRequest("test-model", false, "auto", "", nullptr, ""),
                       BuildProbeRequest("test-model", true, "auto", "", nullptr, ""),
                       BuildProbeRequest("test-model", true, "auto", "", ping, cvtest::kStandinPingCallId)};
        // Written as body0.json to body2.json; BM_CurlConnectionTest builds the same names to hand
        // them to curl.
        dir = g_home->Sub("bodies");
        cvtest::MakeDirs(dir);
        for (size_t i = 0; i < probeBodies.size(); ++i)
            cvtest::WriteFile(dir + "/body" + std::to_string(i) + ".json", probeBodies[i]);
        return true;
    }
};

Fixture* g_fixture = nullptr;

// The library may call a benchmark function several times while it settles on an iteration count,
// so the fixture is kept between calls and the servers start once.
Fixture& Get(benchmark::State& state) {
    if (!g_fixture) {
        g_fixture = new Fixture;
        if (!g_fixture->Start()) state.SkipWithError("stand-in did not start");
    }
    return *g_fixture;
}

// Receives the test's one event, as the wizard does.
class ResultSink : public wxEvtHandler {
public:
    ResultSink() {
        // The payload is copied into m_result when the owner processes its pending events, not
        // when the test posts it.
        Bind(EVT_CONNECTION_TEST_DONE,
             [this](wxThreadEvent& e) { m_result = e.GetPayload<TestConnectionResult>(); });
    }
    TestConnectionResult m_result;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The child's wall time; `bytes` (may be null) gets the size of its output.
double TimeProcess(benchmark::State& state, const std::vector<std::string>& argv, size_t* bytes) {
    std::string output;
    const double seconds = cvtest::TimeChildProcess(state, argv, &output);
    if (bytes) *bytes = output.size();
    return seconds;
}

// The program name comes first so that a caller joining several requests can skip it. --fail turns
// an HTTP error status into a failing exit code, and -sS hides the progress meter but keeps error
// messages.
std::vector<std::string> CurlHead() {
    return {"curl",
            "-sS",
            "--fail",
            "-H",
            "User-Agent: Corvantis/1.0",
            "-H",
            "Accept: application/json",
            "-H",
            std::string("Authorization: ") + kAuthValue};
}

void BM_FetchCatalogue(benchmark::State& state) {
    Fixture& f = Get(state);
    const std::string base = f.catalogueServer.BaseUrl();
    size_t ids = 0;
    for (auto _ : state) {
        const FetchModelsResult r =
            FetchModels(base, base + "/v1/models", "Authorization", kAuthValue, {}, false);
        if (!r.ok) state.SkipWithError(r.message.c_str());
        ids = r.modelIds.size();
        benchmark::DoNotOptimize(ids);
    }
    // Checked once after the loop, on the count from the last iteration.
    if (ids != static_cast<size_t>(kModels)) state.SkipWithError("wrong number of models");
    state.counters["models"] = static_cast<double>(ids);
    state.counters["body_kib"] = static_cast<double>(f.catalogueBytes.size()) / 1024.0;
}

void BM_CurlCatalogue(benchmark::State& state) {
    Fixture& f = Get(state);
    std::vector<std::string> argv = CurlHead();
    argv.push_back(f.catalogueServer.BaseUrl() + "/v1/models");
    size_t bytes = 0;
    for (auto _ : state) state.SetIterationTime(TimeProcess(state, argv, &bytes));
    // With no output file given, curl writes the body to standard output, so the captured size
    // must equal the catalogue's.
    if (bytes != f.catalogueBytes.size()) state.SkipWithError("curl read a different body");
    state.counters["body_kib"] = static_cast<double>(bytes) / 1024.0;
}

void BM_ConnectionTest(benchmark::State& state) {
    Fixture& f = Get(state);
    ResultSink sink;
    ConnectionTestRequest request;
    request.owner = &sink;
    request.alive = sink.m_alive;
    request.chatUrl = f.ourChat.BaseUrl() + "/v1/chat/completions";
    request.modelId = "test-model";
    request.authHeaderName = "Authorization";
    request.authHeaderValue = kAuthValue;
    request.apiKey = kKey;
    request.testTools = true;
    for (auto _ : state) {
        // Runs on this thread, and the result event must already be queued when it returns,
        // because the next line delivers it and the check follows at once.
        RunConnectionTest(request);
        sink.ProcessPendingEvents();
        if (!sink.m_result.chat.ok || !sink.m_result.tool.ok) {
            state.SkipWithError((sink.m_result.chat.message + sink.m_result.tool.message).c_str());
            // Leaves the loop rather than the function, so the alive flag is still cleared before
            // the sink is destroyed.
            break;
        }
    }
    ClearAliveFlag(sink.m_alive);
}

void BM_CurlConnectionTest(benchmark::State& state) {
    Fixture& f = Get(state);
    // The same three requests in one curl process.
    std::vector<std::string> argv;
    for (size_t i = 0; i < f.probeBodies.size(); ++i) {
        std::vector<std::string> head = CurlHead();
        if (i == 0) {
            argv = head;
        } else {
            // --next starts a fresh set of options in the same process, so the headers are
            // repeated for each request, without the leading program name. --data-binary sends the
            // file's bytes unchanged, where --data would strip line breaks.
            argv.push_back("--next");
            argv.insert(argv.end(), head.begin() + 1, head.end());
        }
        argv.insert(argv.end(), {"-H", "Content-Type: application/json", "--data-binary",
                                 "@" + f.dir + "/body" + std::to_string(i) + ".json",
                                 f.curlChat.BaseUrl() + "/v1/chat/completions"});
    }
    for (auto _ : state) state.SetIterationTime(TimeProcess(state, argv, nullptr));
    // Every third request got the marker only if the stand-in's round-trip
    // check passed; a 400 would have failed curl through --fail.
}

void BM_CurlVersionFloor(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(TimeProcess(state, {"curl", "--version"}, nullptr));
}

}  // namespace

// The in-process benchmarks run for at least a second, while the curl ones use a fixed 40 runs,
// each of which starts a process.
BENCHMARK(BM_FetchCatalogue)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CurlCatalogue)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectionTest)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CurlConnectionTest)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlVersionFloor)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    const int rc = cvtest::RunBenchmarksInTempHome(argc, argv, g_home);
    // Stops the servers after the last benchmark. The pointer is still null if a filter selected
    // nothing that uses the fixture, and deleting null does nothing.
    delete g_fixture;
    return rc;
}
