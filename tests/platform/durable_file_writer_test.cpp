/*
 * Writes files through DurableFileWriter and CreateTempFileBeside in temporary folders and checks
 * what is on disk after success, failure and abandonment. Data goes by Write or WriteFrom into a
 * temporary file in the target's folder, and Commit renames that file to the target, which keeps
 * its old content until then. The first step that fails is kept in FailedStep and ErrorCode, and
 * later calls to Write and Commit return false. Several tests end by listing the folder, since a
 * leftover temporary file would show there.
 */
#include "platform/durable_file_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"

namespace {

using cvtest::ListDir;
using platform::DurableFileWriter;
using platform::DurableStep;
using platform::DurableWriteOptions;

// Uses lstat, so a link would be judged itself and not its target. The mask 07777 keeps the
// setuid, setgid and sticky bits too, so a stray one fails the comparison. A missing file gives 0,
// which matches none of the modes expected here.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The temporary file's name up to its attempt number: a dot file in the target's folder, with the
// process id and the tick. Tick 987 and attempt 0 end in "-987-0.tmp". The process id is the
// test's own, so the expected names hold only for files made in this process.
std::string TempPrefix(const std::string& folder, uint64_t tick) {
    return folder + "/.corvantis-" + std::to_string(::getpid()) + "-" + std::to_string(tick) + "-";
}

// Options under which Commit fails with EEXIST when the target name is taken, instead of replacing
// what is there.
DurableWriteOptions NoReplace() {
    DurableWriteOptions options;
    options.replace = false;
    return options;
}

// Sets the umask for one scope.
class ScopedUmask {
public:
    // umask returns the previous mask while setting the new one, so one call does both. The mask
    // is process-wide: files made by other threads during the scope are affected too.
    explicit ScopedUmask(mode_t mask) : m_saved(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_saved); }

private:
    mode_t m_saved;
};

TEST(TempFileBesideTest, NamesAttemptsAndFailures) {
    cvtest::TempDir dir;
    const std::string target = dir.Sub("conv.json");
    platform::TempFile first = platform::CreateTempFileBeside(target, 0600, 987);
    ASSERT_TRUE(first.fd);
    EXPECT_EQ(first.error, 0);
    EXPECT_EQ(first.path, TempPrefix(dir.Path(), 987) + "0.tmp");
    EXPECT_EQ(ModeOf(first.path), 0600u);
    // With the same tick, attempt 0 is taken by the first file, so the name moves on to attempt 1.
    platform::TempFile second = platform::CreateTempFileBeside(target, 0600, 987);
    ASSERT_TRUE(second.fd);
    EXPECT_EQ(second.path, TempPrefix(dir.Path(), 987) + "1.tmp");

    // The real tick: two quick calls either share a tick (attempt 1) or not.
    platform::TempFile a = platform::CreateTempFileBeside(target, 0600);
    platform::TempFile b = platform::CreateTempFileBeside(target, 0600);
    ASSERT_TRUE(a.fd && b.fd);
    EXPECT_NE(a.path, b.path);

    cvtest::TempDir full;
    // Takes the names of attempts 0 to 63, which is every one the function tries. It then gives up
    // with EEXIST and an empty path.
    for (int i = 0; i < 64; ++i)
        cvtest::WriteFile(TempPrefix(full.Path(), 5) + std::to_string(i) + ".tmp", "");
    platform::TempFile none = platform::CreateTempFileBeside(full.Sub("x.json"), 0600, 5);
    EXPECT_FALSE(none.fd);
    EXPECT_EQ(none.error, EEXIST);
    EXPECT_TRUE(none.path.empty());

    // A missing folder is not a taken name, so no further number is tried: the path still shows
    // attempt 0. That path is filled in although no file was made, so callers must test fd and not
    // path.
    platform::TempFile missing = platform::CreateTempFileBeside(dir.Sub("no/such/x.json"), 0600, 5);
    EXPECT_FALSE(missing.fd);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_EQ(missing.path, TempPrefix(dir.Sub("no/such"), 5) + "0.tmp");

    // Without a slash there is no folder to put the temporary file in, so the call is refused
    // before any name is built.
    platform::TempFile bare = platform::CreateTempFileBeside("file.json", 0600, 5);
    EXPECT_FALSE(bare.fd);
    EXPECT_EQ(bare.error, EINVAL);
    EXPECT_TRUE(bare.path.empty());
}

