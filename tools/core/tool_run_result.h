#pragma once

// The record of one finished tool run, as the agent loop formats it for the
// model and the transcript shows it. The first seven fields are those of the
// tool card (ToolBlock), in the same order.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/core/presented_file.h"

// Above this many bytes of body the agent loop stores the output as a
// large-output variable instead of sending it whole.
inline constexpr int64_t kDefaultToolOutputBudgetBytes = 12288;

struct ToolRunResult {
    std::string icon;
    std::string title;               // the card's title
    std::vector<std::string> chips;  // status words, in display order
    std::string commandEcho;         // what was run, one line
    std::string body;                // the output text
    std::string error;               // non-empty: the run failed
    std::string detail;              // language tag of the body ("powershell", "json", ...)
    int64_t outputBudgetBytes = 0;   // 0: kDefaultToolOutputBudgetBytes
    std::vector<PresentedFile> presentedFiles;
    // (path, MIME type) of images attached to the tool message; an empty
    // type is stored as "image/png".
    std::vector<std::pair<std::string, std::string>> toolImages;
    std::string toolName;
    std::string rawCallText;
    std::string toolCallId;  // native protocol: the call this answers

    // The kind of agent event its card is posted as (AgentEventType): the
    // loop's status cards, the four file changes by their outcome chip, an
    // error without output, else plain tool output.
    int EventType() const;
};

inline int64_t EffectiveOutputBudget(const ToolRunResult& result) {
    return result.outputBudgetBytes > 0 ? result.outputBudgetBytes : kDefaultToolOutputBudgetBytes;
}

inline int ToolRunResult::EventType() const {
    auto hasChip = [this](const char* chip) {
        return std::find(chips.begin(), chips.end(), chip) != chips.end();
    };
    if (toolName == "agent_status") return 5;
    if (toolName == "write" && hasChip("created")) return 8;
    if (toolName == "edit" && hasChip("edited")) return 9;
    if (toolName == "mkdir" && hasChip("created")) return 10;
    if (toolName == "delete" && hasChip("deleted")) return 11;
    if (!error.empty() && body.empty()) return 6;
    return 3;
}
