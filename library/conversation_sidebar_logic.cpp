/*
 * Turns scanned conversation entries into the flat item list a sidebar shows, and holds the rules
 * for selecting, keyboard moves, layout and colours around it. BuildSidebarList picks the archived
 * or normal view, groups entries by project and then by date, and emits headers and rows in
 * display order; ApplySearchToList then narrows that list in place. Both fill visiblePaths, the
 * row order that range selection and keyboard moves take as input. Search compares lowered text,
 * so titles and queries must both be lowered first. Apart from SidebarSelection, which holds the
 * selected paths and an anchor, the functions work from their arguments.
 */
#include "library/conversation_sidebar_logic.h"

#include <locale.h>
#include <time.h>
#include <wctype.h>

#include <algorithm>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include <wx/defs.h>
#include <wx/strconv.h>

#include "app/path_helpers.h"

namespace {

// Decodes one UTF-8 sequence at `i`; false for a byte that does not start a
// valid one (overlong forms and surrogates included).
bool DecodeUtf8(const std::string& s, size_t i, uint32_t& cp, size_t& len) {
    // The lead byte gives the length and the top bits, and each following byte adds six more. For
    // C3 A9 the lead leaves 0x03, then (0x03 << 6) | 0x29 gives 0xE9.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        len = 1;
        return true;
    }
    // Smallest code point that needs the chosen length. C0 80 decodes to 0, which is below 0x80,
    // so the last check rejects it as overlong.
    uint32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        cp = b0 & 0x1F;
        len = 2;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        cp = b0 & 0x0F;
        len = 3;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        cp = b0 & 0x07;
        len = 4;
        min = 0x10000;
    } else {
        return false;
    }
    // Must come before the loop, which reads up to s[i + len - 1]; a sequence cut off by the end
    // of the text counts as invalid.
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    return true;
}

