#pragma once

// The conversation list beside the transcript. A plain object (not a
// window): its first member is its root panel, which the window places and
// shows or hides. Under it: "+ New Chat", "+ New Window", the search box,
// the scrolling list of project headers, date headers and rows, the
// "Archived" button and the resize grip. The list is data (the last built
// SidebarListModel and the place of each of its lines); only the lines in
// view and a margin around it have windows, one window per line that paints
// itself, kept in maps by path or key while they stay in that range and
// handed to other lines as the list scrolls. A native window costs the
// toolkit time to make and more to take down, growing with every window on
// the screen: thousands of conversations cost what a screenful does. The
// grouping, times, search, colour and geometry rules are the headless
// functions of library/conversation_sidebar_logic.h. GUI thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <wx/colour.h>
#include <wx/datetime.h>
#include <wx/font.h>
#include <wx/panel.h>

#include "app/theme_data.h"
#include "library/conversation_header_index.h"
#include "library/conversation_scan.h"
#include "library/conversation_sidebar_logic.h"

class UiServices;
class wxButton;
class wxKeyEvent;
class wxMouseEvent;
class wxPaintEvent;
class wxScrolledWindow;
class wxTextCtrl;
class wxWindow;

// Every text of the sidebar: the teletype family, "Cascadia Mono" where it
// is installed, else the fallback of widgets/mono_font.h.
wxFont SidebarFont(int points, int weight);

// The fonts rows and headers paint with and the heights they give, made
// once per sidebar and shared by its list; no row or header sets a font or
// a colour of its own, so the toolkit styles nothing per line.
struct SidebarListFonts {
    wxFont chevron;
    wxFont title;
    wxFont time;
    wxFont tag;
    wxFont actions;
    wxFont header;  // the project header's caret and name
    wxFont badge;
    wxFont dateHeader;
    int titleHeight = 0;
    int timeHeight = 0;
    int rowHeight = kSidebarRowMinHeight;
    int headerTextHeight = 0;
    int headerHeight = 0;
};

// One conversation row, painted by one window: the selection bar, the
// chevron box, the title cut to the width, the time, the project tag and
// the "..." of the actions. Its colours are kept here, not set on the
// window, and its tooltip follows the part under the pointer. The window's
// name is the path of the conversation it shows now.
class SidebarRow : public wxWindow {
public:
    SidebarRow(wxWindow* parent, const std::string& path, const SidebarListFonts& fonts);
    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

    void SetPath(const std::string& path);
    void SetTitle(const wxString& title);
    void SetTimeText(const wxString& time);
    // The full project name; shortened past 15 characters; empty: no tag.
    void SetProjectName(const wxString& name);
    // Repaints only when they changed.
    void SetColours(const SidebarRowColours& colours);

    const wxString& Title() const { return m_title; }
    const wxString& TimeText() const { return m_time; }
    const wxString& TagText() const { return m_tagText; }
    const wxString& ProjectName() const { return m_projectName; }
    const SidebarRowColours& Colours() const { return m_colours; }
    // In the row's own pixels, as painted at its present size.
    SidebarRowGeometry Geometry() const;
    SidebarRowPart PartAt(const wxPoint& point) const;
    // What the pointer at `point` is told: the full title, the project name
    // over the tag, "Conversation actions" over the "...".
    wxString ToolTipAt(const wxPoint& point) const;

private:
    void OnPaint(wxPaintEvent& event);
    void OnMotion(wxMouseEvent& event);
    int TextWidth(const wxString& text, const wxFont& font) const;

    const SidebarListFonts& m_fonts;
    wxString m_title;
    wxString m_time;
    wxString m_projectName;
    wxString m_tagText;
    int m_timeWidth = -1;  // measured when first needed
    // The title as cut for the width it was last painted at.
    wxString m_shownTitle;
    int m_shownTitleWidth = -1;
    int m_tagWidth = 0;  // 0: no tag
    SidebarRowColours m_colours;
};

// A project header, painted by one window: the caret (folded or open), the
// display name and the count in a rounded badge (none for 0).
class SidebarProjectHeader : public wxWindow {
public:
    SidebarProjectHeader(wxWindow* parent, const SidebarListFonts& fonts);
    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

