// Filling the sidebar's list, the search, the archived view, clicks and
// keys.

#include <algorithm>
#include <unordered_set>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "app/app_folders.h"
#include "library/conversation_sidebar.h"
#include "library/sidebar_drag_drop.h"

namespace {

// Keeps the scrolling list in step with its data and turns clicks and keys into changes of
// selection, search or view. A refresh obtains entries from the index or a scan, ApplyScanned
// builds m_model from them, LayOutList turns the shown items into m_lines, and SyncWindows lends
// windows to the lines near the view. m_lines holds indexes into m_model.items, so whoever
// replaces or filters the model must call LayOutList before SyncWindows may run again. Input
// handlers change m_selection, m_searchText or the folded sets first and then restyle, lay out or
// refresh. Opening, deleting and chat menus are posted with CallAfter, so they run once the event
// handler has returned.
const char kSearchPlaceholder[] = "Search conversations...";

// Rows sit this far in from either side and below the line above them.
constexpr int kRowInset = 6;

}  // namespace

// wxWidgets counts nested freezes. The flag folds several calls into one Freeze, which the single
// Thaw in ThawList then balances.
void ConversationSidebar::FreezeList() {
    if (m_frozen) return;
    // Only when a window is made, moved, shown or hidden.
    m_list->Freeze();
    m_frozen = true;
}

// SyncWindows calls this at its end. A freeze begun in DropWindowsOfGoneKeys or Recycle lasts
// until then, so a path that freezes the list has to reach a full SyncWindows or the list stops
// repainting.
void ConversationSidebar::ThawList() {
    if (!m_frozen) return;
    m_frozen = false;
    m_list->Thaw();
}

// The window stays a hidden child of the list and is not destroyed. The caller must erase its map
// entry as well, otherwise the old line and the next user of the pool would share one window.
void ConversationSidebar::Recycle(SidebarRow* row) {
    FreezeList();
    row->Hide();
    m_freeRows.push_back(row);
}

void ConversationSidebar::Recycle(SidebarProjectHeader* header) {
    FreezeList();
    header->Hide();
    m_freeProjectHeaders.push_back(header);
}

void ConversationSidebar::Recycle(SidebarDateHeader* header) {
    FreezeList();
    header->Hide();
    m_freeDateHeaders.push_back(header);
}

// Compares the window maps with the new model by key. An item that is folded away or filtered out
// still counts as live here; its window is handed to the pool later, by SyncWindows.
void ConversationSidebar::DropWindowsOfGoneKeys() {
    if (m_rows.empty() && m_projectHeaders.empty() && m_dateHeaders.empty()) return;
    // The windows are few (those in view); the list is walked once.
    std::unordered_set<std::string> live[3];  // by SidebarItemKind
    for (const SidebarListItem& item : m_model.items) {
        const bool windowed = item.kind == SidebarItemKind::Row ? m_rows.count(item.key) != 0
                              : item.kind == SidebarItemKind::ProjectHeader
                                  ? m_projectHeaders.count(item.key) != 0
                                  : m_dateHeaders.count(item.key) != 0;
        // Just the keys that have a window are copied, so the sets stay as small as the maps
        // however long the list is.
        if (windowed) live[static_cast<int>(item.kind)].insert(item.key);
    }
    // Windows are gathered first and destroyed after the maps have let go of them, so no map entry
    // points to a destroyed window, and nothing is frozen when there is nothing to drop.
    std::vector<wxWindow*> doomed;
    auto drop = [&doomed](auto& windows, const std::unordered_set<std::string>& kept) {
        for (auto it = windows.begin(); it != windows.end();) {
            if (kept.count(it->first)) {
                ++it;
                continue;
            }
            doomed.push_back(it->second.panel);
            it = windows.erase(it);
        }
    };
    drop(m_projectHeaders, live[static_cast<int>(SidebarItemKind::ProjectHeader)]);
    drop(m_dateHeaders, live[static_cast<int>(SidebarItemKind::DateHeader)]);
    drop(m_rows, live[static_cast<int>(SidebarItemKind::Row)]);
    if (doomed.empty()) return;
    FreezeList();
    for (wxWindow* window : doomed) window->Destroy();
}

