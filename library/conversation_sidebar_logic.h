#pragma once

// What the conversation sidebar decides, without a window: the order of
// project groups and date groups, the time texts, the title search, the
// selection rules of clicks and keys, the drag payload and the colours. The
// widget (conversation_sidebar.h) lays out what these give. Functions that
// depend on the time take "now", so tests pass a fixed one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <wx/colour.h>
#include <wx/datetime.h>
#include <wx/gdicmn.h>

#include "app/theme_data.h"
#include "library/conversation_scan.h"

// ---- Keys and texts ----

// Project key of the conversations without a project.
inline constexpr char kUnassignedProjectKey[] = "__unassigned__";
inline constexpr char kUnassignedProjectTitle[] = "Unassigned";
inline constexpr char kUnnamedProjectTitle[] = "(unnamed project)";
// Between the project key and the date group key of a date header.
inline constexpr char kDateHeaderKeySeparator = '\x1f';
// The one drag format for conversations, shared by every window.
inline constexpr char kChatPathsFormatName[] = "application/x-corvantis-chats";

// ---- Text ----

// Lower case per character of UTF-8 text, the same in every process locale;
// bytes that are not valid UTF-8 are kept as they are.
std::string LowerUtf8(const std::string& text);
// Number of characters (code points) of UTF-8 text.
size_t Utf8Length(const std::string& text);

// The search key of a title: its lower case.
inline std::string SearchKeyOfTitle(const std::string& title) {
    return LowerUtf8(title);
}
// An empty search matches everything; otherwise the lower-cased search text
// must occur in the search key as it stands.
bool SearchKeyMatches(const std::string& searchKey, const std::string& lowerSearchText);

// ---- Dates ----

// "pinned", "today", "yesterday", "previous7" or "older", by calendar days in
// local time. A time in the future is "today"; without "updated_at" (or with
// an invalid time) "older".
std::string ConversationDateGroup(const wxDateTime& updated, bool pinned, bool hasUpdatedAt,
                                  const wxDateTime& now);
std::string ConversationDateGroup(const wxDateTime& updated, bool pinned, bool hasUpdatedAt);
// "PINNED", "TODAY", "YESTERDAY", "PREVIOUS 7 DAYS"; any other key "OLDER".
std::string ConversationDateGroupTitle(const std::string& key);
// The date group keys in the order they are listed.
const std::vector<std::string>& ConversationDateGroupOrder();
// Whole calendar days from the local date of `from` to that of `to`
// (negative when `to` is earlier).
long CalendarDaysBetween(const wxDateTime& from, const wxDateTime& to);

// A row's time text: "Just now", "5 min ago", "3h ago", "Yesterday",
// "4 days ago", "2w ago", else "%b %d" in local time; "" when invalid.
std::string FormatRelativeTime(const wxDateTime& updated, const wxDateTime& now);
std::string FormatRelativeTime(const wxDateTime& updated);

// ---- Grouping and the list ----

struct SidebarProjectGroup {
    std::string key;              // the project id, or kUnassignedProjectKey
    std::string displayName;      // named after the group's newest conversation
    std::vector<size_t> entries;  // indices into the listed entries, scan order
};

// `a` before `b`: display names lower-cased and compared as bytes; the
// Unassigned group after every other.
bool CompareProjectGroups(const SidebarProjectGroup& a, const SidebarProjectGroup& b);
// Groups in listing order from entries in scan order.
std::vector<SidebarProjectGroup> GroupConversations(const std::vector<ConversationEntry>& entries);

inline std::string ProjectKeyOf(const std::string& projectId) {
    return projectId.empty() ? std::string(kUnassignedProjectKey) : projectId;
}
// The project id a header's key stands for: "" for the Unassigned group.
inline std::string ProjectIdOfKey(const std::string& projectKey) {
    return projectKey == kUnassignedProjectKey ? std::string() : projectKey;
}
inline std::string DateHeaderKey(const std::string& projectKey, const std::string& dateGroupKey) {
    return projectKey + kDateHeaderKeySeparator + dateGroupKey;
}

