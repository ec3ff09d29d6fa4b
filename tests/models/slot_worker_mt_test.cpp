// The slot worker against real servers on the loopback interface: saves and
// restores of conversation switches, purges by a chat request, stopping the
// server under a request, prewarm runs and their claims on the slot, and the
// guards for windows sharing the local server. Most cases launch the
// stand-in llama-server through the model service and read its request
// record; the abort cases use an in-process stand-in that never answers.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <wx/app.h>
#include <wx/fileconf.h>

#include "app/app_config.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "models/kv_slot_files.h"
#include "models/model_service.h"
#include "models/server_launch.h"
#include "tests/models/local_server_fixture.h"
#include "tests/support/free_port.h"
#include "tests/support/llama_standin_script.h"
#include "tests/support/openai_standin.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;

// The level is kept beside the text because the prewarm cases check it: a primed run must log at
// information level, a failed one as a warning.
struct LogLine {
    Poco::Message::Priority priority;
    std::string text;
};

// Records every line with its level.
class LevelChannel : public Poco::Channel {
public:
    // The slot worker logs from its own thread while the test thread reads, so both sides take the
    // mutex.
    void log(const Poco::Message& msg) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back({msg.getPriority(), msg.getText()});
    }
    // Returns a copy made under the lock, so a caller can loop over it while the worker keeps
    // logging. Lines that arrive later are missed, which is why the waiting helpers fetch the list
    // again on each try.
    std::vector<LogLine> Lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<LogLine> m_lines;
};

// The worker holds the queue until its last step, logging included: the
// next test must not swap the logger's channel under it.
void WaitForWorkerEnd(const std::shared_ptr<SlotActionQueue>& queue) {
    // The caller's own pointer counts as one reference, so a count above one means that the worker
    // or the service still holds the queue. Callers therefore reset the service first. The
    // deadline turns a stuck worker into a failed expectation instead of a hanging run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (queue.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(queue.use_count(), 1);
}

bool StartsWith(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0;
}

// The size test comes first because the subtraction is unsigned: with a text shorter than the
// ending it would wrap to a huge position, and compare would throw.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A sink for the service to attach. The busy kind is read through a lambda at the moment of each
// check, so a test makes a window busy or idle by plain assignment, with no further call.
class Window : public wxEvtHandler {
public:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    FrameBusyKind m_busy = FrameBusyKind::None;
};

const std::string kHeading = ModelService::kWorkingContextHeading;

// A chat request body whose system prompt opens with the bytes the prefix
// must carry escaped, then the working-context section.
std::string PrewarmBody() {
    // The content holds a tab, a double quote, a two-byte UTF-8 letter and a control byte.
    // JsonQuote escapes it for the chat body; the prefix test then checks that the worker escapes
    // it correctly a second time for the completion request.
    return "{\"messages\":[{\"role\":\"system\",\"content\":" +
           cvtest::JsonQuote("\t\"\xc3\xa9\x01 stable part\n\n" + kHeading + "\nfolder: /work") + "}]}";
}

}  // namespace

class SlotWorkTest : public cvtest::LocalServerFixture<LevelChannel> {
protected:
    SlotWorkTest() : LocalServerFixture("slot-worker-test") {}
    void SetUp() override {
        LocalServerFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before m_service is used.
        if (HasFatalFailure()) return;
        m_service->AttachFrameSink(&m_a, m_a.m_alive, [this] { return m_a.m_busy; });
        m_service->AttachFrameSink(&m_b, m_b.m_alive, [this] { return m_b.m_busy; });
        m_model = m_home.Sub("Slot-Model-Q4.gguf");
        cvtest::WriteFile(m_model, "GGUF stand-in");
        EnsureAppFolders();
    }
    void TearDown() override {
        // The queue is reached through the service, so its pointer is taken before the reset. The
        // worker shares ownership of the queue and may outlive the service; the wait below needs a
        // pointer of its own to see it go.
        std::shared_ptr<SlotActionQueue> queue = Server().SlotQueue();
        m_service.reset();
        WaitForWorkerEnd(queue);
        LocalServerFixture::TearDown();
    }

