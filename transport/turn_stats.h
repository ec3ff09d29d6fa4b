#pragma once

// Statistics of one chat request. Times are milliseconds on a monotonic clock
// from just before the request is sent; -1 means "no value". The field names
// are the column names of turn_stats.tsv.

#include <cstdint>
#include <string>

struct TurnStats {
    std::string model;
    int32_t model_remote = -1;
    double first_byte_ms = -1;
    double first_token_ms = -1;
    double first_content_ms = -1;
    double last_token_ms = -1;
    double total_ms = -1;
    int32_t prompt_tokens = -1;
    int32_t completion_tokens = -1;
    int32_t cached_tokens = -1;
    int32_t reasoning_tokens = -1;
    bool server_timings = false;
    int32_t server_prompt_n = -1;
    int32_t server_cache_n = -1;
    int32_t server_predicted_n = -1;
    double server_prompt_ms = -1;
    double server_predicted_ms = -1;
    double server_prompt_per_second = -1;
    double server_predicted_per_second = -1;
    bool repetition_stopped = false;
    double stored_gen_tok_s = -1;

    // Generation rate: the server's own figure when it sent one, else derived
    // from the token count and the output times; -1 when unknown.
    double GenTokensPerSecond() const;
    double PromptTokensPerSecond() const;
};
