// The Skill commands of the Skills menu: new, import, export, open, and the
// deletion offered inside the open dialog.

#include <wx/frame.h>
#include <wx/msgdlg.h>

#include "agent/project_context_cache.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/path_helpers.h"
#include "frame/project_menu_texts.h"
#include "frame/project_menus.h"
#include "platform/fs.h"
#include "projects/project_manager.h"
#include "projects/skill_command_text.h"
#include "projects/skill_removal.h"
#include "session/chat_session.h"
#include "session/skill_draft_turn.h"
#include "widgets/chat_display.h"
#include "widgets/ui_services.h"

namespace {

// Empties the caller's string as well, so a second call does nothing. An empty string means no
// temporary folder was made. The removal result is dropped because a leftover folder does not
// change how the import ended.
void RemoveTemporaryFolder(std::string& folder) {
    if (folder.empty()) return;
    bool removed = false;
    std::string error;
    RemoveTreeNoFollow(folder, &removed, &error);
    folder.clear();
}

// The Skill picker of the export and open commands: one row per Skill.
UiChoiceRequest SkillChoiceRequest(const std::vector<ProjectWorkflowInfo>& skills, const char* caption,
                                   const char* message, const char* okLabel) {
    UiChoiceRequest request;
    request.caption = caption;
    request.message = message;
    // Rows are added in the order of `skills`, so the index ChooseOne returns can be used on that
    // same vector.
    for (const ProjectWorkflowInfo& skill : skills) {
        request.choices.push_back(SkillFolderLabel(skill));
        request.details.push_back(SkillChoiceDescription(skill));
    }
    request.okLabel = okLabel;
    return request;
}

}  // namespace

void ProjectMenus::OnNewSkill() {
    if (IsBusy()) return;
    UiServices& ui = *m_deps.ui;
    wxWindow* window = m_deps.window;
    std::string name;
    if (!ui.EnterText(window, m_deps.app->Theme(), kNewSkillCaption, kNewSkillPrompt, kNewSkillOkLabel, name))
        return;
    ProjectWorkflowInfo created;
    std::string error;
    bool ok = false;
    // The parent folder has to exist before a Skill can be created in it. If this fails, `ok`
    // stays false and the shared error box below reports it.
    if (!ProjectManager::EnsureSkillsFolder()) {
        error = kSkillsFolderNotCreatedText;
    } else {
        ok = ProjectManager::CreateSkillOrWorkflow(JoinPath(GetUserRootDir(), "Skills"), true, name, false,
                                                   created, nullptr, error);
    }
    if (!ok) {
        // A failed creation may leave `error` empty; the fixed text then keeps the box from being
        // blank.
        ui.ShowMessage(window, error.empty() ? kSkillNotCreatedText : error, kSkillsCaption,
                       wxOK | wxICON_ERROR);
        return;
    }
    // The draft is given the new Skill's path. DeleteSkill later compares the draft's path with
    // the one it deletes, to know whether to reset it.
    m_deps.session->SkillDraft().Begin(name, created.path);
    if (m_display) m_display->AppendSystemMessage(SkillCreatedMessage(created.path));
    InvalidatePromptContext();
    UpdateProjectStrip();
}

void ProjectMenus::OnImportSkill(wxCommandEvent&) {
    if (IsBusy()) return;
    UiServices& ui = *m_deps.ui;
    wxWindow* window = m_deps.window;
    const std::string path =
        ui.ChooseOpenFile(window, kImportSkillPickerTitle, std::string(), kImportSkillPickerFilter);
    if (path.empty()) return;

    std::string tempFolder;
    std::string skillFolder;
    std::string error;
    if (EndsWithNoCase(path, ".zip")) {
        if (!ProjectManager::ImportSkillZip(path, tempFolder, skillFolder, error)) {
            ui.ShowMessage(window, error, kImportSkillCaption, wxOK | wxICON_ERROR);
            return;
        }
    } else {
        // The name is compared in lower case, so "Skill.MD" is accepted and "readme.md" is not.
        if (ToLowerCopy(LastPathComponent(path)) != "skill.md") {
            ui.ShowMessage(window, kImportSkillWrongFileText, kImportSkillCaption, wxOK | wxICON_INFORMATION);
            return;
        }
        // `tempFolder` stays empty on this path. That is what keeps the RemoveTemporaryFolder
        // calls below from deleting the user's own folder.
        skillFolder = ParentDirectory(path);
    }

    SkillImportPreview preview;
    // Validation comes before the question because it fills the preview the question is built
    // from.
    if (!ProjectManager::ValidateSkillFolder(skillFolder, preview, error)) {
        ui.ShowMessage(window, error, kImportSkillCaption, wxOK | wxICON_ERROR);
        RemoveTemporaryFolder(tempFolder);
        return;
    }
    if (ui.ShowMessage(window, BuildSkillImportQuestion(preview), kImportSkillCaption,
                       wxYES_NO | wxICON_QUESTION) != wxYES) {
        RemoveTemporaryFolder(tempFolder);
        return;
    }
    ProjectWorkflowInfo imported;
    const bool ok = ProjectManager::ImportSkillFolder(skillFolder, imported, error);
    // The import must have finished before this, since it reads from the unpacked files. Cleaning
    // up before `ok` is tested covers success and failure with one call.
    RemoveTemporaryFolder(tempFolder);
    if (!ok) {
        ui.ShowMessage(window, error, kImportSkillCaption, wxOK | wxICON_ERROR);
        return;
    }
    if (m_display) m_display->AppendSystemMessage(SkillImportedMessage(imported.path));
    InvalidatePromptContext();
    UpdateProjectStrip();
}

