/*
 * Writes a chat transcript into a rich text control and keeps the view, the mouse and the stored
 * text positions in step with it. Text goes in through one shared writer, whose edit reports reach
 * OnTextEdited, so that links, the open reply, the live tool block and the animation keep pointing
 * at their own text. The follow flag decides whether new text pulls the view to the end: scrolling
 * clears or recomputes it, jumping to the end sets it. Between BeginReplayBatch and EndReplayBatch
 * the control is frozen; a Clear inside the batch can switch to recording, where appends are
 * stored as calls, the last screenful is written first and the rest is left for idle time.
 * Callbacks that can outlive this object test a shared life token before touching it.
 */
#include "widgets/chat_display.h"

#include <algorithm>

#include <wx/clipbrd.h>
#include <wx/dcclient.h>
#include <wx/dcscreen.h>
#include <wx/utils.h>

#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "widgets/chat_display_ctrl.h"
#include "widgets/transcript_tools.h"
#include "widgets/ui_services.h"

// Integer blend per channel: 0 percent gives a, 100 gives b, and the division drops the fraction.
// With channels 200 and 100 at 27 percent the result is (200 * 73 + 100 * 27) / 100 = 173. The
// percentage has to stay within 0 to 100 for the result to fit a channel, and the alpha of both
// inputs is replaced by 255.
wxColour MixColourPercent(const wxColour& a, const wxColour& b, int percent) {
    auto mix = [percent](int x, int y) {
        return static_cast<unsigned char>((x * (100 - percent) + y * percent) / 100);
    };
    return wxColour(mix(a.Red(), b.Red()), mix(a.Green(), b.Green()), mix(a.Blue(), b.Blue()), 255);
}

ChatDisplay::ChatDisplay(wxRichTextCtrl* ctrl) : ChatDisplay(ctrl, DefaultUiServices()) {}

// A null control is allowed. The renderer then gets no writer, and the tools are still created,
// because other methods call them without a check; only the hooks that need the control are
// skipped.
ChatDisplay::ChatDisplay(wxRichTextCtrl* ctrl, UiServices& ui)
    : m_ctrl(ctrl),
      m_writer(std::make_unique<RichTextWriter>(ctrl)),
      m_renderer(std::make_unique<MarkdownRenderer>(ctrl ? m_writer.get() : nullptr)),
      m_ui(ui),
      m_alive(std::make_shared<int>(1)) {
    m_tools = std::make_unique<TranscriptTools>(*this, ctrl, ui);
    // The weak pointer expires when the destructor drops m_alive, so a late call through this
    // callback ends before it reads a member.
    std::weak_ptr<int> toolsAlive = m_alive;
    m_tools->Blocks().m_onLiveToolBlockShown = [this, toolsAlive](const ToolBlock& block) {
        if (!toolsAlive.expired() && m_onLiveToolBlockShown) m_onLiveToolBlockShown(block);
    };
    if (!m_ctrl) return;
    m_writer->SetEditListener([this](const TextEdit& edit) { OnTextEdited(edit); });
    m_writer->SetBeforeWrite([this] {
        // Whatever else is written goes after the reply's waiting text.
        FlushPendingStream();
        if (Recording()) WriteRecordedInOrder();
    });
    m_renderer->SetFollowPredicate([this] { return m_follow; });
    std::weak_ptr<int> alive = m_alive;
    if (auto* chat = dynamic_cast<ChatDisplayCtrl*>(m_ctrl)) {
        // The control reports a move in two stages: following stops as soon as the view changes,
        // and is worked out again from the real position once the view has settled.
        chat->m_onViewportChanged = [this, alive] {
            if (!alive.expired()) m_follow = false;
        };
        chat->m_onViewportSettled = [this, alive] {
            if (!alive.expired()) UpdateFollowFlag();
        };
        chat->m_followsEnd = [this, alive] { return !alive.expired() && m_follow && GuardsActive(); };
    }
    const wxEventTypeTag<wxScrollWinEvent>* scrollEvents[] = {
        &wxEVT_SCROLLWIN_TOP,        &wxEVT_SCROLLWIN_BOTTOM,      &wxEVT_SCROLLWIN_LINEUP,
        &wxEVT_SCROLLWIN_LINEDOWN,   &wxEVT_SCROLLWIN_PAGEUP,      &wxEVT_SCROLLWIN_PAGEDOWN,
        &wxEVT_SCROLLWIN_THUMBTRACK, &wxEVT_SCROLLWIN_THUMBRELEASE};
    // These handlers are not unbound in the destructor. Once the life token has expired they pass
    // the event on, so the control still scrolls by itself without this object.
    for (const auto* type : scrollEvents) {
        m_ctrl->Bind(*type, [this, alive](wxScrollWinEvent& event) {
            if (alive.expired()) {
                event.Skip();
                return;
            }
            OnScrollWin(event);
        });
    }
    m_ctrl->Bind(wxEVT_CONTEXT_MENU, [](wxContextMenuEvent& event) { event.Skip(); });
    m_ctrl->Bind(wxEVT_LEFT_UP, [this, alive](wxMouseEvent& event) {
        if (alive.expired()) {
            event.Skip();
            return;
        }
        OnLeftUp(event);
    });
    m_ctrl->Bind(wxEVT_MOTION, [this, alive](wxMouseEvent& event) {
        if (alive.expired()) {
            event.Skip();
            return;
        }
        OnMotion(event);
    });
}

