// A local model chosen through the model service, against the real server
// manager and the stand-in llama-server: what every window receives, and in
// which order, while a launch loads, is replaced, retried, fails or times
// out, and what a window opened later is told.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <wx/app.h>
#include <wx/fileconf.h>

#include "app/app_config.h"
#include "app/app_state.h"
#include "app/events.h"
#include "models/model_service.h"
#include "models/server_launch.h"
#include "platform/process.h"
#include "tests/models/local_server_fixture.h"
#include "tests/models/recording_sink.h"
#include "tests/support/capture_channel.h"
#include "tests/support/free_port.h"
#include "tests/support/llama_standin_script.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;

using cvtest::RecordingSink;
using Seen = cvtest::SeenEvent;

// Opens the configuration anew on each call, so a test sees what was saved and not what the state
// holds in memory. A missing file or key reads as an empty string, the same as a key stored empty.
std::string ReadSetting(const char* key) {
    std::unique_ptr<wxFileConfig> config = OpenConfig();
    wxString value;
    if (!config || !config->Read(key, &value)) return std::string();
    return value.utf8_string();
}

class ModelServiceLocal : public cvtest::LocalServerFixture<> {
protected:
    ModelServiceLocal() : LocalServerFixture("model-service-local-test") {}
    void SetUp() override {
        // The lookup ignores the model path and hands out m_companions as it is at that moment, so
        // a test can change it between two requests. It is installed before the base SetUp, like
        // the rest of the environment.
        m_environment.companionLookup = [this](const std::string&, Poco::Logger*) { return m_companions; };
        LocalServerFixture::SetUp();
        if (HasFatalFailure()) return;
        m_service->AttachFrameSink(&m_window, m_window.m_alive, [] { return FrameBusyKind::None; });
        m_modelA = m_home.Sub("Model-A.gguf");
        m_modelB = m_home.Sub("Model-B.gguf");
        cvtest::WriteFile(m_modelA, "GGUF stand-in A");
        cvtest::WriteFile(m_modelB, "GGUF stand-in B");
    }
    void TearDown() override {
        // A test's callback may hold references to its local variables, which no longer exist
        // here. It has to go before the base TearDown, during which events may still arrive.
        m_window.m_onQueued = nullptr;
        LocalServerFixture::TearDown();
    }

    // Takes a new free port on each call, so a launch that replaces another does not have to wait
    // for the old server's port.
    LocalServerLaunchOptions Options() {
        LocalServerLaunchOptions options = ModelService::LaunchOptionsFromSettings(&m_state);
        options.port = cvtest::FreeLoopbackPort();
        return options;
    }
    bool Logged(const std::string& line) {
        for (const std::string& seen : m_channel->Lines())
            if (seen == line) return true;
        return false;
    }
    size_t Launches() {
        std::ifstream in(m_records.Sub("launches.jsonl"));
        size_t n = 0;
        for (std::string line; std::getline(in, line);) n += !line.empty();
        return n;
    }

    RecordingSink m_window;
    // What the companion lookup reports for the next launch. One nextn layer makes the launch use
    // multi-token prediction.
    LaunchCompanions m_companions;
    std::string m_modelA;
    std::string m_modelB;
};

}  // namespace

