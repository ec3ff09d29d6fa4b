// The main window's floor and the sidebar's room on a real window: at its
// smallest every header control and the composer are whole and apart, the
// floor follows a longer model name, and the sidebar goes before the chat
// column gets narrow and comes back when there is room, unless the user hid
// it. CV_SAVE_SHOTS names a folder for a picture of the smallest window.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/display.h>
#include <wx/stattext.h>

#include "frame/model_switcher.h"
#include "frame/my_frame.h"
#include "frame/project_menus.h"
#include "frame/window_fit.h"
#include "frame/window_fit_controller.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/widgets/screen_grab.h"

using cvtest::FrameWindowTest;

namespace {

std::string RectText(const wxRect& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
           std::to_string(r.y);
}

std::string Name(wxWindow* window) {
    return wxString(window->GetClassInfo()->GetClassName()).utf8_string() + " \"" +
           window->GetLabel().utf8_string() + "\"";
}

// The shown children of `parent` at their best size or more, inside it and
// apart from each other; then the same within each of them.
void ExpectWhole(wxWindow* parent, std::vector<std::string>& problems) {
    std::vector<wxWindow*> shown;
    for (wxWindow* child : parent->GetChildren())
        if (!child->IsTopLevel() && child->IsShown()) shown.push_back(child);
    const wxRect inside(parent->GetClientSize());
    for (size_t i = 0; i < shown.size(); ++i) {
        wxWindow* child = shown[i];
        child->InvalidateBestSize();
        const wxSize best = child->GetEffectiveMinSize();
        const wxRect at = child->GetRect();
        if (at.width < best.x || at.height < best.y)
            problems.push_back(Name(child) + " is " + RectText(at) + ", below its " + std::to_string(best.x) +
                               "x" + std::to_string(best.y));
        if (!inside.Contains(at)) problems.push_back(Name(child) + " " + RectText(at) + " leaves its parent");
        for (size_t j = i + 1; j < shown.size(); ++j)
            if (at.Intersects(shown[j]->GetRect()))
                problems.push_back(Name(child) + " overlaps " + Name(shown[j]));
    }
}

class WindowFitTest : public FrameWindowTest {
protected:
    void Resize(int width, int height) {
        m_frame->SetClientSize(width, height);
        cvtest::WaitUntil([&] {
            const wxSize now = m_frame->GetClientSize();
            const wxSize floor = m_frame->GetMinClientSize();
            return now.x == std::max(width, floor.x) && now.y == std::max(height, floor.y);
        });
        cvtest::Settle();
    }
    wxWindow* Sidebar() const { return m_frame->Menus()->SidebarRoot(); }
    wxWindow* Column() const { return m_frame->ButtonSet().send->GetParent()->GetParent(); }
};

}  // namespace

TEST(SidebarFit, HidesBeforeTheColumnGetsNarrowAndReturnsOnlyWhenTheWindowHidIt) {
    const struct {
        bool shown, autoHidden;
        int width;
        SidebarFit fit;
    } cases[] = {
        {true, false, 900, SidebarFit::Keep},   {true, false, 839, SidebarFit::Hide},
        {false, true, 839, SidebarFit::Keep},   {false, true, 840, SidebarFit::Show},
        {false, false, 2000, SidebarFit::Keep},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecideSidebarFit(c.shown, c.autoHidden, c.width, 360, 480), c.fit)
            << c.shown << c.autoHidden << " " << c.width;
}

