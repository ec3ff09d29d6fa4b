/*
 * Checks how the application's folders are located, created, overridden and migrated. Tests that
 * touch the disk start with a TempHome, set overrides or lay out old folders, and then call the
 * function under test; the conversation path test works on strings alone. Overrides pass through
 * the config, so they must be written before EnsureAppFolders() runs. That call both creates
 * missing folders and moves old ones, and several tests check what it leaves alone.
 */
#include "app/app_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include <sys/stat.h>

#include <wx/fileconf.h>

#include "app/app_config.h"
#include "tests/support/temp_home.h"

namespace {

// Yields only the permission bits, or -1 if the path is missing, so one comparison with 0700
// checks both existence and access.
int ModeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

// Stores the key directly, and the flush puts it on disk before the folder functions look it up.
void WriteWorkspaceOverride(const std::string& path) {
    auto config = OpenConfig();
    config->Write("WorkspaceFolderOverride", wxString::FromUTF8(path));
    config->Flush();
}

}  // namespace

TEST(AppFolders, DataFoldersLieUnderXdgDataHome) {
    cvtest::TempHome home;
    const std::string data = home.Sub(".local/share/Corvantis");
    const struct {
        std::function<std::string()> fn;
        std::string expected;
    } cases[] = {
        {GetUserDataDir, data},
        {GetDefaultModelsDir, data + "/models"},
        {GetLogsDir, data + "/logs"},
        {GetCacheDir, data + "/cache"},
        {GetKvSlotsDir, data + "/cache/kvslots"},
        {GetConversationsDir, data + "/conversations"},
    };
    // This loop must run before the checks below, because its GetConversationsDir call is what
    // creates that folder. GetLogsDir runs here too, yet leaves nothing behind.
    for (const auto& c : cases) EXPECT_EQ(c.fn(), c.expected);
    // Only the conversations folder is created on request.
    EXPECT_EQ(ModeOf(data + "/conversations"), 0700);
    EXPECT_FALSE(cvtest::Exists(data + "/logs"));
}

TEST(AppFolders, UserRootFollowsProfileThenHome) {
    cvtest::TempHome home;
    const struct {
        const char* profile;  // nullptr: unset
        std::string expected;
    } cases[] = {
        {"/srv/profile", "/srv/profile/Corvantis"},
        {"/srv/profile/", "/srv/profile/Corvantis"},
        {"", home.Sub("Corvantis")},
        {nullptr, home.Sub("Corvantis")},
    };
    // Empty and unset profiles both fall back to home, and a trailing slash must not produce a
    // double one. The null row needs unsetenv, since setenv requires a real string.
    for (const auto& c : cases) {
        if (c.profile)
            ::setenv("USERPROFILE", c.profile, 1);
        else
            ::unsetenv("USERPROFILE");
        EXPECT_EQ(GetUserRootDir(), c.expected) << (c.profile ? c.profile : "(unset)");
        EXPECT_EQ(GetWorkspaceRoot(), c.expected);
    }
    // Asking for a root must not create it, even after several calls.
    EXPECT_FALSE(cvtest::Exists("/srv/profile/Corvantis"));
}

TEST(AppFolders, OverridesReadBackAndEmptyClears) {
    cvtest::TempHome home;
    EXPECT_EQ(ReadModelsFolderOverride(), "");
    WriteModelsFolderOverride(home.Sub("my models"));
    EXPECT_EQ(ReadModelsFolderOverride(), home.Sub("my models"));
    WriteModelsFolderOverride("");
    EXPECT_EQ(ReadModelsFolderOverride(), "");
    // With the override cleared, the default models folder is created, while the path that was
    // stored earlier is ignored.
    EnsureAppFolders();
    EXPECT_TRUE(cvtest::Exists(GetDefaultModelsDir()));
    EXPECT_FALSE(cvtest::Exists(home.Sub("my models")));

    EXPECT_EQ(GetDefaultSharedWorkspace(), home.Sub("Corvantis/Shared/Workspace"));
    // Has to come before the workspace override is written, as it shows the fallback to the
    // default.
    EXPECT_EQ(GetEffectiveSharedWorkspace(), GetDefaultSharedWorkspace());
    WriteWorkspaceOverride(home.Sub("work"));
    EXPECT_EQ(ReadWorkspaceFolderOverride(), home.Sub("work"));
    EXPECT_EQ(GetEffectiveSharedWorkspace(), home.Sub("work"));
}