// Rebuilds m_lines from the model, top to bottom. With a project header of 30 pixels, a date
// header of 24 and rows of 40, the tops are 0, 30, 60 and 106: each row first adds its gap of 6 to
// y. The list height is then 146, with no gap after the last row.
void ConversationSidebar::LayOutList() {
    // Lines one under another, rows 6 pixels in and apart, headers full
    // width.
    m_lines.clear();
    if (!m_model.items.empty()) EnsureListFonts();
    int y = 0;
    for (size_t i = 0; i < m_model.items.size(); ++i) {
        const SidebarListItem& item = m_model.items[i];
        // For a project header, collapsed says that its group is folded, and the header itself
        // must stay to be clicked open. For date headers and rows the same flag means they lie in
        // a folded group and take no room.
        if (!item.shown || (item.kind != SidebarItemKind::ProjectHeader && item.collapsed)) continue;
        ListLine line;
        line.item = i;
        switch (item.kind) {
            case SidebarItemKind::ProjectHeader:
                line.height = m_listFonts.headerHeight;
                break;
            case SidebarItemKind::DateHeader:
                line.height = kDateHeaderHeight;
                break;
            case SidebarItemKind::Row:
                y += kRowInset;
                line.height = m_listFonts.rowHeight;
                line.inset = kRowInset;
                break;
        }
        line.top = y;
        y += line.height;
        m_lines.push_back(line);
    }
    m_listHeight = y;
    const wxSize client = m_list->GetClientSize();
    // The virtual width follows the client width, so there is nothing to scroll sideways. An
    // unchanged size is not set again.
    if (m_list->GetVirtualSize() != wxSize(client.GetWidth(), y))
        m_list->SetVirtualSize(client.GetWidth(), y);
    SyncWindows();
}

// Between a change of m_model and LayOutList, m_lines still holds indexes into the former items.
// The flag makes a SyncWindows set off by this scroll return at once, before it could use them.
void ConversationSidebar::ScrollToTopUnsynced() {
    // The lines are placed anew right after.
    m_scrollUnsynced = true;
    m_list->Scroll(0, 0);
    m_scrollUnsynced = false;
}

