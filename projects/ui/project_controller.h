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
    };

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

    CurrentHistory m_history;
    ChatDisplay* m_display;
    AppState* m_app;
    ConversationSidebar* m_sidebar;
    wxWindow* m_frame;
    UiServices& m_ui;
    Callbacks m_cb;
};
