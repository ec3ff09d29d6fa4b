// Filling the sidebar's list, the search, the archived view, clicks and
// keys.

#include <algorithm>
#include <unordered_set>

#include <wx/button.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "library/conversation_sidebar.h"
#include "library/sidebar_drag_drop.h"

namespace {

const char kSearchPlaceholder[] = "Search conversations...";

// Drops the entries of `widgets` whose key `kept` lacks, collecting their
// panels for one destruction pass.
template <typename Map>
void DropUnkept(Map& widgets, const std::unordered_set<std::string>& kept,
                std::unordered_set<wxWindow*>& doomed) {
    for (auto it = widgets.begin(); it != widgets.end();) {
        if (kept.count(it->first)) {
            ++it;
            continue;
        }
        doomed.insert(it->second.panel);
        it = widgets.erase(it);
    }
}

}  // namespace

void ConversationSidebar::FreezeList() {
    m_layoutNeeded = true;
    if (m_frozen) return;
    // Freezing reaches every row's widgets: only when something changes.
    m_list->Freeze();
    m_frozen = true;
}

void ConversationSidebar::ThawList() {
    if (!m_frozen) return;
    m_frozen = false;
    m_list->Thaw();
}

void ConversationSidebar::ShowInList(wxWindow* window, bool show) {
    if (window->IsShown() == show) return;
    FreezeList();
    window->Show(show);
}

void ConversationSidebar::DestroyListWindows(const std::unordered_set<wxWindow*>& doomed) {
    if (doomed.empty()) return;
    FreezeList();
    // Newest first: the toolkit keeps the last made at the front of its
    // lists, so many go in linear time.
    std::vector<wxWindow*> order;
    for (auto node = m_list->GetChildren().GetLast(); node; node = node->GetPrevious())
        if (doomed.count(node->GetData())) order.push_back(node->GetData());
    m_order.erase(std::remove_if(m_order.begin(), m_order.end(),
                                 [&doomed](wxWindow* window) { return doomed.count(window) != 0; }),
                  m_order.end());
    for (wxWindow* window : order) window->Destroy();
}

void ConversationSidebar::DetachIfPlaced(wxWindow* window) {
    auto found = std::find(m_order.begin(), m_order.end(), window);
    if (found != m_order.end()) m_order.erase(found);
}

void ConversationSidebar::LayOutList(bool onlyInView) {
    // Lines one under another, rows 6 pixels in and apart, headers full
    // width: a window is moved only when its place changed. With
    // `onlyInView` (a search narrowing the list) only the lines on the
    // screen and a screen either side are shown, hidden and moved now; the
    // rest follow once the list has painted.
    const wxSize client = m_list->GetClientSize();
    const wxRect view(0, -client.GetHeight(), client.GetWidth(), 3 * client.GetHeight());
    int originX = 0, originY = 0;
    m_list->CalcScrolledPosition(0, 0, &originX, &originY);
    bool deferred = false;
    int y = 0;
    for (wxWindow* window : m_order) {
        auto pending = m_pendingShow.find(window);
        const bool shown = pending != m_pendingShow.end() ? pending->second : window->IsShown();
        if (!shown) {
            if (pending == m_pendingShow.end()) continue;
            if (onlyInView && !view.Intersects(window->GetRect())) {
                deferred = true;
                continue;
            }
            window->Hide();
            m_pendingShow.erase(pending);
            continue;
        }
        const int margin = dynamic_cast<SidebarRow*>(window) ? 6 : 0;
        y += margin;
        const int height = window->GetMinSize().GetHeight();
        const wxRect rect(originX + margin, originY + y, std::max(client.GetWidth() - 2 * margin, 0), height);
        y += height;
        if (onlyInView && !view.Intersects(rect) &&
            !(window->IsShown() && view.Intersects(window->GetRect()))) {
            deferred = deferred || pending != m_pendingShow.end() || window->GetRect() != rect;
            continue;
        }
        if (window->GetRect() != rect) window->SetSize(rect);
        if (pending != m_pendingShow.end()) {
            window->Show();
            m_pendingShow.erase(pending);
        }
    }
    if (m_list->GetVirtualSize() != wxSize(client.GetWidth(), y))
        m_list->SetVirtualSize(client.GetWidth(), y);
    m_layoutDeferred = deferred;
    if (deferred && !m_layoutScheduled) {
        m_layoutScheduled = true;
        m_list->CallAfter([this] {
            m_layoutScheduled = false;
            FinishListLayout();
        });
    }
}

