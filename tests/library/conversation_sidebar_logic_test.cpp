// The sidebar's decisions without a window: the list it lays out, the date
// groups and time texts under a fixed "now" and a set time zone, the title
// search, the click and key selection, the drag payload and the colours.

#include "library/conversation_sidebar_logic.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <wx/defs.h>

namespace {

// Local wall-clock time in the zone that is set.
wxDateTime Local(int year, int month, int day, int hour, int minute = 0) {
    // Value-initialised, so the seconds and every field not set below are zero and mktime reads no
    // garbage.
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    // Minus one makes mktime decide from the zone whether summer time applies. A fixed 0 or 1
    // would shift the result by an hour in the other half of the year, and the elapsed-time texts
    // expected below would no longer fit.
    tm.tm_isdst = -1;
    const time_t t = std::mktime(&tm);
    // mktime reports failure as -1. That value is also a real moment, one second before 1970 in
    // UTC, but no date used here comes near it.
    EXPECT_NE(t, static_cast<time_t>(-1));
    return wxDateTime(t);
}

// Makes a dated conversation that belongs to no project unless an id is given. Pinned and archived
// keep the defaults of ConversationEntry, and a test that needs another state changes the entry
// afterwards.
ConversationEntry Entry(const std::string& path, const std::string& title, const wxDateTime& updated,
                        const std::string& projectId = "", const std::string& projectName = "") {
    ConversationEntry e;
    e.path = path;
    e.title = title;
    e.updated = updated;
    e.hasUpdatedAt = true;
    e.projectId = projectId;
    e.projectName = projectName;
    return e;
}

// The list as one line: "P:name(count)" project headers, "D:TITLE" date
// headers, row paths; items that are not shown are left out, collapsed ones
// marked with a "-".
std::string Describe(const SidebarListModel& model) {
    // Items are told apart by two flags. A row filtered out by a search is neither shown nor
    // collapsed and leaves no trace in the text, while a row under a folded project is printed
    // with its dash. A folded project's own header stays shown and gets a trailing "+" instead, as
    // in "P:Alpha(2)+ -D:PINNED -a2.json".
    std::string out;
    for (const SidebarListItem& item : model.items) {
        if (!item.shown && !item.collapsed) continue;
        if (!out.empty()) out += ' ';
        if (item.collapsed && item.kind != SidebarItemKind::ProjectHeader) out += '-';
        switch (item.kind) {
            case SidebarItemKind::ProjectHeader:
                out +=
                    "P:" + item.title + "(" + std::to_string(item.count) + ")" + (item.collapsed ? "+" : "");
                break;
            case SidebarItemKind::DateHeader:
                out += "D:" + item.title;
                break;
            case SidebarItemKind::Row:
                out += item.key;
                break;
        }
    }
    return out;
}

// Joins with single spaces in the order given, so a comparison of the result also checks the
// order. A list holding one empty string reads the same as an empty list, so where that difference
// matters a test asks for empty() itself.
std::string Join(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += (out.empty() ? "" : " ") + s;
    return out;
}

// A POSIX rule rather than a zone name, so no zone database is needed. The sign is reversed: -1
// means one hour ahead of UTC. Summer time runs from the last Sunday of March at 02:00 to the last
// Sunday of October at 03:00, in 2026 from 29 March to 25 October.
const char* const kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// Projects "beta", "Alpha", "gamma" and unassigned chats, newest first as
// the scan gives them.
std::vector<ConversationEntry> GroupFixture(const wxDateTime& now) {
    // The offsets are chosen for a "now" at noon: one and two hours back are still today, and
    // twenty hours back is 16:00 the day before. With a "now" shortly after midnight the same
    // entries would fall into other date groups.
    const wxTimeSpan hour = wxTimeSpan::Hours(1);
    std::vector<ConversationEntry> v;
    v.push_back(Entry("b1.json", "beta today", now - hour, "id-b", "beta"));
    v.push_back(Entry("u1.json", "loose today", now - hour * 2));
    v.push_back(Entry("a1.json", "alpha yesterday", now - hour * 20, "id-a", "Alpha"));
    v.push_back(Entry("g1.json", "gamma older", now - wxTimeSpan::Days(40), "id-g", "gamma"));
    // Older than the other Alpha conversation and behind it in the scan, so its place at the top
    // of the group can come only from being pinned.
    v.push_back(Entry("a2.json", "alpha pinned", now - wxTimeSpan::Days(50), "id-a", "Alpha"));
    v.back().pinned = true;
    v.push_back(Entry("u2.json", "loose no time", now - wxTimeSpan::Days(60)));
    // The time itself stays set. Only the flag says it did not come from the file, which is enough
    // to put the row under OLDER.
    v.back().hasUpdatedAt = false;
    return v;
}

TEST(SidebarListTest, ProjectsByNameUnassignedLastDateHeadersOnlyForRows) {
    // Must come before the first call of Local, which converts through the zone in force, and must
    // live until the list is built, because the day borders are taken in the same zone.
    cvtest::ScopedTz zone(kZone);
    const wxDateTime now = Local(2026, 5, 14, 12);
    // An empty request means no search, nothing folded, no open conversation and the normal view.
    const SidebarListModel model = BuildSidebarList(GroupFixture(now), {}, now);
    EXPECT_EQ(Describe(model),
              "P:Alpha(2) D:PINNED a2.json D:YESTERDAY a1.json "
              "P:beta(1) D:TODAY b1.json "
              "P:gamma(1) D:OLDER g1.json "
              "P:Unassigned(2) D:TODAY u1.json D:OLDER u2.json");
    // The paths follow the layout from top to bottom, not the scan: b1.json was scanned first but
    // comes third. Key moves and shift ranges work on a list in this order.
    EXPECT_EQ(Join(model.visiblePaths), "a2.json a1.json b1.json g1.json u1.json u2.json");
    // Keys the widget finds its headers by.
    EXPECT_EQ(model.items.back().projectKey, kUnassignedProjectKey);
    // A date header's key is the project id, the separator byte 0x1f and the date group, so that
    // PINNED or TODAY under two projects gets two different keys. The hex escape ends before "p"
    // because that is no hex digit.
    EXPECT_EQ(model.items[1].key, std::string("id-a\x1fpinned"));
}

// For id-x the newest entry has no name, and the name on the older entry is not used in its place.
// For id-y both have names and the newer one wins. The entries are passed newest first, as a scan
// would give them.
TEST(SidebarListTest, GroupIsNamedAfterItsNewestConversation) {
    const wxDateTime now = wxDateTime::Now();
    std::vector<ConversationEntry> v;
    v.push_back(Entry("new.json", "t", now, "id-x", ""));
    v.push_back(Entry("old.json", "t", now - wxTimeSpan::Hours(1), "id-x", "Named"));
    v.push_back(Entry("y1.json", "t", now, "id-y", "Later name"));
    v.push_back(Entry("y2.json", "t", now - wxTimeSpan::Hours(1), "id-y", "Earlier name"));
    const std::vector<SidebarProjectGroup> groups = GroupConversations(v);
    ASSERT_EQ(groups.size(), 2u);
    // This group comes first because "(" sorts before any letter.
    EXPECT_EQ(groups[0].displayName, "(unnamed project)");
    EXPECT_EQ(groups[0].entries.size(), 2u);
    EXPECT_EQ(groups[1].displayName, "Later name");
}

TEST(SidebarListTest, ProjectOrderIgnoresCaseOfEveryCharacter) {
    // Byte order would put "Delta" before "beta" and "Élan" before "éa".
    const std::vector<std::pair<std::string, std::string>> named = {
        {"k1", "gamma"}, {"k2", "Delta"}, {"", ""},       {"k3", "beta"},
        {"k4", "Élan"},  {"k5", "éa"},    {"k6", "Alpha"}};
    // The entry with neither id nor name stands in the middle of the input, so its place at the
    // end of the result comes from the ordering and not from where it was added.
    std::vector<ConversationEntry> v;
    for (const auto& [id, name] : named) v.push_back(Entry(id + ".json", "t", wxDateTime::Now(), id, name));
    std::string order;
    for (const SidebarProjectGroup& g : GroupConversations(v)) order += g.displayName + ",";
    // With case ignored, "éa" and "Élan" share their first character and the second decides, a
    // before l. Both come after "gamma" because é has a higher code than any ASCII letter.
    EXPECT_EQ(order, "Alpha,beta,Delta,gamma,éa,Élan,Unassigned,");

    // By name alone "Unassigned" would come before "zulu", so the key has to decide first.
    // Comparing the group with itself must give false, since std::sort needs a strict ordering and
    // may misbehave without one.
    SidebarProjectGroup unassigned{kUnassignedProjectKey, "Unassigned", {}};
    SidebarProjectGroup zulu{"z", "zulu", {}};
    EXPECT_TRUE(CompareProjectGroups(zulu, unassigned));
    EXPECT_FALSE(CompareProjectGroups(unassigned, zulu));
    EXPECT_FALSE(CompareProjectGroups(unassigned, unassigned));
}

TEST(SidebarListTest, CollapsedProjectsHideTheirRowsUnlessOpenOrSearched) {
    cvtest::ScopedTz zone(kZone);
    const wxDateTime now = Local(2026, 5, 14, 12);
    const std::vector<ConversationEntry> scanned = GroupFixture(now);

    SidebarListRequest request;
    // Folded projects are held by id, not by name, so renaming a project does not unfold it.
    request.collapsed = {"id-a", "id-g"};
    SidebarListModel model = BuildSidebarList(scanned, request, now);
    // The header still counts both conversations of a folded project, and its rows remain in the
    // model marked as collapsed. They are missing from visiblePaths, so keys and shift ranges pass
    // over them.
    EXPECT_EQ(Describe(model),
              "P:Alpha(2)+ -D:PINNED -a2.json -D:YESTERDAY -a1.json P:beta(1) D:TODAY b1.json "
              "P:gamma(1)+ -D:OLDER -g1.json P:Unassigned(2) D:TODAY u1.json D:OLDER u2.json");
    EXPECT_EQ(Join(model.visiblePaths), "b1.json u1.json u2.json");
    // An empty filter keeps folded rows out of the layout.
    ApplySearchToList(model, "");
    EXPECT_EQ(Join(model.visiblePaths), "b1.json u1.json u2.json");

    // Opening a conversation of a folded project opens that project for it.
    request.currentPath = "a1.json";
    // Tells a conversation that has just been opened from a mere refresh with the same one open.
    // Only the first may open a folded project.
    request.currentPathChanged = true;
    model = BuildSidebarList(scanned, request, now);
    // The project of the opened conversation alone is added. id-g is folded as well and stays so,
    // which is why g1.json is missing from the paths checked next.
    EXPECT_EQ(model.tempExpanded, std::set<std::string>{"id-a"});
    EXPECT_EQ(Join(model.visiblePaths), "a2.json a1.json b1.json u1.json u2.json");
    // It stays open while the open conversation stays.
    request.tempExpanded = model.tempExpanded;
    // The model keeps no memory between builds, so the caller has to hand the last tempExpanded
    // back in. Without it this build, in which nothing was newly opened, would have no reason to
    // keep id-a open.
    request.currentPathChanged = false;
    EXPECT_EQ(BuildSidebarList(scanned, request, now).tempExpanded, std::set<std::string>{"id-a"});
    // Another open conversation ends it.
    request.currentPath = "b1.json";
    // The request still carries id-a from the last build. The new conversation is in beta, which
    // is not folded, so the old entry is dropped and no new one takes its place.
    request.currentPathChanged = true;
    EXPECT_TRUE(BuildSidebarList(scanned, request, now).tempExpanded.empty());

    // A search opens every project.
    request = {};
    // The request was reset first, so no open conversation or temporary opening is left over and
    // the search alone can make the folded rows visible.
    request.collapsed = {"id-a", "id-g"};
    request.searchText = "alpha";
    model = BuildSidebarList(scanned, request, now);
    // Projects without a matching title lose their header too, and they are not printed with a
    // dash since a search treats nothing as collapsed.
    EXPECT_EQ(Describe(model), "P:Alpha(2) D:PINNED a2.json D:YESTERDAY a1.json");
}

// Two sets describe a project: folded by the user, and opened for the time being although folded.
// What a click does depends on how the project looks at that moment, not on the folded set alone.
TEST(SidebarListTest, HeaderClicksFoldAndUnfold) {
    struct Case {
        const char* name;
        bool searchActive;
        std::set<std::string> collapsed, tempExpanded;
        std::set<std::string> wantCollapsed, wantTemp;
    };
    // The second and the fourth case start from the same sets and differ only in the search.
    // Without one, the folded "k" is unfolded. With one, every project already looks open, so the
    // click leaves "k" folded instead of taking it out.
    const std::vector<Case> cases = {
        {"expanded folds", false, {}, {}, {"k"}, {}},
        {"folded unfolds", false, {"k"}, {}, {}, {}},
        {"temporarily open folds for good", false, {"k"}, {"k"}, {"k"}, {}},
        {"a search only folds", true, {"k"}, {}, {"k"}, {}},
        {"others untouched", false, {"j"}, {"j"}, {"j", "k"}, {"j"}},
    };
    // A copy, because ToggleProjectCollapse changes both sets in place and the table is const.
    for (Case c : cases) {
        ToggleProjectCollapse("k", c.searchActive, c.collapsed, c.tempExpanded);
        EXPECT_EQ(c.collapsed, c.wantCollapsed) << c.name;
        EXPECT_EQ(c.tempExpanded, c.wantTemp) << c.name;
    }
}

TEST(SidebarListTest, ArchivedViewListsOnlyArchivedAndEndsWhenNoneAreLeft) {
    const wxDateTime now = wxDateTime::Now();
    // Same title, time and project, so the archived flag set next is the only thing that can
    // separate the two.
    std::vector<ConversationEntry> scanned = {Entry("live.json", "t", now), Entry("gone.json", "t", now)};
    scanned[1].archived = true;

    SidebarListRequest request;
    SidebarListModel model = BuildSidebarList(scanned, request, now);
    EXPECT_EQ(Join(model.visiblePaths), "live.json");
    // The count is filled in the normal view as well, since the button that leads to the archive
    // needs it there.
    EXPECT_EQ(model.archivedCount, 1u);
    request.archivedView = true;
    model = BuildSidebarList(scanned, request, now);
    // The request says which view is wanted and the model which view was built. The two can
    // differ, as the restored case below shows, so the widget has to take its state from the
    // model.
    EXPECT_TRUE(model.archivedView);
    EXPECT_EQ(Join(model.visiblePaths), "gone.json");

    // The last archived one restored: back to the normal list.
    scanned[1].archived = false;
    model = BuildSidebarList(scanned, request, now);
    // The request still asks for the archive, but with nothing archived the build falls back to
    // the normal list and says so. Otherwise the user would be left in an empty view.
    EXPECT_FALSE(model.archivedView);
    EXPECT_EQ(model.archivedCount, 0u);
    EXPECT_EQ(Join(model.visiblePaths), "live.json gone.json");

    // An empty scan gives no items at all, not even an "Unassigned" header.
    EXPECT_TRUE(BuildSidebarList({}, request, now).items.empty());
}

TEST(SidebarListTest, ArchivedButtonInEachView) {
    // The arguments are the view now shown and the number of archived conversations. The same
    // button leads out of the archive in one view and into it in the other.
    const ArchivedButtonLook back = ArchivedButtonFor(true, 3);
    EXPECT_TRUE(back.shown && back.enabled && back.setTexts);
    EXPECT_EQ(back.label, "< Back to conversations   (3 archived)");
    EXPECT_EQ(back.tooltip, "Return to the normal conversation history. Press Esc to go back.");
    const ArchivedButtonLook browse = ArchivedButtonFor(false, 12);
    EXPECT_TRUE(browse.shown && browse.enabled && browse.setTexts);
    EXPECT_EQ(browse.label, "Archived   12");
    EXPECT_EQ(browse.tooltip, "Browse archived conversations.");
    const ArchivedButtonLook none = ArchivedButtonFor(false, 0);
    // With nothing archived the button is hidden and its texts are left alone, so label and
    // tooltip in this result are not meant to be applied.
    EXPECT_FALSE(none.shown || none.enabled || none.setTexts);
    EXPECT_FALSE(ArchivedButtonSwitches(false, 0));
    EXPECT_TRUE(ArchivedButtonSwitches(false, 1));
    // Leaving the archive must work even at a count of zero, or the user could not get out after
    // the last conversation was restored. Entering it needs at least one.
    EXPECT_TRUE(ArchivedButtonSwitches(true, 0));
}

TEST(SidebarListTest, ScrollStartThatShowsARow) {
    // 8-pixel units, a view 100 pixels high.
    const struct {
        const char* name;
        // viewStart and want count scroll units, while rowTop and rowHeight are pixels. Start 10
        // with 8-pixel units means the view covers pixels 80 to 180, so a row from 100 to 166 is
        // in view and nothing moves.
        int viewStart, unit, rowTop, rowHeight, want;
    } cases[] = {
        {"in view", 10, 8, 100, 66, 10},
        {"above: its top", 10, 8, 50, 66, 6},
        {"above, top between units", 10, 8, 77, 66, 9},
        {"below: least start showing the bottom", 0, 8, 300, 66, 34},  // (366 - 100) / 8 rounded up
        {"bottom exactly at the edge", 0, 8, 34, 66, 0},
        {"one pixel past the edge", 0, 8, 35, 66, 1},
        {"taller than the view", 0, 8, 200, 150, 32},
        {"no units", 5, 0, 0, 66, 5},
    };
    // Going up rounds down, so that the top is not cut: 77 / 8 gives 9, which starts at pixel 72.
    // Going down rounds up, so that the bottom is not cut: (35 + 66 - 100) / 8 gives 1. A row
    // taller than the view is lined up by its bottom: (200 + 150 - 100) / 8 gives 32. A unit of 0
    // returns the old start, which avoids a division by zero.
    for (const auto& c : cases) {
        EXPECT_EQ(ScrollStartToShowRow(c.viewStart, c.unit, 100, c.rowTop, c.rowHeight), c.want) << c.name;
    }
}

// ---- Dates ----

TEST(SidebarDatesTest, CalendarDaysInLocalTime) {
    // The zone is kept beside the two times because they are fixed moments once built, while the
    // day they fall on depends on the zone at the time of the call.
    struct Case {
        const char* name;
        const char* zone;
        wxDateTime updated, now;
        bool hasUpdatedAt;
        const char* group;
        const char* text;
    };
    // Filled in two blocks, since Local has to run while the matching zone is set. Each block's
    // zone ends with it, before the next one starts.
    std::vector<Case> cases;
    {
        cvtest::ScopedTz zone(kZone);
        // Group and text follow different rules. The group counts midnights between the two times,
        // the text counts elapsed hours. From 20:00 on the 12th to 02:00 on the 14th is 30 hours,
        // so the text says "Yesterday", yet two midnights lie between and the group is
        // "previous7". From noon on 23 March to 10:00 on the 30th is seven calendar days but, with
        // the lost hour, only 6 days and 21 hours.
        cases = {
            {"30 h ago, previous day", kZone, Local(2026, 5, 13, 17), Local(2026, 5, 14, 23), true,
             "yesterday", "Yesterday"},
            {"30 h ago, two days back", kZone, Local(2026, 5, 12, 20), Local(2026, 5, 14, 2), true,
             "previous7", "Yesterday"},
            {"evening, next morning", kZone, Local(2026, 5, 13, 23), Local(2026, 5, 14, 7), true, "yesterday",
             "8h ago"},
            {"evening before spring forward", kZone, Local(2026, 3, 28, 22), Local(2026, 3, 29, 8), true,
             "yesterday", "9h ago"},
            // Midnight to midnight is 23 hours across that night.
            {"evening of spring forward", kZone, Local(2026, 3, 29, 22), Local(2026, 3, 30, 8), true,
             "yesterday", "10h ago"},
            {"evening before fall back", kZone, Local(2026, 10, 24, 23, 30), Local(2026, 10, 25, 0, 30), true,
             "yesterday", "1h ago"},
            {"seven days across spring forward", kZone, Local(2026, 3, 23, 12), Local(2026, 3, 30, 10), true,
             "older", "6 days ago"},
            {"six days across spring forward", kZone, Local(2026, 3, 24, 12), Local(2026, 3, 30, 10), true,
             "previous7", "5 days ago"},
            {"just after midnight", kZone, Local(2026, 5, 14, 0, 5), Local(2026, 5, 14, 23, 55), true,
             "today", "23h ago"},
            {"future", kZone, Local(2026, 5, 14, 14), Local(2026, 5, 14, 12), true, "today", "Just now"},
            {"far future", kZone, Local(2027, 1, 1, 0), Local(2026, 5, 14, 12), true, "today", "Just now"},
            {"no updated_at", kZone, Local(2026, 5, 14, 12), Local(2026, 5, 14, 12), false, "older",
             "Just now"},
            {"invalid time", kZone, wxDateTime(), Local(2026, 5, 14, 12), true, "older", ""},
        };
    }
    {
        // Summer time starts here on the second Sunday of March, the 8th in 2026, so the short day
        // falls on another date than in the first zone.
        const char* us = "EST5EDT,M3.2.0,M11.1.0";
        cvtest::ScopedTz zone(us);
        // Ten hours on the clock but nine elapsed, because 02:00 to 03:00 is skipped that night.
        cases.push_back({"evening before spring forward, US", us, Local(2026, 3, 7, 21), Local(2026, 3, 8, 7),
                         true, "yesterday", "9h ago"});
        // The day from midnight on the 8th to midnight on the 9th has 23 hours. Dividing the
        // distance between those midnights by 24 hours and cutting off the fraction would give 0
        // and wrongly say today.
        cases.push_back({"evening of spring forward, US", us, Local(2026, 3, 8, 21), Local(2026, 3, 9, 7),
                         true, "yesterday", "10h ago"});
        // Two minutes apart is still yesterday for the group, since midnight lies between.
        cases.push_back({"just before midnight, US", us, Local(2026, 3, 8, 23, 59), Local(2026, 3, 9, 0, 1),
                         true, "yesterday", "2 min ago"});
    }
    for (const Case& c : cases) {
        // Set again for each case, as the day borders are worked out during the call and the zones
        // used to build the times are gone by now.
        cvtest::ScopedTz zone(c.zone);
        EXPECT_EQ(ConversationDateGroup(c.updated, false, c.hasUpdatedAt, c.now), c.group) << c.name;
        // Pinned wins over everything else, including an entry without a stored time and one whose
        // time is invalid.
        EXPECT_EQ(ConversationDateGroup(c.updated, true, c.hasUpdatedAt, c.now), "pinned") << c.name;
        // This function does not get hasUpdatedAt, so an entry without a stored time is grouped
        // under OLDER but can still read "Just now". An invalid time gives an empty text.
        EXPECT_EQ(FormatRelativeTime(c.updated, c.now), c.text) << c.name;
    }
}

TEST(SidebarDatesTest, RelativeTimeSteps) {
    // A zone without summer time, so every span below is exactly as many hours on the clock as it
    // says.
    cvtest::ScopedTz zone("UTC0");
    const wxDateTime now = Local(2026, 3, 10, 12);
    // Each pair of neighbouring rows holds the last value of one step and the first of the next:
    // 59 and 60 seconds, 59 and 60 minutes, 47 and 48 hours. Values are cut, not rounded, so 29
    // days is 4 weeks. From 30 days on a date is shown without its year: 400 days before 10 March
    // 2026 is 3 February 2025 and reads "Feb 03".
    const struct {
        wxTimeSpan ago;
        const char* text;
    } cases[] = {
        {wxTimeSpan::Seconds(59), "Just now"},
        {wxTimeSpan::Seconds(60), "1 min ago"},
        {wxTimeSpan::Minutes(59), "59 min ago"},
        {wxTimeSpan::Minutes(60), "1h ago"},
        {wxTimeSpan::Minutes(24 * 60 - 1), "23h ago"},
        {wxTimeSpan::Hours(24), "Yesterday"},
        {wxTimeSpan::Hours(47), "Yesterday"},
        {wxTimeSpan::Hours(48), "2 days ago"},
        {wxTimeSpan::Hours(7 * 24 - 1), "6 days ago"},
        {wxTimeSpan::Days(7), "1w ago"},
        {wxTimeSpan::Days(29), "4w ago"},
        {wxTimeSpan::Days(30), "Feb 08"},
        {wxTimeSpan::Days(400), "Feb 03"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatRelativeTime(now - c.ago, now), c.text) << std::string(c.ago.Format().utf8_str());
    }
}

TEST(SidebarDatesTest, GroupTitlesAndOrder) {
    std::string titles;
    // The order comes from the function under test, so this checks the sequence and the titles
    // together.
    for (const std::string& key : ConversationDateGroupOrder())
        titles += ConversationDateGroupTitle(key) + ",";
    EXPECT_EQ(titles, "PINNED,TODAY,YESTERDAY,PREVIOUS 7 DAYS,OLDER,");
    // An unknown key falls back to the last group instead of giving an empty header.
    EXPECT_EQ(ConversationDateGroupTitle("unknown"), "OLDER");
}

// ---- Search ----

TEST(SidebarSearchTest, LowerCasePerCharacterInAnyLocale) {
    // The tests run in the "C" locale, whose own table stops at ASCII.
    const struct {
        // The Greek and Cyrillic rows need a case table beyond ASCII. In the row with stray bytes,
        // 0xff can start no character and both 0xc3 bytes lack the continuation byte they need.
        // They must come out unchanged, without stopping the conversion or losing what follows.
        const char* in;
        const char* out;
    } cases[] = {
        {"ABC xYz 09", "abc xyz 09"},
        {"ÉTÉ", "été"},
        {"ПРИВЕТ Мир", "привет мир"},
        {"ΣΟΦΊΑ", "σοφία"},
        {"already lower é", "already lower é"},
        {"bad \xff\xc3 bytes \xc3\x28", "bad \xff\xc3 bytes \xc3\x28"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(LowerUtf8(c.in), c.out) << c.in;
    // Counts characters, not bytes: the word takes five bytes.
    EXPECT_EQ(Utf8Length("été"), 3u);
}

TEST(SidebarSearchTest, TitlesContainingTheTextInAnyCase) {
    const wxDateTime now = wxDateTime::Now();
    // Each title tests one thing: a match inside a word in mixed case, a space that breaks the
    // match, a hit in the project name only, which does not count, accented letters, and a plain
    // upper-case match.
    std::vector<ConversationEntry> scanned = {
        Entry("mixed.json", "Notes on xAbCx", now, "p1", "Work"),
        Entry("split.json", "ab c", now, "p1", "Work"),
        Entry("project.json", "unrelated", now, "p2", "abc project"),
        Entry("ete.json", "Un été à Paris", now),
        Entry("upper.json", "ABC summary", now),
    };
    // The number in the header is the project's whole size, not the number of hits: Work(2) stands
    // above a single row.
    const struct {
        const char* typed;
        const char* shown;
    } cases[] = {
        {"abc", "P:Work(2) D:TODAY mixed.json P:Unassigned(2) D:TODAY upper.json"},
        {"ABC", "P:Work(2) D:TODAY mixed.json P:Unassigned(2) D:TODAY upper.json"},
        {"ÉTÉ", "P:Unassigned(2) D:TODAY ete.json"},
        {"b c", "P:Work(2) D:TODAY split.json"},
        {"nothing like it", ""},
    };
    for (const auto& c : cases) {
        SidebarListRequest request;
        // The list functions get the text already lowered. Passing "ABC" as typed would leave the
        // lowering to them, which these tests do not rely on.
        request.searchText = LowerUtf8(c.typed);
        SidebarListModel built = BuildSidebarList(scanned, request, now);
        EXPECT_EQ(Describe(built), c.shown) << c.typed;
        // Filtering a list already built for a search gives the same.
        SidebarListRequest other;
        // Only "Notes on xAbCx" contains an x, so every other row starts out hidden. The new
        // filter can bring those rows back only if the model still holds them, which makes this
        // the case of going from one search to another without a rebuild.
        other.searchText = "x";
        SidebarListModel filtered = BuildSidebarList(scanned, other, now);
        ApplySearchToList(filtered, LowerUtf8(c.typed));
        EXPECT_EQ(Describe(filtered), c.shown) << c.typed;
        // The path list has to be rebuilt along with the shown flags, or key moves would land on
        // rows that are no longer on screen.
        EXPECT_EQ(filtered.visiblePaths, built.visiblePaths) << c.typed;
    }
    // True when the box goes from empty to filled or back, the moment at which folded projects
    // open or close. Going from one search to a longer one leaves that as it is, so filtering the
    // present list is enough.
    EXPECT_TRUE(SearchActivityChanges("", "a"));
    EXPECT_TRUE(SearchActivityChanges("a", ""));
    EXPECT_FALSE(SearchActivityChanges("a", "ab"));
}

// ---- Selection ----

// Visible order differs from sorted order, so a sort that is missing shows.
const std::vector<std::string> kVisible = {"/c/e.json", "/c/b.json", "/c/d.json", "/c/a.json", "/c/c.json"};

// One mouse click for the table below: the row it hits and the modifier keys held.
struct Click {
    const char* path;
    bool ctrl, shift;
};

TEST(SidebarSelectionTest, CtrlAndShiftClicks) {
    // The expected texts are joined lists, with the selection in sorted order. The anchor is the
    // row from which a later shift-click measures its range.
    struct Case {
        const char* name;
        std::vector<Click> clicks;
        const char* selected;
        const char* anchor;
        const char* opened;  // paths whose click asked to open
    };
    // In the third case, ctrl-clicks on e and then d leave the anchor at d. Shift on c takes the
    // rows from d to c as shown, which are d, a and c, and drops e. The anchor stays at d, so a
    // further shift-click would stretch from the same row. A ctrl-click that takes a row out again
    // still leaves the anchor on it.
    const std::vector<Case> cases = {
        {"plain click", {{"/c/b.json", false, false}}, "/c/b.json", "/c/b.json", "/c/b.json"},
        {"ctrl twice toggles off",
         {{"/c/b.json", true, false}, {"/c/b.json", true, false}},
         "",
         "/c/b.json",
         ""},
        {"ctrl two then shift a third",
         {{"/c/e.json", true, false}, {"/c/d.json", true, false}, {"/c/c.json", false, true}},
         "/c/a.json /c/c.json /c/d.json",
         "/c/d.json",
         ""},
        {"shift upwards",
         {{"/c/a.json", false, false}, {"/c/b.json", false, true}},
         "/c/a.json /c/b.json /c/d.json",
         "/c/a.json",
         "/c/a.json"},
        {"shift without anchor is a plain click",
         {{"/c/d.json", false, true}},
         "/c/d.json",
         "/c/d.json",
         "/c/d.json"},
        {"shift to a hidden row changes nothing",
         {{"/c/a.json", false, false}, {"/c/hidden.json", false, true}},
         "/c/a.json",
         "/c/a.json",
         "/c/a.json"},
        {"shift from a hidden anchor changes nothing",
         {{"/c/hidden.json", true, false}, {"/c/a.json", false, true}},
         "/c/hidden.json",
         "/c/hidden.json",
         ""},
        {"plain click replaces",
         {{"/c/e.json", true, false}, {"/c/a.json", false, false}},
         "/c/a.json",
         "/c/a.json",
         "/c/a.json"},
        {"empty path does nothing", {{"", false, false}}, "", "", ""},
    };
    for (const Case& c : cases) {
        SidebarSelection s;
        std::vector<std::string> opened;
        for (const Click& k : c.clicks) {
            // The return value says whether the row should also be opened. A plain click does so,
            // and so does a shift-click with no anchor to measure from. Ctrl and range clicks only
            // select.
            if (s.Click(k.path, k.ctrl, k.shift, kVisible)) opened.push_back(k.path);
        }
        EXPECT_EQ(Join(s.SortedPaths()), c.selected) << c.name;
        EXPECT_EQ(s.Anchor(), c.anchor) << c.name;
        EXPECT_EQ(Join(opened), c.opened) << c.name;
    }
}

TEST(SidebarSelectionTest, MenuAndDragInsideAndOutsideTheSelection) {
    SidebarSelection s;
    s.Click("/c/e.json", true, false, kVisible);
    s.Click("/c/d.json", true, false, kVisible);
    s.Click("/c/c.json", false, true, kVisible);  // d, a, c
    const std::string three = "/c/a.json /c/c.json /c/d.json";

    // Dragging a selected row takes the whole selection along. Dragging any other row takes that
    // row alone, and the selection stays as it was.
    EXPECT_EQ(Join(s.DragPaths("/c/c.json")), three);
    EXPECT_EQ(Join(s.DragPaths("/c/b.json")), "/c/b.json");
    EXPECT_TRUE(s.DragPaths("").empty());
    EXPECT_EQ(Join(s.SortedPaths()), three);  // a drag selects nothing

    // A menu opened on no particular row works on the whole selection.
    EXPECT_EQ(Join(s.MenuPaths("")), three);
    EXPECT_EQ(Join(s.ContextClick("/c/a.json")), three);
    EXPECT_EQ(Join(s.SortedPaths()), three);
    // Unlike a drag, a menu on a row outside the selection moves the selection and the anchor to
    // that row, so that what is marked is what the menu acts on.
    EXPECT_EQ(Join(s.ContextClick("/c/b.json")), "/c/b.json");
    EXPECT_EQ(Join(s.SortedPaths()), "/c/b.json");
    EXPECT_EQ(s.Anchor(), "/c/b.json");
    EXPECT_EQ(Join(s.ContextClick("/c/b.json")), "/c/b.json");

    // A refresh drops what is no longer listed and keeps the rest.
    s.Click("/c/a.json", true, false, kVisible);
    // Before this call b and a are selected. b is not in the list and goes. z is in the list but
    // was not selected, and it is not added.
    s.KeepOnly({"/c/a.json", "/c/z.json"});
    EXPECT_EQ(Join(s.SortedPaths()), "/c/a.json");
    s.Clear();
    EXPECT_TRUE(s.Empty());
    // The anchor has to go too. Left behind, it would make the next shift-click select a range
    // instead of acting as a plain click.
    EXPECT_EQ(s.Anchor(), "");
}

TEST(SidebarSelectionTest, KeyMoves) {
    // The open conversation, current, counts only while nothing is selected.
    struct Case {
        const char* name;
        SidebarMove move;
        std::vector<std::string> selected;
        const char* current;
        const char* want;
    };
    // With a and b selected the move starts from b, which stands higher in the visible order, and
    // so reaches d. Starting from a, the first in sorted order, would give c. An open conversation
    // that is not listed counts as none, so Up then takes the last row. The ends do not wrap
    // round.
    const std::vector<Case> cases = {
        {"down from selection", SidebarMove::Down, {"/c/b.json"}, "", "/c/d.json"},
        {"down from first selected in list order",
         SidebarMove::Down,
         {"/c/a.json", "/c/b.json"},
         "",
         "/c/d.json"},
        {"up from selection", SidebarMove::Up, {"/c/d.json"}, "", "/c/b.json"},
        {"up stops at the top", SidebarMove::Up, {"/c/e.json"}, "", "/c/e.json"},
        {"down stops at the bottom", SidebarMove::Down, {"/c/c.json"}, "", "/c/c.json"},
        {"down from the open conversation", SidebarMove::Down, {}, "/c/d.json", "/c/a.json"},
        {"down from nothing takes the first", SidebarMove::Down, {}, "", "/c/e.json"},
        {"up from nothing takes the last", SidebarMove::Up, {}, "/c/hidden.json", "/c/c.json"},
        {"enter on the selection", SidebarMove::Current, {"/c/a.json"}, "/c/b.json", "/c/a.json"},
        {"enter on the open conversation", SidebarMove::Current, {}, "/c/b.json", "/c/b.json"},
        {"enter on nothing takes the first", SidebarMove::Current, {}, "", "/c/e.json"},
        {"home", SidebarMove::Home, {"/c/a.json"}, "", "/c/e.json"},
        {"end", SidebarMove::End, {}, "", "/c/c.json"},
    };
    for (const Case& c : cases) {
        SidebarSelection s;
        // Ctrl-clicks add one path after another. Plain clicks would leave only the last one
        // selected.
        for (const std::string& p : c.selected) s.Click(p, true, false, kVisible);
        EXPECT_EQ(SidebarMoveTarget(c.move, kVisible, s, c.current), c.want) << c.name;
    }
    for (SidebarMove m :
         {SidebarMove::Up, SidebarMove::Down, SidebarMove::Current, SidebarMove::Home, SidebarMove::End}) {
        // With no rows each move gives an empty path, so the caller has to expect one and must not
        // open it.
        EXPECT_EQ(SidebarMoveTarget(m, {}, SidebarSelection(), ""), "");
    }
}

TEST(SidebarSelectionTest, KeysTheCharacterHookSees) {
    using A = SidebarKeyAction;
    // The default state: nothing selected, not busy, normal view, focus outside text boxes and
    // buttons.
    SidebarKeyState list;
    SidebarKeyState selected;
    selected.hasSelection = true;
    SidebarKeyState busy = selected;
    busy.busy = true;
    // Archived view and selection together, so that Escape has two things it could do. It must
    // leave the view first and keep the selection for a second press.
    SidebarKeyState archived = selected;
    archived.archivedView = true;
    // A selection exists here as well, so Delete being passed on can come only from the focus.
    // Otherwise deleting a letter in the search box would delete conversations.
    SidebarKeyState inText = selected;
    inText.focusInTextOrButton = true;
    // Ctrl+F works even from a text box, and letters match in either case. Shift or Ctrl turns the
    // moving keys into something the sidebar passes on, while Delete works with Shift too. Delete
    // with nothing selected, or while busy, is answered with the bell and not passed on.
    const struct {
        const char* name;
        int key;
        bool ctrl, shift, alt;
        SidebarKeyState state;
        A want;
    } cases[] = {
        {"ctrl+F", 'F', true, false, false, inText, A::FocusSearch},
        {"ctrl+shift+k", 'k', true, true, false, list, A::FocusSearch},
        {"F alone", 'F', false, false, false, list, A::PassOn},
        {"down in a text box", WXK_DOWN, false, false, false, inText, A::PassOn},
        {"down", WXK_DOWN, false, false, false, list, A::MoveDown},
        {"shift+down", WXK_DOWN, false, true, false, list, A::PassOn},
        {"up", WXK_UP, false, false, false, list, A::MoveUp},
        {"enter", WXK_RETURN, false, false, false, list, A::OpenSelection},
        {"keypad enter", WXK_NUMPAD_ENTER, false, false, false, list, A::OpenSelection},
        {"escape in archived view", WXK_ESCAPE, false, false, false, archived, A::LeaveArchivedView},
        {"escape with a selection", WXK_ESCAPE, false, false, false, selected, A::ClearSelection},
        {"escape with nothing", WXK_ESCAPE, false, false, false, list, A::PassOn},
        {"home", WXK_HOME, false, false, false, list, A::SelectFirst},
        {"end", WXK_END, false, false, false, list, A::SelectLast},
        {"ctrl+end", WXK_END, true, false, false, list, A::PassOn},
        {"delete", WXK_DELETE, false, false, false, selected, A::DeleteSelection},
        {"shift+delete", WXK_DELETE, false, true, false, selected, A::DeleteSelection},
        {"delete while busy", WXK_DELETE, false, false, false, busy, A::Bell},
        {"delete with nothing", WXK_DELETE, false, false, false, list, A::Bell},
        {"delete in a text box", WXK_DELETE, false, false, false, inText, A::PassOn},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecideSidebarKey(c.key, c.ctrl, c.shift, c.alt, c.state), c.want) << c.name;
    }
    // The search box has its own decision, because the general one passes keys on while a text box
    // has the focus. Here Down and Enter still reach the list, Escape clears the search, and
    // letters go through to be typed.
    EXPECT_EQ(DecideSearchBoxKey(WXK_ESCAPE), A::ClearSearch);
    EXPECT_EQ(DecideSearchBoxKey(WXK_DOWN), A::MoveDown);
    EXPECT_EQ(DecideSearchBoxKey(WXK_NUMPAD_ENTER), A::OpenSelection);
    EXPECT_EQ(DecideSearchBoxKey('a'), A::PassOn);
}

// ---- Drag and drop ----

TEST(SidebarDragTest, PayloadAndThreshold) {
    // The newline is the only separator and empty lines are dropped. Nothing is trimmed: a
    // trailing space or carriage return stays part of the path, since a file name may contain
    // either.
    const struct {
        const char* payload;
        std::vector<std::string> paths;
    } splits[] = {
        {"a.json\n\nb.json", {"a.json", "b.json"}},
        {"/x/a.json", {"/x/a.json"}},
        {"\n/x/a b.json \n", {"/x/a b.json "}},
        {"a.json\r\nb.json", {"a.json\r", "b.json"}},
        {"", {}},
        {"\n\n", {}},
    };
    for (const auto& c : splits) EXPECT_EQ(SplitChatPathsPayload(c.payload), c.paths) << c.payload;
    EXPECT_EQ(JoinChatPathsPayload({"/x/a.json", "/y/b.json"}), "/x/a.json\n/y/b.json");
    EXPECT_EQ(JoinChatPathsPayload({"/x/a.json"}), "/x/a.json");
    // A space and a non-ASCII character must survive joining and splitting, or a dropped path
    // would no longer name the file.
    const std::vector<std::string> round = {"/x/é.json", "/y/b c.json"};
    EXPECT_EQ(SplitChatPathsPayload(JoinChatPathsPayload(round)), round);

    // The straight distance counts and has to reach 5 pixels. (3, 4) is exactly 5 although neither
    // side reaches it alone. (2, 4) is about 4.5 and stays a click, although its sides add up to
    // 6.
    const struct {
        int dx, dy;
        bool drag;
    } moves[] = {{4, 0, false}, {0, -4, false}, {5, 0, true}, {-5, 0, true},
                 {3, 4, true},  {2, 4, false},  {0, 0, false}};
    for (const auto& m : moves) EXPECT_EQ(DragThresholdPassed(m.dx, m.dy), m.drag) << m.dx << "," << m.dy;
}

// ---- Sizes and colours ----

TEST(SidebarLookTest, Sizes) {
    for (auto [in, out] :
         std::vector<std::pair<int, int>>{{299, 300}, {300, 300}, {450, 450}, {600, 600}, {601, 600}}) {
        EXPECT_EQ(ClampSidebarWidth(in), out) << in;
    }
    // The width goes by the number of digits, so it changes at 10 and at 100 and not in between.
    for (auto [count, width] :
         std::vector<std::pair<int, int>>{{0, 28}, {9, 28}, {10, 32}, {99, 32}, {100, 38}}) {
        EXPECT_EQ(CountBadgeWidth(count), width) << count;
    }
    // The text's width plus 16, held between 42 and 104: 26 gives exactly the lower limit, 30
    // gives 46 and 88 gives exactly the upper one.
    for (auto [text, width] :
         std::vector<std::pair<int, int>>{{4, 42}, {26, 42}, {30, 46}, {88, 104}, {300, 104}}) {
        EXPECT_EQ(ProjectTagWidth(text), width) << text;
    }
    EXPECT_EQ(ProjectTagName("", "Named"), "");
    EXPECT_EQ(ProjectTagName("id", ""), "Project");
    EXPECT_EQ(ProjectTagName("id", "Named"), "Named");
    EXPECT_EQ(ProjectTagDisplayText("fifteen chars!!"), "fifteen chars!!");
    // Up to 15 characters stay whole. A longer name keeps its first 12 and gets three dots, so the
    // result is again 15 long.
    EXPECT_EQ(ProjectTagDisplayText("sixteen chars!!!"), "sixteen char...");
    std::string accents;
    for (int i = 0; i < 15; ++i) accents += "é";
    EXPECT_EQ(ProjectTagDisplayText(accents), accents);
    // The limit counts characters: fifteen of these take 30 bytes and still fit. Twelve kept
    // characters are 24 bytes, which is where substr cuts.
    EXPECT_EQ(ProjectTagDisplayText(accents + "é"), accents.substr(0, 24) + "...");
}

// A row of 360 by 66 as the old widget tree laid it out, each point's part,
// and the parts that move with the width, the line heights and the tag.
TEST(SidebarLookTest, RowGeometryAndItsParts) {
    // Small fonts do not shrink the row below its minimum. Larger ones let it grow by the margins
    // and the gap between the lines, as the next check adds up.
    EXPECT_EQ(SidebarRowHeight(17, 14), kSidebarRowMinHeight);
    EXPECT_EQ(SidebarRowHeight(40, 30), 9 + 40 + 3 + 30 + 3);
    // The arguments are the row's width and height, the heights of the title and meta lines, and
    // the widths of the time text and the tag. The title column runs from 58 to 314, six pixels
    // short of the actions. The tag ends there too, so it starts at 314 - 50 = 264.
    const SidebarRowGeometry g = LayOutSidebarRow(360, 66, 17, 14, 60, 50);
    EXPECT_EQ(g.selectionBar, wxRect(0, 0, 4, 66));
    EXPECT_EQ(g.chevronBox, wxRect(14, 16, 34, 34));
    EXPECT_EQ(g.actions, wxRect(320, 19, 32, 28));
    EXPECT_EQ(g.title, wxRect(58, 9, 256, 17));
    // The meta line starts 3 below the title; the time and the 20-pixel tag
    // are centred on it, the tag against the column's right edge.
    EXPECT_EQ(g.time, wxRect(58, 32, 60, 14));
    EXPECT_EQ(g.tag, wxRect(264, 29, 50, 20));
    struct Case {
        int x, y;
        SidebarRowPart part;
    };
    // The points sit on either side of each edge. A part includes its left and top pixel and ends
    // before left plus width: the chevron starts at 14 and is 34 wide, so 47 is its last column
    // and 48 belongs to the body. Points outside the row give None.
    for (const Case& c : std::vector<Case>{{0, 30, SidebarRowPart::SelectionBar},
                                           {3, 0, SidebarRowPart::SelectionBar},
                                           {4, 30, SidebarRowPart::Body},
                                           {14, 16, SidebarRowPart::Chevron},
                                           {47, 49, SidebarRowPart::Chevron},
                                           {48, 49, SidebarRowPart::Body},
                                           {140, 46, SidebarRowPart::Body},
                                           {264, 29, SidebarRowPart::Tag},
                                           {313, 48, SidebarRowPart::Tag},
                                           {314, 40, SidebarRowPart::Body},
                                           {320, 19, SidebarRowPart::Actions},
                                           {351, 46, SidebarRowPart::Actions},
                                           {351, 47, SidebarRowPart::Body},
                                           {359, 65, SidebarRowPart::Body},
                                           {360, 30, SidebarRowPart::None},
                                           {-1, 30, SidebarRowPart::None},
                                           {100, 66, SidebarRowPart::None}}) {
        EXPECT_EQ(SidebarRowPartAt(g, 360, 66, c.x, c.y), c.part) << c.x << "," << c.y;
    }
    // Without a tag its place is the body's; a time wider than the column
    // is held to it; a row narrower than its fixed parts keeps a 0-wide title.
    const SidebarRowGeometry bare = LayOutSidebarRow(360, 66, 17, 14, 500, 0);
    EXPECT_TRUE(bare.tag.IsEmpty());
    EXPECT_EQ(SidebarRowPartAt(bare, 360, 66, 270, 35), SidebarRowPart::Body);
    // The column's width is 314 - 58 = 256, and the 500 asked for is cut to that.
    EXPECT_EQ(bare.time.GetWidth(), 256);
    // In a row 60 wide the actions would start left of the title, which makes the computed width
    // negative. It has to be held at 0, since a rectangle with a negative width is of no use for
    // drawing.
    EXPECT_EQ(LayOutSidebarRow(60, 66, 17, 14, 10, 0).title.GetWidth(), 0);
}

TEST(SidebarLookTest, HeaderGeometry) {
    EXPECT_EQ(SidebarHeaderHeight(15, 15), 43);
    // Smaller text stops at 42, which leaves 10 pixels above and below the 22-pixel badge.
    EXPECT_EQ(SidebarHeaderHeight(10, 10), 42);
    // The last argument is the count, which sets the badge's width: 12 has two digits and needs
    // 32, so the badge starts at 360 - 10 - 32 = 318. The name starts 7 pixels after the caret, at
    // 14 + 12 + 7 = 33.
    const SidebarHeaderGeometry g = LayOutSidebarHeader(360, 43, 12, 15, 80, 15, 12);
    EXPECT_EQ(g.caret, wxRect(14, 14, 12, 15));
    EXPECT_EQ(g.name, wxRect(33, 14, 80, 15));
    EXPECT_EQ(g.badge, wxRect(318, 10, 32, 22));
    // No badge for 0; a long name stops at the badge.
    EXPECT_TRUE(LayOutSidebarHeader(360, 43, 12, 15, 80, 15, 0).badge.IsEmpty());
    // GetRight gives the last column inside the rectangle, so one is added to get the edge. A
    // count of 5 has the narrow badge of 28, and the name may run up to its left side. With no
    // badge it may run to the end of the header.
    EXPECT_EQ(LayOutSidebarHeader(360, 43, 12, 15, 900, 15, 5).name.GetRight() + 1, 360 - 10 - 28);
    EXPECT_EQ(LayOutSidebarHeader(360, 43, 12, 15, 900, 15, 0).name.GetRight() + 1, 360);
}

// One pixel per byte, so widths read as byte counts.
TEST(SidebarLookTest, TitlesAreCutAtACharacterWithDots) {
    // EllipsizeEnd takes the measuring as a function, so the cutting can be checked without a font
    // or a window.
    const auto bytes = [](const std::string& text) { return static_cast<int>(text.size()); };
    struct Case {
        std::string text;
        int width;
        std::string shown;
    };
    const std::string e = "\xC3\xA9";  // é, two bytes
    // The dots take 3 of the width. "longer" at 5 leaves 2 for text and gives "lo...", at 3 only
    // the dots fit, and at 2 not even they do, so nothing is shown. With the accented text, 5
    // leaves 2 bytes, one letter and half a character, so the half is dropped and the result is
    // narrower than allowed.
    for (const Case& c : std::vector<Case>{{"short", 5, "short"},
                                           {"short", 50, "short"},
                                           {"longer", 5, "lo..."},
                                           {"longer", 3, "..."},
                                           {"longer", 2, ""},
                                           {"", 0, ""},
                                           // Never half of a character (é is two bytes).
                                           {"a" + e + e + "zz", 5, "a..."},
                                           {"a" + e + e + "zz", 6, "a" + e + "..."},
                                           {"a" + e + e + "zz", 7, "a" + e + e + "zz"}}) {
        EXPECT_EQ(EllipsizeEnd(c.text, c.width, bytes), c.shown) << c.text << " in " << c.width;
    }
}

TEST(SidebarLookTest, MixRoundsAndClamps) {
    const wxColour black(0, 0, 0);
    const wxColour white(255, 255, 255);
    const struct {
        wxColour base, other;
        // The share of the other colour in percent, held to 0 to 100, so -20 acts like 0 and 180
        // like 100.
        int p;
        wxColour want;
    } cases[] = {
        {black, white, 50, wxColour(128, 128, 128)},  // 127.5 rounds up
        {black, white, 0, black},
        {black, white, -20, black},
        {black, white, 100, white},
        {black, white, 180, white},
        {wxColour(10, 200, 31), wxColour(11, 100, 30), 50, wxColour(11, 150, 31)},
        {wxColour(100, 0, 0, 10), wxColour(0, 100, 0, 10), 30, wxColour(70, 30, 0, 255)},
    };
    for (const auto& c : cases) {
        // GetRGBA packs all four channels, so alpha is compared too. In the last case both colours
        // have alpha 10 and the result must be opaque. In the one before it, 10.5 and 30.5 round
        // up to 11 and 31.
        EXPECT_EQ(MixColour(c.base, c.other, c.p).GetRGBA(), c.want.GetRGBA()) << c.p;
    }
}

TEST(SidebarLookTest, ProjectColoursByFnvOfTheId) {
    // Published FNV-1a 32-bit values.
    EXPECT_EQ(Fnv1a32(""), 0x811c9dc5u);
    // The hash must match the standard one bit for bit, because a project's colour is derived from
    // it and would otherwise change for existing projects.
    EXPECT_EQ(Fnv1a32("a"), 0xe40c292cu);
    EXPECT_EQ(Fnv1a32("foobar"), 0xbf9cf968u);
    EXPECT_EQ(ProjectPaletteIndex("a"), 4);       // 0x...2c % 8
    EXPECT_EQ(ProjectPaletteIndex("foobar"), 0);  // 0x...68 % 8

    ThemeData theme = MakeDarkTheme();
    // A fixed accent keeps the expected mixes independent of the accent the dark theme comes with.
    theme.accent = wxColour(0, 0, 0);
    EXPECT_EQ(ProjectColour(theme, "a"), MixColour(theme.accent, wxColour(221, 151, 55), 90));
    EXPECT_EQ(ProjectColour(theme, "foobar"), MixColour(theme.accent, wxColour(78, 144, 242), 90));
    // No project means no palette colour. The empty id has a hash as well, but it must not be
    // used, or unassigned chats would look like a project of their own.
    EXPECT_EQ(ProjectColour(theme, ""), MixColour(theme.dialogBackground, theme.mutedText, 72));
}

TEST(SidebarLookTest, NewChatButtonByAccentLuminance) {
    ThemeData theme = MakeDarkTheme();
    const wxColour blue(43, 105, 210);
    // For a grey the luminance equals the channel value, so 160 and 161 lie on either side of the
    // limit. A brighter accent takes in more of the blue, 48 percent instead of 18.
    theme.accent = wxColour(160, 160, 160);  // luminance 160
    EXPECT_EQ(NewChatButtonColour(theme), MixColour(theme.accent, blue, 18));
    theme.accent = wxColour(161, 161, 161);
    EXPECT_EQ(NewChatButtonColour(theme), MixColour(theme.accent, blue, 48));
}

TEST(SidebarLookTest, OnlyPlainRowsReactToHover) {
    for (const ThemeData& theme : {MakeDarkTheme(), MakeLightTheme()}) {
        for (const char* project : {"", "id-a"}) {
            // The flags are current, selected and hovered, in that order. The plain row is the
            // reference for all the comparisons below.
            const SidebarRowColours plain = RowColours(theme, project, false, false, false);
            const SidebarRowColours hovered = RowColours(theme, project, false, false, true);
            EXPECT_EQ(plain.background, RowBaseColour(theme));
            EXPECT_NE(hovered.background, plain.background);
            EXPECT_NE(hovered.chevronBackground, plain.chevronBackground);
            // Hidden by drawing the dots in the row's own background colour, and the selection bar
            // is hidden the same way. Changing the background without these two would make them
            // appear on every plain row.
            EXPECT_EQ(plain.actionsText, plain.background);  // "..." hidden
            EXPECT_EQ(hovered.actionsText, theme.text);
            EXPECT_EQ(plain.selectionBar, plain.background);
            // All three ways of being marked, each compared with and without the mouse over it.
            for (auto [current, selected] :
                 {std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
                const SidebarRowColours still = RowColours(theme, project, current, selected, false);
                const SidebarRowColours over = RowColours(theme, project, current, selected, true);
                EXPECT_EQ(over.background, still.background);
                EXPECT_EQ(over.chevronBackground, still.chevronBackground);
                EXPECT_EQ(still.selectionBar, theme.accent);
                EXPECT_EQ(still.chevronText, wxColour(255, 255, 255));
                EXPECT_EQ(still.actionsText, theme.text);
                // A marked row must still differ from a plain one, with or without a project.
                EXPECT_NE(still.background, plain.background);
            }
        }
        const wxColour base = RowBaseColour(theme);
        // For a row both open and selected, the open state decides the background: it takes the
        // button's colour at 38 percent, not the accent at 30 used for a row that is only
        // selected.
        EXPECT_EQ(RowColours(theme, "", true, true, false).background,
                  MixColour(base, NewChatButtonColour(theme), 38));
        EXPECT_EQ(RowColours(theme, "", false, true, false).background, MixColour(base, theme.accent, 30));
        // The project's colour tints the chevron's box, and the plain row's background does not
        // depend on it.
        EXPECT_EQ(RowColours(theme, "p", false, false, false).chevronBackground,
                  MixColour(base, ProjectColour(theme, "p"), 26));
    }
}

}  // namespace
