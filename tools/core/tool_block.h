#pragma once

// The record of one tool card in the transcript, as the agent loop and the
// tool-result handler build it. No window is involved here; the transcript
// derives what it shows (widgets/tool_block_texts.h).

#include <string>
#include <vector>

#include "tools/core/presented_file.h"

struct ToolBlock {
    std::string icon;  // may be empty
    std::string title;
    std::vector<std::string> chips;  // status words shown after the title
    std::string commandEcho;         // the command or call, shown as a one-line summary
    std::string body;                // the output, shown as details
    std::string error;               // shown in red under the details
    std::string detail;              // language tag of the body; not shown
    std::vector<PresentedFile> presentedFiles;
    bool requiresApproval = false;  // the block ends with an approval card
    int approvalKind = 0;           // 1: folder access card; else tool approval
    bool live = false;              // a running tool's card; the display replaces it with the result
    int waitSeconds = 0;
    int timeoutSeconds = 0;
    std::string statusLabel;
};

inline constexpr int kFolderAccessApproval = 1;
