// The protection key in a real Secret Service (gnome-keyring-daemon on a
// private bus that the test starts), and every road back to the key file:
// no service, a service that refuses the write, one that never answers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/secret_protect.h"
#include "tests/support/private_keyring.h"
#include "tests/support/temp_home.h"

using cvtest::PrivateKeyring;
using platform::ProtectionKey;

namespace {

// Alternating names and values, the form secret-tool takes. Store, lookup and clear below share
// this one list, so they reach the same item.
const std::vector<std::string> kItemAttributes = {"application", "corvantis", "purpose", "secret-protection"};

// Takes head by value and appends: With({"clear"}, kItemAttributes) gives clear, application,
// corvantis, purpose, secret-protection.
std::vector<std::string> With(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The program's items as `secret-tool search --all` lists them: one
// "label = ..." line each.
int CountItems() {
    return PrivateKeyring::CountItems("corvantis");
}

// What a lookup by the full attribute list prints. The tool's exit status is dropped, so a failed
// lookup shows only in the bytes returned.
std::string StoredItemBytes() {
    std::string out;
    PrivateKeyring::SecretTool(With({"lookup"}, kItemAttributes), std::string(), &out);
    return out;
}

class SecretKeyringTest : public ::testing::Test {
protected:
    // Called again after m_keyring.Stop() to stand for a restarted daemon. With false the service
    // runs but has nowhere to store an item, which gives the refused-write cases.
    void StartKeyring(bool loginKeyring = true) {
        std::string why;
        if (!m_keyring.Start(loginKeyring, &why)) GTEST_SKIP() << "no Secret Service for this test: " << why;
    }
    // A run of the program: its own key object, reporting what it notices.
    std::unique_ptr<ProtectionKey> NewRun(ProtectionKey::Home home = ProtectionKey::Home::Keyring) {
        // The reporter captures the fixture, so a run must not outlive the test. Every run of a
        // test, the ones inside KeyFileBlob included, adds to the same m_notices.
        return std::make_unique<ProtectionKey>(
            m_dir, home, [this](const std::string& text) { m_notices.push_back(text); });
    }
    std::string Notices() const {
        std::string all;
        for (const std::string& line : m_notices) all += line + "\n";
        return all;
    }
    std::string KeyFile() const { return m_dir + "/" + platform::kSecretKeyFileName; }

    // A key file made as the program made it before the keyring.
    std::string KeyFileBlob(const std::string& plain) {
        // Leaves the key file on disk as a side effect, which the tests then read or unlink. A
        // failure here is recorded but does not end the calling test, which goes on with whatever
        // blob holds.
        std::string blob, error;
        // Home::KeyFile keeps this run away from the keyring even when one is already running, as
        // in the wrong-sized-item test.
        auto before = NewRun(ProtectionKey::Home::KeyFile);
        EXPECT_TRUE(platform::ProtectSecret(*before, plain, &blob, &error)) << error;
        return blob;
    }

    // Must stay above m_dir, whose initializer asks it for a path: members are built in the order
    // they are declared.
    cvtest::TempHome m_home;
    PrivateKeyring m_keyring;
    const std::string m_dir = m_home.Sub(".local/share/Corvantis/keys");
    std::vector<std::string> m_notices;
};

}  // namespace

TEST_F(SecretKeyringTest, TheKeyLivesInTheKeyringAndOpensAfterARestart) {
    StartKeyring();
    std::string blob, plain, error;
    {
        // The block ends this run before the daemon stops, so the later open cannot lean on a key
        // still held by the old object.
        auto run = NewRun();
        ASSERT_TRUE(platform::ProtectSecret(*run, "sk-live-1", &blob, &error)) << error;
        EXPECT_EQ(run->Source(), "keyring");
        std::string again;
        ASSERT_TRUE(platform::ProtectSecret(*run, "sk-live-2", &again, &error)) << error;
        ASSERT_TRUE(platform::UnprotectSecret(*run, again, &plain, &error)) << error;
        EXPECT_EQ(plain, "sk-live-2");
    }
    EXPECT_FALSE(cvtest::Exists(KeyFile()));
    EXPECT_EQ(CountItems(), 1);
    // The lookup returns the key raw: 32 bytes, where a hex form would be 64.
    EXPECT_EQ(StoredItemBytes().size(), 32u);
    std::string listed;
    PrivateKeyring::SecretTool({"search", "--all", "application", "corvantis"}, std::string(), &listed);
    EXPECT_NE(listed.find("label = Corvantis key protection"), std::string::npos) << listed;

    // A new run on a restarted daemon finds the same key and makes no other.
    m_keyring.Stop();
    StartKeyring();
    auto next = NewRun();
    ASSERT_TRUE(platform::UnprotectSecret(*next, blob, &plain, &error)) << error;
    EXPECT_EQ(plain, "sk-live-1");
    ASSERT_TRUE(platform::ProtectSecret(*next, "x", &blob, &error)) << error;
    EXPECT_EQ(CountItems(), 1);
    EXPECT_FALSE(cvtest::Exists(KeyFile()));
    EXPECT_EQ(Notices(), "");
}

TEST_F(SecretKeyringTest, AKeyFileFromBeforeMovesIntoTheKeyring) {
    // The file has to exist before the keyring run starts, since it is what that run finds to
    // move. Its bytes are read now because the file is gone by the end.
    const std::string blob = KeyFileBlob("sk-old");
    const std::string fileKey = cvtest::ReadFile(KeyFile());
    ASSERT_EQ(fileKey.size(), 32u);
    StartKeyring();

    auto run = NewRun();
    std::string plain, error;
    ASSERT_TRUE(platform::UnprotectSecret(*run, blob, &plain, &error)) << error;
    EXPECT_EQ(plain, "sk-old");
    EXPECT_EQ(run->Source(), "keyring");
    EXPECT_FALSE(cvtest::Exists(KeyFile()));
    // The item must hold the file's own 32 bytes, not a new key, or blobs sealed earlier would
    // stop opening.
    EXPECT_EQ(StoredItemBytes(), fileKey);
    EXPECT_NE(Notices().find("moved"), std::string::npos) << Notices();

    // The old blob needs no rewriting: the next run opens it from the keyring.
    m_keyring.Stop();
    StartKeyring();
    auto next = NewRun();
    ASSERT_TRUE(platform::UnprotectSecret(*next, blob, &plain, &error)) << error;
    EXPECT_EQ(plain, "sk-old");
}

// The move is tried and fails, and the file must survive it untouched: deleting it before the
// keyring has taken the key would lose the only copy.
TEST_F(SecretKeyringTest, AKeyringThatRefusesTheWriteLeavesTheKeyFileInUse) {
    const std::string blob = KeyFileBlob("sk-kept");
    const std::string fileKey = cvtest::ReadFile(KeyFile());
    StartKeyring(false);  // answers searches, has no collection to write to

    auto run = NewRun();
    std::string plain, error;
    ASSERT_TRUE(platform::UnprotectSecret(*run, blob, &plain, &error)) << error;
    EXPECT_EQ(plain, "sk-kept");
    EXPECT_EQ(run->Source(), "key file");
    EXPECT_EQ(cvtest::ReadFile(KeyFile()), fileKey);
    EXPECT_NE(Notices().find("stays in use"), std::string::npos) << Notices();
    std::string fresh;
    ASSERT_TRUE(platform::ProtectSecret(*run, "sk-new", &fresh, &error)) << error;
    // A run limited to the key file opens what the keyring-first run sealed, so both used the same
    // key. The temporary run lives until the end of the whole call.
    ASSERT_TRUE(platform::UnprotectSecret(*NewRun(ProtectionKey::Home::KeyFile), fresh, &plain, &error));
    EXPECT_EQ(plain, "sk-new");
    EXPECT_EQ(CountItems(), 0);
}

// Unlike the test above, no key exists at the start, so the key made by the first protect has to
// land in the file or the blob could never be opened again.
TEST_F(SecretKeyringTest, AFirstKeyThatTheKeyringRefusesGoesToTheKeyFile) {
    StartKeyring(false);
    auto run = NewRun();
    std::string blob, plain, error;
    ASSERT_TRUE(platform::ProtectSecret(*run, "sk-1", &blob, &error)) << error;
    EXPECT_TRUE(cvtest::Exists(KeyFile()));
    EXPECT_NE(Notices().find("did not take"), std::string::npos) << Notices();
    ASSERT_TRUE(platform::UnprotectSecret(*NewRun(ProtectionKey::Home::KeyFile), blob, &plain, &error));
    EXPECT_EQ(plain, "sk-1");
}

TEST_F(SecretKeyringTest, AWrongSizedItemIsNeverOverwritten) {
    StartKeyring();
    // A 5-byte item stands where the 32-byte key belongs, stored under the same attributes so that
    // the key lookup finds it.
    ASSERT_EQ(PrivateKeyring::SecretTool(With({"store", "--label=Corvantis key protection"}, kItemAttributes),
                                         "short"),
              0);
    // Makes a well-formed blob with a file key, then removes the file, so the item in the keyring
    // is the one key left to find. A file left behind would also fail the last check.
    const std::string blob = KeyFileBlob("sk-elsewhere");
    ASSERT_EQ(::unlink(KeyFile().c_str()), 0);

    auto run = NewRun();
    std::string out, error;
    EXPECT_FALSE(platform::ProtectSecret(*run, "sk-1", &out, &error));
    EXPECT_NE(error.find("\"Corvantis key protection\""), std::string::npos) << error;
    EXPECT_NE(error.find("32-byte"), std::string::npos) << error;
    // Without this the second check could pass on the text left by the first call.
    error.clear();
    EXPECT_FALSE(platform::UnprotectSecret(*run, blob, &out, &error));
    EXPECT_NE(error.find("\"Corvantis key protection\""), std::string::npos) << error;
    EXPECT_EQ(StoredItemBytes(), "short");
    EXPECT_EQ(CountItems(), 1);
    EXPECT_FALSE(cvtest::Exists(KeyFile()));
}

TEST_F(SecretKeyringTest, ADeletedItemLeavesEarlierValuesUnreadable) {
    StartKeyring();
    std::string blob, plain, error;
    ASSERT_TRUE(platform::ProtectSecret(*NewRun(), "sk-gone", &blob, &error)) << error;
    ASSERT_EQ(PrivateKeyring::SecretTool(With({"clear"}, kItemAttributes)), 0);
    ASSERT_EQ(CountItems(), 0);

    auto next = NewRun();
    EXPECT_FALSE(platform::UnprotectSecret(*next, blob, &plain, &error));
    EXPECT_NE(error.find("holds no protection key"), std::string::npos) << error;
    EXPECT_TRUE(plain.empty());
    // Opening never makes a key, in the keyring or on disk.
    EXPECT_EQ(CountItems(), 0);
    EXPECT_FALSE(cvtest::Exists(KeyFile()));
}

TEST_F(SecretKeyringTest, WithoutASecretServiceTheKeyFileServes) {
    std::string why;
    if (!PrivateKeyring::StartBusOnly(&why)) GTEST_SKIP() << "no private bus: " << why;
    auto run = NewRun();
    std::string blob, plain, error;
    ASSERT_TRUE(platform::ProtectSecret(*run, "sk-file", &blob, &error)) << error;
    EXPECT_EQ(run->Source(), "key file");
    EXPECT_TRUE(cvtest::Exists(KeyFile()));
    ASSERT_TRUE(platform::UnprotectSecret(*run, blob, &plain, &error)) << error;
    EXPECT_EQ(plain, "sk-file");
    // Said once, however many calls follow.
    ASSERT_EQ(m_notices.size(), 1u) << Notices();
    EXPECT_NE(m_notices[0].find(KeyFile()), std::string::npos) << Notices();
}

TEST_F(SecretKeyringTest, WithoutAnyBusTheKeyFileServes) {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    auto run = NewRun();
    std::string blob, error;
    ASSERT_TRUE(platform::ProtectSecret(*run, "sk-file", &blob, &error)) << error;
    EXPECT_EQ(run->Source(), "key file");
    EXPECT_NE(Notices().find("no session bus"), std::string::npos) << Notices();
}

// A service that holds the name and never answers (as one waiting on an
// unlock prompt): the call gives up at its bound, not at D-Bus's own
// 25-second timeout, and the key file serves.
TEST_F(SecretKeyringTest, AServiceThatNeverAnswersCostsOnlyTheBound) {
    std::string why;
    if (!PrivateKeyring::StartBusOnly(&why)) GTEST_SKIP() << "no private bus: " << why;
    platform::ChildProcess silent;
    platform::SpawnOptions options;
    // Debian's interpreter, which has python3-dbus.
    options.argv = {"/usr/bin/python3", "-c",
                    "import dbus, sys, time\n"
                    "bus = dbus.SessionBus()\n"
                    "bus.request_name('org.freedesktop.secrets')\n"
                    "print('owned', flush=True)\n"
                    "time.sleep(600)\n"};
    // The pipe is how the test learns that the name is taken; without that wait the key could be
    // asked for before the service exists, and the test would meet the no-service case.
    options.stdoutMode = platform::ChildStdio::Pipe;
    ASSERT_TRUE(silent.Spawn(options, &why)) << why;
    // Five letters of "owned" and a closing zero. The read blocks until the script prints; any
    // count other than 5 skips the test.
    char ready[6] = {};
    if (::read(silent.StdoutFd(), ready, 5) != 5) GTEST_SKIP() << "python3-dbus could not own the name";

    auto run = NewRun();
    std::string blob, plain, error;
    ASSERT_TRUE(platform::ProtectSecret(*run, "sk-file", &blob, &error)) << error;
    EXPECT_EQ(run->Source(), "key file");
    EXPECT_NE(Notices().find("did not answer within 3 seconds"), std::string::npos) << Notices();
    ASSERT_TRUE(platform::UnprotectSecret(*run, blob, &plain, &error)) << error;
    EXPECT_EQ(plain, "sk-file");
}
