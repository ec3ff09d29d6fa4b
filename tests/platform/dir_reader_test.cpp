#include "platform/dir_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_home.h"

namespace {

using platform::DirEntry;
using platform::DirReader;
using platform::UniqueFd;

bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// "name:type" of every entry, sorted (the kernel's order is its own).
std::vector<std::string> Entries(DirReader& reader) {
    std::vector<std::string> seen;
    DirEntry entry;
    while (reader.Next(&entry)) {
        const char* type = entry.type == DT_DIR ? "dir" : entry.type == DT_LNK ? "link" : "file";
        seen.push_back(entry.name + ":" + type);
    }
    std::sort(seen.begin(), seen.end());
    return seen;
}

UniqueFd OpenFolder(const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

// Every way of opening reads the same entries, "." and ".." left out, and
// the descriptor the caller keeps stays the caller's.
TEST(DirReaderTest, ListsAFolderHoweverItWasOpened) {
    cvtest::TempDir dir;
    cvtest::WriteFile(dir.Sub("a.txt"), "a");
    cvtest::MakeDirs(dir.Sub("sub"));
    ASSERT_EQ(::symlink("a.txt", dir.Sub("link").c_str()), 0);
    const std::vector<std::string> expected = {"a.txt:file", "link:link", "sub:dir"};

    DirReader byPath(dir.Path());
    ASSERT_TRUE(byPath);
    EXPECT_EQ(Entries(byPath), expected);
    EXPECT_EQ(byPath.Error(), 0);

    UniqueFd owned = OpenFolder(dir.Path());
    const int ownedFd = owned.Get();
    {
        DirReader fromFd(std::move(owned));
        ASSERT_TRUE(fromFd);
        EXPECT_EQ(fromFd.Fd(), ownedFd);
        DirReader moved(std::move(fromFd));
        EXPECT_FALSE(fromFd);
        EXPECT_EQ(Entries(moved), expected);
    }
    EXPECT_FALSE(IsOpen(ownedFd));  // closed once, by the reader that held it last

    UniqueFd kept = OpenFolder(dir.Path());
    {
        DirReader copy = DirReader::OfDuplicate(kept.Get());
        ASSERT_TRUE(copy);
        EXPECT_NE(copy.Fd(), kept.Get());
        EXPECT_EQ(Entries(copy), expected);
    }
    EXPECT_TRUE(IsOpen(kept.Get()));

    cvtest::MakeDirs(dir.Sub("empty"));
    DirReader empty(dir.Sub("empty"));
    EXPECT_EQ(Entries(empty), std::vector<std::string>{});
    EXPECT_EQ(empty.Error(), 0);
}

// A folder that cannot be listed says why, and a descriptor handed over is
// closed even then.
TEST(DirReaderTest, FailedOpensReportTheirErrno) {
    cvtest::TempDir dir;
    cvtest::WriteFile(dir.Sub("file"), "x");

    DirReader missing(dir.Sub("missing"));
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.Error(), ENOENT);
    EXPECT_EQ(missing.Fd(), -1);
    DirEntry entry;
    EXPECT_FALSE(missing.Next(&entry));

    DirReader notFolder(dir.Sub("file"));
    EXPECT_EQ(notFolder.Error(), ENOTDIR);

    UniqueFd file(::open(dir.Sub("file").c_str(), O_RDONLY | O_CLOEXEC));
    const int raw = file.Get();
    ASSERT_GE(raw, 0);
    DirReader ofFile(std::move(file));
    EXPECT_FALSE(ofFile);
    EXPECT_EQ(ofFile.Error(), ENOTDIR);
    EXPECT_FALSE(IsOpen(raw));

    EXPECT_EQ(DirReader(UniqueFd()).Error(), EBADF);
    EXPECT_EQ(DirReader::OfDuplicate(-1).Error(), EBADF);
}
