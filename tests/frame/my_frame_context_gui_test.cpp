// The context meter and the heads-up display in a real window against the
// stand-in server.

#include <gtest/gtest.h>

#include <memory>

#include <wx/button.h>
#include <wx/fileconf.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include "app/app_config.h"
#include "app/app_state.h"
#include "app/my_app.h"
#include "frame/context_meter.h"
#include "frame/my_frame.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "widgets/chat_input_ctrl.h"
#include "widgets/context_hud.h"

using cvtest::FrameWindowTest;
using cvtest::Settle;
using cvtest::WaitUntil;

namespace {

void ClickMeter(MyFrame* frame) {
    wxStaticText* label = frame->ContextMeterLabel();
    wxMouseEvent up(wxEVT_LEFT_UP);
    up.SetEventObject(label);
    label->GetEventHandler()->ProcessEvent(up);
    Settle();
}

bool StoredHudOpen() {
    std::unique_ptr<wxFileConfig> config = OpenConfig();
    bool value = false;
    if (config) config->Read("ContextHudOpen", &value, false);
    return value;
}

AppState& App() {
    return *wxGetApp().m_appState;
}

std::string Utf8(const wxString& text) {
    return text.utf8_string();
}

}  // namespace

TEST_F(FrameWindowTest, MeterShowsEstimateThenServerCountThenDraft) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "Hello back.", "--usage", "5100,40"});
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->ContextMeterLabel()->IsShown());
    // A remote model: the window is fixed whatever the context length says.
    EXPECT_EQ(Utf8(frame->ContextMeterText()), "ctx ~0/262.1k");
    EXPECT_EQ(Utf8(frame->ContextMeterLabel()->GetLabel()), "ctx ~0/262.1k");
    EXPECT_EQ(Utf8(frame->ContextMeterTooltip()), ContextMeterTooltipBase());
    EXPECT_EQ(frame->ContextMeterLabel()->GetForegroundColour(), App().m_theme.mutedText);

    TypeAndSend("hello");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Utf8(frame->ContextMeterText()), "ctx 5.1k/262.1k");
    const std::string tooltip = Utf8(frame->ContextMeterTooltip());
    EXPECT_EQ(tooltip.rfind(ContextMeterTooltipBase() + "\n\nLast reply: ", 0), 0u) << tooltip;
    EXPECT_NE(tooltip.find("(Measured by Corvantis; includes network and provider time.)"),
              std::string::npos);
    EXPECT_EQ(Utf8(frame->ContextMeterLabel()->GetToolTipText()), tooltip);

    // Two characters add no token but the figure is no longer exact.
    frame->Input()->SetValue("ab");
    Settle();
    EXPECT_EQ(Utf8(frame->ContextMeterText()), "ctx ~5.1k/262.1k");
    const ContextUsage usage = frame->ComputeContextUsage();
    EXPECT_EQ(usage.used, 5140);
    EXPECT_EQ(usage.draftTokens, 0);
    EXPECT_TRUE(usage.serverCount);

    // A new chat forgets the server count and the last reply.
    frame->Input()->SetValue("");
    wxCommandEvent click(wxEVT_BUTTON, frame->NewChatButton()->GetId());
    click.SetEventObject(frame->NewChatButton());
    frame->NewChatButton()->GetEventHandler()->ProcessEvent(click);
    Settle();
    EXPECT_EQ(Utf8(frame->ContextMeterText()), "ctx ~0/262.1k");
    EXPECT_EQ(Utf8(frame->ContextMeterTooltip()), ContextMeterTooltipBase());
}

TEST_F(FrameWindowTest, ClickingTheMeterOpensAndClosesTheDisplay) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "Hello back.", "--usage", "900,10"});
    ASSERT_NE(frame, nullptr);
    ASSERT_FALSE(App().m_contextHudOpen);

    ClickMeter(frame);
    ContextHud* hud = frame->ContextHudWindow();
    ASSERT_NE(hud, nullptr);
    EXPECT_TRUE(hud->IsShown());
    EXPECT_TRUE(App().m_contextHudOpen);
    EXPECT_TRUE(StoredHudOpen());
    EXPECT_TRUE(frame->HudFollowTimerRunning());
    EXPECT_EQ(hud->m_model.copyText.rfind("## Context  (ctx ~", 0), 0u) << hud->m_model.copyText;
    // The unsaved conversation has no folder: no "Open log".
    ASSERT_EQ(hud->Buttons().size(), 2u);
    EXPECT_EQ(hud->Buttons()[1].label, "[ Close ]");

    // The report follows the conversation; the saved conversation gets its folder and log button.
    TypeAndSend("hello");
    ASSERT_TRUE(WaitIdle());
    Settle();
    frame->UpdateContextMeter();
    ASSERT_EQ(frame->ContextHudWindow(), hud);
    EXPECT_NE(hud->m_model.copyText.find("## Last reply"), std::string::npos) << hud->m_model.copyText;
    EXPECT_NE(hud->m_model.copyText.find("Source: exact (server count)"), std::string::npos)
        << hud->m_model.copyText;
    ASSERT_EQ(hud->Buttons().size(), 3u);
    EXPECT_EQ(hud->Buttons()[1].label, "[ Open log ]");

    ClickMeter(frame);
    EXPECT_EQ(frame->ContextHudWindow(), nullptr);
    EXPECT_FALSE(App().m_contextHudOpen);
    EXPECT_FALSE(StoredHudOpen());
    EXPECT_FALSE(frame->HudFollowTimerRunning());

    // Reopened, then closed through its own button.
    ClickMeter(frame);
    hud = frame->ContextHudWindow();
    ASSERT_NE(hud, nullptr);
    EXPECT_TRUE(App().m_contextHudOpen);
    hud->Buttons().back().action();
    WaitUntil([frame] { return frame->ContextHudWindow() == nullptr; });
    EXPECT_EQ(frame->ContextHudWindow(), nullptr);
    EXPECT_FALSE(App().m_contextHudOpen);
    EXPECT_FALSE(StoredHudOpen());
}

