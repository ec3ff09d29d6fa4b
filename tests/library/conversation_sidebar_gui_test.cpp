// The sidebar as a user meets it: the list in display order, search, the
// archived view, clicks, keys, the grip and what it looks like, driven by
// real pointer and key input.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "app/theme_data.h"
#include "conversation/chat_history.h"
#include "library/conversation_sidebar.h"
#include "library/conversation_sidebar_logic.h"
#include "library/sidebar_drag_drop.h"
#include "tests/library/sidebar_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/support/temp_home.h"
#include "tests/support/ui_recorder.h"
#include "tests/support/wait_until.h"
#include "tests/widgets/screen_grab.h"
#include "widgets/mono_font.h"

namespace {

using cvtest::ChatFile;
using cvtest::Settle;
using cvtest::SidebarCalls;
using cvtest::SidebarWindow;
using cvtest::WriteChatFile;

// Minutes, so that "today" stays today unless a test runs across midnight.
wxDateTime MinutesAgo(int minutes) {
    return wxDateTime::Now() - wxTimeSpan::Minutes(minutes);
}

// Noon of the calendar day `days` before today, local time.
wxDateTime NoonDaysAgo(int days) {
    // Today() is midnight at the start of the day, and wxDateSpan steps back by calendar days, not
    // by blocks of 24 hours. Landing on noon leaves half a day on either side, so a clock change
    // of an hour cannot push the time into a neighbouring day and under another date header.
    wxDateTime day = wxDateTime::Today() - wxDateSpan::Days(days);
    return day + wxTimeSpan::Hours(12);
}

// A test first writes its conversation files into the temporary home, then opens a SidebarWindow
// and calls Refresh to read them. The window reports to m_ui and m_calls, which belong to the
// fixture and so outlive the window, a local of the test body. Tests check what the user sees
// through the window and what the sidebar asked for through m_calls.
class SidebarTest : public ::testing::Test {
protected:
    // Runs after the members are constructed, so the temporary home is in place before any path is
    // asked for.
    void SetUp() override { cvtest::UseXdgLayout(); }

    // Returns the path of the file, which is also the key the sidebar knows the row by, so tests
    // keep it to compare with selections and callbacks. Calling it again with the same name
    // describes the same conversation anew, which is how a test takes one out of the archive.
    std::string Write(const std::string& name, const std::string& title, const std::string& projectId = "",
                      const std::string& projectName = "", wxDateTime updated = wxDateTime(),
                      bool pinned = false, bool archived = false) {
        // A default wxDateTime is invalid and stands for "not given". The time is then worked out
        // at the call, one minute back.
        if (!updated.IsValid()) updated = MinutesAgo(1);
        return WriteChatFile(ChatFile{name, title, projectId, projectName, updated, pinned, archived});
    }

