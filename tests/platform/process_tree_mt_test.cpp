// Output into a given descriptor, watching a child's end without reaping it,
// finding and killing the processes a child started, and the refusals that
// keep a signal from reaching everyone.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "platform/process.h"
#include "platform/unique_fd.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace {

using namespace std::chrono_literals;

// Compares the pid alone and ignores the start time, which is enough while the process is known to
// be running.
bool Contains(const std::vector<platform::ProcessIdentity>& list, pid_t pid) {
    for (const platform::ProcessIdentity& p : list)
        if (p.pid == pid) return true;
    return false;
}

// Gives 0 while the file is missing or still empty, so callers can poll until the value is
// positive.
pid_t ReadPid(const std::string& path) {
    std::ifstream in(path);
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}

}  // namespace

TEST(ProcessTree, OutputGoesToTheGivenDescriptorAndTheParentKeepsIts) {
    cvtest::TempDir dir;
    const std::string log = dir.Sub("out.log");
    // O_CLOEXEC closes this descriptor in the child at exec; the child writes through its own copy
    // on stdout.
    platform::UniqueFd fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    platform::ChildProcess child;
    platform::SpawnOptions options;
    options.argv = {"sh", "-c", "echo to-out; echo to-err >&2"};
    options.stdoutMode = platform::ChildStdio::Fd;
    options.stdoutFd = fd.Get();
    // Sends stderr to the same file, so both lines land there in the order the script wrote them.
    options.stderrToStdout = true;
    std::string error;
    ASSERT_TRUE(child.Spawn(options, &error)) << error;
    ASSERT_TRUE(child.Wait(10000));
    EXPECT_EQ(cvtest::ReadFile(log), "to-out\nto-err\n");
    // F_GETFD fails on a closed descriptor, so this shows that Spawn did not take ownership of the
    // one it was lent.
    EXPECT_NE(::fcntl(fd.Get(), F_GETFD), -1);  // still ours

    platform::ChildProcess bad;
    options.stdoutFd = -1;
    EXPECT_FALSE(bad.Spawn(options, &error));
    // The reason stays available as an errno even though no child exists.
    EXPECT_EQ(bad.SpawnErrno(), EBADF);
}

// Covers both kinds of ending and then a watch on a child that is still running. An exit gives its
// own code; a signal gives 128 plus its number, so SIGSEGV, 11 on Linux, reads as 139.
TEST(ProcessTree, AWatcherSeesTheEndWithoutReapingAndSignalDeathIs128Plus) {
    struct Case {
        const char* script;
        int code;
    } cases[] = {{"exit 3", 3}, {"kill -SEGV $$", 128 + SIGSEGV}};
    for (const Case& c : cases) {
        platform::ChildProcess child;
        platform::SpawnOptions options;
        options.argv = {"sh", "-c", c.script};
        std::string error;
        ASSERT_TRUE(child.Spawn(options, &error)) << error;
        platform::ExitWatch watch(child);
        ASSERT_TRUE(watch.Valid());
        // A value no case expects, so a watch that returned true without writing the code would be
        // caught.
        int code = -99;
        ASSERT_TRUE(cvtest::WaitUntil([&] { return watch.Ended(&code); }, 10s,
                                      cvtest::WhileWaiting::LeaveEventsQueued))
            << c.script;
        EXPECT_EQ(code, c.code) << c.script;
        // Not reaped: the owner still finds it and collects the status.
        EXPECT_TRUE(child.HasEnded());
        // HasEnded only looks. The status stays with the kernel until the owner's Wait collects
        // it, and until then the pid cannot be reused.
        EXPECT_FALSE(child.Reaped());
        ASSERT_TRUE(child.Wait(1000));
        EXPECT_TRUE(child.Reaped());
    }

    platform::ChildProcess running;
    platform::SpawnOptions options;
    options.argv = {"sleep", "30"};
    std::string error;
    ASSERT_TRUE(running.Spawn(options, &error)) << error;
    platform::ExitWatch watch(running);
    int code = 0;
    // False means still running. After the kill and the Wait below, the same watch has to give
    // true.
    EXPECT_FALSE(watch.Ended(&code));
    EXPECT_FALSE(running.HasEnded());
    EXPECT_TRUE(running.KillProcessGroup(SIGKILL));
    ASSERT_TRUE(running.Wait(5000));
    // Reaped by its owner: the watch reports it ended, status unknown.
    EXPECT_TRUE(watch.Ended(&code));
    EXPECT_EQ(code, -1);
    // The group id may belong to someone else now.
    EXPECT_FALSE(running.KillProcessGroup(SIGKILL));
}

