// The Skill commands of the Skills menu: new, import, export, open, and the
// deletion offered inside the open dialog.

#include <wx/msgdlg.h>

#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/path_helpers.h"
#include "frame/my_frame.h"
#include "platform/fs.h"
#include "projects/project_manager.h"
#include "projects/skill_command_text.h"
#include "session/chat_session.h"
#include "session/skill_draft_turn.h"
#include "projects/skill_removal.h"
#include "widgets/chat_display.h"
#include "widgets/ui_services.h"

namespace {

// Runs the Skill commands as sequences of dialogs, ProjectManager calls and messages. Creating,
// importing and deleting each invalidate the prompt context and refresh the project strip once
// they succeed, because the set of Skills has changed; exporting and opening do not. Opening keeps
// its list in m_listedSkills, since a deletion inside that dialog addresses Skills by index and
// erases from the same list. The helper here deletes an import's unpacked folder: an empty name
// does nothing, a failed removal is not reported, and the name is cleared so that a second call
// has no effect.
void RemoveTemporaryFolder(std::string& folder) {
    if (folder.empty()) return;
    bool removed = false;
    std::string error;
    RemoveTreeNoFollow(folder, &removed, &error);
    folder.clear();
}

}  // namespace

// Success also begins a draft in the session, whose design prompt is then added to the system
// prompts, so nothing starts while the window is busy.
void MyFrame::OnNewSkill() {
    if (IsBusy()) return;
    std::string name;
    if (!m_ui.EnterText(this, m_app->Theme(), "New Skill", "Skill name:", "Create", name)) return;
    ProjectWorkflowInfo created;
    std::string error;
    bool ok = false;
    // The Skills folder must exist before a Skill is created in it. A failure here leaves ok false
    // and sets its own text, so both kinds of failure meet in the one message below.
    if (!ProjectManager::EnsureSkillsFolder()) {
        error = "Could not create the Corvantis Skills folder.";
    } else {
        ok = ProjectManager::CreateSkillOrWorkflow(JoinPath(GetUserRootDir(), "Skills"), true, name, false,
                                                   created, nullptr, error);
    }
    if (!ok) {
        m_ui.ShowMessage(this, error.empty() ? "Could not create Skill." : error, "Skills",
                         wxOK | wxICON_ERROR);
        return;
    }
    // The draft is tied to created.path, which the successful creation filled in, so this must
    // stay behind the failure return.
    m_session->SkillDraft().Begin(name, created.path);
    if (m_display) m_display->AppendSystemMessage(SkillCreatedMessage(created.path));
    InvalidatePromptContext();
    RefreshProjectStrip();
}

// Reduces either kind of pick to a folder in skillFolder, after which validation, question and
// import are shared. An archive also yields tempFolder; for a picked contract file that name stays
// empty, which keeps the cleanup away from the user's own folder.
void MyFrame::OnImportSkill(wxCommandEvent&) {
    if (IsBusy()) return;
    UiServices& ui = m_ui;
    const std::string path =
        ui.ChooseOpenFile(this, "Import a Skill: pick its SKILL.md, or a Skill .zip archive", std::string(),
                          "Skill contract or archive (SKILL.md;*.zip)|SKILL.md;skill.md;*.zip;*.ZIP|Skill "
                          "archives (*.zip)|*.zip;*.ZIP|"
                          "All files (*)|*");
    if (path.empty()) return;

    std::string tempFolder;
    std::string skillFolder;
    std::string error;
    if (EndsWithNoCase(path, ".zip")) {
        if (!ProjectManager::ImportSkillZip(path, tempFolder, skillFolder, error)) {
            ui.ShowMessage(this, error, "Import Skill", wxOK | wxICON_ERROR);
            return;
        }
    } else {
        // The dialog's last filter lets through files of other names, so the name is checked here
        // without regard to case: SKILL.md and skill.md pass, while readme.md gets the hint. For
        // /a/demo/SKILL.md the folder to import becomes /a/demo.
        if (ToLowerCopy(LastPathComponent(path)) != "skill.md") {
            ui.ShowMessage(this, "Pick the Skill's SKILL.md contract file, or a Skill .zip archive.",
                           "Import Skill", wxOK | wxICON_INFORMATION);
            return;
        }
        skillFolder = ParentDirectory(path);
    }

    SkillImportPreview preview;
    // Validation fills the preview that the question below is built from, so it has to come first.
    // From here on, each way out must drop the temporary folder.
    if (!ProjectManager::ValidateSkillFolder(skillFolder, preview, error)) {
        ui.ShowMessage(this, error, "Import Skill", wxOK | wxICON_ERROR);
        RemoveTemporaryFolder(tempFolder);
        return;
    }
    if (ui.ShowMessage(this, BuildSkillImportQuestion(preview), "Import Skill", wxYES_NO | wxICON_QUESTION) !=
        wxYES) {
        RemoveTemporaryFolder(tempFolder);
        return;
    }
    ProjectWorkflowInfo imported;
    const bool ok = ProjectManager::ImportSkillFolder(skillFolder, imported, error);
    // Must follow the import, which reads from skillFolder, and comes before the result is tested
    // so that success and failure both clean up.
    RemoveTemporaryFolder(tempFolder);
    if (!ok) {
        ui.ShowMessage(this, error, "Import Skill", wxOK | wxICON_ERROR);
        return;
    }
    if (m_display) m_display->AppendSystemMessage(SkillImportedMessage(imported.path));
    InvalidatePromptContext();
    RefreshProjectStrip();
}