    // Returns once the model service has settled as ready, so a case starts with a server that
    // answers. Each launch takes a fresh port, and a relaunch within a case therefore doesn't
    // depend on the earlier port being free again.
    void Launch(const std::vector<std::string>& script) {
        Script(script);
        LocalServerLaunchOptions options;
        options.port = cvtest::FreeLoopbackPort();
        options.contextLength = 4096;
        ASSERT_TRUE(m_service->RequestLocalModel(m_model, options));
        ASSERT_EQ(WaitSettled(), kModelServiceReady) << m_service->StateMessage();
    }
    template <typename Pred>
    bool Pump(std::chrono::milliseconds limit, Pred pred) {
        return cvtest::WaitUntil(pred, limit);
    }
    // The first line that starts with `start`, waiting for it.
    LogLine WaitLine(const std::string& start, std::chrono::milliseconds limit = 30s) {
        LogLine found{Poco::Message::PRIO_TRACE, std::string()};
        Pump(limit, [&] {
            for (const LogLine& line : m_channel->Lines())
                if (StartsWith(line.text, start)) {
                    found = line;
                    return true;
                }
            return false;
        });
        return found;
    }
    // Counts what is logged at this moment and doesn't wait. It suits lines written by the calling
    // thread, such as the dispatch, purge and skip lines; for the worker's lines, wait for a later
    // one first.
    int CountLines(const std::string& start) {
        int n = 0;
        for (const LogLine& line : m_channel->Lines()) n += StartsWith(line.text, start);
        return n;
    }
    // requests.txt, one "METHOD target auth=..." per request in arrival order.
    std::vector<std::string> Requests() {
        std::vector<std::string> lines;
        std::ifstream in(m_records.Sub("requests.txt"));
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }
    // The requests other than readiness polls.
    std::vector<std::string> SlotRequests(size_t from = 0) {
        // The index `from` counts all requests, readiness polls included, because callers pass an
        // earlier Requests().size(). Filtering first and then skipping would drop the wrong
        // entries.
        std::vector<std::string> lines;
        const std::vector<std::string> all = Requests();
        for (size_t i = from; i < all.size(); ++i)
            if (StartsWith(all[i], "POST ")) lines.push_back(all[i]);
        return lines;
    }
    bool WaitRequest(const std::string& start) {
        return Pump(30s, [&] {
            for (const std::string& line : Requests())
                if (StartsWith(line, start)) return true;
            return false;
        });
    }
    std::string Chat(const std::string& name) const { return m_home.Sub("chats/" + name + ".json"); }
    // The key comes from the model path and the chat path together, and it doubles as the file
    // name in the slot folder. That lets a case place or look for a chat's slot file without
    // asking the manager.
    std::string Key(const std::string& name) const { return MakeSlotFileName(m_model, Chat(name)); }
    std::string SlotFile(const std::string& name) const { return GetKvSlotsDir() + "/" + Key(name); }
    // Counts only the actions still waiting. The one the worker is sending has already left the
    // list, so a delayed save with two actions behind it gives 2.
    size_t Queued() {
        std::lock_guard<std::mutex> lock(Server().SlotQueue()->mutex);
        return Server().SlotQueue()->actions.size();
    }
    std::string PrimedKey() {
        std::lock_guard<std::mutex> lock(Server().SlotQueue()->mutex);
        return Server().SlotQueue()->primedKey;
    }

    // The service holds pointers to both windows and lambdas that read them. These members are
    // destroyed before those of the base fixture, so TearDown must reset the service while they
    // still exist.
    Window m_a;
    Window m_b;
    std::string m_model;
};

TEST_F(SlotWorkTest, SwitchingSavesTheChatLeftThenRestoresTheOneOpened) {
    Launch({});
    // B was left earlier, so it has a slot file.
    m_service->NoteSlotOwner(&m_a, Chat("b"));
    m_service->SaveSlotStateForConversation(&m_a, Chat("b"));
    ASSERT_FALSE(WaitLine("kvslot: save \"" + Key("b") + "\" ok").text.empty());
    ASSERT_TRUE(cvtest::Exists(SlotFile("b")));

    // Seven old slot files of other chats: the save prunes before it queues.
    for (int i = 0; i < 7; ++i) {
        const std::string old = GetKvSlotsDir() + "/old-" + std::to_string(i) + ".kvbin";
        cvtest::WriteFile(old, "x");
        // Times of 100 to 106 seconds after the epoch make old-0 the oldest and all seven older
        // than B's file. Pruning takes the three oldest of the eight, so B's file is among the
        // five left and can still be restored below.
        utimbuf times{100 + i, 100 + i};
        ::utime(old.c_str(), &times);
    }
    m_service->NoteSlotOwner(&m_a, Chat("a"));
    m_service->SaveSlotStateForConversation(&m_a, Chat("a"));
    // The save has to be queued ahead of this restore: the server has one slot here, and loading B
    // would overwrite the context of A before it was written out. The queue keeps the order of the
    // calls.
    m_service->RestoreSlotStateForConversation(&m_a, Chat("b"));
    const LogLine saved = WaitLine("kvslot: save \"" + Key("a") + "\" ok");
    ASSERT_FALSE(saved.text.empty());
    EXPECT_TRUE(StartsWith(saved.text, "kvslot: save \"" + Key("a") + "\" ok (n_saved=")) << saved.text;
    EXPECT_TRUE(EndsWith(saved.text, ", 1.5 ms)")) << saved.text;
    ASSERT_FALSE(WaitLine("kvslot: restore \"" + Key("b") + "\" ok (n_restored=").text.empty());
    EXPECT_TRUE(cvtest::Exists(SlotFile("a")));
    // A finished restore makes B the owner with a clean slot, because the slot and B's file now
    // hold the same state.
    EXPECT_EQ(Server().SlotOwnerKey(), Key("b"));
    EXPECT_FALSE(Server().IsSlotDirty());

    const std::vector<std::string> expected{"POST /slots/0?action=save auth=ok",
                                            "POST /slots/0?action=save auth=ok",
                                            "POST /slots/0?action=restore auth=ok"};
    EXPECT_EQ(SlotRequests(), expected);
    // Pruning ran before the save of A was queued: three of the eight files
    // that were there (B's and the seven old ones) went, oldest first.
    std::vector<std::string> order;
    // Gathers the prune lines and the dispatch line in log order. Comparing the whole list checks
    // three things at once: which files went, in what order, and that all went before the
    // dispatch.
    for (const LogLine& line : m_channel->Lines())
        if (StartsWith(line.text, "kvslot: pruned") ||
            line.text == "kvslot: dispatch save \"" + Key("a") + "\"")
            order.push_back(line.text);
    const std::vector<std::string> pruned{"kvslot: pruned \"old-0.kvbin\"", "kvslot: pruned \"old-1.kvbin\"",
                                          "kvslot: pruned \"old-2.kvbin\"",
                                          "kvslot: dispatch save \"" + Key("a") + "\""};
    EXPECT_EQ(order, pruned);

    // Nothing changed since the restore, and C never owned the slot.
    const int dispatches = CountLines("kvslot: dispatch");
    // Of these saves just one is queued. B owns the slot but it is clean, and C isn't the owner.
    // Noting A makes the slot dirty, so A's first save goes out; the second finds nothing new.
    // That gives dispatches + 1.
    m_service->SaveSlotStateForConversation(&m_a, Chat("b"));
    m_service->SaveSlotStateForConversation(&m_a, Chat("c"));
    m_service->NoteSlotOwner(&m_a, Chat("a"));
    m_service->SaveSlotStateForConversation(&m_a, Chat("a"));
    m_service->SaveSlotStateForConversation(&m_a, Chat("a"));
    EXPECT_EQ(CountLines("kvslot: dispatch"), dispatches + 1);
    // No slot file, no restore.
    m_service->RestoreSlotStateForConversation(&m_a, Chat("never-saved"));
    EXPECT_EQ(CountLines("kvslot: dispatch"), dispatches + 1);
}

