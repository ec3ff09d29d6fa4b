/*
 * Lays out, paints and scrolls a read-only rich text transcript so that the work follows what
 * changed rather than the transcript's length. An edit marks a range invalid; LayoutOnce lays out
 * from the first changed paragraph down when the width still holds and otherwise leaves it to the
 * toolkit's full pass, and both rebuild the bubble rectangles and note the area to refresh. Paints
 * go through a kept picture, of which just the stale parts are drawn again. Freeze guards bundle
 * edits: the outermost saves the view and selection, and its end lays out once, restores both and
 * repaints. Bubble geometry travels between layout and painting as "cv_user_" paragraph
 * properties. Wheel, pan, drag and keys report view changes through NotifyViewportChangedSoon.
 */
#include "widgets/chat_display_ctrl.h"

#include <algorithm>
#include <cmath>

#include <cairo.h>
#include <gdk/gdk.h>
#include <wx/caret.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/graphics.h>
#include <wx/time.h>

#include "app/path_helpers.h"
#include "widgets/chat_display_measure.h"
#include "widgets/pan_origin_icon.h"
#include "widgets/transcript_style.h"

namespace {

// The three timers share one handler, OnTimer, which tells them apart by these ids, so the values
// must differ.
constexpr int kAutoScrollTimerId = 6101;
constexpr int kPanTimerId = 6102;
constexpr int kHeldPaintTimerId = 6103;

// The buffer's pending-layout range is protected; a member pointer taken
// through a derived class reaches it without touching the object's type.
struct InvalidRangeAccess : wxRichTextParagraphLayoutBox {
    static wxRichTextRange wxRichTextParagraphLayoutBox::*Member() {
        return &InvalidRangeAccess::m_invalidRange;
    }
};

// A number property, or `fallback` when the object has none (reading an
// absent one is an error to the toolkit).
long LongProperty(const wxRichTextProperties& props, const wxString& name, long fallback) {
    return props.HasProperty(name) ? props.GetPropertyLong(name) : fallback;
}

// Returns 0 for a paragraph outside user bubbles. Neighbouring paragraphs with the same nonzero
// value make up one bubble.
long GroupOf(const wxRichTextObject* para) {
    return para ? LongProperty(para->GetProperties(), "cv_user_group", 0) : 0;
}

// Walks back from the last paragraph, so a position near the end is found in a few steps. Returns
// the last paragraph that starts at or before `pos`, the first one when none does, and a null node
// for an empty buffer. With paragraphs starting at 0, 10 and 25, position 12 gives the one at 10.
wxRichTextObjectList::compatibility_iterator NodeAtPosition(wxRichTextBuffer& buffer, long pos) {
    auto node = buffer.GetChildren().GetLast();
    while (node) {
        if (node->GetData()->GetRange().GetStart() <= pos || !node->GetPrevious()) return node;
        node = node->GetPrevious();
    }
    return node;
}

}  // namespace

ChatDisplayCtrl::ChatDisplayCtrl(wxWindow* parent, const wxString& text, const wxPoint& pos,
                                 const wxSize& size)
    : wxRichTextCtrl(parent, wxID_ANY, text, pos, size, wxRE_MULTILINE | wxRE_READONLY | wxBORDER_NONE),
      m_autoScrollTimer(this, kAutoScrollTimerId),
      m_panTimer(this, kPanTimerId),
      m_heldPaintTimer(this, kHeldPaintTimerId) {
    // Handlers bound here run before the toolkit's event table. One that calls Skip adds to the
    // toolkit's handling, while one that does not replaces it, as the size handler and the usual
    // paint path do.
    Bind(wxEVT_SET_FOCUS, &ChatDisplayCtrl::OnFocus, this);
    Bind(wxEVT_LEFT_DOWN, &ChatDisplayCtrl::OnLeftDown, this);
    Bind(wxEVT_MOTION, &ChatDisplayCtrl::OnMotion, this);
    Bind(wxEVT_LEFT_UP, &ChatDisplayCtrl::OnLeftUp, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &ChatDisplayCtrl::OnCaptureLost, this);
    Bind(wxEVT_TIMER, &ChatDisplayCtrl::OnTimer, this);
    Bind(wxEVT_MOUSEWHEEL, &ChatDisplayCtrl::OnWheel, this);
    Bind(wxEVT_KEY_DOWN, &ChatDisplayCtrl::OnKeyDown, this);
    Bind(wxEVT_MIDDLE_DOWN, &ChatDisplayCtrl::OnMiddleDown, this);
    Bind(wxEVT_MIDDLE_UP, &ChatDisplayCtrl::OnMiddleUp, this);
    Bind(wxEVT_PAINT, &ChatDisplayCtrl::OnPaint, this);
    Bind(wxEVT_SIZE, &ChatDisplayCtrl::OnResize, this);
    Bind(wxEVT_IDLE, &ChatDisplayCtrl::OnIdleLayout, this);
    SuppressCaretSoon();
}

ChatDisplayCtrl::~ChatDisplayCtrl() {
    m_autoScrollTimer.Stop();
    m_panTimer.Stop();
    m_heldPaintTimer.Stop();
    // A window must not be destroyed while it holds the mouse. m_captured marks a capture taken
    // for panning, as opposed to one the toolkit takes while text is selected.
    if (m_captured && HasCapture()) ReleaseMouse();
}

// The changed callback runs at once on each call; the settled callback runs once from the event
// queue, however many calls came before it. Three calls in one handler give three changed and one
// settled. The flag is cleared before the settled callback, so that callback may ask for another
// round.
void ChatDisplayCtrl::NotifyViewportChangedSoon() {
    if (m_onViewportChanged) m_onViewportChanged();
    if (m_settlePending) return;
    m_settlePending = true;
    CallAfter([this] {
        m_settlePending = false;
        if (m_onViewportSettled) m_onViewportSettled();
    });
}

// Deferred because the toolkit shows its caret while it handles the focus or click event, which
// happens after our handler has skipped it.
void ChatDisplayCtrl::SuppressCaretSoon() {
    CallAfter([this] { HideCaretNow(); });
}

void ChatDisplayCtrl::HideCaretNow() {
    // wxCaret counts shows against hides, so hiding one that is already hidden would unbalance the
    // count. The visibility test prevents that.
    if (wxCaret* caret = GetCaret(); caret && caret->IsVisible()) caret->Hide();
}

void ChatDisplayCtrl::ScrollByLines(int lines) {
    if (lines == 0) return;
    int x = 0;
    int y = 0;
    GetViewStart(&x, &y);
    // Lines here are scroll units, negative for up. The clamp matters because Scroll takes -1 as
    // "leave this axis alone": from unit 2, three lines up would give -1 and the view would stay
    // at 2 instead of reaching the top.
    Scroll(x, std::max(0, y + lines));
}

// ---------------------------------------------------------------- freezing

