#pragma once

// The project strip and the conversation sidebar with their menus: the
// project and Skills menus of the strip, the sidebar's chat and project
// header menus, the project and Skill commands (ids 8100-8117, bound on the
// window) and the sidebar's show and hide. It owns the strip, the sidebar
// and the project controller. The menus' entries come from menu_model, a
// list the window only turns into a wxMenu. GUI thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "conversation/current_history.h"

class AppState;
class ChatDisplay;
class ChatSession;
class ConversationController;
class ConversationSidebar;
class ProjectContextCache;
class ProjectController;
class ProjectStatusStrip;
class UiServices;
class WindowRegistry;
class wxCommandEvent;
class wxFrame;
class wxMenu;
class wxSizer;
class wxWindow;
struct ProjectWorkflowInfo;
struct ThemeData;

class ProjectMenus {
public:
    struct Deps {
        // Parent of the strip and the sidebar, host of the menus and of
        // the commands' boxes.
        wxFrame* window = nullptr;
        AppState* app = nullptr;
        UiServices* ui = nullptr;
        // The session holds the Skill draft a new or deleted Skill touches.
        ChatSession* session = nullptr;
        CurrentHistory history;
        // The Skills and project text of the prompts and the strip's counts.
        ProjectContextCache* projectContext = nullptr;
        std::function<bool()> isBusy;
        std::function<void()> newChat;
        std::function<void()> newWindow;
        // Which window holds which chat: a move of a chat that another
        // window has open goes through that window.
        WindowRegistry* windows = nullptr;
    };

    // Binds the project and Skill commands on the window.
    explicit ProjectMenus(Deps deps);
    ~ProjectMenus();
    ProjectMenus(const ProjectMenus&) = delete;
    ProjectMenus& operator=(const ProjectMenus&) = delete;

    // The strip goes into `mainSizer`, the sidebar into `bodySizer`.
    void BuildStripAndSidebar(wxSizer& mainSizer, wxSizer& bodySizer);
    // Once the transcript and the conversation controller exist: makes the
    // project controller.
    void Wire(ChatDisplay* display, ConversationController* conversations);

    void ApplyTheme(const ThemeData& theme);
    // The strip shows the attached project and its counts.
    void UpdateProjectStrip();
    void ToggleSidebar();
    // Shows (refreshing its rows) or hides the sidebar and lays the body out.
    void ShowSidebar(bool show);
    wxWindow* SidebarRoot() const;

    void BuildProjectMenu(wxWindow* anchor);
    void BuildSkillsMenu(wxWindow* anchor);
    void ShowSidebarChatContextMenu(const std::vector<std::string>& paths, wxWindow* anchor);
    void ShowSidebarProjectHeaderContextMenu(const std::string& projectId, wxWindow* anchor);

    // Read access for tests and the window's wiring.
    ProjectStatusStrip* ProjectStrip() const { return m_projectStrip.get(); }
    ConversationSidebar* Sidebar() const { return m_sidebar.get(); }
    ProjectController* Projects() const { return m_projects.get(); }
    // Window tests: a built menu goes here instead of popping up.
    void SetMenuPopupHook(std::function<void(wxMenu& menu, wxWindow* anchor)> hook);

private:
    bool IsBusy() const { return m_deps.isBusy && m_deps.isBusy(); }
    void BindCommands();
    void PopupBuiltMenu(wxMenu& menu, wxWindow* anchor, bool belowAnchor);
    void InvalidatePromptContext();

    void OnOpenSkillsFolder(wxCommandEvent& event);

    // The Skill commands (project_menus_skills.cpp).
    void OnNewSkill();
    void OnImportSkill(wxCommandEvent& event);
    void OnExportSkill(wxCommandEvent& event);
    void OnSkillOpen(wxCommandEvent& event);
    bool DeleteSkill(int index, const std::string& label);

    Deps m_deps;
    ChatDisplay* m_display = nullptr;
    ConversationController* m_conversations = nullptr;
    wxSizer* m_bodySizer = nullptr;
    std::function<void(wxMenu& menu, wxWindow* anchor)> m_menuPopupHook;
    std::unique_ptr<ProjectStatusStrip> m_projectStrip;
    std::unique_ptr<ConversationSidebar> m_sidebar;
    std::unique_ptr<ProjectController> m_projects;
    // The Skills listed by the open dialog, and that dialog's window.
    std::vector<ProjectWorkflowInfo> m_listedSkills;
    wxWindow* m_skillDialogParent = nullptr;
};
