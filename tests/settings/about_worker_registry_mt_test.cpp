// The about box's worker registry at exit: a check whose body trickles in a
// byte a second does not hold the registry's destruction until the body is
// done; the raised stop flag ends it after the next read, and the stopped
// check reports nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "settings/about_dialog.h"
#include "settings/update_checker.h"
#include "tests/support/model_hub_standin.h"
#include "tests/support/temp_home.h"
#include "tests/transport/trusted_pki_test_base.h"

namespace {

class AboutWorkerRegistryTest : public cvtest::TrustedPkiTestBase {};

TEST_F(AboutWorkerRegistryTest, DestructionStopsATricklingCheckLongBeforeItsBodyIsSent) {
    cvtest::TempHome home;
    cvtest::ModelHubStandin site(*s_pki);
    ASSERT_TRUE(site.Start());
    cvtest::HubFile trickle;
    trickle.head = "{";
    trickle.block = " ";
    trickle.repeat = 240;  // four minutes of body
    trickle.blockDelayMs = 1000;
    site.AddFile("/version.json", trickle);

    std::atomic<bool> finished{false};
    std::atomic<bool> stopped{false};
    std::atomic<bool> gotAnswer{false};
    auto registry = std::make_unique<AboutWorkerRegistry>();
    registry->Add([&, site = UpdateChecker::UpdateSiteFor(site.BaseUrl())](const std::atomic<bool>& stop) {
        bool wasStopped = false;
        const UpdateChecker::UpdateInfo info =
            UpdateChecker::CheckForUpdate("0.1.19", site, &stop, &wasStopped);
        stopped = wasStopped;
        gotAnswer = info.ok || !info.error.empty();
        finished = true;
    });
    // The check is reading the body.
    ASSERT_TRUE(site.Server().WaitForHeads(1, 30000));
    EXPECT_FALSE(finished.load());

    registry.reset();  // as at exit: joins after raising the stop flag

    EXPECT_TRUE(finished.load());
    EXPECT_TRUE(stopped.load());
    EXPECT_FALSE(gotAnswer.load());
    // The client went away while the stand-in still had body to send.
    EXPECT_TRUE(site.Server().WaitForClientsGone(1, 30000));
    EXPECT_EQ(site.Server().Accepted(), 1);
}

}  // namespace
