// A save snapshot shares the history's message objects with the writer's
// thread; the history keeps changing the last one while the writes run.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <Poco/JSON/Parser.h>

#include "conversation/conversation_file.h"
#include "tests/support/temp_home.h"

namespace {

// What one saved file must hold, noted on the main thread when its snapshot is built and compared
// with the file once the writer has ended.
struct Expected {
    std::string path;
    std::string lastContent;
    size_t messages = 0;
    std::string callId;  // of the last message's calls; empty: none
};

TEST(ConversationSnapshotThreads, AWriteKeepsTheTextOfItsSnapshotWhileTheLastMessageChanges) {
    cvtest::TempDir dir;
    ChatHistory history;
    history.AppendUserMessage("question", "", {});
    history.AppendAssistantMessage("", "m");

    std::mutex mutex;
    std::condition_variable ready;
    std::deque<ConversationSnapshot> queue;
    bool done = false;
    std::vector<std::string> failed;
    std::thread writer([&] {
        for (;;) {
            // Declared outside the locked block, so the write below runs without the mutex and the
            // main thread can go on changing the history meanwhile.
            ConversationSnapshot snapshot;
            {
                std::unique_lock<std::mutex> lock(mutex);
                ready.wait(lock, [&] { return done || !queue.empty(); });
                // The wait also ends when done is set, yet the thread leaves only on an empty
                // queue, so snapshots still waiting at that point are written first.
                if (queue.empty()) return;
                snapshot = std::move(queue.front());
                queue.pop_front();
            }
            if (!WriteConversationFile(snapshot, false)) failed.push_back(snapshot.path);
        }
    });

    std::vector<Expected> expected;
    std::string callId;
    for (int round = 0; round < 120; ++round) {
        // The round number makes each text different, so a file that holds another round's content
        // or the later replacement fails the comparison.
        const std::string text = "reply " + std::to_string(round) + std::string(4096, 'x');
        history.SetLastAssistantContent(text);
        ConversationSnapshot snapshot;
        const std::string path = dir.Sub("save" + std::to_string(round) + ".json");
        ASSERT_TRUE(history.BuildSaveSnapshot(path, {"m"}, snapshot, true));
        // callId is still the one set at the end of the round before: round 1 expects call0, while
        // rounds 0, 10 and 20 expect no calls.
        expected.push_back({path, text, history.GetMessages().size(), callId});
        {
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(std::move(snapshot));
        }
        ready.notify_one();
        // Changed at once, while the write above may be reading the same message.
        history.SetLastAssistantContent("changed after the snapshot");
        callId = "call" + std::to_string(round);
        history.AppendAssistantToolCalls(R"([{"id":")" + callId + R"("}])");
        // Every tenth round answers the call and starts a fresh assistant message, so the next
        // snapshot ends in a message without calls.
        if (round % 10 == 9) {
            history.AppendToolResult(callId, "result", {});
            history.AppendAssistantMessage("", "m");
            callId.clear();
        }
    }
    {
        // Set under the mutex, so the writer cannot miss the wake-up between testing the condition
        // and going to sleep.
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    ready.notify_one();
    writer.join();
    // Read without the mutex, since the writer has been joined.
    EXPECT_TRUE(failed.empty());

    for (const Expected& e : expected) {
        Poco::JSON::Parser parser;
        const auto root = parser.parse(cvtest::ReadFile(e.path)).extract<Poco::JSON::Object::Ptr>();
        const auto messages = root->getArray("messages");
        ASSERT_EQ(messages->size(), e.messages) << e.path;
        const auto last = messages->getObject(static_cast<unsigned>(messages->size() - 1));
        EXPECT_EQ(last->getValue<std::string>("content"), e.lastContent) << e.path;
        if (e.callId.empty()) {
            EXPECT_FALSE(last->has("tool_calls")) << e.path;
        } else {
            ASSERT_TRUE(last->has("tool_calls")) << e.path;
            EXPECT_EQ(last->getArray("tool_calls")->getObject(0)->getValue<std::string>("id"), e.callId)
                << e.path;
        }
    }
}

}  // namespace
