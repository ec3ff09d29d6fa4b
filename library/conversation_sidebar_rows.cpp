// The sidebar's rows, project headers and date headers, their styles and
// hover, and the windows that paint themselves.

#include <algorithm>

#include <wx/dcbuffer.h>
#include <wx/scrolwin.h>
#include <wx/utils.h>

#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "library/conversation_sidebar.h"
#include "library/sidebar_drag_drop.h"
#include "widgets/mono_font.h"

// Builds, fills, paints and recycles the windows that make up the sidebar's list. The row, project
// header and date header windows keep the texts and colours last given to them, ignore a repeated
// value and otherwise ask for a repaint; text widths are cached, with -1 for "measure again". The
// sidebar's Make functions measure the fonts first, since the windows' constructors read the line
// heights, then take a window from a free list or create one and return a record of it. Update
// functions change such a record in place, and row colours go through ApplyRowStyle, which works
// them out from theme, project, open conversation, selection and hover.
wxFont SidebarFont(int points, int weight) {
    // "Consolas" stands in where "Cascadia Mono" is missing; the monospace
    // helper falls back from there to an installed face.
    const wxString face =
        ResolveMonospaceFace("Cascadia Mono") == "Cascadia Mono" ? "Cascadia Mono" : "Consolas";
    // The weight is passed as a number on the wxFontWeight scale, where 400 is normal, 500 medium
    // and 700 bold.
    return MakeMonospaceFont(face, points, static_cast<wxFontWeight>(weight));
}

namespace {

// A rounded box one pixel inside `area` with its label centred.
void DrawRoundedLabel(wxDC& dc, const wxRect& area, const wxColour& fill, const wxColour& text,
                      const wxFont& font, const wxString& label, double radius) {
    wxRect box = area;
    // Each side gives up a pixel, so width and height shrink by 2: the badge for a count of 12 is
    // laid out 32 wide and painted 30 wide.
    box.Deflate(1);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(fill));
    dc.DrawRoundedRectangle(box, radius);
    dc.SetFont(font);
    dc.SetTextForeground(text);
    // DrawLabel centres the text but does not clip it, so the box has to be wide enough
    // beforehand. The badge's width follows from its count and the tag's from its measured text.
    dc.DrawLabel(label, box, wxALIGN_CENTER);
}

// Makes a list line: painted whole by its own handler, the toolkit clears
// nothing first; it takes clicks but never the focus, so the list keeps it
// and the list's keys reach the sidebar's hook from there.
void CreateListLine(wxWindow* line, wxWindow* parent, int height, const wxString& name) {
    // The paint handlers use wxAutoBufferedPaintDC, which requires this background style. The
    // window must not have been created yet when it gets here, because Create follows; the line
    // classes therefore start from their base's default constructor.
    line->SetBackgroundStyle(wxBG_STYLE_PAINT);
    // Parts at the right edge move when the width changes. Without the full repaint flag a resize
    // would repaint just the newly uncovered strip and leave the old badge, tag or dots standing.
    line->Create(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, height),
                 wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE, name);
    line->SetCanFocus(false);
    line->SetMinSize(wxSize(-1, height));
}

// The font is handed over explicitly, so the window's own font plays no part, and no device
// context is needed: widths can be measured outside a paint event, for instance for a hit test.
int TextWidthIn(const wxWindow* window, const wxString& text, const wxFont& font) {
    int width = 0, height = 0;
    window->GetTextExtent(text, &width, &height, nullptr, nullptr, &font);
    return width;
}

// Both SetColours and ApplyRowStyle skip their work when this returns true. A colour added to
// SidebarRowColours has to be compared here as well, or a change in that colour alone would not
// reach the screen.
bool SameColours(const SidebarRowColours& a, const SidebarRowColours& b) {
    return a.background == b.background && a.selectionBar == b.selectionBar &&
           a.chevronBackground == b.chevronBackground && a.chevronText == b.chevronText &&
           a.titleText == b.titleText && a.timeText == b.timeText && a.tagFill == b.tagFill &&
           a.tagText == b.tagText && a.actionsText == b.actionsText;
}

}  // namespace