TEST(DurableFileWriterTest, ReplacesTheTargetOnlyOnCommit) {
    cvtest::TempDir dir;
    const std::string target = dir.Sub("conv.json");
    cvtest::WriteFile(target, "old");
    {
        DurableFileWriter file(target);
        ASSERT_TRUE(file.Ok());
        EXPECT_TRUE(file.Write("half", 4));
        EXPECT_EQ(ListDir(dir.Path()).size(), 2u);  // the temporary file beside it
        // Gone without a commit, as when building the text threw.
    }
    EXPECT_EQ(cvtest::ReadFile(target), "old");
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"conv.json"});

    // Both settings of durable must leave the same content, mode and listing. The fill letter
    // differs, so a second pass that left the first pass's file in place would be noticed.
    for (bool durable : {true, false}) {
        DurableWriteOptions options;
        options.durable = durable;
        DurableFileWriter file(target, options);
        const std::string big(300000, durable ? 'x' : 'y');
        // A large block in one call, then an empty write, which succeeds and adds nothing: the
        // file is 4 + 300000 bytes long.
        ASSERT_TRUE(file.Write("new ", 4) && file.Write(big.data(), big.size()) && file.Write("", 0));
        ASSERT_TRUE(file.Commit()) << static_cast<int>(file.FailedStep()) << " " << file.ErrorCode();
        EXPECT_TRUE(file.Committed());
        EXPECT_EQ(cvtest::ReadFile(target), "new " + big);
        // The mode is that of the renamed temporary file, 0600 by default, and not one carried
        // over from the file it replaced.
        EXPECT_EQ(ModeOf(target), 0600u);
        EXPECT_FALSE(file.Write("more", 4));  // committed: nothing further goes anywhere
        EXPECT_FALSE(file.Commit());
        EXPECT_EQ(cvtest::ReadFile(target), "new " + big);
        EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"conv.json"});
    }
}

TEST(DurableFileWriterTest, FailedWriteRemovesTheTemporary) {
    cvtest::TempDir dir;
    const std::string target = dir.Sub("conv.json");
    cvtest::WriteFile(target, "old");
    // A file-size limit makes the write itself fail (EFBIG) part way.
    struct rlimit saved {};
    // The limit holds for the whole process, so it is saved here and put back right after the
    // write, before the checks produce output of their own.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so raising the soft one again needs no
    // privilege.
    small.rlim_cur = 4096;
    // Going over the limit also raises SIGXFSZ, which ends the process by default. Ignored, it
    // leaves write to return EFBIG.
    void (*oldHandler)(int) = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    DurableFileWriter file(target);
    // 10000 bytes against a limit of 4096: the start of the block fits and the rest does not, so
    // the failure comes after part of the data has been written.
    const std::string big(10000, 'x');
    const bool wrote = file.Write(big.data(), big.size());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(wrote);
    EXPECT_FALSE(file.Ok());
    EXPECT_EQ(file.FailedStep(), DurableStep::Write);
    EXPECT_EQ(file.ErrorCode(), EFBIG);
    EXPECT_FALSE(file.Write("x", 1));
    EXPECT_FALSE(file.Commit());
    EXPECT_FALSE(file.Committed());
    EXPECT_EQ(file.FailedStep(), DurableStep::Write);  // the first failure is the one kept
    EXPECT_EQ(cvtest::ReadFile(target), "old");
    // The writer is still in scope here, so the temporary file was removed by the failure itself
    // and not by the destructor.
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"conv.json"});
}

