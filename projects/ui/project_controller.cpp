// Project commands of one window.

#include "projects/ui/project_controller.h"

#include <cstdio>

#include <wx/msgdlg.h>

#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "library/conversation_sidebar.h"
#include "platform/fs.h"
#include "projects/ui/project_attach_dialog.h"
#include "projects/ui/project_folders.h"
#include "widgets/chat_display.h"
#include "widgets/ui_services.h"

namespace {

// Carries out a window's project commands on its current chat: creating, attaching, detaching,
// deleting and moving, adding Sources, making workflows and opening project files. The chat counts
// as attached only when HasProject holds. A change of project first alters the history, then
// invalidates the project context, then updates title and strip; where the chat is saved, that
// happens before the sidebar reads it again. Busy is tested where a command begins, not in
// AttachProject or DeleteProject, which CreateProject and the attach dialog reach after that test.
const char* const kNoProject = "No project is attached to the current chat.";
const char* const kDot = " " GLYPH_MIDDLE_DOT " ";

// Whether a move to `destination` (an empty id for no project) would leave
// the chat as it is: the same project id, or no project for no destination.
bool AlreadyAt(const ChatHistory& history, const ProjectInfo& destination) {
    // The root counts too: a chat with the right id but no root is not there yet and gets the full
    // project set. For an empty destination, such a half-set chat already counts as having no
    // project.
    if (!destination.id.empty())
        return !history.GetProjectId().empty() && !history.GetProjectRoot().empty() &&
               history.GetProjectId() == destination.id;
    return history.GetProjectId().empty() || history.GetProjectRoot().empty();
}

std::string SizeText(int64_t size) {
    // A negative size is shown as 0; cast directly, it would become a huge unsigned number.
    return FormatSizeOneDecimal(size > 0 ? static_cast<uint64_t>(size) : 0);
}

}  // namespace

ProjectController::ProjectController(CurrentHistory history, ChatDisplay* display, AppState* app,
                                     ConversationSidebar* sidebar, wxWindow* frame, UiServices& ui)
    : m_history(std::move(history)),
      m_display(display),
      m_app(app),
      m_sidebar(sidebar),
      m_frame(frame),
      m_ui(ui) {}

// The asserts flag a missing isBusy or refreshProjectStrip in builds with wx asserts enabled.
// Optional callbacks are tested at each use, so leaving one out only drops its effect.
void ProjectController::SetCallbacks(Callbacks callbacks) {
    m_cb = std::move(callbacks);
    wxASSERT_MSG(m_cb.isBusy, "ProjectController needs isBusy");
    wxASSERT_MSG(m_cb.refreshProjectStrip, "ProjectController needs refreshProjectStrip");
}

// Both id and root path must be set, as the commands use the root for file access without testing
// it again. A true result also means that m_history may be dereferenced.
bool ProjectController::HasProject() const {
    return m_history && !m_history->GetProjectId().empty() && !m_history->GetProjectRoot().empty();
}

void ProjectController::Notice(const std::string& text) {
    if (m_display) m_display->AppendSystemMessage(text);
}

void ProjectController::NoProjectNoticeAndBox() {
    Notice(kNoProject);
    m_ui.ShowMessage(m_frame, kNoProject, "Projects", wxOK | wxICON_INFORMATION);
}

void ProjectController::InvalidateContext() {
    if (m_cb.invalidateProjectContext) m_cb.invalidateProjectContext();
}
void ProjectController::RefreshStrip() {
    if (m_cb.refreshProjectStrip) m_cb.refreshProjectStrip();
}
void ProjectController::UpdateTitle() {
    if (m_cb.updateWindowTitle) m_cb.updateWindowTitle();
}
void ProjectController::SaveChat() {
    if (m_cb.saveConversation) m_cb.saveConversation();
}
std::string ProjectController::CurrentPath() const {
    return m_history ? m_history->GetFilePath() : std::string();
}

// Comes back all empty without a project, which ProjectAttachDialog takes as nothing attached and
// so offers no Detach.
ProjectInfo ProjectController::CurrentProject() const {
    ProjectInfo project;
    if (!HasProject()) return project;
    project.id = m_history->GetProjectId();
    project.name = m_history->GetProjectName();
    project.rootPath = m_history->GetProjectRoot();
    return project;
}