// The conversation path becomes the window's name. The fonts must be measured by now, because the
// row height is taken from them once, at creation.
SidebarRow::SidebarRow(wxWindow* parent, const std::string& path, const SidebarListFonts& fonts)
    : m_fonts(fonts) {
    CreateListLine(this, parent, fonts.rowHeight, wxString::FromUTF8(path));
    Bind(wxEVT_PAINT, &SidebarRow::OnPaint, this);
    Bind(wxEVT_MOTION, &SidebarRow::OnMotion, this);
}

// Gives a reused window the path of its new conversation. No repaint is needed, since the path is
// not drawn.
void SidebarRow::SetPath(const std::string& path) {
    const wxString name = wxString::FromUTF8(path);
    if (GetName() != name) SetName(name);
}

void SidebarRow::SetTitle(const wxString& title) {
    if (title == m_title) return;
    m_title = title;
    // Drops the cached shortened title. OnPaint cuts the title again when the width differs from
    // the cached one, so without this a new title at an unchanged width would still show the old
    // text.
    m_shownTitleWidth = -1;
    Refresh();
}

void SidebarRow::SetTimeText(const wxString& time) {
    if (time == m_time) return;
    m_time = time;
    // The new width is measured by Geometry when a paint or a hit test next needs it, so setting
    // several texts in a row costs no measuring.
    m_timeWidth = -1;
    Refresh();
}

void SidebarRow::SetProjectName(const wxString& name) {
    if (name == m_projectName) return;
    m_projectName = name;
    // The tag shows a shortened name while m_projectName keeps the full one for the tooltip:
    // "sidebar-refactor" has 16 characters and becomes "sidebar-refa...".
    m_tagText = wxString::FromUTF8(ProjectTagDisplayText(name.utf8_string()));
    // An empty tag has width 0 at once, which the layout takes as "no tag"; -1 asks Geometry to
    // measure.
    m_tagWidth = m_tagText.empty() ? 0 : -1;
    Refresh();
}

void SidebarRow::SetColours(const SidebarRowColours& colours) {
    if (SameColours(colours, m_colours)) return;
    m_colours = colours;
    Refresh();
}

int SidebarRow::TextWidth(const wxString& text, const wxFont& font) const {
    return TextWidthIn(this, text, font);
}

SidebarRowGeometry SidebarRow::Geometry() const {
    // The widths are a cache, so filling them does not change what the row shows; the cast lets
    // const callers such as PartAt and ToolTipAt use it. The rectangles themselves are worked out
    // anew on every call from the current client size.
    auto* self = const_cast<SidebarRow*>(this);
    if (m_timeWidth < 0) self->m_timeWidth = m_time.empty() ? 0 : TextWidth(m_time, m_fonts.time);
    if (m_tagWidth < 0)
        self->m_tagWidth = m_tagText.empty() ? 0 : ProjectTagWidth(TextWidth(m_tagText, m_fonts.tag));
    const wxSize size = GetClientSize();
    return LayOutSidebarRow(size.GetWidth(), size.GetHeight(), m_fonts.titleHeight, m_fonts.timeHeight,
                            m_timeWidth, m_tagWidth);
}

SidebarRowPart SidebarRow::PartAt(const wxPoint& point) const {
    const wxSize size = GetClientSize();
    // Hit tests use the same geometry as OnPaint, so a click lands on the part that is drawn under
    // it.
    return SidebarRowPartAt(Geometry(), size.GetWidth(), size.GetHeight(), point.x, point.y);
}

wxString SidebarRow::ToolTipAt(const wxPoint& point) const {
    switch (PartAt(point)) {
        case SidebarRowPart::Actions:
            return "Conversation actions";
        case SidebarRowPart::Tag:
            return m_projectName;
        case SidebarRowPart::None:
            return wxString();
        // The chevron, the selection bar and the body give the whole title, which is useful where
        // the painted one was cut with "...".
        default:
            return m_title;
    }
}

void SidebarRow::OnMotion(wxMouseEvent& event) {
    // The sidebar listens to motion on the same window for drags; skipping leaves the event to
    // other handlers.
    event.Skip();
    const wxString tip = ToolTipAt(event.GetPosition());
    // Motion events arrive in quick succession, so the tooltip is replaced only when the pointer
    // reaches a part with a different text, such as going from the title to the tag.
    if (tip != GetToolTipText()) SetToolTip(tip);
}