    cvtest::TempHome m_home;
    cvtest::UiRecorder m_ui;
    SidebarCalls m_calls;
    wxUIActionSimulator m_sim;
};

// Projects are ordered by the name shown, whatever the case, and not by how new they are: beta has
// the newest conversation of all and still comes after Alpha. "(unnamed project)" sorts by that
// text, not by the "zeta" of its older file, and Unassigned closes the list.
TEST_F(SidebarTest, ListsProjectsThenDatesWithCountsAndReusesEveryWidget) {
    Write("b1.json", "beta newest", "pb", "beta", MinutesAgo(1));
    // Forty days old, so its date alone would put it under OLDER. The pin puts it under PINNED, at
    // the head of its project.
    Write("a1.json", "alpha pinned", "pa", "Alpha", NoonDaysAgo(40), true);
    Write("a2.json", "alpha today", "pa", "Alpha", MinutesAgo(2));
    Write("a3.json", "alpha yesterday", "pa", "Alpha", NoonDaysAgo(1));
    // Twelve days back is past the seven-day group, so this makes an OLDER header of its own
    // inside gamma. The deletion further down relies on it being gamma's one conversation.
    Write("g1.json", "gamma older", "pg", "gamma", NoonDaysAgo(12));
    // Named after its newest conversation, which has no project name.
    Write("n1.json", "unnamed newest", "pn", "", MinutesAgo(3));
    Write("n2.json", "unnamed older", "pn", "zeta", NoonDaysAgo(3));
    const std::string plain = Write("u1.json", "plain today", "", "", MinutesAgo(4));
    // No title and no "updated_at": listed by its name, under OLDER.
    const std::string broken = JoinPath(GetConversationsDir(), "broken.json");
    // An opening brace alone is not valid JSON. The file must still get a row, or a damaged
    // conversation would vanish from the list.
    cvtest::WriteFile(broken, "{");

    SidebarWindow window(m_ui, m_calls, {});
    // The argument is the path of the open conversation. It decides which row is marked current
    // and has no effect on the order.
    window.Sidebar().Refresh(plain);
    // P is a project header, D a date header and R a row. A date header is repeated under every
    // project that needs it, so TODAY appears here five times.
    const std::vector<std::string> expected = {"P:(unnamed project)",
                                               "D:TODAY",
                                               "R:unnamed newest",
                                               "D:PREVIOUS 7 DAYS",
                                               "R:unnamed older",
                                               "P:Alpha",
                                               "D:PINNED",
                                               "R:alpha pinned",
                                               "D:TODAY",
                                               "R:alpha today",
                                               "D:YESTERDAY",
                                               "R:alpha yesterday",
                                               "P:beta",
                                               "D:TODAY",
                                               "R:beta newest",
                                               "P:gamma",
                                               "D:OLDER",
                                               "R:gamma older",
                                               "P:Unassigned",
                                               "D:TODAY",
                                               "R:plain today",
                                               "D:OLDER",
                                               "R:broken.json"};
    EXPECT_EQ(window.Shown(), expected);
    // The count is of conversations, across all date groups and without the headers: one pinned,
    // one from today and one from yesterday make 3.
    EXPECT_EQ(window.Item("Alpha")->count, 3);
    EXPECT_EQ(window.Item("Unassigned")->count, 2);
    EXPECT_EQ(window.Item("beta")->count, 1);
    EXPECT_TRUE(window.Item("plain today")->current);
    // The text is the bare file name, but the key is the full path, as for any other row.
    EXPECT_EQ(window.Item("broken.json")->key, broken);
    EXPECT_FALSE(window.Item("alpha today")->current);
    // The old list's facts the window's menus read.
    EXPECT_TRUE(window.Sidebar().IsPinned(JoinPath(GetConversationsDir(), "a1.json")));
    EXPECT_FALSE(window.Sidebar().IsPinned(plain));
    // A path that is not in the list is answered with false.
    EXPECT_FALSE(window.Sidebar().IsPinned("/nowhere/chat.json"));
    EXPECT_FALSE(window.Sidebar().ShowsArchive());

    // What the row shows: texts, the tooltip of each part, the tag.
    const ConversationSidebar::RowWidgets* row =
        window.Sidebar().FindRow(JoinPath(GetConversationsDir(), "a2.json"));
    // Fatal, because the lines below read through the pointer.
    ASSERT_NE(row, nullptr);
    const SidebarRow* rowWindow = row->panel;
    const SidebarRowGeometry parts = rowWindow->Geometry();
    EXPECT_EQ(rowWindow->Title().utf8_string(), "alpha today");
    EXPECT_EQ(rowWindow->ToolTipAt(parts.title.GetPosition()).utf8_string(), "alpha today");
    // The chevron's box has no text of its own and answers with the title.
    EXPECT_EQ(rowWindow->ToolTipAt(parts.chevronBox.GetPosition()).utf8_string(), "alpha today");
    // Written as two minutes old, so this holds as long as less than a minute passes between
    // writing the file and reading the row.
    EXPECT_EQ(rowWindow->TimeText().utf8_string(), "2 min ago");
    EXPECT_EQ(rowWindow->TagText().utf8_string(), "Alpha");
    EXPECT_EQ(rowWindow->ToolTipAt(parts.tag.GetPosition()).utf8_string(), "Alpha");
    EXPECT_EQ(rowWindow->ToolTipAt(parts.actions.GetPosition() + wxPoint(2, 2)).utf8_string(),
              "Conversation actions");
    // Without a project there is no tag, and its rectangle is empty, which is what other code can
    // test for.
    EXPECT_TRUE(window.Sidebar().FindRow(plain)->panel->Geometry().tag.IsEmpty());
    // The project has an id but its newest conversation gives no name. The tag then falls back to
    // "Project", while the header for the same case reads "(unnamed project)".
    EXPECT_EQ(window.Sidebar().FindRow(JoinPath(GetConversationsDir(), "n1.json"))->panel->TagText(),
              "Project");

    // An unchanged refresh makes nothing and moves nothing.
    const size_t made = window.Sidebar().WidgetsCreated();
    const std::vector<ConversationSidebar::ListItem> before = window.Sidebar().ListItems();
    window.Sidebar().Refresh(plain);
    EXPECT_EQ(window.Sidebar().WidgetsCreated(), made);
    const std::vector<ConversationSidebar::ListItem> after = window.Sidebar().ListItems();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].window, before[i].window) << i;

    // A new conversation adds its row alone; a deleted one takes its date
    // header and its project header with it.
    Write("b2.json", "beta second", "pb", "beta", MinutesAgo(1));
    ASSERT_EQ(std::remove(JoinPath(GetConversationsDir(), "g1.json").c_str()), 0);
    window.Sidebar().Refresh(plain);
    // One more window for the new row. Beta already had its project header and its TODAY header,
    // so those are used again.
    EXPECT_EQ(window.Sidebar().WidgetsCreated(), made + 1);
    EXPECT_EQ(window.Item("gamma"), nullptr);
    // With gamma's header gone, the OLDER that is found must be the one above broken.json. The key
    // of a date header contains its project's key, which tells headers with equal text apart.
    EXPECT_EQ(window.Item("OLDER")->key, DateHeaderKey(kUnassignedProjectKey, "older"));
    EXPECT_EQ(window.Item("beta")->count, 2);
}

// No Refresh is called here, so these are the texts, sizes and fonts the sidebar has before any
// conversation is read.
TEST_F(SidebarTest, TheTreeHasItsTextsSizesAndFonts) {
    SidebarWindow window(m_ui, m_calls, {});
    ConversationSidebar& sidebar = window.Sidebar();
    EXPECT_TRUE(sidebar.m_root->IsShown());
    EXPECT_EQ(sidebar.NewChatButton()->GetLabel(), "+ New Chat");
    EXPECT_EQ(sidebar.NewWindowButton()->GetLabel(), "+ New Window");
    EXPECT_EQ(sidebar.NewChatButton()->GetSize().GetHeight(), 42);
    EXPECT_EQ(sidebar.NewWindowButton()->GetSize().GetHeight(), 34);
    EXPECT_EQ(sidebar.SearchBox()->GetSize().GetHeight(), 32);
    EXPECT_EQ(sidebar.ResizeGrip()->GetSize().GetWidth(), 5);
    EXPECT_EQ(sidebar.m_root->GetSize().GetWidth(), kSidebarDefaultWidth);
    // The hint is the real value of the text box, not a native placeholder. Code that reads the
    // box must therefore tell the hint from a search, and the box is emptied when it is clicked.
    EXPECT_EQ(sidebar.SearchBox()->GetValue(), "Search conversations...");
    EXPECT_EQ(sidebar.SearchBox()->GetToolTipText(),
              "Search conversations. Use Up/Down to choose a result and Enter to open.");
    // Nothing archived: no button.
    EXPECT_FALSE(sidebar.ArchivedButton()->IsShown());
    const wxFont font = sidebar.NewChatButton()->GetFont();
    EXPECT_EQ(font.GetPointSize(), 11);
    // The face depends on the fonts installed, so the button is compared with what
    // MakeMonospaceFont gives for the same request and not with a fixed name.
    EXPECT_EQ(font.GetFaceName(), MakeMonospaceFont("Consolas", 11).GetFaceName());
    EXPECT_EQ(sidebar.SearchBox()->GetFont().GetPointSize(), 10);

    cvtest::ClickButton(sidebar.NewChatButton());
    cvtest::ClickButton(sidebar.NewWindowButton());
    EXPECT_EQ(m_calls.newChats, 1);
    EXPECT_EQ(m_calls.newWindows, 1);
}

