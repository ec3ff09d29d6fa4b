// The context meter's figures, label, colour and tooltip.

#include "frame/context_meter.h"

#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "conversation/context_budget.h"
#include "models/model_ids.h"
#include "session/turn_stats_file.h"

namespace {

// Fixed warning colours, the same in each theme.
const wxColour kAmber(224, 175, 104);
const wxColour kRed(224, 108, 117);

// A window below 1 counts as empty, which avoids a division by zero and keeps the meter out of its
// warning colours.
double Fill(const ContextUsage& usage) {
    return usage.window < 1 ? 0.0 : static_cast<double>(usage.used) / static_cast<double>(usage.window);
}

}  // namespace

// 999 stays "999", 1000 becomes "1.0k" and 5120 becomes "5.1k".
std::string FormatCompactCount(int64_t n) {
    if (n < 0) n = 0;
    if (n > 999) return FormatFixed(static_cast<double>(n) / 1000.0, "", 1) + "k";
    return std::to_string(n);
}

int ContextWindowForModel(const std::string& modelId, int contextLength) {
    return ContextBudgetTokens(IsRemoteModelId(modelId), contextLength);
}

// Uses two ratios: bytesPerToken sets the cap in bytes, lastRawRatio turns the remaining bytes
// into tokens. Each falls back to 3 bytes per token when the calibration is for another model or
// has no usable value. Uncalibrated with a window of 8192, the cap is 17203 bytes, so 30000 bytes
// count as 17203 / 3 = 5734 tokens with `capped` set. A window below 1 applies no cap.
int64_t EstimateTokensFromBytes(uint64_t bytes, int window, const ContextCalibration& calibration,
                                const std::string& model, bool* capped) {
    const bool applies = calibration.bytesPerToken > 0 && calibration.model == model;
    bool hitCap = false;
    double size = static_cast<double>(bytes);
    if (window >= 1) {
        const double ratio = applies ? calibration.bytesPerToken : 3.0;
        const double cap = static_cast<double>(static_cast<int64_t>(window * ratio * kContextTrimThreshold));
        if (cap < size) {
            size = cap;
            hitCap = true;
        }
    }
    const double divisor = applies && calibration.lastRawRatio > 0 ? calibration.lastRawRatio : 3.0;
    if (capped) *capped = hitCap;
    return static_cast<int64_t>(size / divisor);
}

// A prompt count of 4000, a reply of 500 and a draft of 10 characters give 4000 + 500 + 3 = 4503.
// That is no longer exact, but serverCount stays true if the count came from the server. A
// negative prompt count ignores the completion and takes the estimate.
ContextUsage CombineContextUsage(int window, int64_t promptTokens, int64_t completionTokens,
                                 bool haveServerCount, int64_t estimatedTokens, int64_t draftChars) {
    ContextUsage usage;
    usage.window = window;
    if (promptTokens < 0) {
        usage.used = estimatedTokens;
    } else {
        // The reply joins the next prompt.
        usage.used = promptTokens + (completionTokens > 0 ? completionTokens : 0);
        usage.exact = usage.serverCount = haveServerCount;
    }
    if (draftChars > 0) {
        usage.draftTokens = static_cast<int64_t>(static_cast<double>(draftChars) / 3.0);
        usage.used += usage.draftTokens;
        // Any draft makes the figure an estimate, even one under a token.
        usage.exact = false;
    }
    return usage;
}

std::string ContextMeterLabel(const ContextUsage& usage, bool trimmed) {
    std::string label = "ctx ";
    if (!usage.exact) label += "~";
    label += FormatCompactCount(usage.used) + "/" + FormatCompactCount(usage.window);
    if (trimmed) label += " " GLYPH_MIDDLE_DOT "elided";
    return label;
}

// Red is tested before amber because a fill of 0.9 passes both tests. Warnings also come before
// hover, so pointing at a nearly full meter doesn't hide its state.
wxColour ContextMeterColour(const ContextUsage& usage, bool hover, const ThemeData& theme) {
    const double fill = Fill(usage);
    if (fill >= 0.9) return kRed;
    if (fill >= kContextTrimThreshold) return kAmber;
    if (hover) return theme.name == "dark" ? theme.assistantName : theme.accent;
    return theme.mutedText;
}

// Built on the first call and kept for the program's run, so the returned reference stays valid.
const std::string& ContextMeterTooltipBase() {
    static const std::string text =
        "Click for context details.\n"
        "\n"
        "Context window occupancy for the next request.\n"
        "Exact (from the server's reported token usage) after each completed turn; \"~\" marks a size-based "
        "estimate.\n"
        "Amber: past the elision threshold - older tool-result bodies are being trimmed from what the model "
        "sees "
        "(\"" GLYPH_MIDDLE_DOT
        "elided\" appears when the last request was trimmed).\n"
        "Red: the window is nearly full - responses may degrade; consider starting a new chat.\n"
        "Window size is the Context Length in Settings.";
    return text;
}

std::string ContextMeterTooltip(const TurnStats& last) {
    std::string tip = ContextMeterTooltipBase();
    // Negative values mean "not reported". A single known figure is enough for the extra line, and
    // the note about local measuring follows when the server sent no timings.
    if (last.totalMs >= 0 || last.promptTokens >= 0 || last.serverTimings) {
        tip += "\n\nLast reply: " + FormatTurnStatsLine(last);
        if (!last.serverTimings) tip += "\n(Measured by Corvantis; includes network and provider time.)";
    }
    return tip;
}

// A protocol value that is neither native nor XML, as before detection, adds no line.
std::string ModelTooltipText(const std::string& modelLabel, ToolProtocol protocol) {
    std::string text = modelLabel.empty() ? std::string("Model") : modelLabel;
    if (protocol == kToolProtocolNative) text += "\nTool protocol: native";
    if (protocol == kToolProtocolXml) text += "\nTool protocol: XML fallback";
    return text;
}
