// The project strip and the sidebar in the window, the project, Skills and
// sidebar menus, and the project command handlers.

#include <algorithm>
#include <memory>

#include <Poco/Logger.h>
#include <wx/fileconf.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "app/app_config.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "frame/conversation_controller.h"
#include "frame/menu_model.h"
#include "frame/context_meter_controller.h"
#include "frame/my_frame.h"
#include "session/chat_session.h"
#include "library/conversation_sidebar.h"
#include "projects/ui/project_controller.h"
#include "projects/ui/project_folders.h"
#include "projects/project_manager.h"
#include "projects/ui/project_status_strip.h"
#include "widgets/chat_display.h"
#include "widgets/ui_services.h"

namespace {

// Connects the project strip, the sidebar and their menus with the project and conversation
// controllers. A menu starts as a list of MenuEntry, which FillMenu turns into toolkit items while
// it records the ids with their entries. The strip's menus rely on the ids themselves, whereas the
// sidebar's context menus bind a handler that looks the id up and acts on the clicked chats or
// project. BuildProjectStripAndSidebar has to run before CreateProjectController, which takes the
// sidebar's pointer. A project counts as attached only when the history has both an id and a root.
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
            // The submenu records into the same byId list, so a single lookup finds an item at any
            // depth. AppendSubMenu gives sub to the parent menu, which deletes it.
            case MenuEntry::Kind::Submenu: {
                auto* sub = new wxMenu();
                FillMenu(*sub, entry.submenu, byId);
                wxMenuItem* item = menu.AppendSubMenu(sub, Utf8ToWx(entry.label));
                item->Enable(entry.enabled);
                break;
            }
            case MenuEntry::Kind::Item: {
                // A fixed id is kept, so a handler bound to that id can answer it. An id of 0 asks
                // the toolkit for an unused one, which has a meaning only through byId.
                const int id = entry.id != 0 ? entry.id : wxWindow::NewControlId();
                wxMenuItem* item = menu.Append(id, Utf8ToWx(entry.label));
                item->Enable(entry.enabled);
                byId.emplace_back(id, entry);
                break;
            }
        }
    }
}

}  // namespace

// Needs m_bodySizer, which receives the sidebar, while the strip goes into the main sizer. The
// callbacks check the controllers when called, because m_projects is built after this and from the
// sidebar made here.
void MyFrame::BuildProjectStripAndSidebar(wxSizer* mainSizer) {
    ProjectStatusStrip::Callbacks stripCallbacks;
    stripCallbacks.showProjectMenu = [this](wxWindow* anchor) { BuildProjectMenu(anchor); };
    stripCallbacks.attachOrSwitchProject = [this] {
        if (m_projects) m_projects->AttachOrSwitchProject();
    };
    stripCallbacks.showSkillsMenu = [this](wxWindow* anchor) { BuildSkillsMenu(anchor); };
    m_projectStrip = std::make_unique<ProjectStatusStrip>(this, m_app->Theme(), stripCallbacks);
    mainSizer->Add(m_projectStrip->Panel(), 0, wxEXPAND);

    ConversationSidebar::Callbacks sidebarCallbacks;
    sidebarCallbacks.openConversation = [this](const std::string& path) {
        if (m_conversations) m_conversations->LoadConversation(path);
    };
    // Calls the command handler directly with an empty event, so the sidebar's new chat takes the
    // same path as the command.
    sidebarCallbacks.newChat = [this] {
        wxCommandEvent event;
        OnNewChat(event);
    };
    sidebarCallbacks.newWindow = [this] { OpenNewWindow(); };
    sidebarCallbacks.deleteConversations = [this](const std::vector<std::string>& paths) {
        if (m_conversations) m_conversations->DeleteConversations(paths);
    };
    sidebarCallbacks.isBusy = [this] { return IsBusy(); };
    // Captures no window, since the width is a setting and not the state of one frame. Flush
    // writes it to the file at once, so a window opened next can read it.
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
    m_sidebar = std::make_unique<ConversationSidebar>(this, m_app->Theme(), std::move(sidebarCallbacks),
                                                      LoadCollapsedProjects());
    // 360 stands when there is no config or no stored width. The value is saved unchecked, so the
    // range is enforced here: 200 becomes 300, 900 becomes 600 and 450 stays. The -1 sets no
    // minimum height.
    long width = 360;
    if (std::unique_ptr<wxFileConfig> config = OpenConfig()) config->Read("SidebarWidth", &width, 360);
    width = std::clamp(width, 300L, 600L);
    m_sidebar->m_root->SetMinSize(wxSize(static_cast<int>(width), -1));
    m_bodySizer->Add(m_sidebar->m_root, 0, wxEXPAND);
    // An empty path stands for having no history.
    m_sidebar->Refresh(m_history ? m_history->GetFilePath() : std::string());
}

