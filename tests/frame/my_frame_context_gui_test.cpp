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
#include "frame/context_meter_controller.h"
#include "frame/my_frame.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "widgets/chat_input_ctrl.h"
#include "widgets/context_hud.h"

using cvtest::FrameWindowTest;
using cvtest::Settle;
using cvtest::WaitUntil;

namespace {

// The meter's text, tooltip and colours and the display it opens are compared with a scripted
// server count and with the text in the input. A click on the label toggles the display and
// changes its open state both in memory and in the stored configuration, so both are checked.
// Events are pumped after each change, because the meter and the display are refreshed through the
// event loop. Window pointers of the display are valid only until it closes and are fetched again
// after reopening.
void ClickMeter(MyFrame* frame) {
    wxStaticText* label = frame->ContextMeter()->Label();
    wxMouseEvent up(wxEVT_LEFT_UP);
    up.SetEventObject(label);
    label->GetEventHandler()->ProcessEvent(up);
    Settle();
}

// Reads the configuration afresh, so it shows what was really stored and not what the settings in
// memory say. A missing configuration or entry counts as closed.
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
    ASSERT_TRUE(frame->ContextMeter()->Label()->IsShown());
    // A remote model: the window is fixed whatever the context length says.
    EXPECT_EQ(Utf8(frame->ContextMeter()->Text()), "ctx ~0/262.1k");
    EXPECT_EQ(Utf8(frame->ContextMeter()->Label()->GetLabel()), "ctx ~0/262.1k");
    EXPECT_EQ(Utf8(frame->ContextMeter()->Tooltip()), ContextMeterTooltipBase());
    EXPECT_EQ(frame->ContextMeter()->Label()->GetForegroundColour(), App().Theme().mutedText);

    TypeAndSend("hello");
    ASSERT_TRUE(WaitIdle());
    // The server reported 5100 prompt and 40 reply tokens. Together they are 5140, shown as 5.1k,
    // and the "~" is gone because the figure is no longer an estimate.
    EXPECT_EQ(Utf8(frame->ContextMeter()->Text()), "ctx 5.1k/262.1k");
    const std::string tooltip = Utf8(frame->ContextMeter()->Tooltip());
    // The base text must stay at the very start, with the part about the last reply added after
    // it.
    EXPECT_EQ(tooltip.rfind(ContextMeterTooltipBase() + "\n\nLast reply: ", 0), 0u) << tooltip;
    EXPECT_NE(tooltip.find("(Measured by Corvantis; includes network and provider time.)"),
              std::string::npos);
    EXPECT_EQ(Utf8(frame->ContextMeter()->Label()->GetToolTipText()), tooltip);

    // Two characters add no token but the figure is no longer exact.
    frame->Input()->SetValue("ab");
    Settle();
    EXPECT_EQ(Utf8(frame->ContextMeter()->Text()), "ctx ~5.1k/262.1k");
    const ContextUsage usage = frame->ContextMeter()->ComputeUsage();
    // The total still holds only 5100 + 40, since the draft adds 0. The server count stays in use
    // although the text now shows "~".
    EXPECT_EQ(usage.used, 5140);
    EXPECT_EQ(usage.draftTokens, 0);
    EXPECT_TRUE(usage.serverCount);

    // A new chat forgets the server count and the last reply.
    frame->Input()->SetValue("");
    wxCommandEvent click(wxEVT_BUTTON, frame->ButtonSet().newChat->GetId());
    click.SetEventObject(frame->ButtonSet().newChat);
    frame->ButtonSet().newChat->GetEventHandler()->ProcessEvent(click);
    Settle();
    EXPECT_EQ(Utf8(frame->ContextMeter()->Text()), "ctx ~0/262.1k");
    EXPECT_EQ(Utf8(frame->ContextMeter()->Tooltip()), ContextMeterTooltipBase());
}

