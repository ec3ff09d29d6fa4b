#include "transport/turn_stats.h"

double TurnStats::GenTokensPerSecond() const {
    if (serverTimings && serverPredictedPerSecond > 0) return serverPredictedPerSecond;
    if (lastTokenMs < 0) return storedGenTokS > 0 ? storedGenTokS : -1;
    // With reasoning reported, the answer's own tokens are timed from the
    // first answer output; otherwise from the first output of any kind.
    const bool reasoned = reasoningTokens >= 1;
    const double c = reasoned ? static_cast<double>(completionTokens) - reasoningTokens : completionTokens;
    const double f = reasoned ? firstContentMs : firstTokenMs;
    if (completionTokens > 0 && c > 1 && f >= 0 && lastTokenMs - f >= 50)
        return (c - 1) * 1000.0 / (lastTokenMs - f);
    return -1;
}

double TurnStats::PromptTokensPerSecond() const {
    if (serverTimings && serverPromptPerSecond > 0) return serverPromptPerSecond;
    return -1;
}