TEST_F(SlotWorkTest, AChatRequestRemovesTheQueuedSaveAndRestore) {
    Launch({"delay=/slots/0?action=save:1500"});
    // A restore is queued only if the chat has a slot file, so one is written by hand instead of
    // running a full save of B first.
    cvtest::WriteFile(SlotFile("b"), "cached prompt of b");
    m_service->NoteSlotOwner(&m_a, Chat("x"));
    m_service->SaveSlotStateForConversation(&m_a, Chat("x"));
    // Once the server has the request, X's save has left the waiting list and occupies the worker
    // for 1.5 seconds. The next two actions must then stay queued long enough to be counted and
    // purged.
    ASSERT_TRUE(WaitRequest("POST /slots/0?action=save"));

    // Both wait behind the delayed save of X; then C's chat request comes.
    m_service->NoteSlotOwner(&m_a, Chat("a"));
    m_service->SaveSlotStateForConversation(&m_a, Chat("a"));
    m_service->RestoreSlotStateForConversation(&m_a, Chat("b"));
    EXPECT_EQ(Queued(), 2u);
    // The chat request is about to replace what the slot holds. A's queued save would then write
    // C's context under A's key, and B's restore would load over C's context, so both have to go
    // before the request runs.
    m_service->NoteSlotOwner(&m_a, Chat("c"));
    EXPECT_EQ(Queued(), 0u);
    EXPECT_EQ(Server().SlotOwnerKey(), Key("c"));
    EXPECT_TRUE(Server().IsSlotDirty());
    // One purge logs one line, however many actions it removes: two were waiting here. The running
    // save of X isn't touched and still reports success below.
    EXPECT_EQ(CountLines("kvslot: purged queued action(s) superseded by generation dispatch for \"" +
                         Key("c") + "\""),
              1);
    EXPECT_EQ(CountLines("kvslot: purged"), 1);

    ASSERT_FALSE(WaitLine("kvslot: save \"" + Key("x") + "\" ok").text.empty());
    // C's own save goes next; the queue runs in order, so once it is done
    // nothing purged can still be on its way.
    m_service->SaveSlotStateForConversation(&m_a, Chat("c"));
    ASSERT_FALSE(WaitLine("kvslot: save \"" + Key("c") + "\" ok").text.empty());
    const std::vector<std::string> expected{"POST /slots/0?action=save auth=ok",
                                            "POST /slots/0?action=save auth=ok"};
    EXPECT_EQ(SlotRequests(), expected);
    EXPECT_FALSE(cvtest::Exists(SlotFile("a")));
}