void ProjectController::RefreshSidebarFor(const std::vector<std::string>& paths) {
    // A hidden sidebar is left alone. Otherwise the cached entries of the given chats are dropped
    // first, so that Refresh doesn't show what was read before their files were rewritten.
    if (!m_sidebar || !m_sidebar->m_root || !m_sidebar->m_root->IsShown()) return;
    m_sidebar->ForgetCachedEntries(paths);
    m_sidebar->Refresh(CurrentPath());
}

void ProjectController::CreateProject() {
    if (Busy()) {
        if (m_display)
            m_display->InsertSystemMessage(
                "Finish the current response or tool run before creating a project.");
        return;
    }
    ProjectInfo created;
    if (CreateProjectInteractive(created, nullptr)) AttachProject(created, true);
}

// Shared by CreateProject and the dialog's New button. `parent` owns the boxes, so they open over
// the dialog and not just over the frame; null means the frame. On true, `created` is the new
// project; a cancelled name prompt returns false without a message.
bool ProjectController::CreateProjectInteractive(ProjectInfo& created, wxWindow* parent) {
    wxWindow* dialogParent = parent ? parent : m_frame;
    std::string name;
    if (!m_ui.EnterText(dialogParent, m_app->Theme(), "New Corvantis Project", "Project name:", "Create",
                        name))
        return false;
    std::string error;
    if (ProjectManager::CreateProject(name, created, error)) return true;
    m_ui.ShowMessage(dialogParent, error.empty() ? "Could not create project." : error, "Project Error",
                     wxOK | wxICON_ERROR);
    return false;
}

void ProjectController::AttachOrSwitchProject() {
    if (Busy()) {
        if (m_display)
            m_display->InsertSystemMessage(
                "Finish the current response or tool run before changing projects.");
        return;
    }
    // The chat's project is marked and preselected, and "Detach" offered.
    ProjectAttachDialog dialog(
        m_frame, m_app->Theme(), ProjectManager::ListProjects(),
        [this](wxWindow* parent, ProjectInfo& created) { return CreateProjectInteractive(created, parent); },
        [this](const ProjectInfo& project) { DeleteProject(project); }, CurrentProject(),
        ProjectAttachDialog::RenameCallback(), m_ui);
    // `dialog` is read after the modal run, so it must outlive it. With the empty RenameCallback
    // it shows no Rename entry and ignores F2. Projects are created and deleted through the
    // callbacks while this call is still running.
    const int result = m_ui.RunModal(*m_frame, dialog, false);
    if (result == ProjectAttachDialog::kDetachResult) {
        ClearProject();
        return;
    }
    // A result other than kSelectId, such as that of Cancel, leaves the chat as it is. The index
    // belongs to Projects(), the rows as the dialog last read them, not to the list passed in at
    // the start, which a create or delete may have outdated.
    const int index = dialog.GetSelectedIndex();
    if (result != ProjectAttachDialog::kSelectId || index < 0) return;
    const ProjectInfo chosen = dialog.Projects()[static_cast<size_t>(index)];
    AttachProject(chosen, false);
}

void ProjectController::DeleteProjectFromMenu() {
    if (Busy()) {
        if (m_display)
            m_display->InsertSystemMessage(
                "Finish the current response or tool run before deleting a project.");
        return;
    }
    // Deletion starts from the dialog, where a project is picked and removed with Del or the
    // context menu.
    AttachOrSwitchProject();
}

void ProjectController::AttachProject(const ProjectInfo& project, bool created) {
    if (!m_history) return;
    // Both id and root must agree. A project with the same id at another path is set again, which
    // updates the root kept in the chat.
    if (HasProject() && m_history->GetProjectId() == project.id &&
        m_history->GetProjectRoot() == project.rootPath) {
        Notice("This chat is already attached to project: " + project.name + "\n" + project.rootPath);
        RefreshStrip();
        UpdateTitle();
        return;
    }
    m_history->SetProject(project.id, project.name, project.rootPath);
    InvalidateContext();
    std::string notice;
    if (created) {
        notice = "Created project: " + project.name + "\n" + project.rootPath + "\n\n" + "To get started:\n" +
                 "  - Tell me what this project is for and ask me to fill in PROJECT.md.\n" +
                 "  - Drag reference files into the chat to add them as Sources.\n";
    } else {
        // Without the callback both counts are 0. The singular is used only for 1, as in "1
        // source" and "0 workflows".
        const ProjectCounts counts =
            m_cb.projectCounts ? m_cb.projectCounts(project.rootPath) : ProjectCounts();
        notice = "Attached this chat to project: " + project.name + "\n" + project.rootPath + "\n\n" +
                 std::to_string(counts.sources) + (counts.sources == 1 ? " source" : " sources") + kDot +
                 std::to_string(counts.workflows) + (counts.workflows == 1 ? " workflow" : " workflows") +
                 kDot + "PROJECT.md loaded as the project contract.";
    }
    Notice(notice);
    UpdateTitle();
    RefreshStrip();
}

