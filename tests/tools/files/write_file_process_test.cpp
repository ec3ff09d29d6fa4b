// The write tools as other programs see them: the Python check with no
// interpreter or a hanging one, and the system calls a write makes.

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/support/child_output.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"
#include "tools/core/tool_context.h"
#include "tools/files/python_syntax_check.h"
#include "tools/files/write_file_tool.h"

namespace {

const char* const kBrokenPython = "broken.py\nx = 1\nprint((x)\n";

TEST(WritePythonCheck, WithNoInterpreterOnPathTheFileIsWritten) {
    cvtest::TempDir dir;
    cvtest::MakeDirs(dir.Sub("empty-bin"));
    cvtest::MakeDirs(dir.Sub("work"));
    ToolContext context;
    context.workingDir = dir.Sub("work");
    FileToolResult result;
    {
        cvtest::ScopedEnv path("PATH", dir.Sub("empty-bin"));
        const ScopedSyntaxCheckInterpreters fromPath({"python3"});
        result = RunWriteFileTool(kBrokenPython, context, false, false);
    }
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.chips.at(0), "created");
    EXPECT_EQ(cvtest::ReadFile(dir.Sub("work/broken.py")), "x = 1\nprint((x)\n");
}

TEST(WritePythonCheck, AHangingInterpreterIsKilledAndTheFileIsWritten) {
    // Orphans of the fake come back to us, so a survivor would be listed.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    cvtest::TempDir dir;
    ToolContext context;
    context.workingDir = dir.Path();
    FileToolResult result;
    {
        cvtest::ScopedEnv path("PATH", CV_SOURCE_DIR "/tests/support/hanging_python");
        const ScopedSyntaxCheckInterpreters fromPath({"python3"});
        result = RunWriteFileTool(kBrokenPython, context, true, false);
    }
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.chips.at(0), "overwritten");
    EXPECT_TRUE(cvtest::Exists(dir.Sub("broken.py")));
    EXPECT_TRUE(platform::ListDescendants(::getpid()).empty());
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Run by the traced child only (it asks for disabled tests): one write into
// a sub-folder.
TEST(WriteUnderTrace, DISABLED_Child) {
    const char* folder = std::getenv("CV_TRACED_WRITE_DIR");
    ASSERT_NE(folder, nullptr);
    ToolContext context;
    context.workingDir = folder;
    const FileToolResult result = RunWriteFileTool("sub/traced.txt\ntraced", context, false, false);
    ASSERT_EQ(result.error, "");
}

std::vector<std::string> LinesWith(const std::string& log, const std::vector<std::string>& parts) {
    std::vector<std::string> found;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        bool all = true;
        for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
        if (all) found.push_back(line);
    }
    return found;
}

TEST(WriteUnderTrace, OpensWithoutFollowingLinksAndRenamesWithoutReplacing) {
    const std::string strace = platform::FindProgram("strace", {"/usr/bin"});
    ASSERT_FALSE(strace.empty()) << "strace is missing: scripts/deps installs it";
    cvtest::TempDir dir;
    cvtest::MakeDirs(dir.Sub("work/sub"));
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);

    platform::SpawnOptions options;
    options.argv = {strace,
                    "-f",
                    "-o",
                    dir.Sub("trace.log"),
                    "-e",
                    "trace=openat,openat2,renameat,renameat2,linkat",
                    self,
                    "--gtest_filter=WriteUnderTrace.DISABLED_Child",
                    "--gtest_also_run_disabled_tests"};
    options.extraEnv = {{"CV_TRACED_WRITE_DIR", dir.Sub("work")}};
    const cvtest::ChildOutput run = cvtest::RunCollectingOutput(options, std::chrono::seconds(60));
    ASSERT_EQ(run.exitCode, 0) << run.stdoutText << run.stderrText;
    ASSERT_NE(run.stdoutText.find("[  PASSED  ] 1 test"), std::string::npos) << run.stdoutText;
    ASSERT_EQ(cvtest::ReadFile(dir.Sub("work/sub/traced.txt")), "traced\n");
    const std::string log = cvtest::ReadFile(dir.Sub("trace.log"));

    // The folder below the root: openat2 refusing links and escapes, or, on
    // a kernel without it, an O_NOFOLLOW open.
    const auto beneath = LinesWith(log, {"openat2(", "\"sub\"", "RESOLVE_NO_SYMLINKS", "RESOLVE_BENEATH"});
    const auto noFollow = LinesWith(log, {"openat(", "\"sub\"", "O_NOFOLLOW"});
    const bool openat2Worked = !beneath.empty() && beneath[0].find("ENOSYS") == std::string::npos;
    EXPECT_TRUE(openat2Worked || !noFollow.empty()) << log;
    // The staged file: created exclusively beside the target, by its leaf.
    EXPECT_FALSE(LinesWith(log, {"\".corvantis-", "O_EXCL", "O_NOFOLLOW"}).empty()) << log;
    // The commit: a rename that cannot replace, relative to the held folder.
    EXPECT_FALSE(
        LinesWith(log, {"renameat2(", "\".corvantis-", "\"traced.txt\"", "RENAME_NOREPLACE", "= 0"}).empty())
        << log;
    EXPECT_TRUE(LinesWith(log, {"renameat(", "traced.txt"}).empty()) << log;
}

}  // namespace
