// The project strip and the sidebar in the window, the project, Skills and
// sidebar menus, and the project command handlers.

#include "frame/project_menus.h"

#include <algorithm>
#include <memory>

#include <Poco/Logger.h>
#include <wx/fileconf.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "agent/project_context_cache.h"
#include "app/app_config.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/path_helpers.h"
#include "app/window_registry.h"
#include "conversation/chat_history.h"
#include "frame/conversation_controller.h"
#include "frame/menu_model.h"
#include "frame/my_frame.h"
#include "frame/project_menu_texts.h"
#include "library/conversation_sidebar.h"
#include "projects/project_manager.h"
#include "projects/ui/project_controller.h"
#include "projects/ui/project_folders.h"
#include "projects/ui/project_status_strip.h"
#include "widgets/chat_display.h"
#include "widgets/ui_services.h"

namespace {

// A null history, an empty project id or an empty root each count as no project. Callers can
// therefore read the name and root of the history once this returns true, without a null check of
// their own.
bool ProjectAttached(const ChatHistory* history) {
    return history && !history->GetProjectId().empty() && !history->GetProjectRoot().empty();
}

// Builds the toolkit menu of `entries`; items the toolkit numbers get fresh
// ids, recorded with their entries for the dispatch.
void FillMenu(wxMenu& menu, const std::vector<MenuEntry>& entries,
              std::vector<std::pair<int, MenuEntry>>& byId) {
    for (const MenuEntry& entry : entries) {
        switch (entry.kind) {
            case MenuEntry::Kind::Separator:
                menu.AppendSeparator();
                break;
            case MenuEntry::Kind::Submenu: {
                auto* sub = new wxMenu();
                // The nested call appends to the same `byId`, so a click inside a submenu is found
                // by one flat search. The submenu is on the heap because the parent menu takes
                // ownership of it when it is appended.
                FillMenu(*sub, entry.submenu, byId);
                wxMenuItem* item = menu.AppendSubMenu(sub, Utf8ToWx(entry.label));
                item->Enable(entry.enabled);
                break;
            }
            case MenuEntry::Kind::Item: {
                // A nonzero id is kept, so a handler bound for that id on the window can receive
                // the click. Zero means the entry has no id of its own and gets one that is unique
                // while the menu lives.
                const int id = entry.id != 0 ? entry.id : wxWindow::NewControlId();
                wxMenuItem* item = menu.Append(id, Utf8ToWx(entry.label));
                item->Enable(entry.enabled);
                // Items with a fixed id are recorded as well; separators and submenu headings are
                // not. The entry is copied, so the table stays valid after the model passed in as
                // a temporary is gone.
                byId.emplace_back(id, entry);
                break;
            }
        }
    }
}

}  // namespace

// The window in `deps` must already be set, because the commands are bound on it at once.
// BuildStripAndSidebar comes next and Wire after it; until Wire runs, the project and conversation
// controllers are null and the callbacks that need them do nothing.
ProjectMenus::ProjectMenus(Deps deps) : m_deps(std::move(deps)) {
    BindCommands();
}

// Defined here rather than in the header because the unique_ptr members need the full types to
// delete them, and the header only declares those types.
ProjectMenus::~ProjectMenus() = default;