// Covers the selection rules in one run, with each step starting from the selection the step
// before it left. The size of m_calls.opened is checked again along the way, to show that the
// plain click stays the one thing that opened a conversation.
TEST_F(SidebarTest, ClicksOpenSelectAndCallTheMenuForTheSelection) {
    std::vector<std::string> paths;
    // A higher number is an older chat, so the rows stand in the order of paths. That lets the
    // range and the sorted results below be written straight from the indexes.
    for (int i = 0; i < 5; ++i)
        paths.push_back(
            Write("c" + std::to_string(i) + ".json", "chat " + std::to_string(i), "", "", MinutesAgo(1 + i)));
    SidebarWindow window(m_ui, m_calls, {});
    window.Sidebar().Refresh(paths[0]);
    Settle();
    // Being current is not being opened: a refresh that marks a row must not call back, or loading
    // a conversation would ask for it again.
    EXPECT_TRUE(m_calls.opened.empty());

    // A plain click selects and opens, after the event.
    cvtest::ClickAt(m_sim, window.RowPoint("chat 1"));
    EXPECT_EQ(m_calls.opened, std::vector<std::string>{paths[1]});
    EXPECT_EQ(window.Sidebar().SelectedPaths(), std::vector<std::string>{paths[1]});

    // Ctrl on two more toggles them in; Shift then takes the range from
    // the last Ctrl click.
    cvtest::ClickAt(m_sim, window.RowPoint("chat 1"), wxMOD_CONTROL);  // out again
    cvtest::ClickAt(m_sim, window.RowPoint("chat 0"), wxMOD_CONTROL);
    cvtest::ClickAt(m_sim, window.RowPoint("chat 2"), wxMOD_CONTROL);
    // Chat 1 was taken out by the first Ctrl click, which left nothing selected. The next two
    // added 0 and 2, and chat 2 is now where a range starts.
    EXPECT_EQ(window.Sidebar().SelectedPaths(), (std::vector<std::string>{paths[0], paths[2]}));
    cvtest::ClickAt(m_sim, window.RowPoint("chat 4"), wxMOD_SHIFT);
    // The range replaces the selection and does not add to it: 2 to 4 are in, and chat 0, picked
    // before, is out.
    EXPECT_EQ(window.Sidebar().SelectedPaths(), (std::vector<std::string>{paths[2], paths[3], paths[4]}));
    // Still the single open from the plain click, so Ctrl and Shift clicks change the selection
    // and open nothing.
    EXPECT_EQ(m_calls.opened.size(), 1u);

    // A right click inside the selection: the menu for all three, sorted.
    cvtest::ClickAt(m_sim, window.RowPoint("chat 3"), 0, wxMOUSE_BTN_RIGHT);
    ASSERT_EQ(m_calls.chatMenus.size(), 1u);
    EXPECT_EQ(m_calls.chatMenus[0], (std::vector<std::string>{paths[2], paths[3], paths[4]}));
    // Outside it: that row alone.
    cvtest::ClickAt(m_sim, window.RowPoint("chat 0"), 0, wxMOUSE_BTN_RIGHT);
    ASSERT_EQ(m_calls.chatMenus.size(), 2u);
    EXPECT_EQ(m_calls.chatMenus[1], std::vector<std::string>{paths[0]});
    // The right click moves the selection to the row it hit, so what is highlighted and what the
    // menu acts on agree.
    EXPECT_EQ(window.Sidebar().SelectedPaths(), std::vector<std::string>{paths[0]});
    EXPECT_EQ(m_calls.opened.size(), 1u);

    // Refreshing opens nothing; clearing the selection destroys nothing.
    const size_t made = window.Sidebar().WidgetsCreated();
    window.Sidebar().Refresh(paths[0]);
    window.Sidebar().ClearSelection();
    Settle();
    EXPECT_TRUE(window.Sidebar().SelectedPaths().empty());
    EXPECT_EQ(m_calls.opened.size(), 1u);
    EXPECT_EQ(window.Sidebar().WidgetsCreated(), made);
    EXPECT_NE(window.Item("chat 0"), nullptr);
}

TEST_F(SidebarTest, KeysMoveOpenAndDeleteUnlessBusy) {
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i)
        paths.push_back(
            Write("k" + std::to_string(i) + ".json", "key " + std::to_string(i), "", "", MinutesAgo(1 + i)));
    SidebarWindow window(m_ui, m_calls, {});
    ConversationSidebar& sidebar = window.Sidebar();
    sidebar.Refresh(paths[1]);
    // The click gives the list the keyboard focus and a row to move from. It also opens that row,
    // so the record is emptied before the keys are tried.
    cvtest::ClickAt(m_sim, window.RowPoint("key 1"));
    m_calls.opened.clear();

    cvtest::PressKey(m_sim, WXK_DOWN);
    EXPECT_EQ(sidebar.SelectedPaths(), std::vector<std::string>{paths[2]});
    cvtest::PressKey(m_sim, WXK_UP);
    cvtest::PressKey(m_sim, WXK_UP);
    cvtest::PressKey(m_sim, WXK_UP);  // stays on the first
    // From row 2, three steps up go to 1, to 0, and then stay at 0: the selection stops at the end
    // and does not wrap round.
    EXPECT_EQ(sidebar.SelectedPaths(), std::vector<std::string>{paths[0]});
    cvtest::PressKey(m_sim, WXK_END);
    EXPECT_EQ(sidebar.SelectedPaths(), std::vector<std::string>{paths[3]});
    cvtest::PressKey(m_sim, WXK_HOME);
    EXPECT_EQ(sidebar.SelectedPaths(), std::vector<std::string>{paths[0]});
    // Six keys have moved the selection and none opened a conversation. That takes Return.
    EXPECT_TRUE(m_calls.opened.empty());
    cvtest::PressKey(m_sim, WXK_RETURN);
    EXPECT_EQ(m_calls.opened, std::vector<std::string>{paths[0]});

    // Delete while busy: only the bell.
    m_calls.busy = true;
    // Taken as a starting value so the checks count rings from here, whatever rang before.
    const int bells = m_ui.bells;
    cvtest::PressKey(m_sim, WXK_DELETE);
    EXPECT_EQ(m_ui.bells, bells + 1);
    EXPECT_TRUE(m_calls.deleted.empty());
    m_calls.busy = false;
    // Row 0 is still selected from Home, so Ctrl adds row 2 to it and Delete gets both in one
    // call.
    cvtest::ClickAt(m_sim, window.RowPoint("key 2"), wxMOD_CONTROL);
    cvtest::PressKey(m_sim, WXK_DELETE);
    ASSERT_EQ(m_calls.deleted.size(), 1u);
    EXPECT_EQ(m_calls.deleted[0], (std::vector<std::string>{paths[0], paths[2]}));

    // Escape clears a selection; with none the bell rings for Delete.
    cvtest::PressKey(m_sim, WXK_ESCAPE);
    // The delete callback merely recorded the paths, so the rows and the selection were still
    // there for Escape to clear.
    EXPECT_TRUE(sidebar.SelectedPaths().empty());
    cvtest::PressKey(m_sim, WXK_DELETE);
    EXPECT_EQ(m_ui.bells, bells + 2);
    EXPECT_EQ(m_calls.deleted.size(), 1u);
}

