/*
 * Runs small shell scripts as children with stdout and stderr piped, and checks what
 * platform::PipeReaders keeps, cuts and counts. ReadChild does the whole round for a test: it
 * spawns the child, reads until both streams end or a deadline passes, copies the results into a
 * ChildRead, then kills and reaps. The last test skips processes and calls TrimCutUtf8Tail on
 * literal strings.
 */
#include "platform/pipe_readers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "platform/process.h"

namespace {

using namespace std::chrono_literals;
using Clock = platform::PipeReaders::Clock;

struct ChildRead {
    std::string out, err;
    bool outCut = false, errCut = false, ended = false;
    size_t seen = 0;
};

ChildRead ReadChild(const std::string& script, size_t keep, std::chrono::milliseconds limit = 20s) {
    platform::ChildProcess child;
    platform::SpawnOptions options;
    options.argv = {"sh", "-c", script};
    options.stdoutMode = platform::ChildStdio::Pipe;
    options.stderrMode = platform::ChildStdio::Pipe;
    std::string error;
    EXPECT_TRUE(child.Spawn(options, &error)) << error;
    ChildRead run;
    // Declared before the reader so that it is destroyed after it: the callback holds a reference
    // to this counter.
    std::atomic<size_t> seen{0};
    platform::PipeReaders reader(child.StdoutFd(), child.StderrFd(), keep,
                                 [&](const char*, size_t size) { seen += size; });
    run.ended = reader.WaitUntil(Clock::now() + limit);
    run.out = reader.TakeStdout();
    run.err = reader.TakeStderr();
    run.outCut = reader.StdoutTruncated();
    run.errCut = reader.StderrTruncated();
    run.seen = seen.load();
    // Has to come before Wait, because a reaped child's group can no longer be signalled. It also
    // ends a background process that outlived the shell, such as the sleep in the deadline test.
    child.KillProcessGroup();
    child.Wait(-1);
    return run;
}

TEST(PipeReaders, KeepsTheCapOfEachStreamAndDrainsTheRest) {
    // 3 MiB on stdout would block a child whose reader stopped at the cap.
    ChildRead run = ReadChild("head -c 3145728 /dev/zero; printf 'tail' >&2", 1048576);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.out.size(), 1048576u);
    EXPECT_TRUE(run.outCut);
    EXPECT_EQ(run.err, "tail");
    EXPECT_FALSE(run.errCut);
    // The callback counts bytes of both streams, including those dropped past the cap.
    EXPECT_EQ(run.seen, 3145728u + 4u);
}

TEST(PipeReaders, CutKeepsWholeCharactersOnlyWhenCut) {
    // "é" is two bytes: a cap of 4 falls inside the second one.
    ChildRead cut = ReadChild("printf 'a\\303\\251\\303\\251b'", 4);
    EXPECT_EQ(cut.out, "a\xc3\xa9");
    EXPECT_TRUE(cut.outCut);
    // Uncut text is kept as it came, even ending in a broken byte.
    ChildRead whole = ReadChild("printf 'a\\303'", 8);
    EXPECT_EQ(whole.out, "a\xc3");
    EXPECT_FALSE(whole.outCut);
}

TEST(PipeReaders, DeadlineReturnsWhileAPipeStaysOpen) {
    // The background sleep keeps both write ends open after sh printed.
    ChildRead run = ReadChild("printf x; sleep 30 & exit 0", 16, 300ms);
    EXPECT_FALSE(run.ended);
    EXPECT_EQ(run.out, "x");
}

// The lead byte tells how many bytes a character needs: e2 wants three, so e2 82 goes and e2 82 ac
// stays.
TEST(TrimCutUtf8Tail, RemovesOnlyAnIncompleteLastCharacter) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"a\xc3", "a"},
        {"a\xe2\x82", "a"},
        {"a\xe2\x82\xac", "a\xe2\x82\xac"},
        {"\xf0\x9f\x98", ""},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        platform::TrimCutUtf8Tail(text);
        EXPECT_EQ(text, c.out) << c.in.size();
    }
}

}  // namespace
