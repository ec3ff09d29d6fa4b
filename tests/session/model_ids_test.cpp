/*
 * Checks the helpers for model ids: parsing and building the remote form, the short display name,
 * and equality. A remote id splits at its first slash, so the model part may hold more slashes.
 */
#include <gtest/gtest.h>

#include "session/model_ids.h"

TEST(ModelIds, RemoteFormAndDisplayNames) {
    std::string endpoint, model;
    EXPECT_TRUE(ParseRemoteModelId("remote:router/vendor/model-x", endpoint, model));
    EXPECT_EQ(endpoint, "router");
    EXPECT_EQ(model, "vendor/model-x");
    EXPECT_FALSE(ParseRemoteModelId("remote:/m", endpoint, model));
    EXPECT_FALSE(ParseRemoteModelId("remote:c/", endpoint, model));
    EXPECT_FALSE(ParseRemoteModelId("Remote:c/m", endpoint, model));
    // The successful parse had filled both outputs, so a failed one must clear them.
    EXPECT_TRUE(endpoint.empty() && model.empty());
    EXPECT_EQ(MakeRemoteModelId("c", "m"), "remote:c/m");

    EXPECT_EQ(ModelDisplayName("/models/Qwen3-8B-Q4_K_M.gguf"), "Qwen3-8B-Q4_K_M");
    EXPECT_EQ(ModelDisplayName("remote:router/vendor/model-x"), "model-x");
    EXPECT_EQ(ModelDisplayName(""), "");

    EXPECT_TRUE(ModelIdsEqual("remote:c/m", "remote:c/m"));
    EXPECT_FALSE(ModelIdsEqual("remote:c/m", "remote:c/M"));
    // Paths match after "./" is resolved, but case still counts.
    EXPECT_TRUE(ModelIdsEqual("/models/a.gguf", "/models/./a.gguf"));
    EXPECT_FALSE(ModelIdsEqual("/models/a.gguf", "/models/A.gguf"));
    EXPECT_FALSE(ModelIdsEqual("", ""));
}
