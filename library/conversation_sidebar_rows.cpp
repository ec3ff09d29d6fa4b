// The sidebar's rows, project headers and date headers, their styles and
// hover, and the two panels that paint themselves.

#include <algorithm>

#include <wx/dcbuffer.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "library/conversation_sidebar.h"
#include "library/sidebar_drag_drop.h"
#include "widgets/mono_font.h"

wxFont SidebarFont(int points, int weight) {
    // "Consolas" stands in where "Cascadia Mono" is missing; the monospace
    // helper falls back from there to an installed face.
    const wxString face =
        ResolveMonospaceFace("Cascadia Mono") == "Cascadia Mono" ? "Cascadia Mono" : "Consolas";
    return MakeMonospaceFont(face, points, static_cast<wxFontWeight>(weight));
}

namespace {

const wxColour kBlack(0, 0, 0);

// Rows and headers take clicks but never the focus: the list keeps it, so
// the keys of the list reach the sidebar's hook from there.
class ListPanel : public wxPanel {
public:
    ListPanel(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL,
              const wxString& name = wxPanelNameStr)
        : wxPanel(parent, id, pos, size, style, name) {
        // The toolkit asked while this was still a plain panel.
        SetCanFocus(false);
    }
    bool AcceptsFocus() const override { return false; }
};

// Clears with the parent's colour, so only the rounded box shows.
void PaintRoundedBox(wxWindow* window, const wxColour& fill, const wxColour& text, const wxString& label,
                     double radius) {
    wxAutoBufferedPaintDC dc(window);
    const wxWindow* parent = window->GetParent();
    dc.SetBackground(wxBrush(parent ? parent->GetBackgroundColour() : kBlack));
    dc.Clear();
    if (label.empty()) return;
    wxRect box = window->GetClientRect();
    box.Deflate(1);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(fill));
    dc.DrawRoundedRectangle(box, radius);
    dc.SetFont(window->GetFont());
    dc.SetTextForeground(text);
    dc.DrawLabel(label, box, wxALIGN_CENTER);
}

bool SameColours(const SidebarRowColours& a, const SidebarRowColours& b) {
    return a.background == b.background && a.selectionBar == b.selectionBar &&
           a.chevronBackground == b.chevronBackground && a.chevronText == b.chevronText &&
           a.titleText == b.titleText && a.timeText == b.timeText && a.tagFill == b.tagFill &&
           a.tagText == b.tagText && a.actionsText == b.actionsText;
}

}  // namespace

SidebarProjectTag::SidebarProjectTag(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(56, 20), wxBORDER_NONE) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetCanFocus(false);
    SetFont(SidebarFont(8, 500));
    Bind(wxEVT_PAINT, &SidebarProjectTag::OnPaint, this);
}

void SidebarProjectTag::SetProjectName(const wxString& text) {
    if (text == m_fullName) {
        if (text.empty()) Hide();
        return;
    }
    m_fullName = text;
    m_displayed = wxString::FromUTF8(ProjectTagDisplayText(text.utf8_string()));
    if (m_displayed.empty()) {
        Hide();
        return;
    }
    const int width = ProjectTagWidth(GetTextExtent(m_displayed).GetWidth());
    SetMinSize(wxSize(width, 20));
    SetToolTip(m_fullName);
    Show();
    InvalidateBestSize();
    Refresh();
}

void SidebarProjectTag::SetColours(const wxColour& fill, const wxColour& text) {
    if (fill != m_fill || text != m_text) {
        m_fill = fill;
        m_text = text;
    }
    Refresh();
}

void SidebarProjectTag::OnPaint(wxPaintEvent&) {
    PaintRoundedBox(this, m_fill, m_text, m_displayed, 3);
}

SidebarCountBadge::SidebarCountBadge(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(28, 22), wxBORDER_NONE) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetCanFocus(false);
    SetMinSize(wxSize(28, 22));
    SetFont(SidebarFont(9, 700));
    Bind(wxEVT_PAINT, &SidebarCountBadge::OnPaint, this);
}

