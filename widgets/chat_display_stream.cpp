// ChatDisplay: assistant blocks, streamed or whole, and the thinking indicator.

#include "widgets/chat_display.h"

#include "widgets/chat_display_ctrl.h"

namespace {

constexpr const char* kIndicatorFrames[] = {"|", "/", "-", "\\"};

}  // namespace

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
    ChatDisplayFreezeGuard guard(m_ctrl, m_follow, GuardsActive());
    RemoveLiveToolBlock();
    m_stream.Open(m_writer->LastPosition());
    m_streamColour = colour;
    m_renderer->Reset();

    RunStyle labelStyle = PlainStyle(colour);
    labelStyle.bold = true;
    wxFont font = m_ctrl->GetFont();
    if (font.IsOk() && !font.GetFaceName().empty()) labelStyle.face = font.GetFaceName().utf8_string();
    m_writer->Append(label, labelStyle);
    m_writer->Append("  ", PlainStyle(m_textColour));
    StartThinkingIndicator();
    m_writer->Append("\n", PlainStyle(m_textColour));
}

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
    if (!m_indicatorShown || !m_ctrl) return;
    ChatDisplayFreezeGuard guard(m_ctrl, m_follow, GuardsActive());
    m_indicatorFrame = (m_indicatorFrame + 1) % 4;
    m_writer->Replace(m_indicatorStart, m_indicatorEnd, kIndicatorFrames[m_indicatorFrame],
                      PlainStyle(m_thinkingColour));
    m_indicatorEnd = m_indicatorStart + 1;
}

void ChatDisplay::StopThinkingIndicator() {
    if (!m_indicatorShown) return;
    if (m_thinkingTimer) m_thinkingTimer->Stop();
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

void ChatDisplay::AppendStreamDelta(const std::string& delta) {
    if (!m_ctrl || delta.empty()) return;
    {
        ChatDisplayFreezeGuard guard(m_ctrl, m_follow, GuardsActive());
        StreamOutput out(*this, m_streamColour);
        m_stream.Feed(delta, out);
    }
    HideCaret();
}

void ChatDisplay::FinishStreamingBlock() {
    if (!m_ctrl) return;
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
    if (!m_ctrl) return;
    {
        ChatDisplayFreezeGuard guard(m_ctrl, m_follow, GuardsActive());
        StopThinkingIndicator();
        long start = m_stream.Start();
        long end = m_writer->LastPosition();
        // The renderer stores a block that is still open when it resets, so
        // reset first and then forget everything from the block's start on.
        m_renderer->Reset();
        if (start >= 0 && end > start) {
            m_clickables.DropFrom(start);
            m_renderer->DropFrom(start);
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
    if (Recording())
        return Record([this, label, text, colour] { AppendAssistantMessage(label, text, colour); });
    {
        ChatDisplayFreezeGuard guard(m_ctrl, m_follow, GuardsActive());
        StopThinkingIndicator();
        BeginStreamingBlock(label, colour);
        StopThinkingIndicator();
        StreamOutput out(*this, colour);
        StreamingBlock::SplitWhole(text, out);
        m_renderer->FlushPendingLine(colour);
        AppendColoredText("\n\n", colour);
        m_stream.Reset();
    }
    RefreshAfterAppend();
    HideCaret();
}