// The first character causes one full refresh, and the characters after it filter what that
// refresh has read. The counters for refreshes and for windows made are what prove it, since the
// result on screen would look the same either way.
TEST_F(SidebarTest, SearchFiltersTitlesInPlaceAfterItsFirstCharacter) {
    Write("s1.json", "ABC upper", "", "", MinutesAgo(1));
    Write("s2.json", "xxabcxx", "p1", "Work", MinutesAgo(2));
    Write("s3.json", "nothing here", "p1", "Work", MinutesAgo(3));
    Write("s4.json", "zzz", "p2", "abc project", MinutesAgo(4));
    Write("s5.json", "\xC3\xA9t\xC3\xA9 notes", "", "", MinutesAgo(5));  // "été notes"
    // Collapsed projects open while a search lasts.
    SidebarWindow window(m_ui, m_calls, {"p1"});
    ConversationSidebar& sidebar = window.Sidebar();
    sidebar.Refresh("");
    EXPECT_EQ(window.Item("xxabcxx"), nullptr);  // folded: out of the list
    // Eight lines are shown at this point: three project headers, two TODAY headers, and the rows
    // zzz, ABC upper and the accented one.
    const size_t made = sidebar.WidgetsCreated();

    cvtest::ClickAt(m_sim, sidebar.SearchBox()->GetScreenRect().GetPosition() + wxPoint(20, 10));
    // The click takes the hint out, so typed text starts from an empty box and is not added to the
    // hint.
    EXPECT_EQ(sidebar.SearchBox()->GetValue(), "");
    const size_t refreshes = sidebar.Refreshes();
    m_sim.Text("a");
    Settle();
    // Read after "a" alone, so the one refresh is pinned to the first character. The same check
    // after "bc" shows that typing on adds none.
    EXPECT_EQ(sidebar.Refreshes(), refreshes + 1);
    m_sim.Text("bc");
    Settle();
    EXPECT_EQ(sidebar.SearchBox()->GetValue(), "abc");
    EXPECT_EQ(sidebar.Refreshes(), refreshes + 1);
    // The six lines of the result need no more windows than the eight lines before them, although
    // the row from the folded project was not on show earlier.
    EXPECT_EQ(sidebar.WidgetsCreated(), made);
    // Titles only, in any case; project names are not searched.
    EXPECT_EQ(window.Shown(), (std::vector<std::string>{"P:Work", "D:TODAY", "R:xxabcxx", "P:Unassigned",
                                                        "D:TODAY", "R:ABC upper"}));

    // Lower case per character, not ASCII only.
    sidebar.SearchBox()->SelectAll();
    // Replaces the selected "abc". In UTF-8 the capital is C3 89 and the small letter C3 A9, so
    // lowering ASCII letters alone would leave them different and find nothing.
    sidebar.SearchBox()->WriteText(wxString::FromUTF8("\xC3\x89T\xC3\x89"));  // "ÉTÉ"
    Settle();
    EXPECT_EQ(window.ShownRowTitles(), std::vector<std::string>{"\xC3\xA9t\xC3\xA9 notes"});

    // Escape clears the search and focuses the list; the project folds again.
    // Down in the box selects the first result and moves to the list.
    cvtest::PressKey(m_sim, WXK_DOWN);
    EXPECT_EQ(sidebar.SelectedPaths(), std::vector<std::string>{JoinPath(GetConversationsDir(), "s5.json")});
    // Down moved the focus to the list, so the box must be clicked again for Escape to reach the
    // search and not the list.
    cvtest::ClickAt(m_sim, sidebar.SearchBox()->GetScreenRect().GetPosition() + wxPoint(20, 10));
    cvtest::PressKey(m_sim, WXK_ESCAPE);
    EXPECT_EQ(sidebar.SearchBox()->GetValue(), "Search conversations...");
    wxWindow* focus = wxWindow::FindFocus();
    EXPECT_EQ(focus, sidebar.ListWindow());
    EXPECT_EQ(window.Item("xxabcxx"), nullptr);
    // The rows left are zzz, ABC upper and the accented one. The two in Work are folded away
    // again.
    EXPECT_EQ(window.ShownRowTitles().size(), 3u);
    // A second Escape, in the list, clears the selection.
    EXPECT_EQ(sidebar.SelectedPaths().size(), 1u);
    cvtest::PressKey(m_sim, WXK_ESCAPE);
    EXPECT_TRUE(sidebar.SelectedPaths().empty());
    // Searching, clearing and folding again have made no window since the count was taken at the
    // start.
    EXPECT_EQ(sidebar.WidgetsCreated(), made);
}

