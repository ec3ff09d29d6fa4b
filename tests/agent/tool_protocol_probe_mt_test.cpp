// The tool-protocol probe against the stand-in llama-server process: its two
// exchanges, the result event, and the 30-day cache in the configuration
// store of a temporary home, written by the receiver as the window does.

#include <cstdio>
#include <memory>

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <wx/app.h>
#include <wx/fileconf.h>

#include "agent/tool_capabilities_cache.h"
#include "agent/tool_protocol_probe.h"
#include "app/app_config.h"
#include "app/events.h"
#include "tests/frame/standin_process.h"
#include "tests/support/llama_standin_script.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace {

// Runs the protocol probe against a scripted server and checks both the reported result and what
// ends up in the cache. ProbeTest::Probe starts one probe and waits until Receiver has the result
// event; Receiver updates the cache before it stores the result, so a test can read the entry as
// soon as Probe returns. The cache takes its time from the fixture's m_now, and a test ages an
// entry by moving that value. The last two tests need no server and call the entry parser and the
// marker search directly.
constexpr int64_t kNow = 1800000000;
const char* const kModel = "/models/probe-model.gguf";
const char* const kProjector = "/models/probe-mmproj.gguf";

bool EndsWith(const std::string& text, const std::string& tail) {
    // The size is compared first because the subtraction would wrap round for a text shorter than
    // the tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Receives the results as the window does: the cache entry first.
class Receiver : public wxEvtHandler {
public:
    Receiver() {
        Bind(EVT_TOOL_PROTOCOL_DETECTED, [this](wxThreadEvent& event) {
            const auto result = event.GetPayload<ProtocolDetectionResult>();
            // This has to come before the push_back: Probe waits for the list to grow, and its
            // caller may read the cache right after that.
            RecordProtocolDetectionResult(result);
            m_results.push_back(result);
        });
    }
    ~Receiver() override { ClearAliveFlag(m_alive); }
    std::vector<ProtocolDetectionResult> m_results;
    // Shared ownership lets the flag outlive this object when a probe still holds it. The
    // destructor body clears it while the members still exist.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Reads the stored string directly, past the cache's own age check, so an outdated entry is
// visible as well. An empty result means that there is no entry.
std::string CachedEntry(const std::string& model, const std::string& projector) {
    std::unique_ptr<wxFileConfig> config = OpenConfig();
    config->SetPath("/ToolCapabilities");
    wxString value;
    config->Read(wxString::FromUTF8(ToolCapabilitiesCache::MakeKey(model, projector)), &value);
    return value.utf8_string();
}

// Computes the digest with the system's sha1sum as a check independent of MakeKey. The command
// prints the 40 hex digits first, followed by the file name, which is cut off. If it cannot run,
// the zeroed buffer gives an empty string and the comparison fails.
std::string Sha1sumOf(const std::string& bytes, const cvtest::TempDir& dir) {
    cvtest::WriteFile(dir.Sub("key_bytes"), bytes);
    FILE* pipe = ::popen(("sha1sum " + dir.Sub("key_bytes")).c_str(), "r");
    char line[128] = {};
    if (pipe && std::fgets(line, sizeof line, pipe)) {
    }
    if (pipe) ::pclose(pipe);
    return std::string(line).substr(0, 40);
}

class ProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda reads m_now at each call, so later changes take effect at once. It holds this
        // fixture's address, which is why TearDown must take it out before the fixture is
        // destroyed.
        ToolCapabilitiesCache::SetClock([this] { return m_now; });
    }
    void TearDown() override {
        ToolCapabilitiesCache::SetClock(nullptr);
        ::unsetenv("LLAMA_API_KEY");
    }
    void StartServer(const std::vector<std::string>& args) {
        ASSERT_TRUE(m_server.StartProgram(CV_LLAMA_STANDIN_SERVER, args, m_record.Path()));
    }
    // One probe start; the result it reports.
    ProtocolDetectionResult Probe(const std::string& baseUrl, bool jinja = true,
                                  const std::string& authorization = std::string(),
                                  ProbeTimeouts timeouts = ProbeTimeouts()) {
        // Remembering the count keeps a result of an earlier probe in the same test from being
        // taken for the new one.
        const size_t before = m_receiver.m_results.size();
        EXPECT_TRUE(StartToolProtocolProbe(&m_receiver, m_receiver.m_alive, baseUrl, kModel, kProjector,
                                           jinja, authorization, timeouts));
        // EXPECT is used because ASSERT cannot stand in a function that returns a value. After a
        // timeout the function therefore goes on, and the next line guards against calling back()
        // on an empty list.
        EXPECT_TRUE(cvtest::WaitUntil([&] { return m_receiver.m_results.size() > before; },
                                      std::chrono::seconds(40)));
        return m_receiver.m_results.empty() ? ProtocolDetectionResult() : m_receiver.m_results.back();
    }
    std::string Requests() const {
        return cvtest::Exists(m_record.Sub("requests.txt")) ? cvtest::ReadFile(m_record.Sub("requests.txt"))
                                                            : std::string();
    }

    // Members are destroyed from last to first: the receiver clears its flag, then the server
    // goes, and after it the folders and the home they used.
    int64_t m_now = kNow;
    cvtest::TempHome m_home;
    cvtest::TempDir m_record;
    cvtest::StandinProcess m_server;
    Receiver m_receiver;
};

}  // namespace

