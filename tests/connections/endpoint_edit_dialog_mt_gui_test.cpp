// Closing the wizard while its workers still run: their results arrive
// after the dialog is gone and must reach nothing (clean under the address
// sanitizer).

#include <gtest/gtest.h>

#include "platform/worker_count.h"
#include "tests/connections/wizard_fixture.h"
#include "tests/support/gui_test.h"

using namespace cvtest;

TEST_F(WizardTest, WorkersFinishingAfterTheWizardClosedPostIntoNothing) {
    ProviderScript script;
    script.models = FixedRoute(JsonReply(ModelListJson({"\"test-model\""}), 200, "OK", 600));
    script.chatDelaysMs = {600};
    m_server.SetHandler(ProviderHandler(script));
    EndpointStore::Endpoint stored = StandinEndpoint();
    stored.models[0].noTools = true;  // one chat request, no tool round trip
    Store(stored, "sk-test");
    {
        auto dialog = Make(stored, false);
        const int result = Run(*dialog, [&](EndpointEditDialog& d) {
            ASSERT_TRUE(m_server.WaitForHeads(1, 5000));  // the queued catalogue load is out
            Click(Find<wxButton>(d, "test_button"));
            ASSERT_TRUE(m_server.WaitForHeads(2, 5000));
            Click(Find<wxButton>(d, "cancel"));
        });
        EXPECT_EQ(result, EndpointEditDialog::kCancelButtonId);
    }
    // Both answers come back now, to a receiver that no longer exists.
    ASSERT_TRUE(platform::WaitForWorkers(10000));
    Settle();
    EXPECT_EQ(m_server.Requests().size(), 2u);
}
