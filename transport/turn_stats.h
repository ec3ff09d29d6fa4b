#pragma once

// Statistics of one chat request. Times are milliseconds on a monotonic clock
// from just before the request is sent; -1 means "no value". The field names
// are the column names of turn_stats.tsv.

#include <cstdint>
#include <string>

struct TurnStats {
    std::string model;
    int32_t modelRemote = -1;
    double firstByteMs = -1;
    double firstTokenMs = -1;
    double firstContentMs = -1;
    double lastTokenMs = -1;
    double totalMs = -1;
    int32_t promptTokens = -1;
    int32_t completionTokens = -1;
    int32_t cachedTokens = -1;
    int32_t reasoningTokens = -1;
    bool serverTimings = false;
    int32_t serverPromptN = -1;
    int32_t serverCacheN = -1;
    int32_t serverPredictedN = -1;
    double serverPromptMs = -1;
    double serverPredictedMs = -1;
    double serverPromptPerSecond = -1;
    double serverPredictedPerSecond = -1;
    bool repetitionStopped = false;
    double storedGenTokS = -1;

    // Generation rate: the server's own figure when it sent one, else derived
    // from the token count and the output times; -1 when unknown.
    double GenTokensPerSecond() const;
    double PromptTokensPerSecond() const;
};
