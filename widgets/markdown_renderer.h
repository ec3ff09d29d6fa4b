#pragma once

// Turns assistant text into styled runs, line by line, as it streams: each
// complete line is drawn formatted when its line break arrives, and the
// unfinished last line is shown raw at the end until it completes. Fenced
// code is drawn as a 72-column box with a language label and a "Copy" link.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/colour.h>

#include "widgets/transcript_sink.h"

struct CopyLinkRange {
    int32_t start = -1;  // first character of the link
    int32_t end = -1;    // one past its last character
    uint64_t blockIndex = 0;
};

class MarkdownRenderer {
public:
    explicit MarkdownRenderer(TranscriptSink* sink);

    void AppendText(const std::string& text, const wxColour& colour);
    void FlushPendingLine(const wxColour& colour);
    void Reset();
    bool OnCopyLinkClicked(uint64_t blockIndex);
    void RenderLine(const std::string& line, const wxColour& colour);

    // While batching nothing partial is shown and no edit scope is opened.
    void SetBatching(bool batching) { m_batching = batching; }
    bool IsBatching() const { return m_batching; }
    void SetColours(const wxColour& code, const wxColour& heading, const wxColour& frame,
                    const wxColour& rule);
    void SetFollowPredicate(std::function<bool()> follow) { m_follow = std::move(follow); }
    // Size of the control's text in points, for the dump of heading sizes.
    const wxColour& CodeColour() const { return m_codeColour; }
    const wxColour& FrameColour() const { return m_frameColour; }

    const std::vector<std::string>& CodeBlocks() const { return m_codeBlocks; }
    const std::vector<CopyLinkRange>& CopyLinks() const { return m_copyLinks; }
    const CopyLinkRange* CopyLinkAt(long position) const;
    // Forgets every code block and Copy link (the transcript was cleared).
    void ClearBlocks();
    // Forgets the Copy links that start at or after `position` and the code
    // blocks they name (the text from there on was discarded).
    void DropFrom(long position);
    // Keeps stored positions right when text before them changes.
    void ApplyEdit(const TextEdit& edit);
    // Moves every Copy link position >= `position` by `delta`.
    void ShiftLinks(long position, long delta);
    // A renderer with this one's sink, colours and modes and no blocks, for
    // text written in front of the transcript.
    std::unique_ptr<MarkdownRenderer> Sibling() const;
    // `other` drew text of `length` characters that now stands at `at` of
    // the transcript: its blocks and links join this one's in text order.
    void TakeInserted(MarkdownRenderer& other, long at, long length);

    bool InCodeBlock() const { return m_inCodeBlock; }
    long PartialStart() const { return m_partialStart; }

private:
    void WriteRun(const std::string& text, const RunStyle& style);
    void WritePendingRaw(const wxColour& colour);
    void RemovePartial();
    void RenderInline(const std::string& text, const wxColour& colour);
    void OpenCodeBlock(const std::string& fenceLine);
    void RenderCodeLine(const std::string& line);
    void CloseCodeBlock(bool draw);
    RunStyle Mono(const wxColour& colour) const;
    RunStyle Plain(const wxColour& colour) const;

    TranscriptSink* m_sink;
    std::string m_pendingLine;
    bool m_inCodeBlock = false;
    std::string m_blockLanguage;
    std::string m_blockFileName;
    long m_partialStart = -1;
    size_t m_partialLength = 0;
    bool m_batching = false;
    wxColour m_codeColour{232, 184, 77};
    wxColour m_headingColour{232, 232, 232};
    wxColour m_frameColour{120, 120, 120};
    wxColour m_ruleColour{80, 80, 80};
    std::vector<std::string> m_codeBlocks;
    std::vector<CopyLinkRange> m_copyLinks;
    std::string m_currentBlockText;
    std::function<bool()> m_follow;
};