TEST_F(SlotWorkTest, StoppingAbandonsTheQueueAndCutsOffTheSaveBeingSent) {
    Launch({"delay=/slots/0?action=save:10000"});
    cvtest::WriteFile(SlotFile("b"), "cached prompt of b");
    m_service->NoteSlotOwner(&m_a, Chat("a"));
    m_service->SaveSlotStateForConversation(&m_a, Chat("a"));
    // The stop must meet a request in progress. Without this wait the save could still be in the
    // queue and would merely be dropped with the rest.
    ASSERT_TRUE(WaitRequest("POST /slots/0?action=save"));
    m_service->RestoreSlotStateForConversation(&m_a, Chat("b"));
    EXPECT_EQ(Queued(), 1u);

    const auto before = std::chrono::steady_clock::now();
    m_service->StopLocalServer();
    const auto stopping = std::chrono::steady_clock::now() - before;
    // Far below the delay of the save: the stop never waits for it.
    EXPECT_LT(stopping, 9s);
    EXPECT_EQ(CountLines("kvslot: queue abandoned (server stopping)"), 1);
    EXPECT_EQ(Queued(), 0u);
    // The save that was cut off is reported like any lost connection. No special stop message
    // exists for it, so this line is the sign that the worker got free of the request.
    EXPECT_FALSE(WaitLine("kvslot: save \"" + Key("a") +
                          "\" failed (connection error/timeout) - full reprocess fallback")
                     .text.empty());
    {
        std::lock_guard<std::mutex> lock(Server().SlotQueue()->mutex);
        EXPECT_FALSE(Server().SlotQueue()->stopped);  // the next launch is served
    }

    // The restarted server sees only what was queued for it.
    const size_t seen = Requests().size();
    Launch({});
    m_service->NoteSlotOwner(&m_a, Chat("d"));
    m_service->SaveSlotStateForConversation(&m_a, Chat("d"));
    ASSERT_FALSE(WaitLine("kvslot: save \"" + Key("d") + "\" ok").text.empty());
    const std::vector<std::string> expected{"POST /slots/0?action=save auth=ok"};
    EXPECT_EQ(SlotRequests(seen), expected);
}

TEST_F(SlotWorkTest, PrewarmSendsExactlyTheStablePrefix) {
    // Makes the rendered prompt carry the working-context heading at byte 3000. The part before
    // the heading doesn't change with the context, so exactly those 3000 bytes should be sent for
    // priming.
    Launch({"template_heading_at=3000"});
    std::string reason;
    ASSERT_TRUE(m_service->PrewarmPromptPrefix(&m_a, PrewarmBody(), "k3000", reason)) << reason;
    const LogLine line = WaitLine("prewarm: primed ");
    ASSERT_FALSE(line.text.empty());
    EXPECT_EQ(line.priority, Poco::Message::PRIO_INFORMATION);
    EXPECT_TRUE(EndsWith(line.text, " s total [key k3000, 3000 bytes]")) << line.text;
    EXPECT_NE(line.text.find("primed 750 tokens (processed 750 in 0.4 s)"), std::string::npos) << line.text;

    std::string prefix = "<|system|>\t\"\xc3\xa9\x01 stable part";
    // The opening takes 27 bytes: 10 for the system tag, 5 for the tab, quote, letter and control
    // byte, and 12 for " stable part". So 2998 - 27 = 2971 dots follow, and two newlines bring the
    // prefix to 3000.
    prefix += std::string(2998 - prefix.size(), '.') + "\n\n";
    ASSERT_EQ(prefix.size(), 3000u);
    // The expected JSON is spelled out byte for byte, without the quoting helper, so a mistake in
    // escaping can't cancel itself out. The tab, quote, control byte and newlines are escaped,
    // while the UTF-8 letter stays raw. The dot count is worked out again from the position of "
    // stable part" (15 + 12 = 27), since prefix.size() is now 3000.
    const std::string body =
        "{\"prompt\":\"<|system|>\\t\\\"\xc3\xa9\\u0001 stable part" +
        std::string(2998 - (prefix.find(" stable part") + 12), '.') +
        "\\n\\n\",\"n_predict\":1,\"cache_prompt\":true,\"stream\":false,\"temperature\":0}";
    EXPECT_EQ(cvtest::ReadFile(m_records.Sub("completion_1.json")), body);
    EXPECT_EQ(PrimedKey(), "k3000");
    // A primed slot belongs to no chat. With no owner, a save for any chat queues nothing, so the
    // bare prefix can't end up in a chat's slot file.
    EXPECT_TRUE(Server().SlotOwnerKey().empty());

    // The refusal is decided on the calling thread from the primed key: the call returns false
    // with its reason and sends nothing to the server.
    EXPECT_FALSE(m_service->PrewarmPromptPrefix(&m_a, PrewarmBody(), "k3000", reason));
    EXPECT_EQ(reason, "the slot already holds this prefix");
    EXPECT_EQ(CountLines("prewarm: skipped, slot already primed [key k3000]"), 1);
}

