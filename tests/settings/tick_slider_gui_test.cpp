// The tick slider under real pointer input (wxUIActionSimulator), and the
// settings dialog's two sliders as they open, read back from the screen.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include "app/path_helpers.h"
#include "settings/settings_dialog.h"
#include "settings/tick_slider.h"
#include "settings/tick_slider_geometry.h"
#include "tests/support/gui_test.h"
#include "tests/support/temp_home.h"
#include "tests/support/ui_recorder.h"
#include "tests/support/wait_until.h"
#include "tests/widgets/screen_grab.h"

namespace {

using cvtest::Settle;
using cvtest::WaitUntil;

const std::vector<int> kFontTicks = {10, 12, 14, 16, 18, 20, 22, 24};
const std::vector<std::string> kFontLabels = {"10", "12", "14", "16", "18", "20", "22", "24"};

// The screen position of tick `index` on the track.
wxPoint TickOnScreen(TickSlider* slider, int index, int count) {
    return slider->ClientToScreen(
        wxPoint(TickSliderTickX(index, count, slider->GetClientSize().GetWidth()), 16));
}

class TickSliderTest : public ::testing::Test {
protected:
    // A slider 600 px wide in a shown frame.
    TickSlider* Show(std::vector<int> ticks, std::vector<std::string> labels, int value) {
        m_frame = std::make_unique<wxFrame>(nullptr, wxID_ANY, "slider", wxPoint(40, 40), wxSize(640, 160));
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        auto* slider = new TickSlider(m_frame.get(), std::move(ticks), std::move(labels), value,
                                      [this](int changed) { m_calls.push_back(changed); });
        slider->SetMinSize(wxSize(600, 56));
        sizer->Add(slider, 0, wxALL, 20);
        m_frame->SetSizer(sizer);
        m_frame->Layout();
        m_frame->Show();
        m_frame->Raise();
        Settle();
        return slider;
    }

    // A click at `point`, then the loop has handled what it caused.
    void ClickAt(const wxPoint& point) {
        m_sim.MouseMove(point);
        Settle();
        m_sim.MouseClick();
        Settle();
    }