// The dialog's delete callback; `project` need not be the one this chat is attached to. Nothing is
// touched until the user answers Yes, and No is the default button.
void ProjectController::DeleteProject(const ProjectInfo& project) {
    const std::string question =
        "Delete this project and ALL files inside it?\n\n" + project.name + "\n" + project.rootPath + "\n\n" +
        "This will permanently delete the project folder and everything in it (Sources, "
        "Workflows, Outputs, Notes, PROJECT.md, and project.json).\n" +
        "This cannot be undone.";
    if (m_ui.ShowMessage(m_frame, question, "Delete Project", wxYES_NO | wxNO_DEFAULT | wxICON_WARNING) !=
        wxYES)
        return;
    // Unlike in AttachProject, one match is enough, id or path: either way the chat would go on
    // pointing at a project that has been deleted.
    const bool attachedHere = HasProject() && (m_history->GetProjectId() == project.id ||
                                               m_history->GetProjectRoot() == project.rootPath);
    std::string error;
    if (!ProjectManager::DeleteProject(project, error)) {
        m_ui.ShowMessage(m_frame, "Could not delete project." + (error.empty() ? "" : "\n\n" + error),
                         "Delete Project", wxOK | wxICON_ERROR);
        return;
    }
    if (attachedHere) {
        const std::string path = CurrentPath();
        m_history->ClearProject();
        InvalidateContext();
        UpdateTitle();
        // Saved before the sidebar refresh, so the entry read again no longer names the project.
        SaveChat();
        RefreshStrip();
        RefreshSidebarFor({path});
    }
    Notice("Deleted project: " + project.name + "\n" + project.rootPath);
    // The branch above has already refreshed the sidebar. This covers the other case, where the
    // chat itself didn't change and no cached entry is dropped.
    if (!attachedHere && m_sidebar && m_sidebar->m_root && m_sidebar->m_root->IsShown())
        m_sidebar->Refresh(CurrentPath());
}

void ProjectController::ClearProject() {
    if (Busy()) return;
    if (!HasProject()) {
        Notice(kNoProject);
        return;
    }
    // Copied first, because the notice needs the name after ClearProject has removed it from the
    // history.
    const std::string name = m_history->GetProjectName();
    m_history->ClearProject();
    InvalidateContext();
    Notice("Cleared project from this chat: " + name);
    UpdateTitle();
    const std::string path = CurrentPath();
    SaveChat();
    RefreshStrip();
    RefreshSidebarFor({path});
}

// Each chat takes one of three ways: this window's own is changed in memory and saved, one held by
// another window is changed by that window's controller, and any other file is loaded, changed and
// saved here. An empty `projectId` takes the chats out of their project. An id that can't be found
// stops the whole move before a chat is touched.
void ProjectController::MoveChatsToProject(const std::vector<std::string>& paths,
                                           const std::string& projectId) {
    if (paths.empty()) return;
    if (Busy()) {
        m_ui.ShowMessage(m_frame, "Stop the current response before reassigning chats.", "Move to Project",
                         wxOK | wxICON_INFORMATION);
        return;
    }
    ProjectInfo destination;
    if (!projectId.empty() && !ProjectManager::FindProjectById(projectId, destination)) {
        m_ui.ShowMessage(m_frame, "The destination project no longer exists.", "Move to Project",
                         wxOK | wxICON_WARNING);
        return;
    }
    const std::string current = CurrentPath();
    int moved = 0, skipped = 0;
    for (const std::string& path : paths) {
        if (path.empty()) continue;
        if (!current.empty() && path == current && m_history) {
            // A failed save still counts: the conversation controller logs it.
            if (MoveOwnChat(destination))
                ++moved;
            else
                ++skipped;
            continue;
        }
        // Rewriting a file that another window holds would be undone by
        // that window's next save, so the holder moves its own copy.
        if (ProjectController* holder = m_cb.controllerHolding ? m_cb.controllerHolding(path) : nullptr) {
            if (holder->MoveHeldChat(destination) == HeldChatMove::Moved)
                ++moved;
            else
                ++skipped;
            continue;
        }
        ChatHistory other;
        std::vector<std::string> models;
        // An unreadable file and a chat already at the destination are both skipped without a
        // write. `models` is filled by the load and handed back to Save, so that the rewrite keeps
        // it.
        if (!other.LoadFromFile(path, models) || AlreadyAt(other, destination)) {
            ++skipped;
            continue;
        }
        if (destination.id.empty())
            other.ClearProject();
        else
            other.SetProject(destination.id, destination.name, destination.rootPath);
        if (other.Save(path, models, false))
            ++moved;
        else
            ++skipped;
    }
    RefreshSidebarFor(paths);
    RefreshStrip();
    if (skipped > 0) {
        // With 3 chats of which 1 was already there, the text is "Moved 2 chats. 1 chat was
        // already at the destination or unreadable." A move without skips shows no box.
        std::string text = moved > 0
                               ? "Moved " + std::to_string(moved) + (moved == 1 ? " chat. " : " chats. ")
                               : std::string("No chats were moved. ");
        text += std::to_string(skipped) + (skipped == 1
                                               ? " chat was already at the destination or unreadable."
                                               : " chats were already at the destination or unreadable.");
        m_ui.ShowMessage(m_frame, text, "Move to Project", wxOK | wxICON_INFORMATION);
    }
}