    // The project key of the group it heads now (clicks and drops go there).
    void SetKey(const std::string& key) { m_key = key; }
    const std::string& Key() const { return m_key; }
    void SetContent(const wxString& name, int count, bool collapsed);
    // `fill` is the header's background; repaints only on a change.
    void SetColours(const wxColour& fill, const wxColour& caret, const wxColour& name,
                    const wxColour& badgeFill, const wxColour& badgeText);
    const wxString& Name() const { return m_name; }
    int Count() const { return m_count; }
    bool Collapsed() const { return m_collapsed; }
    const wxColour& Fill() const { return m_fill; }
    SidebarHeaderGeometry Geometry() const;

private:
    void OnPaint(wxPaintEvent& event);
    wxString Caret() const;

    const SidebarListFonts& m_fonts;
    std::string m_key;
    wxString m_name;
    int m_count = 0;
    bool m_collapsed = false;
    int m_caretWidth = -1;  // measured when first needed
    int m_nameWidth = -1;
    wxColour m_fill, m_caret, m_nameColour, m_badgeFill, m_badgeText;
};

// A date header ("TODAY" and so on), painted by one window.
class SidebarDateHeader : public wxWindow {
public:
    SidebarDateHeader(wxWindow* parent, const SidebarListFonts& fonts);
    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

    void SetTitle(const wxString& title);
    void SetColours(const wxColour& fill, const wxColour& text);
    const wxString& Title() const { return m_title; }
    const wxColour& Fill() const { return m_fill; }

private:
    void OnPaint(wxPaintEvent& event);

    const SidebarListFonts& m_fonts;
    wxString m_title;
    wxColour m_fill, m_text;
};

class ConversationSidebar {
public:
    using ConversationEntry = ::ConversationEntry;

    struct Callbacks {
        std::function<void(const std::string&)> openConversation;
        std::function<void()> newChat;
        std::function<void()> newWindow;
        std::function<void(const std::vector<std::string>&)> deleteConversations;
        std::function<bool()> isBusy;
        std::function<void(int)> sidebarWidthChanged;
        std::function<void(const std::vector<std::string>&)> collapsedProjectsChanged;
        std::function<void(const std::vector<std::string>&, wxWindow*)> showChatContextMenu;
        std::function<void(const std::string&, wxWindow*)> showProjectHeaderContextMenu;
        std::function<void(const std::vector<std::string>&, const std::string&)> moveChatsToProject;
    };

    struct RowWidgets {
        SidebarRow* panel = nullptr;  // the whole row
        std::string path;
        std::string titleText;
        std::string searchKey;  // the title lower-cased per character
        std::string timeText;
        wxDateTime updated;
        bool hasUpdatedAt = false;
        std::string projectId;
        std::string projectName;
        bool pinned = false;
        bool archived = false;
        std::string dateGroup;
        std::string projectKey;
        // The colours last applied; the same again repaints nothing.
        bool styled = false;
        SidebarRowColours colours;
    };

    struct HeaderWidgets {
        SidebarProjectHeader* panel = nullptr;  // the whole header
        std::string projectKey;
        std::string displayName;
        int count = 0;
        bool collapsed = false;
    };

    struct DateHeaderWidgets {
        SidebarDateHeader* panel = nullptr;  // the whole header
        std::string compositeKey;
        std::string projectKey;
        std::string dateGroup;
        std::string title;
    };

    // What a window test reads of the list: one item per line it holds
    // (those under a folded project are out of it), in display order;
    // `window` is null for a line that has none (out of view).
    struct ListItem {
        enum class Kind { ProjectHeader, DateHeader, Row };
        Kind kind = Kind::Row;
        std::string key;   // project key, composite key or path
        std::string text;  // header name, date title or row title
        bool shown = false;
        bool selected = false;
        bool current = false;  // rows: the window's open conversation
        int count = 0;         // project headers: the badge's count
        wxWindow* window = nullptr;
    };

    // `ui` rings the bell; it outlives the sidebar.
    ConversationSidebar(wxWindow* parent, const ThemeData& theme, const Callbacks& callbacks,
                        const std::vector<std::string>& collapsedProjectIds, UiServices& ui);
    ~ConversationSidebar();
    ConversationSidebar(const ConversationSidebar&) = delete;
    ConversationSidebar& operator=(const ConversationSidebar&) = delete;