void SidebarCountBadge::SetCount(int count) {
    m_count = std::max(count, 0);
}

void SidebarCountBadge::SetColours(const wxColour& fill, const wxColour& text) {
    m_fill = fill;
    m_text = text;
    Refresh();
}

void SidebarCountBadge::OnPaint(wxPaintEvent&) {
    PaintRoundedBox(this, m_fill, m_text, wxString::Format("%d", m_count), 4);
}

ConversationSidebar::RowWidgets ConversationSidebar::CreateRow(const ConversationEntry& entry) {
    ++m_widgetsCreated;
    FreezeList();
    RowWidgets row;
    row.path = entry.path;
    row.titleText = entry.title;
    row.searchKey = SearchKeyOfTitle(entry.title);
    row.timeText = FormatRelativeTime(entry.updated);
    row.updated = entry.updated;
    row.hasUpdatedAt = entry.hasUpdatedAt;
    row.projectId = entry.projectId;
    row.projectName = entry.projectName;
    row.pinned = entry.pinned;
    row.archived = entry.archived;
    row.dateGroup = ConversationDateGroup(entry.updated, entry.pinned, entry.hasUpdatedAt);
    row.projectKey = ProjectKeyOf(entry.projectId);

    const wxCursor hand(wxCURSOR_HAND);
    row.panel = new ListPanel(m_list, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL,
                              wxString::FromUTF8(entry.path));
    row.panel->SetMinSize(wxSize(-1, 66));
    row.panel->SetCursor(hand);
    auto* rowSizer = new wxBoxSizer(wxHORIZONTAL);
    row.selectionBar = new ListPanel(row.panel, wxID_ANY, wxDefaultPosition, wxSize(4, -1));
    row.selectionBar->SetMinSize(wxSize(4, -1));
    rowSizer->Add(row.selectionBar, 0, wxEXPAND);

    auto* content = new wxBoxSizer(wxHORIZONTAL);
    row.chevronBox = new ListPanel(row.panel, wxID_ANY, wxDefaultPosition, wxSize(34, 34));
    row.chevronBox->SetMinSize(wxSize(34, 34));
    row.chevronBox->SetCursor(hand);
    auto* chevronSizer = new wxBoxSizer(wxVERTICAL);
    row.chevron = new wxStaticText(row.chevronBox, wxID_ANY, wxString::FromUTF8(GLYPH_CHEVRON));
    row.chevron->SetFont(SidebarFont(13, 700));
    row.chevron->SetCursor(hand);
    chevronSizer->AddStretchSpacer(1);
    chevronSizer->Add(row.chevron, 0, wxALIGN_CENTER_HORIZONTAL);
    chevronSizer->AddStretchSpacer(1);
    row.chevronBox->SetSizer(chevronSizer);
    content->Add(row.chevronBox, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 10);

    auto* text = new wxBoxSizer(wxVERTICAL);
    row.title = new wxStaticText(row.panel, wxID_ANY, wxString::FromUTF8(entry.title), wxDefaultPosition,
                                 wxDefaultSize, wxST_NO_AUTORESIZE);
    row.title->SetFont(SidebarFont(11, 700));
    row.title->SetMinSize(wxSize(0, -1));
    row.title->SetCursor(hand);
    row.title->SetToolTip(wxString::FromUTF8(entry.title));
    text->Add(row.title, 0, wxEXPAND | wxTOP, 9);
    auto* meta = new wxBoxSizer(wxHORIZONTAL);
    row.time = new wxStaticText(row.panel, wxID_ANY, wxString::FromUTF8(row.timeText));
    row.time->SetFont(SidebarFont(9, 400));
    row.time->SetCursor(hand);
    meta->Add(row.time, 0, wxALIGN_CENTER_VERTICAL);
    meta->AddStretchSpacer(1);
    row.tag = new SidebarProjectTag(row.panel);
    row.tag->SetCursor(hand);
    row.tag->SetProjectName(wxString::FromUTF8(ProjectTagName(entry.projectId, entry.projectName)));
    meta->Add(row.tag, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
    text->Add(meta, 0, wxEXPAND | wxTOP | wxBOTTOM, 3);
    content->Add(text, 1, wxEXPAND | wxRIGHT, 6);

    row.actions = new wxStaticText(row.panel, wxID_ANY, "...", wxDefaultPosition, wxSize(32, 28),
                                   wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    row.actions->SetFont(SidebarFont(13, 700));
    row.actions->SetMinSize(wxSize(32, 28));
    row.actions->SetMaxSize(wxSize(32, 28));
    row.actions->SetCursor(hand);
    row.actions->SetToolTip("Conversation actions");
    content->Add(row.actions, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    rowSizer->Add(content, 1, wxEXPAND);
    row.panel->SetSizer(rowSizer);

    for (wxWindow* window : {static_cast<wxWindow*>(row.panel), static_cast<wxWindow*>(row.chevronBox),
                             static_cast<wxWindow*>(row.chevron), static_cast<wxWindow*>(row.title),
                             static_cast<wxWindow*>(row.time), static_cast<wxWindow*>(row.tag)}) {
        window->Bind(wxEVT_LEFT_DOWN, &ConversationSidebar::OnRowDragDown, this);
        // A press soon after the last one comes as a double click; it can
        // start a drag all the same.
        window->Bind(wxEVT_LEFT_DCLICK, &ConversationSidebar::OnRowDragDown, this);
        window->Bind(wxEVT_MOTION, &ConversationSidebar::OnRowDragMotion, this);
        window->Bind(wxEVT_LEFT_UP, &ConversationSidebar::OnRowDragUp, this);
        window->Bind(wxEVT_RIGHT_UP, &ConversationSidebar::OnRowRightClick, this);
        window->Bind(wxEVT_ENTER_WINDOW, &ConversationSidebar::OnRowEnter, this);
        window->Bind(wxEVT_LEAVE_WINDOW, &ConversationSidebar::OnRowLeave, this);
    }
    row.actions->Bind(wxEVT_LEFT_UP, &ConversationSidebar::OnRowActionsClick, this);
    row.actions->Bind(wxEVT_RIGHT_UP, &ConversationSidebar::OnRowRightClick, this);
    row.actions->Bind(wxEVT_ENTER_WINDOW, &ConversationSidebar::OnRowEnter, this);
    row.actions->Bind(wxEVT_LEAVE_WINDOW, &ConversationSidebar::OnRowLeave, this);

    row.title->SetForegroundColour(m_theme.text);
    row.time->SetForegroundColour(m_theme.mutedText);
    ApplyRowStyle(row, false);
    return row;
}

void ConversationSidebar::UpdateRow(RowWidgets& row, const ConversationEntry& entry) {
    if (row.titleText != entry.title) {
        row.titleText = entry.title;
        row.title->SetLabelText(wxString::FromUTF8(entry.title));
    }
    const wxString tip = wxString::FromUTF8(entry.title);
    if (row.title->GetToolTipText() != tip) row.title->SetToolTip(tip);
    row.searchKey = SearchKeyOfTitle(entry.title);
    const std::string timeText = FormatRelativeTime(entry.updated);
    if (timeText != row.timeText) {
        row.timeText = timeText;
        row.time->SetLabelText(wxString::FromUTF8(timeText));
        // A longer text needs its room on the meta line.
        row.panel->Layout();
    }
    row.updated = entry.updated;
    row.hasUpdatedAt = entry.hasUpdatedAt;
    row.pinned = entry.pinned;
    row.archived = entry.archived;
    row.dateGroup = ConversationDateGroup(entry.updated, entry.pinned, entry.hasUpdatedAt);
    row.projectKey = ProjectKeyOf(entry.projectId);
    if (row.projectId != entry.projectId || row.projectName != entry.projectName) {
        row.projectId = entry.projectId;
        row.projectName = entry.projectName;
        row.tag->SetProjectName(wxString::FromUTF8(ProjectTagName(entry.projectId, entry.projectName)));
        row.panel->Layout();
    }
    ApplyRowStyle(row, false);
}

wxColour ConversationSidebar::RowBackground(const std::string& path) const {
    const bool current = !m_currentPath.empty() && path == m_currentPath;
    auto found = m_rows.find(path);
    const std::string projectId = found == m_rows.end() ? std::string() : found->second.projectId;
    return RowColours(m_theme, projectId, current, m_selection.Contains(path), false).background;
}

void ConversationSidebar::ApplyRowStyle(RowWidgets& row, bool hovered) {
    const bool current = !m_currentPath.empty() && row.path == m_currentPath;
    const SidebarRowColours colours =
        RowColours(m_theme, row.projectId, current, m_selection.Contains(row.path), hovered);
    if (row.styled && SameColours(colours, row.colours)) return;
    row.styled = true;
    row.colours = colours;
    row.panel->SetBackgroundColour(colours.background);
    row.selectionBar->SetBackgroundColour(colours.selectionBar);
    row.chevronBox->SetBackgroundColour(colours.chevronBackground);
    row.chevron->SetBackgroundColour(colours.chevronBackground);
    row.chevron->SetForegroundColour(colours.chevronText);
    row.title->SetBackgroundColour(colours.background);
    row.title->SetForegroundColour(colours.titleText);
    row.time->SetBackgroundColour(colours.background);
    row.time->SetForegroundColour(colours.timeText);
    row.tag->SetColours(colours.tagFill, colours.tagText);
    row.actions->SetBackgroundColour(colours.background);
    row.actions->SetForegroundColour(colours.actionsText);
    row.actions->Show();
    row.panel->Refresh();
    row.selectionBar->Refresh();
    row.chevronBox->Refresh();
    row.actions->Refresh();
}

void ConversationSidebar::RestyleAllRows() {
    for (auto& [path, row] : m_rows) ApplyRowStyle(row, false);
}

ConversationSidebar::RowWidgets* ConversationSidebar::RowOfWindow(wxWindow* window) {
    const std::string path = RowPathOfWindow(window, m_list);
    if (path.empty()) return nullptr;
    auto found = m_rows.find(path);
    return found == m_rows.end() ? nullptr : &found->second;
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
    // Moving onto a child of the row leaves one window but not the row.
    const std::string path = row->path;
    row->panel->CallAfter([this, path] {
        auto found = m_rows.find(path);
        if (found == m_rows.end() || !found->second.panel) return;
        if (found->second.panel->GetScreenRect().Contains(wxGetMousePosition())) return;
        ApplyRowStyle(found->second, false);
    });
}

ConversationSidebar::HeaderWidgets ConversationSidebar::CreateProjectHeader(const std::string& projectKey,
                                                                            const std::string& displayName,
                                                                            int count, bool collapsed) {
    ++m_widgetsCreated;
    FreezeList();
    HeaderWidgets header;
    header.projectKey = projectKey;
    header.collapsed = collapsed;
    header.displayName = displayName;
    const wxCursor hand(wxCURSOR_HAND);
    header.panel = new ListPanel(m_list, wxID_ANY);
    header.panel->SetBackgroundColour(m_theme.sidebarBackground);
    header.panel->SetCursor(hand);
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    header.caret =
        new wxStaticText(header.panel, wxID_ANY,
                         wxString::FromUTF8(collapsed ? GLYPH_RIGHT_TRIANGLE : GLYPH_DOWN_TRIANGLE_LARGE));
    header.caret->SetFont(SidebarFont(10, 700));
    header.caret->SetForegroundColour(m_theme.mutedText);
    header.caret->SetCursor(hand);
    sizer->Add(header.caret, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP | wxBOTTOM, 14);
    header.name = new wxStaticText(header.panel, wxID_ANY, wxString::FromUTF8(displayName));
    header.name->SetFont(SidebarFont(10, 700));
    header.name->SetForegroundColour(m_theme.text);
    header.name->SetCursor(hand);
    sizer->Add(header.name, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP | wxBOTTOM, 7);
    sizer->AddStretchSpacer(1);
    header.badge = new SidebarCountBadge(header.panel);
    header.badge->SetColours(CountBadgeFill(m_theme), m_theme.text);
    header.badge->SetCursor(hand);
    sizer->Add(header.badge, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT | wxTOP | wxBOTTOM, 10);
    header.panel->SetSizer(sizer);
    UpdateProjectHeader(header, displayName, count, collapsed);

    for (wxWindow* window : {static_cast<wxWindow*>(header.panel), static_cast<wxWindow*>(header.caret),
                             static_cast<wxWindow*>(header.name), static_cast<wxWindow*>(header.badge)}) {
        window->Bind(wxEVT_LEFT_UP, [this, projectKey](wxMouseEvent&) { OnHeaderClick(projectKey); });
        window->Bind(wxEVT_RIGHT_UP, [this, projectKey](wxMouseEvent&) {
            // The menu may delete the project and with it this header: not
            // from inside the header's own event.
            m_list->CallAfter([this, projectKey] {
                auto found = m_projectHeaders.find(projectKey);
                if (found == m_projectHeaders.end() || !m_callbacks.showProjectHeaderContextMenu) return;
                m_callbacks.showProjectHeaderContextMenu(ProjectIdOfKey(projectKey), found->second.panel);
            });
        });
    }
    header.panel->SetDropTarget(new HeaderDropTarget(this, projectKey));
    return header;
}

void ConversationSidebar::UpdateProjectHeader(HeaderWidgets& header, const std::string& displayName,
                                              int count, bool collapsed) {
    header.count = count;
    if (header.collapsed != collapsed) {
        header.collapsed = collapsed;
        header.caret->SetLabelText(
            wxString::FromUTF8(collapsed ? GLYPH_RIGHT_TRIANGLE : GLYPH_DOWN_TRIANGLE_LARGE));
    }
    if (header.displayName != displayName) {
        header.displayName = displayName;
        header.name->SetLabelText(wxString::FromUTF8(displayName));
    }
    header.badge->SetCount(count);
    header.badge->SetMinSize(wxSize(CountBadgeWidth(count), 22));
    header.badge->Show(count > 0);
    header.badge->Refresh();
    header.panel->Layout();
}

ConversationSidebar::DateHeaderWidgets ConversationSidebar::CreateDateHeader(const std::string& projectKey,
                                                                             const std::string& dateGroup,
                                                                             const std::string& title) {
    ++m_widgetsCreated;
    FreezeList();
    DateHeaderWidgets header;
    header.compositeKey = DateHeaderKey(projectKey, dateGroup);
    header.projectKey = projectKey;
    header.dateGroup = dateGroup;
    header.title = title;
    header.panel = new ListPanel(m_list, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    header.panel->SetMinSize(wxSize(-1, 24));
    header.panel->SetBackgroundColour(m_theme.sidebarBackground);
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    sizer->AddSpacer(54);
    header.label = new wxStaticText(header.panel, wxID_ANY, wxString::FromUTF8(title));
    header.label->SetFont(SidebarFont(8, 700));
    header.label->SetForegroundColour(m_theme.mutedText);
    header.label->SetBackgroundColour(m_theme.sidebarBackground);
    sizer->Add(header.label, 0, wxALIGN_CENTER_VERTICAL);
    header.panel->SetSizer(sizer);
    return header;
}