// Needs m_lines to match m_model. It works in three steps: find the lines in range, release the
// windows of lines outside it, then find or make a window for each line in range and place it.
void ConversationSidebar::SyncWindows(int scrollDy) {
    if (m_scrollUnsynced) return;
    const wxSize client = m_list->GetClientSize();
    int originX = 0, originY = 0;
    // Gives the place of the list's top in client coordinates: scrolled down by 1000 pixels,
    // originY is -1000. scrollDy is added for a scroll the list has not carried out yet.
    m_list->CalcScrolledPosition(0, 0, &originX, &originY);
    originY += scrollDy;
    // Half a screen either side: a wheel turn or a key press scrolls into
    // lines that have their windows already.
    const int margin = std::max(client.GetHeight() / 2, 200);
    // Both bounds are in unscrolled list pixels, as the tops in m_lines are. With originY -1000
    // and a client height of 600 the margin is 300 and the range 700 to 1900. With a height of 300
    // the margin is held at 200.
    const int from = -originY - margin;
    const int to = -originY + client.GetHeight() + margin;
    // The lines are sorted and do not overlap, so both ends can be found by binary search. A line
    // that ends exactly at from, or begins exactly at to, is outside the range.
    auto first = std::partition_point(m_lines.begin(), m_lines.end(), [from](const ListLine& line) {
        return line.top + line.height <= from;
    });
    auto last =
        std::partition_point(first, m_lines.end(), [to](const ListLine& line) { return line.top < to; });

    std::unordered_set<std::string> wanted[3];  // by SidebarItemKind
    for (auto it = first; it != last; ++it) {
        const SidebarListItem& item = m_model.items[it->item];
        wanted[static_cast<int>(item.kind)].insert(item.key);
    }
    // Lines that left the range hand their windows on.
    auto release = [this](auto& windows, const std::unordered_set<std::string>& kept) {
        for (auto it = windows.begin(); it != windows.end();) {
            if (kept.count(it->first)) {
                ++it;
                continue;
            }
            Recycle(it->second.panel);
            it = windows.erase(it);
        }
    };
    // All three kinds are released before any line below asks for a window, so that a line
    // scrolling in can take over the window of one that has just scrolled out.
    release(m_projectHeaders, wanted[static_cast<int>(SidebarItemKind::ProjectHeader)]);
    release(m_dateHeaders, wanted[static_cast<int>(SidebarItemKind::DateHeader)]);
    release(m_rows, wanted[static_cast<int>(SidebarItemKind::Row)]);

    const wxDateTime now = wxDateTime::Now();
    for (auto it = first; it != last; ++it) {
        const SidebarListItem& item = m_model.items[it->item];
        wxWindow* window = nullptr;
        switch (item.kind) {
            case SidebarItemKind::ProjectHeader: {
                // A line that already has a window keeps it, looked up by key. Its content is
                // still updated, because the model may have changed since the window was filled.
                auto found = m_projectHeaders.find(item.key);
                if (found == m_projectHeaders.end())
                    found = m_projectHeaders
                                .emplace(item.key,
                                         MakeProjectHeader(item.key, item.title, item.count, item.collapsed))
                                .first;
                else
                    UpdateProjectHeader(found->second, item.title, item.count, item.collapsed);
                window = found->second.panel;
                break;
            }
            case SidebarItemKind::DateHeader: {
                auto found = m_dateHeaders.find(item.key);
                if (found == m_dateHeaders.end()) {
                    found =
                        m_dateHeaders
                            .emplace(item.key, MakeDateHeader(item.projectKey, item.dateGroupKey, item.title))
                            .first;
                } else if (found->second.title != item.title) {
                    // The stored title is what the next pass compares with, so it has to change
                    // together with the window's text.
                    found->second.title = item.title;
                    found->second.panel->SetTitle(wxString::FromUTF8(item.title));
                }
                window = found->second.panel;
                break;
            }
            case SidebarItemKind::Row: {
                const ConversationEntry& entry = m_model.entries[item.entry];
                auto found = m_rows.find(item.key);
                if (found == m_rows.end())
                    found = m_rows.emplace(item.key, MakeRow(entry, now)).first;
                else
                    UpdateRow(found->second, entry, now);
                RowWidgets& row = found->second;
                // The group keys come from the list item, not from the entry passed to MakeRow and
                // UpdateRow, so they are set here for new and existing rows alike.
                row.projectKey = item.projectKey;
                row.dateGroup = item.dateGroupKey;
                window = row.panel;
                break;
            }
        }
        // The inset is taken off both sides: in a client width of 260, a row starts at 6 and is
        // 248 wide. The width stops at 0 when the list is narrower than the two insets.
        const wxRect rect(originX + it->inset, originY + it->top,
                          std::max(client.GetWidth() - 2 * it->inset, 0), it->height);
        // Shown first: the toolkit sizes no hidden window.
        if (!window->IsShown()) {
            FreezeList();
            window->Show();
        }
        // A window already in place is left alone, so a pass that changes no position or
        // visibility does not freeze the list.
        if (window->GetRect() != rect) {
            FreezeList();
            window->SetSize(rect);
        }
    }
    ThawList();
}

// Calling this again while the paint is awaited replaces the path to select but binds no second
// handler.
void ConversationSidebar::RefreshAfterFirstPaint(const std::string& selectPath) {
    if (!m_list) return;
    m_deferredPath = selectPath;
    if (m_fillDeferred) return;
    m_fillDeferred = true;
    // The first paint shows the window without its rows; the scan and the
    // rows follow at once, unless a refresh came first.
    m_list->Bind(wxEVT_PAINT, &ConversationSidebar::OnFirstListPaint, this);
}

// Skip lets the list's normal paint handling go on. The handler then removes itself, since it is
// needed for one paint.
void ConversationSidebar::OnFirstListPaint(wxPaintEvent& event) {
    event.Skip();
    m_list->Unbind(wxEVT_PAINT, &ConversationSidebar::OnFirstListPaint, this);
    // The refresh is posted because it makes and moves windows, which does not belong inside a
    // paint handler. The flag is tested when the call runs: a Refresh in between has cleared it,
    // and the list is not read twice.
    m_list->CallAfter([this] {
        if (m_fillDeferred) Refresh(m_deferredPath);
    });
}

// Raising the generation makes the result of an index check still in progress stale, so it cannot
// replace the newer listing made here.
void ConversationSidebar::Refresh(const std::string& selectPath) {
    if (!m_list) return;
    ++m_refreshes;
    ++m_scanGeneration;  // a check still running is older than this
    m_checkPending = false;
    m_fillDeferred = false;
    std::vector<ConversationEntry> scanned;
    // ListFromIndex sets m_indexTried whatever its outcome, so the index is tried by the first
    // refresh and later ones scan the folder.
    if (m_indexTried || !ListFromIndex(scanned)) ScanConversations(scanned);
    ApplyScanned(std::move(scanned), selectPath);
}