// The handlers stored in the window capture `this`, so this object has to live for as long as the
// window can deliver these commands.
void ProjectMenus::BindCommands() {
    using namespace menu_ids;
    wxFrame* window = m_deps.window;
    // The project commands are the controller's own; the window only routes them.
    const auto route = [this, window](int id, void (ProjectController::*command)()) {
        window->Bind(
            wxEVT_MENU,
            [this, command](wxCommandEvent&) {
                // The controller is looked up at the time of the click, not when binding. That is
                // what allows binding in the constructor, before Wire has made the controller.
                if (m_projects) (m_projects.get()->*command)();
            },
            id);
    };
    route(kNewProject, &ProjectController::CreateProject);
    route(kAttachProject, &ProjectController::AttachOrSwitchProject);
    route(kOpenProjectFolder, &ProjectController::OpenAttachedProjectFolder);
    route(kOpenProjectsFolder, &ProjectController::OpenProjectsRootFolder);
    route(kOpenProjectMd, &ProjectController::OpenAttachedProjectMd);
    route(kAddSourceFiles, &ProjectController::AddSourceFiles);
    route(kOpenSourcesFolder, &ProjectController::OpenAttachedSourcesFolder);
    route(kOpenWorkflow, &ProjectController::OpenProjectWorkflow);
    route(kOpenWorkflowsFolder, &ProjectController::OpenAttachedWorkflowsFolder);
    route(kClearProject, &ProjectController::ClearProject);
    route(kDeleteProject, &ProjectController::DeleteProjectFromMenu);
    // Both ids share one handler, and the id of the event supplies the flag:
    // kNewWorkflowWithScript passes true, kNewWorkflow passes false.
    for (const int id : {kNewWorkflow, kNewWorkflowWithScript})
        window->Bind(
            wxEVT_MENU,
            [this](wxCommandEvent& event) {
                if (m_projects)
                    m_projects->NewProjectWorkflow(event.GetId() == menu_ids::kNewWorkflowWithScript);
            },
            id);
    window->Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { OnNewSkill(); }, kNewSkill);
    window->Bind(wxEVT_MENU, &ProjectMenus::OnImportSkill, this, kImportSkill);
    window->Bind(wxEVT_MENU, &ProjectMenus::OnExportSkill, this, kExportSkill);
    window->Bind(wxEVT_MENU, &ProjectMenus::OnSkillOpen, this, kOpenSkill);
    window->Bind(wxEVT_MENU, &ProjectMenus::OnOpenSkillsFolder, this, kOpenSkillsFolder);
}

void ProjectMenus::BuildStripAndSidebar(wxSizer& mainSizer, wxSizer& bodySizer) {
    // Kept so that ShowSidebar can lay the body out again; the sizer is borrowed and must outlive
    // this object's use of it.
    m_bodySizer = &bodySizer;
    const ThemeData& theme = m_deps.app->Theme();
    ProjectStatusStrip::Callbacks stripCallbacks;
    stripCallbacks.showProjectMenu = [this](wxWindow* anchor) { BuildProjectMenu(anchor); };
    stripCallbacks.attachOrSwitchProject = [this] {
        if (m_projects) m_projects->AttachOrSwitchProject();
    };
    stripCallbacks.showSkillsMenu = [this](wxWindow* anchor) { BuildSkillsMenu(anchor); };
    m_projectStrip = std::make_unique<ProjectStatusStrip>(m_deps.window, theme, stripCallbacks);
    mainSizer.Add(m_projectStrip->Panel(), 0, wxEXPAND);

    ConversationSidebar::Callbacks sidebarCallbacks;
    sidebarCallbacks.openConversation = [this](const std::string& path) {
        if (m_conversations) m_conversations->LoadConversation(path);
    };
    sidebarCallbacks.newChat = [this] {
        if (m_deps.newChat) m_deps.newChat();
    };
    sidebarCallbacks.newWindow = [this] {
        if (m_deps.newWindow) m_deps.newWindow();
    };
    sidebarCallbacks.deleteConversations = [this](const std::vector<std::string>& paths) {
        if (m_conversations) m_conversations->DeleteConversations(paths);
    };
    sidebarCallbacks.isBusy = [this] { return IsBusy(); };
    // Captures nothing, since the width goes straight to the config. Flush writes it out
    // immediately instead of leaving it to the config object's destruction. The same key is read
    // back below when the sidebar is built.
    sidebarCallbacks.sidebarWidthChanged = [](int width) {
        if (std::unique_ptr<wxFileConfig> config = OpenConfig()) {
            config->Write("SidebarWidth", static_cast<long>(width));
            config->Flush();
        }
    };
    sidebarCallbacks.collapsedProjectsChanged = [](const std::vector<std::string>& ids) {
        SaveCollapsedProjects(ids);
    };
    sidebarCallbacks.showChatContextMenu = [this](const std::vector<std::string>& paths, wxWindow* anchor) {
        ShowSidebarChatContextMenu(paths, anchor);
    };
    sidebarCallbacks.showProjectHeaderContextMenu = [this](const std::string& id, wxWindow* anchor) {
        ShowSidebarProjectHeaderContextMenu(id, anchor);
    };
    sidebarCallbacks.moveChatsToProject = [this](const std::vector<std::string>& paths,
                                                 const std::string& id) {
        if (m_projects) m_projects->MoveChatsToProject(paths, id);
    };
    m_sidebar = std::make_unique<ConversationSidebar>(m_deps.window, theme, sidebarCallbacks,
                                                      LoadCollapsedProjects(), *m_deps.ui);
    // The default appears here for the case where no config can be opened, and again in Read for a
    // config that has no such key. Change both together.
    long width = 360;
    if (std::unique_ptr<wxFileConfig> config = OpenConfig()) config->Read("SidebarWidth", &width, 360);
    // A stored width outside the range is pulled to the nearest end: 120 becomes 300, 900 becomes
    // 600, and 360 stays as it is.
    width = std::clamp(width, 300L, 600L);
    // The sidebar is added with proportion 0, so this minimum is what gives it its width; -1
    // leaves the height to the sizer, which expands it.
    m_sidebar->m_root->SetMinSize(wxSize(static_cast<int>(width), -1));
    bodySizer.Add(m_sidebar->m_root, 0, wxEXPAND);
    m_sidebar->RefreshAfterFirstPaint(m_deps.history ? m_deps.history->GetFilePath() : std::string());
}

