// Real launches of the stand-in llama-server through the model service and
// the server manager: the argument vector each launch gets, readiness, the
// explained failures and their retries, the per-launch key, and stopping the
// whole process tree. The program is found through the LlamaServerPath
// setting; every launch listens on a free port.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Logger.h>
#include <wx/app.h>
#include <wx/fileconf.h>

#include "app/app_config.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/events.h"
#include "models/local_server_http.h"
#include "models/model_files.h"
#include "models/model_service.h"
#include "models/server_health_thread.h"
#include "models/server_launch.h"
#include "platform/process.h"
#include "tests/models/local_server_fixture.h"
#include "tests/models/recording_sink.h"
#include "tests/support/capture_channel.h"
#include "tests/support/free_port.h"
#include "tests/support/llama_standin_script.h"
#include "tests/support/openai_standin.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using Argv = std::vector<std::string>;

// Compares whole arguments, so looking for "-c" is not satisfied by "-ctk" or "--cache-reuse".
bool Has(const Argv& argv, const std::string& arg) {
    return std::find(argv.begin(), argv.end(), arg) != argv.end();
}

// The value after `option`, or "<absent>".
std::string After(const Argv& argv, const std::string& option) {
    // Finds the first occurrence and returns what follows it. With {"-c", "4096"}, "-c" gives
    // "4096", while asking for "4096" itself gives "<absent>" because nothing follows. The marker
    // makes a missing option show up as a readable mismatch instead of a read past the end.
    auto it = std::find(argv.begin(), argv.end(), option);
    return it == argv.end() || it + 1 == argv.end() ? std::string("<absent>") : *(it + 1);
}

pid_t ReadPid(const std::string& path) {
    std::ifstream in(path);
    // Starting from 0 matters: if the file is missing or still empty, the extraction fails and 0
    // comes back, which the callers take as "not written yet" and keep polling.
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}

platform::ProcessIdentity Identity(pid_t pid) {
    // A pid can be handed out again after its process has ended, so the start time is stored with
    // it to tell the two processes apart. If the stat file can't be read or has too few fields,
    // the start time stays 0.
    platform::ProcessIdentity identity{pid, 0};
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The process name stands in parentheses and may itself contain spaces or ")", so counting
    // fields from the start of the line would be unreliable. The last ")" marks the end of the
    // name.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return identity;
    // Skips ") " so that the first word read is field 3, the process state. For "42 (a b) S 1 ..."
    // the stream begins at "S".
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    // The counter carries the field's number in the stat line, not an index into the stream: it
    // starts at 3 and stops at 22, the start time in clock ticks since boot.
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) identity.startTime = std::stoull(field);
    return identity;
}

using cvtest::RecordingSink;
using Seen = cvtest::SeenEvent;

}  // namespace

class LocalServerLaunch : public cvtest::LocalServerFixture<> {
protected:
    LocalServerLaunch() : LocalServerFixture("local-server-launch-test") {}
    void SetUp() override {
        // Has to be set before the base SetUp, which builds the service from `m_environment`. The
        // lambda reads `m_realCompanions` and `m_companions` when it is called, so a test can
        // change them between two launches without rebuilding the service.
        m_environment.companionLookup = [this](const std::string& model, Poco::Logger* logger) {
            return m_realCompanions ? LookupLaunchCompanions(model, logger) : m_companions;
        };
        LocalServerFixture::SetUp();
        // A failed ASSERT in the base SetUp leaves just that function. Without this check the next
        // line would use `m_service` before it was created.
        if (HasFatalFailure()) return;
        m_service->AttachFrameSink(&m_window, m_window.m_alive, [] { return FrameBusyKind::None; });
        // The content is plain text, not a real GGUF header. That is enough here because the
        // companions normally come from `m_companions` instead of being read from the model.
        m_model = m_home.Sub("model.gguf");
        cvtest::WriteFile(m_model, "GGUF stand-in");
    }
    // A service whose server manager finds `m_environment` as it stands now.
    void RebuildService() {
        // The old service is destroyed before its successor is built, so the two do not exist side
        // by side. The new one knows no windows yet, hence the second AttachFrameSink. Tests need
        // this after changing plain values such as `readyTimeoutMs`, which the service built in
        // SetUp was given in their earlier state.
        m_service.reset();
        m_service = std::make_unique<ModelService>(&m_state, m_environment);
        m_service->AttachFrameSink(&m_window, m_window.m_alive, [] { return FrameBusyKind::None; });
    }
    // The running launch's key, as local requests send it.
    std::string LaunchKey() {
        const std::string bearer = Server().AuthorizationValue();
        // Cuts the 7 characters of "Bearer ", so "Bearer abc" gives "abc". A value without that
        // prefix gives an empty string, which a test notices through the key's length or a refused
        // request.
        return bearer.rfind("Bearer ", 0) == 0 ? bearer.substr(7) : std::string();
    }
    // An empty value removes the entry instead of storing an empty string, so the setting counts
    // as not configured. The ASSERT returns from this helper alone; the calling test goes on.
    static void WriteSetting(const char* key, const std::string& value) {
        std::unique_ptr<wxFileConfig> config = OpenConfig();
        ASSERT_TRUE(config);
        if (value.empty())
            config->DeleteEntry(key);
        else
            config->Write(key, wxString::FromUTF8(value));
        // Writes the change to disk now, so that a configuration opened later by the code under
        // test sees it.
        config->Flush();
    }
    // Asks for a port on each call, so separate calls are meant for separate launches. Reusing one
    // returned value requests the same port again, which the replacement test depends on. The
    // context length is the "4096" expected after "-c".
    LocalServerLaunchOptions Options() {
        LocalServerLaunchOptions options;
        options.port = cvtest::FreeLoopbackPort();
        options.contextLength = 4096;
        return options;
    }
    // Reads the whole record again on each call: one JSON array per line, in the order of the
    // starts, so back() is the latest launch. Before the first launch there is no file, and the
    // result is empty.
    std::vector<Argv> Launches() {
        std::vector<Argv> launches;
        std::ifstream in(m_records.Sub("launches.jsonl"));
        std::string line;
        while (std::getline(in, line)) {
            Poco::JSON::Parser parser;
            Poco::JSON::Array::Ptr array = parser.parse(line).extract<Poco::JSON::Array::Ptr>();
            Argv argv{CV_LLAMA_STANDIN_SERVER};  // the stand-in records argv from [1]
            for (size_t i = 0; i < array->size(); ++i) argv.push_back(array->getElement<std::string>(i));
            launches.push_back(argv);
        }
        return launches;
    }
    // Needs the complete line to match; LoggedContaining takes a part, for lines whose remainder
    // varies. The channel keeps the lines of earlier launches in the same test, so a hit does not
    // prove that the latest launch wrote it.
    bool Logged(const std::string& line) {
        for (const std::string& seen : m_channel->Lines())
            if (seen == line) return true;
        return false;
    }
    bool LoggedContaining(const std::string& part) {
        for (const std::string& seen : m_channel->Lines())
            if (seen.find(part) != std::string::npos) return true;
        return false;
    }
    std::string LogPath() const { return GetLogsDir() + "/server.log"; }