// The process locale may be "C", whose case table stops at ASCII; the
// UTF-8 C locale carries the whole Unicode table and never changes.
locale_t CaseLocale() {
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

// ASCII is handled by arithmetic and needs no locale. Other code points use the UTF-8 table, or
// the process locale's table if newlocale failed and returned null.
uint32_t LowerCodePoint(uint32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
    const locale_t loc = CaseLocale();
    const wint_t lower = loc ? towlower_l(static_cast<wint_t>(cp), loc) : towlower(static_cast<wint_t>(cp));
    return static_cast<uint32_t>(lower);
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
long DaysFromCivil(long y, unsigned m, unsigned d) {
    // Counting years from March puts the leap day at the end of the year, so one month formula
    // fits all years. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 *
    // 146097 + 135080 - 719468 is 0.
    y -= m <= 2 ? 1 : 0;
    // Integer division truncates toward zero, so negative years are shifted by 399 first to round
    // down. This keeps yoe within 0..399.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

// The local calendar date through the C library, so a changed TZ applies at
// once; times outside time_t's range go through the toolkit.
long LocalDayNumber(const wxDateTime& t) {
    const time_t ticks = t.GetTicks();
    struct tm local {};
    // GetTicks reports an unrepresentable time as -1. The real instant one second before the epoch
    // has the same value and also takes the fallback, which handles it just as well.
    if (ticks != static_cast<time_t>(-1) && localtime_r(&ticks, &local) != nullptr) {
        return DaysFromCivil(local.tm_year + 1900L, static_cast<unsigned>(local.tm_mon) + 1,
                             static_cast<unsigned>(local.tm_mday));
    }
    const wxDateTime::Tm tm = t.GetTm(wxDateTime::Local);
    return DaysFromCivil(tm.year, static_cast<unsigned>(tm.mon) + 1, tm.mday);
}

// These keys identify the date groups in the items and in the date header keys. The order and
// title functions below use the same constants, so a new group has to be added in each of them.
const char* const kPinned = "pinned";
const char* const kToday = "today";
const char* const kYesterday = "yesterday";
const char* const kPrevious7 = "previous7";
const char* const kOlder = "older";

}  // namespace

// ---- Text ----

std::string LowerUtf8(const std::string& text) {
    // Works one code point at a time. A byte that doesn't decode is copied unchanged and skipped
    // alone, so broken text survives and later valid characters are still lowered. The output may
    // differ in byte length from the input, so the reserve is only a hint.
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        uint32_t cp = 0;
        size_t len = 0;
        if (!DecodeUtf8(text, i, cp, len)) {
            out += text[i];
            ++i;
            continue;
        }
        if (cp < 0x80) {
            out += static_cast<char>(LowerCodePoint(cp));
        } else {
            AppendUtf8(out, LowerCodePoint(cp));
        }
        i += len;
    }
    return out;
}

// Counts code points, not bytes or drawn glyphs. An undecodable byte counts as one, which also
// guarantees that the loop advances.
size_t Utf8Length(const std::string& text) {
    size_t n = 0;
    size_t i = 0;
    while (i < text.size()) {
        uint32_t cp = 0;
        size_t len = 0;
        i += DecodeUtf8(text, i, cp, len) ? len : 1;
        ++n;
    }
    return n;
}

// A plain byte search, which suits UTF-8 because a whole character can't match in the middle of
// another. Neither argument is lowered here, and an empty query matches every key.
bool SearchKeyMatches(const std::string& searchKey, const std::string& lowerSearchText) {
    return lowerSearchText.empty() || searchKey.find(lowerSearchText) != std::string::npos;
}

// ---- Dates ----

long CalendarDaysBetween(const wxDateTime& from, const wxDateTime& to) {
    // Compares calendar dates, not elapsed hours: from 23:59 to 00:01 the next day is 1, and the
    // result is negative when `to` falls on an earlier date.
    return LocalDayNumber(to) - LocalDayNumber(from);
}

// Pinning wins over any date. Future dates count as today, 2 to 6 days back fall in the previous 7
// days, and day 7 is already older, as is an entry with no usable update time.
std::string ConversationDateGroup(const wxDateTime& updated, bool pinned, bool hasUpdatedAt,
                                  const wxDateTime& now) {
    if (pinned) return kPinned;
    if (hasUpdatedAt && updated.IsValid() && now.IsValid()) {
        const long days = CalendarDaysBetween(updated, now);
        if (days <= 0) return kToday;
        if (days == 1) return kYesterday;
        if (days < 7) return kPrevious7;
    }
    return kOlder;
}

std::string ConversationDateGroup(const wxDateTime& updated, bool pinned, bool hasUpdatedAt) {
    return ConversationDateGroup(updated, pinned, hasUpdatedAt, wxDateTime::Now());
}

// An unknown key gets the title of the last group, matching the way BuildSidebarList puts unknown
// keys in its last slot.
std::string ConversationDateGroupTitle(const std::string& key) {
    if (key == kPinned) return "PINNED";
    if (key == kToday) return "TODAY";
    if (key == kYesterday) return "YESTERDAY";
    if (key == kPrevious7) return "PREVIOUS 7 DAYS";
    return "OLDER";
}

// Top-to-bottom order of the date groups within a project. BuildSidebarList uses the positions as
// slots and the last one as its catch-all, so the older group has to stay at the end.
const std::vector<std::string>& ConversationDateGroupOrder() {
    static const std::vector<std::string> order = {kPinned, kToday, kYesterday, kPrevious7, kOlder};
    return order;
}

// Uses elapsed time, unlike the date groups, which use calendar days. An update 20 hours ago can
// read "20h ago" while its row sits under YESTERDAY; "Yesterday" here means 24 to 47 full hours.
// Weeks round down, so 13 days is "1w ago". Future times read "Just now".
std::string FormatRelativeTime(const wxDateTime& updated, const wxDateTime& now) {
    if (!updated.IsValid() || !now.IsValid()) return std::string();
    const wxTimeSpan span = now - updated;
    const long minutes = span.GetMinutes();
    if (minutes <= 0) return "Just now";
    if (minutes < 60) return std::to_string(minutes) + " min ago";
    const long hours = span.GetHours();
    if (hours <= 23) return std::to_string(hours) + "h ago";
    const long days = span.GetDays();
    if (days == 1) return "Yesterday";
    if (days < 7) return std::to_string(days) + " days ago";
    if (days < 30) return std::to_string(days / 7) + "w ago";
    // The same local date as the date groups; month names in the locale's
    // encoding, converted to UTF-8.
    const time_t ticks = updated.GetTicks();
    struct tm local {};
    char text[64];
    if (ticks != static_cast<time_t>(-1) && localtime_r(&ticks, &local) != nullptr &&
        std::strftime(text, sizeof text, "%b %d", &local) > 0) {
        return std::string(wxString(text, wxConvLibc).utf8_str());
    }
    return std::string(updated.Format("%b %d", wxDateTime::Local).utf8_str());
}

std::string FormatRelativeTime(const wxDateTime& updated) {
    return FormatRelativeTime(updated, wxDateTime::Now());
}

// ---- Grouping and the list ----

bool CompareProjectGroups(const SidebarProjectGroup& a, const SidebarProjectGroup& b) {
    // The unassigned group goes last whatever its name. When both keys are the unassigned one the
    // result is false, as the sort's strict ordering requires.
    const bool aLast = a.key == kUnassignedProjectKey;
    const bool bLast = b.key == kUnassignedProjectKey;
    if (aLast || bLast) return !aLast;
    return LowerUtf8(a.displayName) < LowerUtf8(b.displayName);
}

// Groups hold indices into `entries`, not copies, so they are only valid while that vector keeps
// its order. Within a group the indices follow the input order, and the first entry seen for a
// project supplies its display name.
std::vector<SidebarProjectGroup> GroupConversations(const std::vector<ConversationEntry>& entries) {
    std::vector<SidebarProjectGroup> groups;
    // Maps a key to a position in `groups` rather than to a pointer, because push_back may move
    // the groups to new storage.
    std::unordered_map<std::string, size_t> byKey;
    for (size_t i = 0; i < entries.size(); ++i) {
        const ConversationEntry& e = entries[i];
        const std::string key = ProjectKeyOf(e.projectId);
        auto it = byKey.find(key);
        if (it == byKey.end()) {
            SidebarProjectGroup g;
            g.key = key;
            if (key == kUnassignedProjectKey) {
                g.displayName = kUnassignedProjectTitle;
            } else {
                g.displayName = e.projectName.empty() ? std::string(kUnnamedProjectTitle) : e.projectName;
            }
            // The position has to be taken before push_back, while groups.size() is still the
            // index the new group will get.
            it = byKey.emplace(key, groups.size()).first;
            groups.push_back(std::move(g));
        }
        groups[it->second].entries.push_back(i);
    }
    // Stable so that equal names keep the order of their newest entries.
    std::stable_sort(groups.begin(), groups.end(), CompareProjectGroups);
    return groups;
}

// Copies the entries so that the caller's vector stays intact, then uses the overload that
// consumes its argument.
SidebarListModel BuildSidebarList(const std::vector<ConversationEntry>& scanned,
                                  const SidebarListRequest& request, const wxDateTime& now) {
    return BuildSidebarList(std::vector<ConversationEntry>(scanned), request, now);
}

SidebarListModel BuildSidebarList(std::vector<ConversationEntry>&& scanned, const SidebarListRequest& request,
                                  const wxDateTime& now) {
    SidebarListModel model;
    for (const ConversationEntry& e : scanned) {
        // Counted before the entries of the other view are dropped, so the number covers the whole
        // scan in either view.
        if (e.archived) ++model.archivedCount;
    }
    // A request for the archived view falls back to the normal one when nothing is archived, so
    // callers must read the view from the model, not from their request.
    model.archivedView = request.archivedView && model.archivedCount > 0;
    // The entries of the view, in their order, moved rather than copied.
    const bool archivedView = model.archivedView;
    scanned.erase(std::stable_partition(
                      scanned.begin(), scanned.end(),
                      [archivedView](const ConversationEntry& e) { return e.archived == archivedView; }),
                  scanned.end());
    // From here on the groups and the rows' `entry` values index model.entries, so it must not be
    // reordered or shortened afterwards.
    model.entries = std::move(scanned);
    const std::vector<SidebarProjectGroup> groups = GroupConversations(model.entries);

    model.tempExpanded = request.tempExpanded;
    // When the current conversation changes, earlier temporary openings are dropped and only the
    // collapsed project that holds the new one is opened. If the path is empty or not in this
    // view, nothing is opened. The saved collapsed set is left as it was.
    if (request.currentPathChanged) {
        model.tempExpanded.clear();
        if (!request.currentPath.empty()) {
            for (const SidebarProjectGroup& g : groups) {
                const bool holds = std::any_of(g.entries.begin(), g.entries.end(), [&](size_t i) {
                    return model.entries[i].path == request.currentPath;
                });
                if (holds) {
                    if (request.collapsed.count(g.key)) model.tempExpanded.insert(g.key);
                    break;
                }
            }
        }
    }

    model.searchActive = !request.searchText.empty();
    const std::vector<std::string>& order = ConversationDateGroupOrder();
    // Upper bound: a row per entry, and per project one header plus a header for each date group.
    // Ten entries in two projects reserve 10 + 2 * 6 = 22 items.
    model.items.reserve(model.entries.size() + groups.size() * (order.size() + 1));
    model.visiblePaths.reserve(model.entries.size());
    for (const SidebarProjectGroup& g : groups) {
        // A search or a temporary opening overrides the saved collapse without erasing it, so the
        // project folds again once neither applies.
        const bool collapsed =
            !model.searchActive && !model.tempExpanded.count(g.key) && request.collapsed.count(g.key);

        SidebarListItem header;
        header.kind = SidebarItemKind::ProjectHeader;
        header.key = g.key;
        header.projectKey = g.key;
        header.title = g.displayName;
        header.count = static_cast<int>(g.entries.size());
        header.collapsed = collapsed;
        model.items.push_back(std::move(header));

        std::vector<std::vector<size_t>> byDate(order.size());
        for (size_t i : g.entries) {
            const ConversationEntry& e = model.entries[i];
            const std::string dateKey = ConversationDateGroup(e.updated, e.pinned, e.hasUpdatedAt, now);
            const size_t slot =
                static_cast<size_t>(std::find(order.begin(), order.end(), dateKey) - order.begin());
            // std::find gives order.size() for a key it doesn't know; the min turns that into the
            // last slot instead of an index past the end.
            byDate[std::min(slot, order.size() - 1)].push_back(i);
        }
        for (size_t d = 0; d < order.size(); ++d) {
            // Date groups without entries get no header.
            if (byDate[d].empty()) continue;
            SidebarListItem dateHeader;
            dateHeader.kind = SidebarItemKind::DateHeader;
            dateHeader.key = DateHeaderKey(g.key, order[d]);
            dateHeader.projectKey = g.key;
            dateHeader.dateGroupKey = order[d];
            dateHeader.title = ConversationDateGroupTitle(order[d]);
            dateHeader.collapsed = collapsed;
            // Items of a collapsed project are still emitted, only hidden, and their rows stay out
            // of visiblePaths.
            dateHeader.shown = !collapsed;
            model.items.push_back(std::move(dateHeader));
            for (size_t i : byDate[d]) {
                const ConversationEntry& e = model.entries[i];
                // The reference is only good until the next item is added, since growth can move
                // the vector; it is used up within this iteration.
                SidebarListItem& row = model.items.emplace_back();
                row.kind = SidebarItemKind::Row;
                row.key = e.path;
                row.projectKey = g.key;
                row.dateGroupKey = order[d];
                row.title = e.title;
                row.searchKey = SearchKeyOfTitle(e.title);
                row.collapsed = collapsed;
                row.shown = !collapsed;
                row.entry = i;
                if (!collapsed) model.visiblePaths.push_back(e.path);
            }
        }
    }
    // Runs last because it needs the finished items, and it rebuilds visiblePaths from the
    // matching rows.
    if (model.searchActive) ApplySearchToList(model, request.searchText);
    return model;
}

// Filters an existing list without regrouping it. Headers come before their rows in the list, so a
// first pass decides the rows and notes which headers they need, and a second sets the headers.
// `collapsed` and searchActive are not touched: opening folded projects for a new search takes a
// BuildSidebarList call.
void ApplySearchToList(SidebarListModel& model, const std::string& lowerSearchText) {
    const bool searching = !lowerSearchText.empty();
    std::unordered_set<std::string> shownProjects;
    std::unordered_set<std::string> shownDateHeaders;
    for (SidebarListItem& item : model.items) {
        if (item.kind != SidebarItemKind::Row) continue;
        // A folded row is out of the layout; showing it would float it.
        item.shown = !item.collapsed && SearchKeyMatches(item.searchKey, lowerSearchText);
        if (item.shown) {
            shownProjects.insert(item.projectKey);
            // The key combines project and date group, because the same date group can occur under
            // several projects.
            shownDateHeaders.insert(DateHeaderKey(item.projectKey, item.dateGroupKey));
        }
    }
    model.visiblePaths.clear();
    for (SidebarListItem& item : model.items) {
        switch (item.kind) {
            case SidebarItemKind::ProjectHeader:
                // Without a search a project header stays visible even when collapsed, so it can
                // still be opened; date headers hide together with their rows.
                item.shown = !searching || shownProjects.count(item.key) != 0;
                break;
            case SidebarItemKind::DateHeader:
                item.shown = !item.collapsed && (!searching || shownDateHeaders.count(item.key) != 0);
                break;
            case SidebarItemKind::Row:
                if (item.shown) model.visiblePaths.push_back(item.key);
                break;
        }
    }
}

// The archived view is tested first, so the way back is offered whatever the count. With no
// archived entries in the normal view, the default look is returned.
ArchivedButtonLook ArchivedButtonFor(bool archivedView, size_t archivedCount) {
    ArchivedButtonLook look;
    if (archivedView) {
        look = {true, true, true,
                "< Back to conversations   (" + std::to_string(archivedCount) + " archived)",
                "Return to the normal conversation history. Press Esc to go back."};
    } else if (archivedCount > 0) {
        look = {true, true, true, "Archived   " + std::to_string(archivedCount),
                "Browse archived conversations."};
    }
    return look;
}

void ToggleProjectCollapse(const std::string& key, bool searchActive, std::set<std::string>& collapsed,
                           std::set<std::string>& tempExpanded) {
    // Each of these three conditions means the project now appears open, so the toggle collapses
    // it. During a search the list keeps it open, and the collapse shows once the search ends.
    // Otherwise the project is folded and its saved collapse is removed.
    if (searchActive || tempExpanded.count(key) || !collapsed.count(key)) {
        collapsed.insert(key);
        tempExpanded.erase(key);
    } else {
        collapsed.erase(key);
    }
}

// ---- Selection ----

std::vector<std::string> SidebarSelection::SortedPaths() const {
    return std::vector<std::string>(m_selected.begin(), m_selected.end());
}

// Ctrl toggles one path and moves the anchor there, and it wins over Shift. Shift selects from the
// anchor and leaves it in place, so repeated Shift clicks pivot on the same row. Only a plain
// click, or Shift with no anchor yet, selects a single path and returns true.
bool SidebarSelection::Click(const std::string& path, bool ctrl, bool shift,
                             const std::vector<std::string>& visible) {
    if (path.empty()) return false;
    if (ctrl) {
        if (!m_selected.erase(path)) m_selected.insert(path);
        m_anchor = path;
        return false;
    }
    if (shift && !m_anchor.empty()) {
        SelectRange(m_anchor, path, visible);
        return false;
    }
    SelectOnly(path);
    return true;
}

// A click inside the selection keeps it, so the menu can act on several paths; a click outside
// replaces it first.
std::vector<std::string> SidebarSelection::ContextClick(const std::string& path) {
    if (path.empty()) return {};
    if (!Contains(path)) SelectOnly(path);
    return MenuPaths(path);
}

// An empty path stands for the whole selection. A path outside the selection is returned alone,
// and the selection itself is not changed.
std::vector<std::string> SidebarSelection::MenuPaths(const std::string& path) const {
    if (path.empty()) return SortedPaths();
    if (Contains(path) && m_selected.size() >= 2) return SortedPaths();
    return {path};
}

// Dragging a selected row takes the whole selection with it. Dragging an unselected row takes that
// row alone and leaves the selection as it is.
std::vector<std::string> SidebarSelection::DragPaths(const std::string& path) const {
    if (path.empty()) return {};
    if (Contains(path)) return SortedPaths();
    return {path};
}

// An empty path clears both the selection and the anchor.
void SidebarSelection::SelectOnly(const std::string& path) {
    m_selected.clear();
    if (!path.empty()) m_selected.insert(path);
    m_anchor = path;
}

// Replaces the selection with the rows between the two paths, both included, in either direction.
// With a, b, c, d visible, anchor c and path a select a, b and c. If either end isn't visible, it
// returns false and the selection stays as it was.
bool SidebarSelection::SelectRange(const std::string& anchor, const std::string& path,
                                   const std::vector<std::string>& visible) {
    const auto a = std::find(visible.begin(), visible.end(), anchor);
    const auto b = std::find(visible.begin(), visible.end(), path);
    if (a == visible.end() || b == visible.end()) return false;
    const auto first = std::min(a, b);
    const auto last = std::max(a, b);
    // `last` is the final row to include, while the constructor takes an end one past it.
    m_selected = std::set<std::string>(first, last + 1);
    return true;
}

void SidebarSelection::Clear() {
    m_selected.clear();
    m_anchor.clear();
}

void SidebarSelection::KeepOnly(const std::vector<std::string>& listedPaths) {
    // The selection is a few paths, the list thousands: no copy of the list.
    decltype(m_selected) kept;
    // The size test comes first, so once every selected path has been found the remaining rows
    // cost no lookup.
    for (const std::string& path : listedPaths)
        if (kept.size() < m_selected.size() && m_selected.count(path)) kept.insert(path);
    m_selected.swap(kept);
}

// Moves start from the topmost selected visible row, or from the current conversation if no
// visible row is selected. An empty list gives an empty string.
std::string SidebarMoveTarget(SidebarMove move, const std::vector<std::string>& visible,
                              const SidebarSelection& selection, const std::string& currentPath) {
    if (visible.empty()) return std::string();
    if (move == SidebarMove::Home) return visible.front();
    if (move == SidebarMove::End) return visible.back();
    const long last = static_cast<long>(visible.size()) - 1;
    // -1 means no starting row was found.
    long index = -1;
    for (long i = 0; i <= last; ++i) {
        if (selection.Contains(visible[static_cast<size_t>(i)])) {
            index = i;
            break;
        }
    }
    if (index < 0 && !currentPath.empty()) {
        const auto it = std::find(visible.begin(), visible.end(), currentPath);
        if (it != visible.end()) index = it - visible.begin();
    }
    if (move == SidebarMove::Current) {
        index = std::max(index, 0L);
    } else {
        const long delta = move == SidebarMove::Down ? 1 : -1;
        // With no starting row, Down goes to the first row and Up to the last. Otherwise the index
        // stops at the ends without wrapping: with five rows, Down from index 4 stays at 4.
        index = index < 0 ? (delta > 0 ? 0 : last) : std::clamp(index + delta, 0L, last);
    }
    return visible[static_cast<size_t>(index)];
}

// The order of the checks sets the priorities. The search shortcut works even while a text field
// or button has focus, which otherwise keeps its keys. Delete is tested before the modifiers, so
// it acts with or without them; the remaining keys need all three released.
SidebarKeyAction DecideSidebarKey(int keyCode, bool ctrl, bool shift, bool alt,
                                  const SidebarKeyState& state) {
    if (ctrl && (keyCode == 'F' || keyCode == 'f' || keyCode == 'K' || keyCode == 'k')) {
        return SidebarKeyAction::FocusSearch;
    }
    if (state.focusInTextOrButton) return SidebarKeyAction::PassOn;
    if (keyCode == WXK_DELETE || keyCode == WXK_NUMPAD_DELETE) {
        if (state.busy || !state.hasSelection) return SidebarKeyAction::Bell;
        return SidebarKeyAction::DeleteSelection;
    }
    if (ctrl || shift || alt) return SidebarKeyAction::PassOn;
    switch (keyCode) {
        case WXK_DOWN:
            return SidebarKeyAction::MoveDown;
        case WXK_UP:
            return SidebarKeyAction::MoveUp;
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER:
            return SidebarKeyAction::OpenSelection;
        case WXK_ESCAPE:
            // Escape undoes one thing at a time: it leaves the archived view first, and clears the
            // selection only in the normal view.
            if (state.archivedView) return SidebarKeyAction::LeaveArchivedView;
            if (state.hasSelection) return SidebarKeyAction::ClearSelection;
            return SidebarKeyAction::PassOn;
        case WXK_HOME:
            return SidebarKeyAction::SelectFirst;
        case WXK_END:
            return SidebarKeyAction::SelectLast;
        default:
            return SidebarKeyAction::PassOn;
    }
}

// Handles only the keys that leave or drive the list from the search box. All others, Home and End
// included, are passed on for editing the text.
SidebarKeyAction DecideSearchBoxKey(int keyCode) {
    switch (keyCode) {
        case WXK_ESCAPE:
            return SidebarKeyAction::ClearSearch;
        case WXK_DOWN:
            return SidebarKeyAction::MoveDown;
        case WXK_UP:
            return SidebarKeyAction::MoveUp;
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER:
            return SidebarKeyAction::OpenSelection;
        default:
            return SidebarKeyAction::PassOn;
    }
}

// ---- Drag and drop ----

std::string JoinChatPathsPayload(const std::vector<std::string>& paths) {
    // A newline separates the paths and nothing is escaped, so SplitChatPathsPayload restores the
    // list only for non-empty paths without newlines.
    std::string out;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i) out += '\n';
        out += paths[i];
    }
    return out;
}

