/*
 * Turns finished benchmark runs into text: progress lines, a report of medians and tab-separated
 * rows. A run's kind and stats are read as given, so the kind must be decided before a run is
 * formatted. The report passes the runs once per cache kind to the group formatter, which filters
 * them, takes medians and appends to the caller's string. A figure of -1 stands for "not known"
 * throughout, and the formatters leave such parts out of the run line and the report.
 */
#include "frame/bench_text.h"

#include <algorithm>
#include <cstdio>

#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "frame/bench_options.h"
#include "session/turn_stats_file.h"

namespace {

// Joined by literal concatenation at compile time, so GLYPH_MIDDLE_DOT has to be a string literal.
constexpr const char* kDot = " " GLYPH_MIDDLE_DOT " ";
constexpr int kMinPromptTokensForSpeed = 64;

// Pads but never cuts: at width 5 "cold" becomes "cold ", while "cache?" keeps its six characters.
std::string Padded(const std::string& label, size_t width) {
    std::string text = label;
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

}  // namespace

const char* BenchCacheLabel(BenchCacheKind kind) {
    switch (kind) {
        case kBenchCacheCold:
            return "cold";
        case kBenchCacheWarm:
            return "warm";
        default:
            return "?";
    }
}

// The server's count wins even when the two sources disagree: serverCacheN 0 with cachedTokens 200
// is cold. With both figures negative the kind stays undetermined.
BenchCacheKind DecideBenchCacheKind(const TurnStats& stats) {
    if (stats.serverTimings && stats.serverCacheN >= 0)
        return stats.serverCacheN > 0 ? kBenchCacheWarm : kBenchCacheCold;
    if (stats.cachedTokens > 0) return kBenchCacheWarm;
    if (stats.cachedTokens == 0) return kBenchCacheCold;
    return kBenchCacheUndetermined;
}

double BenchPromptSpeed(const TurnStats& stats) {
    if (stats.serverTimings && stats.serverPromptN >= kMinPromptTokensForSpeed &&
        stats.serverPromptPerSecond > 0)
        return stats.serverPromptPerSecond;
    return -1;
}

double MedianOfPositive(std::vector<double> values) {
    // Written as !(v > 0) so that NaN is dropped too; a NaN would break the ordering std::sort
    // relies on. The vector is a copy, so the caller's values keep their order.
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return !(v > 0); }),
                 values.end());
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    if (n % 2 == 1) return values[n / 2];
    // For 10, 20, 30, 50 n is 4, so indexes 1 and 2 give (20 + 30) / 2 = 25.
    return (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

std::string FormatBenchRunLine(const BenchRun& run, int totalRuns) {
    const TurnStats& s = run.stats;
    std::string line = "run " + std::to_string(run.number) + "/" + std::to_string(totalRuns);
    line += kDot;
    line += BenchCacheLabel(run.kind);
    // A count of 0 is still printed; only a negative, unknown count drops the part.
    if (s.promptTokens >= 0) {
        line += kDot;
        line += "pp " + std::to_string(s.promptTokens) + " tok";
    }
    const double promptSpeed = BenchPromptSpeed(s);
    if (promptSpeed > 0) line += " @ " + FormatFixed(promptSpeed, "tok/s", 0);
    if (s.completionTokens >= 0) {
        line += kDot;
        line += "tg " + std::to_string(s.completionTokens) + " tok";
    }
    const double genSpeed = s.GenTokensPerSecond();
    if (genSpeed > 0) line += " @ " + FormatFixed(genSpeed, "tok/s", 1);
    if (s.firstTokenMs >= 0) {
        line += kDot;
        line += "first token " + FormatSeconds(s.firstTokenMs);
    }
    return line;
}

void AppendBenchGroupLine(const std::vector<BenchRun>& runs, BenchCacheKind kind, const std::string& label,
                          std::string& out) {
    std::vector<double> gen;
    std::vector<double> prompt;
    std::vector<double> firstToken;
    for (const BenchRun& run : runs) {
        if (run.kind != kind) continue;
        // Unknown speeds are pushed as well, so gen.size() counts the runs of this kind. Speeds of
        // 30, -1 and 40 print "(3)" with a median of 35, because MedianOfPositive drops the -1.
        gen.push_back(run.stats.GenTokensPerSecond());
        prompt.push_back(BenchPromptSpeed(run.stats));
        firstToken.push_back(run.stats.firstTokenMs);
    }
    if (gen.empty()) return;
    out += "  " + Padded(label, 5) + " (" + std::to_string(gen.size()) + "):";
    const double genMedian = MedianOfPositive(gen);
    const double promptMedian = MedianOfPositive(prompt);
    const double firstMedian = MedianOfPositive(firstToken);
    if (genMedian > 0) out += "  tg " + FormatFixed(genMedian, "tok/s", 1);
    if (promptMedian > 0) out += "  " GLYPH_MIDDLE_DOT "  pp " + FormatFixed(promptMedian, "tok/s", 0);
    if (firstMedian > 0) out += "  " GLYPH_MIDDLE_DOT "  first token " + FormatSeconds(firstMedian);
    out += "\n";
}

std::string FormatBenchReport(const std::vector<BenchRun>& runs, const std::string& modelName, bool remote,
                              const std::string& savedPath) {
    // kDot is wrapped in std::string because two plain character pointers cannot be added.
    std::string text = "Benchmark" + std::string(kDot) + modelName + (remote ? " (remote)" : " (local)") +
                       kDot + std::to_string(runs.size()) + (runs.size() == 1 ? " run\n" : " runs\n");
    AppendBenchGroupLine(runs, kBenchCacheCold, "cold", text);
    AppendBenchGroupLine(runs, kBenchCacheWarm, "warm", text);
    AppendBenchGroupLine(runs, kBenchCacheUndetermined, "cache?", text);
    text += "  (medians";
    if (remote) text += "; remote speeds include network and provider time";
    text += ")\n";
    if (!savedPath.empty()) text += "Saved: " + savedPath;
    return text;
}

std::string FormatBenchStartLine(const std::string& modelName, const BenchOptions& options, bool local) {
    // For a remote model the cold option is not mentioned; it only chooses between the two local
    // texts.
    const char* mode = !local         ? "remote (output length varies)"
                       : options.cold ? "every run cold"
                                      : "run 1 cold";
    return "Benchmark" + std::string(kDot) + modelName + kDot + std::to_string(options.runs) +
           (options.runs == 1 ? " run" : " runs") + kDot + (options.longPrompt ? "~4k" : "~540") +
           "-token prompt" + kDot + std::to_string(options.maxTokens) + "-token generation" + kDot + mode +
           ". Press Stop to cancel.";
}

const std::string& BenchTsvHeader() {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid.
    static const std::string header = "run\tcache\tprompt_size\t" + TurnStatsHeader();
    return header;
}

std::string FormatBenchTsvRow(const BenchRun& run, bool longPrompt, const std::string& timeText,
                              const std::string& fallbackModel) {
    // The first three fields must keep the order of BenchTsvHeader's leading columns, and the
    // statistics follow them in both.
    return std::to_string(run.number) + "\t" + BenchCacheLabel(run.kind) + "\t" +
           (longPrompt ? "long" : "short") + "\t" + FormatTurnStatsRow(run.stats, timeText, fallbackModel);
}
