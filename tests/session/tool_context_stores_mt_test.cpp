// The session's tool context keeps the real key and connection stores from
// the reading tools, and hands on the window's reference lookups.

#include "tests/session/chat_session_fixture.h"
#include "tools/files/file_inspection_tools.h"
#include "tools/files/path_repair.h"
#include "transport/endpoint_store.h"
#include "transport/secrets_store.h"

using namespace session_test;

TEST_F(ChatSessionTest, ToolContextGuardsTheStoresAndCarriesTheLookups) {
    SecretsStore secrets;
    secrets.SetValue("openai", "api_key", "sk-REAL-314159");
    ASSERT_TRUE(secrets.Save());
    WriteFile(EndpointStore::FilePath(), "{}\n");
    const std::string keyFile = SecretsStore::KeyFolder() + "/secrets.key";
    ASSERT_TRUE(platform::PathExists(keyFile));

    const ToolContext context = m_session->BuildToolContext();
    for (const std::string& path : {SecretsStore::FilePath(), EndpointStore::FilePath(), keyFile}) {
        ToolInvocation call;
        call.name = "read";
        call.args = path;
        call.valid = true;
        const DispatchOutcome outcome = ExecuteReadTool(call, context, DispatchDeps());
        EXPECT_EQ(outcome.result.chips, std::vector<std::string>{"blocked"}) << path;
        EXPECT_TRUE(outcome.result.body.empty()) << path;
    }
    // The fixture's window gives no lookups; the repair then leaves a name.
    EXPECT_FALSE(context.referenceResolvers.skill);
    EXPECT_EQ(ResolvePathArgumentWithRepairs("tidy", context), "tidy");
}
