// The one reader of the notes and reminder files: whole regular files only,
// never waiting on what it is handed, a missing file told apart from every
// other failure, and the errno kept.

#include <sys/stat.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "platform/regular_file_read.h"
#include "tests/support/temp_home.h"

using platform::FileReadStatus;

TEST(RegularFileRead, TellsMissingFromEveryOtherFailure) {
    cvtest::TempDir dir;
    cvtest::WriteFile(dir.Sub("file"), std::string("a\0b\r\n", 5));
    cvtest::MakeDirs(dir.Sub("folder"));
    ASSERT_EQ(::mkfifo(dir.Sub("fifo").c_str(), 0600), 0);
    const struct {
        std::string path;
        FileReadStatus status;
        int error;
    } cases[] = {
        {dir.Sub("file"), FileReadStatus::Read, 0},
        {dir.Sub("missing"), FileReadStatus::Missing, ENOENT},
        {dir.Sub("missing/below"), FileReadStatus::Missing, ENOENT},
        {"", FileReadStatus::Missing, ENOENT},
        {dir.Sub("file/below"), FileReadStatus::Failed, ENOTDIR},
        {dir.Sub("folder"), FileReadStatus::Failed, EISDIR},
        // Opening a FIFO for reading would wait for a writer.
        {dir.Sub("fifo"), FileReadStatus::Failed, EINVAL},
        {"/dev/null", FileReadStatus::Failed, EINVAL},
        // A regular file whose read fails: nothing is mapped at address 0.
        {"/proc/self/mem", FileReadStatus::Failed, EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string bytes = "stale";
        const platform::FileReadResult result = platform::ReadRegularFile(c.path, bytes);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(bytes, c.status == FileReadStatus::Read ? std::string("a\0b\r\n", 5) : std::string());
    }
}

TEST(RegularFileRead, ReadsPastTheSizeTheFileShowed) {
    // /proc files show a size of 0 and still have content.
    struct stat st {};
    ASSERT_EQ(::stat("/proc/self/status", &st), 0);
    ASSERT_EQ(st.st_size, 0);
    std::string bytes;
    ASSERT_TRUE(platform::ReadRegularFile("/proc/self/status", bytes).Ok());
    EXPECT_NE(bytes.find("Name:"), std::string::npos);

    cvtest::TempDir dir;
    const std::string big(300000, 'x');
    cvtest::WriteFile(dir.Sub("big"), big);
    ASSERT_TRUE(platform::ReadRegularFile(dir.Sub("big"), bytes).Ok());
    EXPECT_EQ(bytes, big);
}
