// The conversation sidebar: a list of the conversation files.

#include "library/conversation_sidebar.h"

#include <algorithm>

#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include "app/app_folders.h"
#include "app/path_helpers.h"

ConversationSidebar::ConversationSidebar(wxWindow* parent, const ThemeData& theme, Callbacks callbacks,
                                         std::vector<std::string> collapsedProjects)
    : m_callbacks(std::move(callbacks)), m_collapsedProjects(std::move(collapsedProjects)), m_theme(theme) {
    m_root = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_list = new wxListBox(m_root, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                           wxLB_EXTENDED | wxBORDER_NONE);
    sizer->Add(m_list, 1, wxEXPAND);
    m_root->SetSizer(sizer);
    ApplyTheme(theme);

    // A plain click opens the row; Ctrl or Shift only extend the selection.
    m_list->Bind(wxEVT_LISTBOX, [this](wxCommandEvent& event) {
        event.Skip();
        if (m_redrawing || wxGetKeyState(WXK_CONTROL) || wxGetKeyState(WXK_SHIFT)) return;
        OpenSingleSelection();
    });
    m_list->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { OpenSingleSelection(); });
    m_list->Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent&) {
        const std::vector<std::string> paths = SelectedPaths();
        if (!paths.empty() && m_callbacks.showChatContextMenu) m_callbacks.showChatContextMenu(paths, m_list);
    });
}

void ConversationSidebar::OpenSingleSelection() {
    const std::vector<std::string> paths = SelectedPaths();
    if (paths.size() != 1 || !m_callbacks.openConversation) return;
    // Opening refills the list; not from inside the list's own event.
    const std::string path = paths.front();
    m_root->CallAfter([this, path] {
        if (m_callbacks.openConversation) m_callbacks.openConversation(path);
    });
}

void ConversationSidebar::ClearSelection() {
    if (!m_list) return;
    m_redrawing = true;
    m_list->DeselectAll();
    m_redrawing = false;
}

void ConversationSidebar::ApplyTheme(const ThemeData& theme) {
    m_theme = theme;
    m_root->SetBackgroundColour(theme.sidebarBackground);
    m_list->SetBackgroundColour(theme.sidebarBackground);
    m_list->SetForegroundColour(theme.text);
    m_root->Refresh();
}

void ConversationSidebar::ScanConversations(std::vector<ConversationEntry>& out) {
    ::ScanConversations(GetConversationsDir(), m_headerCache, out);
}

void ConversationSidebar::Refresh(const std::string& selectPath) {
    std::vector<ConversationEntry> entries;
    ScanConversations(entries);
    m_rows.clear();
    m_rows.reserve(entries.size());
    for (ConversationEntry& entry : entries)
        m_rows.push_back(Row{std::move(entry.path), std::move(entry.title), std::move(entry.projectId),
                             entry.pinned, entry.archived});
    // Pinned first, each part newest first as the scan gave them.
    std::stable_sort(m_rows.begin(), m_rows.end(),
                     [](const Row& a, const Row& b) { return a.pinned > b.pinned; });
    Redraw(selectPath);
}

void ConversationSidebar::Redraw(const std::string& selectPath) {
    // Selecting the open conversation here must not open it again.
    m_redrawing = true;
    m_list->Clear();
    m_shown.clear();
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].archived != m_showArchive) continue;
        m_shown.push_back(i);
        m_list->Append(Utf8ToWx(m_rows[i].title.empty() ? "New chat" : m_rows[i].title));
        if (!selectPath.empty() && m_rows[i].path == selectPath) m_list->SetSelection(m_list->GetCount() - 1);
    }
    m_redrawing = false;
}

bool ConversationSidebar::IsPinned(const std::string& path) const {
    for (const Row& row : m_rows)
        if (row.path == path) return row.pinned;
    return false;
}

bool ConversationSidebar::Knows(const std::string& path) const {
    return m_headerCache.count(path) != 0 ||
           std::any_of(m_rows.begin(), m_rows.end(), [&](const Row& row) { return row.path == path; });
}

void ConversationSidebar::ForgetCachedEntries(const std::vector<std::string>& paths) {
    ::ForgetCachedEntries(m_headerCache, paths);
}

std::vector<std::string> ConversationSidebar::SelectedPaths() const {
    std::vector<std::string> out;
    wxArrayInt selections;
    m_list->GetSelections(selections);
    for (int index : selections)
        if (index >= 0 && static_cast<size_t>(index) < m_shown.size())
            out.push_back(m_rows[m_shown[index]].path);
    return out;
}
