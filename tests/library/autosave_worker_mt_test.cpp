// The background writer: merging per path, queue order, the drain on
// destruction, results for failed and throwing writes, and no older
// snapshot landing after a durable write made once it was idle.

#include "library/autosave_worker.h"

#include <gtest/gtest.h>

#include <wx/app.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "app/events.h"
#include "conversation/conversation_file.h"
#include "library/conversation_scan.h"
#include "tests/support/temp_home.h"

namespace {

// One call to the recording writer. Path and revision are enough to tell which snapshot survived
// merging and in what order the paths were written.
struct Written {
    std::string path;
    uint64_t revision;
};

// The thread's hook waits here until the test opens the gate.
class Gate {
public:
    // Raises the count under the lock and announces it before sleeping, so AwaitWaiter returns
    // whichever thread gets there first. The gate never closes again, so every call after Open
    // passes straight through.
    void Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_waiting;
        // Both kinds of waiter share one condition variable, so everyone is woken and each tests
        // its own condition.
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    // The count is never lowered: this tells that a thread has reached Wait at some time, not that
    // it is still held there.
    void AwaitWaiter() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_waiting > 0; });
    }
    void Open() {
        {
            // Setting the flag under the mutex keeps a waiter from reading it as false and then
            // missing the notification before it sleeps.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_waiting = 0;
    bool m_open = false;
};

struct Result {
    std::string path;
    uint64_t revision;
    bool ok;
    bool refresh;
    std::string error;
};

class Receiver : public wxEvtHandler {
public:
    Receiver() {
        Bind(EVT_AUTOSAVE_DONE, [this](wxCommandEvent& event) {
            // The handler owns the result once it has the event.
            std::unique_ptr<ConversationSaveResultData> data(
                static_cast<ConversationSaveResultData*>(event.GetClientObject()));
            // The unique_ptr deletes the result when the handler ends, so the event must not keep
            // a pointer to it.
            event.SetClientObject(nullptr);
            ASSERT_NE(data, nullptr);
            m_results.push_back({data->Snapshot().m_path, data->Snapshot().revision, data->Ok(),
                                 data->RefreshSidebar(), data->Error()});
        });
    }
    // Needs a running wxApp instance. The list is never cleared, so a second call returns the
    // earlier results again, with the new ones behind them.
    std::vector<Result> Drain() {
        wxAppConsole::GetInstance()->ProcessPendingEvents();
        return m_results;
    }

private:
    std::vector<Result> m_results;
};

ConversationSnapshot Snapshot(const std::string& path, uint64_t revision) {
    ConversationSnapshot s;
    s.m_path = path;
    s.revision = revision;
    // The revision goes into the title so that TitleOnDisk can tell which snapshot a file holds.
    s.title = "revision " + std::to_string(revision);
    s.createdAt = "2025-01-01T00:00:00Z";
    s.updatedAt = s.createdAt;
    SnapshotMessage m;
    m.role = "user";
    m.content = std::string(4096, 'q');
    s.messagesFlat.push_back(m);
    return s;
}

// Records what it was asked to write; writes nothing.
struct RecordingWriter {
    // The function from Fn copies these shared pointers, so the worker's copy and the test's
    // object use the same lock and the same list.
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<Written>> written = std::make_shared<std::vector<Written>>();
    AutosaveWorker::Writer Fn() const {
        return [mutex = mutex, written = written](const ConversationSnapshot& s) {
            std::lock_guard<std::mutex> lock(*mutex);
            written->push_back({s.m_path, s.revision});
            return true;
        };
    }
    // Returns a copy taken under the lock, so the caller can look at it while the worker may still
    // be adding.
    std::vector<Written> Get() const {
        std::lock_guard<std::mutex> lock(*mutex);
        return *written;
    }
};

// Four saves become two writes. Revision 7 replaces the queued 5, the later 6 does not replace 7
// but adds its refresh request, and a.json keeps its first place although b.json was queued before
// 7 came.
TEST(AutosaveWorker, MergesPerPathAndKeepsQueueOrder) {
    Receiver receiver;
    auto alive = std::make_shared<bool>(true);
    RecordingWriter writer;
    Gate gate;
    {
        AutosaveWorker worker(&receiver, alive, writer.Fn(), [&gate] { gate.Wait(); });
        worker.Enqueue(Snapshot("/c/a.json", 5), false);
        gate.AwaitWaiter();  // the thread is about to take a job: nothing taken yet
        worker.Enqueue(Snapshot("/c/b.json", 1), false);
        worker.Enqueue(Snapshot("/c/a.json", 7), false);
        worker.Enqueue(Snapshot("/c/a.json", 6), true);
        // Must come before WaitIdle: with the gate shut the thread stays in its hook and the queue
        // never empties.
        gate.Open();
        worker.WaitIdle();
        const std::vector<Written> written = writer.Get();
        ASSERT_EQ(written.size(), 2u);
        EXPECT_EQ(written[0].path, "/c/a.json");
        EXPECT_EQ(written[0].revision, 7u);
        EXPECT_EQ(written[1].path, "/c/b.json");
    }
    const std::vector<Result> results = receiver.Drain();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].revision, 7u);
    EXPECT_TRUE(results[0].refresh);  // one of the merged saves asked
    EXPECT_TRUE(results[0].ok);
    // The refresh request belongs to a.json alone; merging does not carry it over to another path.
    EXPECT_FALSE(results[1].refresh);
}