ChatDisplayFreezeGuard::ChatDisplayFreezeGuard(wxRichTextCtrl* ctrl, bool stickToBottom, bool enabled) {
    // An inert guard returns before m_ctrl is set, which is what the destructor tests.
    if (!enabled || !ctrl) return;
    m_ctrl = ctrl;
    m_chat = dynamic_cast<ChatDisplayCtrl*>(ctrl);
    m_stickToBottom = stickToBottom;
    if (m_chat) {
        // Nested guards are just counted. The outermost one saves the view and decides about
        // sticking to the bottom, so an inner guard's own `stickToBottom` has no effect.
        if (m_chat->m_freezeNesting++ > 0) return;
        // Someone else froze the control first and has to thaw it. With m_guardFroze false the
        // last guard's end leaves the freeze as it is.
        if (m_chat->IsFrozen()) {
            m_chat->m_guardFroze = false;
            return;
        }
        m_chat->m_guardFroze = true;
        m_chat->m_stickToBottom = stickToBottom;
        // The view position is in scroll units, so the pixels per unit are saved beside it; DoThaw
        // needs both to find the same place should the unit have changed.
        m_chat->GetViewStart(&m_chat->m_savedViewX, &m_chat->m_savedViewY);
        int ppuX = 0;
        m_chat->GetScrollPixelsPerUnit(&ppuX, &m_chat->m_savedPixelsPerUnit);
        m_chat->GetSelection(&m_chat->m_savedSelFrom, &m_chat->m_savedSelTo);
        // Only what changes under this guard is repainted at its end; other
        // layouts repaint for themselves.
        m_chat->m_changedAll = false;
        m_chat->m_changedTop = -1;
        // Freeze calls DoFreeze before it returns, and this flag is how DoFreeze tells a guard's
        // freeze from anyone else's.
        m_chat->m_guardFreezing = true;
        m_chat->Freeze();
        m_chat->m_guardFreezing = false;
        return;
    }
    if (ctrl->IsFrozen()) return;
    m_frozeHere = true;
    ctrl->GetViewStart(&m_savedX, &m_savedY);
    ctrl->Freeze();
}

ChatDisplayFreezeGuard::~ChatDisplayFreezeGuard() {
    if (!m_ctrl) return;
    if (m_chat) {
        if (m_chat->m_freezeNesting <= 0) return;
        if (--m_chat->m_freezeNesting == 0 && m_chat->m_guardFroze) {
            // Set around Thaw so that DoThaw takes the guard's path, and so that SetupScrollbars
            // and ScrollIntoView leave the view alone while DoThaw places it.
            m_chat->m_guardThawing = true;
            m_chat->Thaw();
            m_chat->m_guardFroze = false;
            m_chat->m_guardThawing = false;
            m_chat->HideCaretNow();
        }
        return;
    }
    if (!m_frozeHere) return;
    m_ctrl->Thaw();
    int ppuX = 0;
    int ppuY = 0;
    m_ctrl->GetScrollPixelsPerUnit(&ppuX, &ppuY);
    if (m_stickToBottom && ppuY >= 1) {
        int virtualH = m_ctrl->GetVirtualSize().y;
        int clientH = m_ctrl->GetClientSize().y;
        // Rounded up so that a last partial unit is shown too. A virtual height of 1003 and a
        // client height of 400 at 10 pixels per unit give (603 + 9) / 10 = 61; unit 60 would leave
        // 3 pixels below the view.
        int bottom = (std::max(0, virtualH - clientH) + ppuY - 1) / ppuY;
        m_ctrl->Scroll(m_savedX, bottom);
    } else if (!m_stickToBottom) {
        m_ctrl->Scroll(m_savedX, m_savedY);
    }
}

void ChatDisplayCtrl::DoFreeze() {
    // A guard's batch runs without returning to the event loop, so nothing
    // can paint half of it; freezing the toolkit's window as well would only
    // make the thaw repaint the whole window.
    if (m_guardFreezing) {
        m_lightFrozen = true;
        return;
    }
    wxRichTextCtrl::DoFreeze();
}

// Ends one of three states: a real freeze by other code, which goes to the toolkit; a guard's
// light freeze that other code ended, which is laid out and repainted in full; and a guard's own
// end, which also restores the selection and the view.
void ChatDisplayCtrl::DoThaw() {
    const bool light = m_lightFrozen;
    m_lightFrozen = false;
    if (!m_guardThawing) {
        if (!light) {
            wxRichTextCtrl::DoThaw();
            return;
        }
        // A guard's freeze that other code ended: the toolkit's window was
        // never frozen, so only lay out and repaint.
        if (GetBuffer().IsDirty()) {
            LayoutContent();
        } else {
            SetupScrollbars();
        }
        Refresh(false);
        return;
    }
    // The layout has to come before the rest, since the last position and the virtual height read
    // below are right only after it. A buffer that is not dirty still needs its scroll bars set
    // up, because a layout that ran while frozen leaves them out.
    if (GetBuffer().IsDirty()) {
        LayoutContent();
    } else {
        SetupScrollbars();
    }
    // An empty selection is not restored. Both ends are clamped because the edits may have made
    // the text shorter than the saved positions.
    if (m_savedSelFrom != m_savedSelTo) {
        long last = GetLastPosition();
        SetSelection(std::min(m_savedSelFrom, last), std::min(m_savedSelTo, last));
    }
    int ppuX = 0;
    int ppuY = 0;
    GetScrollPixelsPerUnit(&ppuX, &ppuY);
    if (ppuY > 0) {
        int virtualH = GetVirtualSize().y;
        int clientH = GetClientSize().y;
        int bottom = (std::max(0, virtualH - clientH) + ppuY - 1) / ppuY;
        int saved = m_savedViewY;
        if (m_savedPixelsPerUnit > 0) {
            // Converts the saved view to the present unit: unit 30 at 10 pixels is 300 pixels,
            // which at 5 pixels per unit is unit 60. The 64-bit product keeps a long transcript
            // from overflowing before the division.
            saved = static_cast<int>(static_cast<int64_t>(m_savedViewY) * m_savedPixelsPerUnit / ppuY);
        }
        int viewX = 0;
        int viewY = 0;
        GetViewStart(&viewX, &viewY);
        // A view that does not stick to the bottom goes back to where it was, but no further than
        // the new bottom, as the text may have shrunk.
        const int targetY = m_stickToBottom ? bottom : std::min(bottom, saved);
        if (viewX != m_savedViewX || viewY != targetY) {
            Scroll(m_savedViewX, targetY);
            // Tells PaintThroughPicture that this scroll came from a guard, so the kept picture
            // may be shifted instead of being drawn whole.
            m_guardScrolled = true;
        }
    }
    if (light) {
        RefreshChangedArea();
    } else {
        // Other code froze the window for real during the guard. The base class releases it and
        // repaints everything, so the picture counts as stale; wxRichTextCtrl's version is passed
        // over because the layout it would run is already done.
        m_refreshedAllSincePaint = true;
        wxWindow::DoThaw();
    }
}

void ChatDisplayCtrl::OnResize(wxSizeEvent&) {
    // Lines wrap by the width alone. The toolkit's own handler lays a long
    // transcript out again in full on any resize, seconds for a long reply,
    // also when only the composer's height changed after a send; it runs
    // only for a new width, judged once the resizes queued now are handled
    // (the scroll bar can take its width and give it back among them).
#if wxRICHTEXT_BUFFERED_PAINTING
    RecreateBuffer();
#endif
    Refresh(false);
    if (m_resizeCheckPending) return;
    m_resizeCheckPending = true;
    CallAfter([this] {
        m_resizeCheckPending = false;
        const int width = GetClientSize().x;
        // The same width means the same line breaks, so a change of height needs new scroll bars
        // and nothing else. Several resizes queued together are judged once, by the width they end
        // at.
        if (width == m_resizeWidth) {
            SetupScrollbars();
            return;
        }
        m_resizeWidth = width;
        // The original event is gone by the time the queued call runs, so the toolkit's handler
        // gets a new one with the size the window has now.
        wxSizeEvent resized(GetSize(), GetId());
        resized.SetEventObject(this);
        wxRichTextCtrl::OnSize(resized);
    });
}

void ChatDisplayCtrl::ScrollToEnd() {
    int ppuX = 0;
    int ppuY = 0;
    GetScrollPixelsPerUnit(&ppuX, &ppuY);
    // Without a scroll rate there is no unit to divide by.
    if (ppuY <= 0) return;
    const int bottom = (std::max(0, GetVirtualSize().y - GetClientSize().y) + ppuY - 1) / ppuY;
    int viewX = 0;
    int viewY = 0;
    GetViewStart(&viewX, &viewY);
    if (viewY != bottom) Scroll(viewX, bottom);
}

