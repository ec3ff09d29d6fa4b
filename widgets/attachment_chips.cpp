/*
 * Shows one attachment as a custom-painted chip: a thumbnail with the name on a dark band, or a
 * badge beside the name and a detail line, with a close mark in the top right corner. The
 * constructor settles size, colours and thumbnail; the mouse handlers then keep two hover flags,
 * and OnPaint draws from that state. A click changes no attachment here: it queues the remove or
 * view callback, with the chip's index, on the parent window.
 */
#include "widgets/attachment_chips.h"

#include <wx/control.h>
#include <wx/dcbuffer.h>
#include <wx/graphics.h>

#include <algorithm>
#include <memory>

#include "app/path_helpers.h"
#include "app/theme_data.h"

namespace {

wxColour WithAlpha(const wxColour& colour, int alpha) {
    return wxColour(colour.Red(), colour.Green(), colour.Blue(), static_cast<unsigned char>(alpha));
}

wxFont SizedFont(const wxFont& base, int delta, int minimum, int weight) {
    wxFont font = base;
    // The minimum keeps small base fonts legible: with a delta of -2 and a minimum of 7, a base of
    // 10 gives 8 and a base of 8 gives 7.
    font.SetPointSize(std::max(minimum, base.GetPointSize() + delta));
    font.SetNumericWeight(weight);
    return font;
}

}  // namespace

wxBitmap MakeRoundedThumbnail(const wxImage& image, int width, int height, double radius) {
    const wxImage thumb = MakeRoundedThumbnailImage(image, width, height, radius);
    if (!thumb.IsOk()) return wxBitmap();
    return wxBitmap(thumb, -1, 1.0);
}

AttachmentChip::AttachmentChip(wxWindow* parent, size_t index, AttachmentChipInfo info,
                               const ThemeData& theme, Callback onRemove, Callback onView)
    : m_index(index), m_info(std::move(info)), m_onRemove(std::move(onRemove)), m_onView(std::move(onView)) {
    // The chip paints all of its area.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // The window is created in a second step so that the background style is in place from the
    // start. The cursor, size and font calls below need the created window.
    Create(parent, wxID_ANY);
    SetCursor(wxCursor(wxCURSOR_ARROW));
    ApplyTheme(theme);

    m_height = FromDIP(62);
    m_cornerRadius = FromDIP(10);
    m_closeRadius = FromDIP(9);
    // A picture chip is a square of 62 by 62 DIP, a file chip is 208 wide at the same height.
    const int width = m_info.isImage ? m_height : FromDIP(208);
    SetSize(wxSize(width, m_height));
    SetInitialSize(wxSize(width, m_height));
    SetMinSize(wxSize(width, m_height));

    // Without a usable image the thumbnail stays invalid. IsViewable is then false and OnPaint
    // takes the file form.
    if (m_info.isImage && m_info.image.IsOk()) {
        m_thumbnail = MakeRoundedThumbnail(m_info.image, width, m_height, m_cornerRadius);
    }

    // The tooltip and the cursor both ask IsViewable, which needs the thumbnail, so they come
    // after it.
    SetToolTip(ChipTooltip(m_info.name, m_info.kindLabel, m_info.byteSize, IsViewable()));
    UpdateCursor();

    Bind(wxEVT_PAINT, &AttachmentChip::OnPaint, this);
    Bind(wxEVT_MOTION, &AttachmentChip::OnMotion, this);
    Bind(wxEVT_ENTER_WINDOW, &AttachmentChip::OnEnter, this);
    Bind(wxEVT_LEAVE_WINDOW, &AttachmentChip::OnLeave, this);
    Bind(wxEVT_LEFT_UP, &AttachmentChip::OnLeftUp, this);
}

AttachmentChip::~AttachmentChip() = default;

