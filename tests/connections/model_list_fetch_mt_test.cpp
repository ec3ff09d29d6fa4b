// The model list fetch against the loopback stand-in, through the worker
// thread and its event, the way the wizard runs it.

#include "connections/model_list_fetch.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "app/app_log.h"
#include "app/events.h"
#include "connections/provider_presets.h"
#include "platform/worker_count.h"
#include "tests/connections/probe_event_recorder.h"
#include "tests/support/capture_channel.h"
#include "tests/support/openai_standin.h"

using namespace cvtest;

namespace {

// The key is one distinctive string, so TearDown can search each captured log line for it and a
// single leak shows up as a plain substring match.
constexpr const char* kKey = "sk-test-9f8e7d6c5b4a";

// Each test gets its own server, event receiver and captured log. Members are destroyed in reverse
// order, so the recorder goes before the server: its destructor clears the alive flag and drops
// queued events while the server object still exists.
class ModelListFetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test runs against a server
        // that did not start. TearDown still runs.
        ASSERT_TRUE(server.Start());
        Poco::Logger::get(kAppLoggerName).setChannel(log);
        // At this level informational lines reach the capture as well as errors, which widens what
        // the key search in TearDown covers.
        Poco::Logger::get(kAppLoggerName).setLevel(Poco::Message::PRIO_INFORMATION);
    }
    void TearDown() override {
        // The preset base URLs are shared by the whole process, and empty strings bring the
        // built-in ones back. Without this, a later test would still find the presets pointing at
        // this test's server.
        SetPresetBaseUrls("", "");
        // The logger outlives the fixture, so the channel is detached before the lines are read.
        // Nothing logged afterwards by other tests ends up in this capture.
        Poco::Logger::get(kAppLoggerName).setChannel(nullptr);
        // This check runs after each test of the fixture, whatever the test itself is about: the
        // key must not reach the log on success, on failure or when the request is refused.
        for (const std::string& line : log->Lines()) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
    }
    // The two presets, pointed at the stand-in.
    std::string OpenRouterBase() const { return server.BaseUrl() + "/api"; }
    // One server plays both providers, and the path tells them apart: the OpenAI preset gives
    // /v1/models, the OpenRouter preset gives /api/v1/models.
    void PointPresetsAtStandin() { SetPresetBaseUrls(server.BaseUrl(), OpenRouterBase()); }

    // Gives "GET /v1/models" style lines in the order the server recorded them, so comparing the
    // whole list checks the number and order of requests as well as their paths.
    std::vector<std::string> Targets() const {
        std::vector<std::string> out;
        for (const StandinRequest& r : server.Requests()) out.push_back(r.method + " " + r.target);
        return out;
    }

    OpenAiStandin server;
    ProbeEventRecorder recorder;
    Poco::AutoPtr<CaptureChannel> log{new CaptureChannel};
};

using Strings = std::vector<std::string>;

}  // namespace