void ConversationSidebar::FinishListLayout() {
    if (m_layoutDeferred) LayOutList(false);
}

void ConversationSidebar::Refresh(const std::string& selectPath) {
    if (!m_list) return;
    ++m_refreshes;
    // What a search left for later is done first: from here on every
    // window shows as it should.
    FinishListLayout();
    const wxPoint viewStart = m_list->GetViewStart();
    const bool samePath = m_currentPath == selectPath;
    m_currentPath = selectPath;

    std::vector<ConversationEntry> scanned;
    ScanConversations(scanned);
    m_pinnedPaths.clear();
    for (const ConversationEntry& entry : scanned)
        if (entry.pinned) m_pinnedPaths.insert(entry.path);

    SidebarListRequest request;
    request.searchText = m_searchText;
    request.archivedView = m_archivedView;
    request.collapsed = m_collapsed;
    request.tempExpanded = m_tempExpanded;
    request.currentPath = m_currentPath;
    request.currentPathChanged = !samePath;
    const wxDateTime now = wxDateTime::Now();
    SidebarListModel model = BuildSidebarList(scanned, request, now);
    m_archivedCount = model.archivedCount;
    m_archivedView = model.archivedView;
    m_tempExpanded = model.tempExpanded;
    UpdateArchivedHeader();

    std::vector<std::string> keptPaths;
    keptPaths.reserve(model.entries.size());
    for (const ConversationEntry& entry : model.entries) keptPaths.push_back(entry.path);
    const std::unordered_set<std::string> kept(keptPaths.begin(), keptPaths.end());
    m_selection.KeepOnly(keptPaths);
    std::unordered_set<std::string> groups;
    for (const SidebarListItem& item : model.items)
        if (item.kind == SidebarItemKind::ProjectHeader) groups.insert(item.key);

    m_layoutNeeded = false;
    const size_t createdBefore = m_widgetsCreated;
    std::unordered_set<wxWindow*> doomed;
    DropUnkept(m_rows, kept, doomed);
    DropUnkept(m_projectHeaders, groups, doomed);
    DestroyListWindows(doomed);

    // A window already in its place in m_order is seen at once; only the
    // ones whose place changed move.
    std::unordered_set<std::string> liveDates;
    size_t position = 0;
    for (const SidebarListItem& item : model.items) {
        switch (item.kind) {
            case SidebarItemKind::ProjectHeader: {
                auto found = m_projectHeaders.find(item.key);
                if (found == m_projectHeaders.end())
                    found = m_projectHeaders
                                .emplace(item.key, CreateProjectHeader(item.key, item.title, item.count,
                                                                       item.collapsed))
                                .first;
                else
                    UpdateProjectHeader(found->second, item.title, item.count, item.collapsed);
                ShowInList(found->second.panel, item.shown);
                PlaceAt(found->second.panel, position++);
                break;
            }
            case SidebarItemKind::DateHeader: {
                liveDates.insert(item.key);
                auto found = m_dateHeaders.find(item.key);
                if (found == m_dateHeaders.end()) {
                    found = m_dateHeaders
                                .emplace(item.key,
                                         CreateDateHeader(item.projectKey, item.dateGroupKey, item.title))
                                .first;
                } else if (found->second.title != item.title) {
                    found->second.title = item.title;
                    found->second.panel->SetTitle(wxString::FromUTF8(item.title));
                }
                wxWindow* panel = found->second.panel;
                if (item.collapsed) {
                    ShowInList(panel, false);
                    Unplace(panel);
                } else {
                    ShowInList(panel, item.shown);
                    PlaceAt(panel, position++);
                }
                break;
            }
            case SidebarItemKind::Row: {
                const ConversationEntry& entry = model.entries[item.entry];
                auto found = m_rows.find(item.key);
                if (found == m_rows.end())
                    found = m_rows.emplace(item.key, CreateRow(entry, now)).first;
                else
                    UpdateRow(found->second, entry, now);
                RowWidgets& row = found->second;
                row.projectKey = item.projectKey;
                row.dateGroup = item.dateGroupKey;
                if (item.collapsed) {
                    ShowInList(row.panel, false);
                    Unplace(row.panel);
                } else {
                    ShowInList(row.panel, item.shown);
                    PlaceAt(row.panel, position++);
                    if (row.colours.background != RowBackground(row.path)) ApplyRowStyle(row, false);
                }
                break;
            }
        }
    }
    doomed.clear();
    DropUnkept(m_dateHeaders, liveDates, doomed);
    DestroyListWindows(doomed);
    m_visible = model.visiblePaths;
    m_model = std::move(model);
    // Nothing made, moved, shown or hidden: the layout stands as it is, and
    // the list was never frozen.
    if (m_layoutNeeded || m_widgetsCreated != createdBefore) LayOutList(false);
    ThawList();

    if (!m_searchText.empty()) m_list->Scroll(0, 0);
    if (!samePath && !m_currentPath.empty()) {
        const std::string path = m_currentPath;
        m_list->CallAfter([this, path] { ScrollRowIntoView(path); });
    } else if (m_searchText.empty()) {
        m_list->CallAfter([this, viewStart] { m_list->Scroll(-1, viewStart.y); });
    }
}