TEST_F(ModelServiceLocal, AnEmptyPathChangesNothingARealOneLoadsOnTheLoopbackUntilReady) {
    // A remote target is made active first, so that an empty path would have a selection, a state
    // and a sequence to disturb.
    m_service->ActivateRemoteTarget("remote:peer/gpt-4", ChatTarget());
    wxAppConsole::GetInstance()->ProcessPendingEvents();
    const uint32_t sequence = m_service->StateSequence();
    // Marks where the events of the real request begin, as the list already holds those of the
    // remote activation.
    const size_t seen = m_window.m_seen.size();
    EXPECT_FALSE(m_service->RequestLocalModel("", Options()));
    wxAppConsole::GetInstance()->ProcessPendingEvents();
    EXPECT_EQ(m_service->StateSequence(), sequence);
    EXPECT_EQ(m_service->State(), kModelServiceRemoteActive);
    EXPECT_EQ(m_service->SelectedModel(), "remote:peer/gpt-4");
    EXPECT_TRUE(m_service->IsModelActive());
    EXPECT_EQ(m_window.m_seen.size(), seen);
    // The remote selection was not stored under this key either, so the value checked after the
    // real request comes from that request.
    EXPECT_EQ(ReadSetting("Model"), "");
    EXPECT_EQ(Launches(), 0u);

    const LocalServerLaunchOptions options = Options();
    // Until the server is ready, the target uses the port the manager had before the request. The
    // port in the options replaces it with the ready event, which is why two different addresses
    // are expected below.
    const int portBefore = Server().Port();
    ASSERT_TRUE(m_service->RequestLocalModel(m_modelA, options));
    // Before any event: loading, pointed at the local server, saved.
    EXPECT_EQ(m_service->State(), kModelServiceLoading);
    EXPECT_FALSE(m_service->IsModelActive());
    EXPECT_EQ(m_service->SelectedModel(), m_modelA);
    EXPECT_TRUE(m_state.ActiveTarget().isLocal);
    EXPECT_FALSE(m_state.ActiveTarget().useTls);
    EXPECT_EQ(m_state.ActiveTarget().baseUrl, "http://127.0.0.1:" + std::to_string(portBefore));
    EXPECT_EQ(m_state.ActiveTarget().chatPath, "/v1/chat/completions");
    EXPECT_EQ(m_state.ActiveTarget().modelId, m_modelA);
    EXPECT_EQ(ReadSetting("Model"), m_modelA);

    ASSERT_EQ(WaitSettled(), kModelServiceReady) << m_service->StateMessage();
    const uint32_t generation = Server().Generation();
    // Checked before the copy, because its start iterator would lie past the end if fewer events
    // had come in.
    ASSERT_GE(m_window.m_seen.size(), seen + 3);
    const std::vector<Seen> mine(m_window.m_seen.begin() + static_cast<long>(seen), m_window.m_seen.end());
    ASSERT_EQ(mine.size(), 3u);
    EXPECT_EQ(mine[0].type, EVT_MODEL_SERVICE_STATE);
    EXPECT_EQ(mine[0].value, kModelServiceLoading);
    EXPECT_EQ(mine[1].type, EVT_MODEL_SERVICE_STATE);
    EXPECT_EQ(mine[1].value, kModelServiceReady);
    // The number on a state event is the sequence, and the one on the ready event below is the
    // server generation. The two count separately.
    EXPECT_EQ(mine[1].extra, static_cast<long>(m_service->StateSequence()));
    EXPECT_EQ(mine[2].type, EVT_LOCAL_SERVER_READY);
    EXPECT_EQ(mine[2].extra, static_cast<long>(generation));
    EXPECT_EQ(mine[2].value, 1);  // launched with --jinja
    // Ready: the target is the running server on the request's port.
    EXPECT_TRUE(m_service->IsModelActive());
    EXPECT_EQ(m_state.ActiveTarget().baseUrl, "http://127.0.0.1:" + std::to_string(options.port));
    // The key belongs to the running server, so the target has to take it over from the launch
    // that became ready.
    EXPECT_EQ(m_state.ActiveTarget().authHeaderValue, Server().AuthorizationValue());
    EXPECT_EQ(ReadSetting("LastSelection"), m_modelA);
}

TEST_F(ModelServiceLocal, AModelPickedWhileAnotherLoadsDropsTheOlderLaunchsEvents) {
    // A's ready event is posted but still queued when B is picked: once
    // the windows' Loading is taken, the health thread's event is the only
    // one that can arrive.
    Script({"health_503_ms=300"});
    ASSERT_TRUE(m_service->RequestLocalModel(m_modelA, Options()));
    const uint32_t generationA = Server().Generation();
    // Takes the Loading events off the queue, so that whatever is pending next must come from A's
    // health thread.
    wxAppConsole::GetInstance()->ProcessPendingEvents();
    // This wait must not run events. Delivering A's ready event here would make A active before B
    // is picked, and there would be no stale event to drop.
    ASSERT_TRUE(cvtest::WaitUntil([] { return wxAppConsole::GetInstance()->HasPendingEvents(); }, 30s,
                                  cvtest::WhileWaiting::LeaveEventsQueued));
    EXPECT_EQ(m_service->State(), kModelServiceLoading);

    // B stays unready for 1.5 seconds. That leaves time to see A's event dropped while the service
    // is still loading.
    Script({"health_503_ms=1500"});
    ASSERT_TRUE(m_service->RequestLocalModel(m_modelB, Options()));
    const uint32_t generationB = Server().Generation();
    // The generation is all that tells A's ready event from B's, so the two must differ.
    ASSERT_NE(generationA, generationB);
    const std::string dropped =
        "Dropped stale server ready event: eventGeneration=" + std::to_string(generationA) +
        " currentGeneration=" + std::to_string(generationB);
    // Unlike the wait above, this one runs events: A's ready event reaches the service, which logs
    // and drops it.
    ASSERT_TRUE(cvtest::WaitUntil([&] { return Logged(dropped); }, 5s));
    EXPECT_EQ(m_service->State(), kModelServiceLoading);
    EXPECT_FALSE(m_service->IsModelActive());
    EXPECT_EQ(m_window.Count(EVT_LOCAL_SERVER_READY), 0);

    ASSERT_EQ(WaitSettled(), kModelServiceReady) << m_service->StateMessage();
    // One Loading for each request and a single Ready. A second Ready would mean that A's event
    // had got through.
    EXPECT_EQ(m_window.States(),
              (std::vector<int>{kModelServiceLoading, kModelServiceLoading, kModelServiceReady}));
    ASSERT_EQ(m_window.Count(EVT_LOCAL_SERVER_READY), 1);
    // The server's ready event comes last, after the Ready state, and it is B's.
    EXPECT_EQ(m_window.m_seen.back().extra, static_cast<long>(generationB));
    EXPECT_EQ(m_service->SelectedModel(), m_modelB);
    EXPECT_EQ(m_state.Settings().model, m_modelB);
}

