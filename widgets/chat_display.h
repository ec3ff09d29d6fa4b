#pragma once

// The model and controller of one window's chat transcript: writes user
// bubbles, system lines, streamed and whole assistant replies and animation
// frames into the transcript control, keeps every clickable range's position
// right while the text before it changes, answers clicks and hovers, and
// keeps the view on the end of the transcript until the user scrolls away.
// GUI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/colour.h>
#include <wx/event.h>
#include <wx/image.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/timer.h>

#include "app/theme_data.h"
#include "tools/core/tool_block.h"
#include "widgets/artifact_files.h"
#include "widgets/ascii_animation.h"
#include "widgets/clickable_ranges.h"
#include "widgets/markdown_renderer.h"
#include "widgets/rich_text_writer.h"
#include "widgets/streaming_block.h"

class TranscriptTools;
class UiServices;

wxColour MixColourPercent(const wxColour& a, const wxColour& b, int percent);

class ChatDisplay {
public:
    enum ApprovalChoice { AllowOnce = 0, AllowAlways = 1, Deny = 2 };

    // `ui` carries the transcript's dialogs, the bell and the launchers; it
    // outlives the controller. Without one the toolkit's are used.
    explicit ChatDisplay(wxRichTextCtrl* ctrl);
    ChatDisplay(wxRichTextCtrl* ctrl, UiServices& ui);
    ~ChatDisplay();
    ChatDisplay(const ChatDisplay&) = delete;
    ChatDisplay& operator=(const ChatDisplay&) = delete;

    // User bubble: "YOU" (or "YOU → " and the label's last part), the text,
    // the images that have thumbnails, then a blank line.
    void AppendUserMessage(const std::string& text, const std::string& targetLabel,
                           const std::vector<std::string>& imagePaths);
    // A system line. While a reply streams it goes above the reply's block,
    // so the block's redraw of its unfinished line never removes it and the
    // reply never runs through it.
    void AppendSystemMessage(const std::string& text);
    // A system line before the open streaming block or the live tool block,
    // else at the end.
    void InsertSystemMessage(const std::string& text);

    // A streamed reply is written as it comes while a delta lays out within
    // a few milliseconds; text that arrives faster waits and is written from
    // idle time in slices of about that length, and a finish waits behind
    // it. Any other change to the transcript writes what waits first.
    void BeginStreamingBlock(const std::string& label, const wxColour& colour);
    void AppendStreamDelta(const std::string& delta);
    void FinishStreamingBlock();
    // Streamed text (and a finish) not written yet; none once the reply is
    // shown whole.
    size_t PendingStreamBytes() const { return m_streamPending.size() - m_streamPendingFrom; }
    bool IsStreamShownWhole() const { return PendingStreamBytes() == 0 && !m_finishPending; }
    // Writes whatever streamed text waits, at once.
    void FlushPendingStream();
    void DiscardStreamingBlock();
    void AppendAssistantMessage(const std::string& label, const std::string& text, const wxColour& colour);

    void StartThinkingIndicator();
    void AdvanceThinkingIndicator();
    void StopThinkingIndicator();
    void AppendColoredText(const std::string& text, const wxColour& colour);

    // A replay batch after Clear() records what it writes; its end lays out
    // the transcript's last screen at once and the text above it from the
    // event loop's idle time, a few milliseconds at a time, from the top.
    // What is written meanwhile lands after the whole history. Clear() and
    // the controller's end drop what is left.
    void BeginReplayBatch();
    void EndReplayBatch();
    void Clear();
    // Lays every recorded piece out before the batch's end returns (the
    // reference the lazy replay must match).
    void SetReplayLaidOutAtOnce(bool atOnce) { m_replayAtOnce = atOnce; }
    bool IsReplayLaidOutAtOnce() const { return m_replayAtOnce; }
    // Pieces of the last replay not laid out yet.
    size_t PendingReplayPieces() const { return m_piecesLeft; }
    void ApplyTheme(const ThemeData& theme);

