#pragma once

// Drives the settings dialog as a user would, for window tests of the dialog
// and of the window's settings command: the tick sliders pressed at a tick's
// position, the choices picked by their text, the buttons clicked. The
// dialog must be shown (a press captures the mouse).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/combobox.h>

#include "app/path_helpers.h"
#include "settings/settings_dialog.h"
#include "settings/tick_slider.h"
#include "settings/tick_slider_geometry.h"
#include "tests/support/gui_test.h"

namespace cvtest {

// A press and release at tick `index` of `count`, as the toolkit delivers them.
inline void PressTick(TickSlider* slider, int index, int count) {
    const int x = TickSliderTickX(index, count, slider->GetClientSize().GetWidth());
    for (wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}) {
        wxMouseEvent event(type);
        event.SetEventObject(slider);
        event.SetPosition(wxPoint(x, 16));
        event.m_leftDown = type == wxEVT_LEFT_DOWN;
        slider->GetEventHandler()->ProcessEvent(event);
    }
}

// Presses the tick of `value`; a value that is no tick fails the test.
inline void PressTickOf(TickSlider* slider, const std::vector<int>& ticks, int value) {
    const auto at = std::find(ticks.begin(), ticks.end(), value);
    ASSERT_NE(at, ticks.end()) << value << " is no tick of the slider";
    PressTick(slider, static_cast<int>(at - ticks.begin()), static_cast<int>(ticks.size()));
}

// The entries of a choice, in order.
inline std::vector<std::string> Entries(wxComboBox* choice) {
    std::vector<std::string> entries;
    for (unsigned i = 0; i < choice->GetCount(); ++i) entries.push_back(WxToUtf8(choice->GetString(i)));
    return entries;
}

// Selects the entry that starts with `prefix` (a model's display name; its
// size follows).
inline void PickEntryStartingWith(wxComboBox* choice, const std::string& prefix) {
    const std::vector<std::string> entries = Entries(choice);
    const auto at = std::find_if(entries.begin(), entries.end(),
                                 [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0; });
    ASSERT_NE(at, entries.end()) << prefix;
    choice->SetSelection(static_cast<int>(at - entries.begin()));
}

inline void ClickDialogButton(wxDialog& dialog, int id) {
    auto* button = dynamic_cast<wxButton*>(dialog.FindWindow(id));
    ASSERT_NE(button, nullptr) << id;
    ClickButton(button);
}

}  // namespace cvtest
