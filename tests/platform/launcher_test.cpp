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

// Puts a stand-in xdg-open first on PATH that records its arguments, one per
// line, then restores PATH.
class FakeXdgOpen {
public:
    FakeXdgOpen() {
        const char* path = std::getenv("PATH");
        m_hadPath = path != nullptr;
        if (path) m_oldPath = path;
        m_log = m_dir.Sub("args.log");
        cvtest::WriteFile(m_dir.Sub("bin/xdg-open"),
                          "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>\\n' \"$a\"; done > \"" + m_log +
                              ".part\"\nmv \"" + m_log + ".part\" \"" + m_log + "\"\n");
        ::chmod(m_dir.Sub("bin/xdg-open").c_str(), 0755);
        ::setenv("PATH", (m_dir.Sub("bin") + ":/usr/bin:/bin").c_str(), 1);
    }
    ~FakeXdgOpen() {
        if (m_hadPath)
            ::setenv("PATH", m_oldPath.c_str(), 1);
        else
            ::unsetenv("PATH");
    }
    std::string WaitForArgs() {
        for (int i = 0; i < 500 && !cvtest::Exists(m_log); ++i) std::this_thread::sleep_for(10ms);
        return cvtest::ReadFile(m_log);
    }
    cvtest::TempDir m_dir;

private:
    std::string m_log;
    bool m_hadPath = false;
    std::string m_oldPath;
};

TEST(LauncherTest, OpensThePathAsOneArgument) {
    FakeXdgOpen fake;
    std::string path = fake.m_dir.Sub("a \"quoted\" name; $(x).txt");
    cvtest::WriteFile(path, "x");
    std::string error;
    ASSERT_TRUE(platform::OpenWithDefaultApp(path, &error)) << error;
    EXPECT_EQ(fake.WaitForArgs(), "<" + path + ">\n");
}

TEST(LauncherTest, RelativePathsBecomeAbsolute) {
    FakeXdgOpen fake;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    std::string error;
    ASSERT_TRUE(platform::OpenWithDefaultApp("-looks-like-an-option", &error)) << error;
    EXPECT_EQ(fake.WaitForArgs(), "<" + std::string(cwd) + "/-looks-like-an-option>\n");
}

TEST(LauncherTest, WebAddressesGoAsTheyAre) {
    FakeXdgOpen fake;
    std::string error;
    ASSERT_TRUE(platform::OpenWithDefaultApp("https://example.test/keys?a=1", &error)) << error;
    EXPECT_EQ(fake.WaitForArgs(), "<https://example.test/keys?a=1>\n");
}

TEST(LauncherTest, ShowInFolderOpensTheContainingFolder) {
    FakeXdgOpen fake;
    std::string error;
    ASSERT_TRUE(platform::ShowInFolder(fake.m_dir.Sub("sub/file.txt"), &error)) << error;
    EXPECT_EQ(fake.WaitForArgs(), "<" + fake.m_dir.Sub("sub") + ">\n");
    EXPECT_EQ(platform::ContainingFolder("/x"), "/");
    EXPECT_EQ(platform::ContainingFolder("/a/b/"), "/a");
    EXPECT_EQ(platform::ContainingFolder("x"), "");
}

TEST(LauncherTest, MissingXdgOpenIsASentence) {
    const char* old = std::getenv("PATH");
    std::string saved = old ? old : "";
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
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    const std::string failure = platform::LaunchWithShell(name);
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(failure, "");
    // Recorded before the call returned: the launch waited for xdg-open.
    const auto calls = standin.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"xdg-open", dir.Sub(name)}));
    ASSERT_EQ(standin.Pids().size(), 1u);
    EXPECT_EQ(ProcessState(standin.Pids()[0]), 0) << "xdg-open was left unreaped";
}

TEST(LaunchWithShellTest, ExitCodesBecomeSentences) {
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