enum class SidebarItemKind { ProjectHeader, DateHeader, Row };

// One line of the list, in the order the widget places them.
struct SidebarListItem {
    SidebarItemKind kind = SidebarItemKind::Row;
    // Project headers: the project key; date headers: DateHeaderKey; rows:
    // the conversation path.
    std::string key;
    std::string projectKey;
    std::string dateGroupKey;  // date headers and rows
    // Project headers: the display name; date headers: the group title; rows:
    // the conversation title.
    std::string title;
    std::string searchKey;  // rows: the lower-cased title
    int count = 0;          // project headers: the rows of the group (the badge)
    // Project headers: the group is folded. Date headers and rows: they sit
    // under a folded header, so they are hidden and out of the layout.
    bool collapsed = false;
    // Shown after the search filter (never for collapsed date headers and rows).
    bool shown = true;
    size_t entry = 0;  // rows: index into SidebarListModel::entries
};

struct SidebarListRequest {
    std::string searchText;  // lower-cased; empty: no search
    bool archivedView = false;
    std::set<std::string> collapsed;     // project keys folded by the user
    std::set<std::string> tempExpanded;  // folded keys opened for the open conversation
    std::string currentPath;             // the window's open conversation
    bool currentPathChanged = false;     // the open conversation is not the one of the last list
};

struct SidebarListModel {
    std::vector<ConversationEntry> entries;  // the listed ones (archived view or not), scan order
    std::vector<SidebarListItem> items;
    std::vector<std::string> visiblePaths;  // rows shown, in list order
    size_t archivedCount = 0;               // archived among all scanned entries
    bool archivedView = false;              // false when nothing archived is left
    std::set<std::string> tempExpanded;     // as it stands after this list
    bool searchActive = false;
};

// The whole list from the scanned entries (newest first): archived ones only
// in the archived view, the others otherwise; one project header per group,
// one date header per non-empty date group, one row per entry; the search
// filter applied last.
SidebarListModel BuildSidebarList(const std::vector<ConversationEntry>& scanned,
                                  const SidebarListRequest& request, const wxDateTime& now);
SidebarListModel BuildSidebarList(std::vector<ConversationEntry>&& scanned, const SidebarListRequest& request,
                                  const wxDateTime& now);
// Filters the rows of a built list by a new search text without rebuilding:
// rows whose lower-cased title holds the text, headers of shown rows only;
// an empty text shows every row that is not folded away.
void ApplySearchToList(SidebarListModel& model, const std::string& lowerSearchText);
// The search starts or ends (the list is rebuilt then, not filtered).
inline bool SearchActivityChanges(const std::string& before, const std::string& after) {
    return before.empty() != after.empty();
}

// The "Archived" button in each view. In the normal view with nothing
// archived it is hidden and disabled and keeps its texts.
struct ArchivedButtonLook {
    bool shown = false;
    bool enabled = false;
    bool setTexts = false;
    std::string label;
    std::string tooltip;
};
ArchivedButtonLook ArchivedButtonFor(bool archivedView, size_t archivedCount);
// A click on the button switches views, except in the normal view with
// nothing archived.
inline bool ArchivedButtonSwitches(bool archivedView, size_t archivedCount) {
    return archivedView || archivedCount > 0;
}

// A click on a project header: during a search, on a temporarily expanded
// key, or on an expanded key it folds; otherwise it unfolds.
void ToggleProjectCollapse(const std::string& key, bool searchActive, std::set<std::string>& collapsed,
                           std::set<std::string>& tempExpanded);

// ---- Selection ----

