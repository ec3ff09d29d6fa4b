#pragma once

// Tool blocks in the transcript: a bold header with the chips, the command
// summary behind an arrow, a box per presented file, the details the user
// shows and hides, and an optional approval card. A live block stands in for
// a running tool until anything else is added. The clickable pieces are
// registered with the transcript controller, so they stay at the right place
// while earlier blocks expand and collapse. GUI thread only.

#include <functional>
#include <memory>
#include <string>

#include "widgets/tool_block_texts.h"
#include "widgets/transcript_context.h"

class ApprovalCard;
class PresentedFiles;

class ToolBlockWriter {
public:
    ToolBlockWriter(TranscriptContext& context, PresentedFiles& files, ApprovalCard& card)
        : m_context(context), m_files(files), m_card(card) {}

    void AppendToolBlock(const ToolBlock& block, bool startExpanded);
    // Expands or collapses the block whose "[show details]" link or arrow
    // holds `position`, as a click while interactive would. False when
    // there is none.
    bool ToggleAt(long position);

    // Called with the block when a live block is shown (not during a replay
    // batch).
    std::function<void(const ToolBlock&)> m_onLiveToolBlockShown;

private:
    struct Entry;
    void Toggle(const std::shared_ptr<Entry>& entry);
    // Writes the details and the error at `at` (the end when at < 0) and
    // returns the number of characters written.
    long WriteDetails(long at, const std::string& details, const std::string& error);

    TranscriptContext& m_context;
    PresentedFiles& m_files;
    ApprovalCard& m_card;
};