// Stores colours and requests no repaint, so a change shows with the next paint.
void AttachmentChip::ApplyTheme(const ThemeData& theme) {
    const bool light = IsLightBackground(theme.background);
    m_fill = theme.inputBackground;
    m_fillHover = BlendColour(theme.inputBackground, theme.text, light ? 0.05 : 0.08);
    m_border = BlendColour(theme.inputBackground, theme.border, 0.85);
    // Blended from the border colour set just above, so the order of these two lines matters.
    m_borderHover = BlendColour(m_border, theme.accentBright, 0.55);
    m_textColour = theme.text;
    m_mutedColour = theme.mutedText;
    m_accentColour = theme.accentBright;
    m_badgeTextColour = light ? wxColour(255, 255, 255) : theme.background;
    m_closeFill = light ? wxColour(70, 74, 82) : wxColour(18, 18, 20);
    m_closeFillHover = light ? wxColour(30, 32, 38) : wxColour(48, 50, 56);
    m_closeGlyph = wxColour(245, 245, 247);
}

bool AttachmentChip::IsViewable() const {
    return m_info.isImage && m_thumbnail.IsOk() && m_onView;
}

// The area that reacts to the pointer, 2 DIP wider on each side than the circle PaintCloseMark
// draws. At scale 1 a 208-wide chip has the circle from x 186 to 204 and this rectangle from 184
// to 206. A change to the circle's radius or its 4 DIP margin must be made in both places.
wxRect AttachmentChip::CloseButtonRect() const {
    const int w = GetClientSize().GetWidth();
    const int k = m_closeRadius;
    const int four = FromDIP(4);
    const int two = FromDIP(2);
    return wxRect(w - 2 * k - four - two, four - two, 2 * k + 2 * two, 2 * k + 2 * two);
}

void AttachmentChip::UpdateCursor() {
    // The close mark gets the hand on every chip, the rest of the surface only where a click opens
    // a view.
    const bool hand = m_hoverClose || (m_hover && IsViewable());
    SetCursor(wxCursor(hand ? wxCURSOR_HAND : wxCURSOR_ARROW));
}

void AttachmentChip::OnEnter(wxMouseEvent& event) {
    m_hover = true;
    UpdateCursor();
    Refresh();
    event.Skip();
}

void AttachmentChip::OnLeave(wxMouseEvent& event) {
    m_hover = false;
    m_hoverClose = false;
    SetCursor(wxCursor(wxCURSOR_ARROW));
    Refresh();
    event.Skip();
}

// Repaints only when a flag flips, so moving within the same zone costs nothing.
void AttachmentChip::OnMotion(wxMouseEvent& event) {
    const bool inside = CloseButtonRect().Contains(event.GetPosition());
    bool changed = false;
    if (inside != m_hoverClose) {
        m_hoverClose = inside;
        changed = true;
    }
    // Hover can be off with the pointer still inside, as after a click that opened the view; the
    // next movement turns it on again.
    if (!m_hover) {
        m_hover = true;
        changed = true;
    }
    if (changed) {
        UpdateCursor();
        Refresh();
    }
    event.Skip();
}

void AttachmentChip::OnLeftUp(wxMouseEvent& event) {
    const wxPoint at = event.GetPosition();
    wxWindow* parent = GetParent();
    // The callbacks run later on the parent: they may rebuild the row and
    // destroy this chip.
    if (CloseButtonRect().Contains(at)) {
        // The close area lies on top of the picture, so it is tested before the view. The lambda
        // captures copies instead of `this`, because the chip's members may be gone by the time it
        // runs.
        Callback remove = m_onRemove;
        const size_t index = m_index;
        if (parent)
            parent->CallAfter([remove, index] {
                if (remove) remove(index);
            });
        return;
    }
    if (IsViewable() && wxRect(GetClientSize()).Contains(at)) {
        Callback view = m_onView;
        const size_t index = m_index;
        // Hover is dropped at once, so the chip does not stay highlighted while the view callback
        // is pending.
        m_hover = false;
        m_hoverClose = false;
        SetCursor(wxCursor(wxCURSOR_ARROW));
        Refresh();
        if (parent)
            parent->CallAfter([view, index] {
                if (view) view(index);
            });
        return;
    }
    event.Skip();
}

