/*
 * Writes chat files to disk and shows a real ConversationSidebar in its own frame, with callbacks
 * that record into the caller's SidebarCalls. A test writes its files, builds the window,
 * refreshes the sidebar, then looks an item up by its text to get a screen point for simulated
 * input. The constructor does no refresh itself, and the SidebarCalls object must outlive the
 * window because the callbacks write into it.
 */
#include "tests/library/sidebar_fixture.h"

#include <wx/scrolwin.h>
#include <wx/sizer.h>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "tests/support/wait_until.h"

namespace cvtest {

namespace {

// Escapes quotes and backslashes only, so a"b comes out as "a\"b". Control characters are copied
// unchanged, which JSON strings do not allow, so keep them out of the text.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string WriteChatFile(const ChatFile& chat) {
    std::string text = "{\n  \"title\": " + Quoted(chat.title) + ",\n";
    // An empty id or name leaves its key out altogether, rather than writing an empty string.
    if (!chat.projectId.empty()) text += "  \"project_id\": " + Quoted(chat.projectId) + ",\n";
    if (!chat.projectName.empty()) text += "  \"project_name\": " + Quoted(chat.projectName) + ",\n";
    // An invalid date leaves the key out. The time is converted to UTC to agree with the literal
    // Z: 14:00 in a UTC+2 zone is written as 12:00:00Z.
    if (chat.updated.IsValid())
        text += "  \"updated_at\": \"" +
                chat.updated.Format("%Y-%m-%dT%H:%M:%S", wxDateTime::UTC).utf8_string() + "Z\",\n";
    text += std::string("  \"pinned\": ") + (chat.pinned ? "true" : "false") + ",\n";
    text += std::string("  \"archived\": ") + (chat.archived ? "true" : "false") + ",\n";
    // Written last and unconditionally, so each optional line above can end in a comma.
    text += "  \"messages\": []\n}\n";
    const std::string path = JoinPath(GetConversationsDir(), chat.name);
    MakeDirs(GetConversationsDir());
    WriteFile(path, text);
    return path;
}

SidebarWindow::SidebarWindow(UiRecorder& ui, SidebarCalls& calls, const std::vector<std::string>& collapsed,
                             const wxPoint& at, const ThemeData& theme)
    : m_calls(calls) {
    m_frame = new wxFrame(nullptr, wxID_ANY, "sidebar", at, wxSize(760, 980));
    ConversationSidebar::Callbacks callbacks;
    callbacks.openConversation = [this](const std::string& path) { m_calls.opened.push_back(path); };
    callbacks.newChat = [this] { ++m_calls.newChats; };
    callbacks.newWindow = [this] { ++m_calls.newWindows; };
    callbacks.deleteConversations = [this](const std::vector<std::string>& paths) {
        m_calls.deleted.push_back(paths);
    };
    // Read at each call, so a test can change busy after the window is built.
    callbacks.isBusy = [this] { return m_calls.busy; };
    callbacks.sidebarWidthChanged = [this](int width) { m_calls.widths.push_back(width); };
    callbacks.collapsedProjectsChanged = [this](const std::vector<std::string>& ids) {
        m_calls.collapsed.push_back(ids);
    };
    callbacks.showChatContextMenu = [this](const std::vector<std::string>& paths, wxWindow* anchor) {
        // m_sidebar is looked up when the menu is requested; it is still null while the callbacks
        // are being set up.
        EXPECT_EQ(anchor, m_sidebar->m_root);
        m_calls.chatMenus.push_back(paths);
    };
    callbacks.showProjectHeaderContextMenu = [this](const std::string& id, wxWindow*) {
        m_calls.headerMenus.push_back(id);
    };
    callbacks.moveChatsToProject = [this](const std::vector<std::string>& paths, const std::string& id) {
        m_calls.moves.emplace_back(paths, id);
    };
    m_sidebar = std::make_unique<ConversationSidebar>(m_frame, theme, callbacks, collapsed, ui);
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    // Proportion 0 keeps the sidebar at its own width, and the spacer takes the rest of the frame.
    sizer->Add(m_sidebar->m_root, 0, wxEXPAND);
    sizer->AddStretchSpacer(1);
    m_frame->SetSizer(sizer);
    m_frame->Layout();
    m_frame->Show();
    m_frame->Raise();
    WaitUntil([this] { return m_sidebar->ListWindow()->IsShownOnScreen(); });
    Settle();
}

SidebarWindow::~SidebarWindow() {
    // The sidebar goes first, while the frame that parents its windows still exists. Destroy may
    // delete a top-level window only later, hence the Settle after it.
    m_sidebar.reset();
    m_frame->Destroy();
    Settle();
}

// Hidden items are skipped and the rest keep list order, giving entries such as "P:Project p1",
// "D:TODAY" or "R:free 1".
std::vector<std::string> SidebarWindow::Shown() const {
    std::vector<std::string> out;
    for (const ConversationSidebar::ListItem& item : m_sidebar->ListItems()) {
        if (!item.shown) continue;
        const char* kind = item.kind == ConversationSidebar::ListItem::Kind::ProjectHeader ? "P:"
                           : item.kind == ConversationSidebar::ListItem::Kind::DateHeader  ? "D:"
                                                                                           : "R:";
        out.push_back(kind + item.text);
    }
    return out;
}

std::vector<std::string> SidebarWindow::ShownRowTitles() const {
    std::vector<std::string> out;
    for (const ConversationSidebar::ListItem& item : m_sidebar->ListItems())
        if (item.shown && item.kind == ConversationSidebar::ListItem::Kind::Row) out.push_back(item.text);
    return out;
}

const ConversationSidebar::ListItem* SidebarWindow::Item(const std::string& text) const {
    // The copy in m_items keeps the returned pointer valid, but only until the next Item, RowPoint
    // or HeaderPoint call replaces it. Hidden items match too, and the first of several equal
    // texts wins.
    m_items = m_sidebar->ListItems();
    for (const ConversationSidebar::ListItem& item : m_items)
        if (item.text == text) return &item;
    return nullptr;
}

wxPoint SidebarWindow::RowPoint(const std::string& title, int dx, int dy) const {
    const ConversationSidebar::ListItem* item = Item(title);
    EXPECT_NE(item, nullptr) << title;
    // EXPECT_NE records a failure without stopping, so the null case still has to return.
    if (!item) return wxPoint();
    // Left of the tag, on the time line: a row window that takes clicks.
    return item->window->ClientToScreen(wxPoint(140 + dx, 46 + dy));
}

wxPoint SidebarWindow::HeaderPoint(const std::string& name) const {
    const ConversationSidebar::ListItem* item = Item(name);
    EXPECT_NE(item, nullptr) << name;
    if (!item) return wxPoint();
    const wxSize size = item->window->GetClientSize();
    return item->window->ClientToScreen(wxPoint(size.GetWidth() / 2, size.GetHeight() / 2));
}

void ClickAt(wxUIActionSimulator& sim, const wxPoint& point, int modifiers, int button) {
    sim.MouseMove(point);
    Settle();
    // Modifiers go down before the click so that the click carries them, and come up afterwards in
    // reverse order.
    if (modifiers & wxMOD_CONTROL) sim.KeyDown(WXK_CONTROL);
    if (modifiers & wxMOD_SHIFT) sim.KeyDown(WXK_SHIFT);
    if (modifiers) Settle();
    sim.MouseClick(button);
    Settle();
    if (modifiers & wxMOD_SHIFT) sim.KeyUp(WXK_SHIFT);
    if (modifiers & wxMOD_CONTROL) sim.KeyUp(WXK_CONTROL);
    if (modifiers) Settle();
}

void PressKey(wxUIActionSimulator& sim, int key, int modifiers) {
    sim.Char(key, modifiers);
    Settle();
}

}  // namespace cvtest