void ChatDisplayCtrl::SetupScrollbars(bool atTop, bool fromOnPaint) {
    wxRichTextCtrl::SetupScrollbars(atTop, fromOnPaint);
    // The view keeps the scroll position in units; when the text or the
    // window changed height under it, the end would slide out of sight. A
    // guard's end places the view itself.
    if (atTop || IsFrozen() || m_freezeNesting > 0 || m_guardThawing || !FollowsEnd()) return;
    if (!fromOnPaint) {
        ScrollToEnd();
        return;
    }
    // Not while the paint draws: once it is done.
    if (m_endQueued) return;
    m_endQueued = true;
    CallAfter([this] {
        m_endQueued = false;
        // Asked again because things may have changed since the call was queued: a guard may be
        // open or the view may no longer follow the end.
        if (!IsFrozen() && m_freezeNesting == 0 && FollowsEnd()) {
            ScrollToEnd();
            Refresh(false);
        }
    });
}

void ChatDisplayCtrl::OnIdleLayout(wxIdleEvent& event) {
    event.Skip();
    // A width change on a long transcript lays out only the visible part and
    // leaves the rest to the toolkit's idle handler, which then shows the
    // position that was first visible before: for a view on the end that is
    // a screen somewhere above it. The same layout here keeps the end.
    if (!GetFullLayoutRequired() || IsFrozen() || m_freezeNesting > 0 || !FollowsEnd()) return;
    // Waits out the toolkit's own delay after the last width change, so a window still being
    // dragged is not laid out in full at each step.
    if (wxGetLocalTimeMillis() <= GetFullLayoutTime() + wxRICHTEXT_DEFAULT_LAYOUT_INTERVAL) return;
    // Cleared first, because the toolkit's idle handler runs after this one (the event was
    // skipped). Were the flag still set, that handler would lay out again and scroll to its own
    // remembered position.
    SetFullLayoutRequired(false);
    SetFullLayoutTime(0);
    GetBuffer().Invalidate(wxRICHTEXT_ALL);
    LayoutContent();
    Refresh(false);
}

// Keeps a record of what was refreshed since the last paint, for the picture. Rectangles are
// stored in unscrolled coordinates so that they stay with the text: one at client y 50 with the
// view at 1000 is kept as 1050, and if the view is at 1030 when the paint comes, it is drawn again
// at 20.
void ChatDisplayCtrl::Refresh(bool eraseBackground, const wxRect* rect) {
    if (rect)
        m_refreshedSincePaint.Union(wxRect(CalcUnscrolledPosition(rect->GetPosition()), rect->GetSize()));
    else
        m_refreshedAllSincePaint = true;
    wxRichTextCtrl::Refresh(eraseBackground, rect);
}

void ChatDisplayCtrl::LayoutAndRefresh() {
    // Old notes are dropped so that the refresh covers what this layout changed; the layout
    // functions fill them in again.
    m_changedAll = false;
    m_changedTop = -1;
    LayoutContent();
    RefreshChangedArea();
}

void ChatDisplayCtrl::NoteChangedFrom(int unscaledTop) {
    // Keeps the topmost change, in unscaled buffer coordinates, with -1 for none. Notes of 800 and
    // then 300 leave 300.
    m_changedTop = m_changedTop < 0 ? unscaledTop : std::min(m_changedTop, unscaledTop);
}

void ChatDisplayCtrl::RefreshChangedArea() {
    if (m_changedAll) {
        Refresh(false);
    } else if (m_changedTop >= 0) {
        // Everything from the first changed paragraph down may have moved.
        wxSize client = GetClientSize();
        int top = std::max(0, GetPhysicalPoint(GetScaledPoint(wxPoint(0, m_changedTop))).y);
        // A change that starts above the view is clamped to its top edge, and one that lies wholly
        // below the view repaints nothing.
        if (top < client.y) RefreshRect(wxRect(0, top, client.x, client.y - top), false);
    }
    m_changedAll = false;
    m_changedTop = -1;
}

void ChatDisplayCtrl::OnPaint(wxPaintEvent& event) {
    // A paint while a guard holds the control (a nested event loop) draws
    // nothing; repaint everything when the guard ends.
    if (m_lightFrozen) m_changedAll = true;
    // The toolkit's own paint also draws its caret; ours never shows one.
    if (m_toolkitPaint || (GetCaret() && GetCaret()->IsVisible())) {
        // The toolkit draws straight to the window here, so the picture no longer matches what is
        // shown.
        m_pictureOk = false;
        event.Skip();
        return;
    }
    {
#if wxRICHTEXT_BUFFERED_PAINTING
        wxBufferedPaintDC dc(this, m_bufferBitmap);
        if (IsFrozen()) return;
        PaintContent(dc, GetUpdateRegion().GetBox());
#else
        // wx requires a paint DC to be made in every paint handler, even when nothing is drawn. A
        // frozen paint returns from here and the observer is not told of it.
        wxPaintDC dc(this);
        if (IsFrozen()) return;
        const auto now = std::chrono::steady_clock::now();
        if (m_paintInterval > 0 && m_pictureOk && m_picture.IsOk() &&
            m_picture.GetSize() == GetClientSize() &&
            now - m_lastPaint < std::chrono::milliseconds(m_paintInterval)) {
            // Text comes faster than it is worth drawing: the last picture
            // stays a moment and the next paint draws it all anew.
            dc.DrawBitmap(m_picture, 0, 0);
            m_refreshedAllSincePaint = true;
            if (!m_heldPaintTimer.IsRunning()) {
                // The time left of the interval: a last paint 30 ms ago with an interval of 100
                // gives 70 ms. At least 1 ms is used because the cast may round the rest down to
                // zero. One running timer serves every paint held meanwhile.
                const auto due = std::chrono::duration_cast<std::chrono::milliseconds>(
                    m_lastPaint + std::chrono::milliseconds(m_paintInterval) - now);
                m_heldPaintTimer.StartOnce(std::max<int>(1, static_cast<int>(due.count())));
            }
            return;
        }
        m_lastPaint = now;
        // The picture is created at the client size with no scale factor, so on a scaled display
        // the content is drawn to the window directly.
        if (GetContentScaleFactor() == 1.0) {
            PaintThroughPicture(dc);
        } else {
            m_pictureOk = false;
            PaintContent(dc, GetUpdateRegion().GetBox());
        }
#endif
    }
    // After the buffered drawing reached the window.
    if (m_paintObserver) m_paintObserver(GetLastPosition(), std::chrono::steady_clock::now());
}

void ChatDisplayCtrl::SetPaintInterval(int ms) {
    if (m_paintInterval == ms) return;
    m_paintInterval = std::max(0, ms);
    // Turning the interval off while a paint is held must repaint at once: the stopped timer would
    // have done it, and the window would keep the old picture.
    if (m_paintInterval == 0 && m_heldPaintTimer.IsRunning()) {
        m_heldPaintTimer.Stop();
        Refresh(false);
    }
}

bool ChatDisplayCtrl::CanKeepPicture() const {
    // Lists what would make the whole picture wrong: a full refresh, another size, a sideways
    // scroll, other colours or another scale. The vertical origin is not compared here, because
    // PaintThroughPicture can make up for it by shifting.
    return m_pictureOk && !m_refreshedAllSincePaint && m_picture.GetSize() == GetClientSize() &&
           m_pictureOrigin.x == CalcUnscrolledPosition(wxPoint(0, 0)).x &&
           m_pictureBackground == GetBackgroundColour() && m_pictureBubble == m_bubbleColour &&
           m_pictureScale == GetScale();
}