TEST_F(SlotWorkTest, PrewarmFailuresAreWarnedAndSendNoCompletion) {
    // Both failures come before a prefix has been accepted, hence the 0 bytes in the endings. The
    // second start stops at the opening of the error body, so the server's own wording isn't
    // compared.
    struct Case {
        const char* script;
        std::string start;
        std::string end;
    } cases[] = {
        {"template_heading_at=2047", "prewarm: failed: stable prefix too short to be worth priming",
         " [key kshort, 0 bytes]"},
        {"status=/apply-template:404",
         "prewarm: failed: HTTP 404 from /apply-template (llama-server too old?) | {\"error\":",
         " [key kshort, 0 bytes]"},
    };
    for (const Case& c : cases) {
        const size_t seen = Requests().size();
        Launch({c.script});
        std::string reason;
        // The call returns true although the run will fail: it only says that the prewarm was
        // accepted. The failure comes up later on the worker and shows in the log alone.
        ASSERT_TRUE(m_service->PrewarmPromptPrefix(&m_a, PrewarmBody(), "kshort", reason)) << reason;
        const LogLine line = WaitLine(c.start);
        ASSERT_FALSE(line.text.empty()) << c.script;
        EXPECT_TRUE(EndsWith(line.text, c.end)) << line.text;
        EXPECT_EQ(line.priority, Poco::Message::PRIO_WARNING) << c.script;
        const std::vector<std::string> expected{"POST /apply-template auth=ok"};
        EXPECT_EQ(SlotRequests(seen), expected) << c.script;
        // A failed run must leave no primed key, or a retry with the same key would be refused as
        // already there.
        EXPECT_TRUE(PrimedKey().empty());
        m_service->StopLocalServer();
        // The next case looks for its own line only.
        m_logger.setChannel(m_channel = new LevelChannel);
    }
}

TEST_F(SlotWorkTest, ANewChatsFirstRequestWinsTheSlotOverItsRunningPrewarm) {
    Launch({"template_heading_at=3000", "delay=/completion:1500"});
    // A owned the slot; the new chat's prewarm empties the owner.
    m_service->NoteSlotOwner(&m_a, Chat("a"));
    std::string reason;
    ASSERT_TRUE(m_service->PrewarmPromptPrefix(&m_a, PrewarmBody(), "knew", reason)) << reason;
    // The owner is emptied when the prewarm is requested, not when it ends. From then on a save
    // for A could no longer be sure of finding A's context in the slot.
    EXPECT_TRUE(Server().SlotOwnerKey().empty());
    ASSERT_TRUE(WaitRequest("POST /completion"));

    // The chat's first request, under the path the window gave it.
    m_service->NoteSlotOwner(&m_a, Chat("new"));
    const LogLine line = WaitLine("prewarm: primed ");
    ASSERT_FALSE(line.text.empty());
    EXPECT_TRUE(EndsWith(line.text, " (slot since taken by a chat request) [key knew, 3000 bytes]"))
        << line.text;
    EXPECT_EQ(line.priority, Poco::Message::PRIO_INFORMATION);
    EXPECT_TRUE(PrimedKey().empty());

    // Leaving saves under the chat's own key; A's save queues nothing.
    m_service->SaveSlotStateForConversation(&m_a, Chat("a"));
    m_service->SaveSlotStateForConversation(&m_a, Chat("new"));
    ASSERT_FALSE(WaitLine("kvslot: save \"" + Key("new") + "\" ok").text.empty());
    EXPECT_FALSE(cvtest::Exists(SlotFile("a")));
    EXPECT_EQ(CountLines("kvslot: dispatch save"), 1);

    // The same prefix is primed again, not taken for already there.
    ASSERT_TRUE(m_service->PrewarmPromptPrefix(&m_a, PrewarmBody(), "knew", reason)) << reason;
    EXPECT_EQ(CountLines("kvslot: dispatch prewarm \"knew\""), 2);
}

TEST_F(SlotWorkTest, AChatWithoutAKeyEndsThePreviousOwnership) {
    Launch({"template_heading_at=3000", "delay=/completion:1500"});
    m_service->NoteSlotOwner(&m_a, Chat("a"));
    std::string reason;
    ASSERT_TRUE(m_service->PrewarmPromptPrefix(&m_a, PrewarmBody(), "kanon", reason)) << reason;
    ASSERT_TRUE(WaitRequest("POST /completion"));
    // A becomes the owner again after the prewarm had emptied the owner, so there is an ownership
    // for the request without a key to end.
    m_service->NoteSlotOwner(&m_a, Chat("a"));
    // A request of a chat that has no file: A's context is gone from the slot.
    m_service->NoteSlotOwner(&m_a, "");
    // With no path there is no key to save under, so the owner is cleared and the slot is left
    // clean. A's later save then finds that A isn't the owner and can't store the other chat's
    // context as its own.
    EXPECT_TRUE(Server().SlotOwnerKey().empty());
    EXPECT_FALSE(Server().IsSlotDirty());
    m_service->SaveSlotStateForConversation(&m_a, Chat("a"));
    EXPECT_EQ(CountLines("kvslot: dispatch save"), 0);
    const LogLine line = WaitLine("prewarm: primed ");
    EXPECT_TRUE(EndsWith(line.text, " (slot since taken by a chat request) [key kanon, 3000 bytes]"))
        << line.text;
    EXPECT_TRUE(PrimedKey().empty());
}

