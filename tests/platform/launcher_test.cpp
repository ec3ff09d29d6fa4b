#include "platform/launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/support/temp_home.h"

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

}  // namespace