TEST_F(ProbeTest, WithoutTheTemplateEngineXmlAtOnceAndNoCache) {
    ToolCapabilitiesCache::Write(kModel, kProjector, 2);  // even a native entry is not read
    // Nothing listens on this port, so the answer cannot have come from a server.
    const ProtocolDetectionResult result =
        Probe("http://127.0.0.1:" + std::to_string(cvtest::ClosedLoopbackPort()), false);
    EXPECT_EQ(result.protocol, 1);
    EXPECT_FALSE(result.fromCache);
    EXPECT_EQ(result.modelPath, kModel);
    EXPECT_EQ(result.detail, "server is running without --jinja; native tool calling unavailable");
    // This is still the entry written at the start: the XML result passed through the receiver and
    // did not replace it.
    EXPECT_EQ(CachedEntry(kModel, kProjector), "v2|native|" + std::to_string(kNow));

    // Without a model path or without a handler the probe refuses to start and says so by its
    // return value, so there is no event to wait for.
    EXPECT_FALSE(
        StartToolProtocolProbe(&m_receiver, m_receiver.m_alive, "http://127.0.0.1:1", "", "", false));
    EXPECT_FALSE(
        StartToolProtocolProbe(nullptr, m_receiver.m_alive, "http://127.0.0.1:1", kModel, "", false));
}

TEST_F(ProbeTest, NativeAnswerIsCachedThirtyDaysUnderTheSha1Key) {
    ::setenv("LLAMA_API_KEY", "probe-key", 1);
    StartServer({"--props-template", "markers", "--tool-reply", "pwd"});
    ProtocolDetectionResult result = Probe(m_server.BaseUrl(), true, "Bearer probe-key");
    EXPECT_EQ(result.protocol, 2);
    EXPECT_FALSE(result.fromCache);
    EXPECT_EQ(result.detail, "chat_template carries tool markers; smoke test: native tool_calls confirmed");
    // The key is the SHA-1 of the model path, a line break and the projector path.
    EXPECT_EQ(ToolCapabilitiesCache::MakeKey(kModel, kProjector),
              Sha1sumOf(std::string(kModel) + "\n" + kProjector, m_record));
    EXPECT_EQ(CachedEntry(kModel, kProjector), "v2|native|" + std::to_string(kNow));
    // Both exchanges carried the server's key.
    EXPECT_EQ(Requests(), "GET /props auth=ok\nPOST /v1/chat/completions auth=ok\n");
    const std::string smokeBody = cvtest::ReadFile(m_record.Sub("body_1.json"));
    EXPECT_EQ(smokeBody, NativeProbeRequestBody());

    // A second start is answered from the cache and asks the server nothing,
    // also at exactly 30 days.
    m_now = kNow + 2592000;
    // 30 days are 30 * 86400 = 2592000 seconds, and that age is still accepted.
    result = Probe(m_server.BaseUrl(), true, "Bearer probe-key");
    EXPECT_EQ(result.protocol, 2);
    EXPECT_TRUE(result.fromCache);
    EXPECT_EQ(result.detail, "cache hit");
    EXPECT_EQ(Requests(), "GET /props auth=ok\nPOST /v1/chat/completions auth=ok\n");
    // The same model without its projector has an entry of its own.
    EXPECT_EQ(CachedEntry(kModel, ""), "");

    // One second older, the model is probed again.
    m_now = kNow + 2592001;
    // Had the cache hit renewed the stamp, the entry would now be one second old and would be used
    // again. The new probe shows that a hit leaves the stamp as it was.
    result = Probe(m_server.BaseUrl(), true, "Bearer probe-key");
    EXPECT_FALSE(result.fromCache);
    EXPECT_EQ(result.protocol, 2);
    EXPECT_EQ(CachedEntry(kModel, kProjector), "v2|native|" + std::to_string(kNow + 2592001));
}