void ConversationSidebar::PlaceAt(wxWindow* window, size_t position) {
    if (position < m_order.size() && m_order[position] == window) return;
    FreezeList();
    DetachIfPlaced(window);
    m_order.insert(m_order.begin() + static_cast<long>(std::min(position, m_order.size())), window);
}

void ConversationSidebar::Unplace(wxWindow* window) {
    auto found = std::find(m_order.begin(), m_order.end(), window);
    if (found == m_order.end()) return;
    FreezeList();
    m_order.erase(found);
}

void ConversationSidebar::UpdateArchivedHeader() {
    if (!m_archivedButton) return;
    const ArchivedButtonLook look = ArchivedButtonFor(m_archivedView, m_archivedCount);
    // Each refresh comes here: only a change touches the button, and only
    // showing or hiding it lays the column (and with it the list) out again.
    if (look.setTexts) {
        const wxString label = wxString::FromUTF8(look.label);
        if (m_archivedButton->GetLabel() != label) m_archivedButton->SetLabel(label);
        const wxString tip = wxString::FromUTF8(look.tooltip);
        if (m_archivedButton->GetToolTipText() != tip) m_archivedButton->SetToolTip(tip);
    }
    if (m_archivedButton->IsEnabled() != look.enabled) m_archivedButton->Enable(look.enabled);
    if (m_archivedButton->IsShown() == look.shown) return;
    m_archivedButton->Show(look.shown);
    if (wxSizer* sizer = m_archivedButton->GetContainingSizer()) sizer->Layout();
}

void ConversationSidebar::OnArchivedClick() {
    if (!ArchivedButtonSwitches(m_archivedView, m_archivedCount)) return;
    ToggleArchivedView();
}

void ConversationSidebar::ToggleArchivedView() {
    m_archivedView = !m_archivedView;
    ClearSelection();
    ClearSearch();
    Refresh(m_currentPath);
}

void ConversationSidebar::ShowSearchPlaceholder() {
    if (wxWindow::FindFocus() == m_search || !m_search->GetValue().empty()) return;
    m_searchPlaceholder = true;
    m_search->ChangeValue(kSearchPlaceholder);
    m_search->SetForegroundColour(m_theme.mutedText);
}

void ConversationSidebar::HideSearchPlaceholder() {
    if (!m_searchPlaceholder) return;
    m_searchPlaceholder = false;
    m_search->ChangeValue(wxEmptyString);
    m_search->SetForegroundColour(m_theme.text);
}

void ConversationSidebar::ClearSearch() {
    const bool wasActive = !m_searchText.empty();
    m_searchPlaceholder = false;
    m_search->ChangeValue(wxEmptyString);
    m_search->SetForegroundColour(m_theme.text);
    if (wasActive) {
        m_searchText.clear();
        Refresh(m_currentPath);
    }
    if (wxWindow::FindFocus() != m_search) ShowSearchPlaceholder();
}