void ChatDisplayCtrl::PaintThroughPicture(wxDC& windowDc) {
    // Chooses what to draw again: everything, the strip a guard's scroll brought into view plus
    // what was refreshed, or, with no scroll, the window's update region. The picture is brought
    // up to date there and then copied to the window as a whole.
    const wxSize client = GetClientSize();
    if (client.x <= 0 || client.y <= 0) return;
    const wxPoint origin = CalcUnscrolledPosition(wxPoint(0, 0));
    const int dy = origin.y - m_pictureOrigin.y;
    wxRegion area = GetUpdateRegion();
    if (!CanKeepPicture() || GetBuffer().IsDirty() ||
        (dy != 0 && (!m_guardScrolled || std::abs(dy) >= client.y))) {
        // Drawn whole: a layout still to run, a scroll by anyone else, a
        // new size or colours.
        if (!m_picture.IsOk() || m_picture.GetSize() != client) m_picture = wxBitmap(client, 32);
        area = wxRegion(0, 0, client.x, client.y);
    } else if (dy != 0) {
        // Everything refreshed since the last paint is drawn again; the
        // rest only moved.
        wxBitmap moved(client, 32);
        {
            // Drawn into a second bitmap so that the copy does not read pixels it has already
            // overwritten. The block ends the DC, which releases the bitmap before it takes the
            // picture's place.
            wxMemoryDC to(moved);
            to.DrawBitmap(m_picture, 0, -dy);
        }
        m_picture = moved;
        // The strip that came into view. Going down from origin 1000 to 1030 in a client height of
        // 400 gives dy 30: the old picture is drawn at y -30 and the strip is the 30 rows from
        // 370. Going up by 30 leaves the first 30 rows to draw.
        area = dy > 0 ? wxRegion(0, client.y - dy, client.x, dy) : wxRegion(0, 0, client.x, -dy);
        wxRegion refreshed(m_refreshedSincePaint);
        refreshed.Offset(-origin.x, -origin.y);
        area.Union(refreshed);
        // Text is clipped out of the margins, so what moved into them is
        // drawn over again.
        const int top = static_cast<int>(std::ceil(GetBuffer().GetTopMargin() * GetScale())) + 1;
        const int bottom = static_cast<int>(std::ceil(GetBuffer().GetBottomMargin() * GetScale())) + 1;
        area.Union(wxRect(0, 0, client.x, top));
        area.Union(wxRect(0, client.y - bottom, client.x, bottom));
        area.Intersect(wxRect(client));
        ++m_shiftedPaints;
    }
    m_pictureOrigin = origin;
    m_pictureBackground = GetBackgroundColour();
    m_pictureBubble = m_bubbleColour;
    m_pictureScale = GetScale();
    // The records are cleared before the drawing starts, so a refresh requested while the content
    // is drawn counts towards the next paint and is not lost.
    m_guardScrolled = false;
    m_refreshedSincePaint.Clear();
    m_refreshedAllSincePaint = false;
    // Rectangle by rectangle: text is measured wherever the drawing area
    // reaches, also where the clip hides it. Each on a fresh context, so
    // its clip is set before the view's origin.
    for (wxRegionIterator it(area); it; ++it) {
        const wxRect rect = it.GetRect();
        wxMemoryDC picture(m_picture);
        // An offscreen surface does not carry the screen's antialiasing and hinting options.
        // Without them, text in the picture would look different from text drawn straight to the
        // window.
        if (wxGraphicsContext* gc = picture.GetGraphicsContext()) {
            auto* cr = static_cast<cairo_t*>(gc->GetNativeContext());
            if (cr && gdk_screen_get_default()) {
                const cairo_font_options_t* screen = gdk_screen_get_font_options(gdk_screen_get_default());
                if (screen) cairo_set_font_options(cr, screen);
            }
        }
        picture.SetDeviceClippingRegion(rect);
        PaintContent(picture, rect);
    }
    m_pictureOk = true;
    windowDc.DrawBitmap(m_picture, 0, 0);
}

// The toolkit's paint, except that only the paragraphs in the update area
// are visited (its own walk starts at the first paragraph on every paint).
void ChatDisplayCtrl::PaintContent(wxDC& dc, const wxRect& updateBox) {
    PrepareDC(dc);
    dc.SetFont(GetFont());
    wxRect drawingArea(updateBox);
    // Paragraph positions are kept in unscaled buffer coordinates, so the update box is brought
    // from client pixels into the same system before anything is compared with it.
    drawingArea.SetPosition(GetUnscaledPoint(GetLogicalPoint(drawingArea.GetPosition())));
    drawingArea.SetSize(GetUnscaledSize(drawingArea.GetSize()));
    wxRect availableSpace(GetUnscaledSize(GetClientSize()));
    wxRichTextBuffer& buffer = GetBuffer();
    wxRichTextDrawingContext context(&buffer);
    // Drawing reads the paragraphs' positions and lines, so a paint that arrives before the
    // pending layout has to run it. It takes the full pass, and the true passed to SetupScrollbars
    // puts off any scroll to the end until this paint is over.
    if (buffer.IsDirty()) {
        dc.SetUserScale(GetScale(), GetScale());
        buffer.Defragment(context);
        buffer.UpdateRanges();
        DoLayoutBuffer(buffer, dc, context, availableSpace, availableSpace,
                       wxRICHTEXT_FIXED_WIDTH | wxRICHTEXT_VARIABLE_HEIGHT);
        buffer.Invalidate(wxRICHTEXT_NONE);
        dc.SetUserScale(1.0, 1.0);
        SetupScrollbars(false, true);
    }
    // Drawn before the clip is set, so the background also covers the margins that the text is
    // kept out of.
    PaintBackground(dc);

    wxRect clipRect(availableSpace);
    clipRect.x += buffer.GetLeftMargin();
    clipRect.y += buffer.GetTopMargin();
    clipRect.width -= buffer.GetLeftMargin() + buffer.GetRightMargin();
    clipRect.height -= buffer.GetTopMargin() + buffer.GetBottomMargin();
    // The DC still has a user scale of 1 at this point, so the clip is scaled by hand. The scale
    // is set afterwards for the drawing, where the paragraphs bring unscaled positions.
    clipRect = GetScaledRect(clipRect);
    clipRect.SetPosition(GetLogicalPoint(clipRect.GetPosition()));
    dc.SetClippingRegion(clipRect);
    int flags = 0;
    if ((GetExtraStyle() & wxRICHTEXT_EX_NO_GUIDELINES) == 0) flags |= wxRICHTEXT_DRAW_GUIDELINES;
    dc.SetUserScale(GetScale(), GetScale());
    DrawBuffer(dc, context, GetSelection(), drawingArea, flags);
    dc.DestroyClippingRegion();
    PaintAboveContent(dc);
    dc.SetUserScale(1.0, 1.0);
}