    // Text animation frames. A frame is rows of cells, top row first; each
    // row is written as runs of equally coloured cells (one piece of text per
    // run) in the teletype face one point below the transcript's size,
    // followed by a line break.
    // Writes one row at the end of the transcript.
    void RenderAnimationFrame(const std::vector<AnimationCell>& row);
    // Draws a frame in place of the show's previous frame: only the lines the
    // show itself wrote are replaced, so text appended during the show (a
    // system line, say) stays below it. The first frame goes at the end.
    void ShowAnimationFrame(const std::vector<std::vector<AnimationCell>>& rows);
    // The show ended: its last frame stays in the transcript.
    void EndAnimation();
    bool IsAnimationShown() const { return m_animationShown; }
    long AnimationStart() const { return m_animationStart; }
    long AnimationEnd() const { return m_animationEnd; }

    void RefreshAfterAppend();
    void JumpToEnd();
    // Moves stored positions for an edit made to the control other than
    // through Writer() (whose edits move them by themselves).
    void ShiftRanges(uint64_t skipOwner, long position, long delta);
    void UpdateFollowFlag();

    // Extension points for tool blocks, file rows, approval buttons and
    // images: register a clickable range; its position then follows edits.
    uint64_t AddClickable(ClickableRange range) { return m_clickables.Add(std::move(range)); }
    ClickableRanges& Clickables() { return m_clickables; }
    RichTextWriter& Writer() { return *m_writer; }
    MarkdownRenderer& Renderer() { return *m_renderer; }
    // Thumbnails for images in user messages; without a loader they are left out.
    void SetThumbnailLoader(std::function<bool(const std::string& path, wxImage& thumbnail)> loader) {
        m_thumbnailLoader = std::move(loader);
    }
    void SetInteractive(bool interactive) { m_interactive = interactive; }

    // Tool blocks, approval cards, file boxes and images (TranscriptTools).
    wxRichTextCtrl* Control() const { return m_ctrl; }
    const wxColour& TextColour() const { return m_textColour; }
    void AppendToolBlock(const ToolBlock& block, bool startExpanded);
    void RemoveApprovalCard();
    // The card on show loses its buttons and its header shows `outcome`.
    void ResolveApprovalCard(const std::string& outcome);
    bool HasApprovalCard() const;
    void AppendPresentedFile(const PresentedFile& file);
    void SetArtifactContext(const std::string& folder, int64_t messageIndex);
    void ClearArtifactContext();
    void AppendImages(const std::vector<std::string>& paths);
    void ShowImageViewer(const std::string& path);
    void SaveImageAs(const std::string& path);
    std::string ImagePathAt(long position) const;
    TranscriptTools& Tools() { return *m_tools; }
    bool IsInteractive() const { return m_interactive; }

    // Live tool block (drawn by TranscriptTools, which calls
    // m_onLiveToolBlockShown with it): its range, removed whenever a new
    // message or block begins.
    void SetLiveToolBlock(long start, long end);
    void RemoveLiveToolBlock();

    bool IsFollowing() const { return m_follow; }
    long StreamStart() const { return m_stream.Start(); }
    const StreamingBlock& Stream() const { return m_stream; }
    bool IsThinkingIndicatorShown() const { return m_indicatorShown; }
    long IndicatorStart() const { return m_indicatorStart; }
    int ReplayBatchDepth() const { return m_batchDepth; }
    const wxColour& ThinkingColour() const { return m_thinkingColour; }
    const wxColour& SystemColour() const { return m_systemColour; }
    // Test seam: the transcript's runs and styles (see ChatDisplayCtrl).
    std::string DumpTranscript(bool withProperties = false) const;

    std::function<void(const ToolBlock&)> m_onLiveToolBlockShown;
    std::function<void()> m_onLiveToolBlockRemoved;
    std::function<void(ApprovalChoice)> m_onApprovalChoice;

private:
    class ThinkingTimer : public wxTimer {
    public:
        explicit ThinkingTimer(ChatDisplay* owner) : m_owner(owner) {}
        void Notify() override { m_owner->AdvanceThinkingIndicator(); }

    private:
        ChatDisplay* m_owner;
    };
    class StreamOutput;
    struct ReplayPiece {
        std::function<void()> write;
        int32_t groupBefore = 0;  // the bubble counter the piece starts from
        bool hasArtifactContext = false;
        std::string artifactFolder;
        int64_t artifactMessage = -1;
        int64_t artifactCounter = 0;  // inline files the message saved before this piece
    };