void SidebarRow::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const SidebarRowGeometry g = Geometry();
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(m_colours.background));
    // Nothing has cleared the window before this, so the background must cover the whole client
    // area first and the parts go on top of it.
    dc.DrawRectangle(GetClientRect());
    dc.SetBrush(wxBrush(m_colours.selectionBar));
    dc.DrawRectangle(g.selectionBar);
    dc.SetBrush(wxBrush(m_colours.chevronBackground));
    dc.DrawRectangle(g.chevronBox);
    dc.SetFont(m_fonts.chevron);
    dc.SetTextForeground(m_colours.chevronText);
    dc.DrawLabel(wxString::FromUTF8(GLYPH_CHEVRON), g.chevronBox, wxALIGN_CENTER);

    dc.SetFont(m_fonts.title);
    dc.SetTextForeground(m_colours.titleText);
    // Cutting measures text repeatedly, so the result is kept until the title or its room changes.
    // The measuring uses the font selected in dc, which is why the title font is set above and not
    // after this block.
    if (m_shownTitleWidth != g.title.GetWidth()) {
        m_shownTitleWidth = g.title.GetWidth();
        m_shownTitle = wxString::FromUTF8(
            EllipsizeEnd(m_title.utf8_string(), m_shownTitleWidth, [&dc](const std::string& text) {
                return dc.GetTextExtent(wxString::FromUTF8(text)).GetWidth();
            }));
    }
    dc.DrawText(m_shownTitle, g.title.GetPosition());

    dc.SetFont(m_fonts.time);
    dc.SetTextForeground(m_colours.timeText);
    dc.DrawText(m_time, g.time.GetPosition());

    if (!g.tag.IsEmpty())
        DrawRoundedLabel(dc, g.tag, m_colours.tagFill, m_colours.tagText, m_fonts.tag, m_tagText, 3);

    // The dots are drawn in every state and hidden by colour alone, so hovering changes no
    // rectangle of the row.
    dc.SetFont(m_fonts.actions);
    dc.SetTextForeground(m_colours.actionsText);
    dc.DrawLabel("...", g.actions, wxALIGN_CENTER);
}

// Starts without key, name or colours; MakeProjectHeader gives it all of them, as it does for a
// reused header.
SidebarProjectHeader::SidebarProjectHeader(wxWindow* parent, const SidebarListFonts& fonts) : m_fonts(fonts) {
    CreateListLine(this, parent, fonts.headerHeight, "project header");
    Bind(wxEVT_PAINT, &SidebarProjectHeader::OnPaint, this);
}

wxString SidebarProjectHeader::Caret() const {
    return wxString::FromUTF8(m_collapsed ? GLYPH_RIGHT_TRIANGLE : GLYPH_DOWN_TRIANGLE_LARGE);
}

void SidebarProjectHeader::SetContent(const wxString& name, int count, bool collapsed) {
    // A negative count is treated as 0, and a count of 0 has no badge.
    count = std::max(count, 0);
    // The caret width is part of the test so that a call made before the caret was measured goes
    // through even when name, count and state match the values already held.
    if (name == m_name && count == m_count && collapsed == m_collapsed && m_caretWidth >= 0) return;
    // The two triangles can differ in width, so folding or unfolding makes the measured one stale.
    if (collapsed != m_collapsed) m_caretWidth = -1;
    if (name != m_name) m_nameWidth = -1;
    m_name = name;
    m_count = count;
    m_collapsed = collapsed;
    // Has to come after m_collapsed is assigned, because Caret() picks the glyph from it. The
    // name's width is left for Geometry to measure.
    if (m_caretWidth < 0) m_caretWidth = TextWidthIn(this, Caret(), m_fonts.header);
    Refresh();
}

void SidebarProjectHeader::SetColours(const wxColour& fill, const wxColour& caret, const wxColour& name,
                                      const wxColour& badgeFill, const wxColour& badgeText) {
    if (fill == m_fill && caret == m_caret && name == m_nameColour && badgeFill == m_badgeFill &&
        badgeText == m_badgeText)
        return;
    m_fill = fill;
    m_caret = caret;
    m_nameColour = name;
    m_badgeFill = badgeFill;
    m_badgeText = badgeText;
    Refresh();
}