TEST_F(SidebarTest, TheArchivedViewListsArchivedRowsUntilNoneIsLeft) {
    const std::string open = Write("o.json", "open chat", "", "", MinutesAgo(1));
    const std::string archived = Write("a.json", "archived chat", "", "", MinutesAgo(2), false, true);
    SidebarWindow window(m_ui, m_calls, {});
    ConversationSidebar& sidebar = window.Sidebar();
    sidebar.Refresh(open);
    wxButton* button = sidebar.ArchivedButton();
    // Fatal, because the test goes on to click the button. One archived conversation is enough to
    // show it.
    ASSERT_TRUE(button->IsShown());
    EXPECT_EQ(button->GetLabel(), "Archived   1");
    EXPECT_EQ(button->GetToolTipText(), "Browse archived conversations.");

    cvtest::ClickAt(m_sim, button->GetScreenRect().GetPosition() + wxPoint(30, 10));
    EXPECT_TRUE(sidebar.ShowsArchive());
    // The open chat is missing here, just as the archived one is missing from the normal list: a
    // conversation is in one view or the other.
    EXPECT_EQ(window.ShownRowTitles(), std::vector<std::string>{"archived chat"});
    // The same button leads both ways, so its label is what tells the user which view is showing.
    EXPECT_EQ(button->GetLabel(), "< Back to conversations   (1 archived)");
    sidebar.Refresh(archived);
    EXPECT_TRUE(window.Item("archived chat")->current);

    // Escape in the list leaves it.
    cvtest::ClickAt(m_sim, window.RowPoint("archived chat"));
    cvtest::PressKey(m_sim, WXK_ESCAPE);
    EXPECT_FALSE(sidebar.ShowsArchive());
    EXPECT_EQ(window.ShownRowTitles(), std::vector<std::string>{"open chat"});

    // Restoring the last archived one: the next refresh leaves the view and
    // the button goes.
    cvtest::ClickAt(m_sim, button->GetScreenRect().GetPosition() + wxPoint(30, 10));
    ASSERT_TRUE(sidebar.ShowsArchive());
    Write("a.json", "archived chat", "", "", MinutesAgo(2), false, false);
    // The file at this path has changed behind the sidebar, so what it remembers of it is dropped
    // before the refresh that must see the new state.
    sidebar.ForgetCachedEntries({archived});
    sidebar.Refresh(open);
    // No click or key was needed. Staying would leave the user in an empty view with no button to
    // get back by.
    EXPECT_FALSE(sidebar.ShowsArchive());
    EXPECT_FALSE(button->IsShown());
    EXPECT_EQ(window.ShownRowTitles(), (std::vector<std::string>{"open chat", "archived chat"}));
}

// The collapse callback passes the whole set of folded projects, sorted, and not the one that
// changed, so whoever stores it can simply replace the old set. The checks follow the set through
// p1, then both, then Unassigned alone.
TEST_F(SidebarTest, HeaderClicksCollapseAndTheGripStopsAtItsBounds) {
    Write("p1.json", "in project", "p1", "Proj", MinutesAgo(1));
    const std::string plain = Write("u1.json", "unassigned", "", "", MinutesAgo(2));
    SidebarWindow window(m_ui, m_calls, {});
    ConversationSidebar& sidebar = window.Sidebar();
    sidebar.Refresh(plain);
    const size_t made = sidebar.WidgetsCreated();

    cvtest::ClickAt(m_sim, window.HeaderPoint("Proj"));
    ASSERT_EQ(m_calls.collapsed.size(), 1u);
    EXPECT_EQ(m_calls.collapsed[0], std::vector<std::string>{"p1"});
    // A folded project keeps its header, which is what the user clicks to open it again. Its date
    // headers go with its rows.
    EXPECT_EQ(window.Shown(),
              (std::vector<std::string>{"P:Proj", "P:Unassigned", "D:TODAY", "R:unassigned"}));
    cvtest::ClickAt(m_sim, window.HeaderPoint("Unassigned"));
    EXPECT_EQ(m_calls.collapsed[1], (std::vector<std::string>{kUnassignedProjectKey, "p1"}));
    cvtest::ClickAt(m_sim, window.HeaderPoint("Proj"));
    EXPECT_EQ(m_calls.collapsed[2], std::vector<std::string>{kUnassignedProjectKey});
    // Unassigned holds the open conversation and is folded all the same: a click on the header
    // wins over keeping the current row in sight.
    EXPECT_EQ(window.ShownRowTitles(), std::vector<std::string>{"in project"});
    // Folded widgets are kept, not made again.
    EXPECT_EQ(sidebar.WidgetsCreated(), made);
    cvtest::ClickAt(m_sim, window.HeaderPoint("Unassigned"), 0, wxMOUSE_BTN_RIGHT);
    EXPECT_EQ(m_calls.headerMenus, std::vector<std::string>{""});

    // The grip: past 600 and below 300 it stops; each release reports once.
    wxPanel* grip = sidebar.ResizeGrip();
    // Two pixels in is the middle of the five-pixel grip, and 200 down is well along its length.
    const wxPoint start = grip->GetScreenRect().GetPosition() + wxPoint(2, 200);
    m_sim.MouseMove(start);
    // The events are handled between steps, so the press lands while the pointer is on the grip
    // and the move arrives as part of a drag.
    Settle();
    m_sim.MouseDown();
    Settle();
    m_sim.MouseMove(start + wxPoint(500, 0));
    Settle();
    // Checked with the button still down: the sidebar follows the pointer during the drag, already
    // held to its limit. The callback waits for the release.
    EXPECT_EQ(sidebar.m_root->GetMinSize().GetWidth(), kSidebarMaxWidth);
    m_sim.MouseUp();
    Settle();
    EXPECT_EQ(m_calls.widths, std::vector<int>{kSidebarMaxWidth});
    // The grip has moved with the sidebar's edge, so its position is read again.
    const wxPoint wide = grip->GetScreenRect().GetPosition() + wxPoint(2, 200);
    m_sim.MouseMove(wide);
    Settle();
    m_sim.MouseDown();
    Settle();
    // From 600, a pull of 450 to the left would give 150, below the limit of 300, so the width
    // must stop there.
    m_sim.MouseMove(wide - wxPoint(450, 0));
    Settle();
    m_sim.MouseUp();
    Settle();
    EXPECT_EQ(m_calls.widths, (std::vector<int>{kSidebarMaxWidth, kSidebarMinWidth}));
    EXPECT_EQ(sidebar.m_root->GetSize().GetWidth(), kSidebarMinWidth);
}

// The folded projects are given when the window is made, as a program would on its next start, and
// apply from the first refresh.
TEST_F(SidebarTest, ACollapsedProjectComesBackCollapsed) {
    Write("p1.json", "in project", "p1", "Proj", MinutesAgo(1));
    const std::string plain = Write("u1.json", "unassigned", "", "", MinutesAgo(2));
    SidebarWindow window(m_ui, m_calls, {"p1", ""});
    window.Sidebar().Refresh(plain);
    EXPECT_EQ(window.Shown(),
              (std::vector<std::string>{"P:Proj", "P:Unassigned", "D:TODAY", "R:unassigned"}));
    // Opening a conversation of a folded project opens it until the open
    // conversation changes.
    const std::string inProject = JoinPath(GetConversationsDir(), "p1.json");
    window.Sidebar().Refresh(inProject);
    // The project opens for this conversation although it is still in the folded set. The set is
    // not changed by that, which is why the next refresh folds it again.
    EXPECT_EQ(window.ShownRowTitles(), (std::vector<std::string>{"in project", "unassigned"}));
    window.Sidebar().Refresh(plain);
    EXPECT_EQ(window.ShownRowTitles(), std::vector<std::string>{"unassigned"});
}