void ChatDisplayCtrl::DrawBuffer(wxDC& dc, wxRichTextDrawingContext& context,
                                 const wxRichTextSelection& selection, const wxRect& rect, int style) {
    // Draws the buffer's box and floats, then its paragraphs, entering the list close to the
    // drawing area and leaving it below. The style and selection flags are worked out as for any
    // other rich text container.
    wxRichTextBuffer& buffer = GetBuffer();
    const wxRichTextRange range = buffer.GetOwnRange();
    context.SetLayingOut(false);
    if (!buffer.IsShown()) return;
    wxRect thisRect(buffer.GetPosition(), buffer.GetCachedSize());
    wxRichTextAttr attr(buffer.GetAttributes());
    buffer.AdjustAttributes(attr, context);
    int flags = style;
    if (selection.IsValid() && buffer.GetParentContainer() != &buffer &&
        selection.GetContainer() == &buffer &&
        selection.WithinSelection(buffer.GetRange().GetStart(), buffer.GetParentContainer())) {
        flags |= wxRICHTEXT_DRAW_SELECTED;
    }
    if (!buffer.GetParent()) flags &= ~wxRICHTEXT_DRAW_GUIDELINES;
    wxRichTextObject::DrawBoxAttributes(dc, &buffer, attr, thisRect, flags, &buffer);
    if (wxRichTextBuffer::GetFloatingLayoutMode())
        buffer.DrawFloats(dc, context, range, selection, rect, 0, style);

    // Paragraphs stack downwards: in the lower half of the transcript the
    // first one to draw is found faster from the end.
    auto isAbove = [&rect](const wxRichTextObject* child) {
        return wxRect(child->GetPosition(), child->GetCachedSize()).GetBottom() < rect.GetTop();
    };
    auto node = buffer.GetChildren().GetFirst();
    if (rect.GetTop() > buffer.GetCachedSize().y / 2) {
        node = buffer.GetChildren().GetLast();
        while (node && node->GetPrevious() && !isAbove(node->GetPrevious()->GetData()))
            node = node->GetPrevious();
    }
    for (; node; node = node->GetNext()) {
        wxRichTextObject* child = node->GetData();
        if (!child || !child->IsShown() || child->GetRange().IsOutside(range)) continue;
        wxRichTextRange childRange = child->IsTopLevel() ? child->GetOwnRange() : range;
        wxRect childRect(child->GetPosition(), child->GetCachedSize());
        // Children are stacked in order, so once one starts below the area the rest do as well.
        // Stopping here keeps the cost of a paint independent of the text that follows.
        if (childRect.GetTop() > rect.GetBottom()) break;
        if (childRect.GetBottom() < rect.GetTop()) continue;
        child->Draw(dc, context, childRange, selection, rect, 0, style);
    }
}

bool ChatDisplayCtrl::ScrollIntoView(long position, int keyCode) {
    // While a guard is open the layout may be out of date, and the guard's end sets the view
    // itself; a scroll in between would work from old positions and then be overridden.
    if (m_freezeNesting > 0 || m_guardThawing) return false;
    return wxRichTextCtrl::ScrollIntoView(position, keyCode);
}

// ------------------------------------------------------------------ layout

void ChatDisplayCtrl::ApplyBubbleIndent(wxRichTextParagraph* para, wxDC& dc, int layoutWidth) {
    // Sets the indents that push a user paragraph into a bubble at the right edge, and stores the
    // bubble's left edge and width for the background. It must run before the paragraph is laid
    // out, because its lines wrap within these indents.
    wxRichTextProperties& props = para->GetProperties();
    const int pad = FromDIP(14);
    int available = std::max(1, layoutWidth - GetBuffer().GetLeftMargin() - GetBuffer().GetRightMargin());
    long natural = LongProperty(props, "cv_user_natural_width", 0);
    // A narrow transcript gives the bubble a larger share: 400 pixels available allow 376, where
    // 78 percent would allow 312. The limit applies after the minimum width, so a bubble cannot
    // outgrow its space.
    int maximum = available < FromDIP(420) ? available * 94 / 100 : available * 78 / 100;
    maximum = std::max(1, maximum);
    // At a DIP ratio of 1 and 1000 pixels available, a natural width of 300 gives 300 + 28 = 328,
    // and so a left edge of 672. A natural width of 900 gives 928, which the maximum cuts to 780,
    // with the left edge at 220.
    int width = std::min<int>(std::max<long>(FromDIP(180), natural + 2 * pad), maximum);
    int left = available - width;
    int inner = std::min(width / 4, pad);

    wxRichTextAttr& attr = para->GetAttributes();
    attr.SetLeftIndent(para->ConvertPixelsToTenthsMM(dc, left + inner), 0);
    attr.SetRightIndent(para->ConvertPixelsToTenthsMM(dc, inner));
    // Only the bubble's first paragraph gets space above and only its last gets space below, so
    // the paragraphs between them join without gaps.
    attr.SetParagraphSpacingBefore(props.HasProperty("cv_user_first") ? para->ConvertPixelsToTenthsMM(dc, pad)
                                                                      : 0);
    attr.SetParagraphSpacingAfter(props.HasProperty("cv_user_last") ? para->ConvertPixelsToTenthsMM(dc, pad)
                                                                    : 0);
    // Read back by RebuildBubbleRectsFrom. The presence of "cv_user_width" also marks the
    // paragraph as measured, which is how DoLayoutBuffer finds bubbles that still need their
    // indents.
    props.SetProperty("cv_user_left", static_cast<long>(left));
    props.SetProperty("cv_user_width", static_cast<long>(width));

    for (auto child = para->GetChildren().GetFirst(); child; child = child->GetNext()) {
        if (auto* image = dynamic_cast<wxRichTextImage*>(child->GetData())) {
            // Limits an image to the bubble's inner width, 300 in the example of 328 above. The
            // image is invalidated because its cached size came from the previous limit.
            image->GetAttributes().GetTextBoxAttr().GetMaxSize().GetWidth().SetValue(
                std::max(1, width - 2 * inner), wxTEXT_ATTR_UNITS_PIXELS);
            image->Invalidate(wxRICHTEXT_ALL);
        }
    }
}

void ChatDisplayCtrl::ApplyAllBubbleIndents(wxRichTextBuffer& buffer, wxDC& dc, int layoutWidth) {
    for (auto node = buffer.GetChildren().GetFirst(); node; node = node->GetNext()) {
        auto* para = dynamic_cast<wxRichTextParagraph*>(node->GetData());
        if (para && GroupOf(para) != 0) ApplyBubbleIndent(para, dc, layoutWidth);
    }
}

void ChatDisplayCtrl::DoLayoutBuffer(wxRichTextBuffer& buffer, wxDC& windowDc,
                                     wxRichTextDrawingContext& context, const wxRect& rect,
                                     const wxRect& parentRect, int flags) {
    // A window's DC asks the X server where the window is each time layout
    // converts units (several times per paragraph); the screen measures text
    // the same way without that round trip, and the measuring DC asks it
    // once per word.
    ChatDisplayMeasureDC& dc = MeasureDC();
    dc.SetFont(windowDc.GetFont());
    double sx = 1.0;
    double sy = 1.0;
    windowDc.GetUserScale(&sx, &sy);
    dc.SetUserScale(sx, sy);
    // A new width moves every bubble and changes where lines break, so all indents are set again
    // and the whole buffer is marked for layout.
    if (rect.GetWidth() != m_bubbleLayoutWidth) {
        m_bubbleLayoutWidth = rect.GetWidth();
        ApplyAllBubbleIndents(buffer, dc, rect.GetWidth());
        buffer.Invalidate(wxRICHTEXT_ALL);
    } else {
        // Bubbles added since the width last changed get their indents
        // before their first layout (they lie in the invalid range).
        for (auto node = buffer.GetChildren().GetFirst(); node; node = node->GetNext()) {
            auto* para = dynamic_cast<wxRichTextParagraph*>(node->GetData());
            if (para && GroupOf(para) != 0 && !para->GetProperties().HasProperty("cv_user_width"))
                ApplyBubbleIndent(para, dc, rect.GetWidth());
        }
    }
    // The indents must be in place before this call, which wraps the lines; the bubble rectangles
    // are rebuilt after it, from the positions it sets.
    wxRichTextCtrl::DoLayoutBuffer(buffer, dc, context, rect, parentRect, flags);
    ++m_fullLayouts;
    m_changedAll = true;
    if (flags & wxRICHTEXT_LAYOUT_SPECIFIED_RECT) {
        // Only the visible part was laid out; the next layout covers it all.
        m_fullLayoutWidth = -1;
    } else if (auto last = buffer.GetChildren().GetLast()) {
        const wxRichTextObject* para = last->GetData();
        m_fullLayoutWidth = rect.GetWidth();
        // The space the full layout left below the last paragraph. A height of 1010 with the last
        // paragraph ending at 1000 leaves 10, which LayoutTail adds back when it works out the
        // height by itself.
        m_bottomExtra = buffer.GetCachedSize().y - (para->GetPosition().y + para->GetCachedSize().y);
    }
    RebuildBubbleRects(buffer);
}