// There are three outcomes. An index that cannot be read or parsed gives false. One whose folder
// stamp differs also gives false, but its records become the header cache for the scan that
// follows. A matching one fills out, starts the background check and gives true.
bool ConversationSidebar::ListFromIndex(std::vector<ConversationEntry>& out) {
    m_indexTried = true;
    const std::string folder = GetConversationsDir();
    const FolderStamp stamp = StampOfFolder(folder);
    std::string bytes;
    FolderStamp recorded;
    if (!ReadConversationIndexFile(ConversationIndexPath(folder), bytes) ||
        !ParseConversationIndexEntries(bytes, folder, recorded, out))
        return false;
    if (recorded != stamp) {
        // The folder changed since: the plain scan, opening only the files
        // whose time or size moved.
        out.clear();
        ConversationIndex index;
        if (ParseConversationIndex(bytes, folder, index)) m_headerCache = std::move(index.records);
        return false;
    }
    // Files rewritten in place leave the folder's time: the check reads
    // the folder as the plain scan does and its result replaces this.
    m_checkPending = true;
    m_forgottenWhileChecking.clear();
    const size_t generation = m_scanGeneration;
    // The closure shares ownership of the holder, not of the sidebar, so the holder can still be
    // read when the sidebar is gone. A null pointer in it means there is nobody to tell.
    std::shared_ptr<ConversationSidebar*> self = m_self;
    m_indexWorker.StartCheck(folder, std::move(bytes), [self, generation](ConversationCheckResult result) {
        // This runs on the worker thread and must not touch the sidebar; the application's
        // CallAfter carries the result to the GUI thread. CallAfter copies its functor, so the
        // result travels behind a shared pointer and its entries are not copied along.
        auto shared = std::make_shared<ConversationCheckResult>(std::move(result));
        if (wxAppConsole* app = wxAppConsole::GetInstance())
            app->CallAfter([self, generation, shared] {
                if (*self) (*self)->OnIndexChecked(generation, std::move(*shared));
            });
    });
    return true;
}

// A check started in generation 1 is ignored if a refresh has raised the count to 2 meanwhile.
void ConversationSidebar::OnIndexChecked(size_t generation, ConversationCheckResult result) {
    if (generation != m_scanGeneration || !m_checkPending) return;
    m_checkPending = false;
    m_headerCache = std::move(result.cache);
    // The worker built its cache without knowing which paths were forgotten while it ran, so these
    // are taken out again before the cache is used.
    for (const std::string& path : m_forgottenWhileChecking) m_headerCache.erase(path);
    m_forgottenWhileChecking.clear();
    // When the folder matched the index the list stands as it is and just the cache is taken over.
    // Otherwise passing m_currentPath counts as an unchanged path, so the scroll position is kept
    // outside a search.
    if (!result.sameAsIndex) ApplyScanned(std::move(result.entries), m_currentPath);
}