void ConversationSidebar::ApplySearchFilter() {
    const std::string text =
        m_searchPlaceholder ? std::string() : LowerUtf8(m_search->GetValue().utf8_string());
    const std::string before = m_searchText;
    m_searchText = text;
    // A search that starts or ends lays the list out anew (every project
    // open while it lasts); one that goes on only filters.
    if (SearchActivityChanges(before, text)) {
        Refresh(m_currentPath);
        return;
    }
    ApplySearchToList(m_model, m_searchText);
    for (const SidebarListItem& item : m_model.items) {
        wxWindow* window = nullptr;
        switch (item.kind) {
            case SidebarItemKind::ProjectHeader: {
                auto found = m_projectHeaders.find(item.key);
                if (found != m_projectHeaders.end()) window = found->second.panel;
                break;
            }
            case SidebarItemKind::DateHeader: {
                auto found = m_dateHeaders.find(item.key);
                if (found != m_dateHeaders.end()) window = found->second.panel;
                break;
            }
            case SidebarItemKind::Row: {
                auto found = m_rows.find(item.key);
                if (found != m_rows.end()) window = found->second.panel;
                break;
            }
        }
        if (!window || item.collapsed) continue;
        if (window->IsShown() == item.shown)
            m_pendingShow.erase(window);
        else
            m_pendingShow[window] = item.shown;
    }
    m_visible = m_model.visiblePaths;
    if (!m_searchText.empty()) m_list->Scroll(0, 0);
    // Not frozen: every change below is made before the toolkit draws
    // again, and freezing reaches each of the list's windows.
    LayOutList(true);
}

void ConversationSidebar::FocusList() {
    // Its rows were counted as focusable while they were being made; the
    // list itself takes the focus, not its first row.
    m_list->SetCanFocus(true);
    m_list->SetFocusIgnoringChildren();
}

void ConversationSidebar::OpenLater(const std::string& path) {
    m_list->CallAfter([this, path] {
        if (m_callbacks.openConversation) m_callbacks.openConversation(path);
    });
}

void ConversationSidebar::OnSearchKey(wxKeyEvent& event) {
    switch (DecideSearchBoxKey(event.GetKeyCode())) {
        case SidebarKeyAction::ClearSearch:
            ClearSearch();
            FocusList();
            break;
        case SidebarKeyAction::MoveDown:
            MoveSelection(1, false);
            break;
        case SidebarKeyAction::MoveUp:
            MoveSelection(-1, false);
            break;
        case SidebarKeyAction::OpenSelection:
            MoveSelection(0, true);
            break;
        default:
            event.Skip();
            break;
    }
}

void ConversationSidebar::OnCharHook(wxKeyEvent& event) {
    wxWindow* focus = wxWindow::FindFocus();
    SidebarKeyState state;
    state.focusInTextOrButton = dynamic_cast<wxTextCtrl*>(focus) || dynamic_cast<wxAnyButton*>(focus);
    state.archivedView = m_archivedView;
    state.hasSelection = !m_selection.Empty();
    const int key = event.GetKeyCode();
    // Only Delete asks the window whether it is busy.
    if (key == WXK_DELETE || key == WXK_NUMPAD_DELETE)
        state.busy = m_callbacks.isBusy && m_callbacks.isBusy();
    switch (DecideSidebarKey(key, event.ControlDown(), event.ShiftDown(), event.AltDown(), state)) {
        case SidebarKeyAction::FocusSearch:
            HideSearchPlaceholder();
            m_search->SetFocus();
            m_search->SelectAll();
            break;
        case SidebarKeyAction::MoveDown:
            MoveSelection(1, false);
            break;
        case SidebarKeyAction::MoveUp:
            MoveSelection(-1, false);
            break;
        case SidebarKeyAction::OpenSelection:
            MoveSelection(0, true);
            break;
        case SidebarKeyAction::LeaveArchivedView:
            ToggleArchivedView();
            break;
        case SidebarKeyAction::ClearSelection:
            ClearSelection();
            break;
        case SidebarKeyAction::SelectFirst:
        case SidebarKeyAction::SelectLast:
            if (m_visible.empty()) {
                Bell();
                break;
            }
            SelectVisiblePath(key == WXK_HOME ? m_visible.front() : m_visible.back(), false);
            break;
        case SidebarKeyAction::DeleteSelection: {
            const std::vector<std::string> paths = m_selection.SortedPaths();
            m_list->CallAfter([this, paths] {
                if (m_callbacks.deleteConversations) m_callbacks.deleteConversations(paths);
            });
            break;
        }
        case SidebarKeyAction::Bell:
            Bell();
            break;
        default:
            event.Skip();
            break;
    }
}

