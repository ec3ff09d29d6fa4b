// The picture cache is shared by every window's request builds.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "conversation/base64_text.h"
#include "conversation/request_images.h"
#include "tests/support/temp_home.h"

// Eight threads each make 200 lookups over six files while thread 0 clears the cache every 50
// rounds, and each answer must still decode to the bytes on disk.
TEST(PictureCacheThreads, ConcurrentLookupsAndInsertsAgree) {
    cvtest::TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i) {
        paths.push_back(dir.Sub("p" + std::to_string(i) + ".png"));
        cvtest::WriteFile(paths.back(),
                          "\x89PNG\r\n\x1a\n" + std::string(4096 + i, static_cast<char>('a' + i)));
    }
    ClearImageCache();
    std::vector<std::thread> threads;
    // One counter per thread, so no two threads write the same element; the totals are read after
    // the joins.
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                const std::string& path = paths[(t + round) % paths.size()];
                // Rounds 0, 3, 6 and so on name the type, the others pass none, so the same path
                // is asked for in both ways.
                const std::string url = GetCachedImageDataUrl(path, round % 3 ? "" : "image/png");
                std::string bytes;
                if (url.empty() || !DecodeBase64(url.substr(url.find(',') + 1), bytes) ||
                    bytes != cvtest::ReadFile(path))
                    ++mismatches[t];
                if (round % 50 == 49 && t == 0) ClearImageCache();
            }
        });
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << t;
    // Both ways of asking share one entry per path.
    EXPECT_LE(GetImageCacheStats().entries, paths.size());
}