// The tools go first, while the token is still alive, and dropping the token then turns the bound
// handlers into pass-throughs. The control is cast and written to here, so unless it is null it
// must still exist at this point.
ChatDisplay::~ChatDisplay() {
    HoldPaints(false);
    m_tools.reset();
    m_alive.reset();
    if (m_thinkingTimer) m_thinkingTimer->Stop();
    if (auto* chat = dynamic_cast<ChatDisplayCtrl*>(m_ctrl)) {
        chat->m_onViewportChanged = nullptr;
        chat->m_onViewportSettled = nullptr;
        chat->m_followsEnd = nullptr;
    }
}

void ChatDisplay::HideCaret() {
    if (auto* chat = dynamic_cast<ChatDisplayCtrl*>(m_ctrl)) {
        chat->HideCaretNow();
    } else if (m_ctrl && m_ctrl->GetCaret() && m_ctrl->GetCaret()->IsVisible()) {
        m_ctrl->GetCaret()->Hide();
    }
}

std::string ChatDisplay::DumpTranscript(bool withProperties) const {
    if (auto* chat = dynamic_cast<ChatDisplayCtrl*>(m_ctrl)) return chat->DumpTranscript(withProperties);
    return "";
}

// ---------------------------------------------------------------- positions

void ChatDisplay::OnTextEdited(const TextEdit& edit) {
    // While pieces are being written the net change in length is added up: 12 characters in and 5
    // out count as 7.
    if (m_writingPieces) m_pieceEditDelta += edit.inserted - edit.removed;
    m_clickables.ApplyEdit(edit);
    m_renderer->ApplyEdit(edit);
    if (m_stream.IsOpen()) m_stream.SetStart(AdjustPointForEdit(m_stream.Start(), edit));
    // A range that the helper could not keep collapses to an empty one at the edit. Code that
    // later removes or targets a range asks for end > start, so the collapsed range deletes
    // nothing.
    if (m_indicatorShown && !AdjustRangeForEdit(m_indicatorStart, m_indicatorEnd, edit)) {
        m_indicatorStart = m_indicatorEnd = edit.at;
    }
    if (m_liveShown && !AdjustRangeForEdit(m_liveStart, m_liveEnd, edit)) m_liveStart = m_liveEnd = edit.at;
    if (m_animationStart >= 0 && !AdjustRangeForEdit(m_animationStart, m_animationEnd, edit)) {
        m_animationStart = m_animationEnd = edit.at;
    }
}

// Moves the stored positions at or behind a point without changing the text. With position 100 and
// delta 20, a live block at 90 to 110 becomes 90 to 130, and one at 100 to 110 becomes 120 to 130.
// The skipped owner applies to the clickable ranges alone.
void ChatDisplay::ShiftRanges(uint64_t skipOwner, long position, long delta) {
    if (delta == 0) return;
    m_clickables.Shift(position, delta, skipOwner);
    m_renderer->ShiftLinks(position, delta);
    auto shift = [&](long& pos) {
        if (pos >= position) pos += delta;
    };
    if (m_liveShown) {
        shift(m_liveStart);
        shift(m_liveEnd);
    }
    if (m_indicatorShown) {
        shift(m_indicatorStart);
        shift(m_indicatorEnd);
    }
    if (m_stream.Start() >= 0) {
        long start = m_stream.Start();
        shift(start);
        m_stream.SetStart(start);
    }
}

// ---------------------------------------------------------------- following

