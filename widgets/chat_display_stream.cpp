// ChatDisplay: assistant blocks, streamed or whole, and the thinking indicator.

#include "widgets/chat_display.h"

#include <algorithm>
#include <chrono>

#include "widgets/chat_display_ctrl.h"

namespace {

// Each frame must be exactly one character: AdvanceThinkingIndicator sets the end of the range to
// start + 1 and wraps the frame number at 4.
constexpr const char* kIndicatorFrames[] = {"|", "/", "-", "\\"};

// One slice of streamed text aims at this much work, layout included, so
// input and paints wait little however fast the text comes.
constexpr double kStreamSliceMs = 9.0;
// Also the smallest slice whose timing counts towards the cost estimate.
constexpr size_t kMinSliceBytes = 256;
// While text waits, the transcript is drawn this often: a paint of a
// screenful costs about as much as a slice.
constexpr int kCatchUpPaintMs = 100;
constexpr size_t kMaxSliceBytes = 256 * 1024;

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Carries what StreamingBlock makes of the text into the transcript: visible text through the
// markdown renderer in the block's colour, thinking text straight to the writer. It refers to the
// display and is created on the stack for a single call.
class ChatDisplay::StreamOutput : public StreamingBlock::Output {
public:
    StreamOutput(ChatDisplay& display, const wxColour& colour) : m_display(display), m_colour(colour) {}
    void StopIndicator() override { m_display.StopThinkingIndicator(); }
    void Visible(const std::string& text) override { m_display.m_renderer->AppendText(text, m_colour); }
    void Thinking(const std::string& text) override {
        m_display.AppendColoredText(text, m_display.m_thinkingColour);
    }
    void Refresh() override { m_display.RefreshAfterAppend(); }

private:
    ChatDisplay& m_display;
    wxColour m_colour;
};

void ChatDisplay::AppendColoredText(const std::string& text, const wxColour& colour) {
    if (text.empty() || !m_ctrl) return;
    m_writer->Append(text, PlainStyle(colour));
}

void ChatDisplay::BeginStreamingBlock(const std::string& label, const wxColour& colour) {
    if (!m_ctrl) return;
    // Text still waiting belongs to the block before, so it is written, and a waiting finish
    // carried out, before m_stream opens anew.
    FlushPendingStream();
    ChatDisplayFreezeGuard guard(m_ctrl, m_follow, GuardsActive());
    RemoveLiveToolBlock();
    // Taken before the label is written, so the block's range includes its label and
    // DiscardStreamingBlock can remove both.
    m_stream.Open(m_writer->LastPosition());
    m_streamColour = colour;
    m_renderer->Reset();

    RunStyle labelStyle = PlainStyle(colour);
    labelStyle.bold = true;
    wxFont font = m_ctrl->GetFont();
    if (font.IsOk() && !font.GetFaceName().empty()) labelStyle.face = font.GetFaceName().utf8_string();
    m_writer->Append(label, labelStyle);
    m_writer->Append("  ", PlainStyle(m_textColour));
    // The frame sits on the label's line, between the two spaces and the line break, so removing
    // it later leaves the line intact and the block's start where it was.
    StartThinkingIndicator();
    m_writer->Append("\n", PlainStyle(m_textColour));
}

// Does nothing while one is already shown or while GuardsActive() is false. The recorded range
// covers only the frame character.
void ChatDisplay::StartThinkingIndicator() {
    if (m_indicatorShown || !GuardsActive() || !m_ctrl) return;
    {
        ChatDisplayFreezeGuard guard(m_ctrl, m_follow, true);
        m_indicatorShown = true;
        m_indicatorFrame = 0;
        m_indicatorStart = m_writer->LastPosition();
        m_writer->Append(kIndicatorFrames[0], PlainStyle(m_thinkingColour));
        m_indicatorEnd = m_writer->LastPosition();
    }
    RefreshAfterAppend();
    if (!m_thinkingTimer) m_thinkingTimer = std::make_unique<ThinkingTimer>(this);
    m_thinkingTimer->Start(120);
}

void ChatDisplay::AdvanceThinkingIndicator() {
    // While streamed text waits the next slice decides what the label shows.
    if (!m_indicatorShown || !m_ctrl || !IsStreamShownWhole()) return;
    ChatDisplayFreezeGuard guard(m_ctrl, m_follow, GuardsActive());
    m_indicatorFrame = (m_indicatorFrame + 1) % 4;
    m_writer->Replace(m_indicatorStart, m_indicatorEnd, kIndicatorFrames[m_indicatorFrame],
                      PlainStyle(m_thinkingColour));
    // One character replaced one character, so positions after the indicator do not move.
    m_indicatorEnd = m_indicatorStart + 1;
}

void ChatDisplay::StopThinkingIndicator() {
    if (!m_indicatorShown) return;
    if (m_thinkingTimer) m_thinkingTimer->Stop();
    // The range is copied and the state cleared before the text is removed, so a further call
    // returns at once and the old range is not used twice.
    long start = m_indicatorStart;
    long end = m_indicatorEnd;
    m_indicatorShown = false;
    m_indicatorStart = m_indicatorEnd = -1;
    m_indicatorFrame = 0;
    if (m_ctrl && start >= 0 && end > start) {
        ChatDisplayFreezeGuard guard(m_ctrl, m_follow, GuardsActive());
        m_writer->Remove(start, end);
    }
}

// Turns a time budget into bytes using the measured microseconds per byte: 9 ms at 2 µs per byte
// gives 4500 bytes. Above about 35 µs per byte the lower limit applies and a slice can overrun its
// budget. The 0.01 floor keeps the division away from zero.
size_t ChatDisplay::StreamSliceBytes(double budgetMs) const {
    const double bytes = budgetMs * 1000.0 / std::max(m_streamUsPerByte, 0.01);
    return std::clamp(static_cast<size_t>(bytes), kMinSliceBytes, kMaxSliceBytes);
}

// Writes the next part of the waiting text; a negative budget takes all of it. With nothing
// waiting it still carries out a postponed finish. m_writingStream turns away calls made while a
// slice is being written.
void ChatDisplay::WriteStreamSlice(double budgetMs) {
    if (!m_ctrl || m_writingStream) return;
    m_writingStream = true;
    const size_t left = PendingStreamBytes();
    if (left > 0) {
        size_t take = budgetMs < 0 ? left : std::min(left, StreamSliceBytes(budgetMs));
        if (take < left) {
            // End on a line when one ends near: the renderer shows an
            // unfinished line raw and draws it again once it completes.
            const size_t end = m_streamPendingFrom + take;
            const size_t newline = m_streamPending.rfind('\n', end - 1);
            // Only a line break in the second half of the slice counts, so slices do not become
            // tiny. With 1000 bytes from offset 0, a break at 700 ends the slice after 701 bytes,
            // while one at 300 is ignored.
            if (newline != std::string::npos && newline >= m_streamPendingFrom + take / 2) {
                take = newline + 1 - m_streamPendingFrom;
            } else {
                // Steps back over UTF-8 continuation bytes so that no character is split: if the
                // cut falls on the second byte of a two-byte character, both bytes go to the next
                // slice. Stopping at one byte past the start means that each slice makes progress.
                size_t cut = end;
                while (cut > m_streamPendingFrom + 1 &&
                       (static_cast<unsigned char>(m_streamPending[cut]) & 0xC0) == 0x80)
                    --cut;
                take = cut - m_streamPendingFrom;
            }
        }
        const auto started = std::chrono::steady_clock::now();
        {
            // The clock is read only after this scope closes, so work done as the guard is
            // released counts towards the slice's cost.
            ChatDisplayFreezeGuard guard(m_ctrl, m_follow, GuardsActive());
            StreamOutput out(*this, m_streamColour);
            m_stream.Feed(m_streamPending.substr(m_streamPendingFrom, take), out);
        }
        HideCaret();
        if (take >= kMinSliceBytes) {
            // A costlier slice counts at once, a cheaper one by degrees.
            const double perByte = MsSince(started) * 1000.0 / static_cast<double>(take);
            // From an estimate of 4, a slice costing 6 sets it to 6 at once, and one costing 2
            // lowers it only to 3.5.
            m_streamUsPerByte =
                perByte > m_streamUsPerByte ? perByte : 0.75 * m_streamUsPerByte + 0.25 * perByte;
        }
        m_streamPendingFrom += take;
        if (m_streamPendingFrom >= m_streamPending.size()) {
            m_streamPending.clear();
            // The consumed front is erased only once it exceeds half the string, so a long backlog
            // is not shifted down after every slice.
            m_streamPendingFrom = 0;
        } else if (m_streamPendingFrom > m_streamPending.size() / 2) {
            m_streamPending.erase(0, m_streamPendingFrom);
            m_streamPendingFrom = 0;
        }
    }
    // Cleared before the finish below, which writes to the transcript itself and belongs to no
    // slice.
    m_writingStream = false;
    if (PendingStreamBytes() == 0 && m_finishPending) {
        m_finishPending = false;
        FinishStreamNow();
    }
    if (IsStreamShownWhole()) HoldPaints(false);
}

// Without a ChatDisplayCtrl, a null control included, this does nothing, so DiscardStreamingBlock
// may call it before checking m_ctrl.
void ChatDisplay::HoldPaints(bool hold) {
    if (auto* chat = dynamic_cast<ChatDisplayCtrl*>(m_ctrl))
        chat->SetPaintInterval(hold ? kCatchUpPaintMs : 0);
}

void ChatDisplay::FlushPendingStream() {
    if (m_writingStream || IsStreamShownWhole()) return;
    WriteStreamSlice(-1);
}

void ChatDisplay::ScheduleStreamSlices() {
    if (!m_ctrl || IsStreamShownWhole()) return;
    HoldPaints(true);
    // The handler is bound once and stays, returning early when nothing waits. It checks the weak
    // pointer before touching any member, as the control may outlive this object.
    if (!m_streamIdleBound) {
        m_streamIdleBound = true;
        std::weak_ptr<int> alive = m_alive;
        m_ctrl->Bind(wxEVT_IDLE, [this, alive](wxIdleEvent& event) {
            event.Skip();
            if (alive.expired() || IsStreamShownWhole()) return;
            auto* chat = dynamic_cast<ChatDisplayCtrl*>(m_ctrl);
            // Not a moment to write, so the text is left waiting and another idle event requested;
            // without that request the slices could stall.
            if (!GuardsActive() || m_writingPieces || m_ctrl->IsFrozen() ||
                (chat && chat->FreezeNesting() > 0)) {
                event.RequestMore();
                return;
            }
            WriteStreamSlice(kStreamSliceMs);
            if (!IsStreamShownWhole()) event.RequestMore();
        });
    }
    wxWakeUpIdle();
}

void ChatDisplay::AppendStreamDelta(const std::string& delta) {
    if (!m_ctrl || delta.empty()) return;
    // A postponed finish closes the earlier text, so that is written out and finished before the
    // new delta is taken.
    if (m_finishPending) FlushPendingStream();
    // A short delta joins the queue too when something already waits, or it would overtake that
    // text.
    if (GuardsActive() && (PendingStreamBytes() > 0 || delta.size() > StreamSliceBytes(kStreamSliceMs))) {
        // Behind what waits, or too much to lay out at once: written in slices.
        const bool first = PendingStreamBytes() == 0;
        m_streamPending.append(delta);
        // The first slice is written right away, so text appears without waiting for an idle
        // event. The flag is taken before the append, which makes the queue non-empty.
        if (first) WriteStreamSlice(kStreamSliceMs);
        ScheduleStreamSlices();
        return;
    }
    {
        ChatDisplayFreezeGuard guard(m_ctrl, m_follow, GuardsActive());
        StreamOutput out(*this, m_streamColour);
        m_stream.Feed(delta, out);
    }
    HideCaret();
}

void ChatDisplay::FinishStreamingBlock() {
    if (!m_ctrl) return;
    // The closing line breaks have to follow the text still waiting, so the finish is left to the
    // slice that empties the queue.
    if (PendingStreamBytes() > 0) {
        m_finishPending = true;
        ScheduleStreamSlices();
        return;
    }
    FinishStreamNow();
}

// Callers have checked m_ctrl and see that no streamed text waits. When Finish returns true, the
// renderer's pending line is not flushed and the closing breaks take the thinking colour.
void ChatDisplay::FinishStreamNow() {
    {
        ChatDisplayFreezeGuard guard(m_ctrl, m_follow, GuardsActive());
        StreamOutput out(*this, m_streamColour);
        if (m_stream.Finish(out)) {
            AppendColoredText("\n\n", m_thinkingColour);
        } else {
            m_renderer->FlushPendingLine(m_streamColour);
            AppendColoredText("\n\n", m_streamColour);
        }
        m_stream.Reset();
    }
    HideCaret();
}

void ChatDisplay::DiscardStreamingBlock() {
    // The queue and the postponed finish go first, so no later idle event writes text of the
    // discarded block.
    m_streamPending.clear();
    m_streamPendingFrom = 0;
    m_finishPending = false;
    HoldPaints(false);
    if (!m_ctrl) return;
    {
        ChatDisplayFreezeGuard guard(m_ctrl, m_follow, GuardsActive());
        // Comes before the end is read, because removing the frame shortens the transcript.
        StopThinkingIndicator();
        long start = m_stream.Start();
        long end = m_writer->LastPosition();
        // The renderer stores a block that is still open when it resets, so
        // reset first and then forget everything from the block's start on.
        m_renderer->Reset();
        if (start >= 0 && end > start) {
            m_clickables.DropFrom(start);
            m_renderer->DropFrom(start);
            // The live tool block goes with the text when it starts inside the range, so its
            // positions are forgotten and its owner is told.
            if (m_liveShown && m_liveStart >= start) {
                m_liveShown = false;
                m_liveStart = m_liveEnd = -1;
                if (m_onLiveToolBlockRemoved) m_onLiveToolBlockRemoved();
            }
            if (m_animationStart >= start) EndAnimation();
            m_writer->Remove(start, end);
        }
        m_stream.Reset();
    }
    RefreshAfterAppend();
}

void ChatDisplay::AppendAssistantMessage(const std::string& label, const std::string& text,
                                         const wxColour& colour) {
    if (!m_ctrl) return;
    FlushPendingStream();
    if (Recording())
        return Record([this, label, text, colour] { AppendAssistantMessage(label, text, colour); });
    {
        ChatDisplayFreezeGuard guard(m_ctrl, m_follow, GuardsActive());
        // Ends an indicator left by an earlier block; while one is shown, the start inside
        // BeginStreamingBlock would do nothing. The second stop removes the one that call puts up,
        // as the text is already complete.
        StopThinkingIndicator();
        BeginStreamingBlock(label, colour);
        StopThinkingIndicator();
        StreamOutput out(*this, colour);
        // Splits the whole text without feeding m_stream, which was opened only for its start
        // position and is reset below.
        StreamingBlock::SplitWhole(text, out);
        m_renderer->FlushPendingLine(colour);
        AppendColoredText("\n\n", colour);
        m_stream.Reset();
    }
    RefreshAfterAppend();
    HideCaret();
}
