#pragma once

// The options of "/bench", parsed from the text after the command word.

#include <string>

struct BenchOptions {
    int runs = 5;             // 1 to 50
    bool cold = false;        // every run without the prompt cache
    bool longPrompt = false;  // ~4k-token prompt
    bool stop = false;        // stop a running benchmark
    bool help = false;        // show the usage
    int maxTokens = 128;      // not settable by the command
};

// One token, already lower-cased. False with an error sentence.
bool ParseBenchOption(const std::string& token, BenchOptions& options, std::string& error);
// Splits at spaces, tabs, CR and LF, lower-cases ASCII letters and parses
// each token; stops at the first failure.
bool ParseBenchArguments(const std::string& text, BenchOptions& options, std::string& error);
const std::string& BenchUsageText();
