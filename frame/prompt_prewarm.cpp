/*
 * Reduces a model id and four prompt texts to one fixed-width hex key, and holds the small
 * functions that turn a prompt or a setting into such a text.
 */
#include "frame/prompt_prewarm.h"

#include <cstdio>

#include "frame/slash_commands.h"

namespace {

constexpr uint64_t kPrefixHashBasis = 0x14650fb0739d0383ull;
constexpr uint64_t kPrefixHashPrime = 0x100000001b3ull;

void HashBytes(uint64_t& hash, const std::string& text) {
    for (unsigned char c : text) {
        hash ^= c;
        hash *= kPrefixHashPrime;
    }
}

}  // namespace

std::string HashPromptPrefixKey(const std::string& modelId, const std::string& protocolText,
                                const std::string& thinkingText, const std::string& stablePrefix,
                                const std::string& toolsText) {
    uint64_t hash = kPrefixHashBasis;
    HashBytes(hash, modelId);
    for (const std::string* part : {&protocolText, &thinkingText, &stablePrefix, &toolsText}) {
        // The separator keeps the borders between parts in the key; without it "ab" + "c" and "a"
        // + "bc" would hash alike.
        HashBytes(hash, std::string(1, '\x1f'));
        HashBytes(hash, *part);
    }
    // Sixteen hex digits and the final NUL.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return digits;
}

std::string StableSystemPrefix(const std::string& systemPrompt, const std::string& heading) {
    // Searching for the blank line too skips a heading text that occurs in mid-line.
    const size_t at = systemPrompt.find("\n\n" + heading);
    return at == std::string::npos ? systemPrompt : systemPrompt.substr(0, at);
}

const char* PrewarmThinkingText(int thinkLevel) {
    return ThinkingLevelName(thinkLevel);
}

const char* PrewarmProtocolText(int protocol) {
    switch (protocol) {
        case 1:
            return "xml";
        case 2:
            return "native";
        default:
            return "unknown";
    }
}
