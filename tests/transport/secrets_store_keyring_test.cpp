// The key store over a real Secret Service on a private bus: what reaches
// secrets.json, the keyring and the disk, and what a later run can open.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/private_keyring.h"
#include "tests/support/temp_home.h"
#include "transport/secrets_store.h"

using cvtest::PrivateKeyring;

namespace {

// Alternating attribute names and values. The tests append them to clear, store and lookup, so all
// three commands address the same keyring item as the store under test.
const std::vector<std::string> kItem = {"application", "corvantis", "purpose", "secret-protection"};

// Searches every depth below the root by file name alone. An empty result is the proof that the
// key did not fall back to a file on disk.
std::vector<std::string> KeyFilesUnder(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.path().filename() == "secrets.key") found.push_back(entry.path().string());
    return found;
}

int CountItems() {
    return PrivateKeyring::CountItems("corvantis");
}

class SecretsStoreKeyringTest : public ::testing::Test {
protected:
    // A skip raised while SetUp runs also keeps the test body from running, so a machine without
    // the service reports a skip and not a failure.
    void SetUp() override { StartKeyring(); }
    void StartKeyring() {
        std::string why;
        if (!m_keyring.Start(true, &why)) GTEST_SKIP() << "no Secret Service for this test: " << why;
    }
    // Starts the service anew on the same keyring object, so a key can be read afterwards only if
    // the item outlived the service that took it.
    void Restart() {
        m_keyring.Stop();
        StartKeyring();
    }

    // Declared before the keyring because members are destroyed in reverse order: the home folder
    // still exists while the keyring shuts down.
    cvtest::TempHome m_home;
    PrivateKeyring m_keyring;
};

}  // namespace

TEST_F(SecretsStoreKeyringTest, ASavedKeyIsAProtectedBlobWhoseKeyOnlyTheKeyringHolds) {
    {
        SecretsStore store;
        ASSERT_TRUE(store.Load());
        store.SetValue("bar", "api_key", "sk-bar-secret");
        ASSERT_TRUE(store.Save());
    }
    const std::string text = cvtest::ReadFile(SecretsStore::FilePath());
    EXPECT_NE(text.find("\"$dpapi\""), std::string::npos) << text;
    EXPECT_EQ(text.find("sk-bar-secret"), std::string::npos);
    EXPECT_EQ(CountItems(), 1);
    EXPECT_EQ(KeyFilesUnder(m_home.Path()), std::vector<std::string>{});

    Restart();
    SecretsStore later;
    ASSERT_TRUE(later.Load());
    EXPECT_EQ(later.Resolve("bar", "api_key"), "sk-bar-secret");
}

TEST_F(SecretsStoreKeyringTest, WithTheItemDeletedTheKeyIsUnreadableAndItsBlobKept) {
    {
        SecretsStore store;
        store.SetValue("bar", "api_key", "sk-bar-secret");
        store.SetValue("baz", "token", "tok");
        ASSERT_TRUE(store.Save());
    }
    // Kept for a byte-for-byte comparison after the later save.
    const std::string saved = cvtest::ReadFile(SecretsStore::FilePath());
    ASSERT_EQ(PrivateKeyring::SecretTool([] {
                  std::vector<std::string> args = {"clear"};
                  args.insert(args.end(), kItem.begin(), kItem.end());
                  return args;
              }()),
              0);
    Restart();

    SecretsStore later;
    // Losing the key must not count as a load failure: the load succeeds, and each blob merely
    // resolves to an empty string.
    ASSERT_TRUE(later.Load());
    EXPECT_EQ(later.Resolve("bar", "api_key"), "");
    SecretsStore::SecretInfo info;
    EXPECT_FALSE(later.Describe("bar", "api_key", info));
    // Saving writes the blobs back as they were: nothing is lost.
    ASSERT_TRUE(later.Save());
    EXPECT_EQ(cvtest::ReadFile(SecretsStore::FilePath()), saved);
    EXPECT_EQ(KeyFilesUnder(m_home.Path()), std::vector<std::string>{});
}

TEST_F(SecretsStoreKeyringTest, AWrongSizedItemFailsTheSaveAndLeavesTheFile) {
    std::vector<std::string> store = {"store", "--label=Corvantis key protection"};
    store.insert(store.end(), kItem.begin(), kItem.end());
    // Plants nine bytes where the store expects its key, under the same attributes.
    ASSERT_EQ(PrivateKeyring::SecretTool(store, "not a key"), 0);
    const std::string before = "{\"version\": 1, \"providers\": {\"bar\": {\"api_key\": \"sk-plain\"}}}";
    cvtest::WriteFile(SecretsStore::FilePath(), before);

    SecretsStore secrets;
    ASSERT_TRUE(secrets.Load());
    // A plain value needs no key, so it can be read in spite of the bad item. Only the save has to
    // protect a value, and it fails there.
    EXPECT_EQ(secrets.Resolve("bar", "api_key"), "sk-plain");
    secrets.SetValue("bar", "api_key", "sk-new");
    EXPECT_FALSE(secrets.Save());
    EXPECT_EQ(cvtest::ReadFile(SecretsStore::FilePath()), before);
    std::string out;
    std::vector<std::string> lookup = {"lookup"};
    lookup.insert(lookup.end(), kItem.begin(), kItem.end());
    // The failed save must not have replaced the item with a new key either.
    PrivateKeyring::SecretTool(lookup, std::string(), &out);
    EXPECT_EQ(out, "not a key");
}