TEST_F(ModelServiceLocal, ARetriedStartIsLoadingTwiceAndAFinalFailureStatesBeforeItsError) {
    // The first attempt fails with a multi-token prediction error; the retry
    // without it gets ready. The windows never hear of the first error.
    Script({"fail_mtp=1"});
    // Makes the first attempt use multi-token prediction, which the script then lets fail.
    m_companions.nextnLayers = 1;
    ASSERT_TRUE(m_service->RequestLocalModel(m_modelA, Options()));
    ASSERT_EQ(WaitSettled(), kModelServiceReady) << m_service->StateMessage();
    EXPECT_EQ(Launches(), 2u);
    // Ready: the retry's flags are spent, so the next request starts with MTP.
    EXPECT_FALSE(Server().MtpOffForRetry() || Server().MtpRetried());
    // Two Loading states, the Ready state and the server's ready event.
    ASSERT_EQ(m_window.m_seen.size(), 4u);
    EXPECT_EQ(m_window.States(),
              (std::vector<int>{kModelServiceLoading, kModelServiceLoading, kModelServiceReady}));
    // The second Loading is a new publication with a higher sequence, not a repeat of the first.
    EXPECT_LT(m_window.m_seen[0].extra, m_window.m_seen[1].extra);
    EXPECT_LT(m_window.m_seen[1].extra, m_window.m_seen[2].extra);
    EXPECT_EQ(m_window.Count(EVT_LOCAL_SERVER_ERROR), 0);
    // The text of the failed first attempt must not travel with a later event, as the launch
    // succeeded in the end.
    for (const Seen& seen : m_window.m_seen) EXPECT_TRUE(seen.text.empty()) << seen.text;

    // A start that fails for good: its state carries the text, its error follows.
    m_window.m_seen.clear();
    // Without prediction layers there is nothing to switch off for a retry, so the failure below
    // is final.
    m_companions.nextnLayers = 0;
    Script({"log=fatal stand-in failure", "exit_after_ms=0", "exit_code=3"});
    // A precondition: if the target held no key now, finding none after the request would prove
    // nothing.
    ASSERT_FALSE(m_state.ActiveTarget().authHeaderValue.empty());
    ASSERT_TRUE(m_service->RequestLocalModel(m_modelB, Options()));
    // The replaced launch's key is not handed on to whatever answers next.
    EXPECT_TRUE(m_state.ActiveTarget().authHeaderValue.empty());
    EXPECT_EQ(m_state.ActiveTarget().modelId, m_modelB);
    ASSERT_EQ(WaitSettled(), kModelServiceError);
    const std::string text = m_service->StateMessage();
    // A result of 0 from rfind with start 0 means that the text begins with this sentence; what
    // follows it is left open.
    EXPECT_EQ(text.rfind("llama-server exited (code 3) before becoming ready.", 0), 0u) << text;
    // A single Loading this time shows that no retry was made.
    ASSERT_EQ(m_window.m_seen.size(), 3u);
    EXPECT_EQ(m_window.m_seen[0].value, kModelServiceLoading);
    EXPECT_EQ(m_window.m_seen[1].type, EVT_MODEL_SERVICE_STATE);
    EXPECT_EQ(m_window.m_seen[1].value, kModelServiceError);
    EXPECT_EQ(m_window.m_seen[1].text, text);
    EXPECT_EQ(m_window.m_seen[2].type, EVT_LOCAL_SERVER_ERROR);
    EXPECT_EQ(m_window.m_seen[2].text, text);
    EXPECT_EQ(m_window.m_seen[2].extra, static_cast<long>(Server().Generation()));
    EXPECT_FALSE(m_service->IsModelActive());
}

