#pragma once

// Conversations dragged from the sidebar's rows onto a project header, in
// this window or another: one data format for the whole process, whose
// payload is the absolute paths joined by line feeds.

#include <string>
#include <vector>

#include <wx/dataobj.h>
#include <wx/dnd.h>

class ConversationSidebar;
class SidebarProjectHeader;

// "application/x-corvantis-chats", made on first use.
const wxDataFormat& ChatPathsDataFormat();

class ChatPathsDataObject : public wxCustomDataObject {
public:
    ChatPathsDataObject();
    void SetPaths(const std::vector<std::string>& paths);
    // Split at every line feed, empty pieces dropped; none without data.
    std::vector<std::string> GetPaths() const;
};

// The drop target of one project header window, for the group it heads at
// the moment ("__unassigned__" for the Unassigned group); owned by the
// header window.
class HeaderDropTarget : public wxDropTarget {
public:
    HeaderDropTarget(ConversationSidebar* sidebar, const SidebarProjectHeader* header);

    wxDragResult OnEnter(wxCoord x, wxCoord y, wxDragResult suggested) override;
    wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult suggested) override;
    void OnLeave() override;
    wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult suggested) override;
    // What a drop does once its data is fetched: a data object of another
    // kind is no drop; its paths, when there are any, are moved.
    wxDragResult Deliver(wxDataObject* data, wxDragResult suggested);

private:
    ConversationSidebar* m_sidebar;
    const SidebarProjectHeader* m_header;
};

// The row path of `window` or its parents below `list`: the first name
// that ends in ".json"; empty when none does.
std::string RowPathOfWindow(wxWindow* window, wxWindow* list);