void ConversationSidebar::ApplyScanned(std::vector<ConversationEntry> scanned,
                                       const std::string& selectPath) {
    // Read before the layout changes, in scroll units, so that the position can be restored at the
    // end.
    const wxPoint viewStart = m_list->GetViewStart();
    const bool samePath = m_currentPath == selectPath;
    m_currentPath = selectPath;

    // Taken from the whole scan, before the entries are moved into BuildSidebarList, so IsPinned
    // also answers for conversations of the view not on show.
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
    m_model = BuildSidebarList(std::move(scanned), request, wxDateTime::Now());
    // The builder may settle on another view or another set of temporarily open projects than
    // requested. Its answer is written back before the button is updated, so the button and the
    // next request agree with the list.
    m_archivedCount = m_model.archivedCount;
    m_archivedView = m_model.archivedView;
    m_tempExpanded = m_model.tempExpanded;
    UpdateArchivedHeader();

    // Selected paths that have no entry in the new model are dropped, so a later delete or menu
    // does not act on conversations the list no longer holds.
    if (!m_selection.Empty()) {
        std::vector<std::string> keptPaths;
        keptPaths.reserve(m_model.entries.size());
        for (const ConversationEntry& entry : m_model.entries) keptPaths.push_back(entry.path);
        m_selection.KeepOnly(keptPaths);
    }

    DropWindowsOfGoneKeys();
    if (!m_searchText.empty()) ScrollToTopUnsynced();
    LayOutList();
    // Each line's colours follow the selection and the open conversation.
    RestyleAllRows();

    // A newly opened conversation is brought into view. With the same path and no search the old
    // position returns, where -1 leaves the horizontal one alone. With the same path during a
    // search the list stays at the top. Both scrolls are posted, to run after the current event.
    if (!samePath && !m_currentPath.empty()) {
        const std::string path = m_currentPath;
        m_list->CallAfter([this, path] { ScrollRowIntoView(path); });
    } else if (m_searchText.empty()) {
        m_list->CallAfter([this, viewStart] { m_list->Scroll(-1, viewStart.y); });
    }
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

// The view is switched before ClearSearch because that refreshes by itself when a search was
// active, and must then already list the new view. The selection goes too, since its paths belong
// to the view being left.
void ConversationSidebar::ToggleArchivedView() {
    m_archivedView = !m_archivedView;
    ClearSelection();
    ClearSearch();
    Refresh(m_currentPath);
}

// The hint is real text in the box, so m_searchPlaceholder has to tell it from something typed.
// ChangeValue sends no text event, which keeps the hint from starting a search.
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
        // Emptied before the refresh, because ApplyScanned builds its request from m_searchText.
        m_searchText.clear();
        Refresh(m_currentPath);
    }
    if (wxWindow::FindFocus() != m_search) ShowSearchPlaceholder();
}

void ConversationSidebar::ApplySearchFilter() {
    // The hint text counts as an empty search. Typed text is lower-cased before it is compared and
    // stored.
    const std::string text =
        m_searchPlaceholder ? std::string() : LowerUtf8(m_search->GetValue().utf8_string());
    const std::string before = m_searchText;
    m_searchText = text;
    // A search that starts or ends lays the list out anew (every project
    // open while it lasts); one that goes on only filters.
    if (SearchActivityChanges(before, text)) {
        // Going from nothing to "ab", or from "ab" back to nothing, comes here. Going from "ab" to
        // "abc" filters the present model below without reading the folder again.
        Refresh(m_currentPath);
        return;
    }
    ApplySearchToList(m_model, m_searchText);
    if (!m_searchText.empty()) ScrollToTopUnsynced();
    LayOutList();
}

void ConversationSidebar::FocusList() {
    // Its rows were counted as focusable while they were being made; the
    // list itself takes the focus, not its first row.
    m_list->SetCanFocus(true);
    m_list->SetFocusIgnoringChildren();
}

// The callback may rebuild the list, including the row whose event is being handled, so it waits
// until that event is over. The path is captured by value, as the caller's string may be gone by
// then.
void ConversationSidebar::OpenLater(const std::string& path) {
    m_list->CallAfter([this, path] {
        if (m_callbacks.openConversation) m_callbacks.openConversation(path);
    });
}

// An arrow key or Enter that finds a target also moves the focus from the box to the list, through
// SelectVisiblePath. Keys without a meaning here are skipped so that the text box still receives
// them.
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