ChatDisplayMeasureDC& ChatDisplayCtrl::MeasureDC() {
    if (!m_measure) m_measure = std::make_unique<ChatDisplayMeasureDC>();
    return *m_measure;
}

// A tail layout takes everything above the invalid range as it stands. That holds only if the last
// full layout and the bubble indents were made for this same width, and if the range names a real
// start instead of "all" or "none". After a layout of just the visible part, m_fullLayoutWidth is
// -1 and no width matches.
bool ChatDisplayCtrl::CanLayoutTail(int width) const {
    const wxRichTextBuffer& buffer = GetBuffer();
    wxRichTextRange invalid = buffer.GetInvalidRange(false);
    return invalid != wxRICHTEXT_ALL && invalid != wxRICHTEXT_NONE && invalid.GetStart() >= 0 &&
           m_fullLayoutWidth == width && m_bubbleLayoutWidth == width && buffer.GetChildren().GetCount() > 0;
}

void ChatDisplayCtrl::ClearInvalidRange() {
    // The buffer counts as dirty while this range is set, so leaving it would lay the same tail
    // out again on the next call.
    GetBuffer().*InvalidRangeAccess::Member() = wxRICHTEXT_NONE;
}

bool ChatDisplayCtrl::LayoutContent(bool onlyVisibleRect) {
    if (onlyVisibleRect) return wxRichTextCtrl::LayoutContent(true);
    // Showing or hiding the scroll bar changes the width without a size
    // event; lay out once more at the new width when that happens.
    for (int pass = 0; pass < 3; ++pass) {
        int width = LayoutOnce();
        // A negative width means nothing was dirty. As an example, text laid out at 800 brings up
        // a scroll bar that leaves 785, so a second pass runs at 785. Three passes are the limit,
        // since a bar that appears at one width and goes away at the other could alternate without
        // end.
        if (width < 0 || IsFrozen() || GetUnscaledSize(GetClientSize()).x == width) break;
        GetBuffer().Invalidate(wxRICHTEXT_ALL);
    }
    return true;
}

// Returns the width it laid out for, or -1 when the buffer was not dirty, so that the caller can
// see whether the scroll bars have changed the width since.
int ChatDisplayCtrl::LayoutOnce() {
    wxRichTextBuffer& buffer = GetBuffer();
    if (!buffer.IsDirty()) return -1;
    wxRect availableSpace(GetUnscaledSize(GetClientSize()));
    if (availableSpace.width == 0) availableSpace.width = 10;
    if (availableSpace.height == 0) availableSpace.height = 10;
    if (!CanLayoutTail(availableSpace.width)) {
        wxRichTextCtrl::LayoutContent(false);
        return availableSpace.width;
    }
    ChatDisplayMeasureDC& dc = MeasureDC();  // see DoLayoutBuffer
    dc.SetFont(GetFont());
    dc.SetUserScale(GetScale(), GetScale());
    wxRichTextDrawingContext context(&buffer);
    LayoutTail(dc, context, availableSpace, wxRICHTEXT_FIXED_WIDTH | wxRICHTEXT_VARIABLE_HEIGHT);
    ClearInvalidRange();
    dc.SetUserScale(1.0, 1.0);
    if (!IsFrozen()) SetupScrollbars();
    return availableSpace.width;
}

void ChatDisplayCtrl::LayoutTail(wxDC& dc, wxRichTextDrawingContext& context, const wxRect& rect, int flags) {
    // Lays out from the first invalid paragraph to the end and leaves the ones above untouched. A
    // paragraph in the invalid range, or one without lines yet, is wrapped again; the others are
    // moved. If a paragraph grows from 40 to 60 pixels, those below it just move down by 20.
    wxRichTextBuffer& buffer = GetBuffer();
    wxRichTextRange invalid = buffer.GetInvalidRange(false);
    auto first = NodeAtPosition(buffer, invalid.GetStart());
    if (!first) return;

    wxRichTextAttr attr(buffer.GetAttributes());
    buffer.AdjustAttributes(attr, context);
    attr.GetTextBoxAttr().GetWidth().SetValue(rect.GetWidth(), wxTEXT_ATTR_UNITS_PIXELS);
    wxRect availableSpace = buffer.GetAvailableContentArea(dc, context, rect);
    if (auto previous = first->GetPrevious()) {
        const wxRichTextObject* prev = previous->GetData();
        // The tail starts where the paragraph above it ends. For the first paragraph of the
        // buffer, the top of the content area computed before stays in force.
        availableSpace.y = prev->GetPosition().y + prev->GetCachedSize().y;
    }
    const int availableTop = availableSpace.y;

    int childFlags =
        flags & ~(wxRICHTEXT_FIXED_WIDTH | wxRICHTEXT_FIXED_HEIGHT | wxRICHTEXT_LAYOUT_SPECIFIED_RECT);
    for (auto node = first; node; node = node->GetNext()) {
        auto* para = dynamic_cast<wxRichTextParagraph*>(node->GetData());
        if (!para) continue;
        if (para->GetLines().empty() || !para->GetRange().IsOutside(invalid)) {
            // Before the layout, for the wrapping depends on the indents. A new bubble gets its
            // first ones here when no full pass has run since it was added.
            if (GroupOf(para) != 0) ApplyBubbleIndent(para, dc, rect.GetWidth());
            para->LayoutToBestSize(dc, context, &buffer, attr, para->GetAttributes(), availableSpace, rect,
                                   childFlags);
        } else if (para->GetPosition().y != availableSpace.y) {
            para->Move(wxPoint(para->GetPosition().x, availableSpace.y));
        }
        availableSpace.y += para->GetCachedSize().y;
    }
    NoteChangedFrom(availableTop);
    const wxRichTextObject* last = buffer.GetChildren().GetLast()->GetData();
    wxSize size = buffer.GetCachedSize();
    // The height follows from where the last paragraph now ends, plus the space below it that the
    // last full layout measured. The scroll bars are set from this size.
    size.y = last->GetPosition().y + last->GetCachedSize().y + m_bottomExtra;
    buffer.SetCachedSize(size);
    RebuildBubbleRectsFrom(first);
}

// ----------------------------------------------------------------- bubbles

void ChatDisplayCtrl::RebuildBubbleRects(wxRichTextBuffer& buffer) {
    m_bubbles.clear();
    RebuildBubbleRectsFrom(buffer.GetChildren().GetFirst());
}

