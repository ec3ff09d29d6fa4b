#pragma once

// The record of one tool card in the transcript, as the agent loop and the
// tool-result handler build it. No window is involved here; the transcript
// derives what it shows (widgets/tool_block_texts.h).

#include <string>
#include <vector>

#include <Poco/JSON/Object.h>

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
    // Shown under the header whether the block is folded or not: what a
    // card asks and why (a py card's first lines of code).
    std::string notice;
    bool destructive = false;       // cannot be undone: the header and notice are drawn stronger
    bool requiresApproval = false;  // the block ends with an approval card
    int approvalKind = 0;           // 1: folder access card; else tool approval
    bool live = false;              // a running tool's card; the display replaces it with the result
    int waitSeconds = 0;
    int timeoutSeconds = 0;
    std::string statusLabel;
};

inline constexpr int kFolderAccessApproval = 1;

// An error text, or a chip "blocked", "cancelled", "timed out", "error", or
// "exit N" other than "exit 0".
bool ToolBlockShowsFailure(const ToolBlock& block);

// What became of an approval card; the answered card shows it in place of
// "pending", live and after the conversation is opened again.
inline constexpr const char* kApprovedOnce = "approved once";
inline constexpr const char* kApprovedForChat = "approved for this chat";
inline constexpr const char* kApprovalDenied = "denied";
inline constexpr const char* kApprovalCancelled = "cancelled";
inline constexpr const char* kFolderGranted = "granted for this chat";

// The card as answered: its outcome's mark and title, the outcome in place
// of the "pending" chip, no buttons.
ToolBlock AnsweredApprovalCard(const ToolBlock& card, const std::string& outcome);
// An answered card as the conversation file keeps it, and back; false for
// an object that is no such card.
Poco::JSON::Object::Ptr AnsweredCardToJson(const ToolBlock& answered);
bool AnsweredCardFromJson(const Poco::JSON::Object& object, ToolBlock& answered);