    RecordingSink m_window;
    // Handed to the next launch while `m_realCompanions` is false, so it must be filled before
    // RequestLocalModel. The default describes a loose text model: no projector, no draft and no
    // nextn layers.
    LaunchCompanions m_companions;
    bool m_realCompanions = false;  // the lookup beside the model file instead
    std::string m_model;
};

TEST_F(LocalServerLaunch, EachLaunchGetsTheArgumentsItsModelAndOptionsCallFor) {
    const std::string slots = GetKvSlotsDir();
    const std::string projector = m_home.Sub("bundle/mmproj-x.gguf");
    const std::string draft = m_home.Sub("bundle/x-draft.gguf");
    // The companions are given as projector, draft, nextn layer count. In `present`, an entry is
    // split at its first "=": "-ngld=99" demands that "99" follows "-ngld", while an entry without
    // "=" just has to occur. Entries in `absent` are option names.
    struct Case {
        const char* name;
        LaunchCompanions companions;
        bool flashAttention;
        int threads;
        std::vector<std::string> present;  // options (or "option=value")
        std::vector<std::string> absent;
    } cases[] = {
        {"projector",
         {projector, "", 0},
         true,
         0,
         {"--mmproj=" + projector},
         {"--cache-reuse", "-md", "--spec-type"}},
        {"draft", {"", draft, 0}, true, 0, {"-md=" + draft, "-ngld=99", "--cache-reuse=256"}, {"--mmproj"}},
        {"draft wins over mtp", {"", draft, 1}, true, 0, {"-md=" + draft}, {"--spec-type"}},
        {"nextn",
         {"", "", 1},
         true,
         0,
         {"--spec-type=draft-mtp", "--spec-draft-n-max=2"},
         {"--no-mmproj-offload"}},
        {"nextn with projector",
         {projector, "", 1},
         true,
         0,
         {"--mmproj=" + projector, "--no-mmproj-offload", "--spec-type=draft-mtp"},
         {"--cache-reuse"}},
        {"q8 without flash attention", {}, false, 4, {"-t=4"}, {"--flash-attn", "-ctk", "-ctv"}},
    };

    // A loose text model: pieces 1 to 8, 11, 15 and 16, all layers on the GPU.
    LocalServerLaunchOptions options = Options();
    // The first launch, with no companions, is compared argument by argument, order included. The
    // table below checks just the options in which each case differs from it.
    ASSERT_TRUE(m_service->RequestLocalModel(m_model, options));
    ASSERT_EQ(WaitSettled(), kModelServiceReady) << m_service->StateMessage();
    const std::string key = LaunchKey();
    ASSERT_EQ(key.size(), 64u);
    const Argv expected{CV_LLAMA_STANDIN_SERVER,
                        "-m",
                        m_model,
                        "--port",
                        std::to_string(options.port),
                        "-c",
                        "4096",
                        "--jinja",
                        "-ngl",
                        "-1",
                        "--flash-attn",
                        "on",
                        "-ctk",
                        "q8_0",
                        "-ctv",
                        "q8_0",
                        "--cache-reuse",
                        "256",
                        "--parallel",
                        "1",
                        "--slots",
                        "--slot-save-path",
                        slots};
    ASSERT_EQ(Launches().size(), 1u);
    EXPECT_EQ(Launches()[0], expected);
    // The logged command must be the rendering of the vector that was really passed, so the log
    // can be relied on when a launch has to be repeated by hand.
    EXPECT_TRUE(Logged("Command: " + RenderCommandLine(expected)));
    struct stat st;
    ASSERT_EQ(::stat(LogPath().c_str(), &st), 0);
    // The server's output file may be read and written by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The key must not reach the application's log through any line, including the command line
    // checked above.
    for (const std::string& line : m_channel->Lines()) EXPECT_EQ(line.find(key), std::string::npos) << line;
    m_service->StopLocalServer();

    for (const Case& c : cases) {
        // The lookup reads this when the launch is prepared, so it has to be in place before the
        // request.
        m_companions = c.companions;
        options = Options();
        options.flashAttention = c.flashAttention;
        options.threads = c.threads;
        ASSERT_TRUE(m_service->RequestLocalModel(m_model, options)) << c.name;
        ASSERT_EQ(WaitSettled(), kModelServiceReady) << c.name;
        const Argv argv = Launches().back();
        for (const std::string& want : c.present) {
            const size_t eq = want.find('=');
            if (eq == std::string::npos)
                EXPECT_TRUE(Has(argv, want)) << c.name << ": " << want;
            else
                EXPECT_EQ(After(argv, want.substr(0, eq)), want.substr(eq + 1)) << c.name;
        }
        for (const std::string& not_wanted : c.absent)
            EXPECT_FALSE(Has(argv, not_wanted)) << c.name << ": " << not_wanted;
        // The manager's own view must agree with what was passed. In "draft wins over mtp" there
        // is one nextn layer but no "--spec-type", so IsMtpActive has to be false there.
        EXPECT_EQ(Server().IsMtpActive(), Has(argv, "--spec-type")) << c.name;
        EXPECT_EQ(Server().Projector(), c.companions.projector) << c.name;
        m_service->StopLocalServer();
    }

    // A path with spaces and quotes stays one argument.
    const std::string odd = m_home.Sub("My \"odd\" model's name.gguf");
    // The arguments travel as a vector from the manager to the program. If they were joined and
    // split again on the way, the spaces and quotes in this name would break it into several
    // arguments.
    cvtest::WriteFile(odd, "GGUF");
    m_companions = {};
    ASSERT_TRUE(m_service->RequestLocalModel(odd, Options()));
    ASSERT_EQ(WaitSettled(), kModelServiceReady);
    EXPECT_EQ(After(Launches().back(), "-m"), odd);
}

