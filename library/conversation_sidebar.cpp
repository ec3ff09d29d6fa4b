// The sidebar's widget tree, its theme and its resize grip.

#include "library/conversation_sidebar.h"

#include <algorithm>
#include <functional>

#include <wx/button.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "app/app_folders.h"
#include "widgets/ui_services.h"

namespace {

// The New Chat label is white in every theme: BuildWidgets and ApplyTheme both take it from here,
// not from the theme's text colour.
const wxColour kWhite(255, 255, 255);
const char kSearchTooltip[] = "Search conversations. Use Up/Down to choose a result and Enter to open.";

// The list, told each time it scrolls, by the user or by the code, before
// the view start moves by `dy` pixels. The sidebar places its few windows
// itself: the toolkit's own scroll moves every child, the hidden ones
// waiting in the pools too, which GTK refuses.
class SidebarListWindow : public wxScrolledWindow {
public:
    SidebarListWindow(wxWindow* parent, std::function<void(int)> scrolled)
        : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL),
          m_scrolled(std::move(scrolled)) {}
    // A purely vertical scroll goes to the callback in place of the toolkit, and `rect` is not
    // used for it. A horizontal move, or a list made without a callback, still gets the toolkit's
    // own scroll; a `dy` of 0 does nothing.
    void ScrollWindow(int dx, int dy, const wxRect* rect = nullptr) override {
        if (dx != 0 || !m_scrolled) {
            wxScrolledWindow::ScrollWindow(dx, dy, rect);
            return;
        }
        if (dy != 0) m_scrolled(dy);
    }

private:
    std::function<void(int)> m_scrolled;
};

// The height is given as a minimum too, so the sizer cannot squeeze the button below it, while a
// width of -1 leaves the width to the sizer. The parent owns the button that is returned.
wxButton* MakeFlatButton(wxWindow* parent, const char* label, int height, const wxFont& font) {
    auto* button =
        new wxButton(parent, wxID_ANY, label, wxDefaultPosition, wxSize(-1, height), wxBORDER_NONE);
    button->SetMinSize(wxSize(-1, height));
    button->SetFont(font);
    return button;
}

}  // namespace

ConversationSidebar::ConversationSidebar(wxWindow* parent, const ThemeData& theme, const Callbacks& callbacks,
                                         const std::vector<std::string>& collapsedProjectIds, UiServices& ui)
    : m_callbacks(callbacks), m_theme(theme), m_ui(ui) {
    // Empty ids are skipped, and the set is filled before BuildWidgets, so anything that runs
    // while the widgets are made already finds the folded projects.
    for (const std::string& id : collapsedProjectIds)
        if (!id.empty()) m_collapsed.insert(id);
    BuildWidgets(parent);
}

ConversationSidebar::~ConversationSidebar() {
    // A check's result still on its way finds no sidebar.
    *m_self = nullptr;
    m_indexWorker.Join();
    // The widgets' handlers point here; they go first, and with them every
    // call still queued on them. Newest first: the toolkit finds the last
    // made at the front of its lists.
    while (!m_list->GetChildren().empty()) delete m_list->GetChildren().GetLast()->GetData();
    // Deleting the root takes the content panel, the list, the buttons and the grip with it, so
    // none of the widget pointers may be used after this.
    delete m_root;
}