void ChatDisplay::UpdateFollowFlag() {
    // While the mouse is captured, as in a drag selection, the view must not be pulled away, so
    // following is off wherever the view stands.
    if (!m_ctrl || m_ctrl->HasCapture()) {
        m_follow = false;
        return;
    }
    int ppuX = 0;
    int ppuY = 0;
    m_ctrl->GetScrollPixelsPerUnit(&ppuX, &ppuY);
    int viewX = 0;
    int viewY = 0;
    m_ctrl->GetViewStart(&viewX, &viewY);
    // The view start is counted in scroll units and has to become pixels before it is compared.
    // With a height of 1000, a unit of 10, a start of 60 and a client height of 395, the gap below
    // the view is 1000 - 600 - 395 = 5, less than one unit, so the view counts as being at the
    // end. The tolerance is at least 4 DIP, which also covers a unit of 0.
    long viewTop = ppuY > 0 ? static_cast<long>(viewY) * ppuY : viewY;
    long gap = m_ctrl->GetVirtualSize().y - viewTop - m_ctrl->GetClientSize().y;
    m_follow = gap < std::max(ppuY, m_ctrl->FromDIP(4));
}

void ChatDisplay::OnScrollWin(wxScrollWinEvent& event) {
    // GTK moves the scroll bar by itself when the view changes height and
    // the bar's end moves past its value: that lands on the bar's end, where
    // a user's scroll up never does. Such a move keeps following (the bar may
    // not know the new height yet, so the end is placed again after it).
    const bool atBarEnd =
        event.GetOrientation() == wxVERTICAL &&
        event.GetPosition() >= m_ctrl->GetScrollRange(wxVERTICAL) - m_ctrl->GetScrollThumb(wxVERTICAL);
    const bool keepsFollowing = atBarEnd && m_follow;
    if (!keepsFollowing) m_follow = false;
    // The control scrolls only after this handler returns, so the new position is read in a
    // deferred call. That call tests m_follow again, because something else may have cleared it in
    // the meantime.
    event.Skip();
    std::weak_ptr<int> alive = m_alive;
    m_ctrl->CallAfter([this, alive, keepsFollowing] {
        if (alive.expired()) return;
        auto* chat = dynamic_cast<ChatDisplayCtrl*>(m_ctrl);
        if (keepsFollowing && m_follow && chat) {
            chat->ScrollToEnd();
        } else {
            UpdateFollowFlag();
        }
    });
}

// During a batch this only notes that a refresh is due, and EndReplayBatch does it once. Outside a
// batch the guard's construction and destruction are the whole work, and a reader who has scrolled
// up is left in place.
void ChatDisplay::RefreshAfterAppend() {
    if (!m_ctrl) return;
    if (!GuardsActive()) {
        m_refreshPending = true;
        return;
    }
    if (m_follow) ChatDisplayFreezeGuard guard(m_ctrl, true, true);
    HideCaret();
}

// Unlike RefreshAfterAppend this turns following on by itself, even when the move has to wait for
// the end of a batch.
void ChatDisplay::JumpToEnd() {
    m_follow = true;
    if (!m_ctrl) return;
    if (!GuardsActive()) {
        m_refreshPending = true;
        return;
    }
    ChatDisplayFreezeGuard guard(m_ctrl, true, true);
}

// ------------------------------------------------------------------ batches

void ChatDisplay::BeginReplayBatch() {
    // Waiting reply text belongs before the batch, so it is written while the normal guards are
    // still on.
    FlushPendingStream();
    // Batches nest: the depth grows on each call, but only the outermost one freezes the control
    // and switches the guards off.
    if (m_batchDepth++ > 0 || !m_ctrl) return;
    m_refreshPending = false;
    m_ctrl->Freeze();
    m_frozenByBatch = true;
    m_renderer->SetBatching(true);
    m_writer->SetGuardsEnabled(false);
}

