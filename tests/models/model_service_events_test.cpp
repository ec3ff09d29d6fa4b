// The service's published state, its handling of the server events, the
// slot guards between windows and the prewarm queue's refusals, on launches
// of the stand-in llama-server.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <wx/app.h>
#include <Poco/Logger.h>

#include "app/app_state.h"
#include "app/events.h"
#include "models/kv_slot_files.h"
#include "models/model_service.h"
#include "tests/models/local_server_fixture.h"
#include "tests/models/recording_sink.h"
#include "tests/support/capture_channel.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_home.h"

namespace {

using cvtest::CaptureChannel;

using cvtest::RecordingSink;
using Seen = cvtest::SeenEvent;

// Attaches two recording windows, A and B, to one service, so a test can tell what both receive
// from what one of them is sent. Events are queued and arrive when Pump or WaitSettled runs the
// application's queue, which is why tests pump before they read m_seen.
class ModelServiceEvents : public cvtest::LocalServerFixture<> {
protected:
    ModelServiceEvents() : LocalServerFixture("model-service-events-test") {}
    // The worker hook goes into the environment before the base SetUp runs; the windows can be
    // attached only afterwards, when m_service exists.
    void SetUp() override {
        m_environment.spawnSlotWorker = [this](std::function<void()> body) {
            // The throw takes the path of a thread that could not be started, so queued actions
            // stay where a test can read them. The flag is read at each spawn, which lets a test
            // set it after SetUp.
            if (m_holdSlotWorker) throw std::runtime_error("held by the test");
            std::thread(std::move(body)).detach();
        };
        LocalServerFixture::SetUp();
        // A fatal failure in the base SetUp merely returns from that function. Without this check
        // the lines below would go on to use a service that may not exist.
        if (HasFatalFailure()) return;
        // Lets debug lines through as well, so that Logged can find them.
        m_logger.setLevel(Poco::Message::PRIO_DEBUG);
        // The callback reads m_busyA when the service asks, so a test changes a window's busy
        // state by assigning the field, without attaching it again.
        m_service->AttachFrameSink(&m_a, m_a.m_alive, [this] { return m_busyA; });
        m_service->AttachFrameSink(&m_b, m_b.m_alive, [this] { return m_busyB; });
        m_model = m_home.Sub("Alpha.gguf");
        cvtest::WriteFile(m_model, "GGUF stand-in");
    }
    // A's launch on the stand-in, up to its ready event.
    void Launch() {
        LocalServerLaunchOptions options;
        options.port = m_port;
        ASSERT_TRUE(m_service->RequestLocalModel(m_model, options));
        ASSERT_EQ(WaitSettled(), kModelServiceReady) << m_service->StateMessage();
    }
    // A handler's own ProcessPendingEvents takes one event and asserts on
    // an empty queue; the application's runs every queued event, including
    // those the handlers queue meanwhile.
    void Pump() { wxAppConsole::GetInstance()->ProcessPendingEvents(); }
    // Compares whole lines, so a test has to spell out the full text, including any generation
    // numbers.
    bool Logged(const std::string& line) {
        for (const std::string& seen : m_channel->Lines())
            if (seen == line) return true;
        return false;
    }

