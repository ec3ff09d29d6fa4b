// The process-wide registry's one build: nothing before a builder is
// installed, a failed build tried again, and no change once built. One
// process, so the steps run in order inside one test.

#include <stdexcept>

#include <gtest/gtest.h>

#include "tools/core/tool_registry.h"

namespace {

ToolSpec Named(const std::string& name) {
    ToolSpec spec;
    spec.name = name;
    spec.policy = ToolPolicy::ReadOnly("", false, false);
    return spec;
}

}  // namespace

TEST(ToolRegistryBuild, WaitsForItsBuilderRetriesAFailureAndThenStaysFixed) {
    // No builder: an empty, unbuilt registry, and no text is cached.
    ToolRegistry& registry = ToolRegistry::Instance();
    EXPECT_FALSE(registry.Built());
    EXPECT_TRUE(registry.ListSpecs().empty());
    EXPECT_EQ(ToolRegistry::BuildNativeToolsJson(), "");
    EXPECT_EQ(ToolRegistry::ToolNameList(), "");
    EXPECT_EQ(ToolRegistry::BuildCounts().nativeToolsJson, 0);

    int calls = 0;
    ASSERT_TRUE(ToolRegistry::InstallBuilder([&calls] {
        if (++calls == 1) throw std::runtime_error("catalogue unavailable");
        std::vector<ToolSpec> specs;
        specs.push_back(Named("first"));
        specs.push_back(Named("second"));
        return specs;
    }));
    EXPECT_THROW(ToolRegistry::Instance(), std::runtime_error);
    EXPECT_FALSE(registry.Built());
    EXPECT_EQ(ToolRegistry::BuildCounts().registry, 0);

    EXPECT_EQ(&ToolRegistry::Instance(), &registry);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(registry.Built());
    ASSERT_EQ(registry.ListSpecs().size(), 2u);
    EXPECT_EQ(ToolRegistry::ToolNameList(), "first, second");
    EXPECT_NE(ToolRegistry::BuildNativeToolsJson().find("\"first\""), std::string::npos);

    // Built once: later calls and a late builder change nothing.
    EXPECT_FALSE(ToolRegistry::InstallBuilder([] { return std::vector<ToolSpec>(); }));
    ToolRegistry::Instance();
    EXPECT_EQ(&ToolRegistry::BuildNativeToolsJson(), &ToolRegistry::BuildNativeToolsJson());
    EXPECT_EQ(calls, 2);
    const ToolRegistryBuildCounts counts = ToolRegistry::BuildCounts();
    EXPECT_EQ(counts.registry, 1);
    EXPECT_EQ(counts.nativeToolsJson, 1);
    EXPECT_EQ(counts.toolNameList, 1);
}
