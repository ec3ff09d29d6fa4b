#pragma once

// The texts of a prompt prewarm: the stable prefix of a rendered prompt,
// the body that primes the slot with it, and the outcome line. The run
// itself is SlotActionQueue::RunPrewarm.

#include <cstdint>
#include <string>

struct PrewarmOutcome {
    bool primed = false;
    bool skipped = false;  // its ticket went stale before a request went out
    std::string reason;
    int64_t tokensEvaluated = -1;
    int64_t cacheN = -1;
    int64_t promptN = -1;
    double promptMs = -1;
    double totalMs = -1;
    uint64_t prefixBytes = 0;
};

enum StablePrefixResult : int {
    kStablePrefixFound = 0,
    kStablePrefixHeadingNotFound = 1,
    kStablePrefixHeadingTwice = 2,
    kStablePrefixTooShort = 3,
};

// Shorter prefixes are not worth a request.
constexpr size_t kMinStablePrefixBytes = 2048;

// Everything before "\n\n" + heading, ending with the two line breaks. The
// heading must occur exactly once after a blank line.
int ExtractStablePrefix(const std::string& rendered, const std::string& heading, std::string& prefix);
// Appends `text` as a JSON string literal; bytes from 0x7f up pass unchanged.
void AppendJsonString(std::string& out, const std::string& text);
// 1234567 -> "1,234,567".
std::string FormatGroupedCount(uint64_t n);
// "primed 3,412 tokens (processed 12, reused 3,400 in 0.1 s), 0.2 s total",
// "skipped: ...", "failed: ...".
std::string FormatPrewarmOutcome(const PrewarmOutcome& outcome);
