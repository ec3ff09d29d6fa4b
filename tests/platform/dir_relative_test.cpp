// Descriptor-relative operations never follow a link and never replace
// unless asked.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "platform/dir_relative.h"
#include "tests/support/temp_home.h"

namespace {

TEST(DirRelative, ChildFoldersOpenOnlyWhenRealFolders) {
    cvtest::TempDir dir;
    cvtest::MakeDirs(dir.Sub("real"));
    cvtest::WriteFile(dir.Sub("file"), "x");
    // The link leads to a real folder, so its refusal below comes from being a link and not from a
    // bad target.
    ASSERT_EQ(::symlink(dir.Sub("real").c_str(), dir.Sub("link").c_str()), 0);
    int err = 0;
    platform::UniqueFd root = platform::OpenDirectoryPath(dir.Path(), &err);
    ASSERT_TRUE(root) << err;
    EXPECT_TRUE(platform::OpenChildDirectory(root.Get(), "real", &err));
    // Each refusal has its own errno. A link gives ELOOP, and a name that is not one plain
    // component gives EINVAL, so "real/.." is refused although it would only lead back to the
    // root.
    const struct {
        const char* name;
        int err;
    } refused[] = {
        {"link", ELOOP}, {"file", ENOTDIR}, {"missing", ENOENT}, {"..", EINVAL}, {"real/..", EINVAL}};
    for (const auto& c : refused) {
        EXPECT_FALSE(platform::OpenChildDirectory(root.Get(), c.name, &err)) << c.name;
        EXPECT_EQ(err, c.err) << c.name;
    }
    EXPECT_FALSE(platform::OpenChildForRead(root.Get(), "link", &err));
    EXPECT_EQ(err, ELOOP);
}

TEST(DirRelative, CreateRenameAndStat) {
    cvtest::TempDir dir;
    int err = 0;
    platform::UniqueFd root = platform::OpenDirectoryPath(dir.Path(), &err);
    ASSERT_TRUE(root);
    ASSERT_TRUE(platform::CreateExclusiveAt(root.Get(), "a", 0600, &err));
    // The same name again: the first file stays and err says EEXIST.
    EXPECT_FALSE(platform::CreateExclusiveAt(root.Get(), "a", 0600, &err));
    EXPECT_EQ(err, EEXIST);
    cvtest::WriteFile(dir.Sub("b"), "bee");
    // "a" is empty and "b" holds "bee", so the content of "b" tells after each rename which file
    // has that name.
    EXPECT_FALSE(platform::RenameAt(root.Get(), "a", "b", false, &err));
    EXPECT_EQ(err, EEXIST);
    EXPECT_EQ(cvtest::ReadFile(dir.Sub("b")), "bee");
    EXPECT_TRUE(platform::RenameAt(root.Get(), "a", "b", true, &err));
    EXPECT_EQ(cvtest::ReadFile(dir.Sub("b")), "");
    EXPECT_TRUE(platform::RenameAt(root.Get(), "b", "c", false, &err));

    platform::EntryIdentity entry;
    ASSERT_TRUE(platform::StatEntryAt(root.Get(), "c", &entry, &err));
    EXPECT_TRUE(entry.exists && entry.isRegular);
    EXPECT_EQ(entry.mode & 0777, 0600u);
    // A missing name is a successful answer with exists false, so a caller must check exists as
    // well as the return value.
    ASSERT_TRUE(platform::StatEntryAt(root.Get(), "gone", &entry, &err));
    EXPECT_FALSE(entry.exists);
    ASSERT_EQ(::symlink("c", dir.Sub("l").c_str()), 0);
    ASSERT_TRUE(platform::StatEntryAt(root.Get(), "l", &entry, &err));
    EXPECT_TRUE(entry.isLink);

    EXPECT_TRUE(platform::MakeDirectoryAt(root.Get(), "d", 0700, &err));
    // The flag chooses between removing a file and removing a folder. With false the folder "d"
    // survives, and the next call removes it.
    EXPECT_FALSE(platform::UnlinkAt(root.Get(), "d", false, &err));
    EXPECT_TRUE(platform::UnlinkAt(root.Get(), "d", true, &err));
    // Unlinking the link leaves the file it points at.
    EXPECT_TRUE(platform::UnlinkAt(root.Get(), "l", false, &err));
    EXPECT_TRUE(cvtest::Exists(dir.Sub("c")));
}

TEST(DirRelative, UmaskIsReadWithoutChangingIt) {
    // umask sets and returns in one call, so the old mask is kept here and put back below; the
    // mask belongs to the whole process.
    const mode_t old = ::umask(027);
    EXPECT_EQ(platform::CurrentUmask(), 027u);
    ::umask(old);
    EXPECT_EQ(platform::CurrentUmask(), old);
}

}  // namespace
