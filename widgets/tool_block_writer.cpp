#include "widgets/tool_block_writer.h"

#include <vector>

#include "app/glyphs.h"
#include "widgets/approval_card.h"
#include "widgets/chat_display.h"
#include "widgets/chat_display_ctrl.h"
#include "widgets/file_labels.h"
#include "widgets/presented_files.h"
#include "widgets/transcript_model.h"
#include "widgets/ui_services.h"

namespace {

const char kShowDetails[] = "[show details]";
const char kHideDetails[] = "[hide details]";
const char kArrowCollapsed[] = ">";
const char kArrowExpanded[] = GLYPH_DOWN_TRIANGLE;

}  // namespace

// One block with details. Its positions live in the controller's clickable
// ranges (the link and the arrow); the details lie right before the link.
struct ToolBlockWriter::Entry {
    std::string details;
    std::string error;
    bool expanded = false;
    long detailsLength = 0;  // characters of details text now in the transcript
    uint64_t linkId = 0;
    uint64_t arrowId = 0;  // 0: no arrow
    uint64_t Owner() const { return reinterpret_cast<uintptr_t>(this); }
};

long ToolBlockWriter::WriteDetails(long at, const std::string& details, const std::string& error) {
    RichTextWriter& writer = m_context.display->Writer();
    std::vector<StyledRun> runs;
    const std::string shownDetails = TrimTrailingSpace(details);
    const std::string shownError = TrimTrailingSpace(error);
    if (!shownDetails.empty()) runs.push_back({shownDetails + "\n", ToolMonoStyle(m_context.textColour)});
    if (!shownError.empty()) runs.push_back({shownError + "\n", ToolMonoStyle(kToolErrorColour)});
    long length = 0;
    for (const auto& run : runs) length += static_cast<long>(CountCodePoints(run.text));
    if (runs.empty()) return 0;
    if (at < 0 || at >= writer.LastPosition()) {
        for (const auto& run : runs) writer.Append(run.text, run.style);
    } else {
        writer.Insert(at, runs);
    }
    return length;
}

void ToolBlockWriter::AppendToolBlock(const ToolBlock& block, bool startExpanded) {
    if (!m_context.Usable()) return;
    ChatDisplay& display = *m_context.display;
    RichTextWriter& writer = display.Writer();
    const bool inBatch = display.ReplayBatchDepth() > 0;
    // A card that waits for the user's answer is brought into view wherever
    // the user had scrolled: the turn stops until it is answered.
    const bool asksUser = block.requiresApproval && !inBatch;
    {
        ChatDisplayFreezeGuard guard(m_context.ctrl, asksUser || display.IsFollowing(), !inBatch);
        display.StopThinkingIndicator();
        display.RemoveLiveToolBlock();
        // A card above this block goes before anything of the block is
        // written, so no position taken below can move.
        if (block.requiresApproval) m_card.Remove();
        const long blockStart = writer.LastPosition();
        const ToolBlockTexts texts = BuildToolBlockTexts(block, startExpanded);

        // What cannot be undone stands out: header and notice in the error
        // colour, the notice bold.
        RunStyle header = PlainStyle(block.destructive ? kToolErrorColour : display.SystemColour());
        header.bold = true;
        RunStyle notice = ToolMonoStyle(block.destructive ? kToolErrorColour : display.SystemColour());
        notice.bold = block.destructive;
        const RunStyle summary = ToolMonoStyle(display.SystemColour());
        const RunStyle link = ToolMonoStyle(kTranscriptLinkColour, true);
        auto entry = std::make_shared<Entry>();
        entry->details = texts.details;
        entry->error = texts.error;
        entry->expanded = texts.expanded;
        std::weak_ptr<int> alive = m_context.alive;
        std::weak_ptr<Entry> weakEntry = entry;
        auto toggle = [this, alive, weakEntry] {
            if (alive.expired()) return;
            if (auto target = weakEntry.lock()) Toggle(target);
        };
        // The entry lives as long as one of its clickable ranges does.
        auto keep = [entry, toggle] { toggle(); };

        if (!texts.header.empty()) {
            const long headerStart = writer.LastPosition();
            writer.Append(texts.header + "\n", header);
            if (block.requiresApproval) m_card.MarkHeader(headerStart, writer.LastPosition() - 1, block);
        }
        if (!block.notice.empty()) writer.Append(TrimTrailingSpace(block.notice) + "\n", notice);
        if (!texts.summary.empty()) {
            const long arrowStart = writer.LastPosition();
            writer.Append(texts.expanded ? kArrowExpanded : kArrowCollapsed,
                          texts.hasDetails ? link : summary);
            if (texts.hasDetails) {
                ClickableRange arrow;
                arrow.kind = ClickKind::ToolArrow;
                arrow.start = arrowStart;
                arrow.end = writer.LastPosition();
                arrow.owner = entry->Owner();
                arrow.needsInteractive = true;
                arrow.action = keep;
                entry->arrowId = display.AddClickable(std::move(arrow));
            }
            writer.Append(" " + texts.summary + "\n", summary);
        }
        for (const auto& file : block.presentedFiles) {
            m_files.AppendPresentedFile(file);
            writer.Append("\n", summary);
        }
        if (texts.expanded) entry->detailsLength = WriteDetails(-1, texts.details, texts.error);
        if (texts.hasDetails) {
            ClickableRange range;
            range.kind = ClickKind::ToolDetails;
            range.start = writer.LastPosition();
            writer.Append(texts.expanded ? kHideDetails : kShowDetails, link);
            range.end = writer.LastPosition();
            range.owner = entry->Owner();
            range.needsInteractive = true;
            range.action = keep;
            entry->linkId = display.AddClickable(std::move(range));
            writer.Append("\n", summary);
        }
        if (block.requiresApproval) m_card.Append(block.approvalKind);
        writer.Append("\n", summary);

        if (block.live && !inBatch) {
            display.SetLiveToolBlock(blockStart, writer.LastPosition());
            if (m_onLiveToolBlockShown) m_onLiveToolBlockShown(block);
        }
    }
    if (asksUser) {
        display.JumpToEnd();
    } else {
        display.RefreshAfterAppend();
    }
}