// The expected colours come from RowColours, the same source the row uses, so a change of theme
// colours does not break the test. What is tested is which state a row is in as the pointer moves.
TEST_F(SidebarTest, HoverTintsOnlyPlainRowsAndStaysOverTheTag) {
    Write("h1.json", "hover me", "p1", "Proj", MinutesAgo(1));
    const std::string current = Write("h2.json", "current one", "p1", "Proj", MinutesAgo(2));
    SidebarWindow window(m_ui, m_calls, {});
    ConversationSidebar& sidebar = window.Sidebar();
    sidebar.Refresh(current);
    const ThemeData theme = MakeDarkTheme();
    const ConversationSidebar::RowWidgets* plain =
        sidebar.FindRow(JoinPath(GetConversationsDir(), "h1.json"));
    const ConversationSidebar::RowWidgets* open = sidebar.FindRow(current);
    // After the theme and the project, the first flag marks the current row and the last one a
    // hovered row.
    const wxColour hovered = RowColours(theme, "p1", false, false, true).background;
    const wxColour base = RowColours(theme, "p1", false, false, false).background;
    const wxColour currentColour = RowColours(theme, "p1", true, false, false).background;
    // Were the two colours equal, the hover checks below would pass without any tint.
    ASSERT_NE(hovered, base);
    EXPECT_EQ(plain->panel->Colours().background, base);

    m_sim.MouseMove(window.RowPoint("hover me"));
    // The enter event comes some time after the simulated move, so the colour is waited for and
    // not read at once.
    CV_EXPECT_WAIT(plain->panel->Colours().background == hovered);
    m_sim.MouseMove(plain->panel->ClientToScreen(plain->panel->Geometry().tag.GetPosition() + wxPoint(4, 4)));
    Settle();
    // The tag lies inside the row, so moving onto it must not count as leaving the row and drop
    // the tint.
    EXPECT_EQ(plain->panel->Colours().background, hovered);
    m_sim.MouseMove(window.RowPoint("current one"));
    CV_EXPECT_WAIT(plain->panel->Colours().background == base);
    // The pointer is over this row now, and it keeps the current colour: hovering does not change
    // the row that is open.
    EXPECT_EQ(open->panel->Colours().background, currentColour);
}

// Light and dark, as drawn: the current row, a plain row, the button and
// the list read back from the screen in their theme's colours.
TEST_F(SidebarTest, BothThemesPaintTheirColours) {
    Write("t1.json", "plain row", "p1", "Design", MinutesAgo(1));
    const std::string current = Write("t2.json", "current row", "", "", MinutesAgo(2));
    for (const ThemeData& theme : {MakeLightTheme(), MakeDarkTheme()}) {
        SidebarWindow window(m_ui, m_calls, {}, wxPoint(0, 0), theme);
        ConversationSidebar& sidebar = window.Sidebar();
        sidebar.Refresh(current);
        // A pointer left over a row would tint it and spoil the comparison with the plain colour.
        m_sim.MouseMove(wxPoint(1500, 900));  // no hover
        Settle();
        const wxImage shot = cvtest::GrabWindow(sidebar.m_root);
        ASSERT_TRUE(shot.IsOk());
        // When the variable names a directory, the pictures are kept there for a person to look
        // at, one for each theme. Without it nothing is written.
        if (const char* keep = std::getenv("CV_KEEP_SIDEBAR_SHOTS"))
            shot.SaveFile(std::string(keep) + "/sidebar_" + theme.name + ".png", wxBITMAP_TYPE_PNG);
        const wxPoint origin = sidebar.m_root->GetScreenPosition();
        auto pixelOf = [&](wxWindow* w, int x, int y) {
            // The picture starts at the corner of the sidebar's root. A child's pixel is found
            // from its place on the screen less the root's, so a row at screen (10, 120) under a
            // root at (0, 0) has its pixel (1, 30) at (11, 150).
            const wxPoint at = w->GetScreenPosition() - origin + wxPoint(x, y);
            return cvtest::PixelAt(shot, at.x, at.y);
        };
        // Up to 3 of 255 per channel may differ, to allow for small rounding in drawing and
        // capture.
        auto near = [](const wxColour& a, const wxColour& b) {
            return std::abs(a.Red() - b.Red()) <= 3 && std::abs(a.Green() - b.Green()) <= 3 &&
                   std::abs(a.Blue() - b.Blue()) <= 3;
        };
        const ConversationSidebar::RowWidgets* plain =
            sidebar.FindRow(JoinPath(GetConversationsDir(), "t1.json"));
        const ConversationSidebar::RowWidgets* open = sidebar.FindRow(current);
        const wxColour plainBg = RowColours(theme, "p1", false, false, false).background;
        const wxColour currentBg = RowColours(theme, "", true, false, false).background;
        const int w = plain->panel->GetSize().GetWidth();
        EXPECT_TRUE(near(pixelOf(plain->panel, w - 50, 3), plainBg)) << theme.name;
        EXPECT_TRUE(near(pixelOf(open->panel, w - 50, 3), currentBg)) << theme.name;
        // One pixel in from the left edge is the selection bar. It has the accent colour on the
        // current row, and on a plain row the same spot shows the row's background.
        EXPECT_TRUE(near(pixelOf(open->panel, 1, 30), theme.accent)) << theme.name;
        EXPECT_TRUE(near(pixelOf(plain->panel, 1, 30), plainBg)) << theme.name;
        // The tag's rounded box in its fill, its corner in the row's colour.
        const wxRect tag = plain->panel->Geometry().tag;
        // With an empty rectangle the points below would fall somewhere else in the row and say
        // nothing about the tag.
        ASSERT_FALSE(tag.IsEmpty());
        EXPECT_TRUE(near(pixelOf(plain->panel, tag.GetX() + tag.GetWidth() / 2, tag.GetY() + 3),
                         plain->panel->Colours().tagFill))
            << theme.name;
        EXPECT_TRUE(near(pixelOf(plain->panel, tag.GetX(), tag.GetY()), plainBg)) << theme.name;
        EXPECT_TRUE(near(pixelOf(sidebar.ResizeGrip(), 2, 300), theme.border)) << theme.name;
        const wxSize list = sidebar.ListWindow()->GetClientSize();
        // Two rows and their headers do not reach the bottom of the list, so a point four pixels
        // above its end shows the bare list.
        EXPECT_TRUE(near(pixelOf(sidebar.ListWindow(), list.GetWidth() / 2, list.GetHeight() - 4),
                         theme.sidebarBackground))
            << theme.name;
    }
}