std::vector<std::string> SplitChatPathsPayload(const std::string& payload) {
    std::vector<std::string> paths;
    size_t start = 0;
    // The last piece has no newline after it, so it ends at payload.size(), and start then becomes
    // size + 1 and stops the loop. Empty pieces are skipped: "a\n\nb" gives a and b.
    while (start <= payload.size()) {
        size_t end = payload.find('\n', start);
        if (end == std::string::npos) end = payload.size();
        if (end > start) paths.push_back(payload.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

// ---- Sizes ----

int ClampSidebarWidth(int width) {
    return std::clamp(width, kSidebarMinWidth, kSidebarMaxWidth);
}

int CountBadgeWidth(int count) {
    if (count >= 100) return 38;
    if (count < 10) return 28;
    return 32;
}

int ProjectTagWidth(int textWidth) {
    // Adds 16 pixels to the text width, then limits the result: 20 becomes 42, 60 becomes 76 and
    // 100 becomes 104.
    return std::clamp(textWidth + 16, 42, 104);
}

std::string ProjectTagName(const std::string& projectId, const std::string& projectName) {
    if (projectId.empty()) return std::string();
    return projectName.empty() ? std::string("Project") : projectName;
}

// Up to 15 characters are kept whole. Longer names are cut to 12 plus three dots, so the result is
// again 15: a 16-character name loses its last four. The cut steps by whole code points and never
// splits one.
std::string ProjectTagDisplayText(const std::string& name) {
    if (Utf8Length(name) <= 15) return name;
    size_t i = 0;
    for (int n = 0; n < 12 && i < name.size(); ++n) {
        uint32_t cp = 0;
        size_t len = 0;
        i += DecodeUtf8(name, i, cp, len) ? len : 1;
    }
    return name.substr(0, i) + "...";
}

int SidebarRowHeight(int titleHeight, int timeHeight) {
    // Title 9 below the top, the meta line (the 20-pixel tag or the time)
    // 3 below it and 3 above the bottom.
    return std::max(kSidebarRowMinHeight, 9 + titleHeight + 3 + std::max(timeHeight, 20) + 3);
}

// The chevron box and the actions button are fixed at the two sides, and the text column takes
// what is left. At width 260 the text starts at 58, the actions at 220 and the column ends before
// 214, leaving 156 pixels. In a very narrow row the text width becomes 0 instead of negative.
SidebarRowGeometry LayOutSidebarRow(int width, int height, int titleHeight, int timeHeight, int timeWidth,
                                    int tagWidth) {
    SidebarRowGeometry g;
    g.selectionBar = wxRect(0, 0, 4, height);
    g.chevronBox = wxRect(4 + 10, (height - 34) / 2, 34, 34);
    g.actions = wxRect(width - 8 - 32, (height - 28) / 2, 32, 28);
    // GetRight is the last pixel inside the box, hence the + 1 before the gap of 10.
    const int textLeft = g.chevronBox.GetRight() + 1 + 10;
    const int textRight = g.actions.GetLeft() - 6;  // one past the column
    const int textWidth = std::max(textRight - textLeft, 0);
    g.title = wxRect(textLeft, 9, textWidth, titleHeight);
    const int metaTop = 9 + titleHeight + 3;
    const int metaHeight = std::max(timeHeight, 20);
    g.time =
        wxRect(textLeft, metaTop + (metaHeight - timeHeight) / 2, std::min(timeWidth, textWidth), timeHeight);
    // The tag is aligned to the right end of the text column. With no tag width its rectangle
    // stays empty, which SidebarRowPartAt checks.
    if (tagWidth > 0) g.tag = wxRect(textRight - tagWidth, metaTop + (metaHeight - 20) / 2, tagWidth, 20);
    return g;
}

// The first matching part wins, so where a narrow row makes parts overlap, the actions button
// comes before the chevron box and the tag. Points inside the row but outside each part count as
// the body.
SidebarRowPart SidebarRowPartAt(const SidebarRowGeometry& geometry, int width, int height, int x, int y) {
    if (x < 0 || y < 0 || x >= width || y >= height) return SidebarRowPart::None;
    if (geometry.selectionBar.Contains(x, y)) return SidebarRowPart::SelectionBar;
    if (geometry.actions.Contains(x, y)) return SidebarRowPart::Actions;
    if (geometry.chevronBox.Contains(x, y)) return SidebarRowPart::Chevron;
    if (!geometry.tag.IsEmpty() && geometry.tag.Contains(x, y)) return SidebarRowPart::Tag;
    return SidebarRowPart::Body;
}

// The tallest of caret, name and badge, each with its own padding, sets the height. The badge
// makes 42 the minimum.
int SidebarHeaderHeight(int caretHeight, int nameHeight) {
    return std::max({14 + caretHeight + 14, 7 + nameHeight + 7, 10 + 22 + 10});
}

SidebarHeaderGeometry LayOutSidebarHeader(int width, int height, int caretWidth, int caretHeight,
                                          int nameWidth, int nameHeight, int count) {
    SidebarHeaderGeometry g;
    g.caret = wxRect(14, (height - caretHeight) / 2, caretWidth, caretHeight);
    const int nameLeft = g.caret.GetRight() + 1 + 7;
    // Without a badge the name may run to the right edge; with one it ends where the badge starts.
    // The name gets its measured width at most.
    int nameRight = width;
    if (count > 0) {
        const int badgeWidth = CountBadgeWidth(count);
        g.badge = wxRect(width - 10 - badgeWidth, (height - 22) / 2, badgeWidth, 22);
        nameRight = g.badge.GetLeft();
    }
    g.name = wxRect(nameLeft, (height - nameHeight) / 2, std::clamp(nameRight - nameLeft, 0, nameWidth),
                    nameHeight);
    return g;
}

std::string EllipsizeEnd(const std::string& text, int maxWidth,
                         const std::function<int(const std::string&)>& measure) {
    if (measure(text) <= maxWidth) return text;
    static const std::string kDots = "...";
    // Character starts: the cut never splits a UTF-8 sequence.
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    // If even the dots don't fit, nothing is shown. Passing this test also makes the search's
    // starting point true: zero characters plus the dots fit.
    if (measure(kDots) > maxWidth) return std::string();
    // The longest prefix of whole characters that fits with the dots: the
    // first `low` characters always do.
    size_t low = 0, high = starts.size();
    while (low < high) {
        // Rounding up keeps the loop moving: with low 3 and high 4, mid is 4, so either low rises
        // or high falls. Rounding down would give 3 and could repeat forever. The search relies on
        // longer prefixes not measuring narrower.
        const size_t mid = (low + high + 1) / 2;
        const size_t end = mid < starts.size() ? starts[mid] : text.size();
        if (measure(text.substr(0, end) + kDots) <= maxWidth)
            low = mid;
        else
            high = mid - 1;
    }
    const size_t cut = low < starts.size() ? starts[low] : text.size();
    return text.substr(0, cut) + kDots;
}

// Scroll positions count units, row positions count pixels. A row above the view rounds down and a
// row below it rounds up, so the wanted edge isn't cut off. With unit 10, client height 100 and a
// row from 125 to 165, the start is (65 + 9) / 10 = 7, which shows pixels 70 to 170.
int ScrollStartToShowRow(int viewStart, int unitPixels, int clientHeight, int rowTop, int rowHeight) {
    if (unitPixels <= 0) return viewStart;
    if (rowTop < viewStart * unitPixels) return std::max(rowTop / unitPixels, 0);
    if (viewStart * unitPixels + clientHeight < rowTop + rowHeight) {
        return (std::max(rowTop + rowHeight - clientHeight, 0) + unitPixels - 1) / unitPixels;
    }
    return viewStart;
}

// ---- Colours ----

wxColour MixColour(const wxColour& base, const wxColour& other, int p) {
    // `p` is the percentage of `other`: 0 gives base, 100 gives other. Adding 50 rounds to the
    // nearest value, so 10 and 15 mixed at 50 give 13. The result is opaque whatever the inputs'
    // alpha.
    p = std::clamp(p, 0, 100);
    const auto mix = [p](unsigned char b, unsigned char o) {
        return static_cast<unsigned char>((b * (100 - p) + o * p + 50) / 100);
    };
    return wxColour(mix(base.Red(), other.Red()), mix(base.Green(), other.Green()),
                    mix(base.Blue(), other.Blue()), 255);
}

uint32_t Fnv1a32(const std::string& bytes) {
    uint32_t hash = 2166136261u;
    for (char c : bytes) {
        // The cast keeps bytes above 0x7F from being sign-extended, which would make the hash
        // depend on whether char is signed. The multiplication wraps modulo 2^32, as FNV-1a
        // expects.
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

// A fixed hash keeps a project's colour the same between runs, which std::hash doesn't promise.
// The 8 must match the palette size.
int ProjectPaletteIndex(const std::string& projectId) {
    return static_cast<int>(Fnv1a32(projectId) % 8u);
}

wxColour ProjectPaletteColour(int index) {
    static const unsigned char palette[8][3] = {{78, 144, 242},  {45, 184, 166}, {91, 173, 92},
                                                {153, 110, 230}, {221, 151, 55}, {218, 100, 132},
                                                {73, 166, 201},  {202, 115, 69}};
    // Converting to unsigned before the modulo keeps negative indices in range: -1 picks entry 7.
    const auto& c = palette[static_cast<size_t>(index) % 8];
    return wxColour(c[0], c[1], c[2]);
}

wxColour NewChatButtonColour(const ThemeData& theme) {
    const wxColour& a = theme.accent;
    // Weighted brightness from 0 to 255. Accents above 160 take 48 percent of the fixed blue,
    // darker ones only 18.
    const int luminance = (299 * a.Red() + 587 * a.Green() + 114 * a.Blue()) / 1000;
    return MixColour(a, wxColour(43, 105, 210), luminance > 160 ? 48 : 18);
}

wxColour SearchBoxBackground(const ThemeData& theme) {
    return MixColour(theme.inputBackground, theme.dialogBackground, 24);
}

wxColour RowBaseColour(const ThemeData& theme) {
    return MixColour(theme.sidebarBackground, theme.dialogBackground, 72);
}

// Without a project the colour is a neutral mix of dialog background and muted text. Otherwise the
// palette colour dominates, with a tenth of the theme's accent.
wxColour ProjectColour(const ThemeData& theme, const std::string& projectId) {
    if (projectId.empty()) return MixColour(theme.dialogBackground, theme.mutedText, 72);
    return MixColour(theme.accent, ProjectPaletteColour(ProjectPaletteIndex(projectId)), 90);
}

wxColour CountBadgeFill(const ThemeData& theme) {
    return MixColour(theme.palette18, theme.accent, 14);
}

// Current wins over selected, and hover changes the background only when neither applies. The
// background has to be settled first, because the bar, chevron, tag and actions colours are
// derived from it.
SidebarRowColours RowColours(const ThemeData& theme, const std::string& projectId, bool current,
                             bool selected, bool hovered) {
    const bool plain = !current && !selected;
    const bool hasProject = !projectId.empty();
    const wxColour base = RowBaseColour(theme);
    const wxColour project = ProjectColour(theme, projectId);

    SidebarRowColours c;
    if (current) {
        c.background = MixColour(base, NewChatButtonColour(theme), 38);
    } else if (selected) {
        c.background = MixColour(base, theme.accent, 30);
    } else {
        c.background = hovered ? MixColour(base, theme.palette15, 62) : base;
    }
    // On a plain row the bar takes the background colour, so it is invisible though its place is
    // still laid out.
    c.selectionBar = plain ? c.background : theme.accent;
    // Percentage of the project colour in the chevron box: stronger for current or selected rows
    // than for plain ones, and weaker throughout when there is no project.
    int k = 0;
    if (hasProject) {
        k = plain ? (hovered ? 34 : 26) : 50;
    } else {
        k = plain ? (hovered ? 22 : 15) : 34;
    }
    c.chevronBackground = MixColour(c.background, project, k);
    if (!plain) {
        c.chevronText = wxColour(255, 255, 255);
    } else {
        c.chevronText = hasProject ? MixColour(project, theme.text, 16) : theme.mutedText;
    }
    c.titleText = theme.text;
    c.timeText = plain ? theme.mutedText : MixColour(theme.mutedText, theme.text, 34);
    c.tagFill = MixColour(c.background, project, plain ? 29 : 38);
    c.tagText = hasProject ? MixColour(project, theme.text, 28) : theme.mutedText;
    // The actions mark is hidden on a plain row by drawing it in the background colour. Its
    // rectangle stays, so the layout doesn't shift on hover.
    c.actionsText = (hovered || !plain) ? theme.text : c.background;
    return c;
}