// The controller gets the display and the sidebar as raw pointers, so both must be made before it
// and outlive its use of them. The callbacks follow in a second step; work that needs them has to
// wait until SetCallbacks has run.
void MyFrame::CreateProjectController() {
    m_projects =
        std::make_unique<ProjectController>(m_history, m_display.get(), m_app, m_sidebar.get(), this, m_ui);
    ProjectController::Callbacks callbacks;
    callbacks.isBusy = [this] { return IsBusy(); };
    callbacks.refreshProjectStrip = [this] { RefreshProjectStrip(); };
    callbacks.saveConversation = [this] {
        if (m_conversations) m_conversations->SaveConversation(false, true, false);
    };
    callbacks.updateWindowTitle = [this] {
        if (m_conversations) m_conversations->UpdateWindowTitle();
    };
    callbacks.invalidateProjectContext = [this] { InvalidatePromptContext(); };
    // Goes through the same m_projectContext as the strip, so the controller and the strip count
    // from one snapshot.
    callbacks.projectCounts = [this](const std::string& root) { return m_projectContext.Refresh(root); };
    m_projects->SetCallbacks(std::move(callbacks));
}

// Either widget may still be missing. The strip's content is refreshed last, once the new colours
// are set.
void MyFrame::ApplyMenusTheme(const ThemeData& theme) {
    if (m_projectStrip) m_projectStrip->ApplyTheme(theme);
    if (m_sidebar) m_sidebar->ApplyTheme(theme);
    RefreshProjectStrip();
}

void MyFrame::InvalidatePromptContext() {
    // The window changed the project on disk itself: the next prompt and the
    // strip look again instead of waiting out the snapshot.
    m_projectContext.Invalidate();
}

void MyFrame::UpdateProjectStrip() {
    if (!m_projectStrip) return;
    // The status starts fresh and replaces the old one as a whole, so the name and counts of a
    // project that was left do not linger.
    ProjectStripStatus status;
    status.attached = ProjectAttached(m_history.get());
    if (status.attached) {
        status.projectName = m_history->GetProjectName();
        const ProjectCounts counts = m_projectContext.Refresh(m_history->GetProjectRoot());
        status.sources = counts.sources;
        status.workflows = counts.workflows;
        status.scripts = counts.scripts;
    }
    m_projectStrip->m_status = status;
    m_projectStrip->Refresh();
}

// A set hook replaces the popup entirely and receives the finished menu. Otherwise the menu opens
// below its anchor, as for the strip's buttons, or at the mouse pointer, as for the sidebar's
// context menus.
void MyFrame::PopupBuiltMenu(wxMenu& menu, wxWindow* anchor, bool belowAnchor) {
    if (m_menuPopupHook) {
        m_menuPopupHook(menu, anchor);
        return;
    }
    if (belowAnchor) {
        wxPoint at(0, 0);
        // PopupMenu wants client coordinates of this frame, but the anchor may sit inside nested
        // panels, hence the way through screen coordinates. An anchor 24 high with its client
        // origin at (10, 40) in the frame opens the menu at (10, 64). Without an anchor it opens
        // at (0, 0).
        if (anchor) at = ScreenToClient(anchor->ClientToScreen(wxPoint(0, anchor->GetSize().GetHeight())));
        PopupMenu(&menu, at);
        return;
    }
    // With no position given, wxWidgets uses the mouse pointer. Commands the menu itself does not
    // handle go on to the host window.
    wxWindow* host = anchor ? anchor : this;
    host->PopupMenu(&menu);
}

// The byId list is dropped after the popup, because no handler is bound to this menu: its commands
// reach the window through their ids.
void MyFrame::BuildProjectMenu(wxWindow* anchor) {
    wxMenu menu;
    std::vector<std::pair<int, MenuEntry>> byId;
    FillMenu(menu, BuildProjectMenuModel(ProjectAttached(m_history.get())), byId);
    PopupBuiltMenu(menu, anchor, true);
}

void MyFrame::BuildSkillsMenu(wxWindow* anchor) {
    wxMenu menu;
    std::vector<std::pair<int, MenuEntry>> byId;
    FillMenu(menu, BuildSkillsMenuModel(), byId);
    PopupBuiltMenu(menu, anchor, true);
}