void ChatDisplayCtrl::RebuildBubbleRectsFrom(wxRichTextObjectList::compatibility_iterator node) {
    if (!node) return;
    // Start at the beginning of a group that reaches into the changed part.
    long before = node->GetPrevious() ? GroupOf(node->GetPrevious()->GetData()) : 0;
    // A bubble may begin above the changed paragraph. If the groups run 0, 3, 3 and the change is
    // in the second 3, the walk goes back to the first, so the new rectangle covers the whole
    // bubble and not just its lower part.
    if (before != 0) {
        while (node->GetPrevious() && GroupOf(node->GetPrevious()->GetData()) == before)
            node = node->GetPrevious();
    }
    // Bubbles that start at or below this height are dropped and collected anew; those above keep
    // their entries. The comparison uses the unscaled top, as the stored rectangles are scaled.
    const int fromY = node->GetData()->GetPosition().y;
    NoteChangedFrom(fromY);
    while (!m_bubbles.empty() && m_bubbles.back().unscaledTop >= fromY) m_bubbles.pop_back();
    const size_t firstNew = m_bubbles.size();

    long collecting = 0;
    wxRect united;
    // Closes the bubble collected so far. Nothing is stored outside a bubble, or for one whose
    // paragraphs have no measured area yet.
    auto finish = [&] {
        if (collecting != 0 && united.width > 0 && united.height > 0) {
            wxRect scaled = GetScaledRect(united);
            if (scaled.width > 0 && scaled.height > 0) {
                UserBubbleRect entry;
                entry.rect = scaled;
                entry.maxBottom = scaled.y + scaled.height - 1;
                entry.group = collecting;
                entry.unscaledTop = united.y;
                m_bubbles.push_back(entry);
            }
        }
    };
    for (; node; node = node->GetNext()) {
        const wxRichTextObject* para = node->GetData();
        long group = GroupOf(para);
        // A change of group ends a bubble, also between two user messages that follow each other
        // directly, so they are drawn as two.
        if (group != collecting) {
            finish();
            collecting = group;
            united = wxRect();
        }
        if (group == 0) continue;
        const wxRichTextProperties& props = para->GetProperties();
        wxRect r(para->GetPosition(), para->GetCachedSize());
        if (!props.HasProperty("cv_user_width")) continue;  // not measured yet
        // The paragraph's own box spans the full width; the stored edge and width narrow it to the
        // bubble.
        r.x += static_cast<int>(LongProperty(props, "cv_user_left", 0));
        r.width = static_cast<int>(LongProperty(props, "cv_user_width", 0));
        united = united.IsEmpty() ? r : united.Union(r);
    }
    finish();

    // PaintBackground finds its first bubble by binary search, which needs the entries in order
    // from top to bottom. The check starts at the last kept entry, so new bubbles are compared
    // with it too.
    bool unsorted = false;
    for (size_t i = std::max<size_t>(firstNew, 1); i < m_bubbles.size(); ++i) {
        if (m_bubbles[i].rect.y < m_bubbles[i - 1].rect.y) unsorted = true;
    }
    size_t from = firstNew;
    if (unsorted) {
        std::stable_sort(
            m_bubbles.begin(), m_bubbles.end(),
            [](const UserBubbleRect& a, const UserBubbleRect& b) { return a.rect.y < b.rect.y; });
        // Sorting may have moved any entry, so the running maximum is worked out again from the
        // start.
        from = 0;
    }
    for (size_t i = from; i < m_bubbles.size(); ++i) {
        int own = m_bubbles[i].rect.y + m_bubbles[i].rect.height - 1;
        // The lowest bottom among this bubble and all before it. Bottoms of 300, 250 and 400 give
        // 300, 300 and 400: a sequence that does not fall, which the search in PaintBackground
        // depends on.
        m_bubbles[i].maxBottom = i == 0 ? own : std::max(own, m_bubbles[i - 1].maxBottom);
    }
}

void ChatDisplayCtrl::PaintBackground(wxDC& dc) {
    wxRichTextCtrl::PaintBackground(dc);
    if (!m_relayoutQueued && m_bubbleLayoutWidth >= 0 &&
        GetUnscaledSize(GetClientSize()).x != m_bubbleLayoutWidth) {
        // The width changed behind the layout's back (a scroll bar came or
        // went); lay out again after this paint.
        m_relayoutQueued = true;
        CallAfter([this] {
            m_relayoutQueued = false;
            GetBuffer().Invalidate(wxRICHTEXT_ALL);
            LayoutContent();
            Refresh(false);
        });
    }
    wxSize client = GetClientSize();
    if (client.x <= 0 || client.y <= 0 || m_bubbles.empty()) return;
    wxPoint origin = CalcUnscrolledPosition(wxPoint(0, 0));
    wxRect visible(origin, client);
    int visibleBottom = visible.y + visible.height - 1;
    // Finds the first bubble that can reach into the view. With the maxima 300, 300 and 400 and a
    // view starting at 350, it is the third. The loop below then stops at the first bubble that
    // starts under the view.
    auto first = std::lower_bound(m_bubbles.begin(), m_bubbles.end(), visible.y,
                                  [](const UserBubbleRect& b, int top) { return b.maxBottom < top; });
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(m_bubbleColour));
    const int radius = FromDIP(12);
    for (auto it = first; it != m_bubbles.end(); ++it) {
        if (it->rect.y > visibleBottom) break;
        if (it->rect.Intersects(visible)) dc.DrawRoundedRectangle(it->rect, radius);
    }
}

// ------------------------------------------------------------------ events

void ChatDisplayCtrl::OnFocus(wxFocusEvent& event) {
    event.Skip();
    SuppressCaretSoon();
}

void ChatDisplayCtrl::OnLeftDown(wxMouseEvent& event) {
    // A click during a pan just ends it. The event is not skipped, so the toolkit neither moves
    // its caret nor starts a selection.
    if (m_panning) {
        EndPan();
        return;
    }
    event.Skip();
    SuppressCaretSoon();
}

void ChatDisplayCtrl::StopAutoScroll() {
    m_autoScrollTimer.Stop();
    m_autoScrollDirection = 0;
    m_autoScrollSpeed = 0;
}

void ChatDisplayCtrl::OnMotion(wxMouseEvent& event) {
    event.Skip();
    // OnTimer sends a made-up motion whose position lies inside the window. The toolkit needs it
    // to extend the selection, but below it would count as the pointer having come back and stop
    // the scrolling that sent it.
    if (m_syntheticMotion) return;
    if (!(event.Dragging() && event.LeftIsDown())) {
        StopAutoScroll();
        return;
    }
    NotifyViewportChangedSoon();
    int y = event.GetY();
    int height = GetClientSize().y;
    if (y < 0) {
        m_autoScrollDirection = -1;
        // The farther out the pointer, the faster the scroll: 40 pixels above the edge give 1 + 40
        // / 15 = 3 lines per tick, and from 165 pixels on the cap of 12 holds.
        m_autoScrollSpeed = 1 + (-y) / 15;
    } else if (y > height) {
        m_autoScrollDirection = 1;
        m_autoScrollSpeed = 1 + (y - height) / 15;
    } else {
        StopAutoScroll();
        return;
    }
    m_autoScrollSpeed = std::min(m_autoScrollSpeed, 12);
    if (!m_autoScrollTimer.IsRunning()) m_autoScrollTimer.Start(30);
}

void ChatDisplayCtrl::OnLeftUp(wxMouseEvent& event) {
    StopAutoScroll();
    event.Skip();
    NotifyViewportChangedSoon();
    SuppressCaretSoon();
}

void ChatDisplayCtrl::OnCaptureLost(wxMouseCaptureLostEvent&) {
    StopAutoScroll();
    // The capture also goes when another window takes the mouse, and a pan without it would miss
    // the release that should end it.
    if (m_panning) {
        m_captured = false;  // the capture is already gone
        EndPan();
    }
}

