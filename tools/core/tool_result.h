#pragma once

// What a tool body returns before dispatch turns it into a ToolRunResult.

#include <cstdint>
#include <string>
#include <vector>

struct ToolResult {
    // Outcome words, sizes and counts in the order added; the elapsed-time
    // chip comes last.
    std::vector<std::string> chips;
    std::string output;  // the text the model receives; empty on failure
    std::string error;   // one sentence; non-empty: the call failed
    std::string detail;  // language label of the output
    // Above this size the output is stored as a variable; 0: the loop's
    // default (kDefaultToolOutputBudgetBytes).
    uint64_t outputBudgetBytes = 0;

    // Ends a failed body: appends "failed", sets the error, appends the
    // elapsed-time chip (startNs from SteadyNowNs()) and returns a copy.
    // Chips added before the failure stay in front.
    static ToolResult Fail(ToolResult& result, int64_t startNs, const std::string& message);
};
