// Rows dragged with the real pointer onto project headers, in one window
// and across two; the threshold between a click and a drag; what a drop
// target accepts.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <wx/scrolwin.h>
#include <wx/timer.h>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "library/conversation_sidebar.h"
#include "library/conversation_sidebar_logic.h"
#include "library/sidebar_drag_drop.h"
#include "tests/library/sidebar_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace {

using cvtest::ChatFile;
using cvtest::Settle;
using cvtest::SidebarCalls;
using cvtest::SidebarWindow;
using cvtest::WriteChatFile;

wxDateTime MinutesAgo(int minutes) {
    return wxDateTime::Now() - wxTimeSpan::Minutes(minutes);
}

// Pointer steps run one by one from a timer, so that they go on inside the
// toolkit's drag loop, which the drag start leaves only at the drop. The
// simulator delivers a motion before it returns, so the drag starts inside
// a step: each step is a new one-shot timer, as a running timer source does
// not fire again until its handler returns.
class PointerScript {
public:
    explicit PointerScript(std::vector<std::function<void()>> steps) : m_steps(std::move(steps)) {
        m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            if (m_next >= m_steps.size()) return;
            const size_t step = m_next++;
            if (m_next < m_steps.size()) m_timer.StartOnce(60);
            m_steps[step]();
            if (step + 1 == m_steps.size()) m_done = true;
        });
        m_timer.StartOnce(60);
    }
    ~PointerScript() { m_timer.Stop(); }
    bool Done() const { return m_done; }

private:
    std::vector<std::function<void()>> m_steps;
    size_t m_next = 0;
    bool m_done = false;
    wxTimer m_timer;
};

class SidebarDragTest : public ::testing::Test {
protected:
    void SetUp() override { cvtest::UseXdgLayout(); }

    std::string Write(const std::string& name, const std::string& title, const std::string& projectId,
                      int minutesAgo) {
        return WriteChatFile(ChatFile{name, title, projectId, projectId.empty() ? "" : "Project " + projectId,
                                      MinutesAgo(minutesAgo), false, false});
    }

    // Press at `from`, move by `step` pixels at a time to `to`, release there.
    void Drag(const wxPoint& from, const wxPoint& to, const std::function<void()>& beforeRelease = {}) {
        std::vector<std::function<void()>> steps;
        steps.push_back([this, from] { m_sim.MouseMove(from); });
        steps.push_back([this] { m_sim.MouseDown(); });
        for (int dx : {2, 4, 8, 12})
            steps.push_back([this, from, dx] { m_sim.MouseMove(from + wxPoint(dx, dx)); });
        for (int i = 1; i <= 6; ++i)
            steps.push_back([this, from, to, i] {
                m_sim.MouseMove(wxPoint(from.x + (to.x - from.x) * i / 6, from.y + (to.y - from.y) * i / 6));
            });
        steps.push_back([this, to] { m_sim.MouseMove(to + wxPoint(1, 0)); });
        if (beforeRelease) steps.push_back(beforeRelease);
        steps.push_back([this] { m_sim.MouseUp(); });
        PointerScript script(std::move(steps));
        CV_EXPECT_WAIT(script.Done());
        Settle();
    }

    // Press, move by (dx, dy), release at once.
    void PressMoveRelease(const wxPoint& at, int dx, int dy) {
        PointerScript script({[this, at] { m_sim.MouseMove(at); }, [this] { m_sim.MouseDown(); },
                              [this, at, dx, dy] { m_sim.MouseMove(at + wxPoint(dx, dy)); },
                              [this] { m_sim.MouseUp(); }});
        CV_EXPECT_WAIT(script.Done());
        Settle();
    }

    cvtest::TempHome m_home;
    cvtest::UiRecorder m_ui;
    SidebarCalls m_calls;
    wxUIActionSimulator m_sim;
};

TEST_F(SidebarDragTest, RowsDroppedOnAProjectHeaderAreMovedThere) {
    const std::string inOne = Write("r1.json", "in one", "p1", 1);
    const std::string free1 = Write("r2.json", "free 1", "", 2);
    const std::string free2 = Write("r3.json", "free 2", "", 3);
    const std::string free3 = Write("r4.json", "free 3", "", 4);
    SidebarWindow window(m_ui, m_calls, {});
    ConversationSidebar& sidebar = window.Sidebar();
    sidebar.Refresh(inOne);
    const ThemeData theme = MakeDarkTheme();

    // An unselected row drags alone and leaves the selection as it was; the
    // header lights up while the drag is over it.
    wxColour lit;
    Drag(window.RowPoint("free 2"), window.HeaderPoint("Project p1"),
         [&] { lit = sidebar.FindProjectHeader("p1")->panel->Fill(); });
    ASSERT_EQ(m_calls.moves.size(), 1u);
    EXPECT_EQ(m_calls.moves[0].first, std::vector<std::string>{free2});
    EXPECT_EQ(m_calls.moves[0].second, "p1");
    EXPECT_EQ(lit, theme.palette15);
    EXPECT_EQ(sidebar.FindProjectHeader("p1")->panel->Fill(), theme.dialogBackground);
    EXPECT_TRUE(sidebar.SelectedPaths().empty());
    EXPECT_TRUE(m_calls.opened.empty());

    // A row inside a selection of three drags all three; a drop on the
    // header they already sit under still moves them there.
    cvtest::ClickAt(m_sim, window.RowPoint("free 1"), wxMOD_CONTROL);
    cvtest::ClickAt(m_sim, window.RowPoint("free 2"), wxMOD_CONTROL);
    cvtest::ClickAt(m_sim, window.RowPoint("free 3"), wxMOD_CONTROL);
    Drag(window.RowPoint("free 2"), window.HeaderPoint("Unassigned"));
    ASSERT_EQ(m_calls.moves.size(), 2u);
    EXPECT_EQ(m_calls.moves[1].first, (std::vector<std::string>{free1, free2, free3}));
    EXPECT_EQ(m_calls.moves[1].second, "");

    // Date headers, rows and the empty list take no drop.
    Drag(window.RowPoint("free 1"), window.HeaderPoint("TODAY"));
    Drag(window.RowPoint("free 1"), window.RowPoint("in one"));
    const wxRect list = sidebar.ListWindow()->GetScreenRect();
    Drag(window.RowPoint("free 1"), wxPoint(list.GetX() + 100, list.GetBottom() - 20));
    EXPECT_EQ(m_calls.moves.size(), 2u);
    EXPECT_TRUE(m_calls.opened.empty());
}

