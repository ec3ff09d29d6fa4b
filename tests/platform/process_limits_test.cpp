/*
 * Checks two spawn options by asking the kernel what took effect: the memory limit, read from the
 * child's own /proc/self/limits, and the stdin pipe size, read back with fcntl. In both tests the
 * child's output is collected with ReadAll before Wait, so a child is never left blocked on a full
 * pipe while the parent waits for it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process.h"

namespace {

// Returns at end of file, which comes only once every write end of the pipe is closed. An
// interrupted read is retried; another error ends the loop and returns what was read so far.
std::string ReadAll(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// The child's own "Max data size" line of /proc/self/limits, as printed.
std::string ChildDataLimitLine(unsigned long long limit) {
    platform::SpawnOptions options;
    options.argv = {"grep", "Max data size", "/proc/self/limits"};
    options.stdoutMode = platform::ChildStdio::Pipe;
    options.memoryLimitBytes = limit;
    platform::ChildProcess child;
    std::string error;
    // The failure text is returned in place of the line, so the expectations in the test print it.
    if (!child.Spawn(options, &error)) return "spawn failed: " + error;
    std::string line = ReadAll(child.StdoutFd());
    child.Wait(-1);
    return line;
}

TEST(ProcessLimitsTest, MemoryLimitIsTheChildsDataLimitAndNotOurs) {
    struct rlimit before;
    ASSERT_EQ(::getrlimit(RLIMIT_DATA, &before), 0);
    const unsigned long long limit = 2147483648ULL;
    // An unprivileged process cannot raise its hard limit, so the child could not be given 2 GiB
    // here.
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max < limit)
        GTEST_SKIP() << "this shell's own hard data limit is below 2 GiB";
    const std::string line = ChildDataLimitLine(limit);
    std::istringstream words(line);
    std::string max, data, size, soft, hard;
    // The line reads like "Max data size 2147483648 2147483648 bytes": three words of name, then
    // the soft and the hard limit.
    words >> max >> data >> size >> soft >> hard;
    EXPECT_EQ(soft, std::to_string(limit)) << line;
    EXPECT_EQ(hard, std::to_string(limit)) << line;

    // Without a limit the child keeps ours, and ours is untouched.
    const std::string plain = ChildDataLimitLine(0);
    EXPECT_EQ(plain.find(std::to_string(limit)), std::string::npos) << plain;
    struct rlimit after;
    ASSERT_EQ(::getrlimit(RLIMIT_DATA, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_cur);
    EXPECT_EQ(after.rlim_max, before.rlim_max);
}

// The largest pipe an unprivileged process may ask for.
int PipeMaxSize() {
    std::ifstream in("/proc/sys/fs/pipe-max-size");
    // Stays 0 if the file cannot be read, which then fails the ASSERT_GE in the test.
    int size = 0;
    in >> size;
    return size;
}

TEST(ProcessLimitsTest, StdinPipeGetsTheSizeAskedForAndARefusalStillStarts) {
    const int allowed = PipeMaxSize();
    // A power of two, since the kernel rounds pipe sizes up to one; another number would read back
    // larger than asked.
    const int asked = 262144;
    ASSERT_GE(allowed, asked);
    struct Case {
        int asked;
        int expected;  // 0: whatever the system chose, the child still runs
    };
    const Case cases[] = {{asked, asked}, {allowed * 4, 0}, {0, 0}};
    for (const Case& c : cases) {
        platform::SpawnOptions options;
        options.argv = {"cat"};
        options.stdinMode = platform::ChildStdio::Pipe;
        options.stdoutMode = platform::ChildStdio::Pipe;
        options.stdinPipeSize = c.asked;
        platform::ChildProcess child;
        std::string error;
        ASSERT_TRUE(child.Spawn(options, &error)) << c.asked << ": " << error;
        const int size = ::fcntl(child.StdinFd(), F_GETPIPE_SZ);
        if (c.expected > 0) {
            EXPECT_EQ(size, c.expected) << c.asked;
        }
        ASSERT_TRUE(child.WriteStdin("ok", 2));
        // cat ends only at the end of its input, so without this close ReadAll would wait forever.
        child.CloseStdin();
        EXPECT_EQ(ReadAll(child.StdoutFd()), "ok") << c.asked;
        child.Wait(-1);
    }
}

}  // namespace
