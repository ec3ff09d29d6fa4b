#pragma once

// Bytes-per-token calibration of one conversation. Token counts are never
// computed locally: a request's size in bytes divided by this ratio is the
// estimate, and each reply that reports its prompt tokens moves the ratio.

#include <cstdint>
#include <string>
#include <vector>

struct ContextCalibration {
    std::string m_model;       // model the ratio was measured with; empty = none
    double bytesPerToken = 0;  // 0 = not calibrated yet
    double lastRawRatio = 0;   // last accepted request bytes / prompt tokens

    // The calibrated ratio for this model, else the default of 3.0.
    double BytesPerToken(const std::string& model) const;
};

// Feeds one measurement; true when the ratio or the model changed. dropOnly:
// the request was shortened by elision, so only a lower ratio is believed.
bool UpdateContextCalibration(ContextCalibration& record, const std::string& model, uint64_t requestBytes,
                              int64_t promptTokens, bool dropOnly);

// Replays the rows of a "ctx_calibration.tsv" text (header first); returns
// the number of rows fed.
int32_t ApplyCalibrationRows(ContextCalibration& record, const std::string& text);

std::vector<std::string> SplitTabFields(const std::string& line);

constexpr const char* kCalibrationFileName = "ctx_calibration.tsv";
constexpr const char* kCalibrationHeader =
    "time\tmodel\treq_bytes\tprompt_tokens\test_tokens\tbytes_per_token\test_error_pct\telided";