TEST_F(SidebarDragTest, FourPixelsAreAClickAndFiveADrag) {
    const std::string path = Write("r1.json", "the row", "", 1);
    SidebarWindow window(m_ui, m_calls, {});
    window.Sidebar().Refresh("");
    PressMoveRelease(window.RowPoint("the row"), 4, 0);
    EXPECT_EQ(m_calls.opened, std::vector<std::string>{path});
    const size_t refreshes = window.Sidebar().Refreshes();
    PressMoveRelease(window.RowPoint("the row"), 5, 0);
    PressMoveRelease(window.RowPoint("the row"), 3, 4);
    EXPECT_EQ(m_calls.opened.size(), 1u);
    EXPECT_TRUE(m_calls.moves.empty());
    // A drag that dropped nowhere does not refresh the list either.
    EXPECT_EQ(window.Sidebar().Refreshes(), refreshes);
}

TEST_F(SidebarDragTest, RowsGoOntoAHeaderOfAnotherWindow) {
    const std::string row = Write("r1.json", "travels", "", 1);
    Write("r2.json", "stays", "p2", 2);
    SidebarCalls otherCalls;
    SidebarWindow source(m_ui, m_calls, {});
    SidebarWindow target(m_ui, otherCalls, {}, wxPoint(780, 0));
    source.Sidebar().Refresh("");
    target.Sidebar().Refresh("");
    const size_t sourceRefreshes = source.Sidebar().Refreshes();
    Drag(source.RowPoint("travels"), target.HeaderPoint("Project p2"));
    EXPECT_TRUE(m_calls.moves.empty());
    ASSERT_EQ(otherCalls.moves.size(), 1u);
    EXPECT_EQ(otherCalls.moves[0].first, std::vector<std::string>{row});
    EXPECT_EQ(otherCalls.moves[0].second, "p2");
    // The source looks again: the target refreshed only its own list.
    EXPECT_EQ(source.Sidebar().Refreshes(), sourceRefreshes + 1);
}

TEST_F(SidebarDragTest, OnlyProjectHeadersTakeDropsAndOnlyChatPaths) {
    Write("r1.json", "a row", "", 1);
    SidebarWindow window(m_ui, m_calls, {});
    ConversationSidebar& sidebar = window.Sidebar();
    sidebar.Refresh("");
    auto* target = dynamic_cast<HeaderDropTarget*>(
        sidebar.FindProjectHeader(kUnassignedProjectKey)->panel->GetDropTarget());
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(window.Item("TODAY")->window->GetDropTarget(), nullptr);
    EXPECT_EQ(window.Item("a row")->window->GetDropTarget(), nullptr);
    EXPECT_EQ(sidebar.ListWindow()->GetDropTarget(), nullptr);

    ChatPathsDataObject data;
    const std::string payload = "a.json\n\nb.json";
    data.SetData(payload.size(), payload.data());
    EXPECT_EQ(data.GetFormat(), wxDataFormat("application/x-corvantis-chats"));
    EXPECT_EQ(target->Deliver(&data, wxDragMove), wxDragMove);
    ASSERT_EQ(m_calls.moves.size(), 1u);
    EXPECT_EQ(m_calls.moves[0].first, (std::vector<std::string>{"a.json", "b.json"}));
    EXPECT_EQ(m_calls.moves[0].second, "");

    // No path: nothing called, still the suggested result; text: no drop.
    ChatPathsDataObject empty;
    const std::string feeds = "\n\n";
    empty.SetData(feeds.size(), feeds.data());
    EXPECT_EQ(target->Deliver(&empty, wxDragMove), wxDragMove);
    wxTextDataObject text("a.json");
    EXPECT_EQ(target->Deliver(&text, wxDragMove), wxDragNone);
    EXPECT_EQ(m_calls.moves.size(), 1u);
}

}  // namespace
