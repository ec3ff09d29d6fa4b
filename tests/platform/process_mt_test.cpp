/*
 * Starts real programs through platform::ChildProcess and checks the whole life of a child:
 * arguments, environment, pipes, exit status, signals, start failures and cleanup. Options builds
 * the common setup with stdout piped, and tests adjust the result before Spawn. Where a test needs
 * the full output, ReadAll drains the pipe before Wait collects the status. The last test covers
 * the program lookup, which starts nothing.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "platform/process.h"
#include "tests/support/temp_home.h"
#include "tests/support/child_output.h"

namespace {

using namespace std::chrono_literals;

// Blocks until every holder of the write end has closed it, so it suits only children that finish
// by themselves or whose stdin has been closed.
std::string ReadAll(int fd) {
    std::string out;
    char buf[4096];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Polls for up to about 5 seconds (500 rounds of 10 ms), because a grandchild is not our child and
// cannot be waited for.
bool WaitGone(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        if (cvtest::ProcessGone(pid)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

platform::SpawnOptions Options(std::vector<std::string> argv) {
    platform::SpawnOptions options;
    options.argv = std::move(argv);
    options.stdoutMode = platform::ChildStdio::Pipe;
    return options;
}

TEST(ProcessTest, ArgumentsStayWholeAndOutputIsPiped) {
    platform::ChildProcess child;
    std::string error;
    // printf repeats its format for each argument, so every pair of brackets shows one argument as
    // the child received it. The empty one must arrive as [], and nothing may be expanded as a
    // shell would do.
    ASSERT_TRUE(child.Spawn(Options({"printf", "[%s]", "a \"quoted\" arg", "it's $HOME; `x` *", ""}), &error))
        << error;
    EXPECT_EQ(ReadAll(child.StdoutFd()), "[a \"quoted\" arg][it's $HOME; `x` *][]");
    ASSERT_TRUE(child.Wait(10000));
    EXPECT_TRUE(child.Exited());
    EXPECT_EQ(child.ExitCode(), 0);
}

TEST(ProcessTest, ExitCodeSignalAndWaitTimeout) {
    platform::ChildProcess seven;
    std::string error;
    ASSERT_TRUE(seven.Spawn(Options({"/bin/sh", "-c", "exit 7"}), &error)) << error;
    ASSERT_TRUE(seven.Wait(10000));
    EXPECT_TRUE(seven.Exited());
    EXPECT_EQ(seven.ExitCode(), 7);
    EXPECT_FALSE(seven.IsRunning());

    platform::ChildProcess sleeper;
    ASSERT_TRUE(sleeper.Spawn(Options({"sleep", "30"}), &error)) << error;
    // A wait that times out returns false and leaves the child as it was, so it can still be
    // signalled and waited for afterwards.
    EXPECT_FALSE(sleeper.Wait(50));
    EXPECT_TRUE(sleeper.IsRunning());
    EXPECT_TRUE(sleeper.KillProcessGroup(SIGTERM));
    ASSERT_TRUE(sleeper.Wait(10000));
    EXPECT_TRUE(sleeper.Signaled());
    EXPECT_EQ(sleeper.TermSignal(), SIGTERM);
}

TEST(ProcessTest, KillProcessGroupReachesGrandchildren) {
    platform::ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.Spawn(Options({"/bin/sh", "-c", "sleep 60 & echo $!; wait"}), &error)) << error;
    // Read byte by byte up to the newline: the shell and its sleep keep stdout open for a minute,
    // so ReadAll would not return in time.
    std::string line;
    char c;
    while (::read(child.StdoutFd(), &c, 1) == 1 && c != '\n') line.push_back(c);
    pid_t grandchild = std::stoi(line);
    // The child leads a group of its own, whose id is its pid, and the grandchild inherits it.
    // That is why one group kill reaches both and spares the test process.
    EXPECT_EQ(::getpgid(grandchild), child.Pid());
    EXPECT_EQ(::getpgid(child.Pid()), child.Pid());
    EXPECT_TRUE(child.KillProcessGroup());
    ASSERT_TRUE(child.Wait(10000));
    EXPECT_EQ(child.TermSignal(), SIGKILL);
    EXPECT_TRUE(WaitGone(grandchild));
}

TEST(ProcessTest, WorkingFolderEnvironmentAndStdin) {
    cvtest::TempDir dir;
    platform::SpawnOptions options =
        Options({"/bin/sh", "-c", "pwd; echo \"$CV_ONE|$PATH\"; cat; echo err >&2"});
    options.workingDir = dir.Path();
    options.extraEnv = {{"CV_ONE", "1 2"}, {"PATH", "/usr/bin:/bin"}};
    options.stdinMode = platform::ChildStdio::Pipe;
    // Both streams share one pipe, so "err" arrives after everything the script wrote before it,
    // and a single ReadAll sees the order.
    options.stderrToStdout = true;
    platform::ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.Spawn(options, &error)) << error;
    ASSERT_TRUE(child.WriteStdin("from stdin\n", 11));
    // The script's cat copies stdin until end of file; without the close it would never reach the
    // last echo.
    child.CloseStdin();
    EXPECT_EQ(ReadAll(child.StdoutFd()), dir.Path() + "\n1 2|/usr/bin:/bin\nfrom stdin\nerr\n");
    ASSERT_TRUE(child.Wait(10000));
    EXPECT_EQ(child.ExitCode(), 0);
}

TEST(ProcessTest, SeparateStderrPipe) {
    platform::SpawnOptions options = Options({"/bin/sh", "-c", "echo out; echo err >&2"});
    options.stderrMode = platform::ChildStdio::Pipe;
    platform::ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.Spawn(options, &error)) << error;
    // Reading one pipe to its end before the other works only because the stderr output is tiny. A
    // child that filled the stderr pipe would block with stdout still open, and this read would
    // hang.
    EXPECT_EQ(ReadAll(child.StdoutFd()), "out\n");
    EXPECT_EQ(ReadAll(child.StderrFd()), "err\n");
    EXPECT_TRUE(child.Wait(10000));
}

TEST(ProcessTest, WritingToAChildThatLeftDoesNotRaiseSigpipe) {
    platform::SpawnOptions options = Options({"/bin/sh", "-c", "exit 0"});
    options.stdinMode = platform::ChildStdio::Pipe;
    platform::ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.Spawn(options, &error)) << error;
    // Waiting first makes sure the read end of stdin is gone, so the write must fail. A SIGPIPE
    // with its default action would end the whole test program, not just this test.
    ASSERT_TRUE(child.Wait(10000));
    std::string data(1 << 16, 'x');
    EXPECT_FALSE(child.WriteStdin(data.data(), data.size()));
}

TEST(ProcessTest, InheritedDescriptorsAreClosed) {
    cvtest::TempDir dir;
    // Deliberately inheritable.
    int leaked = ::open(dir.Path().c_str(), O_RDONLY);
    // Above the three standard descriptors, so a leaked copy would show up as an extra line in the
    // listing.
    ASSERT_GE(leaked, 3);
    platform::ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.Spawn(Options({"/bin/sh", "-c", "ls /proc/$$/fd"}), &error)) << error;
    std::string listing = ReadAll(child.StdoutFd());
    ::close(leaked);
    ASSERT_TRUE(child.Wait(10000));
    EXPECT_EQ(listing, "0\n1\n2\n");
}

// Each failure must make Spawn return false, and the first three also check the message: the
// quoted program name, the folder, or a general start error. An empty argument list is refused
// too.
TEST(ProcessTest, StartFailuresAreSentences) {
    cvtest::TempDir dir;
    std::string error;
    {
        platform::ChildProcess child;
        EXPECT_FALSE(child.Spawn(Options({"corvantis-no-such-program"}), &error));
        EXPECT_NE(error.find("\"corvantis-no-such-program\""), std::string::npos) << error;
        EXPECT_FALSE(child.Started());
    }
    {
        platform::ChildProcess child;
        platform::SpawnOptions options = Options({"/bin/true"});
        options.workingDir = dir.Sub("missing");
        EXPECT_FALSE(child.Spawn(options, &error));
        EXPECT_NE(error.find("in the folder"), std::string::npos) << error;
    }
    {
        // Executable bit set but not a runnable file: exec itself fails.
        cvtest::WriteFile(dir.Sub("bad"),
                          "\x7F"
                          "ELF garbage");
        ::chmod(dir.Sub("bad").c_str(), 0755);
        platform::ChildProcess child;
        EXPECT_FALSE(child.Spawn(Options({dir.Sub("bad")}), &error));
        EXPECT_NE(error.find("Could not start"), std::string::npos) << error;
    }
    platform::ChildProcess empty;
    EXPECT_FALSE(empty.Spawn(Options({}), &error));
}

TEST(ProcessTest, ChildDiesWithTheSpawningThread) {
    platform::ChildProcess child;
    std::string error;
    bool ok = false;
    std::thread spawner([&] { ok = child.Spawn(Options({"sleep", "30"}), &error); });
    // The child is killed when the thread that spawned it ends, even though the process and the
    // ChildProcess object live on. So a long-lived child has to be spawned from a thread that
    // outlasts it. The join also makes ok and error readable here.
    spawner.join();
    ASSERT_TRUE(ok) << error;
    ASSERT_TRUE(child.Wait(10000));
    EXPECT_EQ(child.TermSignal(), SIGKILL);
}

TEST(ProcessTest, DestructorKillsAndReaps) {
    pid_t pid;
    {
        platform::ChildProcess child;
        std::string error;
        ASSERT_TRUE(child.Spawn(Options({"sleep", "30"}), &error)) << error;
        // Copied out because the object is gone after the block. Signal 0 only tests for existence
        // and still succeeds on a zombie, so the failing kill below proves that the destructor
        // also reaped.
        pid = child.Pid();
    }
    EXPECT_NE(::kill(pid, 0), 0);  // reaped, not a zombie
}

TEST(ProcessTest, FindProgramOrder) {
    cvtest::TempDir dir;
    cvtest::WriteFile(dir.Sub("one/tool"), "#!/bin/sh\n");
    cvtest::WriteFile(dir.Sub("two/tool"), "#!/bin/sh\n");
    cvtest::WriteFile(dir.Sub("noexec/tool"), "#!/bin/sh\n");
    cvtest::MakeDirs(dir.Sub("isdir/tool"));
    ::chmod(dir.Sub("one/tool").c_str(), 0755);
    ::chmod(dir.Sub("two/tool").c_str(), 0755);
    ::chmod(dir.Sub("noexec/tool").c_str(), 0644);
    // Folders are tried in the order given: the file without the executable bit and the directory
    // named tool are passed over, and "two" wins because it stands before "one".
    EXPECT_EQ(
        platform::FindProgram("tool", {dir.Sub("noexec"), dir.Sub("isdir"), dir.Sub("two"), dir.Sub("one")}),
        dir.Sub("two/tool"));
    EXPECT_EQ(platform::FindProgram("tool", {dir.Sub("noexec")}), "");
    // With no folders given sh is still found, so the lookup does not end with the list.
    EXPECT_EQ(platform::FindProgram("sh", {}).empty(), false);
    // A name that holds a path is taken as it is, but must still be executable, as the next check
    // shows.
    EXPECT_EQ(platform::FindProgram(dir.Sub("one/tool"), {}), dir.Sub("one/tool"));
    EXPECT_EQ(platform::FindProgram(dir.Sub("noexec/tool"), {}), "");
    EXPECT_EQ(platform::FindProgram("", {}), "");
    EXPECT_FALSE(platform::ExecutableDir().empty());
}

}  // namespace
