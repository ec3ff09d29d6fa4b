/*
 * Checks that the "system" theme follows the desktop's light or dark appearance. One test compares
 * it with the appearance of the running process. The other starts this executable again for each
 * GTK theme, filtered to that same test; a variable in the environment tells the new run which
 * palette to expect, and its exit status and output come back to the parent.
 */
#include "app/theme_data.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <wx/settings.h>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace {

constexpr const char* kExpectVariable = "CV_EXPECT_SYSTEM_PALETTE";
// The same name with "=" added, for matching and building environment entries; the two constants
// must change together.
constexpr char kExpectPrefix[] = "CV_EXPECT_SYSTEM_PALETTE=";

wxColour Rgb(unsigned rgb) {
    return wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// Runs this test alone in a new process of this executable, with `extra`
// added to the environment; returns its exit status and output.
int RunSelf(const std::string& test, const std::vector<std::string>& extra, std::string& output) {
    std::vector<std::string> env;
    // Inherited entries for both variables are dropped, because with duplicates getenv could find
    // the old value before the added one.
    for (char** entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, "GTK_THEME=", 10) != 0 &&
            std::strncmp(*entry, kExpectPrefix, sizeof kExpectPrefix - 1) != 0)
            env.push_back(*entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    // These pointers lead into the strings of env, which must not change until the process has
    // been started.
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + test;
    char* argv[] = {exe.data(), filter.data(), nullptr};

    int fds[2];
    // Close-on-exec keeps both pipe ends out of the new program, while the copies made by dup2 for
    // its output stay open.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed first, or the read loop would not see the end of the
    // output.
    close(fds[1]);
    char buffer[4096];
    ssize_t n = 0;
    while (spawned == 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, n);
    close(fds[0]);
    if (spawned != 0) return -1;
    int status = 0;
    // Waiting comes after the output is drained, since a child blocked on a full pipe could not
    // exit.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(ThemeDataSystem, FollowsTheDesktopAppearance) {
    const bool dark = wxSystemSettings::GetAppearance().IsDark();
    const ThemeData theme = ThemeByName("system");
    EXPECT_EQ(theme.name, "system");
    // The second argument is true for a light appearance, hence the negation.
    const ThemeData expected = ThemeByNameWithAppearance("system", !dark);
    for (int i = 0; i < ThemeData::kColourCount; ++i) EXPECT_EQ(theme.Colour(i), expected.Colour(i)) << i;
}

// GTK reads GTK_THEME when it starts, so each desktop setting gets a process
// of its own: this test runs itself again, and the run with the variable set
// checks the palette.
TEST(ThemeDataSystem, GtkDarkAndLightThemesGiveTheDarkAndLightPalettes) {
    // The new run takes this branch and returns, which keeps it from starting further processes.
    if (const char* expect = std::getenv(kExpectVariable)) {
        const ThemeData theme = ThemeByName("system");
        EXPECT_EQ(theme.name, "system");
        if (std::string(expect) == "dark") {
            EXPECT_EQ(theme.background, Rgb(0x0E1621));
            EXPECT_EQ(theme.assistantName, Rgb(0xF5F5F5));
        } else {
            EXPECT_EQ(theme.background, Rgb(0xFFFFFF));
            EXPECT_EQ(theme.assistantName, Rgb(0x0E6934));
        }
        return;
    }
    const struct {
        const char* gtkTheme;
        const char* palette;
    } cases[] = {{"Adwaita:dark", "dark"}, {"Adwaita", "light"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gtkTheme);
        std::string output;
        const int status =
            RunSelf("ThemeDataSystem.GtkDarkAndLightThemesGiveTheDarkAndLightPalettes",
                    {"GTK_THEME=" + std::string(c.gtkTheme), kExpectPrefix + std::string(c.palette)}, output);
        EXPECT_EQ(status, 0) << output;
        // A filter that matches nothing can also exit with 0, so the summary must report one
        // passed test. The name passed above must follow any renaming of this test.
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    }
}