void AttachmentChip::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxWindow* parent = GetParent();
    // Clearing with the parent's colour makes the corners outside the rounded shape blend into the
    // row.
    dc.SetBackground(wxBrush(parent ? parent->GetBackgroundColour() : GetBackgroundColour()));
    dc.Clear();
    // Declared after the DC and therefore destroyed before it, so the context finishes its drawing
    // while the DC still exists.
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
    if (!gc) return;
    gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
    const wxSize size = GetClientSize();
    const double w = size.GetWidth();
    const double h = size.GetHeight();

    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->SetBrush(wxBrush(m_hover ? m_fillHover : m_fill));
    gc->DrawRoundedRectangle(0, 0, w, h, m_cornerRadius);

    if (m_info.isImage && m_thumbnail.IsOk()) {
        PaintImageChip(gc.get(), size);
    } else {
        PaintFileChip(gc.get(), size);
    }

    // The outline comes after the content, which would otherwise cover it. The half-pixel inset
    // centres the 1-wide pen on the edge pixels, so the line is neither blurred nor clipped.
    gc->SetBrush(*wxTRANSPARENT_BRUSH);
    gc->SetPen(wxPen(m_hover ? m_borderHover : m_border, 1));
    gc->DrawRoundedRectangle(0.5, 0.5, w - 1, h - 1, m_cornerRadius);

    PaintCloseMark(gc.get(), size);
}

void AttachmentChip::PaintImageChip(wxGraphicsContext* gc, const wxSize& size) {
    const int w = size.GetWidth();
    const int h = size.GetHeight();
    gc->DrawBitmap(m_thumbnail, 0, 0, w, h);

    // The light veil marks the picture as clickable. It goes away over the close mark, where a
    // click removes instead of opening.
    if (IsViewable() && m_hover && !m_hoverClose) {
        gc->SetPen(*wxTRANSPARENT_PEN);
        gc->SetBrush(wxBrush(wxColour(255, 255, 255, 28)));
        gc->DrawRoundedRectangle(0, 0, w, h, m_cornerRadius);
    }

    // A band that darkens towards the bottom keeps the name readable on any picture.
    const int b = FromDIP(19);
    const int t = h - b;
    const int alphas[4] = {70, 110, 150, 190};
    gc->SetPen(*wxTRANSPARENT_PEN);
    for (int i = 0; i < 4; ++i) {
        gc->SetBrush(wxBrush(wxColour(0, 0, 0, alphas[i])));
        // With a height of 62 and a band of 19, the strips start at 43, 47, 52 and 57, each 5
        // high. The extra 1 makes up for the integer division, which would otherwise leave gaps
        // between them.
        gc->DrawRectangle(1, t + i * b / 4, w - 2, b / 4 + 1);
    }

    const wxFont font = SizedFont(GetFont(), -2, 7, GetFont().GetNumericWeight());
    // Ellipsize measures with a wxDC and not with the graphics context, so this DC needs the same
    // font the name is drawn in.
    wxClientDC measure(this);
    measure.SetFont(font);
    const wxString name = wxControl::Ellipsize(Utf8ToWx(m_info.name), measure, wxELLIPSIZE_MIDDLE,
                                               w - FromDIP(10), wxELLIPSIZE_FLAGS_NONE);
    gc->SetFont(font, wxColour(240, 240, 244));
    double tw = 0, th = 0;
    gc->GetTextExtent(name, &tw, &th);
    // Centred in the band, but kept 2 DIP off the bottom. For a band from 43 to 62 and text 18
    // high, centring gives 43.5 and the limit 42, so 42 is used.
    const double y = std::min(h - th - FromDIP(2), t + (b - th) / 2);
    gc->DrawText(name, (w - tw) / 2, y);
}