SidebarHeaderGeometry SidebarProjectHeader::Geometry() const {
    if (m_nameWidth < 0)
        const_cast<SidebarProjectHeader*>(this)->m_nameWidth = TextWidthIn(this, m_name, m_fonts.header);
    const wxSize size = GetClientSize();
    // Caret and name get the same height because they share a font. A caret that is not measured
    // yet counts as 0 wide, not as -1.
    return LayOutSidebarHeader(size.GetWidth(), size.GetHeight(), std::max(m_caretWidth, 0),
                               m_fonts.headerTextHeight, m_nameWidth, m_fonts.headerTextHeight, m_count);
}

void SidebarProjectHeader::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const SidebarHeaderGeometry g = Geometry();
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(m_fill));
    dc.DrawRectangle(GetClientRect());
    dc.SetFont(m_fonts.header);
    dc.SetTextForeground(m_caret);
    dc.DrawText(Caret(), g.caret.GetPosition());
    dc.SetTextForeground(m_nameColour);
    // A name wider than its room is cut at the badge.
    dc.SetClippingRegion(g.name);
    dc.DrawText(m_name, g.name.GetPosition());
    // The badge lies outside the name's rectangle, so it would be clipped away if the region were
    // still set.
    dc.DestroyClippingRegion();
    if (!g.badge.IsEmpty())
        DrawRoundedLabel(dc, g.badge, m_badgeFill, m_badgeText, m_fonts.badge,
                         wxString::Format("%d", m_count), 4);
}

SidebarDateHeader::SidebarDateHeader(wxWindow* parent, const SidebarListFonts& fonts) : m_fonts(fonts) {
    CreateListLine(this, parent, kDateHeaderHeight, "date header");
    Bind(wxEVT_PAINT, &SidebarDateHeader::OnPaint, this);
}

void SidebarDateHeader::SetTitle(const wxString& title) {
    if (title == m_title) return;
    m_title = title;
    Refresh();
}

void SidebarDateHeader::SetColours(const wxColour& fill, const wxColour& text) {
    if (fill == m_fill && text == m_text) return;
    m_fill = fill;
    m_text = text;
    Refresh();
}

void SidebarDateHeader::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(m_fill));
    dc.DrawRectangle(GetClientRect());
    dc.SetFont(m_fonts.dateHeader);
    dc.SetTextForeground(m_text);
    const int height = GetClientSize().GetHeight();
    dc.DrawText(m_title, kDateHeaderIndent, (height - m_fonts.headerTextHeight) / 2);
}

// Runs its body once; later calls return at the flag. Each Make function calls it before it may
// create a window, and m_list must exist by then because the text is measured on it.
void ConversationSidebar::EnsureListFonts() {
    if (m_listFontsMeasured) return;
    m_listFontsMeasured = true;
    m_listFonts.chevron = SidebarFont(13, 700);
    m_listFonts.title = SidebarFont(11, 700);
    m_listFonts.time = SidebarFont(9, 400);
    m_listFonts.tag = SidebarFont(8, 500);
    m_listFonts.actions = SidebarFont(13, 700);
    // GetTextExtent needs somewhere to put the width; only the heights are used.
    int width = 0;
    m_list->GetTextExtent("Ag", &width, &m_listFonts.titleHeight, nullptr, nullptr, &m_listFonts.title);
    m_list->GetTextExtent("Ag", &width, &m_listFonts.timeHeight, nullptr, nullptr, &m_listFonts.time);
    // Needs both line heights measured above. Every row gets this one height, whatever its texts.
    m_listFonts.rowHeight = SidebarRowHeight(m_listFonts.titleHeight, m_listFonts.timeHeight);
    m_listFonts.header = SidebarFont(10, 700);
    m_listFonts.badge = SidebarFont(9, 700);
    m_listFonts.dateHeader = SidebarFont(8, 700);
    // The caret's triangles and the name share the header's font.
    m_list->GetTextExtent("Ag", &width, &m_listFonts.headerTextHeight, nullptr, nullptr, &m_listFonts.header);
    m_listFonts.headerHeight =
        SidebarHeaderHeight(m_listFonts.headerTextHeight, m_listFonts.headerTextHeight);
}