TEST_F(FrameWindowTest, ClickingTheMeterOpensAndClosesTheDisplay) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "Hello back.", "--usage", "900,10"});
    ASSERT_NE(frame, nullptr);
    ASSERT_FALSE(App().Settings().contextHudOpen);

    ClickMeter(frame);
    ContextHud* hud = frame->ContextMeter()->HudWindow();
    ASSERT_NE(hud, nullptr);
    EXPECT_TRUE(hud->IsShown());
    EXPECT_TRUE(App().Settings().contextHudOpen);
    // The click saves the setting at once; it doesn't wait for the window or the program to close.
    EXPECT_TRUE(StoredHudOpen());
    EXPECT_TRUE(frame->ContextMeter()->HudFollowTimerRunning());
    EXPECT_EQ(hud->m_model.copyText.rfind("## Context  (ctx ~", 0), 0u) << hud->m_model.copyText;
    // The unsaved conversation has no folder: no "Open log".
    ASSERT_EQ(hud->Buttons().size(), 2u);
    EXPECT_EQ(hud->Buttons()[1].label, "[ Close ]");

    // The report follows the conversation; the saved conversation gets its folder and log button.
    TypeAndSend("hello");
    ASSERT_TRUE(WaitIdle());
    Settle();
    frame->View()->UpdateContextMeter();
    // The display is updated in place and not created again, so the pointer from before the turn
    // can still be used.
    ASSERT_EQ(frame->ContextMeter()->HudWindow(), hud);
    EXPECT_NE(hud->m_model.copyText.find("## Last reply"), std::string::npos) << hud->m_model.copyText;
    EXPECT_NE(hud->m_model.copyText.find("Source: exact (server count)"), std::string::npos)
        << hud->m_model.copyText;
    ASSERT_EQ(hud->Buttons().size(), 3u);
    EXPECT_EQ(hud->Buttons()[1].label, "[ Open log ]");

    ClickMeter(frame);
    // From here the old pointer is stale, which is why it is fetched again after the next click.
    EXPECT_EQ(frame->ContextMeter()->HudWindow(), nullptr);
    EXPECT_FALSE(App().Settings().contextHudOpen);
    EXPECT_FALSE(StoredHudOpen());
    EXPECT_FALSE(frame->ContextMeter()->HudFollowTimerRunning());

    // Reopened, then closed through its own button.
    ClickMeter(frame);
    hud = frame->ContextMeter()->HudWindow();
    ASSERT_NE(hud, nullptr);
    EXPECT_TRUE(App().Settings().contextHudOpen);
    // Close is the last button whether or not the log button is there, so back() finds it in both
    // layouts.
    hud->Buttons().back().action();
    // The button's action may take the window away only later, so events are pumped until it is
    // gone. The result of the wait isn't used because the next check fails in its place.
    WaitUntil([frame] { return frame->ContextMeter()->HudWindow() == nullptr; });
    EXPECT_EQ(frame->ContextMeter()->HudWindow(), nullptr);
    EXPECT_FALSE(App().Settings().contextHudOpen);
    EXPECT_FALSE(StoredHudOpen());
}

TEST_F(FrameWindowTest, RealPointerClickOnTheMeterReachesIt) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "Hello back."});
    ASSERT_NE(frame, nullptr);
    // The simulated click goes to whatever is on top at that point of the screen, so the window
    // must be in front first.
    frame->Raise();
    Settle();
    wxStaticText* label = frame->ContextMeter()->Label();
    const wxRect rect = label->GetScreenRect();
    wxUIActionSimulator sim;
    // Aims 20 pixels inside the right edge, at half the height. A label at x = 700 that is 100
    // wide is hit at x = 780.
    sim.MouseMove(rect.GetLeft() + rect.GetWidth() - 20, rect.GetTop() + rect.GetHeight() / 2);
    Settle();
    sim.MouseClick();
    WaitUntil([frame] { return frame->ContextMeter()->HudWindow() != nullptr; });
    ASSERT_NE(frame->ContextMeter()->HudWindow(), nullptr);
    EXPECT_TRUE(App().Settings().contextHudOpen);
    // The pointer has not moved, so this also shows that the open display doesn't cover the label
    // at that point.
    sim.MouseClick();
    WaitUntil([frame] { return frame->ContextMeter()->HudWindow() == nullptr; });
    EXPECT_EQ(frame->ContextMeter()->HudWindow(), nullptr);
    EXPECT_FALSE(App().Settings().contextHudOpen);
}

