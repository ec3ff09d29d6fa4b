/*
 * Edits a rich text buffer by changing its paragraph and run lists directly, then brings ranges,
 * dirty marks, caret and layout back in step by hand. A paragraph occupies its characters plus one
 * position for its line break, the last paragraph included. A write runs the before-write hook,
 * finds its paragraph from the end of the list, changes runs, renumbers with UpdateRangesFrom and
 * only then marks positions dirty, since the marks use the new numbers. A paragraph left without
 * text keeps one empty run to carry its style. Layout waits while an edit scope or freeze is open,
 * and is skipped for a target buffer.
 */
#include "widgets/rich_text_writer.h"

#include <algorithm>
#include <cstdio>

#include "app/path_helpers.h"
#include "widgets/chat_display_ctrl.h"
#include "widgets/mono_font.h"

namespace {

// Length in buffer positions: a text run counts its characters, while an image or other object
// takes a single position.
long TextLength(const wxRichTextObject* object) {
    if (const auto* text = dynamic_cast<const wxRichTextPlainText*>(object))
        return static_cast<long>(text->GetText().length());
    return 1;
}

// Characters of a paragraph, its closing line break not counted.
long ParagraphLength(const wxRichTextObject* para) {
    // The range is inclusive and ends on the line break: "abc" at the start of the buffer has
    // range 0 to 3, so the result is 3.
    return para->GetRange().GetEnd() - para->GetRange().GetStart();
}

// Removes empty placeholder runs once a paragraph has other content. The last remaining child is
// spared even if empty, so a paragraph that had children still has one afterwards.
void DropEmptyRuns(wxRichTextParagraph* para) {
    if (para->GetChildren().GetCount() < 2) return;
    for (auto node = para->GetChildren().GetFirst(); node && para->GetChildren().GetCount() > 1;) {
        auto next = node->GetNext();
        auto* text = dynamic_cast<wxRichTextPlainText*>(node->GetData());
        if (text && text->GetText().empty()) {
            // Erase only unlinks the node, so the run is deleted separately; the next node was
            // fetched before this.
            para->GetChildren().Erase(node);
            delete text;
        }
        node = next;
    }
}

}  // namespace

RichTextWriter::RichTextWriter(wxRichTextCtrl* ctrl) : m_ctrl(ctrl) {}

// Closes scopes left open, innermost first; a vector's own destructor does not promise that order.
RichTextWriter::~RichTextWriter() {
    while (!m_guards.empty()) m_guards.pop_back();
}

int RichTextWriter::BaseSize() const {
    int size = m_ctrl ? m_ctrl->GetFont().GetPointSize() : 0;
    return size < 1 ? 14 : size;
}

wxRichTextAttr RichTextWriter::AttrFor(const RunStyle& style) {
    int base = BaseSize();
    // Cached attributes contain absolute point sizes, so a change of the control's font size makes
    // all of them stale.
    if (base != m_attrCacheSize) {
        m_attrCache.clear();
        m_attrCacheSize = base;
    }
    char key[64];
    // Red, bold, not italic, two steps larger gives "ff0000102|" and then the face name. The bar
    // ends the size step, whose width varies, so it cannot run into the face.
    std::snprintf(key, sizeof key, "%02x%02x%02x%d%d%d|", style.colour.Red(), style.colour.Green(),
                  style.colour.Blue(), style.bold ? 1 : 0, style.italic ? 1 : 0, style.sizeStep);
    std::string fullKey = key + style.face;
    auto found = m_attrCache.find(fullKey);
    if (found != m_attrCache.end()) return found->second;

    wxRichTextAttr attr;
    attr.SetTextColour(style.colour);
    attr.SetFontWeight(style.bold ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL);
    attr.SetFontStyle(style.italic ? wxFONTSTYLE_ITALIC : wxFONTSTYLE_NORMAL);
    if (!style.face.empty()) {
        wxString face = Utf8ToWx(style.face);
        // The key holds the requested face, not the resolved one, so the monospace lookup runs
        // once per cache entry.
        if (style.face == kCodeFace || style.face == kToolFace) face = ResolveMonospaceFace(face);
        attr.SetFontFaceName(face);
    }
    attr.SetFontPointSize(base + style.sizeStep);
    m_attrCache.emplace(fullKey, attr);
    return attr;
}