// The selected rows and the anchor of Shift clicks.
class SidebarSelection {
public:
    bool Contains(const std::string& path) const { return m_selected.count(path) != 0; }
    bool Empty() const { return m_selected.empty(); }
    size_t Size() const { return m_selected.size(); }
    const std::string& Anchor() const { return m_anchor; }
    // The selected paths, sorted by bytes.
    std::vector<std::string> SortedPaths() const;

    // A left click released on a row. Ctrl toggles the row; Shift with an
    // anchor selects the visible range (nothing when either end is hidden);
    // otherwise only the row. True when the row should open (plain click,
    // and Shift without an anchor).
    bool Click(const std::string& path, bool ctrl, bool shift, const std::vector<std::string>& visible);
    // A right click or the "..." label: a row outside the selection becomes
    // the only one selected. Returns the paths the menu is for.
    std::vector<std::string> ContextClick(const std::string& path);
    // The paths the menu is for: the sorted selection when it holds `path`
    // and 2 or more rows, else `path`; an empty path gives the selection.
    std::vector<std::string> MenuPaths(const std::string& path) const;
    // The paths a drag from `path` carries: the sorted selection when it
    // holds `path`, else `path` alone; none for an empty path.
    std::vector<std::string> DragPaths(const std::string& path) const;

    void SelectOnly(const std::string& path);
    // False (nothing changes) when the anchor or the path is not visible.
    bool SelectRange(const std::string& anchor, const std::string& path,
                     const std::vector<std::string>& visible);
    void Clear();
    // Drops paths that are no longer listed; the anchor stays.
    void KeepOnly(const std::vector<std::string>& listedPaths);

private:
    std::set<std::string> m_selected;
    std::string m_anchor;
};

enum class SidebarMove { Up, Down, Current, Home, End };

// The visible path a key selects; "" when nothing can be selected (the
// bell). Up and Down go from the first selected visible row, else from the
// open conversation, else from the top or the bottom; Current (Enter) stays
// there, or takes the first row.
std::string SidebarMoveTarget(SidebarMove move, const std::vector<std::string>& visible,
                              const SidebarSelection& selection, const std::string& currentPath);

// What the sidebar does with a key its character hook sees.
enum class SidebarKeyAction {
    PassOn,
    FocusSearch,
    MoveUp,
    MoveDown,
    OpenSelection,
    LeaveArchivedView,
    ClearSelection,
    SelectFirst,
    SelectLast,
    DeleteSelection,
    Bell,
    ClearSearch,
};

struct SidebarKeyState {
    bool focusInTextOrButton = false;
    bool archivedView = false;
    bool hasSelection = false;
    bool busy = false;
};

// `keyCode` is a toolkit key code (WXK_*, or the letter's code).
SidebarKeyAction DecideSidebarKey(int keyCode, bool ctrl, bool shift, bool alt, const SidebarKeyState& state);

// What the search box's own key handler does (the hook passed the key on):
// Escape clears the search, Up and Down move, Enter opens; modifiers are
// not looked at.
SidebarKeyAction DecideSearchBoxKey(int keyCode);

// ---- Drag and drop ----

// A press that moved further than this is a drag, not a click.
inline bool DragThresholdPassed(int dx, int dy) {
    return dx * dx + dy * dy > 24;
}
// Paths joined by single line feeds, nothing after the last.
std::string JoinChatPathsPayload(const std::vector<std::string>& paths);
// Split at every line feed; empty pieces dropped, nothing else trimmed.
std::vector<std::string> SplitChatPathsPayload(const std::string& payload);

// ---- Sizes ----

inline constexpr int kSidebarMinWidth = 300;
inline constexpr int kSidebarMaxWidth = 600;
inline constexpr int kSidebarDefaultWidth = 360;
int ClampSidebarWidth(int width);
// The badge's width for a count: 28 below 10, 32 up to 99, 38 from 100.
int CountBadgeWidth(int count);
// The tag's width for a text `textWidth` pixels wide.
int ProjectTagWidth(int textWidth);
// The tag of a row: none without a project id, "Project" for an empty name.
std::string ProjectTagName(const std::string& projectId, const std::string& projectName);
// Names over 15 characters show their first 12 and "...".
std::string ProjectTagDisplayText(const std::string& name);