TEST_F(FrameWindowTest, RealPointerClickOnTheMeterReachesIt) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "Hello back."});
    ASSERT_NE(frame, nullptr);
    frame->Raise();
    Settle();
    wxStaticText* label = frame->ContextMeterLabel();
    const wxRect rect = label->GetScreenRect();
    wxUIActionSimulator sim;
    sim.MouseMove(rect.GetLeft() + rect.GetWidth() - 20, rect.GetTop() + rect.GetHeight() / 2);
    Settle();
    sim.MouseClick();
    WaitUntil([frame] { return frame->ContextHudWindow() != nullptr; });
    ASSERT_NE(frame->ContextHudWindow(), nullptr);
    EXPECT_TRUE(App().m_contextHudOpen);
    sim.MouseClick();
    WaitUntil([frame] { return frame->ContextHudWindow() == nullptr; });
    EXPECT_EQ(frame->ContextHudWindow(), nullptr);
    EXPECT_FALSE(App().m_contextHudOpen);
}

TEST_F(FrameWindowTest, HiddenMeterStillRefreshesAnOpenDisplay) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "Hello back."});
    ASSERT_NE(frame, nullptr);
    ClickMeter(frame);
    ContextHud* hud = frame->ContextHudWindow();
    ASSERT_NE(hud, nullptr);

    App().m_contextMeterOn = false;
    frame->UpdateContextMeter();
    EXPECT_FALSE(frame->ContextMeterLabel()->IsShown());
    frame->Input()->SetValue(std::string(30, 'x'));
    Settle();
    EXPECT_NE(hud->m_model.copyText.find("Draft (unsent): ~10"), std::string::npos) << hud->m_model.copyText;
    EXPECT_FALSE(frame->ContextMeterLabel()->IsShown());

    App().m_contextMeterOn = true;
    frame->UpdateContextMeter();
    EXPECT_TRUE(frame->ContextMeterLabel()->IsShown());
    EXPECT_EQ(Utf8(frame->ContextMeterText()), "ctx ~10/262.1k");
}

TEST_F(FrameWindowTest, StoredOpenStateReopensTheDisplayAtStartUp) {
    App().m_contextHudOpen = true;
    App().SaveSettings();
    MyFrame* frame = OpenWindowOnStandin({"--text", "Hello back."});
    ASSERT_NE(frame, nullptr);
    WaitUntil([frame] { return frame->ContextHudWindow() != nullptr; });
    ASSERT_NE(frame->ContextHudWindow(), nullptr);
    CloseWindow(frame);
    // Closing the window keeps the setting: the display comes back next time.
    EXPECT_TRUE(App().m_contextHudOpen);
}

TEST_F(FrameWindowTest, ThemeChangeRecoloursMeterAndOpenDisplay) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "Hello back."});
    ASSERT_NE(frame, nullptr);
    ClickMeter(frame);
    ASSERT_NE(frame->ContextHudWindow(), nullptr);
    const std::string other = App().m_theme.name == "dark" ? "light" : "dark";
    App().SetTheme(other);
    ASSERT_EQ(App().m_theme.name, other);
    frame->ApplyTheme();
    EXPECT_EQ(frame->ContextHudWindow()->m_theme.name, other);
    EXPECT_EQ(frame->ContextHudWindow()->GetBackgroundColour(), App().m_theme.dialogBackground);
    EXPECT_EQ(frame->ContextMeterLabel()->GetForegroundColour(), App().m_theme.mutedText);
    EXPECT_EQ(frame->ContextMeterLabel()->GetBackgroundColour(), App().m_theme.headerBackground);
    // The label was set again after the cached text was dropped.
    EXPECT_EQ(Utf8(frame->ContextMeterLabel()->GetLabel()), Utf8(frame->ContextMeterText()));
    EXPECT_FALSE(frame->ContextMeterText().empty());
}