TEST_F(WindowFitTest, AtItsSmallestTheHeaderAndTheComposerAreWhole) {
    ASSERT_TRUE(OpenWindowOnStandin({}));
    const wxSize floor = m_frame->GetMinClientSize();
    ASSERT_GT(floor.x, 0);
    ASSERT_GT(floor.y, 0);
    Resize(200, 150);
    EXPECT_EQ(m_frame->GetClientSize(), floor);

    std::vector<std::string> problems;
    wxWindow* header = m_frame->ButtonSet().about->GetParent();
    wxWindow* pill = m_frame->Switcher()->ModelLabel()->GetParent();
    wxWindow* composer = m_frame->ButtonSet().send->GetParent();
    for (wxWindow* part : {header, pill, composer}) ExpectWhole(part, problems);
    // And the pill keeps its distance from the title and the meter.
    for (wxWindow* other : header->GetChildren()) {
        if (other == pill || !other->IsShown()) continue;
        const wxRect a = pill->GetRect(), b = other->GetRect();
        const int gap = std::max(b.x - a.GetRight(), a.x - b.GetRight()) - 1;
        if (gap < 8) problems.push_back(Name(other) + " is " + std::to_string(gap) + " px from the pill");
    }
    for (const std::string& problem : problems) ADD_FAILURE() << problem;
    EXPECT_GE(Column()->GetSize().x, m_frame->Fit()->ColumnFloor());
    if (const char* folder = std::getenv("CV_SAVE_SHOTS"))
        cvtest::GrabScreenRect(m_frame->GetScreenRect())
            .SaveFile(std::string(folder) + "/window_at_its_minimum.png", wxBITMAP_TYPE_PNG);

    // A longer model name raises the floor instead of cutting the pill.
    const int before = floor.x;
    wxStaticText* label = dynamic_cast<wxStaticText*>(m_frame->Switcher()->ModelLabel());
    ASSERT_NE(label, nullptr);
    m_frame->Switcher()->SetCurrentModelId("remote:standin/" + std::string(40, 'm'));
    m_frame->Switcher()->RefreshFromServiceState();
    cvtest::Settle();
    EXPECT_GT(m_frame->GetMinClientSize().x, before);
    EXPECT_GE(m_frame->GetClientSize().x, m_frame->GetMinClientSize().x);
    problems.clear();
    ExpectWhole(pill, problems);
    ExpectWhole(header, problems);
    for (const std::string& problem : problems) ADD_FAILURE() << problem;
}

TEST_F(WindowFitTest, TheSidebarGivesWayBeforeTheChatColumnGetsNarrow) {
    ASSERT_TRUE(OpenWindowOnStandin({}));
    const int floor = m_frame->Fit()->ColumnFloor();
    Resize(1300, 700);
    ASSERT_NE(Sidebar(), nullptr);
    if (!Sidebar()->IsShown()) cvtest::ClickButton(m_frame->ButtonSet().sidebarToggle);
    cvtest::Settle();
    ASSERT_TRUE(Sidebar()->IsShown());
    const int sidebar = Sidebar()->GetSize().x;

    Resize(sidebar + floor - 40, 700);
    EXPECT_TRUE(cvtest::WaitUntil([&] { return !Sidebar()->IsShown(); }));
    EXPECT_GE(Column()->GetSize().x, floor);
    Resize(sidebar + floor + 40, 700);
    EXPECT_TRUE(cvtest::WaitUntil([&] { return Sidebar()->IsShown(); })) << "room again: it comes back";
    EXPECT_GE(Column()->GetSize().x, floor);

    // Hidden by the user, it stays hidden whatever the width.
    cvtest::ClickButton(m_frame->ButtonSet().sidebarToggle);
    cvtest::Settle();
    ASSERT_FALSE(Sidebar()->IsShown());
    Resize(sidebar + floor - 40, 700);
    Resize(1300, 700);
    EXPECT_FALSE(Sidebar()->IsShown());

    // Asked for in a narrow window, it gets its room: the window widens.
    Resize(sidebar + floor - 100, 700);
    cvtest::ClickButton(m_frame->ButtonSet().sidebarToggle);
    EXPECT_TRUE(cvtest::WaitUntil([&] { return m_frame->GetClientSize().x >= sidebar + floor; }))
        << m_frame->GetClientSize().x;
    EXPECT_TRUE(Sidebar()->IsShown());
    EXPECT_GE(Column()->GetSize().x, floor);
}
