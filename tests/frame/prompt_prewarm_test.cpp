#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "frame/prompt_prewarm.h"
#include "platform/process.h"
#include "tests/support/python_run.h"

namespace {

const char* const kHeading = "WORKING CONTEXT (this conversation)";

// The key computed by Python from the same five texts, with the documented
// start value and prime.
std::string PythonKey(const std::vector<std::string>& parts) {
    const std::string script =
        "import os, sys\n"
        "h = 0x14650fb0739d0383\n"
        "data = os.fsencode(sys.argv[1])\n"
        "for part in sys.argv[2:]:\n"
        "    data += b'\\x1f' + os.fsencode(part)\n"
        "for b in data:\n"
        "    h = ((h ^ b) * 0x100000001b3) % (1 << 64)\n"
        "sys.stdout.write('%016x' % h)\n";
    return cvtest::PythonOutput(script, parts);
}

TEST(PromptPrewarm, KeyEqualsAnIndependentComputation) {
    const std::string prompt = std::string("You are Corvantis, an agent.\nRules: \xC3\xA9 \t \"quoted\"\n") +
                               "\n\n" + kHeading + "\nWorking folder: /home/a/Workspace\n";
    const std::string stable = StableSystemPrefix(prompt, kHeading);
    const std::vector<std::vector<std::string>> cases = {
        {"/models/Qwen3-8B-Q4_K_M.gguf", "native", "auto", stable, "[{\"type\":\"function\"}]"},
        {"/models/Qwen3-8B-Q4_K_M.gguf", "xml", "high", stable, ""},
        {"", "unknown", "off", "", ""},
    };
    for (const auto& c : cases) {
        const std::string key = HashPromptPrefixKey(c[0], c[1], c[2], c[3], c[4]);
        EXPECT_EQ(key.size(), 16u);
        // Python's argv cannot hold an empty trailing text differently, so it
        // gets the same five texts.
        EXPECT_EQ(key, PythonKey(c)) << c[0] << " " << c[1];
    }
    // Not the usual FNV offset basis: the empty model with four empty parts
    // starts from 0x14650fb0739d0383.
    EXPECT_NE(HashPromptPrefixKey("", "", "", "", ""), "cbf29ce484222325");
}

TEST(PromptPrewarm, StablePrefixStopsBeforeTheWorkingContext) {
    const std::string top = "System rules\nline two";
    const std::string a = top + "\n\n" + kHeading + "\nFolder: /a\n";
    const std::string b = top + "\n\n" + kHeading + "\nFolder: /b, project X\n";
    EXPECT_EQ(StableSystemPrefix(a, kHeading), top);
    // Only the working context changed: the key stays.
    EXPECT_EQ(HashPromptPrefixKey("m", "xml", "auto", StableSystemPrefix(a, kHeading), ""),
              HashPromptPrefixKey("m", "xml", "auto", StableSystemPrefix(b, kHeading), ""));
    // Without the heading (or with only one line break before it) the whole prompt is stable.
    const std::string noHeading = "Just rules\nno context";
    EXPECT_EQ(StableSystemPrefix(noHeading, kHeading), noHeading);
    const std::string oneBreak = top + "\n" + kHeading + "\nFolder";
    EXPECT_EQ(StableSystemPrefix(oneBreak, kHeading), oneBreak);
    // The first occurrence wins.
    EXPECT_EQ(StableSystemPrefix(a + "\n\n" + kHeading, kHeading), top);
    // Each part is separated, so moving bytes between parts changes the key.
    EXPECT_NE(HashPromptPrefixKey("m", "xml", "auto", "ab", ""),
              HashPromptPrefixKey("m", "xml", "autoa", "b", ""));
}

TEST(PromptPrewarm, ThinkingAndProtocolTexts) {
    const char* const thinking[] = {"auto", "on", "off", "low", "medium", "high", "auto"};
    for (int level = 0; level <= 6; ++level) EXPECT_STREQ(PrewarmThinkingText(level), thinking[level]);
    EXPECT_STREQ(PrewarmProtocolText(0), "unknown");
    EXPECT_STREQ(PrewarmProtocolText(1), "xml");
    EXPECT_STREQ(PrewarmProtocolText(2), "native");
    EXPECT_STREQ(PrewarmProtocolText(9), "unknown");
}

}  // namespace