// Has to run after BuildStripAndSidebar: the project controller receives the raw sidebar pointer
// here, and it would be null any earlier. The display and the conversation controller are
// borrowed.
void ProjectMenus::Wire(ChatDisplay* display, ConversationController* conversations) {
    m_display = display;
    m_conversations = conversations;
    m_projects = std::make_unique<ProjectController>(m_deps.history, display, m_deps.app, m_sidebar.get(),
                                                     m_deps.window, *m_deps.ui);
    ProjectController::Callbacks callbacks;
    callbacks.isBusy = [this] { return IsBusy(); };
    callbacks.refreshProjectStrip = [this] { UpdateProjectStrip(); };
    callbacks.saveConversation = [this] {
        if (m_conversations) m_conversations->SaveConversation(false, true, false);
    };
    callbacks.updateWindowTitle = [this] {
        if (m_conversations) m_conversations->UpdateWindowTitle();
    };
    callbacks.invalidateProjectContext = [this] { InvalidatePromptContext(); };
    // Takes the counts from the same cache as UpdateProjectStrip, so the controller and the strip
    // work from one source.
    callbacks.projectCounts = [this](const std::string& root) {
        return m_deps.projectContext->Refresh(root);
    };
    // Finds the project controller of the window that holds the chat at `path`. The answer is null
    // when there is no registry, when no window is found, when the found window is not a MyFrame,
    // or when that window has no menus or has not been wired yet.
    callbacks.controllerHolding = [this](const std::string& path) -> ProjectController* {
        if (!m_deps.windows) return nullptr;
        auto* holder =
            dynamic_cast<MyFrame*>(m_deps.windows->FindWindowHoldingConversation(path, m_deps.window));
        return holder && holder->Menus() ? holder->Menus()->Projects() : nullptr;
    };
    m_projects->SetCallbacks(std::move(callbacks));
}

void ProjectMenus::SetMenuPopupHook(std::function<void(wxMenu& menu, wxWindow* anchor)> hook) {
    m_menuPopupHook = std::move(hook);
}

// Can be called before the strip and the sidebar exist: each is checked, and UpdateProjectStrip
// returns early without a strip.
void ProjectMenus::ApplyTheme(const ThemeData& theme) {
    if (m_projectStrip) m_projectStrip->ApplyTheme(theme);
    if (m_sidebar) m_sidebar->ApplyTheme(theme);
    UpdateProjectStrip();
}

void ProjectMenus::InvalidatePromptContext() {
    // The window changed the project on disk itself: the next prompt and the
    // strip look again instead of waiting out the snapshot.
    m_deps.projectContext->Invalidate();
}

// Starts from a fresh status each time, so after a project is cleared its old name and counts do
// not linger in the strip. The counts are asked for only when a project is attached, since they
// need its root.
void ProjectMenus::UpdateProjectStrip() {
    if (!m_projectStrip) return;
    const CurrentHistory& history = m_deps.history;
    ProjectStripStatus status;
    status.attached = ProjectAttached(history.get());
    if (status.attached) {
        status.projectName = history->GetProjectName();
        const ProjectCounts counts = m_deps.projectContext->Refresh(history->GetProjectRoot());
        status.sources = counts.sources;
        status.workflows = counts.workflows;
        status.scripts = counts.scripts;
    }
    // The status must be stored before Refresh, so that the strip redraws with the new values.
    m_projectStrip->m_status = status;
    m_projectStrip->Refresh();
}

