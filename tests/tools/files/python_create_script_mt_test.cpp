// Two threads creating the same script name at the same moment each get a
// file of their own; neither is written over.

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"
#include "tools/files/python_create_script_tool.h"

namespace {

TEST(PythonCreateScriptThreads, TwoThreadsGetTwoFiles) {
    cvtest::TempHome home;
    // Not a chat's Workspace: the scripts go to the shared Scripts folder.
    const std::string work = home.Sub("Corvantis/Shared/Workspace");
    cvtest::MakeDirs(work);
    std::atomic<int> ready{0};
    CreatePythonScriptResult made[2];
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < 2) std::this_thread::yield();
            made[i] = CreatePythonScript("report\nprint('thread " + std::to_string(i) + "')", work, "");
        });
    }
    for (std::thread& t : threads) t.join();

    ASSERT_EQ(made[0].error, "");
    ASSERT_EQ(made[1].error, "");
    EXPECT_NE(made[0].path, made[1].path);
    const std::string scripts = home.Sub("Corvantis/Shared/Scripts");
    EXPECT_EQ(cvtest::ListDir(scripts), (std::vector<std::string>{"report.py", "report_2.py"}));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(cvtest::ReadFile(made[i].path), "print('thread " + std::to_string(i) + "')\n");
}

}  // namespace