TEST_F(FrameWindowTest, HiddenMeterStillRefreshesAnOpenDisplay) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "Hello back."});
    ASSERT_NE(frame, nullptr);
    ClickMeter(frame);
    ContextHud* hud = frame->ContextMeter()->HudWindow();
    ASSERT_NE(hud, nullptr);

    App().SetContextMeterOn(false);
    // Changing the setting alone doesn't touch the window; this call applies it to the label.
    frame->View()->UpdateContextMeter();
    EXPECT_FALSE(frame->ContextMeter()->Label()->IsShown());
    frame->Input()->SetValue(std::string(30, 'x'));
    Settle();
    // The 30 characters typed count as about 10 tokens. The report has them although the label is
    // hidden, so the usage is still computed.
    EXPECT_NE(hud->m_model.copyText.find("Draft (unsent): ~10"), std::string::npos) << hud->m_model.copyText;
    EXPECT_FALSE(frame->ContextMeter()->Label()->IsShown());

    App().SetContextMeterOn(true);
    frame->View()->UpdateContextMeter();
    EXPECT_TRUE(frame->ContextMeter()->Label()->IsShown());
    // The label comes back with the current figure, an empty conversation plus the draft of 10,
    // not with the text it had when it was hidden.
    EXPECT_EQ(Utf8(frame->ContextMeter()->Text()), "ctx ~10/262.1k");
}

TEST_F(FrameWindowTest, StoredOpenStateReopensTheDisplayAtStartUp) {
    App().SetContextHudOpen(true);
    // Has to happen before the window opens, since the stored state is applied while the window
    // starts.
    App().SaveSettings();
    MyFrame* frame = OpenWindowOnStandin({"--text", "Hello back."});
    ASSERT_NE(frame, nullptr);
    WaitUntil([frame] { return frame->ContextMeter()->HudWindow() != nullptr; });
    ASSERT_NE(frame->ContextMeter()->HudWindow(), nullptr);
    CloseWindow(frame);
    // Closing the window keeps the setting: the display comes back next time.
    EXPECT_TRUE(App().Settings().contextHudOpen);
}

TEST_F(FrameWindowTest, ThemeChangeRecoloursMeterAndOpenDisplay) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "Hello back."});
    ASSERT_NE(frame, nullptr);
    ClickMeter(frame);
    ASSERT_NE(frame->ContextMeter()->HudWindow(), nullptr);
    // Takes the theme that isn't active, so the colours really change whichever one the test
    // starts with.
    const std::string other = App().Theme().name == "dark" ? "light" : "dark";
    App().SetTheme(other);
    // Stops here if the theme was not taken over; the comparisons below would otherwise pass on
    // the old colours.
    ASSERT_EQ(App().Theme().name, other);
    frame->ApplyTheme();
    // The open display keeps its own copy of the theme, so it has to be updated along with the
    // window.
    EXPECT_EQ(frame->ContextMeter()->HudWindow()->m_theme.name, other);
    EXPECT_EQ(frame->ContextMeter()->HudWindow()->GetBackgroundColour(), App().Theme().dialogBackground);
    EXPECT_EQ(frame->ContextMeter()->Label()->GetForegroundColour(), App().Theme().mutedText);
    EXPECT_EQ(frame->ContextMeter()->Label()->GetBackgroundColour(), App().Theme().headerBackground);
    // The label was set again after the cached text was dropped.
    EXPECT_EQ(Utf8(frame->ContextMeter()->Label()->GetLabel()), Utf8(frame->ContextMeter()->Text()));
    // Two empty texts would also be equal, so this makes sure the check above compared something.
    EXPECT_FALSE(frame->ContextMeter()->Text().empty());
}