// Counts the last paragraph's line break: a buffer holding only "abc" gives 3, which is also the
// position where new text would go.
long RichTextWriter::LastPosition() const {
    return m_ctrl ? Buffer().GetOwnRange().GetEnd() : 0;
}

RichTextWriter::Node RichTextWriter::LastNode() const {
    return Buffer().GetChildren().GetLast();
}

// Walks back from the end, so positions near the end are found quickly. A position before the
// first paragraph yields the first one; the result is null only when the buffer has no paragraphs.
RichTextWriter::Node RichTextWriter::NodeAt(long pos) const {
    Node node = LastNode();
    while (node && node->GetPrevious() && node->GetData()->GetRange().GetStart() > pos)
        node = node->GetPrevious();
    return node;
}

RichTextWriter::Node RichTextWriter::NodeOf(const wxRichTextObject* para) const {
    for (Node node = LastNode(); node; node = node->GetPrevious()) {
        if (node->GetData() == para) return node;
    }
    return Node();
}

wxRichTextParagraph* RichTextWriter::NewParagraphAfter(Node after) {
    auto* para = new wxRichTextParagraph(&Buffer());
    Node next;
    if (after) next = after->GetNext();
    if (next) {
        // A list insert does not set the parent, unlike AppendChild in the other branch, so it is
        // set by hand.
        Buffer().GetChildren().Insert(next, para);
        para->SetParent(&Buffer());
    } else {
        Buffer().AppendChild(para);
    }
    return para;
}

// Adds an empty run in the given style when the paragraph has no children. AppendToParagraph later
// fills that run instead of adding a second one.
void RichTextWriter::EnsureChild(wxRichTextParagraph* para, const wxRichTextAttr& attr) {
    if (para->GetChildren().IsEmpty()) {
        wxRichTextAttr copy(attr);
        para->AppendChild(new wxRichTextPlainText(wxEmptyString, para, &copy));
    }
}

void RichTextWriter::AppendToParagraph(wxRichTextParagraph* para, const wxString& text,
                                       const wxRichTextAttr& attr) {
    if (Node last = para->GetChildren().GetLast()) {
        if (auto* run = dynamic_cast<wxRichTextPlainText*>(last->GetData())) {
            // An empty placeholder is reused, and takes the new style along with the text.
            if (run->GetText().empty()) {
                run->SetText(text);
                run->SetAttributes(attr);
                return;
            }
            // Text in the same style extends the last run, so a reply arriving in small pieces
            // does not leave one run per piece.
            if (run->GetAttributes() == attr) {
                run->SetText(run->GetText() + text);
                return;
            }
        }
    }
    wxRichTextAttr copy(attr);
    para->AppendChild(new wxRichTextPlainText(text, para, &copy));
}

// Relies on the paragraph before `node` having a correct range. If that one ends at 9, numbering
// resumes at 10, and a paragraph "abc" gets 10 to 13. Call it after any change to text or
// paragraphs and before code that reads ranges again.
void RichTextWriter::UpdateRangesFrom(Node node) {
    if (!node) return;
    long start = 0;
    if (Node previous = node->GetPrevious()) start = previous->GetData()->GetRange().GetEnd() + 1;
    long end = start;
    for (Node n = node; n; n = n->GetNext()) {
        n->GetData()->CalculateRange(start, end);
        start = end + 1;
    }
    Buffer().SetOwnRange(wxRichTextRange(0, end));
}

void RichTextWriter::MarkDirty(wxRichTextParagraph* para) {
    para->ClearLines();
    para->Invalidate(wxRICHTEXT_ALL);
}

