/*
 * Cuts the reusable beginning out of a rendered prompt, provides the JSON quoting for a request
 * body and words the result of a prewarm. The functions share no state.
 */
#include "models/prompt_prewarm.h"

#include <cstdio>

#include "app/json_escape.h"

// `prefix` stays empty unless the result is Found. The two line breaks count towards the minimum:
// a match at 2046 gives 2048 bytes and passes, one at 2045 is too short.
int ExtractStablePrefix(const std::string& rendered, const std::string& heading, std::string& prefix) {
    prefix.clear();
    if (heading.empty()) return kStablePrefixHeadingNotFound;
    const std::string needle = "\n\n" + heading;
    const size_t at = rendered.find(needle);
    if (at == std::string::npos) return kStablePrefixHeadingNotFound;
    // With a second match it is unclear which one ends the stable part, so neither is used.
    if (rendered.find(needle, at + 1) != std::string::npos) return kStablePrefixHeadingTwice;
    if (at + 2 < kMinStablePrefixBytes) return kStablePrefixTooShort;
    prefix = rendered.substr(0, at + 2);
    return kStablePrefixFound;
}

void AppendJsonString(std::string& out, const std::string& text) {
    out += '"';
    AppendJsonEscapedText(out, text);
    out += '"';
}

std::string FormatGroupedCount(uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where the digits left are a multiple of three: 1234567 gets one at i = 1 (6
        // left) and i = 4 (3 left).
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

namespace {

std::string Grouped(int64_t n) {
    // A negative count would become a huge number in the cast.
    return FormatGroupedCount(static_cast<uint64_t>(n < 0 ? 0 : n));
}

std::string Seconds(const char* format, double ms) {
    char text[64];
    std::snprintf(text, sizeof text, format, ms / 1000.0);
    return text;
}

}  // namespace

// Negative numbers mean unknown: the token count becomes "?", the other parts are dropped.
std::string FormatPrewarmOutcome(const PrewarmOutcome& outcome) {
    if (!outcome.primed)
        return std::string(outcome.skipped ? "skipped: " : "failed: ") +
               (outcome.reason.empty() ? std::string("unknown error") : outcome.reason);
    std::string text = "primed ";
    text +=
        outcome.tokensEvaluated < 0 ? std::string("? tokens") : Grouped(outcome.tokensEvaluated) + " tokens";
    if (outcome.promptN >= 0) {
        text += " (processed " + Grouped(outcome.promptN);
        if (outcome.cacheN > 0) text += ", reused " + Grouped(outcome.cacheN);
        if (outcome.promptMs >= 0) text += Seconds(" in %.1f s", outcome.promptMs);
        text += ")";
    }
    if (outcome.totalMs >= 0) text += Seconds(", %.1f s total", outcome.totalMs);
    return text;
}