TEST_F(ModelServiceLocal, AFinalTimeOutIsPublishedOnlyOnceTheServersGroupIsGone) {
    Script({"never_ready=1"});
    m_environment.readyTimeoutMs = 2000;
    // The service gets its environment when it is built, so the shorter timeout needs a new one.
    // The old service is destroyed first, because make_unique would otherwise build the second
    // while the first still uses the same state.
    m_service.reset();
    m_service = std::make_unique<ModelService>(&m_state, m_environment);
    // The attachment made in SetUp belonged to the old service.
    m_service->AttachFrameSink(&m_window, m_window.m_alive, [] { return FrameBusyKind::None; });
    ASSERT_TRUE(m_service->RequestLocalModel(m_modelA, Options()));
    const pid_t leader = Server().ServerPid();
    const uint32_t generation = Server().Generation();
    ASSERT_GT(leader, 0);
    int errorStates = 0;
    // Both flags start at the value that fails, so the test cannot pass if the callback never sees
    // the error state.
    bool groupGoneAtError = false;
    bool activeAtError = true;
    // The processes are examined inside the callback, as the error is handed to the window. A
    // check after WaitSettled could not show whether the group had gone before the error or
    // shortly after it.
    m_window.m_onQueued = [&](const wxEvent& event) {
        const auto& command = static_cast<const wxCommandEvent&>(event);
        if (event.GetEventType() != EVT_MODEL_SERVICE_STATE || command.GetInt() != kModelServiceError) return;
        ++errorStates;
        // Signal 0 delivers nothing and just asks whether the process exists. A zombie still
        // answers, so -1 also shows that the leader has been reaped.
        groupGoneAtError = platform::ListProcessGroup(leader).empty() && ::kill(leader, 0) == -1;
        activeAtError = m_service->IsModelActive();
    };
    const int settled = WaitSettled();
    // The callback refers to local variables and its result is complete; more events are run
    // further down.
    m_window.m_onQueued = nullptr;
    ASSERT_EQ(settled, kModelServiceError);
    // The timeout of 2000 ms appears in the text as whole seconds.
    EXPECT_EQ(m_service->StateMessage().rfind("Server did not become ready within 2 seconds.", 0), 0u)
        << m_service->StateMessage();
    EXPECT_EQ(errorStates, 1);
    EXPECT_TRUE(groupGoneAtError);
    EXPECT_FALSE(activeAtError);
    EXPECT_FALSE(Server().IsServerRunning());
    // Nothing of that launch reports ready afterwards.
    EXPECT_TRUE(cvtest::SettleAfterWorkers());
    EXPECT_EQ(m_window.Count(EVT_LOCAL_SERVER_READY), 0);
    EXPECT_EQ(Server().Generation(), generation);
    EXPECT_EQ(m_service->State(), kModelServiceError);
}

// A window attached late has missed the ready event, so asking for the current state must deliver
// one to it alone. Its value has to match how the server really runs, including after a retry that
// dropped --jinja.
TEST_F(ModelServiceLocal, AWindowOpenedWhileTheServerRunsGetsASnapshotThenItsOwnReadyEvent) {
    struct Case {
        const char* name;
        std::vector<std::string> script;
        int jinja;
    } cases[] = {
        {"with --jinja", {}, 1},
        {"after the retry without --jinja", {"fail_jinja=1"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script(c.script);
        ASSERT_TRUE(m_service->RequestLocalModel(m_modelA, Options()));
        ASSERT_EQ(WaitSettled(), kModelServiceReady) << m_service->StateMessage();
        const uint32_t sequence = m_service->StateSequence();
        // Compared at the end of the round to show that the first window was not told again.
        const size_t firstWindowSaw = m_window.m_seen.size();

        RecordingSink late;
        m_service->AttachFrameSink(&late, late.m_alive, [] { return FrameBusyKind::None; });
        m_service->QueueCurrentStateTo(&late, late.m_alive);
        wxAppConsole::GetInstance()->ProcessPendingEvents();
        // The snapshot comes first, so the window knows the service's state before it handles the
        // ready event.
        ASSERT_EQ(late.m_seen.size(), 2u);
        EXPECT_EQ(late.m_seen[0].type, EVT_MODEL_SERVICE_STATE);
        EXPECT_EQ(late.m_seen[0].value, kModelServiceSnapshot);
        EXPECT_EQ(late.m_seen[0].extra, static_cast<long>(sequence));
        EXPECT_EQ(late.m_seen[1].type, EVT_LOCAL_SERVER_READY);
        EXPECT_EQ(late.m_seen[1].extra, static_cast<long>(Server().Generation()));
        EXPECT_EQ(late.m_seen[1].value, c.jinja);
        // Answering one window is not a change of state, so no new number is used.
        EXPECT_EQ(m_service->StateSequence(), sequence);
        EXPECT_EQ(m_service->State(), kModelServiceReady);
        EXPECT_EQ(m_window.m_seen.size(), firstWindowSaw);
        // The sink lives for one round of the loop. It is detached before it is destroyed, so that
        // the service keeps no pointer to it for the next launch.
        m_service->DetachFrameSink(&late);
    }
}