// Takes positions as they are after renumbering; old ones would point the next layout at the wrong
// paragraphs.
void RichTextWriter::MarkDirtyRange(long from, long to) {
    Buffer().DoInvalidate(wxRichTextRange(from, to));
}

void RichTextWriter::LayoutNow() {
    // An open scope holds layout back even when guards are disabled, because BeginEdit adds a
    // guard object either way.
    if (m_target || !m_guards.empty() || m_ctrl->IsFrozen()) return;
    if (auto* chat = dynamic_cast<ChatDisplayCtrl*>(m_ctrl)) {
        chat->LayoutAndRefresh();
        return;
    }
    m_ctrl->LayoutContent();
    m_ctrl->Refresh(false);
}

void RichTextWriter::CaretToEnd() {
    if (m_target) return;
    // The control's caret position names the character before the caret, hence the minus one: for
    // "abc" it is 2, and for an empty buffer -1.
    m_ctrl->SetCaretPosition(LastPosition() - 1);
}

void RichTextWriter::Append(const std::string& text, const RunStyle& style) {
    if (!m_ctrl || text.empty()) return;
    // The hook runs before any node is looked up, so a hook that changes the buffer leaves no
    // stale node here.
    BeforeWrite();
    wxString wide = Utf8ToWx(text);
    if (wide.empty()) return;
    wxRichTextAttr attr = AttrFor(style);
    // Only the paragraph that was last before the write, and those added after it, need
    // renumbering and layout. No edit notice is sent, as no earlier position moves.
    Node first = LastNode();
    if (!first) return;
    auto* para = static_cast<wxRichTextParagraph*>(first->GetData());
    long dirtyFrom = para->GetRange().GetStart();
    Node current = first;
    size_t pos = 0;
    for (;;) {
        size_t nl = wide.find('\n', pos);
        wxString piece = wide.substr(pos, nl == wxString::npos ? wxString::npos : nl - pos);
        if (!piece.empty()) AppendToParagraph(para, piece, attr);
        if (nl == wxString::npos) break;
        // For "a\nb" the old last paragraph takes "a", a new one gets an empty run, and the next
        // pass fills that run with "b". A trailing line break therefore leaves an empty, styled
        // last paragraph.
        EnsureChild(para, attr);
        para = NewParagraphAfter(current);
        current = current->GetNext();
        EnsureChild(para, attr);
        pos = nl + 1;
    }
    UpdateRangesFrom(first);
    for (Node n = first; n; n = n->GetNext()) MarkDirty(static_cast<wxRichTextParagraph*>(n->GetData()));
    MarkDirtyRange(dirtyFrom, LastPosition());
    CaretToEnd();
    LayoutNow();
}

// Offsets are measured against the lengths before the cut, so `offset` advances by the old length
// even after a run shrinks. Cutting [2, 4) from the runs "abc" and "def" leaves "ab" and "ef".
void RichTextWriter::CutChildren(wxRichTextParagraph* para, long from, long to) {
    long offset = 0;
    wxRichTextAttr kept;
    bool haveKept = false;
    for (Node node = para->GetChildren().GetFirst(); node;) {
        Node next = node->GetNext();
        wxRichTextObject* object = node->GetData();
        long length = TextLength(object);
        long a = offset;
        long b = offset + length;
        long cutA = std::max(a, from);
        long cutB = std::min(b, to);
        auto* text = dynamic_cast<wxRichTextPlainText*>(object);
        // The first text run's style is remembered, so a paragraph cut empty keeps it in its
        // placeholder.
        if (text && !haveKept) {
            kept = text->GetAttributes();
            haveKept = true;
        }
        if (cutA < cutB) {
            // Only a text run can be cut in part; a run or object wholly inside the cut is
            // deleted.
            if (text && (cutA > a || cutB < b)) {
                const wxString& old = text->GetText();
                text->SetText(old.substr(0, cutA - a) + old.substr(cutB - a));
            } else {
                para->GetChildren().Erase(node);
                delete object;
            }
        }
        offset = b;
        node = next;
    }
    EnsureChild(para, kept);
}