// Makes two nested layouts: the root holds the content panel and the grip side by side, and the
// content panel stacks the buttons, the search box and the list. The event handlers that use
// several widgets are bound at the end, once all of those exist.
void ConversationSidebar::BuildWidgets(wxWindow* parent) {
    m_root = new wxPanel(parent, wxID_ANY);
    m_root->SetBackgroundColour(m_theme.sidebarBackground);
    // The root's minimum width is the sidebar's width setting: the grip handlers read it as the
    // current width and write the new one back to it.
    m_root->SetMinSize(wxSize(kSidebarDefaultWidth, -1));
    auto* rootSizer = new wxBoxSizer(wxHORIZONTAL);

    m_content = new wxPanel(m_root, wxID_ANY);
    m_content->SetBackgroundColour(m_theme.sidebarBackground);
    auto* column = new wxBoxSizer(wxVERTICAL);

    m_newChatButton = MakeFlatButton(m_content, "+ New Chat", 42, SidebarFont(11, 500));
    m_newChatButton->SetBackgroundColour(NewChatButtonColour(m_theme));
    m_newChatButton->SetForegroundColour(kWhite);
    column->Add(m_newChatButton, 0, wxEXPAND | wxALL, 8);

    m_newWindowButton = MakeFlatButton(m_content, "+ New Window", 34, SidebarFont(10, 400));
    m_newWindowButton->SetBackgroundColour(m_theme.dialogBackground);
    m_newWindowButton->SetForegroundColour(m_theme.text);
    column->Add(m_newWindowButton, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);

    m_search = new wxTextCtrl(m_content, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(-1, 32),
                              wxTE_PROCESS_ENTER | wxBORDER_SIMPLE);
    m_search->SetMinSize(wxSize(-1, 32));
    m_search->SetFont(SidebarFont(10, 400));
    m_search->SetBackgroundColour(SearchBoxBackground(m_theme));
    m_search->SetForegroundColour(m_theme.mutedText);
    m_search->SetToolTip(kSearchTooltip);
    // Comes before wxEVT_TEXT is bound below, so a text event from filling in the placeholder
    // cannot start a search while the list is not made yet.
    ShowSearchPlaceholder();
    column->Add(m_search, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);

    m_list = new SidebarListWindow(m_content, [this](int dy) { SyncWindows(dy); });
    m_list->SetBackgroundColour(m_theme.sidebarBackground);
    // No horizontal scrolling, and 8 pixels to a vertical step: a scroll by 3 steps reaches
    // ScrollWindow as 24 pixels, negative or positive by direction.
    m_list->SetScrollRate(0, 8);
    // The list places its lines itself (LayOutList), again when its size
    // changes.
    m_list->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        // Lets the scrolled window's own size handling run as well, which keeps its scrollbar in
        // step with the new size.
        event.Skip();
        LayOutList();
    });
    // The only item in the column with a proportion, so the list takes all the height that the
    // buttons and the search box leave.
    column->Add(m_list, 1, wxEXPAND);

    m_archivedButton = MakeFlatButton(m_content, "Archived", 34, SidebarFont(9, 400));
    m_archivedButton->SetBackgroundColour(m_theme.dialogBackground);
    m_archivedButton->SetForegroundColour(m_theme.mutedText);
    column->Add(m_archivedButton, 0, wxEXPAND | wxALL, 8);
    m_content->SetSizer(column);
    UpdateArchivedHeader();

    m_resizeGrip = new wxPanel(m_root, wxID_ANY, wxDefaultPosition, wxSize(5, -1));
    m_resizeGrip->SetMinSize(wxSize(5, -1));
    m_resizeGrip->SetBackgroundColour(m_theme.border);
    m_resizeGrip->SetCursor(wxCursor(wxCURSOR_SIZEWE));

    rootSizer->Add(m_content, 1, wxEXPAND);
    rootSizer->Add(m_resizeGrip, 0, wxEXPAND);
    m_root->SetSizer(rootSizer);
    // The window decides whether the sidebar starts shown; it is shown here.

    m_resizeGrip->Bind(wxEVT_LEFT_DOWN, &ConversationSidebar::OnGripDown, this);
    // A press soon after the last one comes as a double click.
    m_resizeGrip->Bind(wxEVT_LEFT_DCLICK, &ConversationSidebar::OnGripDown, this);
    m_resizeGrip->Bind(wxEVT_MOTION, &ConversationSidebar::OnGripMotion, this);
    m_resizeGrip->Bind(wxEVT_LEFT_UP, &ConversationSidebar::OnGripUp, this);
    // The toolkit requires a window that captures the mouse to handle losing it. The drag just
    // ends: the width reached so far stays, but sidebarWidthChanged is not called for it.
    m_resizeGrip->Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { m_resizing = false; });
    m_newChatButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (m_callbacks.newChat) m_callbacks.newChat();
    });
    m_newWindowButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (m_callbacks.newWindow) m_callbacks.newWindow();
    });
    m_archivedButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnArchivedClick(); });
    m_search->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        // Text that changes while the placeholder flag is set is not something the user typed, so
        // it must not filter the list.
        if (!m_searchPlaceholder) ApplySearchFilter();
    });
    m_search->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
        HideSearchPlaceholder();
        event.Skip();
    });
    m_search->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
        // The box still reports the focus while it loses it.
        if (m_search->GetValue().empty()) m_search->CallAfter([this] { ShowSearchPlaceholder(); });
        event.Skip();
    });
    m_search->Bind(wxEVT_KEY_DOWN, &ConversationSidebar::OnSearchKey, this);
    // A char hook event starts at the focused window and travels up through its parents, so the
    // root sees keys pressed in any of its children before they act on them.
    m_root->Bind(wxEVT_CHAR_HOOK, &ConversationSidebar::OnCharHook, this);
}