// WaitIdle is not called here, so the three writes can only be complete because the destructor
// waits for them.
TEST(AutosaveWorker, DestructionWritesEverythingQueued) {
    Receiver receiver;
    auto alive = std::make_shared<bool>(true);
    RecordingWriter writer;
    Gate gate;
    {
        AutosaveWorker worker(&receiver, alive, writer.Fn(), [&gate] { gate.Wait(); });
        worker.Enqueue(Snapshot("/c/1.json", 1), false);
        gate.AwaitWaiter();
        worker.Enqueue(Snapshot("/c/2.json", 1), false);
        worker.Enqueue(Snapshot("/c/3.json", 1), false);
        gate.Open();
    }
    const std::vector<Written> written = writer.Get();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[2].path, "/c/3.json");
    // After the window cleared its flag nothing reaches it.
    ClearAliveFlag(alive);
    {
        AutosaveWorker worker(&receiver, alive, writer.Fn());
        worker.Enqueue(Snapshot("/c/4.json", 1), false);
    }
    // The fourth snapshot was written although the flag was cleared: the flag stops results, not
    // writes.
    EXPECT_EQ(writer.Get().size(), 4u);
    EXPECT_EQ(receiver.Drain().size(), 3u);
}

TEST(AutosaveWorker, FailedAndThrowingWritesGiveOneFailedResultEach) {
    Receiver receiver;
    auto alive = std::make_shared<bool>(true);
    {
        AutosaveWorker worker(&receiver, alive, [](const ConversationSnapshot& s) -> bool {
            if (s.m_path == "/c/throws.json") throw std::runtime_error("disk vanished");
            return false;
        });
        worker.Enqueue(Snapshot("/c/throws.json", 3), false);
        // Waiting between the two saves keeps them apart, and shows that the thread goes on
        // working after a writer has thrown.
        worker.WaitIdle();
        worker.Enqueue(Snapshot("/c/fails.json", 4), true);
        worker.WaitIdle();
    }
    const std::vector<Result> results = receiver.Drain();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].path, "/c/throws.json");
    EXPECT_FALSE(results[0].ok);
    EXPECT_EQ(results[0].error, "disk vanished");
    EXPECT_FALSE(results[1].ok);
    // A writer that returns false gives no text of its own, so the worker has to supply one.
    EXPECT_FALSE(results[1].error.empty());
}

// Looks for a line that starts with exactly two spaces and the key, so a deeper "title" is not
// taken. The search begins at the line feed and the cut one byte later, ending before the next
// line feed.
std::string TitleOnDisk(const std::string& path) {
    const std::string text = cvtest::ReadFile(path);
    const size_t at = text.find("\n  \"title\"");
    std::string title;
    if (at == std::string::npos) return "<none>";
    FindJsonStringField(text.substr(at + 1, text.find('\n', at + 1) - at - 1), "title", title);
    return title;
}

TEST(AutosaveWorker, ADurableWriteAfterWaitIdleIsNeverReplacedByAnOlderSnapshot) {
    cvtest::TempDir dir;
    const std::string path = dir.Sub("chat.json");
    Receiver receiver;
    auto alive = std::make_shared<bool>(true);
    {
        // The default writer: durable, through a temporary file.
        AutosaveWorker worker(&receiver, alive);
        uint64_t revision = 0;
        for (int round = 0; round < 100; ++round) {
            worker.Enqueue(Snapshot(path, ++revision), false);
            worker.Enqueue(Snapshot(path, ++revision), round % 2 == 0);
            worker.WaitIdle();
            // Round 0 queues revisions 1 and 2 and writes 3 directly from this thread, so a late
            // write of 1 or 2 would show up as an older title.
            const uint64_t durable = ++revision;
            ASSERT_TRUE(WriteConversationFile(Snapshot(path, durable), true));
            // A write of the older queued snapshots still running would
            // land after this one.
            ASSERT_EQ(TitleOnDisk(path), "revision " + std::to_string(durable)) << round;
        }
        worker.Enqueue(Snapshot(path, ++revision), false);
        worker.WaitIdle();
        EXPECT_EQ(TitleOnDisk(path), "revision " + std::to_string(revision));
    }
    // The number of results is left open: two saves in a row merge only if the thread has not yet
    // taken the first.
    for (const Result& result : receiver.Drain()) EXPECT_TRUE(result.ok) << result.path;
}

}  // namespace