// Returns the number of positions removed after clamping. Ranges stay unchanged until
// UpdateRangesFrom, so both cuts can use the old start positions. Removing [2, 5) from "abc\ndef"
// cuts "c" from the first paragraph and "d" from the second, then joins them into "abef" and
// returns 3.
long RichTextWriter::DoRemove(long from, long to) {
    long last = LastPosition();
    from = std::clamp(from, 0L, last);
    to = std::clamp(to, from, last);
    if (to <= from) return 0;
    Node first = NodeAt(from);
    Node second = NodeAt(to);
    auto* para = static_cast<wxRichTextParagraph*>(first->GetData());
    long start = para->GetRange().GetStart();
    if (first == second) {
        CutChildren(para, from - start, to - start);
    } else {
        CutChildren(para, from - start, ParagraphLength(para));
        // Paragraphs strictly between the two ends go whole.
        for (Node n = first->GetNext(); n && n != second;) {
            Node next = n->GetNext();
            wxRichTextObject* doomed = n->GetData();
            Buffer().GetChildren().Erase(n);
            delete doomed;
            n = next;
        }
        auto* tail = static_cast<wxRichTextParagraph*>(second->GetData());
        CutChildren(tail, 0, to - tail->GetRange().GetStart());
        wxList moved;
        // The remaining runs must leave `tail` before it is deleted, or they would be deleted with
        // it.
        if (Node child = tail->GetChildren().GetFirst()) tail->MoveToList(child->GetData(), moved);
        para->MoveFromList(moved);
        DropEmptyRuns(para);
        Buffer().GetChildren().Erase(second);
        delete tail;
    }
    UpdateRangesFrom(first);
    MarkDirty(para);
    MarkDirtyRange(para->GetRange().GetStart(), para->GetRange().GetEnd());
    return to - from;
}

// Inserts by setting aside the runs after `at`, writing the new text, and putting them back behind
// it. Inserting "X\nY" at 2 in "abcd" gives "abX" and "Ycd" and returns 3, the line break
// included. Without any text the runs are simply put back and the result is 0.
long RichTextWriter::DoInsert(long at, const std::vector<StyledRun>& runs) {
    at = std::clamp(at, 0L, LastPosition());
    Node first = NodeAt(at);
    if (!first) return 0;
    auto* head = static_cast<wxRichTextParagraph*>(first->GetData());
    long offset = at - head->GetRange().GetStart();

    wxList tail;
    if (offset < ParagraphLength(head) || (offset == 0 && head->GetChildren().GetCount() > 0)) {
        if (wxRichTextObject* split = head->SplitAt(at)) head->MoveToList(split, tail);
    }

    long count = 0;
    wxRichTextParagraph* para = head;
    Node current = first;
    wxRichTextAttr lastAttr;
    for (const auto& run : runs) {
        wxString wide = Utf8ToWx(run.text);
        if (wide.empty()) continue;
        count += static_cast<long>(wide.length());
        wxRichTextAttr attr = AttrFor(run.style);
        lastAttr = attr;
        size_t pos = 0;
        for (;;) {
            size_t nl = wide.find('\n', pos);
            wxString piece = wide.substr(pos, nl == wxString::npos ? wxString::npos : nl - pos);
            if (!piece.empty()) AppendToParagraph(para, piece, attr);
            if (nl == wxString::npos) break;
            EnsureChild(para, attr);
            para = NewParagraphAfter(current);
            current = current->GetNext();
            pos = nl + 1;
        }
    }
    // `para` is now the paragraph the new text ended in, which differs from `head` if that text
    // held a line break.
    if (!tail.IsEmpty()) para->MoveFromList(tail);
    if (para != head) {
        // The paragraph holding the old text after the cut keeps its
        // attributes (a user bubble's marks stay with the bubble's text).
        para->SetAttributes(head->GetAttributes());
        para->SetProperties(head->GetProperties());
        // At offset 0 no old text stays in `head`, so its marks move with the text instead of
        // being copied.
        if (offset == 0) {
            head->SetAttributes(wxRichTextAttr());
            head->SetProperties(wxRichTextProperties());
        }
    }
    for (Node n = first;; n = n->GetNext()) {
        auto* p = static_cast<wxRichTextParagraph*>(n->GetData());
        // The order matters: a paragraph begun by a trailing line break may have no runs at all,
        // and EnsureChild then gives it one.
        DropEmptyRuns(p);
        EnsureChild(p, lastAttr);
        MarkDirty(p);
        if (n == current) break;
    }
    UpdateRangesFrom(first);
    MarkDirtyRange(head->GetRange().GetStart(), para->GetRange().GetEnd());
    return count;
}

