// The model pill's real popup menu for a user with only a remote
// connection: a click opens the toolkit's menu with the connection's model
// in it. CV_SAVE_SHOTS names a folder for a picture of the open menu.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <wx/display.h>
#include <wx/menu.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "frame/model_switcher.h"
#include "frame/my_frame.h"
#include "models/model_files.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/widgets/screen_grab.h"

using cvtest::FrameWindowTest;

TEST_F(FrameWindowTest, WithOnlyARemoteConnectionThePillOpensTheRealMenu) {
    ASSERT_TRUE(OpenWindowOnStandin({}));
    ASSERT_TRUE(ListModelFiles().empty());
    cvtest::Settle();
    ASSERT_EQ(m_frame->Switcher()->ModelLabel()->GetLabel(), "test-model");
    std::vector<std::string> labels;
    bool opened = false;
    m_frame->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& event) {
        event.Skip();
        if (opened || !event.GetMenu()) return;
        opened = true;
        for (const wxMenuItem* item : event.GetMenu()->GetMenuItems())
            labels.push_back(item->GetItemLabelText().utf8_string());
    });
    // Inside the menu's own loop: once it is drawn, a picture, then Escape.
    wxTimer shot;
    int waited = 0;
    int drawn = 0;
    shot.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!opened && ++waited < 50) return;
        if (opened && ++drawn < 5) return;
        shot.Stop();
        if (const char* folder = std::getenv("CV_SAVE_SHOTS")) {
            wxRect area = m_frame->GetScreenRect();
            area.height += 200;
            area.Intersect(wxDisplay(0u).GetGeometry());
            cvtest::GrabScreenRect(area).SaveFile(std::string(folder) + "/pill_menu_remote.png",
                                                  wxBITMAP_TYPE_PNG);
        }
        wxUIActionSimulator().Char(WXK_ESCAPE);
    });
    shot.Start(100);
    wxMouseEvent up(wxEVT_LEFT_UP);
    wxWindow* label = m_frame->Switcher()->ModelLabel();
    up.SetEventObject(label);
    label->GetEventHandler()->ProcessEvent(up);
    shot.Stop();
    EXPECT_TRUE(opened) << "the pill opened no menu";
    bool offered = false;
    for (const std::string& text : labels) offered = offered || text.find("test-model") != std::string::npos;
    EXPECT_TRUE(offered) << "the connection's model is not in the menu";
}
