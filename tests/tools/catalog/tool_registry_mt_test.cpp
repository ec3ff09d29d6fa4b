// The first calls of the registry and its two texts from many threads at
// once: each is built once and every thread sees the same object.

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/catalog/tool_catalog.h"

TEST(ToolRegistryThreads, EightFirstCallersShareOneBuildOfEach) {
    ASSERT_TRUE(InstallToolCatalog());
    ASSERT_EQ(ToolRegistry::BuildCounts().registry, 0);
    constexpr int kThreads = 8;
    struct Seen {
        const ToolRegistry* registry = nullptr;
        const std::string* json = nullptr;
        const std::string* names = nullptr;
        size_t specs = 0;
    };
    std::array<Seen, kThreads> seen;
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // All start together, so the first calls overlap.
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            // Each thread asks in its own order.
            if (i % 2) {
                seen[i].json = &ToolRegistry::BuildNativeToolsJson();
                seen[i].names = &ToolRegistry::ToolNameList();
                seen[i].registry = &ToolRegistry::Instance();
            } else {
                seen[i].registry = &ToolRegistry::Instance();
                seen[i].names = &ToolRegistry::ToolNameList();
                seen[i].json = &ToolRegistry::BuildNativeToolsJson();
            }
            seen[i].specs = seen[i].registry->ListSpecs().size();
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const Seen& s : seen) {
        EXPECT_EQ(s.registry, seen[0].registry);
        EXPECT_EQ(s.json, seen[0].json);
        EXPECT_EQ(s.names, seen[0].names);
        EXPECT_EQ(s.specs, 43u);
    }
    EXPECT_FALSE(seen[0].json->empty());
    const ToolRegistryBuildCounts counts = ToolRegistry::BuildCounts();
    EXPECT_EQ(counts.registry, 1);
    EXPECT_EQ(counts.nativeToolsJson, 1);
    EXPECT_EQ(counts.toolNameList, 1);
}
