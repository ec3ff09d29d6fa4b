#pragma once

// The context report of the heads-up display, built from a snapshot of the
// window's context state: how full the window is and where the tokens go,
// how the last reply performed, and averages over the conversation. Pure.

#include <cstdint>
#include <string>
#include <vector>

#include "conversation/request_breakdown.h"
#include "frame/context_meter.h"
#include "transport/turn_stats.h"
#include "widgets/hud_model.h"

using RequestComposition = RequestBreakdown;

struct ContextSnapshot {
    int64_t used = 0;
    int64_t window = 0;
    bool exact = false;
    bool serverCount = false;
    int64_t draftTokens = 0;
    double trimThreshold = kContextTrimThreshold;
    RequestComposition composition;
    int64_t lastPromptTokens = -1;
    TurnStats last;
    std::vector<TurnStats> recent;
};

HudModel BuildContextReport(const ContextSnapshot& snapshot);

// System prompt, tool definitions, user messages, model replies, tool results.
uint64_t SumSectionBytes(const RequestComposition& composition);

// "1,234,567"; "?" for a negative number.
std::string FormatThousands(int64_t n);

// The "Model" row: a local model file shows its name without extension.
std::string FormatModelDescription(const TurnStats& stats);

// printf-style formatting of one double in the C locale (at most 47 characters).
std::string FormatPercentOrNumber(double value, const char* format);

// The plain-text copy of a report.
std::string BuildHudCopyText(const HudModel& model);