    // True while a replay batch records instead of writing.
    bool Recording() const { return m_recording && m_batchDepth > 0 && !m_writingPieces; }
    void Record(std::function<void()> write);
    // Writes pieces from `from` on (below `to`, one at least, until
    // `budgetMs` passed and a paragraph ended) and puts their text before
    // the paragraph that starts at `at`. Returns how many ran.
    // `chained` carries the artifact context from one lot to the next (the
    // history runs in order); without it each piece takes the one recorded.
    size_t WritePieces(size_t from, size_t to, long at, double budgetMs, ArtifactContext* chained);
    // One idle step of the history above the last screen.
    void WriteHistoryStep();
    // A write to the control while recording: what was recorded goes first.
    void WriteRecordedInOrder();
    void DropPendingPieces();
    void ScheduleIdlePieces();
    long TranscriptHeight() const;

    bool GuardsActive() const { return m_batchDepth == 0; }
    // Writes one slice of the waiting stream text, about `budgetMs` long
    // (all of it when the budget is negative), then a waiting finish.
    void WriteStreamSlice(double budgetMs);
    void ScheduleStreamSlices();
    void FinishStreamNow();
    void HoldPaints(bool hold);
    size_t StreamSliceBytes(double budgetMs) const;
    void HideCaret();
    void OnTextEdited(const TextEdit& edit);
    void WriteSystemLine(const std::string& text, long at);
    void RecolourWrittenText(const ThemeData& from, const ThemeData& to);
    long SystemLineTarget() const;
    RunStyle AnimationStyle(const wxColour& colour) const;
    std::vector<StyledRun> AnimationRuns(const std::vector<AnimationCell>& row) const;

    void OnLeftUp(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnScrollWin(wxScrollWinEvent& event);

    wxRichTextCtrl* m_ctrl;
    std::unique_ptr<RichTextWriter> m_writer;
    std::unique_ptr<MarkdownRenderer> m_renderer;
    wxColour m_userLabelColour{108, 180, 238};
    wxColour m_systemColour{136, 136, 136};
    wxColour m_thinkingColour{154, 154, 154};
    wxColour m_textColour{245, 245, 245};
    std::optional<ThemeData> m_appliedTheme;  // the theme the written text is in
    int m_batchDepth = 0;
    bool m_frozenByBatch = false;
    bool m_refreshPending = false;

    StreamingBlock m_stream;
    wxColour m_streamColour{125, 212, 160};

    long m_animationStart = -1;
    long m_animationEnd = -1;
    bool m_animationShown = false;

    std::unique_ptr<ThinkingTimer> m_thinkingTimer;
    long m_indicatorStart = -1;
    long m_indicatorEnd = -1;
    int m_indicatorFrame = 0;
    bool m_indicatorShown = false;

    long m_liveStart = -1;
    long m_liveEnd = -1;
    bool m_liveShown = false;

    ClickableRanges m_clickables;
    bool m_hasImages = false;
    wxColour m_linkColour{170, 190, 230};
    bool m_interactive = true;
    bool m_follow = true;
    std::function<bool(const std::string&, wxImage&)> m_thumbnailLoader;

    long m_hoverPosition = -1;
    bool m_hoverClickable = false;

    std::string m_streamPending;  // from m_streamPendingFrom on
    size_t m_streamPendingFrom = 0;
    bool m_finishPending = false;
    bool m_writingStream = false;
    bool m_streamIdleBound = false;
    double m_streamUsPerByte = 4.0;  // what a written byte cost lately, layout included

    bool m_replayAtOnce = false;
    bool m_recording = false;
    bool m_writingPieces = false;
    bool m_idleBound = false;
    // Pieces [m_nextPiece, m_tailStart) wait; their text goes at m_historyEnd.
    std::vector<ReplayPiece> m_pieces;
    size_t m_piecesLeft = 0;
    size_t m_nextPiece = 0;
    size_t m_tailStart = 0;
    long m_historyEnd = 0;
    long m_pieceEditDelta = 0;
    ArtifactContext m_historyArtifacts;
    // The artifact context the controller set last (pieces bring their own).
    bool m_hasArtifactContext = false;
    std::string m_artifactFolder;
    int64_t m_artifactMessage = -1;
    int64_t m_artifactCounter = 0;
    // Counts the inline files a recorded piece will save.
    void CountInlineFiles(const std::vector<PresentedFile>& files);

    UiServices& m_ui;
    std::shared_ptr<int> m_alive;
    // Last: it goes first, while everything it reaches still exists.
    std::unique_ptr<TranscriptTools> m_tools;
};
