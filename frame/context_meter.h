#pragma once

// The context meter's figures without a window: the window size, the
// size-based estimate of a conversation, the usage of the next request, and
// the meter label's text, colour and tooltip.

#include <cstdint>
#include <string>

#include <wx/colour.h>

#include "app/chat_target.h"
#include "app/theme_data.h"
#include "conversation/context_calibration.h"
#include "transport/turn_stats.h"

// How much of the context window the next request occupies.
struct ContextUsage {
    int window = 0;            // context window size in tokens
    int64_t used = 0;          // tokens the next request will occupy
    bool exact = false;        // the server's count with nothing estimated added
    bool serverCount = false;  // used rests on a server count
    int64_t draftTokens = 0;   // estimated tokens of the unsent composer text
};

// Share of the window at which older tool results start to be trimmed.
constexpr double kContextTrimThreshold = 0.7;

// "%.1fk" of n / 1000 above 999, else the integer; negatives show as 0.
std::string FormatCompactCount(int64_t n);

// The budget a request to `modelId` is built with (ContextBudgetTokens).
int ContextWindowForModel(const std::string& modelId, int contextLength);

// Tokens of a conversation of `bytes` approximate text size. The
// calibration applies only when it was measured with `model`; the bytes are
// capped at 70 % of the window (in calibrated bytes) and `capped` tells
// whether the cap was hit (written when not null).
int64_t EstimateTokensFromBytes(uint64_t bytes, int window, const ContextCalibration& calibration,
                                const std::string& model, bool* capped);

// Usage from the held server count (promptTokens < 0: none), the cached
// estimate and the composer's length in characters.
ContextUsage CombineContextUsage(int window, int64_t promptTokens, int64_t completionTokens,
                                 bool haveServerCount, int64_t estimatedTokens, int64_t draftChars);

// "ctx ~5.1k/8.2k ·elided".
std::string ContextMeterLabel(const ContextUsage& usage, bool trimmed);

// Red from 90 %, amber from 70 %, else the muted text colour (the accent
// while hovered).
wxColour ContextMeterColour(const ContextUsage& usage, bool hover, const ThemeData& theme);

// The fixed explanation, then the last reply's statistics when there are any.
const std::string& ContextMeterTooltipBase();
std::string ContextMeterTooltip(const TurnStats& last);

// Tooltip of the model pill: the model label ("Model" when empty) and, once
// detected, the tool protocol (1 in-text, 2 native).
std::string ModelTooltipText(const std::string& modelLabel, ToolProtocol protocol);