// The menu acts on the paths as they were when it was opened. What it offers depends on the
// selection, the pinned and archive state, the busy flag and the list of projects, all gathered
// before the model is built.
void MyFrame::ShowSidebarChatContextMenu(const std::vector<std::string>& paths, wxWindow* anchor) {
    // all_of is true for an empty range, so without this return an empty selection would count as
    // all pinned.
    if (paths.empty()) return;
    ChatMenuInput input;
    input.selected = paths.size();
    input.allPinned = m_sidebar && std::all_of(paths.begin(), paths.end(), [this](const std::string& p) {
                          return m_sidebar->IsPinned(p);
                      });
    input.archiveView = m_sidebar && m_sidebar->ShowsArchive();
    input.busy = IsBusy();
    input.projects = ProjectManager::ListProjects();

    wxMenu menu;
    // The handler shares ownership of the list and copies the paths, so it does not depend on this
    // function's local variables.
    auto byId = std::make_shared<std::vector<std::pair<int, MenuEntry>>>();
    FillMenu(menu, BuildChatContextMenuModel(input), *byId);
    menu.Bind(wxEVT_MENU, [this, byId, paths](wxCommandEvent& event) {
        auto found = std::find_if(byId->begin(), byId->end(), [&](const std::pair<int, MenuEntry>& p) {
            return p.first == event.GetId();
        });
        // An id that is not in the list belongs to someone else; Skip lets the event travel on to
        // other handlers.
        if (found == byId->end()) {
            event.Skip();
            return;
        }
        const MenuEntry& entry = found->second;
        switch (entry.action) {
            case MenuAction::MoveChatsToProject:
                if (m_projects) m_projects->MoveChatsToProject(paths, entry.argument);
                break;
            case MenuAction::RenameChat:
                // Renaming takes a single path: with several chats selected, the first one is
                // renamed.
                if (m_conversations && !paths.empty()) m_conversations->RenameConversation(paths.front());
                break;
            case MenuAction::DeleteChats:
                if (m_conversations) m_conversations->DeleteConversations(paths);
                break;
            case MenuAction::PinChats:
            case MenuAction::UnpinChats:
            case MenuAction::ArchiveChats:
            case MenuAction::RestoreChats: {
                // Four actions fold into two flags: pin chooses SetPinned over SetArchived, and
                // value says whether to set or clear. UnpinChats gives true and false, so
                // SetPinned(paths, false); ArchiveChats gives false and true, so
                // SetArchived(paths, true).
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
            // Reached when the menu model offers an action this switch has no case for; the label
            // in the log tells which.
            default:
                if (m_app->Logger())
                    m_app->Logger()->warning("library: unhandled chat menu command: " + entry.label);
                break;
        }
    });
    PopupBuiltMenu(menu, anchor, false);
}

void MyFrame::ShowSidebarProjectHeaderContextMenu(const std::string& projectId, wxWindow* anchor) {
    if (projectId.empty()) return;
    ProjectInfo project;
    // The sidebar may still list a project that can no longer be found. Then no menu opens and a
    // visible sidebar is refreshed; a hidden one gets its refresh from OnToggleSidebar when it is
    // shown again.
    if (!ProjectManager::FindProjectById(projectId, project)) {
        if (m_sidebar && m_sidebar->m_root->IsShown())
            m_sidebar->Refresh(m_history ? m_history->GetFilePath() : "");
        return;
    }
    ProjectHeaderMenuInput input;
    input.projectName = project.name;
    // An equal id is not enough: ProjectAttached also asks for a root, so a history that has the
    // id but no folder counts as not attached.
    input.attachedToThisProject = ProjectAttached(m_history.get()) && m_history->GetProjectId() == project.id;
    input.busy = IsBusy();

    wxMenu menu;
    auto byId = std::make_shared<std::vector<std::pair<int, MenuEntry>>>();
    FillMenu(menu, BuildProjectHeaderMenuModel(input), *byId);
    // The project is copied into the handler, so the actions use the record found when the menu
    // was opened.
    menu.Bind(wxEVT_MENU, [this, byId, project](wxCommandEvent& event) {
        auto found = std::find_if(byId->begin(), byId->end(), [&](const std::pair<int, MenuEntry>& p) {
            return p.first == event.GetId();
        });
        if (found == byId->end()) {
            event.Skip();
            return;
        }
        switch (found->second.action) {
            case MenuAction::AttachToProject:
                if (m_projects) m_projects->AttachProject(project, false);
                break;
            case MenuAction::OpenProjectFolder:
                OpenProjectFolder(m_ui, this, project.rootPath);
                break;
            case MenuAction::OpenProjectMd:
                OpenProjectMd(m_ui, this, project.rootPath);
                break;
            case MenuAction::OpenProjectSources:
                OpenProjectSourcesFolder(m_ui, this, project.rootPath);
                break;
            case MenuAction::OpenProjectWorkflows:
                OpenProjectWorkflowsFolder(m_ui, this, project.rootPath);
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

void MyFrame::OnNewProject(wxCommandEvent&) {
    if (m_projects) m_projects->CreateProject();
}

void MyFrame::OnAttachProject(wxCommandEvent&) {
    if (m_projects) m_projects->AttachOrSwitchProject();
}

void MyFrame::OnDeleteProject(wxCommandEvent&) {
    if (IsBusy()) {
        if (m_display)
            m_display->InsertSystemMessage(
                "Finish the current response or tool run before deleting a project.");
        return;
    }
    if (m_projects) m_projects->AttachOrSwitchProject();
}

void MyFrame::OnAddSourceFiles(wxCommandEvent&) {
    if (m_projects) m_projects->AddSourceFiles();
}

// Serves more than one command: the argument is true for kNewWorkflowWithScript and false for any
// other id.
void MyFrame::OnNewWorkflow(wxCommandEvent& event) {
    if (m_projects) m_projects->NewProjectWorkflow(event.GetId() == menu_ids::kNewWorkflowWithScript);
}

void MyFrame::OnOpenWorkflow(wxCommandEvent&) {
    if (m_projects) m_projects->OpenProjectWorkflow();
}

void MyFrame::OnClearProject(wxCommandEvent&) {
    if (m_projects) m_projects->ClearProject();
}

void MyFrame::OnOpenProjectFolder(wxCommandEvent&) {
    // Without a project this command answers in a message box alone, whereas OpenAttachedOrTell
    // also writes the text to the transcript.
    if (ProjectAttached(m_history.get())) {
        OpenProjectFolder(m_ui, this, m_history->GetProjectRoot());
        return;
    }
    m_ui.ShowMessage(m_projects ? m_projects->Window() : this, "No project is attached to the current chat.",
                     "Projects", wxOK | wxICON_INFORMATION);
}

namespace {

// Shared by the commands that open something inside the attached project; open is called with the
// UI services, the frame and the project root. display and projects may be null: then the
// transcript line is left out and the frame is the dialog's parent. history may be null too, which
// counts as not attached.
template <typename Open>
void OpenAttachedOrTell(MyFrame* frame, ChatHistory* history, ChatDisplay* display,
                        ProjectController* projects, Open open) {
    if (ProjectAttached(history)) {
        open(frame->Ui(), frame, history->GetProjectRoot());
        return;
    }
    const char* text = "No project is attached to the current chat.";
    if (display) display->AppendSystemMessage(text);
    frame->Ui().ShowMessage(projects ? projects->Window() : frame, text, "Projects",
                            wxOK | wxICON_INFORMATION);
}

}  // namespace

void MyFrame::OnOpenProjectMd(wxCommandEvent&) {
    OpenAttachedOrTell(this, m_history.get(), m_display.get(), m_projects.get(), OpenProjectMd);
}

void MyFrame::OnOpenSourcesFolder(wxCommandEvent&) {
    OpenAttachedOrTell(this, m_history.get(), m_display.get(), m_projects.get(), OpenProjectSourcesFolder);
}

void MyFrame::OnOpenWorkflowsFolder(wxCommandEvent&) {
    OpenAttachedOrTell(this, m_history.get(), m_display.get(), m_projects.get(), OpenProjectWorkflowsFolder);
}

void MyFrame::OnOpenProjectsFolder(wxCommandEvent&) {
    ProjectManager::EnsureProjectsFolder();
    OpenFolderInExplorer(m_ui, m_projects ? m_projects->Window() : this,
                         JoinPath(GetUserRootDir(), "Projects"), "Corvantis Projects folder");
}

void MyFrame::OnOpenSkillsFolder(wxCommandEvent&) {
    ProjectManager::EnsureSkillsFolder();
    OpenFolderInExplorer(m_ui, this, JoinPath(GetUserRootDir(), "Skills"), "Corvantis Skills folder");
}

void MyFrame::OnToggleSidebar(wxCommandEvent&) {
    if (!m_sidebar || !m_sidebar->m_root) return;
    const bool show = !m_sidebar->m_root->IsShown();
    m_sidebar->m_root->Show(show);
    // The list is refreshed only on the way to being shown, so changes made while it was hidden
    // appear now.
    if (show) m_sidebar->Refresh(m_history ? m_history->GetFilePath() : std::string());
    // Sizers give hidden windows no room, so the row has to be laid out again for the chat column
    // to gain or give up the sidebar's width.
    if (m_bodySizer) m_bodySizer->Layout();
    Layout();
}

void MyFrame::OnConversationReplaced() {
    // The figures belong to the conversation that was left.
    m_statsConversationPath = m_history ? m_history->GetFilePath() : std::string();
    // The reset comes before the load, otherwise it would wipe the figures just read for the new
    // conversation. The meter and the pill are updated last, from the new values.
    m_contextMeter->ResetUsage();
    m_session->LoadRecentTurnStats();
    RefreshProjectStrip();
    UpdateContextMeter();
    UpdateThinkingPill();
}
