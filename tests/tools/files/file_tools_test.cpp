// The file tools' executors.

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"
#include "tools/core/tool_registry.h"
#include "tools/files/file_tools.h"

// Runs the delete executor on real files in two temporary folders, only one of which is the
// working folder. The order matters: the outside file must survive its first, blocked attempt so
// that the same call can succeed once its folder is granted.
TEST(FileTools, DeleteStaysInsideTheWriteRoots) {
    cvtest::TempDir work;
    cvtest::TempDir outside;
    cvtest::WriteFile(work.Sub("a.txt"), "x");
    cvtest::WriteFile(outside.Sub("b.txt"), "y");
    cvtest::MakeDirs(work.Sub("full"));
    cvtest::WriteFile(work.Sub("full/c.txt"), "z");
    ToolContext context;
    context.workingDir = work.Path();
    // The context is captured by reference, so the write root granted further down applies to the
    // next run.
    auto run = [&](const std::string& args) {
        ToolInvocation call;
        call.name = "delete";
        call.args = args;
        call.valid = true;
        return ExecuteDeleteTool(call, context, DispatchDeps()).result;
    };
    const ToolRunResult deleted = run("a.txt");
    EXPECT_EQ(deleted.chips.at(0), "deleted");
    EXPECT_EQ(deleted.body, "Deleted 1 B file: " + work.Sub("a.txt") + "\n");
    EXPECT_EQ(deleted.commandEcho, "/delete a.txt");
    EXPECT_FALSE(cvtest::Exists(work.Sub("a.txt")));
    EXPECT_EQ(run(outside.Sub("b.txt")).chips.at(0), "blocked");
    EXPECT_TRUE(cvtest::Exists(outside.Sub("b.txt")));
    // rfind with position 0 tests for a prefix; the text after the first line is left open.
    EXPECT_EQ(run("full").error.rfind("Directory is not empty: " + work.Sub("full") + ".\n", 0), 0u);
    EXPECT_EQ(run(".").error, "Refuses to delete the working directory itself: " + work.Path());
    context.grantedWriteRoots = {outside.Path()};
    EXPECT_EQ(run(outside.Sub("b.txt")).chips.at(0), "deleted");
}