void ConversationSidebar::OnRowClick(wxMouseEvent& event) {
    const std::string path = RowPathOfWindow(dynamic_cast<wxWindow*>(event.GetEventObject()), m_list);
    if (path.empty()) return;
    const bool open = m_selection.Click(path, event.ControlDown(), event.ShiftDown(), m_visible);
    RestyleAllRows();
    FocusList();
    if (open) OpenLater(path);
}

void ConversationSidebar::OnRowRightClick(wxMouseEvent& event) {
    if (RowPartOf(event) == SidebarRowPart::SelectionBar) return;
    const std::string path = RowPathOfWindow(dynamic_cast<wxWindow*>(event.GetEventObject()), m_list);
    if (path.empty()) return;
    if (!m_selection.Contains(path)) {
        m_selection.SelectOnly(path);
        RestyleAllRows();
    }
    FocusList();
    m_list->CallAfter([this, path] { ShowChatMenuFor(path); });
}

void ConversationSidebar::OnRowActionsClick(wxMouseEvent& event) {
    OnRowRightClick(event);
}

void ConversationSidebar::ShowChatMenuFor(const std::string& path) {
    const std::vector<std::string> paths = m_selection.MenuPaths(path);
    if (!paths.empty() && m_callbacks.showChatContextMenu) m_callbacks.showChatContextMenu(paths, m_root);
}

void ConversationSidebar::OnHeaderClick(const std::string& projectKey) {
    ToggleProjectCollapse(projectKey, !m_searchText.empty(), m_collapsed, m_tempExpanded);
    if (m_callbacks.collapsedProjectsChanged)
        m_callbacks.collapsedProjectsChanged(
            std::vector<std::string>(m_collapsed.begin(), m_collapsed.end()));
    Refresh(m_currentPath);
}

void ConversationSidebar::SelectVisiblePath(const std::string& path, bool open) {
    if (path.empty() || std::find(m_visible.begin(), m_visible.end(), path) == m_visible.end()) {
        Bell();
        return;
    }
    m_selection.SelectOnly(path);
    RestyleAllRows();
    ScrollRowIntoView(path);
    FocusList();
    if (open) OpenLater(path);
}

void ConversationSidebar::MoveSelection(int delta, bool open) {
    const SidebarMove move = delta > 0   ? SidebarMove::Down
                             : delta < 0 ? SidebarMove::Up
                                         : SidebarMove::Current;
    SelectVisiblePath(SidebarMoveTarget(move, m_visible, m_selection, m_currentPath), open);
}

void ConversationSidebar::SelectRange(const std::string& anchor, const std::string& path) {
    m_selection.SelectRange(anchor, path, m_visible);
}

void ConversationSidebar::ScrollRowIntoView(const std::string& path) {
    FinishListLayout();
    auto found = m_rows.find(path);
    if (found == m_rows.end() || !found->second.panel->IsShown()) return;
    int unitX = 0, unitY = 0;
    m_list->GetScrollPixelsPerUnit(&unitX, &unitY);
    if (unitY <= 0) return;
    int startX = 0, startY = 0;
    m_list->GetViewStart(&startX, &startY);
    const int height = m_list->GetClientSize().GetHeight();
    const wxRect rect = found->second.panel->GetRect();
    const int top = m_list->CalcUnscrolledPosition(rect.GetPosition()).y;
    const int rowHeight = rect.GetHeight();
    const int newStart = ScrollStartToShowRow(startY, unitY, height, top, rowHeight);
    if (newStart != startY) m_list->Scroll(-1, newStart);
}
