// The header's thinking menu and agent button on a real window.

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/menu.h>

#include "app/app_state.h"
#include "app/my_app.h"
#include "conversation/chat_history.h"
#include "frame/header_controller.h"
#include "frame/my_frame.h"
#include "session/chat_session.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/support/standin_endpoint.h"

using cvtest::FrameWindowTest;

namespace {

// A plain copy of what a menu row shows, so a test can compare rows without touching the menu
// again.
struct MenuEntry {
    std::string label;
    bool enabled;
    bool checked;
};

std::vector<MenuEntry> Entries(const wxMenu& menu) {
    std::vector<MenuEntry> entries;
    for (const wxMenuItem* item : menu.GetMenuItems())
        entries.push_back({item->GetItemLabelText().utf8_string(), item->IsEnabled(), item->IsChecked()});
    return entries;
}

// Compares the whole label, without mnemonics or accelerators, and returns the first match or
// null. The item still belongs to the menu, so the pointer is good only while the menu lives.
wxMenuItem* ItemLabelled(wxMenu& menu, const std::string& label) {
    for (wxMenuItem* item : menu.GetMenuItems())
        if (item->GetItemLabelText().utf8_string() == label) return item;
    return nullptr;
}

}  // namespace

TEST_F(FrameWindowTest, TheThinkingMenuSetsTheConversationsLevel) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "x"});
    ASSERT_NE(frame, nullptr);
    HeaderController& header = *frame->Header();
    ChatHistory& history = *frame->Session().History();
    // Starts from a level other than the default, so that the check mark has to come from the
    // conversation.
    history.SetThinkLevel(ThinkLevel::Low);

    wxMenu menu;
    header.BuildThinkingMenu(menu);
    const std::vector<MenuEntry> entries = Entries(menu);
    const std::vector<std::string> labels = {"Auto (model default)", "Off", "On", "Low", "Medium", "High"};
    // Fatal on purpose: the loop below indexes both lists by the same number. It also catches a
    // surplus row such as a separator.
    ASSERT_EQ(entries.size(), labels.size());
    for (size_t i = 0; i < labels.size(); ++i) {
        SCOPED_TRACE(labels[i]);
        EXPECT_EQ(entries[i].label, labels[i]);
        EXPECT_TRUE(entries[i].enabled);
        EXPECT_EQ(entries[i].checked, labels[i] == "Low");
    }

    // Choosing an entry as the toolkit delivers it.
    wxMenuItem* high = ItemLabelled(menu, "High");
    ASSERT_NE(high, nullptr);
    // The event carries only the item's id, and the menu hands it to whatever handler was attached
    // for that id. The test thus goes through the wiring made by BuildThinkingMenu as well as the
    // choice itself.
    wxCommandEvent choose(wxEVT_MENU, high->GetId());
    menu.ProcessEvent(choose);
    EXPECT_EQ(history.GetThinkLevel(), ThinkLevel::High);
    EXPECT_EQ(header.ThinkingLabel()->GetLabel().utf8_string(), "\xC2\xB7 High");
    EXPECT_NE(Transcript().find("Thinking set to high for this conversation. Applies to the next message."),
              std::string::npos);

    // Auto says that the model's default applies.
    header.ApplyThinkingChoice(0);
    EXPECT_EQ(history.GetThinkLevel(), ThinkLevel::Unset);
    EXPECT_NE(Transcript().find("Thinking set to auto for this conversation. Applies to the next message. "
                                "Using the model's default."),
              std::string::npos);

    // While a tool runs the menu changes nothing.
    frame->BeginManualToolRun("grep");
    // The level is still Unset from the Auto step, so a choice that slipped through would show as
    // a change.
    wxMenu busyMenu;
    header.BuildThinkingMenu(busyMenu);
    wxCommandEvent chooseOn(wxEVT_MENU, ItemLabelled(busyMenu, "On")->GetId());
    busyMenu.ProcessEvent(chooseOn);
    EXPECT_EQ(history.GetThinkLevel(), ThinkLevel::Unset);
}

TEST_F(FrameWindowTest, AModelThatRequiresReasoningRefusesThinkingOff) {
    ASSERT_TRUE(m_standin.Start({"--text", "x"}, m_records->Path()));
    EndpointStore::Endpoint endpoint = cvtest::StandinEndpoint(m_standin.BaseUrl());
    endpoint.reasoningDialect = "openai";
    // The model id is changed in the endpoint and in the selection string together; both must name
    // the same model for the window to open on it.
    endpoint.models.front().id = "gpt-6-astra";
    MyFrame* frame = OpenWindowWithConnection(endpoint, "remote:standin/gpt-6-astra");
    ASSERT_NE(frame, nullptr);
    HeaderController& header = *frame->Header();
    ChatHistory& history = *frame->Session().History();
    history.SetThinkLevel(ThinkLevel::Medium);

    wxMenu menu;
    header.BuildThinkingMenu(menu);
    wxMenuItem* off = ItemLabelled(menu, "Off (unavailable for this model)");
    ASSERT_NE(off, nullptr);
    EXPECT_FALSE(off->IsEnabled());
    // The plain label must be gone, so the unavailable row replaces Off and does not stand beside
    // it.
    EXPECT_EQ(ItemLabelled(menu, "Off"), nullptr);

    // Applies Off directly, past the disabled row, so the refusal is tested in the controller too.
    // The number is not the row's position: Off is 2 here, though it comes second in the menu, at
    // index 1. Medium was set beforehand to show that a refused choice leaves the old level
    // standing.
    header.ApplyThinkingChoice(2);
    EXPECT_EQ(history.GetThinkLevel(), ThinkLevel::Medium);
    EXPECT_NE(
        Transcript().find("This model requires reasoning: Low is its lowest effort. Choose Low, or Auto for "
                          "the model's default. The current thinking setting has not changed."),
        std::string::npos);
}

TEST_F(FrameWindowTest, TheAgentButtonTogglesTheModeUnlessTheWindowIsBusy) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "x"});
    ASSERT_NE(frame, nullptr);
    const ThemeData& theme = wxGetApp().m_appState->Theme();
    // The colour for the active state depends on the theme: the one named "dark" uses its
    // assistant name colour, the others their accent. With the mode off the button has the muted
    // text colour in either case.
    const wxColour on = theme.name == "dark" ? theme.assistantName : theme.accent;
    ASSERT_FALSE(frame->View()->AgentMode());
    EXPECT_EQ(frame->ButtonSet().agent->GetForegroundColour(), theme.mutedText);

    cvtest::ClickButton(frame->ButtonSet().agent);
    EXPECT_TRUE(frame->View()->AgentMode());
    EXPECT_EQ(frame->ButtonSet().agent->GetForegroundColour(), on);
    EXPECT_NE(Transcript().find("Agent mode ON. The model can use read/ls/open/grep/pwd/powershell."),
              std::string::npos);

    cvtest::ClickButton(frame->ButtonSet().agent);
    EXPECT_FALSE(frame->View()->AgentMode());
    EXPECT_EQ(frame->ButtonSet().agent->GetForegroundColour(), theme.mutedText);
    EXPECT_NE(Transcript().find("Agent mode OFF."), std::string::npos);

    // The mode is off at this point, so a toggle that was not refused would turn it on. The
    // controller is called directly, which keeps the result independent of whether the button
    // itself can be clicked during a tool run.
    frame->BeginManualToolRun("grep");
    frame->Header()->ToggleAgentMode();
    EXPECT_FALSE(frame->View()->AgentMode());
}