TEST(AppFolders, EnsureAppFoldersCreatesUserOnlyTree) {
    cvtest::TempHome home;
    EnsureAppFolders();
    const std::string data = home.Sub(".local/share/Corvantis");
    // Parents are listed as well as leaves, so an intermediate folder created with looser
    // permissions is caught: cache is checked as well as cache/kvslots.
    for (const std::string& dir :
         {data, data + "/models", data + "/logs", data + "/config", data + "/conversations", data + "/cache",
          data + "/cache/kvslots", home.Sub("Corvantis"), home.Sub("Corvantis/Shared"),
          home.Sub("Corvantis/Shared/Workspace")})
        EXPECT_EQ(ModeOf(dir), 0700) << dir;
    EnsureAppFolders();  // idempotent
    EXPECT_EQ(ModeOf(data + "/cache/kvslots"), 0700);
}

TEST(AppFolders, EnsureAppFoldersHonoursOverridesAndMovesNothing) {
    cvtest::TempHome home;
    WriteModelsFolderOverride(home.Sub("models elsewhere"));
    WriteWorkspaceOverride(home.Sub("work"));
    // An old-style folder that would normally move under Shared. With a workspace override set, it
    // has to stay where it is.
    cvtest::WriteFile(home.Sub("Corvantis/Documents/a.txt"), "a");
    EnsureAppFolders();
    EXPECT_EQ(ModeOf(home.Sub("models elsewhere")), 0700);
    EXPECT_FALSE(cvtest::Exists(GetDefaultModelsDir()));
    EXPECT_EQ(ModeOf(home.Sub("work")), 0700);
    // Covers two things at once: the default workspace is not created, and no migration has made
    // Shared as a destination.
    EXPECT_FALSE(cvtest::Exists(home.Sub("Corvantis/Shared")));
    EXPECT_TRUE(cvtest::Exists(home.Sub("Corvantis/Documents/a.txt")));
}

TEST(AppFolders, MigrationMovesOldFoldersUnderShared) {
    cvtest::TempHome home;
    const std::string root = home.Sub("Corvantis");
    cvtest::WriteFile(root + "/Documents/report.txt", "moved");
    cvtest::WriteFile(root + "/Web Pages/page.html", "moved too");
    // Has no content, but unlike Downloads below it has a counterpart under Shared that must exist
    // afterwards.
    cvtest::MakeDirs(root + "/Workspace");
    // Both exist: neither is touched.
    cvtest::WriteFile(root + "/PDFs/old.pdf", "old");
    cvtest::WriteFile(root + "/Shared/PDFs/new.pdf", "new");
    // Left empty on purpose, because only an empty Downloads is expected to disappear.
    cvtest::MakeDirs(root + "/Downloads");
    // A folder name the migration does not handle, so it must stay in the root with its file.
    cvtest::WriteFile(root + "/Unrelated/x.txt", "x");

    EnsureAppFolders();

    EXPECT_EQ(cvtest::ReadFile(root + "/Shared/Documents/report.txt"), "moved");
    EXPECT_EQ(cvtest::ReadFile(root + "/Shared/Web Pages/page.html"), "moved too");
    EXPECT_FALSE(cvtest::Exists(root + "/Documents"));
    EXPECT_FALSE(cvtest::Exists(root + "/Web Pages"));
    // Depends on migration running before the default workspace is created. Otherwise both folders
    // would exist, and the rule shown with PDFs would leave the old one in place.
    EXPECT_FALSE(cvtest::Exists(root + "/Workspace"));
    EXPECT_TRUE(cvtest::Exists(root + "/Shared/Workspace"));
    EXPECT_EQ(cvtest::ReadFile(root + "/PDFs/old.pdf"), "old");
    EXPECT_EQ(cvtest::ReadFile(root + "/Shared/PDFs/new.pdf"), "new");
    EXPECT_FALSE(cvtest::Exists(root + "/Shared/PDFs/old.pdf"));
    EXPECT_FALSE(cvtest::Exists(root + "/Downloads"));
    EXPECT_TRUE(cvtest::Exists(root + "/Unrelated/x.txt"));
}

