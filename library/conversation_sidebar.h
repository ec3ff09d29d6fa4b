#pragma once

// The conversation list beside the transcript. A plain object (not a
// window): its first member is its root panel, which the window places and
// shows or hides. It lists the conversation files from the header scan
// (library/conversation_scan.h) and keeps the facts the window's menus ask
// for (pinned, archived, project).

#include <functional>
#include <string>
#include <vector>

#include "app/theme_data.h"
#include "library/conversation_scan.h"

class wxListBox;
class wxPanel;
class wxWindow;

class ConversationSidebar {
public:
    using ConversationEntry = ::ConversationEntry;

    struct Callbacks {
        std::function<void(const std::string&)> openConversation;
        std::function<void()> newChat;
        std::function<void()> newWindow;
        std::function<void(const std::vector<std::string>&)> deleteConversations;
        std::function<bool()> isBusy;
        std::function<void(int)> sidebarWidthChanged;
        std::function<void(const std::vector<std::string>&)> collapsedProjectsChanged;
        std::function<void(const std::vector<std::string>&, wxWindow*)> showChatContextMenu;
        std::function<void(const std::string&, wxWindow*)> showProjectHeaderContextMenu;
        std::function<void(const std::vector<std::string>&, const std::string&)> moveChatsToProject;
    };

    struct Row {
        std::string path;
        std::string title;
        std::string projectId;
        bool pinned = false;
        bool archived = false;
    };

    ConversationSidebar(wxWindow* parent, const ThemeData& theme, Callbacks callbacks,
                        std::vector<std::string> collapsedProjects);

    // Rescans the conversation folder and redraws, selecting `selectPath`.
    void Refresh(const std::string& selectPath);
    void ApplyTheme(const ThemeData& theme);

    bool ShowsArchive() const { return m_showArchive; }
    void SetShowArchive(bool archive) { m_showArchive = archive; }
    // Every conversation file of the conversations folder, newest first,
    // through this sidebar's header cache.
    void ScanConversations(std::vector<ConversationEntry>& out);
    // The pinned flag of the last listing; a path it does not know is not
    // pinned.
    bool IsPinned(const std::string& path) const;
    bool Knows(const std::string& path) const;
    void ForgetCachedEntries(const std::vector<std::string>& paths);
    const std::vector<Row>& Rows() const { return m_rows; }
    std::vector<std::string> SelectedPaths() const;
    void ClearSelection();
    // The row list, for tests that click it.
    wxListBox* List() const { return m_list; }

    wxPanel* m_root = nullptr;

private:
    void Redraw(const std::string& selectPath);
    void OpenSingleSelection();

    Callbacks m_callbacks;
    std::vector<std::string> m_collapsedProjects;
    ThemeData m_theme;
    wxListBox* m_list = nullptr;
    bool m_showArchive = false;
    bool m_redrawing = false;
    std::vector<Row> m_rows;
    std::vector<size_t> m_shown;  // list index -> row index
    ConversationHeaderCache m_headerCache;
};
