#pragma once

// The record of one finished tool run, as the agent loop formats it for the
// model and the transcript shows it.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/core/presented_file.h"

struct ToolRunResult {
    std::string icon;
    std::string title;               // the card's title
    std::vector<std::string> chips;  // status words, in display order
    std::string command_echo;        // what was run, one line
    std::string body;                // the output text
    std::string error;               // non-empty: the run failed
    std::string detail;              // language tag of the body ("powershell", "json", ...)
    // Above this size the body is stored as a variable; 0 means 12288.
    int64_t output_budget_bytes = 0;
    std::vector<PresentedFile> presented_files;
    std::string tool_name;
    std::string raw_call_text;
    std::string tool_call_id;  // native protocol: the call this answers
};
