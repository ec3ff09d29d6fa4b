#include "platform/launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/support/temp_home.h"
#include "tests/support/xdg_open_standin.h"

namespace {

using namespace std::chrono_literals;

// The one argument xdg-open was called with, or what it got instead.
std::vector<std::string> OnlyCall(const cvtest::XdgOpenStandin& xdg) {
    // Waits for the record, as the call under test may return before xdg-open has run. "no call"
    // makes a timeout readable in the failed comparison.
    if (!xdg.WaitForCalls(1)) return {"no call"};
    return xdg.Calls().at(0);
}

// The whole argument list expected: the program's name and exactly one argument.
std::vector<std::string> Launched(const std::string& argument) {
    return {"xdg-open", argument};
}

TEST(LauncherTest, OpensThePathAsOneArgument) {
    cvtest::XdgOpenStandin xdg;
    cvtest::TempDir dir;
    // Spaces, quotes, a semicolon and $(x) would be split or expanded by a shell, so an unchanged
    // argument shows that none came between.
    std::string path = dir.Sub("a \"quoted\" name; $(x).txt");
    cvtest::WriteFile(path, "x");
    std::string error;
    ASSERT_TRUE(platform::OpenWithDefaultApp(path, &error)) << error;
    EXPECT_EQ(OnlyCall(xdg), Launched(path));
}

TEST(LauncherTest, RelativePathsBecomeAbsolute) {
    cvtest::XdgOpenStandin xdg;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    std::string error;
    // xdg-open would take a leading dash for an option; with the working directory in front the
    // argument begins with a slash. No such file exists, and the launch still succeeds.
    ASSERT_TRUE(platform::OpenWithDefaultApp("-looks-like-an-option", &error)) << error;
    EXPECT_EQ(OnlyCall(xdg), Launched(std::string(cwd) + "/-looks-like-an-option"));
}

TEST(LauncherTest, WebAddressesGoAsTheyAre) {
    cvtest::XdgOpenStandin xdg;
    std::string error;
    // A relative path would get the working directory in front; an address with a scheme must not.
    ASSERT_TRUE(platform::OpenWithDefaultApp("https://example.test/keys?a=1", &error)) << error;
    EXPECT_EQ(OnlyCall(xdg), Launched("https://example.test/keys?a=1"));
}

TEST(LauncherTest, ShowInFolderOpensTheContainingFolder) {
    cvtest::XdgOpenStandin xdg;
    cvtest::TempDir dir;
    std::string error;
    // Neither "sub" nor the file has been created: the folder is worked out from the text of the
    // path.
    ASSERT_TRUE(platform::ShowInFolder(dir.Sub("sub/file.txt"), &error)) << error;
    EXPECT_EQ(OnlyCall(xdg), Launched(dir.Sub("sub")));
    // The parent of a top-level name is "/" and not empty, a slash at the end is ignored, and a
    // name without a folder gives an empty string.
    EXPECT_EQ(platform::ContainingFolder("/x"), "/");
    EXPECT_EQ(platform::ContainingFolder("/a/b/"), "/a");
    EXPECT_EQ(platform::ContainingFolder("x"), "");
}

TEST(LauncherTest, MissingXdgOpenIsASentence) {
    const char* old = std::getenv("PATH");
    std::string saved = old ? old : "";
    // With an empty folder as the whole PATH, the search for xdg-open finds nothing.
    cvtest::TempDir empty;
    ::setenv("PATH", empty.Path().c_str(), 1);
    std::string error;
    EXPECT_FALSE(platform::OpenWithDefaultApp("/tmp/x.txt", &error));
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_NE(error.find("xdg-open"), std::string::npos) << error;
    EXPECT_NE(error.find("xdg-utils"), std::string::npos) << error;
}

// The state letter of a process in /proc ('Z' for a zombie), or 0 when it
// is gone.
char ProcessState(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    // The program name stands in parentheses and may itself contain spaces or ")", so the last ")"
    // is the one that ends it, and the state follows one space later. In "12 (a) b) S 1" the last
    // ")" is at 8 and the state at 10.
    const size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : 0;
}

TEST(LaunchWithShellTest, PassesTheAbsolutePathAsOneArgumentAndWaitsForTheAnswer) {
    cvtest::XdgOpenStandin standin;
    cvtest::TempDir dir;
    const std::string name = "Q3 report; $(rm -rf x) \"quoted\".pdf";
    cvtest::WriteFile(dir.Sub(name), "%PDF");
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // The name is relative, so it leads to the file only while this is the working directory.
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    const std::string failure = platform::LaunchWithShell(name);
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(failure, "");
    // Recorded before the call returned: the launch waited for xdg-open.
    const auto calls = standin.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"xdg-open", dir.Sub(name)}));
    ASSERT_EQ(standin.Pids().size(), 1u);
    // 0 means that the process has no entry left, so its exit was collected. 'Z' would mean that
    // it had ended with nobody waiting for it.
    EXPECT_EQ(ProcessState(standin.Pids()[0]), 0) << "xdg-open was left unreaped";
}

