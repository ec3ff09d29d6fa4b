/*
 * Turns the text after the command word into options: it is cut into lower-case words, and each
 * word sets one field or fails. Words combine in any order, and of several run counts the last one
 * wins. The first bad word ends the parsing, but fields set by earlier words stay set, so a caller
 * must not use the options after a failure.
 */
#include "frame/bench_options.h"

#include <vector>

#include "app/glyphs.h"

namespace {

constexpr int kMinRuns = 1;
// Both limits are also written out in the error sentence and the usage text, which must change
// with them.
constexpr int kMaxRuns = 50;

// Signs are not digits, so "-5" ends up as an unknown option rather than a number out of range.
bool IsDigits(const std::string& token) {
    if (token.empty()) return false;
    for (char c : token)
        if (c < '0' || c > '9') return false;
    return true;
}

std::vector<std::string> SplitTokens(const std::string& text) {
    std::vector<std::string> tokens;
    std::string current;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!current.empty()) tokens.push_back(std::move(current));
            // A moved-from string has no certain content, so it is cleared before the next word is
            // collected.
            current.clear();
            continue;
        }
        // Only ASCII letters change, so the bytes of UTF-8 characters pass through intact.
        current += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (!current.empty()) tokens.push_back(std::move(current));
    return tokens;
}

}  // namespace

bool ParseBenchOption(const std::string& token, BenchOptions& options, std::string& error) {
    if (token == "cold") {
        options.cold = true;
        return true;
    }
    if (token == "long") {
        options.longPrompt = true;
        return true;
    }
    if (token == "stop") {
        options.stop = true;
        return true;
    }
    if (token == "help" || token == "?") {
        options.help = true;
        return true;
    }
    // Four digits and more are not a run count at all: "1000" is an unknown option.
    if (IsDigits(token) && token.size() <= 3) {
        // At most three digits arrive here, so stoi cannot overflow. "007" gives 7, while "0" and
        // "51" fail the range check.
        const int runs = std::stoi(token);
        if (runs < kMinRuns || runs > kMaxRuns) {
            error = "Runs must be between 1 and 50.";
            return false;
        }
        options.runs = runs;
        return true;
    }
    error = "Unknown option \"" + token + "\".";
    return false;
}

bool ParseBenchArguments(const std::string& text, BenchOptions& options, std::string& error) {
    // Empty or blank text has no words and succeeds, leaving the defaults: five runs with the
    // short prompt.
    for (const std::string& token : SplitTokens(text))
        if (!ParseBenchOption(token, options, error)) return false;
    return true;
}

const std::string& BenchUsageText() {
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::string text = "Usage: /bench [runs] [cold] [long]   " GLYPH_MIDDLE_DOT
                                    "   /bench stop\n"
                                    "  runs  number of runs, 1-50 (default 5)\n"
                                    "  cold  disable the prompt cache on every run (local models)\n"
                                    "  long  ~4k-token prompt instead of ~512 (stresses prompt processing)\n"
                                    "Each run sends a fixed prompt and generates 128 tokens. Run 1 is always "
                                    "cold on local models. Results go "
                                    "to Shared/Benchmarks.";
    return text;
}