// A process that calls setsid leaves the group but keeps its parent, so the walk over parents
// finds it while the group list does not.
TEST(ProcessTree, DescendantsAreFoundAlsoWhenTheyLeaveTheGroup) {
    cvtest::TempDir dir;
    platform::ChildProcess child;
    platform::SpawnOptions options;
    // The inner shell leaves the group (its own session) and sleeps.
    options.argv = {"sh", "-c",
                    "setsid sh -c 'echo $$ > " + dir.Sub("escaped.pid") + "; exec sleep 60' & sleep 60"};
    std::string error;
    ASSERT_TRUE(child.Spawn(options, &error)) << error;
    ASSERT_TRUE(cvtest::WaitUntil([&] { return ReadPid(dir.Sub("escaped.pid")) > 0; }, 10s,
                                  cvtest::WhileWaiting::LeaveEventsQueued));
    // The inner shell wrote its own pid and then used exec, which keeps the pid, so this number
    // now belongs to the sleep.
    const pid_t escaped = ReadPid(dir.Sub("escaped.pid"));
    std::vector<platform::ProcessIdentity> tree;
    ASSERT_TRUE(cvtest::WaitUntil(
        [&] {
            tree = platform::ListDescendants(child.Pid());
            return Contains(tree, escaped);
        },
        10s, cvtest::WhileWaiting::LeaveEventsQueued));
    // Taken while the tree still stands: once the child dies, the escaped process gets another
    // parent and can no longer be found from child.Pid(). The identity pairs the pid with a start
    // time, so a later process that reuses the pid is not mistaken for it.
    platform::ProcessIdentity escapedId;
    for (const platform::ProcessIdentity& p : tree)
        if (p.pid == escaped) escapedId = p;
    EXPECT_TRUE(platform::ProcessAlive(escapedId));
    const std::vector<pid_t> group = platform::ListProcessGroup(child.Pid());
    EXPECT_EQ(std::count(group.begin(), group.end(), escaped), 0);

    // The group kill misses it; a kill by identity does not.
    ASSERT_TRUE(child.KillProcessGroup(SIGKILL));
    ASSERT_TRUE(child.Wait(5000));
    EXPECT_TRUE(platform::ProcessAlive(escapedId));
    EXPECT_TRUE(platform::SignalProcess(escaped, SIGKILL));
    // Polled because a signal is delivered asynchronously, so the process may still show for a
    // moment after SignalProcess returns.
    EXPECT_TRUE(cvtest::WaitUntil([&] { return !platform::ProcessAlive(escapedId); }, 5s,
                                  cvtest::WhileWaiting::LeaveEventsQueued));

    // A stale identity (same pid, other start time) is not alive.
    platform::ProcessIdentity self{::getpid(), 0};
    EXPECT_FALSE(platform::ProcessAlive(self));
}

TEST(ProcessTree, SignalsToPidOneOrLessAreRefused) {
    // To kill(), 0 means the caller's own group and -1 every process it may signal, and a group
    // kill of 1 turns into that same -1. The tests send signal 0, which delivers nothing, so a
    // refusal that stopped working would fail here without killing anything.
    for (pid_t pid : {0, -1, 1, -5}) {
        EXPECT_FALSE(platform::KillProcessGroup(pid, 0)) << pid;
        EXPECT_FALSE(platform::SignalProcess(pid, 0)) << pid;
        EXPECT_TRUE(platform::ListDescendants(pid).empty()) << pid;
    }
    // Never spawned, so it has no group to signal and must refuse as well.
    platform::ChildProcess never;
    EXPECT_FALSE(never.KillProcessGroup(SIGKILL));
}

TEST(ProcessTree, RandomTokensAreHexAndDiffer) {
    const std::string a = platform::RandomHexToken(32);
    const std::string b = platform::RandomHexToken(32);
    // The argument counts bytes, and each byte becomes two hex digits: 32 give 64.
    ASSERT_EQ(a.size(), 64u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
    EXPECT_FALSE(platform::CanLoadLibrary("libcorvantis-no-such-library.so.9"));
    EXPECT_TRUE(platform::CanLoadLibrary("libc.so.6"));
}