// PopupMenu returns only after the menu is dismissed, which is why callers can pass a menu that
// lives on their stack. A hook replaces the popup entirely and may use the menu only during its
// call.
void ProjectMenus::PopupBuiltMenu(wxMenu& menu, wxWindow* anchor, bool belowAnchor) {
    if (m_menuPopupHook) {
        m_menuPopupHook(menu, anchor);
        return;
    }
    wxFrame* window = m_deps.window;
    if (belowAnchor) {
        // Without an anchor the menu opens at the window's client origin. Otherwise the anchor's
        // bottom left corner is converted through screen coordinates: an anchor at (40, 10) in the
        // window's client area with a height of 28 puts the menu at (40, 38).
        wxPoint at(0, 0);
        if (anchor)
            at = window->ScreenToClient(anchor->ClientToScreen(wxPoint(0, anchor->GetSize().GetHeight())));
        window->PopupMenu(&menu, at);
        return;
    }
    // No position is given, so the menu opens at the mouse pointer, as expected of a context menu.
    wxWindow* host = anchor ? anchor : window;
    host->PopupMenu(&menu);
}

// No handler is bound on this menu and `byId` is not consulted afterwards. Clicks travel by id to
// the handlers that BindCommands put on the window.
void ProjectMenus::BuildProjectMenu(wxWindow* anchor) {
    wxMenu menu;
    std::vector<std::pair<int, MenuEntry>> byId;
    FillMenu(menu, BuildProjectMenuModel(ProjectAttached(m_deps.history.get())), byId);
    PopupBuiltMenu(menu, anchor, true);
}

void ProjectMenus::BuildSkillsMenu(wxWindow* anchor) {
    wxMenu menu;
    std::vector<std::pair<int, MenuEntry>> byId;
    FillMenu(menu, BuildSkillsMenuModel(), byId);
    PopupBuiltMenu(menu, anchor, true);
}

// Collects the state of the selection, builds the menu from it and handles the clicks on the menu
// itself, through the id table, rather than through the window's commands.
void ProjectMenus::ShowSidebarChatContextMenu(const std::vector<std::string>& paths, wxWindow* anchor) {
    if (paths.empty()) return;
    ChatMenuInput input;
    input.selected = paths.size();
    // A mixed selection counts as not pinned: with two of three chats pinned, this is false. An
    // empty list would count as all pinned, but the return above rules that out.
    input.allPinned = m_sidebar && std::all_of(paths.begin(), paths.end(), [this](const std::string& p) {
                          return m_sidebar->IsPinned(p);
                      });
    input.archiveView = m_sidebar && m_sidebar->ShowsArchive();
    input.busy = IsBusy();
    input.projects = ProjectManager::ListProjects();

    wxMenu menu;
    auto byId = std::make_shared<std::vector<std::pair<int, MenuEntry>>>();
    FillMenu(menu, BuildChatContextMenuModel(input), *byId);
    // The handler holds its own copy of `paths`, so it acts on the chats selected when the menu
    // opened, even if the sidebar's selection changes. The table is shared, so copying the handler
    // does not copy the entries.
    menu.Bind(wxEVT_MENU, [this, byId, paths](wxCommandEvent& event) {
        auto found = std::find_if(byId->begin(), byId->end(), [&](const std::pair<int, MenuEntry>& p) {
            return p.first == event.GetId();
        });
        if (found == byId->end()) {
            // An id that is not in the table is passed on, so other handlers still get their turn.
            event.Skip();
            return;
        }
        const MenuEntry& entry = found->second;
        switch (entry.action) {
            case MenuAction::MoveChatsToProject:
                if (m_projects) m_projects->MoveChatsToProject(paths, entry.argument);
                break;
            case MenuAction::RenameChat:
                // Renaming handles one chat, so only the first path is used even if several are
                // selected.
                if (m_conversations && !paths.empty()) m_conversations->RenameConversation(paths.front());
                break;
            case MenuAction::DeleteChats:
                if (m_conversations) m_conversations->DeleteConversations(paths);
                break;
            case MenuAction::PinChats:
            case MenuAction::UnpinChats:
            case MenuAction::ArchiveChats:
            case MenuAction::RestoreChats: {
                // Two flags cover the four actions: `pin` picks the property and `value` its new
                // state. UnpinChats gives true and false, so SetPinned(paths, false); ArchiveChats
                // gives false and true, so SetArchived(paths, true). A new action in this group
                // has to be added to these comparisons too.
                const bool pin =
                    entry.action == MenuAction::PinChats || entry.action == MenuAction::UnpinChats;
                const bool value =
                    entry.action == MenuAction::PinChats || entry.action == MenuAction::ArchiveChats;
                if (!m_conversations) break;
                if (pin)
                    m_conversations->SetPinned(paths, value);
                else
                    m_conversations->SetArchived(paths, value);
                break;
            }
            // Reached when a recorded entry carries an action that has no case above; the label in
            // the log tells which one.
            default:
                if (m_deps.app->Logger())
                    m_deps.app->Logger()->warning("library: unhandled chat menu command: " + entry.label);
                break;
        }
    });
    PopupBuiltMenu(menu, anchor, false);
}

