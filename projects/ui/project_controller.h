#pragma once

// The window's project commands: create, attach or switch, clear, delete,
// move chats, sources and workflows, and the open commands. The chat's
// project is the three project fields of the window's ChatHistory. GUI
// thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "conversation/current_history.h"
#include "projects/project_manager.h"

class AppState;
class ChatDisplay;
class ChatHistory;
class ConversationSidebar;
class UiServices;
class wxWindow;

class ProjectController {
public:
    struct Callbacks {
        std::function<bool()> isBusy;
        std::function<void()> refreshProjectStrip;
        // The conversation controller's save (refresh off, durable) and its
        // window title; and the prompt's project-context cache.
        std::function<void()> saveConversation;
        std::function<void()> updateWindowTitle;
        std::function<void()> invalidateProjectContext;
        // The project's counts, from the window's project context cache.
        std::function<ProjectCounts(const std::string& root)> projectCounts;
        // The controller of another window that has the chat at `path` open,
        // or null: such a chat is moved in that window, never behind its back.
        std::function<ProjectController*(const std::string& path)> controllerHolding;
    };

    // What became of a chat that a move asked this window to change.
    enum class HeldChatMove { Moved, AlreadyThere, Busy };

    // `ui` shows the commands' dialogs and opens their files; it outlives
    // the controller.
    ProjectController(CurrentHistory history, ChatDisplay* display, AppState* app,
                      ConversationSidebar* sidebar, wxWindow* frame, UiServices& ui);

    void SetCallbacks(Callbacks callbacks);
    void SetSidebar(ConversationSidebar* sidebar) { m_sidebar = sidebar; }
    wxWindow* Window() const { return m_frame; }
    ChatDisplay* Display() const { return m_display; }

    bool HasProject() const;

    void CreateProject();
    bool CreateProjectInteractive(ProjectInfo& created, wxWindow* parent);
    void AttachOrSwitchProject();
    void DeleteProjectFromMenu();
    void AttachProject(const ProjectInfo& project, bool created);
    void DeleteProject(const ProjectInfo& project);
    void ClearProject();
    void MoveChatsToProject(const std::vector<std::string>& paths, const std::string& projectId);
    // Another window's move of this window's own chat to `destination` (an
    // empty id for no project); nothing while this window is busy.
    HeldChatMove MoveHeldChat(const ProjectInfo& destination);
    void AddSourceFiles();
    void NewProjectWorkflow(bool withScript);
    void OpenProjectWorkflow();
    void OpenAttachedProjectFolder();
    void OpenProjectsRootFolder();
    void OpenAttachedProjectMd();
    void OpenAttachedSourcesFolder();
    void OpenAttachedWorkflowsFolder();

private:
    bool Busy() const { return m_cb.isBusy && m_cb.isBusy(); }
    void Notice(const std::string& text);
    void NoProjectNoticeAndBox();
    void InvalidateContext();
    void RefreshStrip();
    void UpdateTitle();
    void SaveChat();
    void RefreshSidebarFor(const std::vector<std::string>& paths);
    std::string CurrentPath() const;
    // The chat's project, or all empty when it has none.
    ProjectInfo CurrentProject() const;
    // Sets or clears the own chat's project for a move, then invalidates,
    // retitles and saves; false when it was there already.
    bool MoveOwnChat(const ProjectInfo& destination);

    CurrentHistory m_history;
    ChatDisplay* m_display;
    AppState* m_app;
    ConversationSidebar* m_sidebar;
    wxWindow* m_frame;
    UiServices& m_ui;
    Callbacks m_cb;
};