void ChatDisplay::EndReplayBatch() {
    if (m_batchDepth == 0) return;
    if (--m_batchDepth > 0 || !m_ctrl) return;
    // Pieces recorded: the last screen now, in front of nothing; what is
    // above it later. A batch that did not record leaves pending pieces be.
    const bool recorded = m_recording && !m_pieces.empty();
    // Recording has to be off before the pieces run, since a stored piece calls the same append
    // method again and would otherwise just record itself anew.
    m_recording = false;
    if (recorded) {
        m_piecesLeft = m_pieces.size();
        m_nextPiece = 0;
        m_tailStart = m_pieces.size();
        m_historyEnd = 0;
        m_historyArtifacts = ArtifactContext{};
        m_refreshPending = true;
        const long screen = m_ctrl->GetClientSize().y;
        // Works backwards from the newest piece, putting each one at position 0 above those
        // already written, until the scaled height fills the window. At least one piece is written
        // in any case. If 40 pieces each add 150 pixels and the window is 600 high, pieces 39 to
        // 36 are written and 36 are left for later.
        while (m_piecesLeft > 0 &&
               (TranscriptHeight() * m_ctrl->GetScale() < screen || m_piecesLeft == m_pieces.size())) {
            m_tailStart -= WritePieces(m_tailStart - 1, m_tailStart, 0, 0.0, nullptr);
            m_piecesLeft = m_tailStart;
        }
        if (m_piecesLeft == 0) m_pieces.clear();
        // The context the replay left, as writing it all would have.
        if (m_hasArtifactContext) {
            m_tools->Files().RestoreArtifacts(
                ArtifactContext{m_artifactFolder, m_artifactMessage, m_artifactCounter});
        } else {
            m_tools->ClearArtifactContext();
        }
    }
    // Batching ends and the guards return before the jump below, because JumpToEnd with inactive
    // guards would only set the pending flag again.
    m_renderer->SetBatching(false);
    m_writer->SetGuardsEnabled(true);
    HideCaret();
    if (m_frozenByBatch) {
        m_frozenByBatch = false;
        m_ctrl->Thaw();
    }
    if (m_refreshPending) {
        m_follow = true;
        JumpToEnd();
        // The jump is repeated from the event loop, after events already queued have had their
        // turn, unless following has stopped by then.
        std::weak_ptr<int> alive = m_alive;
        m_ctrl->CallAfter([this, alive] {
            if (!alive.expired() && m_follow) RefreshAfterAppend();
        });
    }
    m_ctrl->Refresh(false);
    m_refreshPending = false;
    ScheduleIdlePieces();
}

void ChatDisplay::Clear() {
    m_follow = true;
    // Waiting reply text is dropped here, not flushed: it belongs to the transcript that is being
    // thrown away.
    m_streamPending.clear();
    m_streamPendingFrom = 0;
    m_finishPending = false;
    HoldPaints(false);
    DropPendingPieces();
    if (!m_ctrl) return;
    // A batch that starts from nothing records its pieces.
    m_recording = m_batchDepth > 0 && !m_replayAtOnce;
    // The indicator and the live block are taken out while their positions still match the old
    // text; removing the live block also tells its listener that it is gone.
    StopThinkingIndicator();
    RemoveLiveToolBlock();
    m_clickables.Clear();
    m_hasImages = false;
    m_stream.Reset();
    m_animationStart = -1;
    m_animationEnd = -1;
    m_animationShown = false;
    m_writer->Clear();
    m_renderer->Reset();
    m_renderer->ClearBlocks();
    // OnMotion reuses its last answer while the position is unchanged, so a position from the old
    // text must not survive.
    m_hoverPosition = -1;
    m_hoverClickable = false;
    // The card's buttons went with the text; what the card remembers goes too.
    m_tools->RemoveApprovalCard();
    m_tools->ClearArtifactContext();
    m_hasArtifactContext = false;
    m_artifactFolder.clear();
    m_artifactMessage = -1;
    m_artifactCounter = 0;
}

namespace {

// The colours the transcript takes from a theme, in the order that decides
// a run whose colour two of them shared.
std::vector<wxColour> TranscriptColours(const ThemeData& theme) {
    // Old and new lists are matched by index, so the order and length must be the same for every
    // theme. The 45 percent blend has to equal the one ApplyTheme uses for the user label, or
    // labels already written would not be recognised.
    return {theme.text,
            theme.systemText,
            theme.thinkingText,
            theme.assistantName,
            MixColourPercent(theme.highlight, theme.text, 45),
            theme.codeText,
            theme.headingText,
            theme.codeFrame,
            theme.ruleColour,
            theme.mutedText,
            theme.accent};
}

bool SameRgb(const wxColour& a, const wxColour& b) {
    return a.Red() == b.Red() && a.Green() == b.Green() && a.Blue() == b.Blue();
}

}  // namespace

void ChatDisplay::RecolourWrittenText(const ThemeData& from, const ThemeData& to) {
    const std::vector<wxColour> before = TranscriptColours(from);
    const std::vector<wxColour> after = TranscriptColours(to);
    // The first role with the old colour wins. If text and code were both black and become white
    // and grey, a black code run turns white. False means the run needs no change, either because
    // its colour is unknown or because that role kept its colour.
    auto mapped = [&](const wxColour& colour, wxColour& out) {
        for (size_t i = 0; i < before.size(); ++i) {
            if (!SameRgb(colour, before[i])) continue;
            if (SameRgb(colour, after[i])) return false;
            out = after[i];
            return true;
        }
        return false;
    };
    wxRichTextBuffer& buffer = m_ctrl->GetBuffer();
    for (auto node = buffer.GetChildren().GetFirst(); node; node = node->GetNext()) {
        auto* para = dynamic_cast<wxRichTextParagraph*>(node->GetData());
        if (!para) continue;
        for (auto child = para->GetChildren().GetFirst(); child; child = child->GetNext()) {
            // Colours are set directly on the run, past the writer. The length of the text does
            // not change, so no stored position has to move.
            wxRichTextAttr& attr = child->GetData()->GetAttributes();
            wxColour colour;
            if (attr.HasTextColour() && mapped(attr.GetTextColour(), colour)) attr.SetTextColour(colour);
        }
    }
}