void ProjectMenus::ShowSidebarProjectHeaderContextMenu(const std::string& projectId, wxWindow* anchor) {
    if (projectId.empty()) return;
    ProjectInfo project;
    // The project is looked up again by id because the sidebar row may be older than the project
    // list. If it is gone, no menu opens and a visible sidebar is refreshed; a hidden one can
    // wait, since ShowSidebar refreshes it when it is shown.
    if (!ProjectManager::FindProjectById(projectId, project)) {
        if (m_sidebar && m_sidebar->m_root->IsShown())
            m_sidebar->Refresh(m_deps.history ? m_deps.history->GetFilePath() : "");
        return;
    }
    const CurrentHistory& history = m_deps.history;
    ProjectHeaderMenuInput input;
    input.projectName = project.name;
    // Having some project attached is not enough: the ids must match. The check for an attached
    // project comes first and also guards against a null history.
    input.attachedToThisProject = ProjectAttached(history.get()) && history->GetProjectId() == project.id;
    input.busy = IsBusy();

    wxMenu menu;
    auto byId = std::make_shared<std::vector<std::pair<int, MenuEntry>>>();
    FillMenu(menu, BuildProjectHeaderMenuModel(input), *byId);
    menu.Bind(wxEVT_MENU, [this, byId, project](wxCommandEvent& event) {
        auto found = std::find_if(byId->begin(), byId->end(), [&](const std::pair<int, MenuEntry>& p) {
            return p.first == event.GetId();
        });
        if (found == byId->end()) {
            event.Skip();
            return;
        }
        UiServices& ui = *m_deps.ui;
        wxWindow* window = m_deps.window;
        switch (found->second.action) {
            case MenuAction::AttachToProject:
                if (m_projects) m_projects->AttachProject(project, false);
                break;
            case MenuAction::OpenProjectFolder:
                // This and the next three cases work from the root path of the clicked project, so
                // they need neither the project controller nor that project to be attached to the
                // chat.
                OpenProjectFolder(ui, window, project.rootPath);
                break;
            case MenuAction::OpenProjectMd:
                OpenProjectMd(ui, window, project.rootPath);
                break;
            case MenuAction::OpenProjectSources:
                OpenProjectSourcesFolder(ui, window, project.rootPath);
                break;
            case MenuAction::OpenProjectWorkflows:
                OpenProjectWorkflowsFolder(ui, window, project.rootPath);
                break;
            case MenuAction::DeleteProject:
                if (m_projects) m_projects->DeleteProject(project);
                break;
            default:
                break;
        }
    });
    PopupBuiltMenu(menu, anchor, false);
}

void ProjectMenus::OnOpenSkillsFolder(wxCommandEvent&) {
    // Runs before the open call so that the folder can be opened even if no Skill has been created
    // yet.
    ProjectManager::EnsureSkillsFolder();
    OpenFolderInExplorer(*m_deps.ui, m_deps.window, JoinPath(GetUserRootDir(), "Skills"), kSkillsFolderName);
}

void ProjectMenus::ToggleSidebar() {
    if (!m_sidebar || !m_sidebar->m_root) return;
    // Goes through ShowSidebar rather than flipping the visibility directly, so toggling also
    // refreshes the rows and lays the window out.
    ShowSidebar(!m_sidebar->m_root->IsShown());
}

wxWindow* ProjectMenus::SidebarRoot() const {
    return m_sidebar ? m_sidebar->m_root : nullptr;
}

// Rows are refreshed only on showing. The layout comes after the visibility change because sizers
// leave hidden windows out: hiding gives the sidebar's width back to the rest of the body, and
// showing claims it again.
void ProjectMenus::ShowSidebar(bool show) {
    if (!m_sidebar || !m_sidebar->m_root) return;
    m_sidebar->m_root->Show(show);
    if (show) m_sidebar->Refresh(m_deps.history ? m_deps.history->GetFilePath() : std::string());
    if (m_bodySizer) m_bodySizer->Layout();
    m_deps.window->Layout();
}
