#pragma once

// A shown sidebar in a frame of its own over conversation files written in
// the header layout the scan reads, with every callback recorded and the
// list read back in display order. Pointer and keys come from the X server
// (wxUIActionSimulator), as a user's would.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <wx/datetime.h>
#include <wx/frame.h>
#include <wx/uiaction.h>

#include "library/conversation_sidebar.h"
#include "tests/support/temp_home.h"
#include "tests/support/ui_recorder.h"

namespace cvtest {

struct ChatFile {
    std::string name;  // file name in the conversations folder
    std::string title;
    std::string projectId;
    std::string projectName;
    wxDateTime updated;  // invalid: no "updated_at"
    bool pinned = false;
    bool archived = false;
};

// Writes the file and gives its path.
std::string WriteChatFile(const ChatFile& chat);

// What the sidebar called, in order.
struct SidebarCalls {
    std::vector<std::string> opened;
    int newChats = 0;
    int newWindows = 0;
    std::vector<std::vector<std::string>> deleted;
    bool busy = false;
    std::vector<int> widths;
    std::vector<std::vector<std::string>> collapsed;
    std::vector<std::vector<std::string>> chatMenus;
    std::vector<std::string> headerMenus;
    std::vector<std::pair<std::vector<std::string>, std::string>> moves;
};

class SidebarWindow {
public:
    SidebarWindow(UiRecorder& ui, SidebarCalls& calls, const std::vector<std::string>& collapsed,
                  const wxPoint& at = wxPoint(0, 0), const ThemeData& theme = MakeDarkTheme());
    ~SidebarWindow();

    ConversationSidebar& Sidebar() { return *m_sidebar; }
    wxFrame* Frame() { return m_frame; }
    // (kind letter, text) of every shown item: "P:Alpha", "D:TODAY", "R:title".
    std::vector<std::string> Shown() const;
    std::vector<std::string> ShownRowTitles() const;
    const ConversationSidebar::ListItem* Item(const std::string& text) const;
    // The screen point of a row's time line, away from the "..." label.
    wxPoint RowPoint(const std::string& title, int dx = 0, int dy = 0) const;
    wxPoint HeaderPoint(const std::string& name) const;

private:
    SidebarCalls& m_calls;
    wxFrame* m_frame = nullptr;
    std::unique_ptr<ConversationSidebar> m_sidebar;
    mutable std::vector<ConversationSidebar::ListItem> m_items;
};

// A pointer click (with Ctrl or Shift held when asked), then settled.
void ClickAt(wxUIActionSimulator& sim, const wxPoint& point, int modifiers = 0,
             int button = wxMOUSE_BTN_LEFT);
void PressKey(wxUIActionSimulator& sim, int key, int modifiers = 0);

}  // namespace cvtest
