/*
 * Checks path-based helpers for renaming, making folders, exclusive creation, syncing and birth
 * times in temporary folders. Depending on the helper, the cause of a failure comes as an errno
 * value through a pointer, as a sentence, or in errno itself. Within a test, later steps use the
 * files and folders that earlier ones left, so their order matters.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "tests/support/temp_home.h"

namespace {

// Uses lstat, so a link is not followed. A missing path gives 0, which no check here expects.
mode_t ModeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(FsTest, RenameNoReplaceRefusesExistingTarget) {
    cvtest::TempDir dir;
    cvtest::WriteFile(dir.Sub("a"), "A");
    cvtest::WriteFile(dir.Sub("b"), "B");
    int err = 0;
    EXPECT_FALSE(platform::RenameNoReplace(dir.Sub("a"), dir.Sub("b"), &err));
    EXPECT_EQ(err, EEXIST);
    EXPECT_EQ(cvtest::ReadFile(dir.Sub("a")), "A");
    EXPECT_EQ(cvtest::ReadFile(dir.Sub("b")), "B");

    // Folders too, including onto an empty folder (which rename(2) would replace).
    cvtest::MakeDirs(dir.Sub("d1/inner"));
    cvtest::MakeDirs(dir.Sub("d2"));
    EXPECT_FALSE(platform::RenameNoReplace(dir.Sub("d1"), dir.Sub("d2"), &err));
    EXPECT_EQ(err, EEXIST);
    EXPECT_TRUE(cvtest::Exists(dir.Sub("d1/inner")));

    // The refused rename left "d1" whole, so it can now move to a free name with its content.
    EXPECT_TRUE(platform::RenameNoReplace(dir.Sub("d1"), dir.Sub("d3"), &err));
    EXPECT_TRUE(cvtest::Exists(dir.Sub("d3/inner")));
    EXPECT_TRUE(platform::RenameNoReplace(dir.Sub("a"), dir.Sub("c"), &err));
    EXPECT_EQ(cvtest::ReadFile(dir.Sub("c")), "A");
    EXPECT_FALSE(cvtest::Exists(dir.Sub("a")));

    EXPECT_FALSE(platform::RenameNoReplace(dir.Sub("missing"), dir.Sub("x"), &err));
    EXPECT_EQ(err, ENOENT);

    // "c" holds the "A" that began in "a", so reading "A" from "b" shows that its own "B" was
    // replaced.
    EXPECT_TRUE(platform::RenameReplace(dir.Sub("c"), dir.Sub("b"), &err));
    EXPECT_EQ(cvtest::ReadFile(dir.Sub("b")), "A");
}

TEST(FsTest, MakeDirsCreatesUserOnlyFolders) {
    cvtest::TempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    std::string deep = dir.Sub("a/b/c");
    // One call makes all three levels, and each must be 0700, not just the last.
    ASSERT_TRUE(platform::MakeDirs(deep));
    EXPECT_EQ(ModeOf(dir.Sub("a")), 0700u);
    EXPECT_EQ(ModeOf(dir.Sub("a/b")), 0700u);
    EXPECT_EQ(ModeOf(deep), 0700u);
    EXPECT_EQ(ModeOf(dir.Path()), 0755u);  // existing folders are left alone
    EXPECT_TRUE(platform::MakeDirs(deep));
    // An existing folder counts as success, also with a slash at the end.
    EXPECT_TRUE(platform::MakeDirs(deep + "/"));

    cvtest::WriteFile(dir.Sub("file"), "x");
    // A regular file stands where a parent folder is needed, so nothing can be made below it.
    EXPECT_FALSE(platform::MakeDirs(dir.Sub("file/sub")));
    EXPECT_FALSE(platform::MakeDirs(""));
}

TEST(FsTest, EnsurePrivateDirectory) {
    cvtest::TempDir dir;
    std::string error;
    EXPECT_TRUE(platform::EnsurePrivateDirectory(dir.Sub("new"), &error)) << error;
    EXPECT_EQ(ModeOf(dir.Sub("new")), 0700u);

    cvtest::MakeDirs(dir.Sub("loose"));
    ::chmod(dir.Sub("loose").c_str(), 0777);
    // An existing folder of the user's own is tightened from 0777 to 0700, whereas MakeDirs leaves
    // existing modes as they are.
    EXPECT_TRUE(platform::EnsurePrivateDirectory(dir.Sub("loose"), &error)) << error;
    EXPECT_EQ(ModeOf(dir.Sub("loose")), 0700u);

    // The link's target was accepted above, so the refusal is for the link itself.
    ASSERT_EQ(::symlink(dir.Sub("new").c_str(), dir.Sub("link").c_str()), 0);
    EXPECT_FALSE(platform::EnsurePrivateDirectory(dir.Sub("link"), &error));
    EXPECT_NE(error.find("is not a folder"), std::string::npos) << error;

    cvtest::WriteFile(dir.Sub("file"), "x");
    EXPECT_FALSE(platform::EnsurePrivateDirectory(dir.Sub("file"), &error));

    // Giving a folder to another user needs root, so this part is left out in ordinary runs.
    if (::geteuid() == 0) {
        cvtest::MakeDirs(dir.Sub("foreign"));
        ASSERT_EQ(::chown(dir.Sub("foreign").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(platform::EnsurePrivateDirectory(dir.Sub("foreign"), &error));
        EXPECT_NE(error.find("another user"), std::string::npos) << error;
    }
}

TEST(FsTest, ExclusiveCreateWriteAndSync) {
    cvtest::TempDir dir;
    std::string path = dir.Sub("f");
    platform::UniqueFd fd = platform::CreateExclusive(path, 0600);
    ASSERT_TRUE(fd);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_FALSE(platform::CreateExclusive(path, 0600));
    // errno still belongs to the refused creation; any call placed in between could overwrite it.
    EXPECT_EQ(errno, EEXIST);
    // 3 << 20 is 3145728 bytes. One write call may take less than it is given, so WriteAll has to
    // go on until all of it is out.
    std::string big(3 << 20, 'z');
    EXPECT_TRUE(platform::WriteAll(fd.Get(), big.data(), big.size()));
    EXPECT_TRUE(platform::SyncFd(fd.Get()));
    EXPECT_TRUE(fd.Close());
    EXPECT_TRUE(platform::SyncDirectory(dir.Path()));
    EXPECT_FALSE(platform::SyncDirectory(dir.Sub("missing")));
    EXPECT_EQ(cvtest::ReadFile(path), big);

    EXPECT_TRUE(platform::IsRegularFile(path));
    EXPECT_FALSE(platform::IsDirectory(path));
    EXPECT_TRUE(platform::IsDirectory(dir.Path()));
    EXPECT_TRUE(platform::PathExists(path));
    EXPECT_FALSE(platform::PathExists(dir.Sub("missing")));
}

TEST(FsTest, BirthTimeWhenReported) {
    cvtest::TempDir dir;
    std::time_t before = std::time(nullptr);
    cvtest::MakeDirs(dir.Sub("d"));
    std::time_t born = 0;
    // Not every file system records a birth time, so the absence of one skips the test instead of
    // failing it.
    if (!platform::GetBirthTime(dir.Sub("d"), &born)) GTEST_SKIP() << "file system reports no birth time";
    // Five seconds of slack on both sides, since the file system's time stamp need not agree
    // exactly with time().
    EXPECT_GE(born, before - 5);
    EXPECT_LE(born, std::time(nullptr) + 5);
    EXPECT_FALSE(platform::GetBirthTime(dir.Sub("missing"), &born));
}

}  // namespace