void ChatDisplay::ApplyTheme(const ThemeData& theme) {
    FlushPendingStream();
    // Lines already written were drawn in the colours of the theme they
    // came under; they take the new theme's colours for the same roles.
    if (m_ctrl && m_appliedTheme) RecolourWrittenText(*m_appliedTheme, theme);
    // Replaced only after the recolouring, which needs the previous theme to recognise the old
    // colours. The first theme has no predecessor, so nothing is mapped then.
    m_appliedTheme = theme;
    m_systemColour = theme.systemText;
    m_thinkingColour = theme.thinkingText;
    m_textColour = theme.text;
    m_userLabelColour = MixColourPercent(theme.highlight, theme.text, 45);
    if (auto* chat = dynamic_cast<ChatDisplayCtrl*>(m_ctrl)) {
        // Laid out again under a guard, so a view on the end stays on it.
        ChatDisplayFreezeGuard guard(m_ctrl, m_follow, GuardsActive());
        chat->m_bubbleColour = MixColourPercent(theme.background, theme.highlight, 27);
        chat->m_bubbleLayoutWidth = -1;
        chat->GetBuffer().Invalidate(wxRICHTEXT_ALL);
        chat->Refresh(false);
    } else if (m_ctrl) {
        m_ctrl->Refresh(false);
    }
    m_renderer->SetColours(theme.codeText, theme.headingText, theme.codeFrame, theme.ruleColour);
    m_tools->ApplyTheme(theme);
}

// ------------------------------------------------------------ tool pieces

void ChatDisplay::AppendToolBlock(const ToolBlock& block, bool startExpanded) {
    FlushPendingStream();
    // The stored call holds copies of its arguments, since the caller's objects may be gone when
    // it runs. It calls this same method, which by then is no longer recording and goes on to
    // write the block.
    if (Recording()) {
        Record([this, block, startExpanded] { AppendToolBlock(block, startExpanded); });
        CountInlineFiles(block.presentedFiles);
        return;
    }
    m_tools->AppendToolBlock(block, startExpanded);
}
void ChatDisplay::RemoveApprovalCard() {
    m_tools->RemoveApprovalCard();
}
void ChatDisplay::ResolveApprovalCard(const std::string& outcome) {
    m_tools->Card().Resolve(outcome);
}
bool ChatDisplay::HasApprovalCard() const {
    return m_tools->HasApprovalCard();
}
void ChatDisplay::AppendPresentedFile(const PresentedFile& file) {
    if (Recording()) {
        Record([this, file] { AppendPresentedFile(file); });
        CountInlineFiles({file});
        return;
    }
    m_tools->AppendPresentedFile(file);
}
void ChatDisplay::SetArtifactContext(const std::string& folder, int64_t messageIndex) {
    // While recording, the tools get the new context only when the piece runs, in step with the
    // text around it. The members below change at once in both modes, so they hold the context the
    // replay ended with, which EndReplayBatch hands back to the tools.
    if (Recording()) Record([this, folder, messageIndex] { SetArtifactContext(folder, messageIndex); });
    m_hasArtifactContext = true;
    m_artifactFolder = folder;
    m_artifactMessage = messageIndex;
    m_artifactCounter = 0;
    if (!Recording()) m_tools->SetArtifactContext(folder, messageIndex);
}
void ChatDisplay::ClearArtifactContext() {
    if (Recording()) Record([this] { ClearArtifactContext(); });
    m_hasArtifactContext = false;
    m_artifactFolder.clear();
    m_artifactMessage = -1;
    m_artifactCounter = 0;
    if (!Recording()) m_tools->ClearArtifactContext();
}
void ChatDisplay::AppendImages(const std::vector<std::string>& paths) {
    if (Recording()) {
        Record([this, paths] { AppendImages(paths); });
        return;
    }
    m_tools->AppendImages(paths);
}
void ChatDisplay::ShowImageViewer(const std::string& path) {
    m_tools->ShowImageViewer(path);
}
void ChatDisplay::SaveImageAs(const std::string& path) {
    m_tools->SaveImageAs(path);
}
std::string ChatDisplay::ImagePathAt(long position) const {
    return m_tools->ImagePathAt(position);
}

// ----------------------------------------------------------- user and system

