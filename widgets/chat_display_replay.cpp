// ChatDisplay: a replay laid out last screen first. The batch records what
// the replay writes; its end writes the last pieces, enough to fill the
// window, and idle time writes the ones above them from the top, a few at a
// time, each lot into a buffer of its own that then goes in before the last
// screen (and whatever the window wrote after the load).

#include <algorithm>
#include <chrono>
#include <utility>

#include "widgets/chat_display.h"
#include "widgets/chat_display_ctrl.h"
#include "widgets/transcript_tools.h"

namespace {

// While a lot is written, the stored ranges of the text already laid out
// wait this far out (those after the lot's place twice as far), after
// anything the lot registers.
constexpr long kParked = 1L << 40;

// One idle step aims at this much work, so input and paints wait little.
constexpr double kStepBudgetMs = 6.0;

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void ChatDisplay::Record(std::function<void()> write) {
    ReplayPiece piece;
    piece.write = std::move(write);
    if (auto* chat = dynamic_cast<ChatDisplayCtrl*>(m_ctrl)) piece.groupBefore = chat->m_userGroupCounter;
    piece.hasArtifactContext = m_hasArtifactContext;
    piece.artifactFolder = m_artifactFolder;
    piece.artifactMessage = m_artifactMessage;
    piece.artifactCounter = m_artifactCounter;
    m_pieces.push_back(std::move(piece));
}

void ChatDisplay::CountInlineFiles(const std::vector<PresentedFile>& files) {
    // As the saving of inline files counts them (see SaveInlineArtifact).
    if (!m_hasArtifactContext || m_artifactFolder.empty()) return;
    for (const auto& file : files) {
        if (!file.content.empty() && file.diskPath.empty()) ++m_artifactCounter;
    }
}

void ChatDisplay::DropPendingPieces() {
    m_pieces.clear();
    m_piecesLeft = 0;
}

long ChatDisplay::TranscriptHeight() const {
    return m_ctrl ? m_ctrl->GetBuffer().GetCachedSize().y : 0;
}

void ChatDisplay::WriteRecordedInOrder() {
    if (!Recording() || m_pieces.empty()) {
        m_recording = false;
        return;
    }
    // Something wrote past the recording: what was recorded goes first, in
    // order, and the rest of the batch writes as it comes.
    m_recording = false;
    std::vector<ReplayPiece> pieces;
    pieces.swap(m_pieces);
    m_piecesLeft = 0;
    for (auto& piece : pieces) {
        if (auto* chat = dynamic_cast<ChatDisplayCtrl*>(m_ctrl)) chat->m_userGroupCounter = piece.groupBefore;
        piece.write();
    }
}

namespace {

bool EndsParagraph(const wxRichTextBuffer& buffer) {
    auto last = buffer.GetChildren().GetLast();
    if (!last) return true;
    const auto* para = static_cast<const wxRichTextParagraph*>(last->GetData());
    for (auto c = para->GetChildren().GetFirst(); c; c = c->GetNext()) {
        const auto* text = dynamic_cast<const wxRichTextPlainText*>(c->GetData());
        if (!text || !text->GetText().empty()) return false;
    }
    return true;
}

}  // namespace

size_t ChatDisplay::WritePieces(size_t from, size_t to, long at, double budgetMs, ArtifactContext* chained) {
    if (!m_ctrl || from >= to) return 0;
    FlushPendingStream();  // the live stream state is set aside below
    const auto started = std::chrono::steady_clock::now();
    auto* chat = dynamic_cast<ChatDisplayCtrl*>(m_ctrl);
    auto shifted = [at](long pos, long by) { return pos >= at ? pos + by : pos; };

    // What the window shows live stays out of the pieces' way.
    StreamingBlock liveStream;
    std::swap(m_stream, liveStream);
    const wxColour liveStreamColour = m_streamColour;
    const bool follow = m_follow;
    const bool refreshPending = m_refreshPending;
    const bool indicatorShown = std::exchange(m_indicatorShown, false);
    const bool liveShown = std::exchange(m_liveShown, false);
    const bool animationShown = std::exchange(m_animationShown, false);
    const long animationStart = std::exchange(m_animationStart, -1L);
    const long animationEnd = std::exchange(m_animationEnd, -1L);
    const int32_t groupCounter = chat ? chat->m_userGroupCounter : 0;
    const ArtifactContext liveArtifacts = m_tools->Files().Artifacts();
    if (chained) m_tools->Files().RestoreArtifacts(*chained);
    const bool hasContext = m_hasArtifactContext;
    const std::string contextFolder = m_artifactFolder;
    const int64_t contextMessage = m_artifactMessage;
    const int64_t contextCounter = m_artifactCounter;
    long selectionFrom = 0;
    long selectionTo = 0;
    m_ctrl->GetSelection(&selectionFrom, &selectionTo);

    std::unique_ptr<MarkdownRenderer> renderer = m_renderer->Sibling();
    renderer->SetBatching(true);
    std::swap(m_renderer, renderer);
    // The ranges laid out already wait beyond anything the pieces register:
    // those before `at` one step out, those after it two.
    m_clickables.MapRanges([at](long& start, long& end) {
        const long by = start >= at ? 2 * kParked : kParked;
        start += by;
        end += by;
    });
    m_pieceEditDelta = 0;

    wxRichTextBuffer earlier;
    if (earlier.GetChildren().IsEmpty()) earlier.AddParagraph(wxEmptyString);
    earlier.UpdateRanges();
    m_writer->SetTarget(&earlier);
    m_writer->SetGuardsEnabled(false);
    ++m_batchDepth;
    m_writingPieces = true;
    size_t next = from;
    while (next < to && (next == from || MsSince(started) < budgetMs || !EndsParagraph(earlier))) {
        ReplayPiece& piece = m_pieces[next++];
        if (chat) chat->m_userGroupCounter = piece.groupBefore;
        if (chained) {
            // In order: the context is the one the earlier pieces left.
        } else if (piece.hasArtifactContext) {
            m_tools->Files().RestoreArtifacts(
                ArtifactContext{piece.artifactFolder, piece.artifactMessage, piece.artifactCounter});
        } else {
            m_tools->ClearArtifactContext();
        }
        try {
            piece.write();
        } catch (...) {
            // A piece that fails leaves the others and the live state alone.
        }
        piece.write = nullptr;
    }
    m_writingPieces = false;
    --m_batchDepth;
    m_writer->SetTarget(nullptr);
    m_writer->SetGuardsEnabled(m_batchDepth == 0);

    const long heightBefore = TranscriptHeight();
    const long moved = m_writer->InsertParagraphs(earlier, at);
    const long edits = m_pieceEditDelta;
    m_clickables.MapRanges([at, moved, edits](long& start, long& end) {
        long by = at;
        if (start >= 3 * kParked / 2) {
            by = moved - 2 * kParked - edits;
        } else if (start >= kParked / 2) {
            by = -kParked - edits;
        }
        start += by;
        end += by;
    });
    std::swap(m_renderer, renderer);
    m_renderer->TakeInserted(*renderer, at, moved);

    if (liveStream.Start() >= 0) liveStream.SetStart(shifted(liveStream.Start(), moved));
    m_stream = std::move(liveStream);
    m_streamColour = liveStreamColour;
    m_follow = follow;
    m_refreshPending = refreshPending;
    m_indicatorShown = indicatorShown;
    m_indicatorStart = shifted(m_indicatorStart, moved);
    m_indicatorEnd = shifted(m_indicatorEnd, moved);
    m_liveShown = liveShown;
    m_liveStart = shifted(m_liveStart, moved);
    m_liveEnd = shifted(m_liveEnd, moved);
    m_animationShown = animationShown;
    m_animationStart = animationStart >= 0 ? shifted(animationStart, moved) : animationStart;
    m_animationEnd = animationEnd >= 0 ? shifted(animationEnd, moved) : animationEnd;
    if (chat) chat->m_userGroupCounter = groupCounter;
    m_hasArtifactContext = hasContext;
    m_artifactFolder = contextFolder;
    m_artifactMessage = contextMessage;
    m_artifactCounter = contextCounter;
    if (chained) *chained = m_tools->Files().Artifacts();
    m_tools->Files().RestoreArtifacts(liveArtifacts);
    if (selectionFrom != selectionTo && selectionFrom >= 0)
        m_ctrl->SetSelection(shifted(selectionFrom, moved), shifted(selectionTo, moved));
    m_ctrl->SetCaretPosition(m_writer->LastPosition() - 1);

    if (m_ctrl->IsFrozen()) {
        m_ctrl->LayoutContent();
        return next - from;
    }
    // Laid out unfrozen, so the scroll bars measure the new height at once
    // (a frozen control keeps the old one): a view on the end stays there
    // (the control sees to it), any other stays on the same text.
    int ppuX = 0;
    int ppuY = 0;
    int viewX = 0;
    int viewY = 0;
    m_ctrl->GetViewStart(&viewX, &viewY);
    m_ctrl->GetScrollPixelsPerUnit(&ppuX, &ppuY);
    const long viewTop = static_cast<long>(viewY) * std::max(ppuY, 1);
    m_ctrl->LayoutContent();
    m_ctrl->SetupScrollbars();
    m_ctrl->GetScrollPixelsPerUnit(&ppuX, &ppuY);
    if (ppuY > 0) {
        const int virtualH = m_ctrl->GetVirtualSize().y;
        const int clientH = m_ctrl->GetClientSize().y;
        const int bottom = (std::max(0, virtualH - clientH) + ppuY - 1) / ppuY;
        const double scale = m_ctrl->GetScale();
        const long grown = static_cast<long>((TranscriptHeight() - heightBefore) * scale);
        long insertedTop = 0;
        if (wxRichTextParagraph* para = m_ctrl->GetBuffer().GetParagraphAtPosition(at))
            insertedTop = static_cast<long>(para->GetPosition().y * scale);
        int target = viewY;
        if (m_follow) {
            target = bottom;
        } else if (viewTop + clientH / 2 >= insertedTop) {
            // The view shows mostly what lies after the new text: that moves
            // down by the height added, and the view with it.
            target = std::min<int>(bottom, static_cast<int>((viewTop + grown + ppuY / 2) / ppuY));
        }
        m_ctrl->Scroll(viewX, target);
    }
    m_ctrl->Refresh(false);
    return next - from;
}

void ChatDisplay::WriteHistoryStep() {
    if (m_piecesLeft == 0) return;
    const long before = m_writer->LastPosition();
    const size_t ran =
        WritePieces(m_nextPiece, m_tailStart, m_historyEnd, kStepBudgetMs, &m_historyArtifacts);
    m_historyEnd += m_writer->LastPosition() - before;
    m_nextPiece += ran;
    m_piecesLeft = m_tailStart - m_nextPiece;
    if (m_piecesLeft == 0) m_pieces.clear();
}

void ChatDisplay::ScheduleIdlePieces() {
    if (!m_ctrl || m_piecesLeft == 0) return;
    if (!m_idleBound) {
        m_idleBound = true;
        std::weak_ptr<int> alive = m_alive;
        m_ctrl->Bind(wxEVT_IDLE, [this, alive](wxIdleEvent& event) {
            event.Skip();
            if (alive.expired() || m_piecesLeft == 0) return;
            auto* chat = dynamic_cast<ChatDisplayCtrl*>(m_ctrl);
            if (m_batchDepth > 0 || m_ctrl->IsFrozen() || (chat && chat->FreezeNesting() > 0)) {
                event.RequestMore();
                return;
            }
            WriteHistoryStep();
            if (m_piecesLeft > 0) event.RequestMore();
        });
    }
    wxWakeUpIdle();
}
