// The line a send gets when nothing can be queued: the waiting text only
// while a local load runs, otherwise what is missing and where to pick it.

#include <gtest/gtest.h>

#include <string>

#include "frame/send_queue_notice.h"

TEST(SendQueueNoticeTest, WordsFollowWhatIsReallyHappening) {
    const std::string waiting = "Server is still loading the model. Please wait...";
    const struct {
        const char* name;
        SendQueueState state;
        std::string notice;
    } cases[] = {
        {"a local load runs", {true, "/home/u/models/Qwen3-4B-Q4_K_M.gguf"}, waiting},
        {"a load runs before the window knows its model", {true, ""}, waiting},
        {"nothing chosen",
         {false, ""},
         "No model is chosen yet: pick one from the model pill, download one in Settings \xE2\x86\x92 "
         "Download models, or connect to a provider in Settings \xE2\x86\x92 Connections."},
        {"a chosen remote model not yet active",
         {false, "remote:openrouter/openai/gpt-4o-mini"},
         "gpt-4o-mini is not active yet: choose it again from the model pill, or check its connection in "
         "Settings \xE2\x86\x92 Connections."},
        {"a chosen local model that nothing loads",
         {false, "/home/u/models/gone.gguf"},
         "gone is not loaded: choose a model from the model pill or Settings \xE2\x86\x92 Download models, "
         "then send again."},
    };
    for (const auto& c : cases) EXPECT_EQ(SendQueueNotice(c.state), c.notice) << c.name;
}