// Leaves strip and sidebar to the callers: MoveChatsToProject refreshes them once after its loop,
// MoveHeldChat right away. False means there is no chat or nothing to change.
bool ProjectController::MoveOwnChat(const ProjectInfo& destination) {
    if (!m_history || AlreadyAt(*m_history, destination)) return false;
    if (destination.id.empty())
        m_history->ClearProject();
    else
        m_history->SetProject(destination.id, destination.name, destination.rootPath);
    InvalidateContext();
    UpdateTitle();
    SaveChat();
    return true;
}

// Called by the controller of another window, so Busy is asked again here, for the controller that
// holds the chat. AlreadyThere also stands for a controller without a history.
ProjectController::HeldChatMove ProjectController::MoveHeldChat(const ProjectInfo& destination) {
    if (Busy()) return HeldChatMove::Busy;
    const std::string path = CurrentPath();
    if (!MoveOwnChat(destination)) return HeldChatMove::AlreadyThere;
    RefreshStrip();
    RefreshSidebarFor({path});
    return HeldChatMove::Moved;
}

void ProjectController::AddSourceFiles() {
    if (Busy()) return;
    if (!HasProject()) {
        NoProjectNoticeAndBox();
        return;
    }
    const std::vector<std::string> files =
        m_ui.ChooseOpenFiles(m_frame, "Add files to project Sources", std::string(), "All files (*)|*");
    if (files.empty()) return;
    const std::string root = m_history->GetProjectRoot();
    std::vector<ProjectWorkflowInfo> added;
    std::vector<std::string> skipped;
    std::string error;
    const bool ok = ProjectManager::AddSourceFiles(root, files, added, skipped, error);
    // Built before the result is looked at, because the failure box and the success notice both
    // end with it. Without skipped files it stays empty and adds nothing.
    std::string skippedText;
    if (!skipped.empty()) {
        skippedText = "\n\nSkipped:";
        for (const std::string& s : skipped) skippedText += "\n- " + s;
    }
    if (!ok) {
        m_ui.ShowMessage(m_frame,
                         (error.empty() ? "Could not add files to project Sources." : error) + skippedText,
                         "Projects", wxOK | wxICON_ERROR);
        return;
    }
    const std::string sources = JoinPath(root, "Sources");
    std::string report = "Added " + std::to_string(added.size()) + " file" + (added.size() == 1 ? "" : "s") +
                         " to project Sources for: " + m_history->GetProjectName() + "\n" + sources;
    for (const ProjectWorkflowInfo& info : added)
        report += "\n- " + info.name + " (" + SizeText(info.size) + ")";
    report += skippedText;
    Notice(report);
    InvalidateContext();
    RefreshStrip();
}

