#pragma once

// What a tool body returns before dispatch turns it into a ToolRunResult.

#include <cstdint>
#include <string>
#include <vector>

struct ToolResult {
    std::vector<std::string> chips;
    std::string output;             // the text the model receives
    std::string error;              // non-empty: the call failed
    std::string detail;             // language tag of the output
    // Above this size the output is stored as a variable; 0: the default.
    int64_t output_budget_bytes = 0;
};
