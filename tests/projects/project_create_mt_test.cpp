// Two windows creating one project at the same moment: one folder, one
// project, and the loser told so without touching the winner's files.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "app/app_folders.h"
#include "projects/project_manager.h"
#include "tests/support/temp_home.h"

namespace {

TEST(ProjectCreateRace, OneWinnerAndItsFilesIntact) {
    cvtest::TempHome home;
    ASSERT_TRUE(ProjectManager::EnsureProjectsFolder());
    // Different names, one folder ("a/b" and "a:b" both make "a_b"), so a
    // loser that wrote its own record would show.
    for (int round = 0; round < 40; ++round) {
        const std::string n = std::to_string(round);
        const std::string names[2] = {"p" + n + "/x", "p" + n + ":x"};
        ProjectInfo created[2];
        std::string errors[2];
        bool results[2] = {false, false};
        std::atomic<int> ready{0};
        auto create = [&](int i) {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            results[i] = ProjectManager::CreateProject(names[i], created[i], errors[i]);
        };
        std::thread first(create, 0), second(create, 1);
        first.join();
        second.join();

        ASSERT_NE(results[0], results[1]) << errors[0] << " / " << errors[1];
        const int winner = results[0] ? 0 : 1;
        EXPECT_EQ(errors[1 - winner], "A project folder with that name already exists.");
        EXPECT_TRUE(created[1 - winner].rootPath.empty());
        const std::string folder = GetUserRootDir() + "/Projects/p" + n + "_x";
        ASSERT_EQ(created[winner].rootPath, folder);
        ProjectInfo stored;
        ASSERT_TRUE(ProjectManager::ReadProjectJson(folder, stored));
        EXPECT_EQ(stored.name, names[winner]);
        EXPECT_EQ(stored.createdAt, created[winner].createdAt);
        EXPECT_EQ(cvtest::ReadFile(folder + "/PROJECT.md").substr(0, names[winner].size() + 3),
                  "# " + names[winner] + "\n");
    }
}

}  // namespace
