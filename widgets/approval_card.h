#pragma once

// The line of bracketed buttons that ends a tool block needing the user's
// consent. At most one card exists: a new card replaces the old one, and a
// card is gone once it is answered, removed by the window or cleared with
// the transcript. Buttons answer only while the transcript is interactive,
// and a button of a card that is gone answers nothing. GUI thread only.

#include <cstdint>
#include <vector>

#include "widgets/transcript_context.h"

class ApprovalCard {
public:
    explicit ApprovalCard(TranscriptContext& context) : m_context(context) {}

    // Writes the card at the end: "[ Grant Folder for Chat ]" and
    // "[ Cancel ]" for folder access (kind 1), else "[ Allow Once ]",
    // "[ Allow Always ]" and "[ Deny ]"; then a line break.
    void Append(int approvalKind);
    // Removes the card's text, if a card is shown; later text moves up.
    void Remove();
    bool IsShown() const;
    // [start, end) of the card's text, -1 when none.
    long Start() const;
    long End() const;

private:
    void Answer(uint64_t buttonId, int choice);

    TranscriptContext& m_context;
    std::vector<uint64_t> m_buttons;  // clickable ids, in the order of the text
};