void ProjectController::NewProjectWorkflow(bool withScript) {
    if (Busy()) return;
    if (!HasProject()) {
        NoProjectNoticeAndBox();
        return;
    }
    std::string name;
    if (!m_ui.EnterText(m_frame, m_app->Theme(),
                        withScript ? "New Project Workflow with Python Script" : "New Project Workflow",
                        "Workflow name:", "Create", name))
        return;
    ProjectWorkflowInfo created, script;
    std::string error;
    // `script` is passed only when one was asked for. Its path is tested again below, so a success
    // that reports no script still gets a fitting notice and opens only the workflow.
    if (!ProjectManager::CreateWorkflow(m_history->GetProjectRoot(), name, withScript, created,
                                        withScript ? &script : nullptr, error)) {
        m_ui.ShowMessage(m_frame, error.empty() ? "Could not create project workflow." : error, "Projects",
                         wxOK | wxICON_ERROR);
        return;
    }
    std::string report = "Created project workflow for: " + m_history->GetProjectName() + "\n" + created.path;
    if (withScript && !script.path.empty()) {
        report +=
            "\n\nCreated optional Python helper script:\n" + script.path +
            "\n\nEdit the workflow file to define trigger phrases, required inputs, steps, and output "
            "expectations.\nEdit the Python helper script only for repeatable mechanical work this workflow "
            "needs.";
    } else {
        report +=
            "\n\nEdit the workflow file to define trigger phrases, required inputs, steps, and output "
            "expectations.";
        if (withScript)
            report +=
                "\nEdit the Python helper script only for repeatable mechanical work this workflow needs.";
    }
    Notice(report);
    InvalidateContext();
    std::string ignored;
    // A failed launch isn't reported: the workflow has been created by now, and the notice above
    // names its path.
    m_ui.OpenWithDefaultApp(created.path, &ignored);
    if (withScript && !script.path.empty()) m_ui.OpenWithDefaultApp(script.path, &ignored);
    RefreshStrip();
}

void ProjectController::OpenProjectWorkflow() {
    if (!HasProject()) {
        NoProjectNoticeAndBox();
        return;
    }
    const std::vector<ProjectWorkflowInfo> workflows =
        ProjectManager::ListWorkflows(m_history->GetProjectRoot());
    if (workflows.empty()) {
        m_ui.ShowMessage(m_frame,
                         "No project workflows found yet. Use Projects > New Project Workflow first.",
                         "Projects", wxOK | wxICON_INFORMATION);
        return;
    }
    UiChoiceRequest request;
    request.caption = "Open Project Workflow";
    request.message = "Select a project workflow to open:";
    // Choices keep the order of `workflows`, so the returned index picks from the same vector. An
    // index outside it, such as a negative one, opens nothing.
    for (const ProjectWorkflowInfo& workflow : workflows) request.choices.push_back(workflow.name);
    request.okLabel = "OK";
    const int index = m_ui.ChooseOne(m_frame, m_app->Theme(), request);
    if (index < 0 || static_cast<size_t>(index) >= workflows.size()) return;
    std::string error;
    if (!m_ui.OpenWithDefaultApp(workflows[index].path, &error))
        m_ui.ShowMessage(m_frame, "Could not open the selected project workflow.", "Projects",
                         wxOK | wxICON_ERROR);
}

void ProjectController::OpenAttachedProjectFolder() {
    if (!HasProject()) {
        m_ui.ShowMessage(m_frame, kNoProject, "Projects", wxOK | wxICON_INFORMATION);
        return;
    }
    OpenProjectFolder(m_ui, m_frame, m_history->GetProjectRoot());
}

void ProjectController::OpenProjectsRootFolder() {
    // Called before the open so that the folder is there to show; this command needs no attached
    // project.
    ProjectManager::EnsureProjectsFolder();
    OpenFolderInExplorer(m_ui, m_frame, ProjectManager::ProjectsFolder(), "Corvantis Projects folder");
}

void ProjectController::OpenAttachedProjectMd() {
    // The root path comes from the attached project, so without one the command explains why and
    // ends. Returning the void call does both in one statement, here and in the two methods below.
    if (!HasProject()) return NoProjectNoticeAndBox();
    OpenProjectMd(m_ui, m_frame, m_history->GetProjectRoot());
}

void ProjectController::OpenAttachedSourcesFolder() {
    if (!HasProject()) return NoProjectNoticeAndBox();
    OpenProjectSourcesFolder(m_ui, m_frame, m_history->GetProjectRoot());
}

void ProjectController::OpenAttachedWorkflowsFolder() {
    if (!HasProject()) return NoProjectNoticeAndBox();
    OpenProjectWorkflowsFolder(m_ui, m_frame, m_history->GetProjectRoot());
}