// Works on its own snapshot of the list. Choices and details are added in list order, so the index
// that the dialog returns picks straight from skills.
void MyFrame::OnExportSkill(wxCommandEvent&) {
    UiServices& ui = m_ui;
    const std::vector<ProjectWorkflowInfo> skills = ProjectManager::ListSkills();
    if (skills.empty()) {
        ui.ShowMessage(this, "No Skills found yet. Use New Skill or Import a Skill first.", "Skills",
                       wxOK | wxICON_INFORMATION);
        return;
    }
    UiChoiceRequest request;
    request.caption = "Export Skill";
    request.message = "Select a Skill to export as a .zip:";
    for (const ProjectWorkflowInfo& skill : skills) {
        request.choices.push_back(SkillFolderLabel(skill));
        request.details.push_back(SkillChoiceDescription(skill));
    }
    request.okLabel = "Export";
    const int index = ui.ChooseOne(this, m_app->Theme(), request);
    // With three Skills, 0 to 2 go on, while -1 or 3 end the command before the vector is indexed.
    if (index < 0 || static_cast<size_t>(index) >= skills.size()) return;
    const std::string label = SkillFolderLabel(skills[index]);
    // A Skill labelled demo is offered as demo-skill.zip, and an empty answer ends the command
    // without writing anything.
    const std::string file = ui.ChooseSaveFile(this, "Export Skill as .zip", std::string(),
                                               label + "-skill.zip", "Skill archives (*.zip)|*.zip");
    if (file.empty()) return;
    std::string error;
    if (!ProjectManager::ExportSkillToZip(skills[index].path, file, error)) {
        ui.ShowMessage(this, error, "Export Skill", wxOK | wxICON_ERROR);
        return;
    }
    if (m_display) m_display->AppendSystemMessage(SkillExportedMessage(label, file));
}

// The list is read afresh each time and kept in a member, because DeleteSkill may shorten it while
// the dialog is open. The final index is applied to the shortened list: with A, B and C listed and
// B deleted, index 1 opens C. The dialog must therefore drop its own row whenever the callback
// returns true.
void MyFrame::OnSkillOpen(wxCommandEvent&) {
    UiServices& ui = m_ui;
    m_listedSkills = ProjectManager::ListSkills();
    if (m_listedSkills.empty()) {
        ui.ShowMessage(this, "No Skills found yet. Use New Skill first.", "Skills",
                       wxOK | wxICON_INFORMATION);
        return;
    }
    UiChoiceRequest request;
    request.caption = "Open Skill";
    request.message = "Select a Skill to open:";
    for (const ProjectWorkflowInfo& skill : m_listedSkills) {
        request.choices.push_back(SkillFolderLabel(skill));
        request.details.push_back(SkillChoiceDescription(skill));
    }
    request.okLabel = "Open";
    // Runs while the choice dialog is open. The dialog is lent to DeleteSkill as the parent of its
    // messages and taken back at once, so that no later call uses a dialog that has been closed.
    request.onDelete = [this](int index, const std::string& label, wxWindow* dialog) {
        m_skillDialogParent = dialog;
        const bool deleted = DeleteSkill(index, label);
        m_skillDialogParent = nullptr;
        return deleted;
    };
    const int index = ui.ChooseOne(this, m_app->Theme(), request);
    if (index < 0 || static_cast<size_t>(index) >= m_listedSkills.size()) return;
    std::string error;
    if (!ui.OpenWithDefaultApp(m_listedSkills[index].path, &error))
        ui.ShowMessage(this, "Could not open the selected Skill.", "Skills", wxOK | wxICON_ERROR);
}

// Returns true only once the folder has been removed; each false return leaves m_listedSkills as
// it was. Messages are parented to the open dialog if there is one, otherwise to the window.
bool MyFrame::DeleteSkill(int index, const std::string& label) {
    UiServices& ui = m_ui;
    wxWindow* parent = m_skillDialogParent ? m_skillDialogParent : this;
    if (index < 0 || static_cast<size_t>(index) >= m_listedSkills.size()) return false;
    const std::string skillMd = m_listedSkills[index].path;
    std::string folder;
    // The check gets the Skills root along with the contract's path and hands back the folder.
    // Only a folder that came with an Ok result reaches the removal below.
    const SkillDeleteCheck check = CheckSkillDeletion(skillMd, JoinPath(GetUserRootDir(), "Skills"), &folder);
    if (check != SkillDeleteCheck::Ok) {
        ui.ShowMessage(parent, SkillDeleteCheckMessage(check), "Delete Skill", wxOK | wxICON_ERROR);
        return false;
    }
    // No is the default button, so pressing Enter at once does not delete.
    if (ui.ShowMessage(parent, SkillDeleteQuestion(label, skillMd), "Delete Skill",
                       wxYES_NO | wxNO_DEFAULT | wxICON_WARNING) != wxYES)
        return false;
    std::string systemError;
    if (!RemoveSkillFolder(folder, &systemError)) {
        ui.ShowMessage(parent,
                       "Could not delete the selected Skill folder." +
                           (systemError.empty() ? std::string() : "\n\n" + systemError),
                       "Delete Skill", wxOK | wxICON_ERROR);
        return false;
    }
    SkillDraftTurn& draft = m_session->SkillDraft();
    // A draft for this very Skill would go on adding its design prompt after the contract is gone,
    // so it is reset. A draft for another Skill carries on; the two paths are compared as plain
    // strings.
    if (draft.Design().Active() && draft.Design().SkillMdPath() == skillMd) draft.Reset();
    // Later entries move down by one, so after erasing index 1 the former index 2 is reached as 1.
    m_listedSkills.erase(m_listedSkills.begin() + index);
    InvalidatePromptContext();
    RefreshProjectStrip();
    if (m_display) m_display->AppendSystemMessage("Deleted Skill: " + label + "\n" + folder);
    return true;
}