// The ids are compared byte by byte, which puts digits before capitals and capitals before small
// letters: "42", "B-model", "a-model", "b-model". "B-model" and "b-model" stay two entries because
// case counts, the second "b-model" is merged, and the empty and null ids are dropped.
TEST_F(ModelListFetchTest, CatalogueGivesEachIdOnceSortedWithNumbersAsText) {
    ProviderScript script;
    script.models = FixedRoute(JsonReply(ModelListJson(
        {"\"b-model\"", "\"a-model\"", "\"b-model\"", "", "\"\"", "42", "null", "\"B-model\""})));
    server.SetHandler(ProviderHandler(script));

    FetchModelsRequest request = recorder.FetchRequest(server.BaseUrl(), kKey);
    // A repeated name is sent once, with the last value but in the place of the first: X-Title
    // comes out as "Corvantis" and still stands before HTTP-Referer. The pair with an empty name
    // is skipped and does not make the request fail.
    request.extraHeaders = {{"X-Title", "first"},
                            {"", "ignored"},
                            {"HTTP-Referer", "https://example.test"},
                            {"X-Title", "Corvantis"}};
    const FetchModelsResult result = recorder.Fetch(request);
    EXPECT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.message, "");
    EXPECT_EQ(result.modelIds, (Strings{"42", "B-model", "a-model", "b-model"}));
    EXPECT_FALSE(result.keyVerified);  // not a preset's base URL

    ASSERT_EQ(Targets(), (Strings{"GET /v1/models"}));
    const StandinRequest sent = server.Requests()[0];
    Strings names;
    // Host and Connection are left out of the comparison, so the expected list fixes the order of
    // the remaining headers and proves that no further one is sent.
    for (const auto& h : sent.headers)
        if (h.first != "Host" && h.first != "Connection") names.push_back(h.first);
    EXPECT_EQ(names, (Strings{"User-Agent", "Accept", "Authorization", "X-Title", "HTTP-Referer"}));
    EXPECT_EQ(sent.Header("User-Agent"), "Corvantis/1.0");
    EXPECT_EQ(sent.Header("Accept"), "application/json");
    EXPECT_EQ(sent.Header("Authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(sent.Header("X-Title"), "Corvantis");  // the later pair wins
    EXPECT_EQ(sent.version, "HTTP/1.1");
}

// HttpGetJson is called directly on the test thread, without worker or event. Each reply is a 200,
// so the outcome depends on the body alone and the status stays 200 even when the document is
// refused. An empty "data" array counts as success with no models.
TEST_F(ModelListFetchTest, DocumentShapes) {
    struct Case {
        std::string body;
        bool ok;
        std::string message;  // "*" for any non-empty parser text
    } cases[] = {
        {"{\"data\":[]}", true, ""},
        {"{\"object\":\"list\"}", false,
         "Response has no \"data\" array - not an OpenAI-compatible /v1/models endpoint?"},
        {"{\"data\":{\"id\":\"x\"}}", false,
         "Response has no \"data\" array - not an OpenAI-compatible /v1/models endpoint?"},
        {"[{\"id\":\"x\"}]", false, "*"},
        {"not json", false, "*"},
        {"", false, "*"},
    };
    for (const Case& c : cases) {
        server.SetDefaultReply(JsonReply(c.body));
        const FetchModelsResult r = HttpGetJson(server.BaseUrl() + "/v1/models", "", "", {}, false);
        EXPECT_EQ(r.ok, c.ok) << c.body;
        EXPECT_EQ(r.status, 200) << c.body;
        EXPECT_TRUE(r.modelIds.empty()) << c.body;
        // For these bodies only the presence of a message is checked, so the test does not depend
        // on the wording of the JSON library. The top-level array falls in this group too,
        // although it is valid JSON.
        if (c.message == "*")
            EXPECT_FALSE(r.message.empty()) << c.body;
        else
            EXPECT_EQ(r.message, c.message) << c.body;
    }
}

// The default script would answer the model list with success, so carrying on after the 401 would
// hide the bad key. The single recorded request proves that the fetch ends at the key check. The
// message is built from status, reason and body, joined by " - ".
TEST_F(ModelListFetchTest, RejectedOpenRouterKeyStopsAtTheKeyCheck) {
    PointPresetsAtStandin();
    const std::string body = "{\"error\":{\"message\":\"No auth credentials found\",\"code\":401}}";
    ProviderScript script;
    script.key = FixedRoute(JsonReply(body, 401, "Unauthorized"));
    server.SetHandler(ProviderHandler(script));

    const FetchModelsResult result = recorder.Fetch(recorder.FetchRequest(OpenRouterBase(), kKey));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.status, 401);
    EXPECT_EQ(result.message, "HTTP 401 Unauthorized - " + body);
    EXPECT_TRUE(result.modelIds.empty());
    EXPECT_FALSE(result.keyVerified);
    EXPECT_EQ(Targets(), (Strings{"GET /api/v1/key"}));
}

// A verified key needs both a key in the request and a base URL equal to a preset's, character for
// character. For OpenRouter the proof is the separate key request that goes first, for OpenAI it
// is the list itself.
TEST_F(ModelListFetchTest, KeyVerifiedOnlyForThePresetsExactBaseUrls) {
    PointPresetsAtStandin();
    server.SetHandler(ProviderHandler(ProviderScript()));

    // OpenRouter: the key check, then the list.
    FetchModelsResult r = recorder.Fetch(recorder.FetchRequest(OpenRouterBase(), kKey));
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(r.keyVerified);
    EXPECT_EQ(r.modelIds, (Strings{"test-model"}));
    EXPECT_EQ(Targets(), (Strings{"GET /api/v1/key", "GET /api/v1/models"}));

    // The slash and capital letter cases still fetch a list, but as unknown servers. The double
    // slash in the first target arises because FetchRequest appends "/v1/models" to the base as it
    // stands.
    struct Case {
        std::string base;
        bool withKey;
        bool verified;
        Strings targets;
    } cases[] = {
        // One more trailing character: not OpenRouter, no key check.
        {OpenRouterBase() + "/", true, false, {"GET /api//v1/models"}},
        {server.BaseUrl() + "/API", true, false, {"GET /API/v1/models"}},
        // No key: no key check, and nothing is proven.
        {OpenRouterBase(), false, false, {"GET /api/v1/models"}},
        // OpenAI's list answers only to a valid key, so a list proves it.
        {server.BaseUrl(), true, true, {"GET /v1/models"}},
        {server.BaseUrl(), false, false, {"GET /v1/models"}},
    };
    for (const Case& c : cases) {
        // The server keeps its requests for the whole test, so the count before the fetch marks
        // where this case begins. The first case starts at 2, after the key check and list above.
        const size_t before = server.Requests().size();
        const FetchModelsResult result = recorder.Fetch(recorder.FetchRequest(c.base, c.withKey ? kKey : ""));
        EXPECT_TRUE(result.ok) << c.base << ": " << result.message;
        EXPECT_EQ(result.keyVerified, c.verified) << c.base << " key " << c.withKey;
        Strings targets = Targets();
        // Drops the requests of earlier cases and leaves only those of this fetch. The cast gives
        // the iterator offset a signed type.
        targets.erase(targets.begin(), targets.begin() + static_cast<long>(before));
        EXPECT_EQ(targets, c.targets) << c.base << " key " << c.withKey;
    }
}

