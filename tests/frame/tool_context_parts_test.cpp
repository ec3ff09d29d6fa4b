// What the window adds to every tool context: its real key and connection
// stores are guarded, and the project and Skill lookups reach the repair.

#include <gtest/gtest.h>

#include "frame/tool_context_parts.h"
#include "tests/support/temp_home.h"
#include "tools/core/tool_context.h"
#include "tools/files/file_inspection_tools.h"
#include "tools/files/path_repair.h"
#include "transport/endpoint_store.h"
#include "transport/secrets_store.h"

namespace {

ToolInvocation Read(const std::string& path) {
    ToolInvocation call;
    call.name = "read";
    call.args = path;
    call.valid = true;
    return call;
}

}  // namespace

TEST(ToolContextParts, TheWindowsStoresAreGuardedAndLookupsFilled) {
    cvtest::TempHome home;
    SecretsStore secrets;
    secrets.SetValue("openai", "api_key", "sk-REAL-314159");
    ASSERT_TRUE(secrets.Save());
    cvtest::WriteFile(EndpointStore::FilePath(), "{}\n");
    const std::string keyFile = SecretsStore::KeyFolder() + "/secrets.key";
    ASSERT_TRUE(cvtest::Exists(keyFile));
    cvtest::WriteFile(home.Sub("Corvantis/Skills/tidy/SKILL.md"), "skill");

    ToolContext context;
    context.working_dir = home.Sub("work");
    cvtest::MakeDirs(context.working_dir);
    FillToolStoreGuardAndResolvers(context);
    for (const std::string& path : {SecretsStore::FilePath(), EndpointStore::FilePath(), keyFile}) {
        const DispatchOutcome outcome = ExecuteReadTool(Read(path), context, DispatchDeps());
        EXPECT_EQ(outcome.result.chips, std::vector<std::string>{"blocked"}) << path;
        EXPECT_TRUE(outcome.result.body.empty()) << path;
    }
    EXPECT_EQ(ResolvePathArgumentWithRepairs("tidy", context), home.Sub("Corvantis/Skills/tidy/SKILL.md"));
}