bool ToolBlockWriter::ToggleAt(long position) {
    if (!m_context.display) return false;
    const ClickableRange* range = m_context.display->Clickables().Hit(position);
    if (!range || (range->kind != ClickKind::ToolDetails && range->kind != ClickKind::ToolArrow))
        return false;
    std::function<void()> action = range->action;
    if (action) action();
    return true;
}

void ToolBlockWriter::Toggle(const std::shared_ptr<Entry>& entry) {
    if (!m_context.Usable()) return;
    ChatDisplay& display = *m_context.display;
    if (!display.IsInteractive()) {
        m_context.ui->Bell();
        return;
    }
    const ClickableRange* linkRange = display.Clickables().Find(entry->linkId);
    if (!linkRange) return;
    RichTextWriter& writer = display.Writer();
    const RunStyle link = ToolMonoStyle(kTranscriptLinkColour, true);
    long linkStart = linkRange->start;
    {
        // The card's header stays where the user clicked it: the view keeps
        // its place rather than following the end.
        ChatDisplayFreezeGuard guard(m_context.ctrl, false, display.ReplayBatchDepth() == 0);
        const long detailsStart = linkStart - entry->detailsLength;
        if (entry->expanded) {
            // Every stored range after the details moves up with the text.
            if (entry->detailsLength > 0) writer.Remove(detailsStart, linkStart);
            entry->detailsLength = 0;
        } else {
            entry->detailsLength = WriteDetails(detailsStart, entry->details, entry->error);
        }
        entry->expanded = !entry->expanded;
        // Same-length rewrites: nothing after them moves.
        if (const ClickableRange* moved = display.Clickables().Find(entry->linkId)) {
            linkStart = moved->start;
            if (moved->end - moved->start == static_cast<long>(CountCodePoints(kShowDetails))) {
                writer.Replace(moved->start, moved->end, entry->expanded ? kHideDetails : kShowDetails, link);
            }
        }
        if (const ClickableRange* arrow = display.Clickables().Find(entry->arrowId)) {
            if (arrow->start >= 0 && arrow->end - arrow->start == 1) {
                writer.Replace(arrow->start, arrow->end, entry->expanded ? kArrowExpanded : kArrowCollapsed,
                               link);
            }
        }
    }
    display.UpdateFollowFlag();
    // Hidden details can take the link up out of sight; shown ones leave
    // it below them, wherever the user scrolls to read them.
    if (!entry->expanded) m_context.ctrl->ShowPosition(linkStart);
}