void ChatDisplay::AppendUserMessage(const std::string& text, const std::string& targetLabel,
                                    const std::vector<std::string>& imagePaths) {
    FlushPendingStream();
    if (!m_ctrl) return;
    if (Recording()) {
        Record([this, text, targetLabel, imagePaths] { AppendUserMessage(text, targetLabel, imagePaths); });
        if (auto* chat = dynamic_cast<ChatDisplayCtrl*>(m_ctrl)) ++chat->m_userGroupCounter;
        return;
    }
    if (GuardsActive()) m_follow = true;
    ChatDisplayFreezeGuard guard(m_ctrl, true, GuardsActive());
    StopThinkingIndicator();
    RemoveLiveToolBlock();
    // Read after the indicator and the live block are gone; taken earlier, it could lie behind the
    // place where the message really starts.
    const long start = m_writer->LastPosition();

    wxScreenDC dc;  // measures like the window without asking the X server where it is
    dc.SetFont(m_ctrl->GetFont());
    wxCoord w = 0;
    wxCoord h = 0;
    dc.GetMultiLineTextExtent(Utf8ToWx(text), &w, &h);
    // The natural width is the widest of the text, the header with a target label and the
    // thumbnails, and at least 120 DIP. Text of 90 pixels with a 300 pixel thumbnail gives 300, as
    // long as the minimum is smaller.
    long natural = std::max<long>(w, m_ctrl->FromDIP(120));

    RunStyle header = PlainStyle(m_userLabelColour);
    header.bold = true;
    if (!targetLabel.empty()) {
        // Only the part after the last slash is shown: "group/name" gives "name". A label that
        // ends in a slash is kept whole, since nothing would be left of it.
        size_t slash = targetLabel.rfind('/');
        std::string name = (slash == std::string::npos || slash + 1 == targetLabel.size())
                               ? targetLabel
                               : targetLabel.substr(slash + 1);
        std::string line = "YOU " GLYPH_RIGHT_ARROW " " + name;
        natural = std::max<long>(natural, dc.GetTextExtent(Utf8ToWx(line)).GetWidth());
        m_writer->Append(line + "\n", header);
    } else {
        m_writer->Append("YOU\n", header);
    }
    m_writer->Append(text + "\n", PlainStyle(m_textColour));

    for (const auto& path : imagePaths) {
        wxImage thumbnail;
        // A picture that cannot be loaded is left out without a notice, and the message itself is
        // still written.
        if (!m_thumbnailLoader || !m_thumbnailLoader(path, thumbnail) || !thumbnail.IsOk()) continue;
        natural = std::max<long>(natural, thumbnail.GetWidth());
        m_writer->AppendImage(thumbnail, path);
        m_hasImages = true;
        m_writer->Append("\n", PlainStyle(m_textColour));
    }

    // The blank line after the message stays outside the bubble. If the message starts at 100 and
    // its text is "YOU\nHi\n", seven characters, the gap is at 107 and the properties are set for
    // 100 to 106.
    const long gap = m_writer->LastPosition();
    m_writer->Append("\n", PlainStyle(m_textColour));

    if (auto* chat = dynamic_cast<ChatDisplayCtrl*>(m_ctrl)) {
        long group = ++chat->m_userGroupCounter;
        m_writer->ForEachParagraph(start, gap - 1, [&](wxRichTextParagraph& para, bool first, bool last) {
            wxRichTextProperties& props = para.GetProperties();
            props.SetProperty("cv_user_group", group);
            props.SetProperty("cv_user_natural_width", natural);
            if (first) props.SetProperty("cv_user_first", true);
            if (last) props.SetProperty("cv_user_last", true);
        });
        // Only the new bubble needs its indents; the others keep theirs.
        m_writer->InvalidateParagraphs(start, gap - 1);
    }
    JumpToEnd();
}

// Finds where a notice can go without splitting something that is still changing, or returns -1
// when nothing is. A live block at 500 and a reply starting at 420 give 420. The indicator counts
// only when no reply has a start.
long ChatDisplay::SystemLineTarget() const {
    long candidate = -1;
    if (m_liveShown && m_liveEnd > m_liveStart && m_liveStart >= 0) candidate = m_liveStart;
    if (m_stream.Start() >= 0) {
        candidate = candidate < 0 ? m_stream.Start() : std::min(candidate, m_stream.Start());
    } else if (m_indicatorShown && m_indicatorEnd > m_indicatorStart && m_indicatorStart >= 0) {
        candidate = candidate < 0 ? m_indicatorStart : std::min(candidate, m_indicatorStart);
    }
    return candidate;
}