TEST(AppFolders, DownloadsWithContentStays) {
    cvtest::TempHome home;
    const std::string root = home.Sub("Corvantis");
    // A hidden file of zero length is enough to count as content, so the folder must be kept.
    cvtest::WriteFile(root + "/Downloads/.partial", "");
    MigrateWorkspaceFolders();
    EXPECT_TRUE(cvtest::Exists(root + "/Downloads/.partial"));
}

// A match needs a last component of Workspace in any letter case, with trailing slashes ignored,
// inside a recognised conversation folder. For conv + "/workspace//" the slashes and the last
// component are dropped, leaving conv. Under Chats the folder name must end in an id such as
// 1a2b3c4d, while the Workflows row passes with a chat_ prefix and no id. Anything else gives an
// empty string.
TEST(AppFolders, ConversationWorkspaceDir) {
    const std::string chats = "/home/u/Corvantis/Chats";
    const std::string conv = chats + "/2024-05-01_trip-plans_1a2b3c4d";
    const struct {
        std::string in;
        std::string expected;
    } cases[] = {
        {conv + "/Workspace", conv},
        {conv + "/workspace//", conv},
        {conv + "/WORKSPACE", conv},
        {"/home/u/Corvantis/chats/2024-05-01_trip-plans_1a2b3c4d/Workspace",
         "/home/u/Corvantis/chats/2024-05-01_trip-plans_1a2b3c4d"},
        {"/home/u/Corvantis/Workflows/chat_Old Stuff/Workspace",
         "/home/u/Corvantis/Workflows/chat_Old Stuff"},
        {"Chats/2024-05-01_1a2b3c4d/Workspace", "Chats/2024-05-01_1a2b3c4d"},
        {"", ""},
        {conv, ""},
        {conv + "/Workspace/src", ""},
        {chats + "/trip-plans/Workspace", ""},                   // no id in the folder name
        {chats + "/2024-05-01_trip-plans_notes/Workspace", ""},  // dated, but no id
        {"/home/u/Corvantis/Shared/2024-05-01_x_1a2b3c4d/Workspace", ""},
        {"2024-05-01_x_1a2b3c4d/Workspace", ""},
        {"/Workspace", ""},
        // A backslash is an ordinary file-name character, not a separator.
        {"/home/u/Corvantis\\Chats\\2024-05-01_x_1a2b3c4d\\Workspace", ""},
    };
    // No TempHome is needed, since the answers come from the text of the path and these folders
    // need not exist.
    for (const auto& c : cases) EXPECT_EQ(GetConversationWorkspaceDir(c.in), c.expected) << c.in;
}

TEST(AppFolders, ResolveWorkspacePathUsesConversationOrShared) {
    cvtest::TempHome home;
    const std::string conv = home.Sub("Corvantis/Chats/2024-05-01_1a2b3c4d");
    EXPECT_EQ(ResolveWorkspacePath("", "ToolOutputs"), home.Sub("Corvantis/Shared/ToolOutputs"));
    EXPECT_EQ(ResolveWorkspacePath(home.Sub("elsewhere"), "PDFs"), home.Sub("Corvantis/Shared/PDFs"));
    // The subfolder becomes a sibling of Workspace, not a child. An empty or unrelated workspace,
    // as in the two calls above, falls back to Shared.
    EXPECT_EQ(ResolveWorkspacePath(conv + "/Workspace", "Filled Forms"), conv + "/Filled Forms");
    // Resolving creates nothing, so a caller that wants to write there cannot rely on the folder
    // being present.
    EXPECT_FALSE(cvtest::Exists(home.Sub("Corvantis")));
}
