#pragma once

// The line of bracketed buttons that ends a tool block needing the user's
// consent. At most one card exists: a new card replaces the old one, and a
// card is gone once it is answered, removed by the window or cleared with
// the transcript. Buttons answer only while the transcript is interactive,
// and a button of a card that is gone answers nothing. GUI thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/core/tool_block.h"
#include "widgets/transcript_context.h"

// The wide answer says what it grants: it does not cover what cannot be
// undone, which asks again.
inline constexpr const char* kAllowAlwaysButton =
    "[ Allow this chat's tools until restart (destructive commands still ask) ]";

class ApprovalCard {
public:
    explicit ApprovalCard(TranscriptContext& context) : m_context(context) {}

    // Writes the card at the end: "[ Grant Folder for Chat ]" and
    // "[ Cancel ]" for folder access (kind 1), else "[ Allow Once ]",
    // kAllowAlwaysButton and "[ Deny ]"; then a line break.
    void Append(int approvalKind);
    // Remembers where the header of the block the next card ends stands,
    // [start, end) without its line break, and the card it shows.
    void MarkHeader(long start, long end, const ToolBlock& card);
    // Removes the card's text, if a card is shown; later text moves up.
    void Remove();
    // The answer: the buttons go and the header shows the outcome in place
    // of "pending" (AnsweredApprovalCard). False when no card waits.
    bool Resolve(const std::string& outcome);
    bool IsShown() const;
    // [start, end) of the card's text, -1 when none.
    long Start() const;
    long End() const;

private:
    void Answer(uint64_t buttonId, int choice);
    void RemoveButtons();
    void ForgetHeader();

    TranscriptContext& m_context;
    std::vector<uint64_t> m_buttons;  // clickable ids, in the order of the text
    uint64_t m_headerId = 0;          // the marker over the header; 0 none
    ToolBlock m_shown;                // the card as shown
};