// Every native window costs the toolkit time to make and more to take
// down: a long list is data, and only the lines in view (and a margin) have
// windows, one per line with nothing under it, handed on as the list
// scrolls.
TEST_F(SidebarTest, OnlyTheLinesInViewHaveWindowsAndScrollingHandsThemOn) {
    const int rows = 300;
    const std::vector<std::string> projects = {"p0", "p1", "p2", ""};
    for (int i = 0; i < rows; ++i) {
        const std::string& id = projects[i % 4];
        const std::string n = std::to_string(i);
        // Odd numbers are minutes old and even ones lie 1 to 9 days back. As the project goes by i
        // % 4, p1 and Unassigned hold the recent chats and p0 and p2 the older ones, 75 in each,
        // so the list has many date headers as well as rows.
        Write("w" + n + ".json", "chat " + n, id, id, i % 2 ? MinutesAgo(i + 1) : NoonDaysAgo(1 + i % 9));
    }
    SidebarWindow window(m_ui, m_calls, {});
    ConversationSidebar& sidebar = window.Sidebar();
    sidebar.Refresh("");
    wxScrolledWindow* list = sidebar.ListWindow();
    const int viewHeight = list->GetClientSize().GetHeight();
    // Every window a line holds lies within this much of the view.
    auto windowsNearTheView = [&](const std::vector<ConversationSidebar::ListItem>& items) {
        size_t windowed = 0;
        for (const ConversationSidebar::ListItem& item : items) {
            // A line without a window is normal here: it exists as data until it comes near the
            // view.
            if (!item.window) continue;
            ++windowed;
            EXPECT_TRUE(item.window->IsShown()) << item.text;
            EXPECT_TRUE(item.window->GetChildren().empty()) << item.text;
            const wxRect rect = item.window->GetRect();
            EXPECT_GT(rect.GetBottom(), -viewHeight) << item.text;
            EXPECT_LT(rect.GetTop(), 2 * viewHeight) << item.text;
            if (item.kind == ConversationSidebar::ListItem::Kind::Row) {
                // A window that was handed on must answer for the line it shows now. If it kept
                // the path of its former line, a click would open the wrong conversation.
                EXPECT_EQ(RowPathOfWindow(item.window, list), item.key);
            }
        }
        return windowed;
    };
    std::vector<ConversationSidebar::ListItem> items = sidebar.ListItems();
    size_t rowItems = 0;
    for (const ConversationSidebar::ListItem& item : items)
        if (item.kind == ConversationSidebar::ListItem::Kind::Row) ++rowItems;
    EXPECT_EQ(rowItems, static_cast<size_t>(rows));
    ASSERT_NE(items.front().window, nullptr);
    EXPECT_EQ(items.front().window->GetPosition().y, 0);
    const size_t windowed = windowsNearTheView(items);
    // Fewer than a third of the lines have a window, so the cost follows the height of the view
    // and not the length of the list.
    EXPECT_LT(windowed * 3, items.size());
    const size_t made = sidebar.WidgetsCreated();
    // Filling the list made exactly the windows in use, with none made along the way and then put
    // aside.
    EXPECT_EQ(made, windowed);

    // Screen by screen to the end: the windows of the lines that went are
    // the ones the new lines show.
    int unitX = 0, unitY = 0;
    list->GetScrollPixelsPerUnit(&unitX, &unitY);
    ASSERT_GT(unitY, 0);
    // The view start is counted in scroll units and the heights in pixels, hence the
    // multiplication. The loop ends when the bottom of the view reaches the end of the list.
    for (int step = 1; list->GetViewStart().y * unitY + viewHeight < list->GetVirtualSize().GetHeight();
         ++step) {
        m_sim.MouseMove(list->GetScreenRect().GetPosition() + wxPoint(100, 100));
        // Moves half a view at a time and leaves the horizontal position alone. With a view of 700
        // and units of 10, step 3 scrolls to 3 * 350 / 10 = 105 units, or 1050 pixels.
        list->Scroll(-1, step * (viewHeight / 2) / unitY);
        Settle();
        // Ends the test if scrolling stops making progress, where the loop would otherwise run for
        // ever.
        ASSERT_LT(step, 200);
    }
    items = sidebar.ListItems();
    windowsNearTheView(items);
    // Some growth is allowed, since the middle of the list has a margin on both sides and the top
    // has one below it. With 60 windows at first, the whole trip must stay under 90.
    EXPECT_LT(sidebar.WidgetsCreated(), made + made / 2);
    const ConversationSidebar::ListItem& last = items.back();
    ASSERT_NE(last.window, nullptr);
    EXPECT_GE(last.window->GetPosition().y, 0);
    EXPECT_LT(last.window->GetPosition().y, viewHeight);
    list->Scroll(-1, 0);
    Settle();
    EXPECT_NE(sidebar.ListItems().front().window, nullptr);
    EXPECT_EQ(sidebar.ListItems().front().window->GetPosition().y, 0);

    // A search narrowing the list to rows far below the screen: once it has
    // settled, the toolkit's own windows show exactly the matches and their
    // headers, one under another from the top (read from the windows, not
    // through the list's own account of them).
    sidebar.SearchBox()->SetFocus();
    CV_ASSERT_WAIT(wxWindow::FindFocus() == sidebar.SearchBox());
    // ChangeValue sends no text event, so the box is emptied without starting a search.
    sidebar.SearchBox()->ChangeValue(wxEmptyString);
    // The first character and the rest arrive with no pause, so the refresh for "c" and the filter
    // for the whole text must settle together into one correct list.
    sidebar.SearchBox()->AppendText("c");
    sidebar.SearchBox()->AppendText("hat 29");
    Settle();
    std::vector<wxWindow*> shown;
    for (wxWindow* child : sidebar.ListWindow()->GetChildren())
        if (child->IsShown()) shown.push_back(child);
    // The order of the children need not be the order on screen, because windows are handed from
    // line to line. The overlap check below needs them from top to bottom.
    std::sort(shown.begin(), shown.end(),
              [](wxWindow* a, wxWindow* b) { return a->GetPosition().y < b->GetPosition().y; });
    std::vector<std::string> titles;
    int bottom = 0;
    for (wxWindow* child : shown) {
        EXPECT_GE(child->GetPosition().y, bottom);
        // GetBottom is the last pixel row inside the rectangle, so the next window may start one
        // below it. A gap passes the check, an overlap does not.
        bottom = child->GetRect().GetBottom() + 1;
        if (auto* row = dynamic_cast<SidebarRow*>(child)) titles.push_back(row->Title().utf8_string());
    }
    std::sort(titles.begin(), titles.end());
    // "chat 29" is also the start of 290 to 299, which makes eleven matches. As text the short
    // title sorts before the longer ones, so this list is already in the order of the sorted
    // titles.
    std::vector<std::string> expected = {"chat 29"};
    for (int i = 290; i < 300; ++i) expected.push_back("chat " + std::to_string(i));
    EXPECT_EQ(titles, expected);
    ASSERT_FALSE(shown.empty());
    EXPECT_LE(shown.front()->GetPosition().y, 6);
    // Last, the list's own account is compared with what the windows showed, so the two cannot
    // drift apart.
    EXPECT_EQ(window.ShownRowTitles().size(), expected.size());
}

