// Dragging rows out of the sidebar and dropping them on project headers.

#include "library/sidebar_drag_drop.h"

#include <wx/scrolwin.h>

#include "library/conversation_sidebar.h"
#include "library/conversation_sidebar_logic.h"

// Carries chat paths from a sidebar row to a project header through wxWidgets drag and drop. A
// press on a row arms a drag, motion past the threshold starts it, and a release that comes first
// counts as a click. BeginChatDrag packs the paths into the data object and blocks until the drop
// ends. Meanwhile the header's drop target lights the header, unpacks the paths and hands them to
// the sidebar, which passes them to its move callback.
const wxDataFormat& ChatPathsDataFormat() {
    static const wxDataFormat format(kChatPathsFormatName);
    return format;
}

ChatPathsDataObject::ChatPathsDataObject() : wxCustomDataObject(ChatPathsDataFormat()) {}

void ChatPathsDataObject::SetPaths(const std::vector<std::string>& paths) {
    const std::string payload = JoinChatPathsPayload(paths);
    // SetData copies the bytes, so the local payload may go. The size is explicit and no
    // terminator is sent: "/a.json" and "/b.json" make 7 + 1 + 7 = 15 bytes.
    SetData(payload.size(), payload.data());
}

std::vector<std::string> ChatPathsDataObject::GetPaths() const {
    if (GetSize() == 0 || !GetData()) return {};
    return SplitChatPathsPayload(std::string(static_cast<const char*>(GetData()), GetSize()));
}

// The base class owns the new data object; the sidebar and header are borrowed and must outlive
// this target.
HeaderDropTarget::HeaderDropTarget(ConversationSidebar* sidebar, const SidebarProjectHeader* header)
    : wxDropTarget(new ChatPathsDataObject), m_sidebar(sidebar), m_header(header) {}

wxDragResult HeaderDropTarget::OnEnter(wxCoord, wxCoord, wxDragResult suggested) {
    m_sidebar->SetHeaderDropHighlight(m_header->Key(), true);
    return suggested;
}

wxDragResult HeaderDropTarget::OnDragOver(wxCoord, wxCoord, wxDragResult suggested) {
    // A drop moves; a copy is never offered.
    return suggested == wxDragNone ? wxDragNone : wxDragMove;
}

void HeaderDropTarget::OnLeave() {
    m_sidebar->SetHeaderDropHighlight(m_header->Key(), false);
}

wxDragResult HeaderDropTarget::OnData(wxCoord, wxCoord, wxDragResult suggested) {
    // Cleared before any return, so a failed fetch can't leave the header lit.
    m_sidebar->SetHeaderDropHighlight(m_header->Key(), false);
    // GetData fills the target's own data object from the drag source; Deliver would find no
    // dropped paths in it before this.
    if (!GetData()) return wxDragNone;
    return Deliver(GetDataObject(), suggested);
}

wxDragResult HeaderDropTarget::Deliver(wxDataObject* data, wxDragResult suggested) {
    auto* chats = dynamic_cast<ChatPathsDataObject*>(data);
    if (!chats) return wxDragNone;
    const std::vector<std::string> paths = chats->GetPaths();
    if (!paths.empty()) m_sidebar->DropOnHeader(m_header->Key(), paths);
    return suggested;
}

std::string RowPathOfWindow(wxWindow* window, wxWindow* list) {
    static const std::string kSuffix = ".json";
    // The mouse event may come from a label inside the row, so the search climbs until a parent
    // carries the path. A null window gives an empty result at once.
    for (wxWindow* w = window; w && w != list; w = w->GetParent()) {
        const std::string name = w->GetName().utf8_string();
        // The length test keeps the subtraction from wrapping: "row" would give 3 - 5 on an
        // unsigned type.
        if (name.size() >= kSuffix.size() &&
            name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0)
            return name;
    }
    return std::string();
}

void ConversationSidebar::OnRowDragDown(wxMouseEvent& event) {
    event.Skip();
    const std::string path = RowPathOfWindow(dynamic_cast<wxWindow*>(event.GetEventObject()), m_list);
    if (path.empty()) return;
    // The "..." opens the menu and the bar takes no clicks: neither drags.
    const SidebarRowPart part = RowPartOf(event);
    if (part == SidebarRowPart::Actions || part == SidebarRowPart::SelectionBar) return;
    m_dragArmed = true;
    m_dragPath = path;
    // Relative to the window that got the press, so the motion handler's difference is only
    // meaningful for that same window.
    m_dragStartX = event.GetX();
    m_dragStartY = event.GetY();
}

void ConversationSidebar::OnRowDragMotion(wxMouseEvent& event) {
    if (m_dragArmed && event.LeftIsDown() &&
        DragThresholdPassed(event.GetX() - m_dragStartX, event.GetY() - m_dragStartY)) {
        // Disarmed before the nested loop starts, since a further motion event inside it would
        // otherwise begin a second drag.
        m_dragArmed = false;
        // The toolkit's drag loop runs inside; the button's release ends it,
        // so no click follows.
        BeginChatDrag(m_dragPath, dynamic_cast<wxWindow*>(event.GetEventObject()));
        return;
    }
    // Motion with the button up means the release went elsewhere; a stale arm would start a drag
    // on the next press.
    if (m_dragArmed && !event.LeftIsDown()) m_dragArmed = false;
    event.Skip();
}

void ConversationSidebar::OnRowDragUp(wxMouseEvent& event) {
    m_dragArmed = false;
    switch (RowPartOf(event)) {
        case SidebarRowPart::Actions:
            OnRowActionsClick(event);
            return;
        case SidebarRowPart::SelectionBar:
            return;
        default:
            break;
    }
    // Clicks act on release rather than press, which leaves the press free to become a drag.
    OnRowClick(event);
}

std::vector<std::string> ConversationSidebar::DragPaths(const std::string& path) const {
    return m_selection.DragPaths(path);
}

void ConversationSidebar::BeginChatDrag(const std::string& path, wxWindow* source) {
    const std::vector<std::string> paths = DragPaths(path);
    if (paths.empty()) return;
    // The drop source only refers to this object; it can live on the stack because DoDragDrop
    // returns after the drag is over.
    ChatPathsDataObject data;
    data.SetPaths(paths);
    wxDropSource drag(data, source ? source : m_list);
    const wxDragResult result = drag.DoDragDrop(wxDrag_AllowMove | wxDrag_DefaultMove);
    // The target moved them; a target in another window refreshed only its
    // own list, so this one looks again too.
    if (result == wxDragMove && m_root->IsShown()) {
        ForgetCachedEntries(paths);
        Refresh(m_currentPath);
    }
}

void ConversationSidebar::SetHeaderDropHighlight(const std::string& projectKey, bool on) {
    auto found = m_projectHeaders.find(projectKey);
    // A key with no header, or a header without a panel, is ignored.
    if (found == m_projectHeaders.end() || !found->second.panel) return;
    StyleProjectHeader(found->second, on ? m_theme.palette15 : m_theme.dialogBackground);
}

void ConversationSidebar::DropOnHeader(const std::string& projectKey, const std::vector<std::string>& paths) {
    if (m_callbacks.moveChatsToProject) m_callbacks.moveChatsToProject(paths, ProjectIdOfKey(projectKey));
}
