/*
 * Checks that secrets sealed with a key kept in a file open again, and that a damaged blob or an
 * unfit key file is refused. Each Protect or Unprotect call builds its own ProtectionKey over the
 * folder it gets, so the state passed between calls is that folder on disk. Protect has to come
 * first in a folder because it makes the key; Unprotect only reads it.
 */
#include "platform/secret_protect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_home.h"

namespace {

std::string KeyPath(const std::string& dir) {
    return dir + "/" + platform::kSecretKeyFileName;
}

// The key file alone, read afresh at each call as a new run would.
bool Protect(const std::string& dir, const std::string& plain, std::string* blob, std::string* error) {
    platform::ProtectionKey key(dir, platform::ProtectionKey::Home::KeyFile);
    return platform::ProtectSecret(key, plain, blob, error);
}

bool Unprotect(const std::string& dir, const std::string& blob, std::string* plain, std::string* error) {
    platform::ProtectionKey key(dir, platform::ProtectionKey::Home::KeyFile);
    return platform::UnprotectSecret(key, blob, plain, error);
}

// Permission bits alone: the mask drops the file type, so the result compares directly with values
// such as 0700.
mode_t ModeOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

}  // namespace

TEST(SecretProtect, RoundTripCreatesPrivateKeyOnFirstUse) {
    cvtest::TempDir tmp;
    const std::string dir = tmp.Sub("keys");
    std::string blob, plain, error;
    ASSERT_TRUE(Protect(dir, "sk-live-\xC3\xA9-123", &blob, &error)) << error;
    EXPECT_EQ(ModeOf(dir), 0700u);
    EXPECT_EQ(ModeOf(KeyPath(dir)), 0600u);
    EXPECT_EQ(blob.find("sk-live"), std::string::npos);
    ASSERT_TRUE(Unprotect(dir, blob, &plain, &error)) << error;
    EXPECT_EQ(plain, "sk-live-\xC3\xA9-123");

    // Same plain text, fresh nonce: the blobs differ, both open.
    std::string again;
    ASSERT_TRUE(Protect(dir, "sk-live-\xC3\xA9-123", &again, &error));
    EXPECT_NE(again, blob);
    std::string empty;
    ASSERT_TRUE(Protect(dir, "", &empty, &error));
    // plain still holds the earlier text, so this shows that opening an empty secret overwrites
    // the output.
    ASSERT_TRUE(Unprotect(dir, empty, &plain, &error));
    EXPECT_EQ(plain, "");
}

TEST(SecretProtect, DamagedOrForeignBlobsFail) {
    cvtest::TempDir tmp;
    std::string blob, plain, error;
    ASSERT_TRUE(Protect(tmp.Sub("a"), "secret", &blob, &error));
    std::string flipped = blob;
    flipped[flipped.size() / 2] ^= 1;
    EXPECT_FALSE(Unprotect(tmp.Sub("a"), flipped, &plain, &error));
    EXPECT_FALSE(Unprotect(tmp.Sub("a"), "short", &plain, &error));
    // Another user's key: same format, different key.
    std::string other;
    // Gives folder b a key of its own; without one the open below would fail for a missing key
    // instead of a wrong one.
    ASSERT_TRUE(Protect(tmp.Sub("b"), "x", &other, &error));
    EXPECT_FALSE(Unprotect(tmp.Sub("b"), blob, &plain, &error));
    EXPECT_TRUE(plain.empty());
}

TEST(SecretProtect, UnprotectNeverCreatesAKey) {
    cvtest::TempDir tmp;
    std::string blob(40, '\x01'), plain, error;
    EXPECT_FALSE(Unprotect(tmp.Sub("none"), blob, &plain, &error));
    EXPECT_FALSE(cvtest::Exists(tmp.Sub("none")));
}

TEST(SecretProtect, RefusesKeyFileOpenToOthersOrLinked) {
    cvtest::TempDir tmp;
    const std::string dir = tmp.Sub("keys");
    std::string blob, plain, error;
    ASSERT_TRUE(Protect(dir, "v", &blob, &error));
    ASSERT_EQ(::chmod(KeyPath(dir).c_str(), 0644), 0);
    EXPECT_FALSE(Unprotect(dir, blob, &plain, &error));
    EXPECT_NE(error.find("other users"), std::string::npos) << error;
    // Protecting does not silently replace a refused key either.
    EXPECT_FALSE(Protect(dir, "v", &blob, &error));
    // The mode is all that was wrong: with 0600 back, the same file serves again.
    ASSERT_EQ(::chmod(KeyPath(dir).c_str(), 0600), 0);
    ASSERT_TRUE(Protect(dir, "v", &blob, &error)) << error;

    // A symbolic link in place of the key file is not followed.
    const std::string real = tmp.Sub("elsewhere.key");
    // The target keeps its 0600 mode and the right bytes, so the link is the one reason left to
    // refuse.
    ASSERT_EQ(::rename(KeyPath(dir).c_str(), real.c_str()), 0);
    ASSERT_EQ(::symlink(real.c_str(), KeyPath(dir).c_str()), 0);
    EXPECT_FALSE(Unprotect(dir, blob, &plain, &error));
}

TEST(SecretProtect, WrongSizedKeyIsRefused) {
    cvtest::TempDir tmp;
    const std::string dir = tmp.Sub("keys");
    // Folder and file get the modes that the other tests accept, 0700 and 0600, which leaves the
    // 5-byte size as the only fault.
    cvtest::MakeDirs(dir);
    ::chmod(dir.c_str(), 0700);
    cvtest::WriteFile(KeyPath(dir), "short");
    ::chmod(KeyPath(dir).c_str(), 0600);
    std::string blob, error;
    EXPECT_FALSE(Protect(dir, "v", &blob, &error));
    EXPECT_NE(error.find("wrong size"), std::string::npos) << error;
}
