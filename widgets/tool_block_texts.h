#pragma once

// The texts the transcript derives from a tool card's record. No window is
// involved here.

#include <string>

#include "tools/core/tool_block.h"

// Line breaks and tabs become spaces and runs of spaces one space; past 200
// characters the first 196 and "…". `cut` tells whether it was shortened.
std::string ToolSummaryLine(const std::string& commandEcho, bool* cut = nullptr);

// Without trailing space, tab, CR, LF, FF and VT.
std::string TrimTrailingSpace(const std::string& text);

// What one block shows.
struct ToolBlockTexts {
    std::string header;   // "" when the block has neither icon nor title
    std::string summary;  // "" when there is no command
    std::string details;  // written when expanded
    bool hasDetails = false;
    bool expanded = false;
};
ToolBlockTexts BuildToolBlockTexts(const ToolBlock& block, bool startExpanded);