TEST_F(SlotWorkTest, ARestoreAbortsTheRunningPrewarmAndRunsNext) {
    Launch({"template_heading_at=3000", "delay=/completion:20000"});
    cvtest::WriteFile(SlotFile("b"), "cached prompt of b");
    std::string reason;
    ASSERT_TRUE(m_service->PrewarmPromptPrefix(&m_a, PrewarmBody(), "kcut", reason)) << reason;
    ASSERT_TRUE(WaitRequest("POST /completion"));
    // Unlike a chat request, a restore ends the running prewarm: it waits in the same queue and
    // would otherwise be held up for the full 20 seconds. The abort is made on the calling thread,
    // so its line can be counted at once.
    m_service->RestoreSlotStateForConversation(&m_a, Chat("b"));
    EXPECT_EQ(CountLines("prewarm: cancelled (aborted in-flight)"), 1);
    // Without the abort the run would end primed, twenty seconds from now.
    const LogLine line = WaitLine("prewarm: failed: ");
    // The line gives 3000 bytes because the template request had already yielded the prefix; only
    // the completion was cut off.
    EXPECT_EQ(line.text,
              "prewarm: failed: cancelled (the slot was needed for a restore) [key kcut, 3000 bytes]");
    EXPECT_EQ(line.priority, Poco::Message::PRIO_WARNING);
    ASSERT_FALSE(WaitLine("kvslot: restore \"" + Key("b") + "\" ok").text.empty());
    const std::vector<std::string> expected{"POST /apply-template auth=ok", "POST /completion auth=ok",
                                            "POST /slots/0?action=restore auth=ok"};
    EXPECT_EQ(SlotRequests(), expected);
    EXPECT_EQ(Server().SlotOwnerKey(), Key("b"));
}

TEST_F(SlotWorkTest, OnlyAWindowGeneratingOnTheLocalServerHoldsTheOthersOff) {
    Launch({"template_heading_at=3000"});
    cvtest::WriteFile(SlotFile("b"), "cached prompt of b");
    // B becomes the owner while A is still idle. The save below would therefore be queued if it
    // weren't for the guard, and the skip line can't come from a missing owner or a clean slot.
    m_service->NoteSlotOwner(&m_b, Chat("b"));
    m_a.m_busy = FrameBusyKind::LocalServer;
    std::string reason;
    m_service->RestoreSlotStateForConversation(&m_b, Chat("b"));
    m_service->SaveSlotStateForConversation(&m_b, Chat("b"));
    // This chat's turn still goes to the shared server and changes the slot, but it can't claim
    // the slot while the other window generates. The old owner is cleared, so neither B nor C can
    // later save a mixed context.
    m_service->NoteSlotOwner(&m_b, Chat("c"));
    EXPECT_FALSE(m_service->PrewarmPromptPrefix(&m_b, PrewarmBody(), "kguard", reason));
    EXPECT_EQ(reason, "another window is using the model");
    EXPECT_EQ(CountLines("kvslot: restore skipped (another window is generating)"), 1);
    EXPECT_EQ(CountLines("kvslot: save skipped (another window is generating)"), 1);
    EXPECT_EQ(CountLines("kvslot: ownership not stamped (another window is generating); KV fast path skipped "
                         "for this turn"),
              1);
    EXPECT_EQ(CountLines("kvslot: dispatch"), 0);
    EXPECT_TRUE(Server().SlotOwnerKey().empty());  // invalidated instead
    // The busy window itself is not held off by its own generation.
    m_service->NoteSlotOwner(&m_a, Chat("a"));
    EXPECT_EQ(Server().SlotOwnerKey(), Key("a"));

    // A remote model in A holds nothing off.
    m_a.m_busy = FrameBusyKind::RemoteModel;
    // The general check counts a remote generation as busy too. The slot guards have to be
    // narrower and look for the local server alone, because a remote model never touches the local
    // slot.
    EXPECT_TRUE(m_service->AnyOtherWindowBusy(&m_b));
    m_service->NoteSlotOwner(&m_b, Chat("c"));
    EXPECT_EQ(Server().SlotOwnerKey(), Key("c"));
    m_service->SaveSlotStateForConversation(&m_b, Chat("c"));
    m_service->RestoreSlotStateForConversation(&m_b, Chat("b"));
    EXPECT_TRUE(m_service->PrewarmPromptPrefix(&m_b, PrewarmBody(), "kguard", reason)) << reason;
    // One dispatch of each kind in the whole case shows that the guarded calls above queued
    // nothing and that these three all went through.
    for (const char* kind : {"save", "restore", "prewarm"})
        EXPECT_EQ(CountLines(std::string("kvslot: dispatch ") + kind), 1) << kind;
    ASSERT_FALSE(WaitLine("prewarm: ").text.empty());
    const std::vector<std::string> expected{"POST /slots/0?action=save auth=ok",
                                            "POST /slots/0?action=restore auth=ok",
                                            "POST /apply-template auth=ok", "POST /completion auth=ok"};
    EXPECT_EQ(SlotRequests(), expected);
}