void AttachmentChip::PaintFileChip(wxGraphicsContext* gc, const wxSize& size) {
    const int w = size.GetWidth();
    const int h = size.GetHeight();
    const int badge = FromDIP(34);
    const int badgeX = FromDIP(10);
    const int badgeY = (h - badge) / 2;
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->SetBrush(wxBrush(m_accentColour));
    gc->DrawRoundedRectangle(badgeX, badgeY, badge, badge, FromDIP(7));

    const wxFont base = GetFont();
    const wxString badgeText = Utf8ToWx(ChipBadgeLabel(m_info.name));
    gc->SetFont(SizedFont(base, -2, 6, wxFONTWEIGHT_BOLD), m_badgeTextColour);
    double bw = 0, bh = 0;
    gc->GetTextExtent(badgeText, &bw, &bh);
    gc->DrawText(badgeText, badgeX + (badge - bw) / 2, badgeY + (badge - bh) / 2);

    // Left margin, badge width and gap, matching the badge drawn above; a change there must be
    // repeated here.
    const int textX = FromDIP(10 + 34 + 9);
    // At scale 1 a 208-wide chip leaves 208 - 53 - 18 - 6 = 131 for the name. On a narrow chip
    // this can turn negative, hence the floor of 20 DIP below.
    const int available = w - textX - 2 * m_closeRadius - FromDIP(6);
    const wxFont nameFont = SizedFont(base, -1, 8, wxFONTWEIGHT_MEDIUM);
    wxClientDC measure(this);
    measure.SetFont(nameFont);
    const wxString name = wxControl::Ellipsize(Utf8ToWx(m_info.name), measure, wxELLIPSIZE_MIDDLE,
                                               std::max(available, FromDIP(20)), wxELLIPSIZE_FLAGS_NONE);
    double nw = 0, nh = 0;
    gc->SetFont(nameFont, m_textColour);
    gc->GetTextExtent(name, &nw, &nh);

    const wxString detail = ChipDetailLine(m_info.kindLabel, m_info.byteSize);
    const wxFont detailFont = SizedFont(base, -2, 7, wxFONTWEIGHT_NORMAL);
    double dw = 0, dh = 0;
    if (!detail.empty()) {
        gc->SetFont(detailFont, m_mutedColour);
        gc->GetTextExtent(detail, &dw, &dh);
    }
    // Name and detail are centred as one block: heights 15 and 13 with a gap of 3 make 31, so in a
    // chip 62 high the name starts at 15.5. Without a detail the name is centred alone.
    const double gap = detail.empty() ? 0 : FromDIP(3);
    const double block = nh + (detail.empty() ? 0 : gap + dh);
    const double top = (h - block) / 2;

    // The context holds one current font, and measuring the detail has replaced it, so the name's
    // font is set again.
    gc->SetFont(nameFont, m_textColour);
    gc->DrawText(name, textX, top);
    if (!detail.empty()) {
        gc->SetFont(detailFont, m_mutedColour);
        gc->DrawText(detail, textX, top + nh + gap);
    }
}

void AttachmentChip::PaintCloseMark(wxGraphicsContext* gc, const wxSize& size) {
    const double k = m_closeRadius;
    const double cx = size.GetWidth() - k - FromDIP(4);
    const double cy = k + FromDIP(4);
    // The mark is always drawn, fainter while the pointer is elsewhere: 0.55 gives an alpha of 140
    // out of 255.
    const double strength = m_hover ? 1.0 : 0.55;

    gc->SetBrush(
        wxBrush(WithAlpha(m_hoverClose ? m_closeFillHover : m_closeFill, static_cast<int>(strength * 255))));
    gc->SetPen(wxPen(wxColour(255, 255, 255, m_hover ? 60 : 30), 1));
    gc->DrawEllipse(cx - k, cy - k, 2 * k, 2 * k);

    gc->SetPen(wxPen(WithAlpha(m_closeGlyph, m_hover ? 255 : 191), FromDIP(2)));
    // With a radius of 9 the strokes reach 3.78 from the centre along each axis, about 5.3
    // diagonally, which keeps the cross well inside the circle.
    const double a = 0.42 * k;
    gc->StrokeLine(cx - a, cy - a, cx + a, cy + a);
    gc->StrokeLine(cx + a, cy - a, cx - a, cy + a);
}