// Returns a filled record that is not in m_rows yet. The hover handlers and RestyleAllRows find
// rows through that map, so they do not reach this one until it is stored there under its path.
ConversationSidebar::RowWidgets ConversationSidebar::MakeRow(const ConversationEntry& entry,
                                                             const wxDateTime& now) {
    RowWidgets row;
    row.path = entry.path;
    row.titleText = entry.title;
    row.searchKey = SearchKeyOfTitle(entry.title);
    row.timeText = FormatRelativeTime(entry.updated, now);
    row.updated = entry.updated;
    row.hasUpdatedAt = entry.hasUpdatedAt;
    row.projectId = entry.projectId;
    row.projectName = entry.projectName;
    row.pinned = entry.pinned;
    row.archived = entry.archived;
    row.dateGroup = ConversationDateGroup(entry.updated, entry.pinned, entry.hasUpdatedAt, now);
    row.projectKey = ProjectKeyOf(entry.projectId);

    EnsureListFonts();
    FreezeList();
    // A reused window keeps the cursor and the handlers it got when it was created. Binding them
    // again would run each handler twice per event, so that happens in the other branch alone.
    if (!m_freeRows.empty()) {
        row.panel = m_freeRows.back();
        m_freeRows.pop_back();
        row.panel->SetPath(entry.path);
        // The tooltip of the line it showed last goes with it.
        row.panel->UnsetToolTip();
    } else {
        ++m_widgetsCreated;
        // One cursor shared by all rows, made on first use, when the toolkit is already running.
        static const wxCursor hand(wxCURSOR_HAND);
        // The list is the parent and destroys the window with itself; the record just points to
        // it.
        row.panel = new SidebarRow(m_list, entry.path, m_listFonts);
        row.panel->SetCursor(hand);
        // The handlers belong to the sidebar and learn from the event which window it came from.
        // Nothing about the conversation is bound here, so a window can be passed on to another
        // one.
        row.panel->Bind(wxEVT_LEFT_DOWN, &ConversationSidebar::OnRowDragDown, this);
        // A press soon after the last one comes as a double click; it can
        // start a drag all the same.
        row.panel->Bind(wxEVT_LEFT_DCLICK, &ConversationSidebar::OnRowDragDown, this);
        row.panel->Bind(wxEVT_MOTION, &ConversationSidebar::OnRowDragMotion, this);
        row.panel->Bind(wxEVT_LEFT_UP, &ConversationSidebar::OnRowDragUp, this);
        row.panel->Bind(wxEVT_RIGHT_UP, &ConversationSidebar::OnRowRightClick, this);
        row.panel->Bind(wxEVT_ENTER_WINDOW, &ConversationSidebar::OnRowEnter, this);
        row.panel->Bind(wxEVT_LEAVE_WINDOW, &ConversationSidebar::OnRowLeave, this);
    }
    // A reused window still holds the texts of its former conversation, so title, time and tag are
    // set in both cases.
    row.panel->SetTitle(wxString::FromUTF8(entry.title));
    row.panel->SetTimeText(wxString::FromUTF8(row.timeText));
    row.panel->SetProjectName(wxString::FromUTF8(ProjectTagName(entry.projectId, entry.projectName)));
    ApplyRowStyle(row, false);
    return row;
}

// Brings an existing row up to date with a new scan of the same conversation. The path is not
// touched, so the entry must have the path the row was made for. Texts go to the window only when
// they differ.
void ConversationSidebar::UpdateRow(RowWidgets& row, const ConversationEntry& entry, const wxDateTime& now) {
    if (row.titleText != entry.title) {
        row.titleText = entry.title;
        row.searchKey = SearchKeyOfTitle(entry.title);
        row.panel->SetTitle(wxString::FromUTF8(entry.title));
    }
    // Depends on the clock as well as on the entry: an unchanged conversation goes from "5 min
    // ago" to "6 min ago", so the text is worked out each time and then compared.
    const std::string timeText = FormatRelativeTime(entry.updated, now);
    if (timeText != row.timeText) {
        row.timeText = timeText;
        row.panel->SetTimeText(wxString::FromUTF8(timeText));
    }
    row.updated = entry.updated;
    row.hasUpdatedAt = entry.hasUpdatedAt;
    row.pinned = entry.pinned;
    row.archived = entry.archived;
    // Also moves with the clock: a conversation listed under "today" belongs to "yesterday" after
    // midnight without having changed.
    row.dateGroup = ConversationDateGroup(entry.updated, entry.pinned, entry.hasUpdatedAt, now);
    row.projectKey = ProjectKeyOf(entry.projectId);
    // Either value can change the tag: the id decides whether there is one, the name what it says.
    if (row.projectId != entry.projectId || row.projectName != entry.projectName) {
        row.projectId = entry.projectId;
        row.projectName = entry.projectName;
        row.panel->SetProjectName(wxString::FromUTF8(ProjectTagName(entry.projectId, entry.projectName)));
    }
    // Comes after the project id is stored, because the row's colours are chosen from it.
    ApplyRowStyle(row, false);
}