TEST(DurableFileWriterTest, StepsThatFailBeforeTheTargetMoves) {
    cvtest::TempDir dir;
    // One target with its options, and the step and errno that must be reported for it.
    struct Case {
        std::string target;
        DurableWriteOptions options;
        DurableStep step;
        int code;
    };
    cvtest::MakeDirs(dir.Sub("folder"));
    cvtest::WriteFile(dir.Sub("folder/inside"), "k");
    cvtest::WriteFile(dir.Sub("taken"), "theirs");
    // The same folder gives EISDIR when replacing is allowed and EEXIST when it is not, because a
    // rename that may not replace is refused for the name being taken, whatever holds it.
    const Case cases[] = {
        {"bare.json", {}, DurableStep::NoFolder, EINVAL},
        {dir.Sub("no/such/x.json"), {}, DurableStep::Create, ENOENT},
        {dir.Sub("folder"), {}, DurableStep::Rename, EISDIR},  // a folder is never replaced
        {dir.Sub("folder"), NoReplace(), DurableStep::Rename, EEXIST},
        {dir.Sub("taken"), NoReplace(), DurableStep::Rename, EEXIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        DurableFileWriter file(c.target, c.options);
        // For NoFolder and Create the writer has failed by the time of Write, which returns false,
        // so Commit is skipped. In the Rename cases Write succeeds and Commit is what fails.
        EXPECT_FALSE(file.Write("data", 4) && file.Commit());
        EXPECT_FALSE(file.Committed());
        EXPECT_EQ(file.FailedStep(), c.step);
        EXPECT_EQ(file.ErrorCode(), c.code);
    }
    EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"folder", "taken"}));
    EXPECT_EQ(ListDir(dir.Sub("folder")), std::vector<std::string>{"inside"});
    EXPECT_EQ(cvtest::ReadFile(dir.Sub("taken")), "theirs");
    // A bare name would have landed in the working directory, outside the folder listed above.
    EXPECT_FALSE(cvtest::Exists("bare.json"));
}

TEST(DurableFileWriterTest, ANamedTemporaryFileIsMadeNewAndCanOutliveAFailedRename) {
    cvtest::TempDir dir;
    DurableWriteOptions named;
    // A name given here is used as it stands, with no process id, tick or attempt number, so there
    // is no second name to fall back on.
    named.tempPath = dir.Sub("m.gguf.part.1");
    {
        DurableFileWriter file(dir.Sub("m.gguf"), named);
        EXPECT_EQ(file.TempPath(), dir.Sub("m.gguf.part.1"));
        ASSERT_TRUE(file.Write("GGUF", 4));
        EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"m.gguf.part.1"});
        EXPECT_TRUE(file.Commit());
    }
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"m.gguf"});

    // A name that is taken is never written through, nor removed.
    cvtest::WriteFile(dir.Sub("m.gguf.part.1"), "someone else's");
    {
        DurableFileWriter file(dir.Sub("m.gguf"), named);
        // The constructor already tries to create the file, so the failure is known before any
        // Write.
        EXPECT_EQ(file.FailedStep(), DurableStep::Create);
        EXPECT_EQ(file.ErrorCode(), EEXIST);
    }
    // Read after the writer is gone: its destructor must not remove a file that it did not create.
    EXPECT_EQ(cvtest::ReadFile(dir.Sub("m.gguf.part.1")), "someone else's");
    ::unlink(dir.Sub("m.gguf.part.1").c_str());

    // Outside the target's folder the rename would be no move: refused.
    cvtest::MakeDirs(dir.Sub("other"));
    DurableWriteOptions elsewhere;
    elsewhere.tempPath = dir.Sub("other/m.tmp");
    {
        DurableFileWriter file(dir.Sub("m.gguf"), elsewhere);
        EXPECT_EQ(file.FailedStep(), DurableStep::Create);
        EXPECT_EQ(file.ErrorCode(), EINVAL);
    }
    EXPECT_TRUE(ListDir(dir.Sub("other")).empty());

    // A failed rename keeps the temporary file only when asked to.
    cvtest::MakeDirs(dir.Sub("blocked/inside"));
    // The order matters. The pass with false removes its temporary file, which frees the name for
    // the pass with true. The other way round, the kept file would make the second writer fail at
    // Create with EEXIST.
    for (const bool keep : {false, true}) {
        DurableWriteOptions options;
        options.tempPath = dir.Sub("blocked.tmp");
        options.keepTempOnRenameFailure = keep;
        {
            DurableFileWriter file(dir.Sub("blocked"), options);
            ASSERT_TRUE(file.Write("complete", 8));
            EXPECT_FALSE(file.Commit());
            EXPECT_EQ(file.FailedStep(), DurableStep::Rename);
        }
        EXPECT_EQ(cvtest::Exists(dir.Sub("blocked.tmp")), keep);
    }
    EXPECT_EQ(cvtest::ReadFile(dir.Sub("blocked.tmp")), "complete");
}