void ProjectMenus::OnExportSkill(wxCommandEvent&) {
    UiServices& ui = *m_deps.ui;
    wxWindow* window = m_deps.window;
    const std::vector<ProjectWorkflowInfo> skills = ProjectManager::ListSkills();
    if (skills.empty()) {
        ui.ShowMessage(window, kNoSkillsToExportText, kSkillsCaption, wxOK | wxICON_INFORMATION);
        return;
    }
    const UiChoiceRequest request =
        SkillChoiceRequest(skills, kExportSkillCaption, kExportSkillChoiceText, kExportSkillOkLabel);
    const int index = ui.ChooseOne(window, m_deps.app->Theme(), request);
    // A negative index means nothing was chosen. With three Skills only 0 to 2 go on.
    if (index < 0 || static_cast<size_t>(index) >= skills.size()) return;
    const std::string label = SkillFolderLabel(skills[index]);
    const std::string file = ui.ChooseSaveFile(window, kExportSkillPickerTitle, std::string(),
                                               SkillArchiveSuggestedName(label), kSkillArchiveFilter);
    if (file.empty()) return;
    std::string error;
    if (!ProjectManager::ExportSkillToZip(skills[index].path, file, error)) {
        ui.ShowMessage(window, error, kExportSkillCaption, wxOK | wxICON_ERROR);
        return;
    }
    if (m_display) m_display->AppendSystemMessage(SkillExportedMessage(label, file));
}

void ProjectMenus::OnSkillOpen(wxCommandEvent&) {
    UiServices& ui = *m_deps.ui;
    wxWindow* window = m_deps.window;
    // The list is kept in a member because DeleteSkill, called from inside the dialog, indexes and
    // shortens this same vector.
    m_listedSkills = ProjectManager::ListSkills();
    if (m_listedSkills.empty()) {
        ui.ShowMessage(window, kNoSkillsToOpenText, kSkillsCaption, wxOK | wxICON_INFORMATION);
        return;
    }
    UiChoiceRequest request =
        SkillChoiceRequest(m_listedSkills, kOpenSkillCaption, kOpenSkillChoiceText, kOpenSkillOkLabel);
    // Runs while the dialog is still open. The dialog is lent to DeleteSkill as parent for its
    // message boxes, and the pointer is cleared afterwards so it cannot outlive the dialog. The
    // result tells the dialog whether the Skill is gone.
    request.onDelete = [this](int index, const std::string& label, wxWindow* dialog) {
        m_skillDialogParent = dialog;
        const bool deleted = DeleteSkill(index, label);
        m_skillDialogParent = nullptr;
        return deleted;
    };
    const int index = ui.ChooseOne(window, m_deps.app->Theme(), request);
    // The bound is the list as the deletions left it: of three Skills with one deleted, only 0 and
    // 1 pass.
    if (index < 0 || static_cast<size_t>(index) >= m_listedSkills.size()) return;
    std::string error;
    if (!ui.OpenWithDefaultApp(m_listedSkills[index].path, &error))
        ui.ShowMessage(window, kSkillNotOpenedText, kSkillsCaption, wxOK | wxICON_ERROR);
}

// Returns true only once the folder has been removed. Each earlier exit leaves the list, the draft
// and the prompt context as they were.
bool ProjectMenus::DeleteSkill(int index, const std::string& label) {
    UiServices& ui = *m_deps.ui;
    wxWindow* parent = m_skillDialogParent ? m_skillDialogParent : m_deps.window;
    if (index < 0 || static_cast<size_t>(index) >= m_listedSkills.size()) return false;
    const std::string skillMd = m_listedSkills[index].path;
    std::string folder;
    // The check also fills `folder`, which is what RemoveSkillFolder deletes; `skillMd` is the
    // path of the listed Skill.
    const SkillDeleteCheck check = CheckSkillDeletion(skillMd, JoinPath(GetUserRootDir(), "Skills"), &folder);
    if (check != SkillDeleteCheck::Ok) {
        ui.ShowMessage(parent, SkillDeleteCheckMessage(check), kDeleteSkillCaption, wxOK | wxICON_ERROR);
        return false;
    }
    // wxNO_DEFAULT makes No the preselected button, so pressing Enter by habit deletes nothing.
    if (ui.ShowMessage(parent, SkillDeleteQuestion(label, skillMd), kDeleteSkillCaption,
                       wxYES_NO | wxNO_DEFAULT | wxICON_WARNING) != wxYES)
        return false;
    std::string systemError;
    if (!RemoveSkillFolder(folder, &systemError)) {
        ui.ShowMessage(parent, SkillFolderNotDeletedText(systemError), kDeleteSkillCaption,
                       wxOK | wxICON_ERROR);
        return false;
    }
    SkillDraftTurn& draft = m_deps.session->SkillDraft();
    // A draft still working on this Skill would go on pointing at a deleted file. Drafts of other
    // Skills are kept.
    if (draft.Design().Active() && draft.Design().SkillMdPath() == skillMd) draft.Reset();
    // Later indexes from the open dialog must match the shortened list: after deleting index 1 of
    // A, B, C, index 1 is C.
    m_listedSkills.erase(m_listedSkills.begin() + index);
    InvalidatePromptContext();
    UpdateProjectStrip();
    if (m_display) m_display->AppendSystemMessage(SkillDeletedText(label, folder));
    return true;
}