TEST(LaunchWithShellTest, ExitCodesBecomeSentences) {
    // 0 is success and gives no text. Codes without a sentence of their own, 1 and 77 here, share
    // a general one that names the code.
    const struct {
        int code;
        std::string text;
    } cases[] = {
        {0, ""},
        {1, "Launch failed (xdg-open exit code 1)."},
        {2, "File not found at launch time."},
        {3,
         "No application is associated with this file type. Open it manually from the file manager or set a "
         "default app."},
        {4, "File association is incomplete or invalid."},
        {5, "Access denied."},
        {77, "Launch failed (xdg-open exit code 77)."},
    };
    cvtest::TempDir dir;
    cvtest::WriteFile(dir.Sub("a.pdf"), "x");
    for (const auto& c : cases) {
        cvtest::XdgOpenStandin standin;
        standin.ExitWith(c.code);
        EXPECT_EQ(platform::LaunchWithShell(dir.Sub("a.pdf")), c.text) << c.code;
        EXPECT_EQ(platform::LaunchExitText(c.code), c.text);
        EXPECT_EQ(standin.Calls().size(), 1u) << c.code;
    }
}

TEST(LaunchWithShellTest, AnXdgOpenStillRunningAfterTheBoundIsALaunchAndIsReapedLater) {
    cvtest::XdgOpenStandin standin;
    standin.SleepBeforeExit("4");
    cvtest::TempDir dir;
    cvtest::WriteFile(dir.Sub("song.mp3"), "x");
    EXPECT_EQ(platform::LaunchWithShell(dir.Sub("song.mp3"), 50), "");
    ASSERT_EQ(standin.Pids().size(), 1u);
    const int pid = standin.Pids()[0];
    const char running = ProcessState(pid);
    EXPECT_TRUE(running != 0 && running != 'Z') << "the call waited for xdg-open to end";
    // Once it ends, something reaps it: no zombie stays behind.
    char state = running;
    // Up to 600 rounds of 100 ms, about a minute, but the loop ends as soon as the process is
    // gone. The long limit costs time only when the test fails.
    for (int i = 0; i < 600 && state != 0; ++i) {
        std::this_thread::sleep_for(100ms);
        state = ProcessState(pid);
    }
    EXPECT_EQ(state, 0) << "xdg-open stayed a zombie";
}

TEST(LaunchWithShellTest, MissingXdgOpenNamesTheProgramAndItsPackage) {
    const char* old = std::getenv("PATH");
    std::string saved = old ? old : "";
    cvtest::TempDir empty;
    ::setenv("PATH", empty.Path().c_str(), 1);
    const std::string failure = platform::LaunchWithShell("/tmp/x.pdf");
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_NE(failure.find("xdg-open was not found"), std::string::npos) << failure;
    EXPECT_NE(failure.find("xdg-utils"), std::string::npos) << failure;
}

}  // namespace