void RichTextWriter::Remove(long from, long to) {
    if (!m_ctrl) return;
    BeforeWrite();
    long removed = DoRemove(from, to);
    if (removed == 0) return;
    CaretToEnd();
    // A nonzero removal means `from` was below the last position, so only the lower bound needs
    // clamping to match what DoRemove used.
    NotifyEdit({std::max(0L, from), removed, 0});
    LayoutNow();
}

void RichTextWriter::Insert(long at, const std::vector<StyledRun>& runs) {
    if (!m_ctrl) return;
    BeforeWrite();
    // Clamped here as well as in DoInsert, so the notice carries the position really used.
    at = std::clamp(at, 0L, LastPosition());
    long inserted = DoInsert(at, runs);
    if (inserted == 0) return;
    CaretToEnd();
    NotifyEdit({at, 0, inserted});
    LayoutNow();
}

void RichTextWriter::Replace(long from, long to, const std::string& text, const RunStyle& style) {
    if (!m_ctrl) return;
    BeforeWrite();
    long last = LastPosition();
    from = std::clamp(from, 0L, last);
    to = std::clamp(to, from, last);
    long removed = DoRemove(from, to);
    // `from` is still valid after the removal, as the text before it did not change.
    long inserted = DoInsert(from, {StyledRun{text, style}});
    CaretToEnd();
    // A replacement of equal length moves no later position, so no notice is sent for it.
    if (removed != inserted) NotifyEdit({from, removed, inserted});
    LayoutNow();
}

void RichTextWriter::BeginEdit(bool stickToBottom) {
    m_guards.push_back(std::make_unique<ChatDisplayFreezeGuard>(m_ctrl, stickToBottom, m_guardsEnabled));
}

void RichTextWriter::EndEdit() {
    if (!m_guards.empty()) m_guards.pop_back();
}

// Adds the image to the last paragraph and marks it dirty without laying it out; the marks wait
// for a later layout.
void RichTextWriter::AppendImage(const wxImage& image, const std::string& sourcePath) {
    if (!m_ctrl || !image.IsOk()) return;
    BeforeWrite();
    Node last = LastNode();
    auto* para = static_cast<wxRichTextParagraph*>(last->GetData());
    auto* object = new wxRichTextImage(image, para);
    object->GetProperties().SetProperty("cv:src", Utf8ToWx(sourcePath));
    para->AppendChild(object);
    // Clears the placeholder run an empty paragraph held before the image arrived.
    DropEmptyRuns(para);
    UpdateRangesFrom(last);
    MarkDirty(para);
    MarkDirtyRange(para->GetRange().GetStart(), para->GetRange().GetEnd());
    CaretToEnd();
}