void ConversationSidebar::Bell() {
    m_ui.Bell();
}

void ConversationSidebar::ApplyTheme(const ThemeData& theme) {
    // Stored first, because ApplyRowStyle and RestyleAllRows below are not handed the theme.
    m_theme = theme;
    m_root->SetBackgroundColour(theme.sidebarBackground);
    m_content->SetBackgroundColour(theme.sidebarBackground);
    m_newChatButton->SetBackgroundColour(NewChatButtonColour(theme));
    m_newChatButton->SetForegroundColour(kWhite);
    m_newWindowButton->SetBackgroundColour(theme.dialogBackground);
    m_newWindowButton->SetForegroundColour(theme.text);
    m_search->SetBackgroundColour(SearchBoxBackground(theme));
    // The placeholder shares the box with real text, so the flag picks the colour: muted for the
    // hint, normal for a query.
    m_search->SetForegroundColour(m_searchPlaceholder ? theme.mutedText : theme.text);
    m_list->SetBackgroundColour(theme.sidebarBackground);
    m_archivedButton->SetBackgroundColour(theme.dialogBackground);
    m_archivedButton->SetForegroundColour(theme.mutedText);
    m_resizeGrip->SetBackgroundColour(theme.border);
    for (auto& [path, row] : m_rows) {
        // The row's colours belong to the old theme, so it may no longer count as styled when
        // ApplyRowStyle looks at it.
        row.styled = false;
        ApplyRowStyle(row, false);
    }
    for (auto& [key, header] : m_projectHeaders) StyleProjectHeader(header, theme.sidebarBackground);
    for (auto& [key, header] : m_dateHeaders)
        header.panel->SetColours(theme.sidebarBackground, theme.mutedText);
    // Pooled windows take their colours when a line takes them.
    RestyleAllRows();
    m_root->Refresh();
}

// Records where the drag began, in screen coordinates: the grip moves along with the sidebar's
// edge, so a position relative to the grip would shift under the pointer during the drag.
void ConversationSidebar::OnGripDown(wxMouseEvent& event) {
    m_resizing = true;
    m_resizeStartX = m_resizeGrip->ClientToScreen(event.GetPosition()).x;
    m_resizeStartWidth = m_root->GetMinSize().GetWidth();
    // With the capture, motion and release still arrive when the pointer leaves the 5-pixel strip.
    // The check avoids capturing twice, so the single release in OnGripUp is enough.
    if (!m_resizeGrip->HasCapture()) m_resizeGrip->CaptureMouse();
}

void ConversationSidebar::OnGripMotion(wxMouseEvent& event) {
    if (!m_resizing) return;
    const int x = m_resizeGrip->ClientToScreen(event.GetPosition()).x;
    // Measured from the start of the drag, not from the last motion: a start at x 500 with width
    // 260 and a pointer now at 540 asks for 300 before clamping. Movement past a limit therefore
    // does not add up, and the edge meets the pointer again on the way back.
    const int width = ClampSidebarWidth(m_resizeStartWidth + (x - m_resizeStartX));
    if (width == m_root->GetMinSize().GetWidth()) return;
    m_root->SetMinSize(wxSize(width, -1));
    // A new minimum size shows only once whatever places the root lays out again: its sizer if it
    // is in one, else its parent.
    if (wxSizer* holder = m_root->GetContainingSizer())
        holder->Layout();
    else if (wxWindow* parent = m_root->GetParent())
        parent->Layout();
}

// Reports the width once, when the drag ends, rather than at each motion. A release without a
// drag, such as one after the capture was lost, reports nothing.
void ConversationSidebar::OnGripUp(wxMouseEvent&) {
    if (!m_resizing) return;
    m_resizing = false;
    if (m_resizeGrip->HasCapture()) m_resizeGrip->ReleaseMouse();
    if (m_callbacks.sidebarWidthChanged) m_callbacks.sidebarWidthChanged(m_root->GetMinSize().GetWidth());
}

