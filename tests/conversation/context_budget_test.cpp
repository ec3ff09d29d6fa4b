/*
 * Table test of ContextBudgetTokens: remote models get 262144 tokens whatever length is set, local
 * ones their setting, or 8192 when it is zero or negative.
 */
#include <gtest/gtest.h>

#include "conversation/context_budget.h"

namespace {

TEST(ContextBudget, RemoteGetsTheLargestWindowLocalItsSettingOrTheDefault) {
    const struct {
        bool remote;
        int contextLength;
        int budget;
    } cases[] = {
        {true, 4096, 262144}, {true, 0, 262144}, {false, 32768, 32768}, {false, 0, 8192}, {false, -1, 8192}};
    for (const auto& c : cases)
        EXPECT_EQ(ContextBudgetTokens(c.remote, c.contextLength), c.budget)
            << c.remote << " " << c.contextLength;
}

}  // namespace
