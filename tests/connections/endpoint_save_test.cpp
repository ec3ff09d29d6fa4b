// Saving a connection and its key: the key first, and when the connection
// cannot be written both stores go back to what they held.

#include "connections/endpoint_save.h"

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

using namespace cvtest;

namespace {

// Runs SaveEndpointWithRollback against stores kept in a temporary home and checks the outcome in
// three places: the stores passed in, fresh stores loaded from disk, and the raw file text. A
// write failure is made by putting a folder where a store's file belongs, so a test picks which of
// the two writes breaks. A blocked key file must stop the save before the connection is touched,
// and a blocked connection file must undo a key already written. The last test covers only the
// question asked before replacing a connection and saves nothing.
class EndpointSaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(endpoints.Load());
        ASSERT_TRUE(secrets.Load());
    }
    // The id and key provider are the same on each call, so two results differ only in baseUrl.
    // That address tells the previous connection from the new one.
    EndpointStore::Endpoint Connection(const std::string& baseUrl) const {
        EndpointStore::Endpoint e;
        e.id = "custom";
        e.displayName = "Custom";
        e.baseUrl = baseUrl;
        e.secretProvider = "custom";
        e.models = {{"m1", "M1", false, false, true}};
        return e;
    }
    // The file replaced by a folder of that name: every write to it fails.
    static void Block(const std::string& path) {
        RemoveTree(path);
        MakeDirs(path);
    }

    // Members are built in this order and destroyed in reverse, so the home outlives both stores.
    TempHome home;
    EndpointStore endpoints;
    SecretsStore secrets;
};

}  // namespace

TEST_F(EndpointSaveTest, WritesKeyAndConnection) {
    EXPECT_EQ(SaveEndpointWithRollback(endpoints, &secrets, Connection("https://a.test"), "sk-new"),
              EndpointSaveOutcome::kSaved);
    // Fresh stores prove what reached the disk; the ones passed to the save could answer from
    // memory alone.
    EndpointStore endpointsOnDisk;
    SecretsStore secretsOnDisk;
    ASSERT_TRUE(endpointsOnDisk.Load());
    ASSERT_TRUE(secretsOnDisk.Load());
    ASSERT_NE(endpointsOnDisk.Find("custom"), nullptr);
    EXPECT_EQ(endpointsOnDisk.Find("custom")->baseUrl, "https://a.test");
    EXPECT_EQ(secretsOnDisk.Resolve("custom", "api_key"), "sk-new");
    // Resolve gives the key back, yet its plain text must not appear in the file.
    EXPECT_EQ(ReadFile(SecretsStore::FilePath()).find("sk-new"), std::string::npos);

    // Without a key the key store is not needed and not touched.
    const std::string before = ReadFile(SecretsStore::FilePath());
    EXPECT_EQ(SaveEndpointWithRollback(endpoints, nullptr, Connection("https://b.test"), ""),
              EndpointSaveOutcome::kSaved);
    EXPECT_EQ(ReadFile(SecretsStore::FilePath()), before);
}

TEST_F(EndpointSaveTest, FailedKeyWriteTouchesNoConnection) {
    // This reference is never saved, so the check below is about putting back what the store held
    // in memory.
    secrets.SetEnvReference("custom", "api_key", "$env:CUSTOM_KEY");
    Block(SecretsStore::FilePath());
    EXPECT_EQ(SaveEndpointWithRollback(endpoints, &secrets, Connection("https://a.test"), "sk-new"),
              EndpointSaveOutcome::kKeyNotSaved);
    EXPECT_EQ(endpoints.Find("custom"), nullptr);
    EXPECT_FALSE(Exists(EndpointStore::FilePath()));
    SecretsStore::SecretInfo info;
    ASSERT_TRUE(secrets.Describe("custom", "api_key", info));
    EXPECT_TRUE(info.isEnvRef);
    EXPECT_EQ(info.value, "CUSTOM_KEY");
}

TEST_F(EndpointSaveTest, FailedConnectionWriteRestoresEveryKindOfPreviousKey) {
    enum class Had { kNothing, kEnvReference, kValue };
    for (Had had : {Had::kNothing, Had::kEnvReference, Had::kValue}) {
        SCOPED_TRACE(static_cast<int>(had));
        RemoveTree(EndpointStore::FilePath());
        secrets.Remove("custom", "api_key");
        if (had == Had::kEnvReference) secrets.SetEnvReference("custom", "api_key", "$env:CUSTOM_KEY");
        if (had == Had::kValue) secrets.SetValue("custom", "api_key", "sk-old");
        // An unrelated entry that has to survive the rollback; the file comparison below covers
        // it.
        secrets.SetEnvReference("other", "token", "$env:OTHER");
        ASSERT_TRUE(secrets.Save());
        // A stored connection of that id, in memory only: the file is blocked.
        endpoints.Upsert(Connection("https://previous.test"));
        Block(EndpointStore::FilePath());
        // Taken after the old state was saved and before the new key is written, so it is what the
        // rollback has to reproduce.
        const std::string secretsBefore = ReadFile(SecretsStore::FilePath());

        EXPECT_EQ(SaveEndpointWithRollback(endpoints, &secrets, Connection("https://new.test"), "sk-new"),
                  EndpointSaveOutcome::kRestored);
        ASSERT_NE(endpoints.Find("custom"), nullptr);
        EXPECT_EQ(endpoints.Find("custom")->baseUrl, "https://previous.test");
        SecretsStore::SecretInfo info;
        EXPECT_EQ(secrets.Describe("custom", "api_key", info), had != Had::kNothing);
        if (had == Had::kEnvReference) {
            EXPECT_TRUE(info.isEnvRef);
        }
        if (had == Had::kValue) {
            EXPECT_EQ(secrets.Resolve("custom", "api_key"), "sk-old");
        }
        SecretsStore onDisk;
        ASSERT_TRUE(onDisk.Load());
        // No key and a reference both resolve to an empty text here, so the Describe check that
        // follows is what tells them apart.
        EXPECT_EQ(onDisk.Resolve("custom", "api_key"), had == Had::kValue ? "sk-old" : "");
        EXPECT_EQ(onDisk.Describe("custom", "api_key", info), had != Had::kNothing);
        // Literal keys are sealed afresh on every write; references are plain.
        if (had != Had::kValue) {
            EXPECT_EQ(ReadFile(SecretsStore::FilePath()), secretsBefore);
        }
    }

    // A connection that was not stored before is removed again.
    endpoints.Remove("custom");
    // The folder from the last round still blocks the connection file, so this save fails too, now
    // with no new key given.
    EXPECT_EQ(SaveEndpointWithRollback(endpoints, &secrets, Connection("https://new.test"), ""),
              EndpointSaveOutcome::kRestored);
    EXPECT_EQ(endpoints.Find("custom"), nullptr);
}

TEST_F(EndpointSaveTest, ReplaceQuestionOnlyWhenAddingOverAnotherConnection) {
    endpoints.Upsert(Connection("https://a.test"));
    EXPECT_TRUE(NeedsReplaceQuestion(true, endpoints, "custom", ""));
    EXPECT_FALSE(NeedsReplaceQuestion(true, endpoints, "custom", "custom"));  // the one loaded
    EXPECT_FALSE(NeedsReplaceQuestion(false, endpoints, "custom", ""));       // editing
    EXPECT_FALSE(NeedsReplaceQuestion(true, endpoints, "fresh", ""));
}
