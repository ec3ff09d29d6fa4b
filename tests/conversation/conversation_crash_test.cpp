// A process that keeps rewriting a large conversation is killed at random
// moments; whatever moment it dies, the file on disk is a whole old or new
// version.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "conversation/conversation_file.h"
#include "conversation/json_text.h"
#include "platform/unique_fd.h"
#include "tests/conversation/python_json.h"
#include "tests/support/temp_home.h"

namespace {

constexpr int kMessages = 240;

ConversationSnapshot LargeSnapshot(const std::string& path, int revision) {
    ConversationSnapshot s;
    s.m_path = path;
    s.title = "rev " + std::to_string(revision);
    s.createdAt = "2025-01-01T00:00:00Z";
    s.updatedAt = s.createdAt;
    s.models = {"model"};
    for (int i = 0; i < kMessages; ++i) {
        SnapshotMessage m;
        m.role = i % 2 ? "assistant" : "user";
        m.content.assign(24000, static_cast<char>('a' + (revision + i) % 26));
        m.content.append(" \"\xc3\xa9\"\n");
        if (i % 10 == 1) m.m_toolCallsJson = R"([{"id":"c","function":{"name":"read","arguments":"{}"}}])";
        s.messagesFlat.push_back(std::move(m));
    }
    return s;
}

// Reports each finished write with one byte on `done`, so the parent can kill
// it mid-write whatever the machine's load.
[[noreturn]] void RewriteForever(const std::string& path, int firstRevision, int done) {
    for (int revision = firstRevision;; ++revision) {
        if (!WriteConversationFile(LargeSnapshot(path, revision), revision % 2 == 0)) _exit(3);
        if (::write(done, "w", 1) != 1) _exit(4);
    }
}

// True when the file is one complete version.
bool IsWholeVersion(const std::string& path, std::string* why, std::string* version) {
    Poco::Dynamic::Var root;
    if (!ParseJsonText(cvtest::ReadFile(path), root, why)) return false;
    Poco::JSON::Object::Ptr obj = AsJsonObject(root);
    if (obj.isNull()) return false;
    const std::string* title = FindJsonString(*obj, "title");
    Poco::JSON::Array::Ptr messages = obj->getArray("messages");
    if (!title || title->rfind("rev ", 0) != 0 || messages.isNull() || messages->size() != kMessages) {
        if (why) *why = "incomplete version";
        return false;
    }
    *version = *title;
    return true;
}

}  // namespace

TEST(ConversationCrashSafety, KilledWriterAlwaysLeavesAWholeFile) {
    cvtest::TempDir dir;
    const std::string path = dir.Sub("chat_0000cafe.json");
    ASSERT_TRUE(WriteConversationFile(LargeSnapshot(path, 0), true));
    std::mt19937 rng(20250301);
    std::set<std::string> versions;
    for (int round = 0; round < 24; ++round) {
        platform::UniqueFd readEnd, writeEnd;
        ASSERT_TRUE(platform::MakePipe(readEnd, writeEnd));
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child leaves by _exit, so it closes what it does not use here.
            readEnd.Reset();
            RewriteForever(path, (round + 1) * 1000, writeEnd.Get());
        }
        writeEnd.Reset();
        // Let it finish one or two writes, then strike at a random moment of the next.
        const unsigned writes = 1 + rng() % 2;
        char byte;
        for (unsigned i = 0; i < writes; ++i) ASSERT_EQ(::read(readEnd.Get(), &byte, 1), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        readEnd.Reset();
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
        std::string why, version;
        ASSERT_TRUE(IsWholeVersion(path, &why, &version)) << "round " << round << ": " << why;
        versions.insert(version);
    }
    // The kills must have met the writer at work, not only before it began.
    EXPECT_GT(versions.size(), 3u);
    EXPECT_TRUE(cvtest::PythonJsonReads(path));
}