    RecordingSink m_a;
    RecordingSink m_b;
    // What each window answers when the service asks whether it is busy. RemoteModel and
    // LocalServer differ in whether the local slot is in use.
    FrameBusyKind m_busyA = FrameBusyKind::None;
    FrameBusyKind m_busyB = FrameBusyKind::None;
    bool m_holdSlotWorker = false;  // no slot worker starts
    std::string m_model;
    int m_port = cvtest::FreeLoopbackPort();
};

// The state must come before the forwarded ready event, so that a window handling the latter
// already finds the service in its ready state.
TEST_F(ModelServiceEvents, ReadyEventPublishesStateThenForwardsToEveryAliveWindow) {
    *m_b.m_alive = false;  // a closing window gets nothing
    Launch();
    const uint32_t generation = Server().Generation();

    EXPECT_TRUE(m_service->IsModelActive());
    EXPECT_EQ(m_service->SelectedModel(), m_model);
    EXPECT_EQ(m_service->State(), kModelServiceReady);
    // Loading took sequence 1 and Ready took 2.
    EXPECT_EQ(m_service->StateSequence(), 2u);
    EXPECT_FALSE(Server().MtpRetried());
    EXPECT_TRUE(m_state.ActiveTarget().isLocal);
    EXPECT_EQ(m_state.ActiveTarget().baseUrl, "http://127.0.0.1:" + std::to_string(m_port));
    EXPECT_EQ(m_state.Settings().model, m_model);

    ASSERT_EQ(m_a.m_seen.size(), 3u);
    EXPECT_EQ(m_a.m_seen[0].value, kModelServiceLoading);
    EXPECT_EQ(m_a.m_seen[1].type, EVT_MODEL_SERVICE_STATE);
    EXPECT_EQ(m_a.m_seen[1].value, kModelServiceReady);
    // State events carry the state sequence in this field, while the forwarded server event below
    // carries the server generation.
    EXPECT_EQ(m_a.m_seen[1].extra, 2);
    EXPECT_EQ(m_a.m_seen[2].type, EVT_LOCAL_SERVER_READY);
    EXPECT_EQ(m_a.m_seen[2].value, 1);  // launched with --jinja
    EXPECT_EQ(m_a.m_seen[2].extra, static_cast<long>(generation));
    EXPECT_TRUE(m_b.m_seen.empty());
}

// Server events carry the generation of the launch they belong to, and the service acts on one
// only if it matches the current launch.
TEST_F(ModelServiceEvents, ErrorWithoutRetryPublishesTheTextAndStaleEventsChangeNothing) {
    Launch();
    const long generation = static_cast<long>(Server().Generation());
    const uint32_t sequence = m_service->StateSequence();
    // Drops what the launch delivered, so the counts below cover just the posted errors.
    m_a.m_seen.clear();
    m_b.m_seen.clear();

    // Posted to the service itself and not to a window, because the service decides whether the
    // windows hear of it. The previous generation and 0 are both stale; 0 does not stand for
    // "whichever is current".
    PostToAliveHandler(m_service.get(), m_service->AliveFlag(),
                       MakeCommandEvent(EVT_LOCAL_SERVER_ERROR, generation - 1, "old"));
    PostToAliveHandler(m_service.get(), m_service->AliveFlag(),
                       MakeCommandEvent(EVT_LOCAL_SERVER_ERROR, 0, "zero"));
    Pump();
    EXPECT_TRUE(m_a.m_seen.empty());
    // Publishing would have raised the sequence, so an equal number shows that the stale errors
    // were not even published and then hidden.
    EXPECT_EQ(m_service->StateSequence(), sequence);
    EXPECT_TRUE(m_service->IsModelActive());
    EXPECT_TRUE(Logged("Dropped stale server error event: eventGeneration=" + std::to_string(generation - 1) +
                       " currentGeneration=" + std::to_string(generation)));

    // What the readiness thread posts when the running server fails.
    PostToAliveHandler(m_service.get(), m_service->AliveFlag(),
                       MakeCommandEvent(EVT_LOCAL_SERVER_ERROR, generation, "model file is damaged"));
    Pump();
    EXPECT_FALSE(m_service->IsModelActive());
    EXPECT_EQ(m_service->StateMessage(), "model file is damaged");
    // No retry for that text: the server is stopped.
    EXPECT_FALSE(Server().IsServerRunning());
    // Both windows get the state first and the error second, with the same text in each.
    for (RecordingSink* sink : {&m_a, &m_b}) {
        ASSERT_EQ(sink->m_seen.size(), 2u);
        EXPECT_EQ(sink->m_seen[0].value, kModelServiceError);
        EXPECT_EQ(sink->m_seen[0].text, "model file is damaged");
        EXPECT_EQ(sink->m_seen[1].type, EVT_LOCAL_SERVER_ERROR);
        EXPECT_EQ(sink->m_seen[1].text, "model file is damaged");
    }
}

// The sequence stays within 1 to 0x7fffffff, so it is still positive when an event carries it as a
// signed number. Zero is what a new service starts from and is never handed out. Plain addition
// would turn 0xffffffff into 0, so that input has to give 1 too.
TEST(ModelServiceSequence, StaysPositiveAndWrapsToOne) {
    EXPECT_EQ(NextStateSequence(0), 1u);
    EXPECT_EQ(NextStateSequence(41), 42u);
    EXPECT_EQ(NextStateSequence(0x7ffffffe), 0x7fffffffu);
    EXPECT_EQ(NextStateSequence(0x7fffffff), 1u);
    EXPECT_EQ(NextStateSequence(0xffffffffu), 1u);
}

TEST_F(ModelServiceEvents, SnapshotReachesOnlyTheAskerWithTheCurrentSequence) {
    // Publishing twice needs no server and takes the sequence from 0 to 2.
    m_service->PublishState(kModelServiceLoading, std::string());
    m_service->PublishState(kModelServiceStopped, std::string());
    EXPECT_EQ(m_service->StateSequence(), 2u);
    Pump();
    m_a.m_seen.clear();
    m_b.m_seen.clear();

    // The snapshot carries its own value instead of Stopped, and the current sequence instead of a
    // new one. A repeated answer to one window therefore does not look like a change of state to
    // the others.
    m_service->QueueCurrentStateTo(&m_b, m_b.m_alive);
    Pump();
    EXPECT_TRUE(m_a.m_seen.empty());
    ASSERT_EQ(m_b.m_seen.size(), 1u);
    EXPECT_EQ(m_b.m_seen[0].value, kModelServiceSnapshot);
    EXPECT_EQ(m_b.m_seen[0].extra, 2);
    EXPECT_EQ(m_service->StateSequence(), 2u);
    EXPECT_EQ(m_service->State(), kModelServiceStopped);
}

// A local server is launched first so that there is something to stop. The test then checks that
// the server is gone, that selection and tool protocol come from the remote target, and that both
// windows were told once.
TEST_F(ModelServiceEvents, RemoteActivationStopsTheServerAndTellsEveryWindow) {
    Launch();
    m_a.m_seen.clear();
    m_b.m_seen.clear();
    const uint32_t generation = m_service->Server().Generation();
    ChatTarget target;
    target.isLocal = false;
    target.modelId = "gpt-x";
    target.toolProtocol = kToolProtocolNative;
    m_service->ActivateRemoteTarget("remote:conn/gpt-x", target);
    Pump();
    EXPECT_TRUE(m_service->Server().LoadedModel().empty());
    EXPECT_FALSE(m_service->Server().IsServerRunning());
    // The stop moves the generation on, so an event still queued from the old server counts as
    // stale when it arrives.
    EXPECT_EQ(m_service->Server().Generation(), generation + 1);
    EXPECT_EQ(m_service->SelectedToolProtocol(), kToolProtocolNative);
    EXPECT_EQ(m_service->SelectedModel(), "remote:conn/gpt-x");
    // One event means that the stop is not reported separately as an error or a stopped state.
    ASSERT_EQ(m_a.m_seen.size(), 1u);
    EXPECT_EQ(m_a.m_seen[0].value, kModelServiceRemoteActive);
    ASSERT_EQ(m_b.m_seen.size(), 1u);
}

// The local server's slot is shared by the windows. While A generates on it, B may not save it,
// prewarm it or claim it; a remote reply in A keeps A busy but leaves the slot free.
TEST_F(ModelServiceEvents, SlotWorkIsRefusedOnlyWhileAnotherWindowGeneratesLocally) {
    const std::string conversation = m_home.Path() + "/chat_1.json";
    Launch();
    LocalServerManager& server = m_service->Server();

    m_busyA = FrameBusyKind::RemoteModel;
    EXPECT_TRUE(m_service->AnyOtherWindowBusy(&m_b));
    EXPECT_FALSE(m_service->AnyOtherWindowBusyOnLocalServer(&m_b));
    m_service->NoteSlotOwner(&m_b, conversation);
    // The owner is recorded as the slot file name made from model and conversation, so the same
    // chat under another model is a different owner.
    EXPECT_EQ(server.SlotOwnerKey(), MakeSlotFileName(server.LoadedModel(), conversation));
    EXPECT_TRUE(server.IsSlotDirty());

    // From here A generates on the local server, and the same calls from B are refused.
    m_busyA = FrameBusyKind::LocalServer;
    EXPECT_FALSE(m_service->AnyOtherWindowBusyOnLocalServer(&m_a));  // its own busy state does not count
    m_service->SaveSlotStateForConversation(&m_b, conversation);
    EXPECT_TRUE(Logged("kvslot: save skipped (another window is generating)"));
    // The skipped save must leave the mark set, or the slot would pass for saved when nothing was
    // written.
    EXPECT_TRUE(server.IsSlotDirty());
    std::string reason;
    EXPECT_FALSE(m_service->PrewarmPromptPrefix(&m_b, "{}", "k1", reason));
    EXPECT_EQ(reason, "another window is using the model");
    m_service->NoteSlotOwner(&m_b, conversation);
    // B's earlier claim is removed and not just left unrenewed, because A's generation may have
    // changed what the slot holds.
    EXPECT_TRUE(server.SlotOwnerKey().empty());
    EXPECT_TRUE(Logged(
        "kvslot: ownership not stamped (another window is generating); KV fast path skipped for this turn"));

    // A window that is closing never counts as busy.
    *m_a.m_alive = false;
    EXPECT_FALSE(m_service->AnyOtherWindowBusy(&m_b));
}

// Walks one key through the queue's states: refused without a model, accepted, refused as pending,
// refused as primed, and accepted again once a chat turn has cleared both records.
TEST_F(ModelServiceEvents, PrewarmRefusesMissingModelPendingAndPrimedKeys) {
    LocalServerManager& server = m_service->Server();
    // The worker is held back so the queue can be read.
    m_holdSlotWorker = true;
    std::string reason;
    EXPECT_FALSE(server.RequestPrewarm("{\"a\":1}", ModelService::kWorkingContextHeading, "k1", reason));
    EXPECT_EQ(reason, "no local model loaded");

    Launch();
    // Gives the slot an owner and a dirty mark, so that their absence after the prewarm is an
    // effect of the request.
    server.NoteSlotOwner("/chats/owner.json");  // a turn of that chat
    ASSERT_FALSE(server.SlotOwnerKey().empty());
    ASSERT_TRUE(server.IsSlotDirty());
    // The request counts as accepted once it is queued, even though no worker could be started. It
    // also clears owner and dirty mark, since the prewarm will replace what the slot holds.
    ASSERT_TRUE(server.RequestPrewarm("{\"a\":1}", ModelService::kWorkingContextHeading, "k1", reason));
    EXPECT_TRUE(reason.empty());
    EXPECT_TRUE(server.SlotOwnerKey().empty());
    EXPECT_FALSE(server.IsSlotDirty());
    {
        // The block releases the mutex before the next request, which works on the same queue;
        // std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> lock(server.SlotQueue()->mutex);
        ASSERT_EQ(server.SlotQueue()->actions.size(), 1u);
        const SlotAction& action = server.SlotQueue()->actions.front();
        EXPECT_EQ(action.kind, "prewarm");
        EXPECT_EQ(action.key, "k1");
        // The action records the launch it was queued for, which ties it to that server and not to
        // a later one.
        EXPECT_EQ(action.generation, server.Generation());
        EXPECT_EQ(action.heading, "WORKING CONTEXT (this conversation)");
        EXPECT_EQ(action.payload, "{\"a\":1}");
        EXPECT_EQ(action.baseUrl, "http://127.0.0.1:" + std::to_string(m_port));
    }
    EXPECT_TRUE(Logged("kvslot: dispatch prewarm \"k1\""));

    // The payload differs from the queued one, so it is the key that decides what counts as the
    // same prefix.
    EXPECT_FALSE(server.RequestPrewarm("{}", ModelService::kWorkingContextHeading, "k1", reason));
    EXPECT_EQ(reason, "a prewarm of this prefix is already queued or running");
    EXPECT_TRUE(Logged("prewarm: skipped, already pending [key k1]"));

    // Primed wins when the key is also pending.
    {
        std::lock_guard<std::mutex> lock(server.SlotQueue()->mutex);
        // Set by hand, because no worker runs here to record a finished prewarm. The action for k1
        // is still queued, so both reasons to refuse now apply.
        server.SlotQueue()->primedKey = "k1";
    }
    EXPECT_FALSE(server.RequestPrewarm("{}", ModelService::kWorkingContextHeading, "k1", reason));
    EXPECT_EQ(reason, "the slot already holds this prefix");
    EXPECT_TRUE(Logged("prewarm: skipped, slot already primed [key k1]"));

    // Another key still goes.
    EXPECT_TRUE(server.RequestPrewarm("{}", ModelService::kWorkingContextHeading, "k2", reason));

    // A chat request supersedes everything queued and forgets the primed prefix.
    server.NoteSlotOwner(m_home.Path() + "/chat_2.json");
    {
        std::lock_guard<std::mutex> lock(server.SlotQueue()->mutex);
        // Both k1 and k2 were waiting, and both are gone.
        EXPECT_TRUE(server.SlotQueue()->actions.empty());
        EXPECT_TRUE(server.SlotQueue()->primedKey.empty());
    }
    // Accepted again, as k1 is now neither pending nor primed. It also puts an action in the queue
    // for the stop below to remove.
    EXPECT_TRUE(server.RequestPrewarm("{}", ModelService::kWorkingContextHeading, "k1", reason));

    // Nothing queued for a stopped server survives it.
    server.StopServer(true);
    // Locked after StopServer has returned, because that call empties the same queue.
    std::lock_guard<std::mutex> lock(server.SlotQueue()->mutex);
    EXPECT_TRUE(server.SlotQueue()->actions.empty());
}

TEST(KvSlotFiles, NamesFollowTheProgramsHashAndPartRules) {
    // The hash is part of the file name, so a different result would give an existing pair of
    // model and chat a new name and its saved slot would not be found. Fixed values hold it in
    // place.
    EXPECT_EQ(HashSlotIdentity(""), "14650fb0739d0383");
    EXPECT_EQ(HashSlotIdentity("abc"), "e16801510db89efd");
    // Folder and extension are dropped, and replacement works on bytes: the accented e is two
    // bytes and gives two dashes, while the space and the two-byte U after it give three.
    EXPECT_EQ(SanitizeSlotNamePart("/m/Mod\xC3\xA8le \xC3\x9Cnique.gguf"), "Mod--le---nique");
    // Forty letters are cut to 32, which bounds the length of this part.
    EXPECT_EQ(SanitizeSlotNamePart("/m/" + std::string(40, 'a') + ".gguf"), std::string(32, 'a'));
    // A slot belongs to a pair, so with either half missing there is no name.
    EXPECT_TRUE(MakeSlotFileName("/m/Alpha.gguf", "").empty());
    EXPECT_TRUE(MakeSlotFileName("", "/c/chat.json").empty());
    // Without a model file on disk the identity has no size or time.
    const std::string key = MakeSlotFileName("/nonexistent/Alpha-7B.gguf", "/c/chat_1a2b.json");
    // The two readable parts drop the folders, so equal file names in different folders would
    // collide. The hash covers both full paths, joined by a separator byte, and keeps them apart.
    EXPECT_EQ(key, "Alpha-7B__chat_1a2b__" +
                       HashSlotIdentity(
                           std::string("kvslot-v2\x1f/nonexistent/Alpha-7B.gguf\x1f/c/chat_1a2b.json")) +
                       ".kvbin");
    // Paths are case-sensitive: two spellings are two conversations.
    EXPECT_NE(MakeSlotFileName("/m/A.gguf", "/c/Chat.json"), MakeSlotFileName("/m/A.gguf", "/c/chat.json"));
}

}  // namespace
