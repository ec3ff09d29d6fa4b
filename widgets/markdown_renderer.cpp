/*
 * Turns streamed Markdown into styled runs in a transcript sink, one finished line at a time.
 * AppendText gathers text in m_pendingLine, sends each line completed by a newline through
 * RenderLine, and shows the unfinished rest raw as a partial that is later removed and rendered
 * properly. FlushPendingLine renders a last line that has no newline. Code blocks are drawn as
 * boxes; their text goes to m_codeBlocks and the range of their Copy label to m_copyLinks, tied
 * together by blockIndex. These ranges are sink positions, so ApplyEdit, DropFrom and TakeInserted
 * must keep them in step with changes to the text.
 */
#include "widgets/markdown_renderer.h"

#include <algorithm>
#include <iterator>

#include "app/glyphs.h"
#include "widgets/clickable_ranges.h"
#include "widgets/markdown_syntax.h"
#include "widgets/transcript_model.h"

namespace {

// Box inner width in columns and the drawing characters.
constexpr size_t kCodeColumns = 68;
constexpr const char* kHorizontal = GLYPH_BOX_HORIZONTAL;
constexpr const char* kVertical = GLYPH_BOX_VERTICAL;
constexpr const char* kTopLeft = GLYPH_ARC_TOP_LEFT;
constexpr const char* kTopRight = GLYPH_ARC_TOP_RIGHT;
constexpr const char* kTeeLeft = GLYPH_BOX_TEE_LEFT;
constexpr const char* kTeeRight = GLYPH_BOX_TEE_RIGHT;
constexpr const char* kBottomLeft = GLYPH_ARC_BOTTOM_LEFT;
constexpr const char* kBottomRight = GLYPH_ARC_BOTTOM_RIGHT;

std::string Repeat(const char* piece, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// UTF-8 continuation bytes have the bit pattern 10xxxxxx.
bool IsContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

MarkdownRenderer::MarkdownRenderer(TranscriptSink* sink) : m_sink(sink) {}

// Only later runs use the new colours; text already in the sink keeps its own.
void MarkdownRenderer::SetColours(const wxColour& code, const wxColour& heading, const wxColour& frame,
                                  const wxColour& rule) {
    m_codeColour = code;
    m_headingColour = heading;
    m_frameColour = frame;
    m_ruleColour = rule;
}

RunStyle MarkdownRenderer::Mono(const wxColour& colour) const {
    return MonoStyle(colour);
}
RunStyle MarkdownRenderer::Plain(const wxColour& colour) const {
    return PlainStyle(colour);
}

void MarkdownRenderer::WriteRun(const std::string& text, const RunStyle& style) {
    if (!m_sink || text.empty()) return;
    m_sink->Append(text, style);
}

// Removes everything from m_partialStart to the end of the sink, so the partial has to be the last
// text there. A start of -1 means that no partial is shown.
void MarkdownRenderer::RemovePartial() {
    if (m_partialStart != -1 && m_sink) {
        long last = m_sink->LastPosition();
        if (m_partialStart < last) m_sink->Remove(m_partialStart, last);
    }
    m_partialStart = -1;
    m_partialLength = 0;
}

void MarkdownRenderer::WritePendingRaw(const wxColour& colour) {
    if (!m_sink || m_pendingLine.empty()) return;
    // A character still arriving is held back rather than shown in halves;
    // it appears when the next piece completes it.
    size_t shown = CompleteUtf8Prefix(m_pendingLine);
    // The start is recorded before writing, so that RemovePartial can find the text again.
    m_partialStart = m_sink->LastPosition();
    WriteRun(m_pendingLine.substr(0, shown), m_inCodeBlock ? Mono(m_codeColour) : Plain(colour));
    // This counts only the bytes shown. If it is less than the size of m_pendingLine, bytes of an
    // incomplete character are still held back.
    m_partialLength = shown;
}

void MarkdownRenderer::AppendText(const std::string& text, const wxColour& colour) {
    if (text.empty() || !m_sink) return;
    // Asked once, before the text changes; without a callback the view follows the end.
    bool stick = m_follow ? m_follow() : true;
    SinkEditScope scope(m_sink, stick, !m_batching);

    // Fast path for a piece that only extends the visible partial: with "Hel" shown, "lo" is
    // appended and the length becomes 5. It needs every pending byte to be on screen already and
    // the new piece to hold no newline and no cut character; otherwise the partial is removed and
    // written again.
    if (!m_batching && m_partialStart != -1 && m_pendingLine.size() == m_partialLength &&
        text.find('\n') == std::string::npos && IsCompleteUtf8(text)) {
        m_pendingLine += text;
        WriteRun(text, m_inCodeBlock ? Mono(m_codeColour) : Plain(colour));
        m_partialLength = m_pendingLine.size();
        return;
    }

    // The raw partial must go first, because the lines below are rendered from their beginning,
    // including the part already shown.
    RemovePartial();
    m_pendingLine += text;
    size_t lineStart = 0;
    for (size_t nl = m_pendingLine.find('\n'); nl != std::string::npos;
         nl = m_pendingLine.find('\n', lineStart)) {
        RenderLine(m_pendingLine.substr(lineStart, nl - lineStart), colour);
        lineStart = nl + 1;
    }
    // Only the text after the last newline stays pending. With "a\nb\nc", two lines are rendered
    // and "c" remains.
    m_pendingLine.erase(0, lineStart);
    // While batching, no partial is drawn; the rest waits for a newline or for FlushPendingLine.
    if (!m_batching) WritePendingRaw(colour);
}

void MarkdownRenderer::FlushPendingLine(const wxColour& colour) {
    if (m_pendingLine.empty() && !m_inCodeBlock) return;
    bool stick = m_follow ? m_follow() : true;
    SinkEditScope scope(m_sink, stick, !m_batching);
    RemovePartial();
    if (!m_pendingLine.empty()) {
        std::string line;
        // The swap empties m_pendingLine before rendering, so the line cannot be rendered twice.
        line.swap(m_pendingLine);
        RenderLine(line, colour);
    }
    // A block still open at the end gets its bottom border here. If the flushed line was the
    // closing fence, RenderLine has already closed the block and this is skipped.
    if (m_inCodeBlock) CloseCodeBlock(true);
}

void MarkdownRenderer::Reset() {
    // The open block is stored even though no border is drawn, because its Copy link already
    // refers to the index it will get. The text in the sink stays as it is.
    if (m_inCodeBlock) CloseCodeBlock(false);
    m_pendingLine.clear();
    m_blockLanguage.clear();
    m_blockFileName.clear();
    m_currentBlockText.clear();
    m_inCodeBlock = false;
    m_partialStart = -1;
    m_partialLength = 0;
}

void MarkdownRenderer::RenderLine(const std::string& line, const wxColour& colour) {
    // The fence test comes first because it is the only markup that counts inside a code block.
    // Everything else there is written literally.
    if (IsCodeFenceLine(line)) {
        if (m_inCodeBlock) {
            CloseCodeBlock(true);
        } else {
            OpenCodeBlock(line);
        }
        return;
    }
    if (m_inCodeBlock) {
        RenderCodeLine(line);
        return;
    }
    if (IsHorizontalRule(line)) {
        WriteRun(Repeat(kHorizontal, 20) + "\n", Plain(m_ruleColour));
        return;
    }
    if (int level = HeadingLevel(line)) {
        RunStyle style = Plain(m_headingColour);
        style.bold = true;
        style.sizeStep = level == 1 ? 6 : level == 2 ? 4 : level == 3 ? 2 : 0;
        // Skips the level marks and the character after them: for level 2, the text starts at
        // offset 3.
        WriteRun(line.substr(static_cast<size_t>(level) + 1) + "\n", style);
        return;
    }
    ListMarker item = BulletItem(line);
    if (!item.found) item = NumberedItem(line);
    if (item.found) {
        // Each nesting level indents by three columns after a base of two, so level 0 gets 2
        // spaces and level 2 gets 8.
        WriteRun(std::string(static_cast<size_t>(3 * item.level + 2), ' ') + item.marker, Plain(colour));
        RenderInline(line.substr(item.restOffset), colour);
        WriteRun("\n", Plain(colour));
        return;
    }
    RenderInline(line, colour);
    WriteRun("\n", Plain(colour));
}

void MarkdownRenderer::RenderInline(const std::string& text, const wxColour& colour) {
    for (const auto& span : SplitInlineSpans(text)) {
        RunStyle style = Plain(colour);
        switch (span.kind) {
            case SpanKind::Plain:
                break;
            case SpanKind::Code:
                style = Mono(m_codeColour);
                break;
            case SpanKind::Bold:
                style.bold = true;
                break;
            case SpanKind::Italic:
                style.italic = true;
                break;
            case SpanKind::BoldItalic:
                style.bold = true;
                style.italic = true;
                break;
        }
        WriteRun(span.text, style);
    }
}

void MarkdownRenderer::OpenCodeBlock(const std::string& fenceLine) {
    m_inCodeBlock = true;
    m_currentBlockText.clear();
    auto [language, fileName] = ParseFenceFileName(FenceInfo(fenceLine));
    // A fence without a language is treated as "text", so the header has a label in that case too.
    m_blockLanguage = language.empty() ? "text" : language;
    m_blockFileName = fileName;
    std::string label = CodeFenceLanguageLabel(m_blockLanguage);

    RunStyle frame = Mono(m_frameColour);
    // The border is 70 columns wide: kCodeColumns plus one space of padding on each side.
    WriteRun(std::string(kTopLeft) + Repeat(kHorizontal, 70) + kTopRight + "\n", frame);
    // The header row fills the same 70 columns: 5 for the tag, 58 for label and padding, 6 for the
    // Copy label and 1 space. A label of 58 or more still gets one space and pushes the right edge
    // outwards.
    size_t spaces = label.size() < 58 ? 58 - label.size() : 1;
    WriteRun(std::string(kVertical) + " </> " + label + std::string(spaces, ' '), frame);
    CopyLinkRange link;
    link.start = static_cast<int32_t>(m_sink ? m_sink->LastPosition() : 0);
    WriteRun("Copy  ", frame);
    link.end = static_cast<int32_t>(m_sink ? m_sink->LastPosition() : 0);
    // The block's text is stored only by CloseCodeBlock, so the current size is the index it will
    // have then. Nothing else may be added to m_codeBlocks in between.
    link.blockIndex = m_codeBlocks.size();
    m_copyLinks.push_back(link);
    WriteRun(std::string(" ") + kVertical + "\n", frame);
    WriteRun(std::string(kTeeLeft) + Repeat(kHorizontal, 70) + kTeeRight + "\n", frame);
}

void MarkdownRenderer::RenderCodeLine(const std::string& line) {
    // The unwrapped line is collected, so copied code has none of the breaks made for the box.
    m_currentBlockText += line;
    m_currentBlockText += '\n';
    RunStyle frame = Mono(m_frameColour);
    RunStyle code = Mono(m_codeColour);
    const std::string left = std::string(kVertical) + " ";
    const std::string right = std::string(" ") + kVertical + "\n";
    // An empty line would never enter the loop below, so its blank row is drawn here.
    if (line.empty()) {
        WriteRun(left, frame);
        WriteRun(std::string(kCodeColumns, ' ') + right, frame);
        return;
    }
    size_t pos = 0;
    while (pos < line.size()) {
        // The cut counts bytes, not columns, so a row with multi-byte characters holds fewer than
        // 68 columns and is padded by its code points.
        size_t cut = std::min(line.size(), pos + kCodeColumns);
        if (cut < line.size()) {
            size_t back = cut;
            while (back > pos && IsContinuation(line[back])) --back;
            // Moves the cut back to the start of a character: with 67 ASCII letters followed by a
            // two-byte one, byte 68 is a continuation, so the row ends at 67 and gets one space of
            // padding. The check against pos makes sure that each round advances.
            if (back > pos) cut = back;
        }
        std::string piece = line.substr(pos, cut - pos);
        size_t columns = CountCodePoints(piece);
        WriteRun(left, frame);
        WriteRun(piece, code);
        WriteRun(std::string(columns < kCodeColumns ? kCodeColumns - columns : 0, ' ') + right, frame);
        pos = cut;
    }
}

void MarkdownRenderer::CloseCodeBlock(bool draw) {
    // RenderCodeLine ends each line with a newline; the last one is not part of the block's text.
    if (!m_currentBlockText.empty() && m_currentBlockText.back() == '\n') m_currentBlockText.pop_back();
    // Empty blocks are stored too, since each Copy link counts on its index being filled.
    m_codeBlocks.push_back(m_currentBlockText);
    m_currentBlockText.clear();
    if (draw)
        WriteRun(std::string(kBottomLeft) + Repeat(kHorizontal, 70) + kBottomRight + "\n",
                 Mono(m_frameColour));
    m_inCodeBlock = false;
    m_blockLanguage.clear();
    m_blockFileName.clear();
}

bool MarkdownRenderer::OnCopyLinkClicked(uint64_t blockIndex) {
    if (!m_sink) return false;
    for (const auto& link : m_copyLinks) {
        if (link.blockIndex != blockIndex) continue;
        SinkEditScope scope(m_sink, m_follow ? m_follow() : true);
        // "Copied" has the same six characters as "Copy  ", so the box stays aligned and the link
        // range remains correct. Only the label changes here; the block's text is not touched.
        m_sink->Replace(link.start, link.end, "Copied", Mono(m_frameColour));
        return true;
    }
    return false;
}

// The end position is exclusive. The pointer refers into m_copyLinks and must not be kept across
// calls that change the list.
const CopyLinkRange* MarkdownRenderer::CopyLinkAt(long position) const {
    for (const auto& link : m_copyLinks) {
        if (position >= link.start && position < link.end) return &link;
    }
    return nullptr;
}

void MarkdownRenderer::ClearBlocks() {
    m_codeBlocks.clear();
    m_copyLinks.clear();
}

void MarkdownRenderer::DropFrom(long position) {
    size_t keepBlocks = m_codeBlocks.size();
    // This relies on the links being sorted by position: everything from the first match onwards
    // is dropped.
    auto firstDropped = std::find_if(m_copyLinks.begin(), m_copyLinks.end(),
                                     [position](const CopyLinkRange& l) { return l.start >= position; });
    if (firstDropped == m_copyLinks.end()) return;
    for (auto it = firstDropped; it != m_copyLinks.end(); ++it) {
        // The lowest index among the dropped links is the number of blocks to keep. If links to
        // blocks 2 and 3 go, blocks 0 and 1 remain.
        keepBlocks = std::min<size_t>(keepBlocks, it->blockIndex);
    }
    m_copyLinks.erase(firstDropped, m_copyLinks.end());
    if (keepBlocks < m_codeBlocks.size()) m_codeBlocks.resize(keepBlocks);
}

void MarkdownRenderer::ApplyEdit(const TextEdit& edit) {
    std::vector<CopyLinkRange> kept;
    kept.reserve(m_copyLinks.size());
    for (auto link : m_copyLinks) {
        long start = link.start;
        long end = link.end;
        // A link whose range does not survive the edit is left out, but its block stays, so the
        // indices of the other links remain valid.
        if (!AdjustRangeForEdit(start, end, edit)) continue;
        link.start = static_cast<int32_t>(start);
        link.end = static_cast<int32_t>(end);
        kept.push_back(link);
    }
    m_copyLinks = std::move(kept);
    m_partialStart = AdjustPointForEdit(m_partialStart, edit);
}

void MarkdownRenderer::ShiftLinks(long position, long delta) {
    if (delta == 0) return;
    for (auto& link : m_copyLinks) {
        if (link.start >= position) link.start += static_cast<int32_t>(delta);
        if (link.end >= position) link.end += static_cast<int32_t>(delta);
    }
}

// The sibling shares sink, colours, batching and follow callback, but starts with no pending line,
// blocks or links of its own.
std::unique_ptr<MarkdownRenderer> MarkdownRenderer::Sibling() const {
    auto sibling = std::make_unique<MarkdownRenderer>(m_sink);
    sibling->SetColours(m_codeColour, m_headingColour, m_frameColour, m_ruleColour);
    sibling->m_batching = m_batching;
    sibling->m_follow = m_follow;
    return sibling;
}

// Takes over the blocks and links of a renderer whose text now sits at `at`. The link positions in
// `other` count from the start of its own text.
void MarkdownRenderer::TakeInserted(MarkdownRenderer& other, long at, long length) {
    ShiftLinks(at, length);
    if (m_partialStart >= at) m_partialStart += length;
    // Links at or after `at` have just been shifted, so those behind the inserted text now start
    // at at + length or later.
    auto firstAfter = std::find_if(m_copyLinks.begin(), m_copyLinks.end(),
                                   [at, length](const CopyLinkRange& l) { return l.start >= at + length; });
    // Blocks are kept in the order of the text, as DropFrom expects.
    uint64_t blockAt = m_codeBlocks.size();
    // The new blocks go in front of the first block that follows in the text, or at the end if
    // there is none. With blocks 0 and 1, an insertion of two blocks between them gives the new
    // ones 1 and 2, and the old block 1 becomes 3.
    for (auto it = firstAfter; it != m_copyLinks.end(); ++it)
        blockAt = std::min<uint64_t>(blockAt, it->blockIndex);
    const uint64_t blocks = other.m_codeBlocks.size();
    for (auto it = firstAfter; it != m_copyLinks.end(); ++it) it->blockIndex += blocks;
    std::vector<CopyLinkRange> inserted = other.m_copyLinks;
    for (auto& link : inserted) {
        link.start += static_cast<int32_t>(at);
        link.end += static_cast<int32_t>(at);
        link.blockIndex += blockAt;
    }
    // Inserting at firstAfter keeps the links sorted by position, which DropFrom needs.
    m_copyLinks.insert(firstAfter, inserted.begin(), inserted.end());
    m_codeBlocks.insert(m_codeBlocks.begin() + static_cast<long>(blockAt),
                        std::make_move_iterator(other.m_codeBlocks.begin()),
                        std::make_move_iterator(other.m_codeBlocks.end()));
    // The moved strings are left in an unspecified state, so the other renderer's lists are
    // emptied.
    other.m_codeBlocks.clear();
    other.m_copyLinks.clear();
}
