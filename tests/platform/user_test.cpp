/*
 * Checks how the user's login name, home and runtime folder are found, changing environment
 * variables to force each fallback, and that debug text reaches standard error with a line end.
 */
#include "platform/user.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/temp_home.h"

namespace {

// Puts one variable back when the scope ends. m_had keeps an unset variable apart from one set to
// an empty text, so an unset one is removed again rather than set.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : m_name(name) {
        const char* v = std::getenv(name);
        m_had = v != nullptr;
        if (v) m_value = v;
    }
    ~EnvGuard() {
        if (m_had)
            ::setenv(m_name.c_str(), m_value.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    bool m_had = false;
    std::string m_value;
};

TEST(UserTest, LoginNameAndHome) {
    struct passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(platform::LoginName(), pw->pw_name);

    cvtest::TempHome home;
    EXPECT_EQ(platform::HomeDir(), home.Path());
    // Declared after home, so HOME is restored before the temporary home is torn down.
    EnvGuard guard("HOME");
    ::unsetenv("HOME");
    EXPECT_EQ(platform::HomeDir(), pw->pw_dir);
}

TEST(UserTest, RuntimeDirPrefersAPrivateXdgFolder) {
    cvtest::TempHome home;
    EXPECT_EQ(platform::RuntimeDir(), home.Sub("run"));

    std::string fallback = "/tmp/corvantis-" + std::to_string(::geteuid());
    // A folder others can write is not a runtime folder.
    ::chmod(home.Sub("run").c_str(), 0777);
    EXPECT_EQ(platform::RuntimeDir(), fallback);

    ::setenv("XDG_RUNTIME_DIR", "relative/run", 1);
    EXPECT_EQ(platform::RuntimeDir(), fallback);

    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(platform::RuntimeDir(), fallback);
    struct stat st;
    // lstat does not follow links, so a link in place of the folder would fail the check.
    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(UserTest, DebugOutputGoesToStandardError) {
    testing::internal::CaptureStderr();
    platform::DebugOutput("log: could not open the log");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "log: could not open the log\n");
}

}  // namespace