TEST_F(ProbeTest, RealAnswersThatAreNotNativeAreCachedAsXml) {
    struct Case {
        std::vector<std::string> args;
        std::string detail;
    };
    // The first case shows that the tool name is compared with regard to case. In the second, the
    // missing markers settle the answer before any smoke test; in the third the markers are there
    // but the reply holds no tool call.
    const Case cases[] = {
        {{"--props-template", "markers", "--tool-reply", "PWD"}, ""},
        {{"--props-template", "none"}, "no tool markers found in chat templates"},
        {{"--props-template", "markers"},
         "chat_template carries tool markers; smoke test: message.tool_calls absent"},
    };
    for (const Case& c : cases) {
        cvtest::StandinProcess server;
        ASSERT_TRUE(server.StartProgram(CV_LLAMA_STANDIN_SERVER, c.args, m_record.Path()));
        const ProtocolDetectionResult result = Probe(server.BaseUrl());
        EXPECT_EQ(result.protocol, 1);
        // An empty detail marks the case whose message is checked by its ending alone.
        if (c.detail.empty())
            EXPECT_TRUE(EndsWith(result.detail, "smoke test: tool name was 'PWD', expected 'pwd'"))
                << result.detail;
        else
            EXPECT_EQ(result.detail, c.detail);
        EXPECT_EQ(CachedEntry(kModel, kProjector), "v2|xml|" + std::to_string(kNow)) << result.detail;
        ToolCapabilitiesCache::Write(kModel, kProjector, 0);  // writes nothing
        std::unique_ptr<wxFileConfig> config = OpenConfig();
        // Without this the next case would find the XML entry and report a cache hit instead of
        // its own detail. The flush matters because the cache is read through a newly opened
        // configuration.
        config->DeleteGroup("/ToolCapabilities");
        config->Flush();
    }
}

TEST_F(ProbeTest, TransientFailuresGiveXmlForNowAndWriteNothing) {
    struct Case {
        std::vector<std::string> args;  // empty: nothing listens
        std::string detailStart;
    };
    const Case cases[] = {
        {{"--props-template", "markers", "--tool-reply", "pwd", "--status", "/props:500"},
         "no /props payload"},
        {{}, "no /props payload"},
        {{"--props-template", "markers", "--tool-reply", "pwd", "--status", "/v1/chat:500"},
         "chat_template carries tool markers; smoke test HTTP 500"},
        {{"--props-template", "markers", "--tool-reply", "pwd", "--delay", "/v1/chat:20000"},
         "chat_template carries tool markers; smoke test exception: "},
    };
    ProbeTimeouts shortSmoke;
    // One second against a reply delayed by 20000 ms makes the last case run into its timeout.
    shortSmoke.smokeSeconds = 1;
    for (const Case& c : cases) {
        cvtest::StandinProcess server;
        // The closed port stays in use for the case without arguments; the others replace it with
        // their server's address.
        std::string base = "http://127.0.0.1:" + std::to_string(cvtest::ClosedLoopbackPort());
        if (!c.args.empty()) {
            ASSERT_TRUE(server.StartProgram(CV_LLAMA_STANDIN_SERVER, c.args, m_record.Path()));
            base = server.BaseUrl();
        }
        const ProtocolDetectionResult result = Probe(base, true, std::string(), shortSmoke);
        EXPECT_EQ(result.protocol, 1);
        // Only the start is compared, since the text of an exception may vary.
        EXPECT_EQ(result.detail.rfind(c.detailStart, 0), 0u) << result.detail;
        // The two fields differ on purpose: protocol 1 is what to use now, while cacheProtocol 0
        // leaves nothing to store, so one failed exchange does not fix the model to XML for 30
        // days.
        EXPECT_EQ(result.cacheProtocol, 0);
        EXPECT_EQ(CachedEntry(kModel, kProjector), "") << result.detail;
    }
}