void ChatDisplay::WriteSystemLine(const std::string& text, long at) {
    RunStyle style = PlainStyle(m_systemColour);
    style.italic = true;
    // A target at or past the end is the same as an append. The two newlines close the line and
    // leave an empty one before what follows.
    if (at < 0 || at >= m_writer->LastPosition()) {
        m_writer->Append(text + "\n\n", style);
    } else {
        m_writer->Insert(at, {StyledRun{text + "\n\n", style}});
    }
}

void ChatDisplay::AppendSystemMessage(const std::string& text) {
    FlushPendingStream();
    if (!m_ctrl) return;
    if (Recording()) {
        Record([this, text] { AppendSystemMessage(text); });
        return;
    }
    ChatDisplayFreezeGuard guard(m_ctrl, true, GuardsActive());
    // With a reply in progress the line goes in front of it, and the indicator and the live block
    // stay. Without one, both are removed and the line is appended. Either way the view jumps to
    // the end.
    long target = m_stream.Start();
    if (target < 0) {
        StopThinkingIndicator();
        RemoveLiveToolBlock();
    }
    WriteSystemLine(text, target);
    JumpToEnd();
}

void ChatDisplay::InsertSystemMessage(const std::string& text) {
    FlushPendingStream();
    if (!m_ctrl) return;
    // The gentler variant: the line goes in front of whatever is in progress, nothing is removed,
    // and the view moves only if it was following. With nothing in progress it becomes an ordinary
    // append.
    long target = SystemLineTarget();
    if (target < 0) {
        AppendSystemMessage(text);
        return;
    }
    {
        ChatDisplayFreezeGuard guard(m_ctrl, m_follow, GuardsActive());
        WriteSystemLine(text, target);
    }
    RefreshAfterAppend();
}

// -------------------------------------------------------------- live block

void ChatDisplay::SetLiveToolBlock(long start, long end) {
    m_liveStart = start;
    m_liveEnd = end;
    // A negative start means that no block is shown.
    m_liveShown = start >= 0;
}

void ChatDisplay::RemoveLiveToolBlock() {
    if (!m_liveShown) return;
    // The range is copied and the fields cleared before the text is removed, so the edit report
    // from that removal finds no live block to adjust. The listener is called last, and also when
    // the range was empty.
    long start = m_liveStart;
    long end = m_liveEnd;
    m_liveShown = false;
    m_liveStart = m_liveEnd = -1;
    if (start >= 0 && end > start) {
        ChatDisplayFreezeGuard guard(m_ctrl, m_follow, GuardsActive());
        m_writer->Remove(start, end);
    }
    if (m_onLiveToolBlockRemoved) m_onLiveToolBlockRemoved();
}

// ---------------------------------------------------------------- animation

RunStyle ChatDisplay::AnimationStyle(const wxColour& colour) const {
    RunStyle style = PlainStyle(colour);
    style.face = kToolFace;
    // The size is given as a step from the control's font, one point smaller. A 12 point font
    // gives 11 - 12 = -1; without a usable size the step is 10 - 14 = -4.
    int size = m_ctrl ? m_ctrl->GetFont().GetPointSize() : 0;
    int base = size < 1 ? 14 : size;
    style.sizeStep = (size > 0 ? size - 1 : 10) - base;
    return style;
}

std::vector<StyledRun> ChatDisplay::AnimationRuns(const std::vector<AnimationCell>& row) const {
    std::vector<StyledRun> runs;
    size_t i = 0;
    while (i < row.size()) {
        // Neighbouring cells of one colour become a single run: red, red, blue gives two runs and
        // then the newline. An empty row still gives its newline, in the normal text colour.
        size_t j = i;
        std::string text;
        while (j < row.size() && row[j].colour == row[i].colour) {
            text += row[j].glyph;
            ++j;
        }
        runs.push_back({text, AnimationStyle(row[i].colour)});
        i = j;
    }
    wxColour last = row.empty() ? m_textColour : row.back().colour;
    runs.push_back({"\n", AnimationStyle(last)});
    return runs;
}

void ChatDisplay::RenderAnimationFrame(const std::vector<AnimationCell>& row) {
    FlushPendingStream();
    if (!m_ctrl) return;
    for (const auto& run : AnimationRuns(row)) m_writer->Append(run.text, run.style);
}