// Shares its name with the free function that does the work, hence the leading `::` on that call;
// without it the name would resolve to this method.
void ConversationSidebar::ScanConversations(std::vector<ConversationEntry>& out) {
    const std::string folder = GetConversationsDir();
    // Before the scan: a change while it runs makes the index distrusted.
    const FolderStamp stamp = StampOfFolder(folder);
    // The count catches what filesOpened misses: if one of 10 cached files is deleted and the rest
    // are unchanged, nothing is opened but the cache drops to 9, and the index is still written.
    const size_t before = m_headerCache.size();
    ConversationScanStats stats;
    ::ScanConversations(folder, m_headerCache, out, &stats);
    // The next window starts from what this scan found; an unchanged
    // folder is not written again.
    if (stats.filesOpened > 0 || m_headerCache.size() != before)
        m_indexWorker.StartWrite(ConversationIndexPath(folder),
                                 SerializeConversationIndex(folder, stamp, m_headerCache));
}

// Dropping the records makes the next scan open those files again if they are still in the folder,
// and that in turn makes it write the index.
void ConversationSidebar::ForgetCachedEntries(const std::vector<std::string>& paths) {
    ::ForgetCachedEntries(m_headerCache, paths);
    // The check's cache comes later and must not bring them back.
    if (m_checkPending)
        m_forgottenWhileChecking.insert(m_forgottenWhileChecking.end(), paths.begin(), paths.end());
}

bool ConversationSidebar::IsPinned(const std::string& path) const {
    return m_pinnedPaths.count(path) != 0;
}

std::vector<std::string> ConversationSidebar::SelectedPaths() const {
    return m_selection.SortedPaths();
}

void ConversationSidebar::ClearSelection() {
    m_selection.Clear();
    RestyleAllRows();
}

// Null when no window is held for the path, which is normal for a listed line. The result points
// into m_rows, so it must not be kept across changes to that map.
const ConversationSidebar::RowWidgets* ConversationSidebar::FindRow(const std::string& path) const {
    auto found = m_rows.find(path);
    return found == m_rows.end() ? nullptr : &found->second;
}

const ConversationSidebar::HeaderWidgets* ConversationSidebar::FindProjectHeader(
    const std::string& projectKey) const {
    auto found = m_projectHeaders.find(projectKey);
    return found == m_projectHeaders.end() ? nullptr : &found->second;
}

const ConversationSidebar::DateHeaderWidgets* ConversationSidebar::FindDateHeader(
    const std::string& compositeKey) const {
    auto found = m_dateHeaders.find(compositeKey);
    return found == m_dateHeaders.end() ? nullptr : &found->second;
}

// Builds a fresh snapshot in the model's order, joining each line with the selection, the current
// path and the window it has, if any. Lines with `shown` false are included and carry that flag.
std::vector<ConversationSidebar::ListItem> ConversationSidebar::ListItems() const {
    std::vector<ListItem> items;
    items.reserve(m_model.items.size());
    for (const SidebarListItem& line : m_model.items) {
        // Rows and date headers under a folded project are out of the list.
        if (line.kind != SidebarItemKind::ProjectHeader && line.collapsed) continue;
        ListItem item;
        item.key = line.key;
        item.text = line.title;
        item.shown = line.shown;
        switch (line.kind) {
            case SidebarItemKind::ProjectHeader:
                item.kind = ListItem::Kind::ProjectHeader;
                item.count = line.count;
                if (const HeaderWidgets* header = FindProjectHeader(line.key)) item.window = header->panel;
                break;
            case SidebarItemKind::DateHeader:
                item.kind = ListItem::Kind::DateHeader;
                if (const DateHeaderWidgets* header = FindDateHeader(line.key)) item.window = header->panel;
                break;
            case SidebarItemKind::Row:
                item.kind = ListItem::Kind::Row;
                item.selected = m_selection.Contains(line.key);
                // The first test keeps a row from counting as current when no conversation is: an
                // empty current path matches nothing.
                item.current = !m_currentPath.empty() && line.key == m_currentPath;
                if (const RowWidgets* row = FindRow(line.key)) item.window = row->panel;
                break;
        }
        items.push_back(std::move(item));
    }
    return items;
}