TEST(ToolCapabilitiesCacheEntry, ParsesOnlyItsOwnForm) {
    ToolCapabilitiesCache::SetClock([] { return kNow; });
    struct Case {
        const char* entry;
        bool ok;
        int protocol;
        int64_t age;
    };
    // The age is the clock less the stamp: 1800000000 - 1799999000 = 1000. A blank before the
    // digits and letters behind them are tolerated, but version and protocol word must match
    // exactly and a number must be present. A future stamp parses with a negative age; rejecting
    // it is left to Read.
    const Case cases[] = {
        {"v2|native|1799999000", true, 2, 1000},
        {"v2|xml|1800000000", true, 1, 0},
        {"v2|xml|1799999990abc", true, 1, 10},
        {"v2|xml| 1799999990", true, 1, 10},
        {"v2|xml|1800000100", true, 1, -100},
        {"v1|xml|1799999990", false, 0, 0},
        {"v2|Native|1799999990", false, 0, 0},
        {"v2|xml|", false, 0, 0},
        {"v2|xml|abc", false, 0, 0},
        {"v2|xml", false, 0, 0},
        {"v2|", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        int protocol = 0;
        int64_t age = 0;
        EXPECT_EQ(ToolCapabilitiesCache::ParseEntry(c.entry, protocol, age), c.ok) << c.entry;
        if (!c.ok) continue;
        EXPECT_EQ(protocol, c.protocol) << c.entry;
        EXPECT_EQ(age, c.age) << c.entry;
    }
    EXPECT_EQ(ToolCapabilitiesCache::FormatEntry(2), "v2|native|1800000000");
    EXPECT_EQ(ToolCapabilitiesCache::FormatEntry(0), "");
    EXPECT_NE(ToolCapabilitiesCache::MakeKey("m", ""), ToolCapabilitiesCache::MakeKey("m", "p"));

    // A stamp in the future is too old to use.
    cvtest::TempHome home;
    {
        std::unique_ptr<wxFileConfig> config = OpenConfig();
        config->Write("/ToolCapabilities/" + ToolCapabilitiesCache::MakeKey("m", ""), "v2|native|1800000100");
        // An unrelated entry, read back below to show that writing to the cache keeps the rest of
        // the store.
        config->Write("/Other/Key", "kept");
        config->SetPath("/Other");
        config->Flush();
    }
    int protocol = 0;
    EXPECT_FALSE(ToolCapabilitiesCache::Read("m", "", protocol));
    // Replaces the future stamp with the current time, so the age is 0 and the next read succeeds.
    ToolCapabilitiesCache::Write("m", "", 1);
    EXPECT_TRUE(ToolCapabilitiesCache::Read("m", "", protocol));
    EXPECT_EQ(protocol, 1);
    EXPECT_EQ(OpenConfig()->Read("/Other/Key", ""), "kept");
    // The clock outlasts this test, and there is no fixture here to reset it.
    ToolCapabilitiesCache::SetClock(nullptr);
}

TEST(ChatTemplateMarkers, FindsMarkersInEitherTemplate) {
    struct Case {
        const char* chatTemplate;
        const char* toolUse;
        bool found;
    };
    // A marker in either template is enough, and capitals do not match.
    const Case cases[] = {
        {"{{ tool_calls }}", nullptr, true},   {"<|python_tag|>", nullptr, true},
        {"plain", "uses tool_use here", true}, {"plain", "plain too", false},
        {"TOOL_CALLS", nullptr, false},        {nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        Poco::JSON::Object::Ptr props = new Poco::JSON::Object;
        // A null field is left out of the object, so the last row stands for a server that answers
        // without any template.
        if (c.chatTemplate) props->set("chat_template", c.chatTemplate);
        if (c.toolUse) props->set("chat_template_tool_use", c.toolUse);
        std::string detail;
        EXPECT_EQ(ChatTemplateHasToolMarkers(props, detail), c.found);
        EXPECT_EQ(detail,
                  c.found ? "chat_template carries tool markers" : "no tool markers found in chat templates");
    }
    std::string detail;
    // No object at all gets a wording of its own. The tests above depend on the difference:
    // missing markers are cached as XML, a missing payload is not cached.
    EXPECT_FALSE(ChatTemplateHasToolMarkers(nullptr, detail));
    EXPECT_EQ(detail, "no /props payload");
}
