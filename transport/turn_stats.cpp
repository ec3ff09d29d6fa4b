#include "transport/turn_stats.h"

double TurnStats::GenTokensPerSecond() const {
    if (server_timings && server_predicted_per_second > 0) return server_predicted_per_second;
    if (last_token_ms < 0) return stored_gen_tok_s > 0 ? stored_gen_tok_s : -1;
    // With reasoning reported, the answer's own tokens are timed from the
    // first answer output; otherwise from the first output of any kind.
    const bool reasoned = reasoning_tokens >= 1;
    const double c = reasoned ? static_cast<double>(completion_tokens) - reasoning_tokens : completion_tokens;
    const double f = reasoned ? first_content_ms : first_token_ms;
    if (completion_tokens > 0 && c > 1 && f >= 0 && last_token_ms - f >= 50)
        return (c - 1) * 1000.0 / (last_token_ms - f);
    return -1;
}

double TurnStats::PromptTokensPerSecond() const {
    if (server_timings && server_prompt_per_second > 0) return server_prompt_per_second;
    return -1;
}
