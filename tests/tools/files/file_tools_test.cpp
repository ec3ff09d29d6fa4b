// The file tools' executors.

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"
#include "tools/core/tool_registry.h"
#include "tools/files/file_tools.h"

TEST(FileTools, DeleteStaysInsideTheWriteRoots) {
    cvtest::TempDir work;
    cvtest::TempDir outside;
    cvtest::WriteFile(work.Sub("a.txt"), "x");
    cvtest::WriteFile(outside.Sub("b.txt"), "y");
    cvtest::MakeDirs(work.Sub("full"));
    cvtest::WriteFile(work.Sub("full/c.txt"), "z");
    ToolContext context;
    context.working_dir = work.Path();
    auto run = [&](const std::string& args) {
        ToolInvocation call;
        call.name = "delete";
        call.args = args;
        call.valid = true;
        return ExecuteDeleteTool(call, context, DispatchDeps()).result;
    };
    EXPECT_EQ(run("a.txt").chips, std::vector<std::string>{"deleted"});
    EXPECT_FALSE(cvtest::Exists(work.Sub("a.txt")));
    EXPECT_EQ(run(outside.Sub("b.txt")).chips, std::vector<std::string>{"blocked"});
    EXPECT_TRUE(cvtest::Exists(outside.Sub("b.txt")));
    EXPECT_EQ(run("full").error, "Directory is not empty: " + work.Sub("full"));
    EXPECT_EQ(run(".").chips, std::vector<std::string>{"blocked"});
    context.granted_write_roots = {outside.Path()};
    EXPECT_EQ(run(outside.Sub("b.txt")).chips, std::vector<std::string>{"deleted"});
}