TEST(DurableFileWriterTest, NewFilesGetTheirModeAndNeverReplace) {
    cvtest::TempDir dir;
    // Holds until the end of the test: 0666 without the bits of 027 is 0640.
    ScopedUmask mask(027);
    DurableWriteOptions shared = NoReplace();
    shared.mode = 0666;
    DurableFileWriter usual(dir.Sub("usual.txt"), shared);
    ASSERT_TRUE(usual.Write("u", 1) && usual.Commit());
    EXPECT_EQ(ModeOf(dir.Sub("usual.txt")), 0640u);  // the umask applies

    DurableWriteOptions exact;
    exact.mode = 0755;
    // Under the same umask 0755 would become 0750, so finding 0755 shows that exactMode sets the
    // mode regardless of the mask. It also replaces the mode of the old script.
    exact.exactMode = true;
    cvtest::WriteFile(dir.Sub("script.sh"), "old");
    DurableFileWriter script(dir.Sub("script.sh"), exact);
    ASSERT_TRUE(script.Write("new", 3) && script.Commit());
    EXPECT_EQ(ModeOf(dir.Sub("script.sh")), 0755u);
    EXPECT_EQ(cvtest::ReadFile(dir.Sub("script.sh")), "new");

    // Two writers racing for one new name: the first to commit keeps it.
    DurableFileWriter first(dir.Sub("race.txt"), NoReplace());
    // Both writers can be open at once because each has a temporary file of its own; the target
    // name is contested only at Commit.
    DurableFileWriter second(dir.Sub("race.txt"), NoReplace());
    // The writer made second commits first, so it is the order of the commits that decides and not
    // the order of creation.
    ASSERT_TRUE(second.Write("second", 6) && first.Write("first", 5));
    EXPECT_TRUE(second.Commit());
    EXPECT_FALSE(first.Commit());
    EXPECT_EQ(first.FailedStep(), DurableStep::Rename);
    EXPECT_EQ(first.ErrorCode(), EEXIST);
    EXPECT_EQ(cvtest::ReadFile(dir.Sub("race.txt")), "second");
    EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"race.txt", "script.sh", "usual.txt"}));
}

TEST(DurableFileWriterTest, WriteFromCopiesAStreamAndReportsAFailedRead) {
    cvtest::TempDir dir;
    std::string big(300000, '\0');
    // The low byte of i * 7 runs through all 256 values, zero included, before it repeats; i = 37
    // gives 259, stored as 3. A copy that stopped at a zero byte or shifted a block would differ.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    cvtest::WriteFile(dir.Sub("source.bin"), big);
    {
        const platform::UniqueFd in(::open(dir.Sub("source.bin").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(in);
        DurableFileWriter file(dir.Sub("copy.bin"));
        // Write and WriteFrom add to the same temporary file in call order, so the stream follows
        // "head".
        ASSERT_TRUE(file.Write("head", 4) && file.WriteFrom(in.Get()) && file.Commit());
        EXPECT_EQ(cvtest::ReadFile(dir.Sub("copy.bin")), "head" + big);
    }
    // A folder opened for reading fails its first read (EISDIR).
    const platform::UniqueFd folder(::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    DurableFileWriter file(dir.Sub("copy.bin"));
    EXPECT_FALSE(file.WriteFrom(folder.Get()));
    EXPECT_EQ(file.FailedStep(), DurableStep::Read);
    EXPECT_EQ(file.ErrorCode(), EISDIR);
    EXPECT_FALSE(file.Commit());
    // The target still holds what the first writer committed: a failed read discards the new file
    // and leaves the old one alone.
    EXPECT_EQ(cvtest::ReadFile(dir.Sub("copy.bin")), "head" + big);
    EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"copy.bin", "source.bin"}));
}

}  // namespace