// A 200 from the key check is not enough, its document must have the expected form as well.
// Otherwise the fetch fails with that 200 as its status, and the list is not requested.
TEST_F(ModelListFetchTest, UnexpectedKeyDocumentFailsTheFetch) {
    PointPresetsAtStandin();
    ProviderScript script;
    script.key = FixedRoute(JsonReply("{\"data\":{\"usage\":1}}"));
    server.SetHandler(ProviderHandler(script));
    const FetchModelsResult r = recorder.Fetch(recorder.FetchRequest(OpenRouterBase(), kKey));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.message, "The key check returned an unexpected response.");
    EXPECT_EQ(Targets(), (Strings{"GET /api/v1/key"}));
}

TEST_F(ModelListFetchTest, HeadersThatCouldSplitTheRequestSendNothing) {
    // A line feed, a lone carriage return and a NUL are each refused in a value. The NUL case
    // passes its length, 7 for "Bearer " plus 4, because a string built from the bare literal
    // would end at the NUL. The message names an extra header only when its name is valid:
    // "X-Extra" is quoted, the name with a line break is not.
    struct Case {
        std::string authName;
        std::string authValue;
        std::vector<std::pair<std::string, std::string>> extra;
        std::string message;
    } cases[] = {
        {"Authorization",
         std::string("Bearer ") + kKey + "\nX-Injected: 1",
         {},
         "The request was not sent: the API key contains a line break or NUL character. Paste the key "
         "again."},
        {"Authorization",
         std::string("Bearer ") + kKey + "\r",
         {},
         "The request was not sent: the API key contains a line break or NUL character. Paste the key "
         "again."},
        {"Authorization",
         std::string("Bearer sk\0x", 11),
         {},
         "The request was not sent: the API key contains a line break or NUL character. Paste the key "
         "again."},
        {"Bad Name",
         "v",
         {},
         "The request was not sent: the authorization header name is not a valid HTTP header name."},
        {"",
         "",
         {{"X-Extra", "a\r\nHost: evil"}},
         "The request was not sent: the extra header \"X-Extra\" has a value with a line break or NUL "
         "character."},
        {"",
         "",
         {{"X\nY", "v"}},
         "The request was not sent: an extra header has a name that is not a valid HTTP header name."},
    };
    server.SetHandler(ProviderHandler(ProviderScript()));
    for (const Case& c : cases) {
        FetchModelsRequest request = recorder.FetchRequest(server.BaseUrl(), kKey);
        // These fields replace the ones FetchRequest filled in, while apiKey keeps the good key.
        // Only the header fields vary from case to case.
        request.authHeaderName = c.authName;
        request.authHeaderValue = c.authValue;
        request.extraHeaders = c.extra;
        const FetchModelsResult r = recorder.Fetch(request);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.message, c.message);
    }
    // Checked once after all cases: the server would have answered, yet it accepted nothing, so
    // the headers are checked before a connection is opened.
    EXPECT_EQ(server.Accepted(), 0);
}

// The server's reply repeats the key twice, bare and after "Bearer ". Both places must be replaced
// before the text reaches the result, while the rest of the body stays readable for the user.
TEST_F(ModelListFetchTest, KeyEchoedByTheServerArrivesRedacted) {
    ProviderScript script;
    script.models = UnauthorizedEchoReply;
    server.SetHandler(ProviderHandler(script));
    const FetchModelsResult r = recorder.Fetch(recorder.FetchRequest(server.BaseUrl(), kKey));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.message,
              "HTTP 401 Unauthorized - {\"error\":{\"message\":\"Incorrect API key provided: [redacted]. The "
              "header "
              "was: Bearer [redacted].\",\"type\":\"invalid_request_error\"}}");
    // One matching line is enough here. TearDown adds the other half by checking that no line
    // holds the key itself.
    bool logged = false;
    for (const std::string& line : log->Lines()) logged |= line.find("[redacted]") != std::string::npos;
    EXPECT_TRUE(logged);  // the failure is logged, in its redacted form
}