// The manager on a launch of the stand-in that holds its slot requests
// until the client leaves: only an abort ends such a request.
class SlotAbortTest : public cvtest::LocalServerFixture<LevelChannel> {
protected:
    SlotAbortTest() : LocalServerFixture("slot-abort-test") {}
    void SetUp() override {
        // Put in place before the base SetUp, so that the service made there starts its slot
        // worker through it. The thread is detached and nobody joins it; TearDown waits for it by
        // way of the queue's reference count.
        m_environment.spawnSlotWorker = [this](std::function<void()> body) {
            if (m_noThreads)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            std::thread(std::move(body)).detach();
        };
        LocalServerFixture::SetUp();
        if (HasFatalFailure()) return;
        m_model = m_home.Sub("Abort-Model.gguf");
        cvtest::WriteFile(m_model, "GGUF");
        EnsureAppFolders();
        Launch({"hold=/slots", "hold=/apply-template"});
    }
    void TearDown() override {
        // The service may already be gone: one case destroys it itself, and a failed SetUp may
        // never have made it.
        std::shared_ptr<SlotActionQueue> queue = m_service ? Server().SlotQueue() : nullptr;
        m_service.reset();
        if (queue) WaitForWorkerEnd(queue);
        LocalServerFixture::TearDown();
    }
    void Launch(const std::vector<std::string>& script) {
        Script(script);
        LocalServerLaunchOptions options;
        options.port = cvtest::FreeLoopbackPort();
        ASSERT_TRUE(m_service->RequestLocalModel(m_model, options));
        ASSERT_EQ(WaitSettled(), kModelServiceReady) << m_service->StateMessage();
    }
    // Compares the whole line, unlike WaitStarting, which takes a prefix and returns the line. The
    // log is read before the clock is checked, so a line that is already there is found without
    // any delay.
    bool Logged(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            for (const LogLine& line : m_channel->Lines())
                if (line.text == text) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
    }
    std::string WaitStarting(const std::string& start) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            for (const LogLine& line : m_channel->Lines())
                if (StartsWith(line.text, start)) return line.text;
            if (std::chrono::steady_clock::now() > deadline) return std::string();
            std::this_thread::sleep_for(5ms);
        }
    }
    // The stand-in's record of the requests other than readiness polls.
    std::vector<std::string> SlotRequests() {
        std::vector<std::string> lines;
        std::ifstream in(m_records.Sub("requests.txt"));
        for (std::string line; std::getline(in, line);)
            if (StartsWith(line, "POST ")) lines.push_back(line);
        return lines;
    }
    bool WaitSlotRequests(size_t count) {
        return cvtest::WaitUntil([&] { return SlotRequests().size() >= count; }, 30s);
    }
    // Clients that left the stand-in before their answer.
    bool WaitClientsGone(int count) {
        return cvtest::WaitUntil(
            [&] {
                std::ifstream in(m_records.Sub("clients_gone.txt"));
                int gone = 0;
                // The extraction fails while the file is missing or still empty; that counts as
                // not yet, and the wait tries again.
                return in >> gone && gone >= count;
            },
            30s);
    }
    // Must build the same path as Save below, or the expected names would never match the keys in
    // the log.
    std::string Key(const std::string& name) const {
        return MakeSlotFileName(m_model, "/chats/" + name + ".json");
    }
    // Noting the owner first makes the slot dirty, so every call counts as a new turn of the chat
    // and has something to save.
    void Save(const std::string& name) {
        Server().NoteSlotOwner("/chats/" + name + ".json");
        Server().SaveSlotState("/chats/" + name + ".json");
    }

    std::string m_model;
    std::atomic<bool> m_noThreads{false};  // the slot worker's thread cannot be made
};

TEST_F(SlotAbortTest, AbandonCutsOffTheRequestAndTheQueueServesTheNextLaunch) {
    Save("a");
    ASSERT_TRUE(WaitSlotRequests(1));
    Server().SlotQueue()->Abandon(&m_logger);
    EXPECT_TRUE(Logged("kvslot: queue abandoned (server stopping)"));
    EXPECT_TRUE(Logged("kvslot: save \"" + Key("a") +
                       "\" failed (connection error/timeout) - full reprocess fallback"));
    EXPECT_TRUE(WaitClientsGone(1));
    // With the launch's key.
    EXPECT_EQ(SlotRequests(), std::vector<std::string>{"POST /slots/0?action=save auth=ok"});

    // Queued once the queue was abandoned: dropped at the worker, never sent.
    const uint32_t abandoned = Server().Generation();
    // Called directly, past the owner and dirty checks, to get an action into an abandoned queue.
    // It carries the generation of the launch it was meant for, while the queue's live generation
    // is 0, so the worker drops it on comparing the two.
    Server().DispatchSlotAction("save", Key("old"), "", "");
    EXPECT_TRUE(Logged("kvslot: dropped stale save \"" + Key("old") + "\" (generation " +
                       std::to_string(abandoned) + " != live 0)"));

    // The next launch answers the slot requests 400; the queue serves it.
    Launch({"status=/slots:400"});
    // A new launch must have a new generation. If the number were reused, an action left over from
    // the old launch would pass the worker's check and be sent to the new server.
    ASSERT_NE(Server().Generation(), abandoned);
    Save("b");
    const std::string failed =
        WaitStarting("kvslot: save \"" + Key("b") + "\" failed (HTTP 400) - full reprocess fallback");
    EXPECT_NE(failed.find(" | {\"error\":"), std::string::npos) << failed;
    // The two are A's held save and B's rejected one. The stale save isn't among them, which
    // confirms that it never reached a server.
    EXPECT_EQ(SlotRequests().size(), 2u);
}

