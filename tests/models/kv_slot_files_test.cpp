#include "models/kv_slot_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "app/app_folders.h"
#include "tests/support/capture_channel.h"
#include "tests/support/python_run.h"
#include "tests/support/temp_home.h"

namespace {

// The same hash computed by a few lines of Python, from the bytes of `text`.
std::string PythonSlotHash(const std::string& text) {
    std::string out = cvtest::PythonOutput(
        "import os, sys\n"
        "h = 0x14650fb0739d0383\n"
        "for b in os.fsencode(sys.argv[1]):\n"
        "    h = ((h ^ b) * 0x100000001b3) & 0xffffffffffffffff\n"
        "print('%016x' % h)\n",
        {text});
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// "kvslot-v2", unit separator, model part, unit separator, conversation path.
std::string Identity(const std::string& model, const std::string& chat) {
    std::string text = "kvslot-v2";
    text += '\x1f';
    text += model;
    text += '\x1f';
    text += chat;
    return text;
}

void SetModificationTime(const std::string& path, long long seconds) {
    const timeval times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

TEST(KvSlotFileNames, WorkedVectorAndRealFiles) {
    // The identity text of the documented example, whose paths came from a
    // case-insensitive system and were lower-cased there before hashing.
    const std::string worked = Identity("d:/llm/models/example-7b-instruct-q4_k_m.gguf|sz=700|mt=900",
                                        "d:/llm/chats/chat_1a2b3c4d.json");
    EXPECT_EQ(HashSlotIdentity(worked), "b96d59a3a7f4f787");
    EXPECT_EQ(PythonSlotHash(worked), "b96d59a3a7f4f787");
    EXPECT_EQ(PythonSlotHash("abc"), HashSlotIdentity("abc"));

    // The same shape on this system: the paths go in as they are.
    cvtest::TempDir dir;
    const std::string model = dir.Sub("LLM/Models/Example-7B-Instruct-Q4_K_M.gguf");
    const std::string chat = dir.Sub("LLM/Chats/chat_1a2b3c4d.json");
    cvtest::WriteFile(model, std::string(700, 'x'));
    SetModificationTime(model, 900);
    const std::string identity = Identity(model + "|sz=700|mt=900", chat);
    EXPECT_EQ(MakeSlotFileName(model, chat),
              "Example-7B-Instruct-Q4_K_M__chat_1a2b3c4d__" + PythonSlotHash(identity) + ".kvbin");

    // Touching the model gives a new key; a time before 1970 keeps its sign.
    const std::string before = MakeSlotFileName(model, chat);
    SetModificationTime(model, -5);
    EXPECT_EQ(MakeSlotFileName(model, chat), "Example-7B-Instruct-Q4_K_M__chat_1a2b3c4d__" +
                                                 PythonSlotHash(Identity(model + "|sz=700|mt=-5", chat)) +
                                                 ".kvbin");
    EXPECT_NE(MakeSlotFileName(model, chat), before);
}

// Two files this system tells apart never share a slot file: no lower-casing
// and no backslash rewrite in the identity.
TEST(KvSlotFileNames, PathsThatNameDifferentFilesGetDifferentKeys) {
    cvtest::TempDir dir;
    const std::string upper = dir.Sub("A.gguf");
    const std::string lower = dir.Sub("a.gguf");
    const std::string backslash = dir.Sub("m\\x.gguf");
    const std::string slash = dir.Sub("m/x.gguf");
    for (const std::string& path : {upper, lower, backslash, slash}) {
        cvtest::WriteFile(path, "GGUF");
        SetModificationTime(path, 1000);
    }
    const std::string chat = dir.Sub("chat.json");
    EXPECT_NE(MakeSlotFileName(upper, chat), MakeSlotFileName(lower, chat));
    EXPECT_NE(MakeSlotFileName(backslash, chat), MakeSlotFileName(slash, chat));
    EXPECT_NE(MakeSlotFileName(upper, dir.Sub("Chat.json")), MakeSlotFileName(upper, chat));
    // The name part keeps the file name's case; the backslash becomes "-".
    EXPECT_EQ(MakeSlotFileName(backslash, chat).substr(0, 10), "m-x__chat_");
}

class PruneSlotFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_slots = GetKvSlotsDir();
        cvtest::MakeDirs(m_slots);
        m_channel = new cvtest::CaptureChannel;
        m_logger = &Poco::Logger::get("kvslot-test");
        m_logger->setChannel(m_channel);
        m_logger->setLevel(Poco::Message::PRIO_INFORMATION);
    }
    void TearDown() override { m_logger->setChannel(nullptr); }

    void Slot(const std::string& name, long long seconds) {
        cvtest::WriteFile(m_slots + "/" + name, "kv");
        SetModificationTime(m_slots + "/" + name, seconds);
    }

    cvtest::TempHome m_home;
    std::string m_slots;
    Poco::AutoPtr<cvtest::CaptureChannel> m_channel;
    Poco::Logger* m_logger = nullptr;
};

TEST_F(PruneSlotFilesTest, KeepsTheFiveNewestTiesByName) {
    Slot("m__c1__0000000000000001.kvbin", 10);
    // Three of the same second go by name, ordinal: "B" < "a" < "b", so
    // "B" is the older one.
    Slot("b__c__0000000000000002.kvbin", 20);
    Slot("a__c__0000000000000003.kvbin", 20);
    Slot("B__c__0000000000000004.kvbin", 20);
    Slot("n__c__0000000000000005.kvbin", 30);
    Slot("o__c__0000000000000006.kvbin", 40);
    Slot("p__c__0000000000000007.kvbin", 50);
    // Not slot files: never counted, never deleted.
    Slot("notes.txt", 1);
    Slot(".hidden.kvbin", 1);
    cvtest::MakeDirs(m_slots + "/folder.kvbin");

    PruneSlotFiles(m_logger);
    EXPECT_EQ(m_channel->Lines(),
              (std::vector<std::string>{"kvslot: pruned \"m__c1__0000000000000001.kvbin\"",
                                        "kvslot: pruned \"B__c__0000000000000004.kvbin\""}));
    EXPECT_EQ(cvtest::ListDir(m_slots),
              (std::vector<std::string>{".hidden.kvbin", "a__c__0000000000000003.kvbin",
                                        "b__c__0000000000000002.kvbin", "folder.kvbin",
                                        "n__c__0000000000000005.kvbin", "notes.txt",
                                        "o__c__0000000000000006.kvbin", "p__c__0000000000000007.kvbin"}));

    // Five left: a second pass changes nothing.
    PruneSlotFiles(m_logger);
    EXPECT_EQ(m_channel->Lines().size(), 2u);
    EXPECT_EQ(cvtest::ListDir(m_slots).size(), 8u);
}

TEST_F(PruneSlotFilesTest, SevenFilesWithoutALoggerLoseTheTwoOldest) {
    for (int i = 0; i < 7; ++i) Slot("s" + std::to_string(i) + ".kvbin", 700 - i * 100);
    PruneSlotFiles(nullptr);
    EXPECT_EQ(cvtest::ListDir(m_slots),
              (std::vector<std::string>{"s0.kvbin", "s1.kvbin", "s2.kvbin", "s3.kvbin", "s4.kvbin"}));
    cvtest::RemoveTree(m_slots);
    PruneSlotFiles(m_logger);  // no folder: nothing to do
    EXPECT_TRUE(m_channel->Lines().empty());
}

}  // namespace