// A GGUF header whose only metadata entry is "<arch>.nextn_predict_layers".
static std::string GgufWithNextn(uint32_t layers) {
    std::string bytes = "GGUF";
    // Writes the lowest byte first, as GGUF stores its numbers: put(3, 4) appends 03 00 00 00.
    // Fixing the size in the call matters, since the reader finds each field by the widths of
    // those before it.
    auto put = [&bytes](uint64_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    const std::string key = "qwen3.nextn_predict_layers";
    put(3, 4);  // version
    put(0, 8);  // tensors
    put(1, 8);  // metadata entries
    // Strings carry an 8-byte length in front and no terminator. The key has 26 characters, so
    // this appends 1a and seven zero bytes, followed by the text.
    put(key.size(), 8);
    bytes += key;
    put(4, 4);  // UINT32
    put(layers, 4);
    put(0, 8);  // what would follow
    return bytes;
}

TEST_F(LocalServerLaunch, TheModelFilesGiveTheBundleProjectorAndTheNextnLayers) {
    // From here the lookup examines the files on disk, so both the header and the folder layout
    // below count.
    m_realCompanions = true;
    const std::string bundle = GetModelsFolder() + "/Vision-Bundle";
    cvtest::MakeDirs(bundle);
    const std::string model = bundle + "/Vision-7B-Q4_K_M.gguf";
    const std::string projector = bundle + "/mmproj-Vision-7B-f16.gguf";
    // This one file has to supply the nextn count from its header, while the projector must be
    // found through its place in the same folder.
    cvtest::WriteFile(model, GgufWithNextn(1));
    cvtest::WriteFile(projector, "GGUF");
    ASSERT_TRUE(m_service->RequestLocalModel(model, Options()));
    ASSERT_EQ(WaitSettled(), kModelServiceReady) << m_service->StateMessage();
    const Argv argv = Launches().back();
    EXPECT_EQ(After(argv, "--mmproj"), projector);
    // This option takes both findings together: the table above shows a launch with nextn layers
    // alone that goes without it.
    EXPECT_TRUE(Has(argv, "--no-mmproj-offload"));
    EXPECT_EQ(After(argv, "--spec-type"), "draft-mtp");
    EXPECT_FALSE(Has(argv, "--cache-reuse"));
    EXPECT_TRUE(Logged("mtp: 1 nextn layer(s) detected, enabling draft-mtp"));
}

TEST_F(LocalServerLaunch, ReadyAfterLoadingIsReportedOnceAndOnlyKeyedRequestsAreServed) {
    // Three seconds of 503 replies keep the server in its loading phase long enough for several
    // health polls, which are counted further down.
    Script({"health_503_ms=3000"});
    ASSERT_TRUE(m_service->RequestLocalModel(m_model, Options()));
    // Taken while the launch is still loading. The ready event must carry this same number, so
    // that a window can tell which launch the event belongs to.
    const uint32_t generation = Server().Generation();
    ASSERT_EQ(WaitSettled(), kModelServiceReady) << m_service->StateMessage();
    // The slot check may finish after Ready has been published. Waiting for its log line ensures
    // that its request is on record before the requests are counted.
    ASSERT_TRUE(
        cvtest::WaitUntil([this] { return Logged("slotpin: verified single slot (n_slots=1)"); }, 10s));
    EXPECT_EQ(m_window.Count(EVT_LOCAL_SERVER_READY), 1);
    EXPECT_EQ(m_window.Count(EVT_LOCAL_SERVER_ERROR), 0);
    for (const Seen& seen : m_window.m_seen) {
        if (seen.type == EVT_LOCAL_SERVER_READY) {
            EXPECT_EQ(seen.extra, static_cast<long>(generation));
        }
    }
    EXPECT_EQ(Server().Generation(), generation);
    // The slot queue has to follow the same generation as the manager, otherwise work queued for
    // this launch would be matched against another one.
    EXPECT_EQ(Server().SlotQueue()->liveGeneration, generation);

    // The chat target carries the key; the server refuses requests without it.
    const std::string base = Server().BaseUrl();
    const std::string key = LaunchKey();
    EXPECT_EQ(m_state.ActiveTarget().authHeaderName, "Authorization");
    EXPECT_EQ(m_state.ActiveTarget().authHeaderValue, "Bearer " + key);
    // A missing key, a wrong key and a POST without a key are refused alike, while /health answers
    // without one. Those four requests are the unkeyed lines expected in the record below; the
    // last /slots request carries the key and counts among the keyed ones.
    EXPECT_EQ(LocalServerRequest(base, "GET", "/slots", "", 2000000).status, 401);
    EXPECT_EQ(LocalServerRequest(base, "GET", "/slots", "not-the-key", 2000000).status, 401);
    EXPECT_EQ(LocalServerRequest(base, "POST", "/completion", "", 2000000, "{\"prompt\":\"x\"}").status, 401);
    EXPECT_EQ(LocalServerRequest(base, "GET", "/health", "", 2000000).status, 200);
    EXPECT_EQ(LocalServerRequest(base, "GET", "/slots", key, 2000000).status, 200);

    // Every request the application made itself carried it.
    const std::string requests = cvtest::ReadFile(m_records.Sub("requests.txt"));
    std::istringstream lines(requests);
    std::string line;
    int ours = 0;
    int health = 0;
    while (std::getline(lines, line) && ours < 64) {
        if (line.find("auth=ok") == std::string::npos) continue;
        ++ours;
        // The comparison adds 1 for a health request and 0 for any other.
        health += line.rfind("GET /health", 0) == 0;
    }
    EXPECT_GE(health, 2) << requests;  // polled through the 503s
    EXPECT_NE(requests.find("GET /slots auth=ok"), std::string::npos) << requests;
    // Only this test's own unkeyed requests were refused (three) or let through (/health).
    EXPECT_EQ(std::count(requests.begin(), requests.end(), '\n') - ours, 4) << requests;

    // The key is in the child's environment, never in its argv.
    const Argv argv = Launches().back();
    // Command lines can usually be read by other users through the process list, so the key must
    // not appear inside any argument, not even as part of one.
    for (const std::string& arg : argv) EXPECT_EQ(arg.find(key), std::string::npos);
}

TEST_F(LocalServerLaunch, AnExitBeforeReadinessIsExplainedWithTheLogTail) {
    // The first script writes 10240 bytes of filler, which pushes the log beyond the 4096 bytes
    // quoted in the message, so the cutting of the tail is exercised. In the second, 139 is 128 +
    // 11, the number of SIGSEGV.
    struct Case {
        std::vector<std::string> script;
        std::string head;
    } cases[] = {
        {{"log_fill_bytes=10240",
          "log=llama_model_load: error loading model: unknown model architecture: 'FooArch'",
          "exit_after_ms=0", "exit_code=1"},
         "llama-server exited (code 1) before becoming ready."},
        // A signal death reads as 128 + the signal.
        {{"log=about to crash", "exit_after_ms=0", "crash=1"},
         "llama-server exited (code 139) before becoming ready."},
    };
    for (const Case& c : cases) {
        Script(c.script);
        ASSERT_TRUE(m_service->RequestLocalModel(m_model, Options()));
        // Must be read before WaitSettled, because the manager reports 0 once the failure has been
        // handled.
        const pid_t pid = Server().ServerPid();
        ASSERT_EQ(WaitSettled(), kModelServiceError);
        const std::string& text = m_service->StateMessage();
        EXPECT_EQ(text.rfind(c.head, 0), 0u) << text;
        const std::string log = cvtest::ReadFile(LogPath());
        // Rebuilds the expected tail independently: a log of 10300 bytes is cut at byte 6204, and
        // the rest of the line hit by the cut is then dropped. If the tail held no newline, npos +
        // 1 wraps to 0 and nothing would be erased.
        std::string tail = log.size() > 4096 ? log.substr(log.size() - 4096) : log;
        if (log.size() > 4096) tail.erase(0, tail.find('\n') + 1);
        // The explanation is derived from the same tail the user is shown. When there is none, its
        // paragraph is left out together with the blank line before it.
        const std::string explanation = ExplainServerStartupError(tail);
        EXPECT_EQ(text, c.head + (explanation.empty() ? "" : "\n\n" + explanation) +
                            "\n\nLast log output:\n" + tail);
        EXPECT_FALSE(Server().IsServerRunning());
        EXPECT_EQ(Server().ServerPid(), 0);
        // Signal 0 merely tests whether the pid exists. A process that has ended but has not been
        // waited for would still be found, so ESRCH shows that it was collected.
        EXPECT_TRUE(::kill(pid, 0) == -1 && errno == ESRCH);  // reaped by its owner
        // `m_window` keeps counting across the cases: one error after the first, two after the
        // second.
        EXPECT_EQ(m_window.Count(EVT_LOCAL_SERVER_ERROR), &c == cases ? 1 : 2);
    }
    EXPECT_NE(m_service->StateMessage().find("about to crash"), std::string::npos);
    EXPECT_TRUE(LoggedContaining("not retrying without --jinja"));
}

TEST_F(LocalServerLaunch, AFailedStartIsRetriedWithoutMtpThenWithoutJinjaThenPublished) {
    // The launch with MTP and the one with "--jinja" are given their own failures, and the plain
    // exit makes the third attempt fail too, so the whole chain of retries is walked to its end.
    Script({"fail_mtp=1", "fail_jinja=1", "log=still failing", "exit_after_ms=0", "exit_code=3"});
    m_companions.nextnLayers = 1;
    const LocalServerLaunchOptions options = Options();
    ASSERT_TRUE(m_service->RequestLocalModel(m_model, options));
    ASSERT_EQ(WaitSettled(), kModelServiceError);
    const std::vector<Argv> launches = Launches();
    ASSERT_EQ(launches.size(), 3u);  // the third, with neither, is not retried
    EXPECT_TRUE(Has(launches[0], "--spec-type") && Has(launches[0], "--jinja"));
    EXPECT_TRUE(!Has(launches[1], "--spec-type") && Has(launches[1], "--jinja"));
    EXPECT_TRUE(!Has(launches[2], "--spec-type") && !Has(launches[2], "--jinja"));
    EXPECT_EQ(m_service->StateMessage().rfind("llama-server exited (code 3) before becoming ready.", 0), 0u);
    // The windows saw Loading for each attempt and one error, the last.
    EXPECT_EQ(m_window.States(), (std::vector<int>{kModelServiceLoading, kModelServiceLoading,
                                                   kModelServiceLoading, kModelServiceError}));
    EXPECT_EQ(m_window.Count(EVT_LOCAL_SERVER_ERROR), 1);
    // The flags have to be cleared once the final error is out. If they stayed set, the next
    // request would start without MTP and "--jinja".
    EXPECT_FALSE(Server().MtpOffForRetry() || Server().MtpRetried() || Server().JinjaOffForRetry() ||
                 Server().JinjaRetried());
    EXPECT_TRUE(LoggedContaining("mtp: disabled for this retry attempt after startup failure"));

    // The next request starts over with both.
    ASSERT_TRUE(m_service->RequestLocalModel(m_model, options));
    ASSERT_EQ(WaitSettled(), kModelServiceError);
    // Three launches from the first request and three from the second, so index 3 is the second
    // request's first attempt.
    ASSERT_EQ(Launches().size(), 6u);
    EXPECT_TRUE(Has(Launches()[3], "--spec-type") && Has(Launches()[3], "--jinja"));
}

TEST_F(LocalServerLaunch, AStopForgetsTheLaunchAndABumpAdvancesTheGenerationKeepingTheRetryFlags) {
    m_companions.nextnLayers = 1;
    ASSERT_TRUE(m_service->RequestLocalModel(m_model, Options()));
    ASSERT_EQ(WaitSettled(), kModelServiceReady);
    LocalServerManager& manager = Server();
    ASSERT_TRUE(manager.IsMtpActive());
    // A start failure that calls for the retry without MTP starts it.
    EXPECT_TRUE(manager.HandleStartupFailure("failed to create MTP context"));
    EXPECT_TRUE(manager.MtpOffForRetry() && manager.MtpRetried());
    // Read after HandleStartupFailure, which has started a launch of its own; both values belong
    // to that retry.
    const uint32_t generation = manager.Generation();
    const int64_t started = manager.LaunchStartNs();
    EXPECT_GT(started, 0);
    EXPECT_TRUE(manager.IsJinjaEnabled());
    EXPECT_EQ(manager.LoadedModel(), m_model);

    // A plain stop forgets what was loaded but leaves the generation and the start time as they
    // were. The stop with `true` below advances the generation and zeroes the start time, although
    // no server is running by then.
    manager.StopServer(false);
    EXPECT_EQ(manager.Generation(), generation);
    EXPECT_TRUE(manager.LoadedModel().empty());
    EXPECT_FALSE(manager.IsJinjaEnabled());
    EXPECT_EQ(manager.LaunchStartNs(), started);

    manager.StopServer(true);
    // The expected value comes from NextLaunchGeneration, so the test keeps to whatever succession
    // rule the manager uses.
    EXPECT_EQ(manager.Generation(), NextLaunchGeneration(generation));
    EXPECT_EQ(manager.LaunchStartNs(), 0);
    EXPECT_TRUE(manager.MtpOffForRetry());  // the caller clears them
    manager.ResetStartupRetryFlags();
    EXPECT_FALSE(manager.MtpOffForRetry() || manager.MtpRetried() || manager.JinjaOffForRetry() ||
                 manager.JinjaRetried());
}

TEST_F(LocalServerLaunch, StopEndsTheWholeTreeAlsoAHelperThatLeftTheGroup) {
    for (const char* mode : {"grandchild=1", "grandchild_escape=1"}) {
        // Empties the file so that ReadPid gives 0 until the new helper has written its pid.
        // Otherwise the second round could pick up the helper of the first.
        cvtest::WriteFile(m_records.Sub("grandchild.pid"), "");
        Script({mode});
        ASSERT_TRUE(m_service->RequestLocalModel(m_model, Options()));
        ASSERT_EQ(WaitSettled(), kModelServiceReady) << mode;
        // Taken before the stop, since it also names the process group that is examined
        // afterwards.
        const pid_t leader = Server().ServerPid();
        ASSERT_TRUE(cvtest::WaitUntil([&] { return ReadPid(m_records.Sub("grandchild.pid")) > 0; }, 5s));
        // Recorded with its start time while the helper is alive, so a later process with the same
        // pid is not mistaken for it.
        const platform::ProcessIdentity helper = Identity(ReadPid(m_records.Sub("grandchild.pid")));
        ASSERT_TRUE(platform::ProcessAlive(helper));
        m_service->StopLocalServer();
        EXPECT_TRUE(cvtest::WaitUntil([&] { return platform::ListProcessGroup(leader).empty(); }, 1s))
            << mode;
        // The group check says nothing about a helper that moved to another group, so the helper
        // is also looked up by itself.
        EXPECT_TRUE(cvtest::WaitUntil([&] { return !platform::ProcessAlive(helper); }, 1s)) << mode;
        EXPECT_TRUE(Logged("Stopping llama-server PID=" + std::to_string(leader)));
        EXPECT_FALSE(Server().IsServerRunning());
    }
}

TEST_F(LocalServerLaunch, ANeverReadyServerIsStoppedBeforeTheTimeOutIsPublished) {
    Script({"never_ready=1"});
    // 2000 ms appears in the message as "within 2 seconds". The service from SetUp was built
    // before this value was set, hence the rebuild.
    m_environment.readyTimeoutMs = 2000;
    RebuildService();
    ASSERT_TRUE(m_service->RequestLocalModel(m_model, Options()));
    const uint32_t generation = Server().Generation();
    // Kept for the checks after the time-out, which ask about this pid and its group once the
    // server should be gone.
    const pid_t pid = Server().ServerPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(WaitSettled(), kModelServiceError);
    EXPECT_EQ(m_service->StateMessage().rfind("Server did not become ready within 2 seconds.", 0), 0u)
        << m_service->StateMessage();
    // Stopped, reaped, and the generation kept: nothing runs on unwatched.
    EXPECT_TRUE(::kill(pid, 0) == -1 && errno == ESRCH);
    EXPECT_TRUE(platform::ListProcessGroup(pid).empty());
    EXPECT_EQ(Server().Generation(), generation);
    EXPECT_EQ(m_window.Count(EVT_LOCAL_SERVER_READY), 0);
}

TEST_F(LocalServerLaunch, WithoutAProgramTheErrorSaysWhereItLookedAndHowToInstall) {
    // Removes the configured path, so the lookup has to go through its other places.
    WriteSetting(kServerPathSettingKey, "");
    const char* oldPath = std::getenv("PATH");
    // Copied at once, because the text getenv points to may no longer be valid after setenv.
    const std::string savedPath = oldPath ? oldPath : "";
    ::setenv("PATH", "", 1);
    // The result is stored and checked later. PATH is thus restored before any assertion runs, and
    // the remaining tests in this process do not inherit the empty one.
    const bool started = m_service->RequestLocalModel(m_model, Options());
    ::setenv("PATH", savedPath.c_str(), 1);
    EXPECT_FALSE(started);
    ASSERT_EQ(WaitSettled(5s), kModelServiceError);
    const std::string& text = m_service->StateMessage();
    EXPECT_EQ(text.rfind("llama-server not found.", 0), 0u) << text;
    EXPECT_NE(text.find("install llama.cpp's server yourself"), std::string::npos) << text;
    EXPECT_NE(text.find(platform::ExecutableDir() + "/bin/cpu/"), std::string::npos) << text;
    EXPECT_TRUE(Logged("llama-server binary not found in any search path"));
    EXPECT_TRUE(Launches().empty());
}

TEST_F(LocalServerLaunch, AForeignServerOnThePortIsRefusedOurOwnIsReplaced) {
    cvtest::OpenAiStandin foreign;
    cvtest::StandinReply notFound;
    notFound.status = 404;
    notFound.reason = "Not Found";
    // Something that answers 404 to every path stands for a server this application did not start.
    foreign.SetDefaultReply(notFound);
    ASSERT_TRUE(foreign.Start());
    LocalServerLaunchOptions options = Options();
    options.port = foreign.Port();
    EXPECT_FALSE(m_service->RequestLocalModel(m_model, options));
    ASSERT_EQ(WaitSettled(5s), kModelServiceError);
    EXPECT_EQ(m_service->StateMessage(),
              "Another Corvantis instance is already running a local server on port " +
                  std::to_string(options.port) +
                  ".\n\nClose the other Corvantis window (or use remote endpoints in this "
                  "one) and try again.");
    // The refusal must rest on a real exchange with the other server, and the next line looks at
    // what that exchange gave away.
    ASSERT_TRUE(foreign.WaitForRequests(1, 1000));
    EXPECT_FALSE(foreign.Requests()[0].HasHeader("Authorization"));  // no key for a stranger
    EXPECT_TRUE(Launches().empty());

    // Our own server on the port is stopped and replaced, not refused.
    options = Options();
    // The same `options`, and so the same port, serve both requests. That makes the second one
    // meet the first server while it is still running.
    ASSERT_TRUE(m_service->RequestLocalModel(m_model, options));
    ASSERT_EQ(WaitSettled(), kModelServiceReady);
    // Pid and key are saved now, since the manager describes the new launch after the next
    // request.
    const pid_t first = Server().ServerPid();
    const std::string firstKey = LaunchKey();
    ASSERT_TRUE(m_service->RequestLocalModel(m_model, options));
    ASSERT_EQ(WaitSettled(), kModelServiceReady) << m_service->StateMessage();
    EXPECT_NE(Server().ServerPid(), first);
    EXPECT_TRUE(::kill(first, 0) == -1 && errno == ESRCH);
    EXPECT_NE(LaunchKey(), firstKey);  // a fresh key per launch
    // The refused attempt above started no program, which leaves the first server and its
    // replacement.
    EXPECT_EQ(Launches().size(), 2u);
}

TEST_F(LocalServerLaunch, TheSlotCheckAndTheSlotEndpointsOfTheServer) {
    struct Case {
        const char* mode;
        const char* line;  // what the check logs; empty: nothing
    } cases[] = {
        {"slots=n:2", "slotpin: llama-server reports 2 slots despite --parallel 1."},
        {"slots=nonarray", ""},
        {"slots=status:500", "slotpin: /slots probe returned HTTP 500 - slot count unverified this launch"},
    };
    for (const Case& c : cases) {
        Script({c.mode});
        ASSERT_TRUE(m_service->RequestLocalModel(m_model, Options()));
        ASSERT_EQ(WaitSettled(), kModelServiceReady);
        // A channel and logger of its own separate this direct call from the check the service
        // runs after each launch. The lines can be read right after ProbeSlotCount returns.
        Poco::AutoPtr<cvtest::CaptureChannel> channel(new cvtest::CaptureChannel);
        Poco::Logger& logger = Poco::Logger::get("local-server-slot-check-test");
        logger.setChannel(channel);
        ProbeSlotCount(Server().BaseUrl(), LaunchKey(), &logger);
        const std::vector<std::string> lines = channel->Lines();
        if (*c.line == '\0') {
            EXPECT_TRUE(lines.empty()) << c.mode;
        } else {
            ASSERT_EQ(lines.size(), 1u) << c.mode;
            // Compared as a prefix, so the message may go on after the part named in the table.
            EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
        }
    }

    // Slot files live in the folder the launch named, and nowhere else.
    const std::string base = Server().BaseUrl();
    // The server of the last case is still running. Its script affects the probe of /slots, while
    // saving and restoring a slot are answered normally.
    const std::string key = LaunchKey();
    // Has to come before the save, which stores what this prompt left in the slot. The 8
    // characters are counted as 2 tokens, and save and restore must both report the same 2.
    const LocalHttpReply completion = LocalServerRequest(base, "POST", "/completion", key, 2000000,
                                                         "{\"prompt\":\"abcdefgh\",\"n_predict\":1}");
    EXPECT_EQ(completion.status, 200);
    EXPECT_NE(completion.body.find("\"tokens_evaluated\":2"), std::string::npos) << completion.body;
    const LocalHttpReply saved =
        LocalServerRequest(base, "POST", "/slots/0?action=save", key, 2000000, "{\"filename\":\"a.kvbin\"}");
    EXPECT_EQ(saved.status, 200);
    EXPECT_NE(saved.body.find("\"n_saved\":2"), std::string::npos) << saved.body;
    EXPECT_EQ(cvtest::ReadFile(GetKvSlotsDir() + "/a.kvbin"), "abcdefgh");
    // A path to the parent folder, a path into a subfolder and an empty name must be turned down,
    // so a request cannot place a slot file elsewhere.
    for (const char* name : {"../a.kvbin", "sub/a.kvbin", ""})
        EXPECT_EQ(LocalServerRequest(base, "POST", "/slots/0?action=save", key, 2000000,
                                     std::string("{\"filename\":\"") + name + "\"}")
                      .status,
                  400)
            << name;
    const LocalHttpReply restored = LocalServerRequest(base, "POST", "/slots/0?action=restore", key, 2000000,
                                                       "{\"filename\":\"a.kvbin\"}");
    EXPECT_NE(restored.body.find("\"n_restored\":2"), std::string::npos) << restored.body;
    const LocalHttpReply rendered =
        LocalServerRequest(base, "POST", "/apply-template", key, 2000000,
                           "{\"messages\":[{\"role\":\"user\",\"content\":\"hi\"}]}");
    EXPECT_NE(rendered.body.find("\"prompt\":\"<|user|>hi\""), std::string::npos) << rendered.body;
}

TEST_F(LocalServerLaunch, TheBackendFolderFollowsTheCudaProbeAndIsTheWorkingFolder) {
    const std::string app = m_home.Sub("app");
    for (const char* backend : {"cuda12", "cpu"}) {
        cvtest::MakeDirs(app + "/bin/" + backend);
        ASSERT_EQ(::symlink(CV_LLAMA_STANDIN_SERVER, (app + "/bin/" + backend + "/llama-server").c_str()), 0);
    }
    bool cuda = true;
    // `app` is captured by value and `cuda` by reference. Flipping `cuda` in the loop therefore
    // changes the probe's answer for the next launch without another rebuild.
    m_environment.searchPlaces = [app] { return ServerSearchPlaces{"", app, ""}; };
    m_environment.cudaInstalled = [&cuda] { return cuda; };
    RebuildService();
    for (bool withCuda : {true, false}) {
        cuda = withCuda;
        ASSERT_TRUE(m_service->RequestLocalModel(m_model, Options()));
        ASSERT_EQ(WaitSettled(), kModelServiceReady);
        const std::string folder = app + "/bin/" + (cuda ? "cuda12" : "cpu");
        EXPECT_EQ(cvtest::ReadFile(m_records.Sub("cwd.txt")), folder);
        EXPECT_TRUE(
            LoggedContaining(std::string("Starting llama-server: backend=") + (cuda ? "CUDA12" : "CPU")));
        EXPECT_TRUE(LoggedContaining("Command: " + folder + "/llama-server -m "));
    }
}

TEST_F(LocalServerLaunch, AProgramThatCannotBeExecutedNamesTheErrno) {
    const std::string broken = m_home.Sub("broken-server");
    // The file exists and may be executed, but its interpreter does not exist, so exec reports
    // errno 2 although the program itself was found. The execute bit set below keeps a permission
    // error from getting in first.
    cvtest::WriteFile(broken, "#!/nonexistent/interpreter\n");
    ASSERT_EQ(::chmod(broken.c_str(), 0700), 0);
    WriteSetting(kServerPathSettingKey, broken);
    EXPECT_FALSE(m_service->RequestLocalModel(m_model, Options()));
    ASSERT_EQ(WaitSettled(5s), kModelServiceError);
    EXPECT_EQ(m_service->StateMessage(), "Failed to start llama-server (errno 2: No such file or directory)");

    // The stand-in itself refuses options the manager never passes.
    platform::ChildProcess standin;
    platform::SpawnOptions options;
    options.argv = {CV_LLAMA_STANDIN_SERVER, "--port", "0", "--bogus"};
    std::string error;
    ASSERT_TRUE(standin.Spawn(options, &error)) << error;
    ASSERT_TRUE(standin.Wait(10000));
    EXPECT_EQ(standin.ExitCode(), 2);
}

// Run only as the host process of the next test.
TEST(LocalServerHost, RunsAServerUntilKilled) {
    // The variable is set by KilledHostLeavesNoServer; in an ordinary run of the test program it
    // is missing and this test is skipped.
    const char* dir = std::getenv("CV_SERVER_HOST_DIR");
    if (!dir) GTEST_SKIP() << "only run as the host of KilledHostLeavesNoServer";
    cvtest::TempHome home;
    LocalServerEnvironment environment;
    const ServerSearchPlaces places{CV_LLAMA_STANDIN_SERVER, "", ""};
    environment.searchPlaces = [places] { return places; };
    LocalServerManager manager(nullptr, std::weak_ptr<bool>(), nullptr, environment);
    cvtest::WriteFile(home.Sub("model.gguf"), "GGUF");
    LocalServerLaunchOptions options;
    options.port = cvtest::FreeLoopbackPort();
    ASSERT_TRUE(manager.StartServer(home.Sub("model.gguf"), options));
    // Written after StartServer has succeeded, so a pid in this file tells the waiting parent that
    // there is a server to watch.
    cvtest::WriteFile(std::string(dir) + "/server.pid", std::to_string(manager.ServerPid()) + "\n");
    // Keeps the manager alive well past the parent's 20 seconds of waiting. The host is meant to
    // be killed here, before any destructor can stop the server.
    std::this_thread::sleep_for(60s);
}

TEST(LocalServerHost, KilledHostLeavesNoServer) {
    cvtest::TempDir dir;
    platform::ChildProcess host;
    platform::SpawnOptions options;
    // Starts this same test program again, limited by the filter to the host test.
    options.argv = {platform::ExecutableDir() + "/models_local_server_launch_mt_test",
                    "--gtest_filter=LocalServerHost.RunsAServerUntilKilled"};
    cvtest::WriteFile(dir.Sub("script.txt"), "");
    options.extraEnv = {{"CV_SERVER_HOST_DIR", dir.Path()},
                        {"CV_LLAMA_STANDIN_SCRIPT", dir.Sub("script.txt")}};
    std::string error;
    ASSERT_TRUE(host.Spawn(options, &error)) << error;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (ReadPid(dir.Sub("server.pid")) <= 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    const pid_t server = ReadPid(dir.Sub("server.pid"));
    ASSERT_GT(server, 0);
    // Taken while the server is known to run, before the host is killed, so the later checks
    // cannot confuse it with another process.
    const platform::ProcessIdentity identity = Identity(server);
    ASSERT_TRUE(platform::ProcessAlive(identity));
    // SIGKILL cannot be caught, so the host runs no cleanup code. The server has to end without
    // being stopped by its manager.
    ASSERT_TRUE(platform::SignalProcess(host.Pid(), SIGKILL));
    ASSERT_TRUE(host.Wait(5000));
    bool gone = false;
    // The server is not a child of this process and can't be waited for, so it is polled: 500
    // rounds of 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = !platform::ProcessAlive(identity);
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << "the stand-in outlived its host";
    // Ends the server even when the check has failed, so no process stays behind after the test
    // run.
    if (!gone) platform::SignalProcess(server, SIGKILL);
}