TEST_F(SlotAbortTest, DestroyingTheManagerStopsTheQueueForGood) {
    Save("a");
    ASSERT_TRUE(WaitSlotRequests(1));
    // Keeps the queue alive past the manager, so its final state can be read after the reset.
    std::shared_ptr<SlotActionQueue> queue = Server().SlotQueue();
    m_service.reset();
    EXPECT_TRUE(Logged("kvslot: save \"" + Key("a") +
                       "\" failed (connection error/timeout) - full reprocess fallback"));
    // The worker ends by itself and lets its reference go.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (queue.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(queue.use_count(), 1);
    std::lock_guard<std::mutex> lock(queue->mutex);
    // The flag tells destruction from an ordinary stop: StopLocalServer leaves it false so that
    // the queue can serve another launch, while here it stays set. The lock is declared after the
    // queue pointer and so is released before the queue can go.
    EXPECT_TRUE(queue->stopped);
    EXPECT_EQ(queue->liveGeneration, 0u);
    EXPECT_FALSE(queue->workerRunning);
}

TEST_F(SlotAbortTest, AWorkerThatCannotStartLeavesTheQueueToTheNextDispatch) {
    Launch({});  // answers its slot requests
    m_noThreads = true;
    Save("a");
    {
        std::lock_guard<std::mutex> lock(Server().SlotQueue()->mutex);
        // The flag has to be taken back when the thread can't be made. If it stayed true, later
        // dispatches would count on a worker that doesn't exist and the queue would never move.
        // The action itself stays queued.
        EXPECT_FALSE(Server().SlotQueue()->workerRunning);
        EXPECT_EQ(Server().SlotQueue()->actions.size(), 1u);
    }
    bool warned = false;
    // Read without waiting: the start fails inside the dispatch, on the test's own thread, so the
    // warning is already logged when Save returns.
    for (const LogLine& line : m_channel->Lines())
        warned |= line.priority == Poco::Message::PRIO_WARNING &&
                  StartsWith(line.text, "kvslot: the slot worker could not start (");
    EXPECT_TRUE(warned);

    // A later turn of A: its dispatch starts the worker the first could not.
    m_noThreads = false;
    Save("a");
    EXPECT_FALSE(WaitStarting("kvslot: save \"" + Key("a") + "\" ok (").empty());
    EXPECT_TRUE(WaitSlotRequests(1));
}

TEST_F(SlotAbortTest, APrewarmOvertakenByAChatRequestNoLongerCountsAsPending) {
    std::string reason;
    ASSERT_TRUE(Server().RequestPrewarm("{}", "HEADING", "kp", reason)) << reason;
    ASSERT_TRUE(WaitSlotRequests(1));  // its /apply-template hangs
    // The first run is stuck in its template request and still has a claim on the slot, so a
    // second one with the same key would only repeat it.
    EXPECT_FALSE(Server().RequestPrewarm("{}", "HEADING", "kp", reason));
    EXPECT_EQ(reason, "a prewarm of this prefix is already queued or running");

    // A chat request takes the slot: the running prewarm can no longer
    // claim it, so the same prefix may be primed again.
    Server().NoteSlotOwner("/chats/a.json");
    EXPECT_TRUE(Server().RequestPrewarm("{}", "HEADING", "kp", reason)) << reason;
    {
        std::lock_guard<std::mutex> lock(Server().SlotQueue()->mutex);
        // The new prewarm is waiting, not running: the overtaken one still occupies the worker,
        // because a chat request takes away its claim without aborting it.
        ASSERT_EQ(Server().SlotQueue()->actions.size(), 1u);
        EXPECT_EQ(Server().SlotQueue()->actions.front().kind, "prewarm");
    }
    Server().SlotQueue()->Abandon(&m_logger);
    // The stop cuts the hanging request off.
    const std::string line = WaitStarting("prewarm: failed: connection error/aborted (");
    // 0 bytes, as the template request never got an answer and no prefix was worked out. Compare
    // the 3000 bytes of a run cut off in its completion.
    EXPECT_TRUE(EndsWith(line, ") [key kp, 0 bytes]")) << line;
    EXPECT_TRUE(WaitClientsGone(1));
}
