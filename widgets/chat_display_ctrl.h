#pragma once

// The transcript window: a read-only rich text control that paints rounded,
// right-aligned bubbles behind user messages, batches updates under a nesting
// freeze guard, reports when the user moves the view, scrolls with the wheel,
// while drag-selecting past its edges and by middle-button panning, and never
// shows a caret.
//
// Appends at the end are laid out incrementally: only the paragraphs that an
// edit touched are laid out again and the ones after them are moved, so the
// cost of streaming text does not grow with the length of the transcript.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/richtext/richtextctrl.h>
#include <wx/timer.h>

class ChatDisplayMeasureDC;
class PanOriginIcon;

struct UserBubbleRect {
    wxRect rect;        // logical pixels, scaled
    int32_t maxBottom;  // largest bottom edge of this entry and all before it
    long group = 0;
    int unscaledTop = 0;
};

class ChatDisplayCtrl : public wxRichTextCtrl {
public:
    ChatDisplayCtrl(wxWindow* parent, const wxString& text = wxEmptyString,
                    const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);
    ~ChatDisplayCtrl() override;

    void NotifyViewportChangedSoon();
    void SuppressCaretSoon();
    void HideCaretNow();
    void BeginPan(const wxPoint& clickPoint);
    void EndPan();
    void RebuildBubbleRects(wxRichTextBuffer& buffer);

    // Scrolls by whole scroll units ("lines"), clamped to the content.
    void ScrollByLines(int lines);

    // Written by the transcript controller.
    int32_t m_bubbleLayoutWidth = -1;
    int32_t m_userGroupCounter = 0;
    wxColour m_bubbleColour{65, 80, 99};
    std::function<void()> m_onViewportChanged;
    std::function<void()> m_onViewportSettled;
    // Whether the view keeps the transcript's end in sight: while it says
    // so, every layout, resize and scroll-bar change outside a guard ends
    // with the end in view.
    std::function<bool()> m_followsEnd;

    const std::vector<UserBubbleRect>& Bubbles() const { return m_bubbles; }
    bool IsPanning() const { return m_panning; }
    int AutoScrollDirection() const { return m_autoScrollDirection; }
    int AutoScrollSpeed() const { return m_autoScrollSpeed; }
    int FreezeNesting() const { return m_freezeNesting; }
    // How many layouts ran over the whole buffer (a seam for tests).
    int FullLayoutCount() const { return m_fullLayouts; }
    // Paint with the toolkit's own paint instead (a seam for tests that
    // compare the two).
    bool m_toolkitPaint = false;
    // A seam for benchmarks: when set, called after each paint that drew the
    // text, with the buffer's last position and the time the paint ended.
    // Unset in the application.
    std::function<void(long lastPosition, std::chrono::steady_clock::time_point paintedAt)> m_paintObserver;

    // The text runs and styles of the whole transcript, one line per
    // paragraph (the format of TranscriptDumpBuilder); with paragraph
    // properties when asked.
    std::string DumpTranscript(bool withProperties = false) const;

    // At most one paint of new text per `ms` (0: every one); a paint held
    // back shows the last picture and a later one draws what changed.
    void SetPaintInterval(int ms);

    // Lays out what changed; appends are laid out incrementally.
    bool LayoutContent(bool onlyVisibleRect = false) override;
    // Noted, so a paint after a guard's scroll knows what changed.
    void Refresh(bool eraseBackground = true, const wxRect* rect = nullptr) override;
    // Paints that drew only part of the window after a scroll (a seam for
    // tests).
    int ShiftedPaintCount() const { return m_shiftedPaints; }
    // Lays out what changed and repaints only the part of the window that
    // shows it.
    void LayoutAndRefresh();
    // Scrolls so that the last line sits at the bottom of the view.
    void ScrollToEnd();

    void SetupScrollbars(bool atTop = false, bool fromOnPaint = false) override;

protected:
    void DoFreeze() override;
    void DoThaw() override;
    void DoLayoutBuffer(wxRichTextBuffer& buffer, wxDC& dc, wxRichTextDrawingContext& context,
                        const wxRect& rect, const wxRect& parentRect, int flags) override;
    void PaintBackground(wxDC& dc) override;
    bool ScrollIntoView(long position, int keyCode) override;

private:
    friend class ChatDisplayFreezeGuard;