void ChatDisplay::ShowAnimationFrame(const std::vector<std::vector<AnimationCell>>& rows) {
    FlushPendingStream();
    if (!m_ctrl) return;
    {
        ChatDisplayFreezeGuard guard(m_ctrl, m_follow, GuardsActive());
        long start = m_writer->LastPosition();
        if (m_animationShown && m_animationStart >= 0) {
            start = m_animationStart;
            if (m_animationEnd > m_animationStart) m_writer->Remove(m_animationStart, m_animationEnd);
        }
        // Measured after the old frame is removed, so the growth from here on is exactly the new
        // frame. In a text of 300 with a frame at 200 to 260, removal leaves 240; a new frame of
        // 70 brings it to 310, and the range becomes 200 to 270.
        long before = m_writer->LastPosition();
        if (start >= before) {
            for (const auto& row : rows) RenderAnimationFrame(row);
        } else {
            std::vector<StyledRun> runs;
            for (const auto& row : rows) {
                auto rowRuns = AnimationRuns(row);
                runs.insert(runs.end(), rowRuns.begin(), rowRuns.end());
            }
            m_writer->Insert(start, runs);
        }
        // Set after the writing, because the edit reports from the removal and the insertion have
        // been moving these same fields.
        m_animationStart = start;
        m_animationEnd = start + (m_writer->LastPosition() - before);
        m_animationShown = true;
    }
    RefreshAfterAppend();
    HideCaret();
}

// Forgets the range but leaves the last frame in the text; the next animation starts at the end of
// the transcript.
void ChatDisplay::EndAnimation() {
    m_animationShown = false;
    m_animationStart = -1;
    m_animationEnd = -1;
}

// -------------------------------------------------------------------- mouse

void ChatDisplay::OnLeftUp(wxMouseEvent& event) {
    long pos = -1;
    wxTextCtrlHitTestResult hit = m_ctrl->HitTest(event.GetPosition(), &pos);
    if (hit != wxTE_HT_ON_TEXT && hit != wxTE_HT_BEFORE) {
        event.Skip();
        return;
    }
    bool taken = false;
    // A copy link takes precedence over a clickable range at the same position.
    if (const CopyLinkRange* link = m_renderer->CopyLinkAt(pos)) {
        uint64_t index = link->blockIndex;
        if (index < m_renderer->CodeBlocks().size() && wxTheClipboard->Open()) {
            // The clipboard takes ownership of the data object, so it is not deleted here. The
            // flush lets the text outlive the program where the platform supports that.
            wxTheClipboard->SetData(new wxTextDataObject(Utf8ToWx(m_renderer->CodeBlocks()[index])));
            wxTheClipboard->Flush();
            wxTheClipboard->Close();
        }
        m_renderer->OnCopyLinkClicked(index);
        taken = true;
    } else if (const ClickableRange* range = m_clickables.Hit(pos)) {
        // A click on a range that is blocked for now rings the bell and still counts as handled,
        // so the control does not treat it as a text click.
        bool allowed = !range->needsInteractive || m_interactive;
        std::function<void()> action = range->action;  // the action may change the registry
        if (!allowed) {
            m_ui.Bell();
        } else if (action) {
            action();
        }
        taken = true;
    }
    if (!taken) {
        event.Skip();
        return;
    }
    // A handled click is not passed on, so the control's own button-up code never gets to release
    // the mouse it captured on the press.
    if (m_ctrl->HasCapture()) m_ctrl->ReleaseMouse();
}

void ChatDisplay::OnMotion(wxMouseEvent& event) {
    if (m_clickables.Empty() && m_renderer->CopyLinks().empty() && !m_hasImages) {
        m_hoverPosition = -1;
        m_hoverClickable = false;
        event.Skip();
        return;
    }
    long pos = -1;
    wxTextCtrlHitTestResult hit = m_ctrl->HitTest(event.GetPosition(), &pos);
    if (hit != wxTE_HT_ON_TEXT && hit != wxTE_HT_BEFORE) pos = -1;
    // The lookup runs only when the pointer reaches another text position; movement within the
    // same one uses the stored answer.
    if (pos != m_hoverPosition) {
        bool clickable = false;
        if (pos >= 0) {
            if (m_renderer->CopyLinkAt(pos)) {
                clickable = true;
            } else if (const ClickableRange* range = m_clickables.Hit(pos)) {
                // File rows show the hand even while interaction is off. Other ranges that need
                // interaction do not, apart from images once the transcript has some.
                clickable = range->kind == ClickKind::FileRow ||
                            (range->kind == ClickKind::Image && m_hasImages) ||
                            (!range->needsInteractive || m_interactive);
            }
        }
        m_hoverPosition = pos;
        m_hoverClickable = clickable;
        if (clickable) {
            m_ctrl->SetCursor(wxCursor(wxCURSOR_HAND));
            // The event is held back over clickable text, otherwise the control's own motion
            // handling could put its cursor back over the hand.
            return;
        }
        m_ctrl->SetCursor(wxCursor(wxCURSOR_IBEAM));
        event.Skip();
        return;
    }
    if (!m_hoverClickable) event.Skip();
}