// The "..." opens the menu for its row without selecting by click or
// opening it, and a press on it starts no drag; the selection bar takes no
// click at all.
TEST_F(SidebarTest, TheActionsGlyphOpensTheMenuAndTheBarTakesNoClick) {
    const std::string first = Write("c1.json", "first", "", "", MinutesAgo(1));
    const std::string second = Write("c2.json", "second", "", "", MinutesAgo(2));
    SidebarWindow window(m_ui, m_calls, {});
    ConversationSidebar& sidebar = window.Sidebar();
    sidebar.Refresh("");
    const SidebarRow* row = sidebar.FindRow(second)->panel;
    const wxRect actions = row->Geometry().actions;
    cvtest::ClickAt(m_sim, row->ClientToScreen(actions.GetPosition() + actions.GetSize() / 2));
    CV_EXPECT_WAIT(m_calls.chatMenus.size() == 1u);
    EXPECT_EQ(m_calls.chatMenus[0], std::vector<std::string>{second});
    // The row ends up selected all the same, because the menu acts on the selection. What does not
    // happen is the open that a click elsewhere on the row brings.
    EXPECT_EQ(sidebar.SelectedPaths(), std::vector<std::string>{second});
    EXPECT_TRUE(m_calls.opened.empty());

    // One pixel in is on the selection bar. The selection stays on the other row, which shows that
    // the click was dropped and not merely kept from opening.
    cvtest::ClickAt(m_sim, sidebar.FindRow(first)->panel->ClientToScreen(wxPoint(1, 30)));
    EXPECT_EQ(sidebar.SelectedPaths(), std::vector<std::string>{second});
    EXPECT_TRUE(m_calls.opened.empty());
    // The same row a little further in takes the click.
    cvtest::ClickAt(m_sim, sidebar.FindRow(first)->panel->ClientToScreen(wxPoint(8, 30)));
    CV_EXPECT_WAIT(m_calls.opened == std::vector<std::string>{first});
    EXPECT_EQ(m_calls.chatMenus.size(), 1u);
}

}  // namespace

// Built on a plain frame and not on SidebarWindow, because the test must look at the sidebar
// between its creation and the moment the frame is shown. Both rounds must end with exactly one
// refresh and the same rows.
TEST_F(SidebarTest, AWindowShowsBeforeItsListIsFilledAndTheRowsFollowItsFirstPaint) {
    Write("a.json", "first chat", "", "", MinutesAgo(1));
    Write("b.json", "second chat", "", "", MinutesAgo(2));
    for (const bool refreshFirst : {false, true}) {
        SCOPED_TRACE(refreshFirst ? "a refresh before the paint" : "the paint alone");
        auto* frame = new wxFrame(nullptr, wxID_ANY, "sidebar", wxPoint(0, 0), wxSize(760, 980));
        auto sidebar = std::make_unique<ConversationSidebar>(
            frame, MakeDarkTheme(), ConversationSidebar::Callbacks(), std::vector<std::string>(), m_ui);
        auto* sizer = new wxBoxSizer(wxHORIZONTAL);
        sizer->Add(sidebar->m_root, 0, wxEXPAND);
        frame->SetSizer(sizer);
        // This only asks for a refresh. The work waits for the first paint, so the window can
        // appear before any file is read.
        sidebar->RefreshAfterFirstPaint("");
        // Nothing read and no line made while the window is not on screen.
        EXPECT_EQ(sidebar->Refreshes(), 0u);
        EXPECT_TRUE(sidebar->ListItems().empty());
        // In the second round the list is filled before the frame is shown, and the request made
        // above is still waiting at that point.
        if (refreshFirst) sidebar->Refresh("");
        frame->Show();
        EXPECT_TRUE(cvtest::WaitUntil([&] { return sidebar->Refreshes() > 0; }));
        // In the second round the wait above is over at once, since the count is already 1.
        // Handling the pending events here gives the first paint its chance to cause a second
        // refresh, which the next check rules out.
        Settle();
        // A refresh before the paint stands for the one it asked for.
        EXPECT_EQ(sidebar->Refreshes(), 1u);
        std::vector<std::string> titles;
        for (const ConversationSidebar::ListItem& item : sidebar->ListItems())
            if (item.kind == ConversationSidebar::ListItem::Kind::Row) titles.push_back(item.text);
        EXPECT_EQ(titles, (std::vector<std::string>{"first chat", "second chat"}));
        // The sidebar goes first, while its windows still exist. Destroy then takes the frame and
        // the child windows with it, and the last Settle lets that finish before the next round
        // opens another frame.
        sidebar.reset();
        frame->Destroy();
        Settle();
    }
}