    void ApplyBubbleIndent(wxRichTextParagraph* para, wxDC& dc, int layoutWidth);
    void ApplyAllBubbleIndents(wxRichTextBuffer& buffer, wxDC& dc, int layoutWidth);
    void RebuildBubbleRectsFrom(wxRichTextObjectList::compatibility_iterator node);
    bool CanLayoutTail(int width) const;
    void LayoutTail(wxDC& dc, wxRichTextDrawingContext& context, const wxRect& rect, int flags);
    void ClearInvalidRange();
    // One layout pass; returns the width used, -1 when nothing was dirty.
    int LayoutOnce();
    void StopAutoScroll();
    void NoteChangedFrom(int unscaledTop);
    void RefreshChangedArea();
    void OnPaint(wxPaintEvent& event);
    bool CanKeepPicture() const;
    void PaintThroughPicture(wxDC& windowDc);
    void PaintContent(wxDC& dc, const wxRect& updateBox);
    void DrawBuffer(wxDC& dc, wxRichTextDrawingContext& context, const wxRichTextSelection& selection,
                    const wxRect& rect, int style);

    void OnFocus(wxFocusEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnWheel(wxMouseEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnMiddleDown(wxMouseEvent& event);
    void OnMiddleUp(wxMouseEvent& event);
    void OnResize(wxSizeEvent& event);
    void OnIdleLayout(wxIdleEvent& event);
    bool FollowsEnd() const { return m_followsEnd && m_followsEnd(); }

    std::vector<UserBubbleRect> m_bubbles;
    int32_t m_freezeNesting = 0;
    bool m_guardFroze = false;
    bool m_guardThawing = false;
    bool m_stickToBottom = true;
    int m_savedViewX = 0;
    int m_savedViewY = 0;
    int m_savedPixelsPerUnit = 0;
    long m_savedSelFrom = 0;
    long m_savedSelTo = 0;

    wxTimer m_autoScrollTimer;
    int m_autoScrollDirection = 0;
    int m_autoScrollSpeed = 0;
    bool m_syntheticMotion = false;
    int m_wheelRemainder = 0;
    bool m_settlePending = false;

    wxTimer m_panTimer;
    wxTimer m_heldPaintTimer;
    int m_paintInterval = 0;
    std::chrono::steady_clock::time_point m_lastPaint;
    bool m_panning = false;
    bool m_captured = false;
    bool m_moved = false;
    wxPoint m_panOrigin;
    double m_panRemainder = 0.0;
    PanOriginIcon* m_originIcon = nullptr;

    // Incremental layout state: the width of the last layout of the whole
    // buffer and the space below its last paragraph.
    int m_fullLayoutWidth = -1;
    int m_resizeWidth = -1;  // the client width the last resize was laid out at
    bool m_resizeCheckPending = false;
    int m_bottomExtra = 0;
    int m_fullLayouts = 0;
    std::unique_ptr<ChatDisplayMeasureDC> m_measure;  // made on first layout
    ChatDisplayMeasureDC& MeasureDC();
    bool m_relayoutQueued = false;
    bool m_endQueued = false;

    // A guard's freeze holds layout and scrolling but leaves the toolkit's
    // window drawable; on its end only what changed is repainted: everything
    // below `m_changedTop` (unscaled, -1 for nothing), or all of it.
    bool m_guardFreezing = false;
    bool m_lightFrozen = false;
    int m_changedTop = -1;
    bool m_changedAll = false;

    // The client area as last painted and the view's origin then. The
    // toolkit repaints the whole window after any scroll; after a guard's
    // scroll to the end the picture is moved instead and only the rows
    // that came into view and the areas refreshed since are drawn.
    wxBitmap m_picture;
    wxPoint m_pictureOrigin;
    wxColour m_pictureBackground;
    wxColour m_pictureBubble;
    double m_pictureScale = 0;
    bool m_pictureOk = false;
    bool m_guardScrolled = false;
    wxRegion m_refreshedSincePaint;  // unscrolled pixels
    bool m_refreshedAllSincePaint = false;
    int m_shiftedPaints = 0;
};

// Freezes a transcript control around a batch of changes. Guards nest: only
// the outermost freezes, and its end thaws once and then either sticks to the
// bottom or restores the earlier view and selection.
class ChatDisplayFreezeGuard {
public:
    ChatDisplayFreezeGuard(wxRichTextCtrl* ctrl, bool stickToBottom, bool enabled = true);
    ~ChatDisplayFreezeGuard();
    ChatDisplayFreezeGuard(const ChatDisplayFreezeGuard&) = delete;
    ChatDisplayFreezeGuard& operator=(const ChatDisplayFreezeGuard&) = delete;

private:
    wxRichTextCtrl* m_ctrl = nullptr;
    ChatDisplayCtrl* m_chat = nullptr;
    bool m_stickToBottom = true;
    bool m_frozeHere = false;
    int m_savedX = 0;
    int m_savedY = 0;
};