// The hook sees a key before the focused control does, so whatever is not decided here must be
// skipped or typing would stop working.
void ConversationSidebar::OnCharHook(wxKeyEvent& event) {
    wxWindow* focus = wxWindow::FindFocus();
    SidebarKeyState state;
    // With no focused window both casts give null and the state is false.
    state.focusInTextOrButton = dynamic_cast<wxTextCtrl*>(focus) || dynamic_cast<wxAnyButton*>(focus);
    state.archivedView = m_archivedView;
    state.hasSelection = !m_selection.Empty();
    const int key = event.GetKeyCode();
    // Only Delete asks the window whether it is busy.
    if (key == WXK_DELETE || key == WXK_NUMPAD_DELETE)
        state.busy = m_callbacks.isBusy && m_callbacks.isBusy();
    switch (DecideSidebarKey(key, event.ControlDown(), event.ShiftDown(), event.AltDown(), state)) {
        case SidebarKeyAction::FocusSearch:
            // The hint is removed first, so that SelectAll selects what was typed and not the
            // hint.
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
            // front and back need a non-empty list, so an empty one rings the bell instead.
            if (m_model.visiblePaths.empty()) {
                Bell();
                break;
            }
            SelectVisiblePath(key == WXK_HOME ? m_model.visiblePaths.front() : m_model.visiblePaths.back(),
                              false);
            break;
        case SidebarKeyAction::DeleteSelection: {
            // The paths are copied now: the posted call deletes what was selected when the key was
            // pressed, even if the selection changes before it runs.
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
    // The visible paths give the display order that a range click needs. Click updates the
    // selection and its result says whether the conversation should open as well.
    const bool open = m_selection.Click(path, event.ControlDown(), event.ShiftDown(), m_model.visiblePaths);
    RestyleAllRows();
    FocusList();
    if (open) OpenLater(path);
}

void ConversationSidebar::OnRowRightClick(wxMouseEvent& event) {
    if (RowPartOf(event) == SidebarRowPart::SelectionBar) return;
    const std::string path = RowPathOfWindow(dynamic_cast<wxWindow*>(event.GetEventObject()), m_list);
    if (path.empty()) return;
    // A right click inside the selection leaves it whole: with A and B selected, clicking B keeps
    // both. Clicking C selects C alone.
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
    // The paths are worked out when the menu is about to show, from the selection at that moment.
    // With none, no menu appears.
    const std::vector<std::string> paths = m_selection.MenuPaths(path);
    if (!paths.empty() && m_callbacks.showChatContextMenu) m_callbacks.showChatContextMenu(paths, m_root);
}

void ConversationSidebar::OnHeaderClick(const std::string& projectKey) {
    // Whether a search is on is passed along because projects opened during one are tracked in
    // m_tempExpanded, apart from the lasting m_collapsed. The callback receives the lasting set,
    // and the refresh then applies both.
    ToggleProjectCollapse(projectKey, !m_searchText.empty(), m_collapsed, m_tempExpanded);
    if (m_callbacks.collapsedProjectsChanged)
        m_callbacks.collapsedProjectsChanged(
            std::vector<std::string>(m_collapsed.begin(), m_collapsed.end()));
    Refresh(m_currentPath);
}

void ConversationSidebar::SelectVisiblePath(const std::string& path, bool open) {
    // Paths that are empty, folded away or filtered out end here with the bell, and the selection
    // stays as it was. MoveSelection relies on this when there is no row to move to.
    if (path.empty() || std::find(m_model.visiblePaths.begin(), m_model.visiblePaths.end(), path) ==
                            m_model.visiblePaths.end()) {
        Bell();
        return;
    }
    m_selection.SelectOnly(path);
    RestyleAllRows();
    ScrollRowIntoView(path);
    FocusList();
    if (open) OpenLater(path);
}

// Just the sign of delta counts, so 5 moves one step as 1 does. Zero keeps to the current row,
// which is how Enter opens it.
void ConversationSidebar::MoveSelection(int delta, bool open) {
    const SidebarMove move = delta > 0   ? SidebarMove::Down
                             : delta < 0 ? SidebarMove::Up
                                         : SidebarMove::Current;
    SelectVisiblePath(SidebarMoveTarget(move, m_model.visiblePaths, m_selection, m_currentPath), open);
}

// Changes the selection alone; the rows show it after RestyleAllRows.
void ConversationSidebar::SelectRange(const std::string& anchor, const std::string& path) {
    m_selection.SelectRange(anchor, path, m_model.visiblePaths);
}

// Searches the lines rather than the windows, so it also finds a row far outside the view that has
// no window. A row that is folded away or filtered out has no line, and nothing scrolls.
void ConversationSidebar::ScrollRowIntoView(const std::string& path) {
    auto line = std::find_if(m_lines.begin(), m_lines.end(), [this, &path](const ListLine& l) {
        const SidebarListItem& item = m_model.items[l.item];
        return item.kind == SidebarItemKind::Row && item.key == path;
    });
    if (line == m_lines.end()) return;
    int unitX = 0, unitY = 0;
    m_list->GetScrollPixelsPerUnit(&unitX, &unitY);
    // A unit of 0 means the list does not scroll vertically, and there is no step to convert
    // pixels with.
    if (unitY <= 0) return;
    int startX = 0, startY = 0;
    m_list->GetViewStart(&startX, &startY);
    const int height = m_list->GetClientSize().GetHeight();
    // The start is counted in scroll units while the line's top and height are in pixels: with a
    // unit of 10, a start of 30 is 300 pixels down.
    const int newStart = ScrollStartToShowRow(startY, unitY, height, line->top, line->height);
    if (newStart == startY) return;
    m_list->Scroll(-1, newStart);
}