void ChatDisplayCtrl::OnTimer(wxTimerEvent& event) {
    if (event.GetId() == kHeldPaintTimerId) {
        Refresh(false);
        return;
    }
    if (event.GetId() == kAutoScrollTimerId) {
        // A tick that was already queued when the scrolling stopped does nothing.
        if (m_autoScrollDirection == 0) return;
        ScrollByLines(m_autoScrollDirection * m_autoScrollSpeed);
        wxSize client = GetClientSize();
        // Scrolling alone does not extend the selection, as the pointer itself has not moved. A
        // motion with the left button down, at the edge the text is scrolling towards, makes the
        // toolkit select up to the lines just uncovered.
        wxMouseEvent motion(wxEVT_MOTION);
        motion.SetEventObject(this);
        motion.SetPosition(wxPoint(client.x / 2, m_autoScrollDirection > 0 ? client.y - 1 : 0));
        motion.m_leftDown = true;
        m_syntheticMotion = true;
        GetEventHandler()->ProcessEvent(motion);
        m_syntheticMotion = false;
        NotifyViewportChangedSoon();
        SuppressCaretSoon();
        return;
    }
    if (event.GetId() == kPanTimerId) {
        if (!m_panning) return;
        int dy = ScreenToClient(wxGetMousePosition()).y - m_panOrigin.y;
        // Leaving the dead zone of 12 pixels once turns the press into a drag, which OnMiddleUp
        // then ends on release.
        if (std::abs(dy) > 12) m_moved = true;
        if (dy >= -12 && dy <= 12) return;
        int step = dy > 0 ? dy - 12 : dy + 12;
        // Speed grows with the distance beyond the dead zone: a dy of 44 gives 32 * 0.0625 = 2
        // lines per tick, and 20 gives half a line, so one line every second tick. The fraction is
        // carried over; the cast cuts towards zero, so this works in both directions.
        m_panRemainder += step * 0.0625;
        int lines = static_cast<int>(m_panRemainder);
        if (lines != 0) {
            m_panRemainder -= lines;
            ScrollByLines(lines);
            NotifyViewportChangedSoon();
        }
        return;
    }
    event.Skip();
}

void ChatDisplayCtrl::OnWheel(wxMouseEvent& event) {
    if (m_panning) EndPan();
    // Sideways turns, and turns with Ctrl or Shift held, are left to the toolkit.
    if (event.GetWheelAxis() == wxMOUSE_WHEEL_HORIZONTAL || event.ControlDown() || event.ShiftDown()) {
        event.Skip();
        return;
    }
    int delta = event.GetWheelDelta() > 0 ? event.GetWheelDelta() : 120;
    // Fine-grained wheels send part of a notch at a time. With a delta of 120 and turns of 40, two
    // events do nothing and the third makes one notch. The remainder keeps its sign: -130 is one
    // notch down with -10 left over.
    m_wheelRemainder += event.GetWheelRotation();
    int notches = m_wheelRemainder / delta;
    if (notches == 0) return;
    m_wheelRemainder %= delta;
    int linesPerAction = event.GetLinesPerAction() > 0 ? event.GetLinesPerAction() : 3;
    // Turning the wheel away from the user is positive and must go up, hence the minus. A line of
    // the wheel setting counts as three scroll units, so one notch at 3 lines per action moves 9.
    ScrollByLines(notches * linesPerAction * -3);
    NotifyViewportChangedSoon();
}

void ChatDisplayCtrl::OnKeyDown(wxKeyEvent& event) {
    // Any key ends a pan and is used up by that.
    if (m_panning) {
        EndPan();
        return;
    }
    event.Skip();
    switch (event.GetKeyCode()) {
        case WXK_END:
        case WXK_HOME:
        case WXK_UP:
        case WXK_DOWN:
        case WXK_PAGEUP:
        case WXK_PAGEDOWN:
        case WXK_SPACE:
            // The toolkit moves the view after this handler returns, so the immediate callback
            // still sees the old position; the settled one, coming from the queue, sees the new
            // one.
            NotifyViewportChangedSoon();
            break;
        default:
            break;
    }
}

void ChatDisplayCtrl::OnMiddleDown(wxMouseEvent& event) {
    if (m_panning) {
        EndPan();
        return;
    }
    BeginPan(event.GetPosition());
}

void ChatDisplayCtrl::OnMiddleUp(wxMouseEvent&) {
    // A middle click without movement leaves the pan running until the next click, key or wheel
    // turn, while pressing, dragging and releasing ends it at once.
    if (m_panning && m_moved) EndPan();
}

void ChatDisplayCtrl::BeginPan(const wxPoint& clickPoint) {
    m_panning = true;
    m_moved = false;
    m_panOrigin = clickPoint;
    m_panRemainder = 0.0;
    if (!m_originIcon) m_originIcon = new PanOriginIcon(this);
    m_originIcon->ShowAt(ClientToScreen(clickPoint));
    SetCursor(wxCursor(wxCURSOR_SIZENS));
    // Taken only when the window does not hold the mouse already. m_captured remembers who took
    // it, so EndPan does not release a capture that was not its own.
    if (!HasCapture()) {
        CaptureMouse();
        m_captured = true;
    }
    m_panTimer.Start(30);
}

void ChatDisplayCtrl::EndPan() {
    if (!m_panning) return;
    m_panning = false;
    m_panTimer.Stop();
    if (m_captured && HasCapture()) ReleaseMouse();
    m_captured = false;
    if (m_originIcon) m_originIcon->Hide();
    SetCursor(wxNullCursor);
    m_panRemainder = 0.0;
    NotifyViewportChangedSoon();
}

// -------------------------------------------------------------------- dump

std::string ChatDisplayCtrl::DumpTranscript(bool withProperties) const {
    const wxRichTextBuffer& buffer = GetBuffer();
    // Font sizes are written as a difference from the control's own: 13 points in a 14 point
    // transcript is -1. The dump therefore stays the same when the whole transcript's size
    // changes.
    int baseSize = GetFont().GetPointSize();
    if (baseSize < 1) baseSize = 14;
    const wxRichTextAttr& basic = buffer.GetBasicStyle();
    // Runs without a colour of their own are described with the basic style's colour, or black
    // when that has none.
    wxColour basicColour = basic.HasTextColour() ? basic.GetTextColour() : *wxBLACK;

    TranscriptDumpBuilder dump;
    for (auto node = buffer.GetChildren().GetFirst(); node; node = node->GetNext()) {
        const auto* para = dynamic_cast<const wxRichTextParagraph*>(node->GetData());
        if (!para) continue;
        dump.BeginParagraph();
        for (auto child = para->GetChildren().GetFirst(); child; child = child->GetNext()) {
            const wxRichTextObject* object = child->GetData();
            if (const auto* text = dynamic_cast<const wxRichTextPlainText*>(object)) {
                const wxRichTextAttr& a = text->GetAttributes();
                wxColour colour = a.HasTextColour() ? a.GetTextColour() : basicColour;
                bool bold = a.HasFontWeight() && a.GetFontWeight() >= wxFONTWEIGHT_SEMIBOLD;
                bool italic = a.HasFontItalic() && a.GetFontStyle() == wxFONTSTYLE_ITALIC;
                std::string face = a.HasFontFaceName() ? WxToUtf8(a.GetFontFaceName()) : std::string();
                int step = a.HasFontPointSize() ? a.GetFontSize() - baseSize : 0;
                dump.AddRun(DescribeStyle(colour, bold, italic, FaceWord(face), step),
                            WxToUtf8(text->GetText()));
            } else if (const auto* image = dynamic_cast<const wxRichTextImage*>(object)) {
                std::string src = WxToUtf8(image->GetProperties().GetPropertyString("cv:src"));
                dump.AddRun("img", src.empty() ? std::string("?") : src);
            } else {
                dump.AddRun("object", "?");
            }
        }
        if (withProperties) {
            const wxRichTextVariantArray& props = para->GetProperties().GetProperties();
            for (size_t i = 0; i < props.GetCount(); ++i) {
                const wxVariant& v = props[i];
                // These two depend on the window's width and not on what was written, so they are
                // left out of the dump.
                if (v.GetName() == "cv_user_left" || v.GetName() == "cv_user_width") continue;
                dump.AddNote(WxToUtf8(v.GetName()) + "=" + WxToUtf8(v.MakeString()));
            }
        }
        dump.EndParagraph();
    }
    return dump.Result();
}