// ---- Row and header geometry ----

// Where a row paints its parts, in the row's own pixels: the selection bar
// at the left edge, the chevron box 10 pixels either side of it, the text
// column (the title 9 pixels down, the meta line 3 below it with the time
// at its left and the tag at its right), and the "..." at the right edge.
struct SidebarRowGeometry {
    wxRect selectionBar;
    wxRect chevronBox;
    wxRect title;  // the width the title may take
    wxRect time;
    wxRect tag;  // empty without a tag
    wxRect actions;
};

inline constexpr int kSidebarRowMinHeight = 66;
// The row's height for its title and time line heights.
int SidebarRowHeight(int titleHeight, int timeHeight);
// `tagWidth` 0: no tag.
SidebarRowGeometry LayOutSidebarRow(int width, int height, int titleHeight, int timeHeight, int timeWidth,
                                    int tagWidth);

// The part of a row under a point. The selection bar takes no clicks.
enum class SidebarRowPart { None, SelectionBar, Chevron, Body, Tag, Actions };
SidebarRowPart SidebarRowPartAt(const SidebarRowGeometry& geometry, int width, int height, int x, int y);

// A project header: the caret 14 pixels in, the name 7 past it, the badge 10
// from the right edge; each centred vertically.
struct SidebarHeaderGeometry {
    wxRect caret;
    wxRect name;
    wxRect badge;  // empty when the count is 0
};
int SidebarHeaderHeight(int caretHeight, int nameHeight);
SidebarHeaderGeometry LayOutSidebarHeader(int width, int height, int caretWidth, int caretHeight,
                                          int nameWidth, int nameHeight, int count);
// A date header's label starts 54 pixels in; the header is 24 high.
inline constexpr int kDateHeaderHeight = 24;
inline constexpr int kDateHeaderIndent = 54;

// `text` cut at a character boundary and ended with "..." so that
// `measure` of it fits `maxWidth`; the text itself when it fits, "" when not
// even "..." does. `measure` gives the pixel width of UTF-8 text.
std::string EllipsizeEnd(const std::string& text, int maxWidth,
                         const std::function<int(const std::string&)>& measure);

// The vertical view start (in scroll units of `unitPixels`) that brings a
// row (top and height in unscrolled list pixels) into a view `clientHeight`
// high: the row's top when it is above, the least start that shows its
// bottom when it is below; `viewStart` when it is in view or units are 0.
int ScrollStartToShowRow(int viewStart, int unitPixels, int clientHeight, int rowTop, int rowHeight);

// ---- Colours ----

// Per channel (base × (100 − p) + other × p + 50) / 100, p clamped to 0..100.
wxColour MixColour(const wxColour& base, const wxColour& other, int p);
uint32_t Fnv1a32(const std::string& bytes);
// 0..7: the project palette entry of a project id.
int ProjectPaletteIndex(const std::string& projectId);
wxColour ProjectPaletteColour(int index);

wxColour NewChatButtonColour(const ThemeData& theme);
wxColour SearchBoxBackground(const ThemeData& theme);
wxColour RowBaseColour(const ThemeData& theme);
wxColour ProjectColour(const ThemeData& theme, const std::string& projectId);
wxColour CountBadgeFill(const ThemeData& theme);

// The colours of one row in one state.
struct SidebarRowColours {
    wxColour background;
    wxColour selectionBar;
    wxColour chevronBackground;
    wxColour chevronText;
    wxColour titleText;
    wxColour timeText;
    wxColour tagFill;
    wxColour tagText;
    wxColour actionsText;  // the background's colour hides the "..."
};

SidebarRowColours RowColours(const ThemeData& theme, const std::string& projectId, bool current,
                             bool selected, bool hovered);
