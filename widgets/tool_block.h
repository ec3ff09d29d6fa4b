#pragma once

// The record of one tool card in the transcript, as the agent loop and the
// tool-result handler build it, and the texts the transcript derives from it.
// No window is involved here.

#include <string>
#include <vector>

#include "tools/core/presented_file.h"

struct ToolBlock {
    std::string icon;                 // may be empty
    std::string title;
    std::vector<std::string> chips;   // status words shown after the title
    std::string command_echo;         // the command or call, shown as a one-line summary
    std::string body;                 // the output, shown as details
    std::string error;                // shown in red under the details
    std::string detail;               // language tag of the body; not shown
    std::vector<PresentedFile> presented_files;
    bool requires_approval = false;   // the block ends with an approval card
    int approval_kind = 0;            // 1: folder access card; else tool approval
    bool live = false;                // placeholder of a running tool, removed by what follows
    int wait_seconds = 0;
    int timeout_seconds = 0;
    std::string status_label;
};

inline constexpr int kFolderAccessApproval = 1;

// An error text, or a chip "blocked", "cancelled", "timed out", "error", or
// "exit N" other than "exit 0".
bool ToolBlockShowsFailure(const ToolBlock& block);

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
