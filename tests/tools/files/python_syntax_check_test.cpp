// A Python file is compiled, never run, and only a compiler report of a
// syntax error stops it; a missing or hanging interpreter lets it through.

#include <sys/prctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/support/temp_home.h"
#include "tools/files/python_syntax_check.h"

namespace {

// Runs the syntax check on small files in a temporary folder and looks at two results: whether the
// script may go on, and the message that comes with it. A test may replace the interpreters and
// the waiting time through the options to bring about a failed start or a timeout. The last test
// leaves the interpreter out and feeds the output collector directly, because its limit depends on
// exact byte positions.
TEST(PythonSyntaxCheck, UnbalancedParenthesisFailsWithTheCompilerLines) {
    cvtest::TempDir dir;
    const std::string path = dir.Sub("broken.py");
    cvtest::WriteFile(path, "x = 1\nprint((x)\n");
    const SyntaxCheckResult result = RunPythonSyntaxCheck(path);
    EXPECT_FALSE(result.passed);
    EXPECT_NE(result.message.find("SyntaxError"), std::string::npos) << result.message;
    EXPECT_NE(result.message.find(path), std::string::npos) << result.message;
    // Only the exception's own lines: no traceback.
    EXPECT_EQ(result.message.find("Traceback"), std::string::npos) << result.message;
    // The script must remain the only entry, so compiling may not leave a __pycache__ folder
    // beside it.
    EXPECT_EQ(cvtest::ListDir(dir.Path()), std::vector<std::string>{"broken.py"});
}

TEST(PythonSyntaxCheck, CompilesWithoutRunning) {
    cvtest::TempDir dir;
    const std::string path = dir.Sub("imports.py");
    const std::string marker = dir.Sub("ran");
    // Compiling does not look up modules, so the unknown import goes unnoticed. A run would stop
    // there with an error, and the open call would create the marker file.
    cvtest::WriteFile(path, "import no_such_module_4711\nopen(" + std::string("'") + marker + "','w')\n");
    const SyntaxCheckResult result = RunPythonSyntaxCheck(path);
    EXPECT_TRUE(result.passed);
    EXPECT_EQ(result.message, "");
    EXPECT_FALSE(cvtest::Exists(marker));
}

TEST(PythonSyntaxCheck, IndentationAndTabErrorsFail) {
    cvtest::TempDir dir;
    const std::string path = dir.Sub("indent.py");
    cvtest::WriteFile(path, "if True:\nprint(1)\n");
    const SyntaxCheckResult result = RunPythonSyntaxCheck(path);
    EXPECT_FALSE(result.passed);
    // Python derives IndentationError from SyntaxError, so it has to stop the script too, although
    // the message carries the other name.
    EXPECT_NE(result.message.find("IndentationError"), std::string::npos) << result.message;
}

TEST(PythonSyntaxCheck, FailureOtherThanSyntaxPassesWithTheOutput) {
    cvtest::TempDir dir;
    // The interpreter starts and fails, but not over syntax. The script is let through and the
    // output is kept in the message.
    const SyntaxCheckResult result = RunPythonSyntaxCheck(dir.Sub("missing.py"));
    EXPECT_TRUE(result.passed);
    EXPECT_NE(result.message.find("FileNotFoundError"), std::string::npos) << result.message;
}

TEST(PythonSyntaxCheck, NoInterpreterPassesWithOneNotePerCandidate) {
    cvtest::TempDir dir;
    const std::string path = dir.Sub("broken.py");
    // The code is broken on purpose: a pass can then come only from no interpreter having started,
    // not from a successful compile.
    cvtest::WriteFile(path, "print((\n");
    SyntaxCheckOptions options;
    // One bare name, to be looked up, and one full path that does not exist. Both end in ENOENT,
    // and the notes keep the order of the list.
    options.interpreters = {"cv-no-such-python-a", dir.Sub("cv-no-such-python-b")};
    const SyntaxCheckResult result = RunPythonSyntaxCheck(path, options);
    EXPECT_TRUE(result.passed);
    EXPECT_EQ(result.message,
              "Could not start syntax check with cv-no-such-python-a (error 2, ENOENT).\n"
              "Could not start syntax check with " +
                  dir.Sub("cv-no-such-python-b") + " (error 2, ENOENT).\n");
}

TEST(PythonSyntaxCheck, HangingInterpreterIsKilledWithItsGroupAndPasses) {
    // Orphans of the fake come back to us, so a survivor would be listed.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    cvtest::TempDir dir;
    const std::string path = dir.Sub("fine.py");
    cvtest::WriteFile(path, "print((\n");
    SyntaxCheckOptions options;
    const std::string hanging = CV_SOURCE_DIR "/tests/support/hanging_python/python3";
    options.interpreters = {hanging};
    options.waitMs = 500;
    const SyntaxCheckResult result = RunPythonSyntaxCheck(path, options);
    EXPECT_TRUE(result.passed);
    EXPECT_EQ(result.message, "Python syntax check timed out; not treated as a syntax failure.");
    EXPECT_TRUE(platform::ListDescendants(::getpid()).empty());
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(PythonSyntaxCheck, EmptyPathFails) {
    const SyntaxCheckResult result = RunPythonSyntaxCheck("");
    // Unlike a missing interpreter, an empty path leaves nothing to check and counts as a failure.
    EXPECT_FALSE(result.passed);
    EXPECT_EQ(result.message, "Path conversion failed during Python syntax check.");
}

TEST(PythonSyntaxCheckOutput, CapCutsOnACharacterBoundaryAndMarksOnce) {
    const std::string marker = "\n[... syntax-check output truncated ...]\n";
    struct Case {
        size_t before;
        std::string block;
        size_t kept;  // bytes of the text kept before the marker
    };
    // The two-byte character after cap - 1 bytes would end one past the cap, so it is dropped
    // whole. After cap - 2 it fits exactly and only the "!" goes. The three-byte one after cap - 2
    // would again end one past, so neither of the two free bytes is used.
    const Case cases[] = {
        {kSyntaxCheckOutputCap - 1, "\xC3\xA9", kSyntaxCheckOutputCap - 1},  // é would cross the cap
        {kSyntaxCheckOutputCap - 2, "\xC3\xA9!", kSyntaxCheckOutputCap},     // é fits, "!" crosses
        {kSyntaxCheckOutputCap - 2, "\xE2\x82\xAC", kSyntaxCheckOutputCap - 2},
        {0, std::string(kSyntaxCheckOutputCap + 10, 'b'), kSyntaxCheckOutputCap},
    };
    for (const Case& c : cases) {
        std::string collected(c.before, 'a');
        EXPECT_FALSE(AppendSyntaxCheckOutput(collected, c.block.data(), c.block.size()));
        // The marker is added on top of the kept text, so the collected size may exceed the cap by
        // the marker's length.
        ASSERT_EQ(collected.size(), c.kept + marker.size()) << c.before;
        EXPECT_EQ(collected.substr(c.kept), marker);
        // Later blocks are read and dropped.
        EXPECT_FALSE(AppendSyntaxCheckOutput(collected, "more", 4));
        // An unchanged size shows that a later block adds neither text nor a second marker.
        EXPECT_EQ(collected.size(), c.kept + marker.size());
    }
    std::string small = "abc";
    EXPECT_TRUE(AppendSyntaxCheckOutput(small, "def", 3));
    EXPECT_EQ(small, "abcdef");
}

}  // namespace