wxColour ConversationSidebar::RowBackground(const std::string& path) const {
    // An empty current path means that no conversation is open, so it must not match a row.
    const bool current = !m_currentPath.empty() && path == m_currentPath;
    auto found = m_rows.find(path);
    // A path without a row is coloured like a conversation without a project.
    const std::string projectId = found == m_rows.end() ? std::string() : found->second.projectId;
    return RowColours(m_theme, projectId, current, m_selection.Contains(path), false).background;
}

void ConversationSidebar::ApplyRowStyle(RowWidgets& row, bool hovered) {
    const bool current = !m_currentPath.empty() && row.path == m_currentPath;
    const SidebarRowColours colours =
        RowColours(m_theme, row.projectId, current, m_selection.Contains(row.path), hovered);
    // Until a row has been styled once, row.colours holds nothing that was sent to the window, so
    // the comparison counts only from the second time on.
    if (row.styled && SameColours(colours, row.colours)) return;
    row.styled = true;
    row.colours = colours;
    row.panel->SetColours(colours);
}

// To be run when the theme, the selection or the open conversation changes, since all rows'
// colours depend on these. Rows whose colours come out the same are not repainted: moving the
// selection between two rows of a long list repaints those two.
void ConversationSidebar::RestyleAllRows() {
    for (auto& [path, row] : m_rows) ApplyRowStyle(row, false);
}

// Null when the window leads to no path or the path has no row. The pointer goes into m_rows and
// must not be kept past the removal of that row; code that runs later keeps the path instead.
ConversationSidebar::RowWidgets* ConversationSidebar::RowOfWindow(wxWindow* window) {
    const std::string path = RowPathOfWindow(window, m_list);
    if (path.empty()) return nullptr;
    auto found = m_rows.find(path);
    return found == m_rows.end() ? nullptr : &found->second;
}

SidebarRowPart ConversationSidebar::RowPartOf(const wxMouseEvent& event) {
    auto* row = dynamic_cast<SidebarRow*>(event.GetEventObject());
    // An event from a window that is not a row counts as one on the body. The position is relative
    // to the window that sent the event, which is what PartAt expects.
    return row ? row->PartAt(event.GetPosition()) : SidebarRowPart::Body;
}

void ConversationSidebar::OnRowEnter(wxMouseEvent& event) {
    event.Skip();
    if (RowWidgets* row = RowOfWindow(dynamic_cast<wxWindow*>(event.GetEventObject())))
        ApplyRowStyle(*row, true);
}

void ConversationSidebar::OnRowLeave(wxMouseEvent& event) {
    event.Skip();
    RowWidgets* row = RowOfWindow(dynamic_cast<wxWindow*>(event.GetEventObject()));
    if (!row) return;
    // A leave while a grab or a tooltip comes and goes is not the pointer
    // leaving: look where it is once the toolkit has settled.
    const std::string path = row->path;
    // The row can be removed or rebuilt before this runs, so it carries the path and looks the row
    // up again; a pointer to the record could be dangling by then.
    row->panel->CallAfter([this, path] {
        auto found = m_rows.find(path);
        if (found == m_rows.end() || !found->second.panel) return;
        // The pointer is still over the row, so it keeps its hover colours.
        if (found->second.panel->GetScreenRect().Contains(wxGetMousePosition())) return;
        ApplyRowStyle(found->second, false);
    });
}

