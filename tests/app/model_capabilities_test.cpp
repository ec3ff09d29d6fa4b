/*
 * Pins which chat targets refuse to run with thinking off, and how the requested effort is changed
 * for such a model.
 */
#include "app/model_capabilities.h"

#include <gtest/gtest.h>

TEST(ModelCapabilities, OnlyARemoteTextTargetOnTheOpenAiDialectRefusesThinkingOff) {
    ChatTarget refusing;
    refusing.isLocal = false;
    refusing.reasoningDialect = kReasoningOpenAi;
    refusing.modelId = "gpt-6-astra";
    EXPECT_TRUE(TargetRefusesThinkingOff(refusing));

    // Each variant changes a single field of the refusing target, so a failure shows which
    // condition is no longer checked.
    ChatTarget local = refusing;
    local.isLocal = true;
    ChatTarget image = refusing;
    image.imageOutput = true;
    ChatTarget openRouter = refusing;
    openRouter.reasoningDialect = kReasoningOpenRouter;
    ChatTarget other = refusing;
    other.modelId = "gpt-6-astra-mini";
    for (const ChatTarget& target : {local, image, openRouter, other})
        EXPECT_FALSE(TargetRefusesThinkingOff(target)) << target.modelId;
}

TEST(ModelCapabilities, OnlyEffortNoneOfARefusingModelIsRaised) {
    // Only "none" for the exact lower-case id is raised, to "low"; another case, another model or
    // an empty id passes the effort through.
    const struct {
        const char* model;
        const char* effort;
        const char* sent;
    } kRows[] = {
        {"gpt-6-astra", "none", "low"},  {"gpt-6-astra", "minimal", "minimal"},
        {"gpt-6-astra", "high", "high"}, {"GPT-6-ASTRA", "none", "none"},
        {"gpt-x", "none", "none"},       {"", "none", "none"},
    };
    for (const auto& row : kRows)
        EXPECT_EQ(ReasoningEffortForModel(row.model, row.effort), row.sent) << row.model << " " << row.effort;
}
