#include "settings/update_installer.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/temp_home.h"

TEST(UpdateInstaller, FolderLivesInTheUsersOwnCache) {
    cvtest::TempHome home;
    const std::string expected = home.Sub(".cache/Corvantis/Corvantis_Update");  // ASCII
    EXPECT_EQ(UpdateInstaller::UpdateFolderUtf8(), expected);
    EXPECT_EQ(UpdateInstaller::UpdateFolder(), std::wstring(expected.begin(), expected.end()));
    // Asking for the path creates nothing.
    EXPECT_FALSE(cvtest::Exists(UpdateInstaller::UpdateFolderUtf8()));
}

TEST(UpdateInstaller, CleanupKeepsInstallLogAndNonEmptyFolders) {
    cvtest::TempHome home;
    const std::string folder = UpdateInstaller::UpdateFolderUtf8();
    cvtest::WriteFile(folder + "/install.log", "log");
    cvtest::WriteFile(folder + "/Install.log", "other case");
    cvtest::WriteFile(folder + "/Corvantis_Setup_v1.2.123.1.exe", "exe");
    cvtest::WriteFile(folder + "/Corvantis_Setup_v1.2.123.2.part", "part");
    cvtest::WriteFile(folder + "/.hidden", "h");
    cvtest::MakeDirs(folder + "/empty");
    cvtest::WriteFile(folder + "/full/inner.txt", "keep");
    cvtest::WriteFile(home.Sub("outside.txt"), "outside");
    ASSERT_EQ(::symlink(home.Sub("outside.txt").c_str(), (folder + "/link").c_str()), 0);

    UpdateInstaller::CleanupUpdateFolder();

    EXPECT_EQ(cvtest::ReadFile(folder + "/install.log"), "log");
    EXPECT_FALSE(cvtest::Exists(folder + "/Install.log"));
    EXPECT_FALSE(cvtest::Exists(folder + "/Corvantis_Setup_v1.2.123.1.exe"));
    EXPECT_FALSE(cvtest::Exists(folder + "/Corvantis_Setup_v1.2.123.2.part"));
    EXPECT_FALSE(cvtest::Exists(folder + "/.hidden"));
    EXPECT_FALSE(cvtest::Exists(folder + "/empty"));
    EXPECT_EQ(cvtest::ReadFile(folder + "/full/inner.txt"), "keep");
    // The link goes; what it pointed to stays.
    EXPECT_FALSE(cvtest::Exists(folder + "/link"));
    EXPECT_EQ(cvtest::ReadFile(home.Sub("outside.txt")), "outside");
}

TEST(UpdateInstaller, CleanupWithoutFolderOrWithLinkedFolderDoesNothing) {
    cvtest::TempHome home;
    EXPECT_NO_THROW(UpdateInstaller::CleanupUpdateFolder());

    // A link in place of the folder is not followed.
    cvtest::WriteFile(home.Sub("elsewhere/file.txt"), "x");
    cvtest::MakeDirs(home.Sub(".cache/Corvantis"));
    ASSERT_EQ(::symlink(home.Sub("elsewhere").c_str(), UpdateInstaller::UpdateFolderUtf8().c_str()), 0);
    UpdateInstaller::CleanupUpdateFolder();
    EXPECT_TRUE(cvtest::Exists(home.Sub("elsewhere/file.txt")));
}

TEST(UpdateInstaller, StartInstallerNeverRunsADownloadedProgram) {
    cvtest::TempHome home;
    // An executable that would leave a mark if it ran.
    const std::string marker = home.Sub("ran");
    const std::string installer = home.Sub("Corvantis_Setup.sh");
    cvtest::WriteFile(installer, "#!/bin/sh\ntouch '" + marker + "'\n");
    ASSERT_EQ(::chmod(installer.c_str(), 0700), 0);

    // Whatever it might start, directly or through a detaching double fork,
    // ends up a child of this process: wait for every one, then look for
    // the mark.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    std::string error;
    EXPECT_FALSE(UpdateInstaller::StartInstaller({installer, "0.1.20"}, error));
    EXPECT_NE(error.find("package manager"), std::string::npos) << error;
    int reaped = 0;
    while (::waitpid(-1, nullptr, 0) > 0) ++reaped;
    EXPECT_EQ(errno, ECHILD);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_EQ(reaped, 0);
    EXPECT_FALSE(cvtest::Exists(marker));

    error.clear();
    EXPECT_FALSE(UpdateInstaller::StartInstaller({}, error));
    EXPECT_EQ(error, "No update has been downloaded.");
}