void RichTextWriter::ForEachParagraph(long from, long to,
                                      const std::function<void(wxRichTextParagraph&, bool, bool)>& visit) {
    if (!m_ctrl || to < from) return;
    // Collected first so the last paragraph is known when its flag is passed. `visit` may change
    // attributes but must not delete paragraphs of the range.
    std::vector<wxRichTextParagraph*> paras;
    for (Node n = NodeAt(from); n && n->GetData()->GetRange().GetStart() <= to; n = n->GetNext()) {
        if (auto* para = dynamic_cast<wxRichTextParagraph*>(n->GetData())) paras.push_back(para);
    }
    for (size_t i = 0; i < paras.size(); ++i) visit(*paras[i], i == 0, i + 1 == paras.size());
}

void RichTextWriter::InvalidateParagraphs(long from, long to) {
    long first = -1;
    long last = -1;
    ForEachParagraph(from, to, [&](wxRichTextParagraph& para, bool, bool) {
        MarkDirty(&para);
        if (first < 0) first = para.GetRange().GetStart();
        last = para.GetRange().GetEnd();
    });
    // `first` stays -1 when no paragraph was visited, and then nothing is marked.
    if (first >= 0) MarkDirtyRange(first, last);
}

// Works only on the control's own buffer, so an active target must be ended first. With "ab\nc"
// put before "d" the result is "ab" and "cd", and "d" moves from 0 to 4, the returned shift.
// `earlier` ends up without paragraphs. No edit notice is sent, so the caller must apply the shift
// to positions it holds.
long RichTextWriter::InsertParagraphs(wxRichTextBuffer& earlier, long at) {
    if (!m_ctrl || m_target) return 0;
    wxRichTextObjectList& from = earlier.GetChildren();
    Node last = from.GetLast();
    if (!last) return 0;
    const long shift = earlier.GetOwnRange().GetEnd();
    wxRichTextBuffer& buffer = m_ctrl->GetBuffer();
    Node head = NodeAt(at);
    if (!head) return 0;
    Node before = head->GetPrevious();
    auto* first = static_cast<wxRichTextParagraph*>(head->GetData());
    // The earlier text's last paragraph is the one the control's first
    // continues: its runs go in front of the first paragraph's.
    auto* joined = static_cast<wxRichTextParagraph*>(last->GetData());
    bool joinedHasText = false;
    for (Node c = joined->GetChildren().GetFirst(); c; c = c->GetNext()) {
        auto* text = dynamic_cast<wxRichTextPlainText*>(c->GetData());
        // An object that is not text, such as an image, also counts as content.
        if (!text || !text->GetText().empty()) joinedHasText = true;
    }
    if (joinedHasText) {
        // Taking runs from the back and inserting each at the front keeps their order.
        for (Node c = joined->GetChildren().GetLast(); c;) {
            Node previous = c->GetPrevious();
            wxRichTextObject* object = c->GetData();
            joined->GetChildren().Erase(c);
            first->GetChildren().Insert(object);
            object->SetParent(first);
            c = previous;
        }
        DropEmptyRuns(first);
    }
    from.Erase(last);
    delete joined;
    // Each paragraph goes directly before `head`, so taking them from the front keeps their order.
    while (Node n = from.GetFirst()) {
        wxRichTextObject* para = n->GetData();
        from.Erase(n);
        buffer.GetChildren().Insert(head, para);
        para->SetParent(&buffer);
    }
    // `before` was saved ahead of the inserts; when it is null the new text starts the buffer. If
    // only one paragraph came in, this is `head` itself and the loop below does nothing.
    Node firstNew = before ? before->GetNext() : buffer.GetChildren().GetFirst();
    UpdateRangesFrom(firstNew);
    for (Node n = firstNew; n != head; n = n->GetNext())
        MarkDirty(static_cast<wxRichTextParagraph*>(n->GetData()));
    MarkDirty(first);
    MarkDirtyRange(firstNew->GetData()->GetRange().GetStart(), first->GetRange().GetEnd());
    return shift;
}

void RichTextWriter::Clear() {
    if (!m_ctrl) return;
    m_ctrl->Clear();
    Buffer().UpdateRanges();
}