ConversationSidebar::HeaderWidgets ConversationSidebar::MakeProjectHeader(const std::string& projectKey,
                                                                          const std::string& displayName,
                                                                          int count, bool collapsed) {
    HeaderWidgets header;
    header.projectKey = projectKey;
    header.collapsed = collapsed;
    header.displayName = displayName;
    EnsureListFonts();
    FreezeList();
    // As with rows, a reused header keeps its cursor, handlers and drop target.
    if (!m_freeProjectHeaders.empty()) {
        header.panel = m_freeProjectHeaders.back();
        m_freeProjectHeaders.pop_back();
    } else {
        ++m_widgetsCreated;
        static const wxCursor hand(wxCURSOR_HAND);
        SidebarProjectHeader* panel = new SidebarProjectHeader(m_list, m_listFonts);
        header.panel = panel;
        panel->SetCursor(hand);
        // The window heads whichever group it holds when it is clicked.
        panel->Bind(wxEVT_LEFT_UP, [this, panel](wxMouseEvent&) { OnHeaderClick(panel->Key()); });
        panel->Bind(wxEVT_RIGHT_UP, [this, panel](wxMouseEvent&) {
            // The menu may delete the project and with it this header: not
            // from inside the header's own event.
            const std::string projectKey = panel->Key();
            // Posted to the list, which outlives its headers, and with a copy of the key. The
            // header is looked up again when the call runs, and nothing happens if its group is
            // gone by then.
            m_list->CallAfter([this, projectKey] {
                auto found = m_projectHeaders.find(projectKey);
                if (found == m_projectHeaders.end() || !m_callbacks.showProjectHeaderContextMenu) return;
                // The callback takes a project id, so the Unassigned group's key is turned into an
                // empty string.
                m_callbacks.showProjectHeaderContextMenu(ProjectIdOfKey(projectKey), found->second.panel);
            });
        });
        // The window takes ownership of its drop target and deletes it.
        panel->SetDropTarget(new HeaderDropTarget(this, panel));
    }
    // The click and menu handlers read the key from the window, so a reused one would act on its
    // former group without this.
    header.panel->SetKey(projectKey);
    StyleProjectHeader(header, m_theme.sidebarBackground);
    UpdateProjectHeader(header, displayName, count, collapsed);
    return header;
}

// The fill is a parameter so that a header can be shown on another background while its other
// colours still follow the theme.
void ConversationSidebar::StyleProjectHeader(HeaderWidgets& header, const wxColour& fill) {
    header.panel->SetColours(fill, m_theme.mutedText, m_theme.text, CountBadgeFill(m_theme), m_theme.text);
}

void ConversationSidebar::UpdateProjectHeader(HeaderWidgets& header, const std::string& displayName,
                                              int count, bool collapsed) {
    header.count = count;
    header.collapsed = collapsed;
    header.displayName = displayName;
    // Repaints only if name, count or folded state differ from what the window shows, so calling
    // this for every header after a scan is cheap.
    header.panel->SetContent(wxString::FromUTF8(displayName), count, collapsed);
}

ConversationSidebar::DateHeaderWidgets ConversationSidebar::MakeDateHeader(const std::string& projectKey,
                                                                           const std::string& dateGroup,
                                                                           const std::string& title) {
    DateHeaderWidgets header;
    // The same date group occurs under several projects; with the project key in front, "today" of
    // one project stays distinct from "today" of another.
    header.compositeKey = DateHeaderKey(projectKey, dateGroup);
    header.projectKey = projectKey;
    header.dateGroup = dateGroup;
    header.title = title;
    EnsureListFonts();
    FreezeList();
    if (!m_freeDateHeaders.empty()) {
        header.panel = m_freeDateHeaders.back();
        m_freeDateHeaders.pop_back();
    } else {
        ++m_widgetsCreated;
        // No mouse handlers or hand cursor are attached: a date header just labels the rows below
        // it.
        header.panel = new SidebarDateHeader(m_list, m_listFonts);
    }
    header.panel->SetTitle(wxString::FromUTF8(title));
    // Set for reused windows too, since the theme may have changed while the window lay in the
    // free list.
    header.panel->SetColours(m_theme.sidebarBackground, m_theme.mutedText);
    return header;
}
