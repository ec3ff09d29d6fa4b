#pragma once

// Writes transcript runs straight into a rich text control's buffer. Edits
// near the end touch only the paragraphs they change and mark just those for
// layout, so appending costs the same however long the transcript is; the
// toolkit's own editing path recomputes every position of the buffer on each
// write. Undo is never recorded.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/image.h>
#include <wx/richtext/richtextbuffer.h>
#include <wx/richtext/richtextctrl.h>

#include "widgets/transcript_sink.h"

class ChatDisplayFreezeGuard;

class RichTextWriter : public TranscriptSink {
public:
    explicit RichTextWriter(wxRichTextCtrl* ctrl);
    ~RichTextWriter() override;

    long LastPosition() const override;
    void Append(const std::string& text, const RunStyle& style) override;
    void Remove(long from, long to) override;
    void Insert(long at, const std::vector<StyledRun>& runs) override;
    void Replace(long from, long to, const std::string& text, const RunStyle& style) override;
    void BeginEdit(bool stickToBottom) override;
    void EndEdit() override;

    // Edit scopes open freeze guards only while enabled (a replay batch keeps
    // the whole control frozen itself).
    void SetGuardsEnabled(bool enabled) { m_guardsEnabled = enabled; }

    // Appends an image object (one position) tagged with its source path.
    void AppendImage(const wxImage& image, const std::string& sourcePath);
    // Calls `visit` for every paragraph that meets [from, to] (inclusive),
    // with flags for the first and the last of them.
    void ForEachParagraph(long from, long to,
                          const std::function<void(wxRichTextParagraph&, bool first, bool last)>& visit);
    // Paragraph attributes or properties changed: lay them out again.
    void InvalidateParagraphs(long from, long to);

    // Empties the control.
    void Clear();

    // Sends every write to `target` (a buffer of no control) instead of the
    // control's own; null ends that. Nothing is laid out or scrolled then.
    void SetTarget(wxRichTextBuffer* target) { m_target = target; }
    bool HasTarget() const { return m_target != nullptr; }
    wxRichTextBuffer& Target() const { return Buffer(); }
    // Moves the paragraphs of `earlier` into the control's text before the
    // paragraph that starts at `at`; its last paragraph joins that one.
    // Returns how far the positions from `at` on moved.
    long InsertParagraphs(wxRichTextBuffer& earlier, long at);
    // Called before a write to the control itself (not to a target).
    void SetBeforeWrite(std::function<void()> hook) { m_beforeWrite = std::move(hook); }

    wxRichTextAttr AttrFor(const RunStyle& style);
    int BaseSize() const;

private:
    using Node = wxRichTextObjectList::compatibility_iterator;

    wxRichTextBuffer& Buffer() const { return m_target ? *m_target : m_ctrl->GetBuffer(); }
    void BeforeWrite() {
        if (!m_target && m_beforeWrite) m_beforeWrite();
    }
    Node LastNode() const;
    Node NodeAt(long pos) const;
    Node NodeOf(const wxRichTextObject* para) const;
    wxRichTextParagraph* NewParagraphAfter(Node after);
    void AppendToParagraph(wxRichTextParagraph* para, const wxString& text, const wxRichTextAttr& attr);
    void EnsureChild(wxRichTextParagraph* para, const wxRichTextAttr& attr);
    // Cuts [from, to) out of one paragraph (offsets inside the paragraph).
    void CutChildren(wxRichTextParagraph* para, long from, long to);
    long DoRemove(long from, long to);
    long DoInsert(long at, const std::vector<StyledRun>& runs);
    // Recomputes positions from `node` to the end of the buffer.
    void UpdateRangesFrom(Node node);
    void MarkDirty(wxRichTextParagraph* para);
    void MarkDirtyRange(long from, long to);
    void CaretToEnd();
    // Lays out and repaints an edit made outside any freeze.
    void LayoutNow();

    wxRichTextCtrl* m_ctrl;
    bool m_guardsEnabled = true;
    std::vector<std::unique_ptr<ChatDisplayFreezeGuard>> m_guards;
    std::map<std::string, wxRichTextAttr> m_attrCache;
    int m_attrCacheSize = -1;
    wxRichTextBuffer* m_target = nullptr;
    std::function<void()> m_beforeWrite;
};
