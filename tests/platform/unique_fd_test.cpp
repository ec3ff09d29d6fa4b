/*
 * Checks an owner of file descriptors against the kernel's own view: after moves, a release, a
 * reset and closes it asks whether the raw number is still open, and it passes data through a pipe
 * held by two owners.
 */
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFdTest, OwnsExactlyOnce) {
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        platform::UniqueFd first(raw);
        platform::UniqueFd second(std::move(first));
        EXPECT_FALSE(first.Valid());
        EXPECT_EQ(second.Get(), raw);
        platform::UniqueFd third;
        third = std::move(second);
        EXPECT_EQ(third.Get(), raw);
        EXPECT_TRUE(IsOpen(raw));
    }
    EXPECT_FALSE(IsOpen(raw));  // closed once, by the last owner

    raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        platform::UniqueFd owner(raw);
        EXPECT_EQ(owner.Release(), raw);
        EXPECT_FALSE(owner);
    }
    EXPECT_TRUE(IsOpen(raw));  // released: the caller owns it again

    platform::UniqueFd owner(raw);
    // Opened while raw is still open, so the two numbers differ and the checks after Reset can
    // tell them apart.
    const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    owner.Reset(other);
    EXPECT_FALSE(IsOpen(raw));
    EXPECT_TRUE(IsOpen(other));
    EXPECT_TRUE(owner.Close());
    EXPECT_FALSE(IsOpen(other));
    EXPECT_EQ(owner.Get(), -1);
    EXPECT_TRUE(owner.Close());  // nothing open: nothing to report
}

TEST(UniqueFdTest, CloseReportsAFailure) {
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    // Nothing may be opened between this close and stale.Close(): the kernel hands out the lowest
    // free number, so the stale owner would close someone else's file.
    ASSERT_EQ(::close(raw), 0);
    platform::UniqueFd stale(raw);  // already gone behind its back
    errno = 0;
    EXPECT_FALSE(stale.Close());
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(stale.Valid());
}

TEST(UniqueFdTest, PipeEndsCarryDataAndCloseOnExec) {
    platform::UniqueFd readEnd, writeEnd;
    ASSERT_TRUE(platform::MakePipe(readEnd, writeEnd));
    EXPECT_TRUE(::fcntl(readEnd.Get(), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(writeEnd.Get(), F_GETFD) & FD_CLOEXEC);
    ASSERT_EQ(::write(writeEnd.Get(), "ab", 2), 2);
    // Closes the write end; while it stayed open the second read would block instead of returning
    // 0.
    writeEnd.Reset();
    char buffer[4] = {};
    EXPECT_EQ(::read(readEnd.Get(), buffer, sizeof buffer), 2);
    EXPECT_EQ(::read(readEnd.Get(), buffer, sizeof buffer), 0);  // the writer is gone: end of data
    EXPECT_EQ(std::string(buffer, 2), "ab");
}

}  // namespace
