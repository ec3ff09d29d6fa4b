#pragma once

// The main window's size floor and the sidebar's room: the window cannot
// get smaller than what keeps every header control and the composer whole,
// and the sidebar goes away before the chat column gets narrow (and comes
// back when the window widens, unless the user hid it). GUI thread only.

#include <functional>

#include <wx/gdicmn.h>

class wxFrame;
class wxSizeEvent;
class wxSizer;
class wxWindow;

class WindowFitController {
public:
    struct Parts {
        wxFrame* window = nullptr;
        wxWindow* header = nullptr;
        // Counted while hidden too, so turning it on never grows the window.
        wxWindow* contextMeter = nullptr;
        wxWindow* chatColumn = nullptr;
        wxWindow* transcript = nullptr;
        // The sidebar's root panel (null before it exists) and its switch.
        std::function<wxWindow*()> sidebar;
        std::function<void(bool)> showSidebar;
    };

    explicit WindowFitController(Parts parts);
    // Binds the window's size event and sets the floor.
    void Install();
    // The header or the composer changed what they need (a longer model name).
    void UpdateMinimum();
    // The user showed or hid the sidebar: a shown one gets its room.
    void SidebarToggled();
    // Narrower than this the chat column's text wraps too tight to read.
    int ColumnFloor() const;
    wxSize MinimumClientSize() const;

private:
    void OnSize(wxSizeEvent& event);
    void FitSidebar();
    int HeaderMinimumWidth() const;

    Parts m_parts;
    bool m_autoHidden = false;
};