    cvtest::TempHome m_home;
    std::unique_ptr<wxFrame> m_frame;
    std::vector<int> m_calls;
    wxUIActionSimulator m_sim;
};

TEST_F(TickSliderTest, AClickAtATickCallsBackOnceWithItsValue) {
    TickSlider* slider = Show(kFontTicks, kFontLabels, 15);  // opens on 14
    const int n = static_cast<int>(kFontTicks.size());
    // The selected tick first: nothing changes.
    ClickAt(TickOnScreen(slider, 2, n));
    EXPECT_TRUE(m_calls.empty());
    for (const int i : {7, 0, 3, 4, 1, 6, 5, 2}) {
        const size_t before = m_calls.size();
        m_sim.MouseMove(TickOnScreen(slider, i, n));
        Settle();
        m_sim.MouseClick();
        ASSERT_TRUE(WaitUntil([&] { return m_calls.size() > before; })) << "tick " << i;
        Settle();
        ASSERT_EQ(m_calls.size(), before + 1);
        EXPECT_EQ(m_calls.back(), kFontTicks[i]);
        // Again on the same tick: no call.
        ClickAt(TickOnScreen(slider, i, n));
        EXPECT_EQ(m_calls.size(), before + 1);
    }
    EXPECT_FALSE(slider->HasCapture());
}

TEST_F(TickSliderTest, ADragCallsOncePerTickAndEndsOnReleaseOutside) {
    TickSlider* slider = Show(kFontTicks, kFontLabels, 10);
    const int n = static_cast<int>(kFontTicks.size());
    m_sim.MouseMove(TickOnScreen(slider, 0, n) - wxPoint(14, 0));  // left of the first tick
    Settle();
    m_sim.MouseDown();
    Settle();
    EXPECT_TRUE(slider->HasCapture());
    for (int i = 1; i < n; ++i) {
        m_sim.MouseMove(TickOnScreen(slider, i, n));
        ASSERT_TRUE(WaitUntil([&] { return static_cast<int>(m_calls.size()) == i; })) << "tick " << i;
    }
    // Past the last tick and out of the frame: still the last, and the
    // release out there ends the drag.
    m_sim.MouseMove(TickOnScreen(slider, n - 1, n) + wxPoint(80, 200));
    m_sim.MouseUp();
    Settle();
    EXPECT_EQ(m_calls, std::vector<int>(kFontTicks.begin() + 1, kFontTicks.end()));
    EXPECT_FALSE(slider->HasCapture());
    m_sim.MouseMove(TickOnScreen(slider, 2, n));
    Settle();
    EXPECT_EQ(m_calls.size(), kFontTicks.size() - 1);  // motion without a press selects nothing
}

TEST_F(TickSliderTest, AnEmptyListIsOneTickThatNeverCallsBack) {
    TickSlider* slider = Show({}, {}, 42);
    for (const int x : {16, 300, 584}) ClickAt(slider->ClientToScreen(wxPoint(x, 16)));
    EXPECT_TRUE(m_calls.empty());
    // Its label is the value: the thumb sits at the inset, in the thumb colour.
    const wxImage shot = cvtest::GrabWindow(slider);
    ASSERT_TRUE(shot.IsOk());
    EXPECT_EQ(cvtest::PixelAt(shot, 16, 16), slider->Colours().thumb);
    EXPECT_NE(cvtest::PixelAt(shot, 300, 16), slider->Colours().thumb);  // no fill after the thumb
}

// The dialog's sliders open on the tick nearest the stored value, while the
// value texts keep the value itself until the slider moves.
TEST_F(TickSliderTest, TheSettingsSlidersOpenOnTheNearestTick) {
    const ThemeData theme = ThemeByName("nord");
    SettingsDialog dialog(nullptr, "", "", "nord", 6000, 15, false, true, true, true, theme, nullptr,
                          nullptr);
    struct Shown {
        wxString context;
        wxString font;
        wxColour thumbPixels[2];
        wxColour neighbourPixels[2];
    } shown;
    auto thumbArea = [](TickSlider* slider, int index, int count, wxColour* thumb, wxColour* neighbour) {
        auto* content = dynamic_cast<wxScrolledWindow*>(slider->GetParent());
        ASSERT_NE(content, nullptr);
        int unit = 1;
        content->GetScrollPixelsPerUnit(nullptr, &unit);
        content->Scroll(0, content->CalcUnscrolledPosition(slider->GetPosition()).y / std::max(unit, 1));
        Settle();
        const wxImage shot = cvtest::GrabWindow(slider);
        ASSERT_TRUE(shot.IsOk());
        const int width = slider->GetClientSize().GetWidth();
        *thumb = cvtest::PixelAt(shot, TickSliderTickX(index, count, width), 16);
        *neighbour = cvtest::PixelAt(shot, TickSliderTickX(index + 1, count, width), 16);
    };
    cvtest::UiRecorder::ShowAndAnswer(dialog, [&](wxDialog&) {
        shown.context = dialog.ContextValueText()->GetLabel();
        shown.font = dialog.FontSizeValueText()->GetLabel();
        thumbArea(dialog.ContextSlider(), 0, 7, &shown.thumbPixels[0], &shown.neighbourPixels[0]);
        thumbArea(dialog.FontSizeSlider(), 2, 8, &shown.thumbPixels[1], &shown.neighbourPixels[1]);
        cvtest::ClickButton(dynamic_cast<wxButton*>(dialog.FindWindow(SettingsDialog::kOkId)));
    });
    EXPECT_EQ(shown.context, "6000 tokens");
    EXPECT_EQ(shown.font, "15pt");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(shown.thumbPixels[i], theme.accent) << i;
        EXPECT_EQ(shown.neighbourPixels[i], theme.border) << i;  // the unfilled track after the thumb
    }
    const SettingsResult r = dialog.Result();
    EXPECT_EQ(r.fontSize, 15);
    EXPECT_FALSE(r.fontSizeChanged);
    EXPECT_EQ(r.contextLength, 6000);
    EXPECT_FALSE(r.contextLengthChanged);
}

}  // namespace