    // Rescans the conversation folder and lays the list out again, reusing
    // what exists; `selectPath` is the window's open conversation.
    void Refresh(const std::string& selectPath);
    // The same, once the list has painted for the first time: a window
    // shows before its conversations are read. A refresh before then
    // stands for it.
    void RefreshAfterFirstPaint(const std::string& selectPath);
    void ApplyTheme(const ThemeData& theme);
    void ClearSelection();
    // Sorted byte-wise.
    std::vector<std::string> SelectedPaths() const;
    bool ShowsArchive() const { return m_archivedView; }
    // The pinned flag of the last scan; a path it does not know is not
    // pinned.
    bool IsPinned(const std::string& path) const;
    // Every conversation file of the conversations folder, newest first,
    // through this sidebar's header cache.
    void ScanConversations(std::vector<ConversationEntry>& out);
    void ForgetCachedEntries(const std::vector<std::string>& paths);

    // For window tests and benchmarks.
    std::vector<ListItem> ListItems() const;
    // Rows, project headers and date headers made so far (windows handed
    // from one line to another are not made again).
    size_t WidgetsCreated() const { return m_widgetsCreated; }
    // Refreshes run (each one a scan of the folder, or a read of the index
    // the last scan left).
    size_t Refreshes() const { return m_refreshes; }
    // The list came from the index and the folder's check has not landed.
    bool IndexCheckPending() const { return m_checkPending; }
    wxScrolledWindow* ListWindow() const { return m_list; }
    wxTextCtrl* SearchBox() const { return m_search; }
    wxButton* NewChatButton() const { return m_newChatButton; }
    wxButton* NewWindowButton() const { return m_newWindowButton; }
    wxButton* ArchivedButton() const { return m_archivedButton; }
    wxPanel* ResizeGrip() const { return m_resizeGrip; }
    // The line's window and what it shows; null when the line has none.
    const RowWidgets* FindRow(const std::string& path) const;
    const HeaderWidgets* FindProjectHeader(const std::string& projectKey) const;
    const DateHeaderWidgets* FindDateHeader(const std::string& compositeKey) const;

    wxPanel* m_root = nullptr;

private:
    friend class HeaderDropTarget;

    // Construction, theme and grip (conversation_sidebar.cpp).
    void BuildWidgets(wxWindow* parent);
    void OnGripDown(wxMouseEvent& event);
    void OnGripMotion(wxMouseEvent& event);
    void OnGripUp(wxMouseEvent& event);
    void Bell();

    // Rows and headers (conversation_sidebar_rows.cpp).
    // `now` is the refresh's one time for every row's time text. A window
    // comes from the pool of its kind when one waits there.
    RowWidgets MakeRow(const ConversationEntry& entry, const wxDateTime& now);
    void UpdateRow(RowWidgets& row, const ConversationEntry& entry, const wxDateTime& now);
    HeaderWidgets MakeProjectHeader(const std::string& projectKey, const std::string& displayName, int count,
                                    bool collapsed);
    void UpdateProjectHeader(HeaderWidgets& header, const std::string& displayName, int count,
                             bool collapsed);
    DateHeaderWidgets MakeDateHeader(const std::string& projectKey, const std::string& dateGroup,
                                     const std::string& title);
    void ApplyRowStyle(RowWidgets& row, bool hovered);
    void RestyleAllRows();
    // The list's fonts are made and measured when its first line needs them:
    // a start with no conversation shows none, and loading them is not free.
    void EnsureListFonts();
    void StyleProjectHeader(HeaderWidgets& header, const wxColour& fill);
    wxColour RowBackground(const std::string& path) const;
    RowWidgets* RowOfWindow(wxWindow* window);
    // The part of its row a mouse event on a row window hit.
    static SidebarRowPart RowPartOf(const wxMouseEvent& event);
    void OnRowEnter(wxMouseEvent& event);
    void OnRowLeave(wxMouseEvent& event);