TEST_F(ModelListFetchTest, NoServerGivesTheNetworkErrorWithoutStatus) {
    // The address is taken while the server runs. Stopping it leaves a port where nobody listens,
    // so the connection is refused and, with no HTTP reply, the status stays 0.
    const std::string dead = server.BaseUrl();
    server.Stop();
    const FetchModelsResult r = recorder.Fetch(recorder.FetchRequest(dead, kKey));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.message.find("refused"), std::string::npos) << r.message;
}

// The order of steps matters. The flag is cleared only after the server has seen the request, so
// the worker is past its start and has a result to deliver. The alive flag, not a cancelled
// request, is what keeps that result from the closed owner.
TEST_F(ModelListFetchTest, ResultForAClosedOwnerIsDropped) {
    ProviderScript script;
    script.models = FixedRoute(JsonReply(ModelListJson({"\"m\""}), 200, "OK", 200));
    server.SetHandler(ProviderHandler(script));
    StartFetchModelsThread(recorder.FetchRequest(server.BaseUrl(), kKey));
    ASSERT_TRUE(server.WaitForHeads(1, 10000));
    ClearAliveFlag(recorder.m_alive);  // the wizard closes while the worker waits
    // Waiting for the worker to end makes the zero counts below meaningful, since before that they
    // could just mean that the result is not there yet. Pumping afterwards gives a wrongly queued
    // event the chance to arrive.
    ASSERT_TRUE(platform::WaitForWorkers(20000));
    recorder.Pump(50);
    EXPECT_EQ(server.Requests().size(), 1u);  // the worker still finished its request
    // Stays 0 because the worker drops the result before queuing it. An event that was queued and
    // then ignored would be counted here.
    EXPECT_EQ(recorder.m_queued.load(), 0);
    EXPECT_TRUE(recorder.m_fetches.empty());
}

// Four workers share one receiver, and the generation is the only thing that tells their results
// apart. Each must come back with the number it was started with.
TEST_F(ModelListFetchTest, OverlappingFetchesEachAnswerWithTheirGeneration) {
    ProviderScript script;
    script.models = FixedRoute(JsonReply(ModelListJson({"\"m\""}), 200, "OK", 50));
    server.SetHandler(ProviderHandler(script));
    for (int g = 1; g <= 4; ++g) {
        FetchModelsRequest request = recorder.FetchRequest(server.BaseUrl(), kKey);
        request.generation = g;
        StartFetchModelsThread(request);
    }
    ASSERT_TRUE(recorder.WaitForResults(4, 30000));
    std::vector<long> generations;
    for (const auto& f : recorder.m_fetches) {
        generations.push_back(f.first);
        EXPECT_TRUE(f.second.ok) << f.second.message;
    }
    // The workers may finish in any order, so the numbers are sorted before comparing. A lost,
    // doubled or mixed-up generation would still show.
    std::sort(generations.begin(), generations.end());
    EXPECT_EQ(generations, (std::vector<long>{1, 2, 3, 4}));
}

TEST_F(ModelListFetchTest, ReadLimitStopsReadingButNeverCutsWhatWasRead) {
    // A document padded to a size: the closing brace is its last byte.
    auto padded = [](size_t size) {
        // The head is 20 bytes and the brace 1, so size - 21 blanks fill the rest. The size must
        // be at least 21, or the unsigned subtraction wraps around.
        const std::string head = "{\"data\":[{\"id\":\"x\"}]";
        return head + std::string(size - head.size() - 1, ' ') + "}";
    };
    // This is 512 chunks of 8192 bytes. Before the last one 4186112 bytes are held, which is under
    // the limit, so it is still read and the closing brace arrives.
    constexpr size_t kFourMiB = 4194304;
    // Read in 8 KiB chunks while at most 4 MiB - 1 is held: a body of
    // exactly 4 MiB is read whole, one chunk more is not.
    server.SetDefaultReply(JsonReply(padded(kFourMiB)));
    FetchModelsResult whole = HttpGetJson(server.BaseUrl() + "/v1/models", "", "", {}, false);
    EXPECT_TRUE(whole.ok) << whole.message;
    EXPECT_EQ(whole.modelIds, (Strings{"x"}));

    // Reading stops at 4194304 bytes, one chunk short of the closing brace. The document is then
    // incomplete and fails to parse, so an oversized list gives an error and not a shortened list
    // of models.
    server.SetDefaultReply(JsonReply(padded(kFourMiB + 8192)));
    FetchModelsResult over = HttpGetJson(server.BaseUrl() + "/v1/models", "", "", {}, false);
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(over.status, 200);
    EXPECT_FALSE(over.message.empty());
}
