/*
 * Builds a new window for each test: the control gets its background and font, the controller is
 * built on it together with ui, and the theme is applied before the frame is shown. SetUp then
 * waits until the control is on screen and over 100 pixels tall, since the helpers read live
 * geometry. ViewY and BottomY both count in scroll units, so tests can compare them directly.
 */
#pragma once

// A shown frame holding the transcript control and its controller, for the
// transcript window tests, with a recorder in place of dialogs and launchers.

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/sizer.h>

#include "app/theme_data.h"
#include "tests/support/gui_test.h"
#include "tests/support/ui_recorder.h"
#include "widgets/chat_display.h"
#include "widgets/chat_display_ctrl.h"
#include "widgets/mono_font.h"

namespace cvtest {

class ChatDisplayFixture : public ::testing::Test {
public:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "transcript", wxPoint(20, 20), wxSize(900, 640));
        ctrl = new ChatDisplayCtrl(frame);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(ctrl, 1, wxEXPAND);
        frame->SetSizer(sizer);
        ThemeData theme = MakeDarkTheme();
        ctrl->SetBackgroundColour(theme.background);
        ctrl->SetFont(MakeMonospaceFont("Cascadia Code", 11));
        display = std::make_unique<ChatDisplay>(ctrl, ui);
        display->ApplyTheme(theme);
        frame->Show();
        frame->Raise();
        WaitUntil([&] { return ctrl->IsShownOnScreen() && ctrl->GetClientSize().y > 100; });
        Settle();
    }
    void TearDown() override {
        // The controller goes first, because destroying the frame also deletes its child ctrl, on
        // which the controller was built.
        display.reset();
        frame->Destroy();
        Settle();
    }

    void Stream(const std::vector<std::string>& pieces) {
        for (const auto& piece : pieces) display->AppendStreamDelta(piece);
    }
    int ViewY() const {
        int x = 0;
        int y = 0;
        ctrl->GetViewStart(&x, &y);
        return y;
    }
    int BottomY() const {
        int ppuX = 0;
        int ppuY = 0;
        ctrl->GetScrollPixelsPerUnit(&ppuX, &ppuY);
        if (ppuY <= 0) return 0;
        // Rounds up to whole scroll units: with 361 pixels hidden and 15 per unit, (361 + 14) / 15
        // = 25, where plain division would stop a pixel short at 24.
        return (std::max(0, ctrl->GetVirtualSize().y - ctrl->GetClientSize().y) + ppuY - 1) / ppuY;
    }
    // Screen point over the middle of the character at `position`.
    wxPoint ScreenPointOf(long position) {
        wxRect rect;
        EXPECT_TRUE(ctrl->GetCaretPositionForIndex(position, rect));
        wxPoint logical(rect.x + 2, rect.y + rect.height / 2);
        wxPoint client = ctrl->GetPhysicalPoint(ctrl->GetScaledPoint(logical));
        return ctrl->ClientToScreen(client);
    }

    UiRecorder ui;
    wxFrame* frame = nullptr;
    ChatDisplayCtrl* ctrl = nullptr;
    std::unique_ptr<ChatDisplay> display;
    const wxColour kAssistant{232, 184, 77};
};

}  // namespace cvtest