    // The list (conversation_sidebar_list.cpp).
    void UpdateArchivedHeader();
    void OnArchivedClick();
    void ToggleArchivedView();
    void ApplySearchFilter();
    void ShowSearchPlaceholder();
    void HideSearchPlaceholder();
    void ClearSearch();
    void OnSearchKey(wxKeyEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnRowClick(wxMouseEvent& event);
    void OnRowRightClick(wxMouseEvent& event);
    void OnRowActionsClick(wxMouseEvent& event);
    void OnHeaderClick(const std::string& projectKey);
    void ShowChatMenuFor(const std::string& path);
    void SelectVisiblePath(const std::string& path, bool open);
    void MoveSelection(int delta, bool open);
    void SelectRange(const std::string& anchor, const std::string& path);
    void ScrollRowIntoView(const std::string& path);
    // False when the index is missing, bad or older than the folder.
    bool ListFromIndex(std::vector<ConversationEntry>& out);
    void OnIndexChecked(size_t generation, ConversationCheckResult result);
    // Lays out a listing as a refresh does, selection and scroll kept.
    void ApplyScanned(std::vector<ConversationEntry> scanned, const std::string& selectPath);
    void OnFirstListPaint(wxPaintEvent& event);
    // Places every shown line of m_model one under another and sizes the
    // list for them; then SyncWindows.
    void LayOutList();
    // Gives windows to the lines in view and the margin, takes them from
    // the lines that left it, and puts each where its line is; during a
    // scroll, with the view start `scrollDy` pixels from where it stands.
    void SyncWindows(int scrollDy = 0);
    // To the top while the list changes under it (LayOutList follows).
    void ScrollToTopUnsynced();
    // Windows of keys the new list lacks go for good.
    void DropWindowsOfGoneKeys();
    void FreezeList();
    void ThawList();
    void Recycle(SidebarRow* row);
    void Recycle(SidebarProjectHeader* header);
    void Recycle(SidebarDateHeader* header);
    void FocusList();
    void OpenLater(const std::string& path);

    // Drag and drop (sidebar_drag_drop.cpp).
    void OnRowDragDown(wxMouseEvent& event);
    void OnRowDragMotion(wxMouseEvent& event);
    void OnRowDragUp(wxMouseEvent& event);
    void BeginChatDrag(const std::string& path, wxWindow* source);
    std::vector<std::string> DragPaths(const std::string& path) const;
    void SetHeaderDropHighlight(const std::string& projectKey, bool on);
    void DropOnHeader(const std::string& projectKey, const std::vector<std::string>& paths);

    wxPanel* m_content = nullptr;
    wxPanel* m_resizeGrip = nullptr;
    bool m_resizing = false;
    int m_resizeStartX = 0;
    int m_resizeStartWidth = 0;
    wxButton* m_newChatButton = nullptr;
    wxButton* m_newWindowButton = nullptr;
    wxTextCtrl* m_search = nullptr;
    bool m_searchPlaceholder = false;
    wxScrolledWindow* m_list = nullptr;
    wxButton* m_archivedButton = nullptr;
    Callbacks m_callbacks;
    // A copy: the application's theme may be replaced while the sidebar lives.
    ThemeData m_theme;
    UiServices& m_ui;
    std::string m_currentPath;
    std::string m_searchText;
    bool m_archivedView = false;
    size_t m_archivedCount = 0;
    SidebarSelection m_selection;  // the selected paths and the anchor
    // The last list laid out, filtered in place while a search goes on.
    SidebarListModel m_model;
    std::unordered_map<std::string, RowWidgets> m_rows;
    std::unordered_map<std::string, HeaderWidgets> m_projectHeaders;
    std::unordered_map<std::string, DateHeaderWidgets> m_dateHeaders;
    std::set<std::string> m_collapsed;
    std::set<std::string> m_tempExpanded;
    ConversationHeaderCache m_headerCache;
    bool m_dragArmed = false;
    int m_dragStartX = 0;
    int m_dragStartY = 0;
    std::string m_dragPath;
    SidebarListFonts m_listFonts;
    bool m_listFontsMeasured = false;
    std::unordered_set<std::string> m_pinnedPaths;  // of the last scan, every view
    size_t m_widgetsCreated = 0;
    size_t m_refreshes = 0;
    // The shown lines of m_model in display order: the item, its top in
    // the list's unscrolled pixels, its height and its left and right inset.
    struct ListLine {
        size_t item = 0;
        int top = 0;
        int height = 0;
        int inset = 0;
    };
    std::vector<ListLine> m_lines;
    int m_listHeight = 0;
    // Windows no line holds now, hidden, waiting for the next line.
    std::vector<SidebarRow*> m_freeRows;
    std::vector<SidebarProjectHeader*> m_freeProjectHeaders;
    std::vector<SidebarDateHeader*> m_freeDateHeaders;
    bool m_frozen = false;
    // RefreshAfterFirstPaint waits for the list's first paint.
    bool m_fillDeferred = false;
    std::string m_deferredPath;
    bool m_scrollUnsynced = false;
    // The first refresh lists from the index when the folder is as it
    // recorded; a check on a worker thread then reads the folder.
    bool m_indexTried = false;
    bool m_checkPending = false;
    size_t m_scanGeneration = 0;
    std::vector<std::string> m_forgottenWhileChecking;
    std::shared_ptr<ConversationSidebar*> m_self = std::make_shared<ConversationSidebar*>(this);
    ConversationIndexWorker m_indexWorker;
};
