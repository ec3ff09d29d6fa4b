/*
 * Gives the menus and dialogs their wording as plain constants, plus small functions for texts
 * that depend on a count, a name or an error. The functions only join strings: they keep no state
 * and check no input, so names, folders and error texts appear exactly as the caller passes them.
 * The chat menu functions share one helper that chooses between a singular and a counted form. Two
 * file dialog filters are also here, and their bar-separated syntax has to stay intact when the
 * wording changes.
 */
#pragma once

// What the project, Skills and sidebar menus and commands say: the menus'
// labels, the notices when no project is attached, the Skill dialogs'
// captions and questions, and the outcomes of creating, importing,
// exporting, opening and deleting a Skill.

#include <cstddef>
#include <string>

// The project menu.
inline constexpr const char* kNewProjectMenuLabel = "New Project...";
inline constexpr const char* kAttachProjectMenuLabel = "Load / Attach Project to Current Chat...";
inline constexpr const char* kOpenProjectsFolderMenuLabel = "Open Projects Folder";
inline constexpr const char* kOpenProjectFolderMenuLabel = "Open Project Folder";
inline constexpr const char* kOpenProjectMdMenuLabel = "Open PROJECT.md";
inline constexpr const char* kAddSourceFilesMenuLabel = "Add Source Files...";
inline constexpr const char* kOpenSourcesFolderMenuLabel = "Open Sources Folder";
inline constexpr const char* kNewWorkflowMenuLabel = "New Workflow...";
inline constexpr const char* kOpenWorkflowMenuLabel = "Open a Workflow...";
inline constexpr const char* kOpenWorkflowsFolderMenuLabel = "Open Workflows Folder";
inline constexpr const char* kSwitchProjectMenuLabel = "Switch Project...";
inline constexpr const char* kClearProjectMenuLabel = "Clear from This Chat";

// The Skills menu.
inline constexpr const char* kNewSkillMenuLabel = "New Skill...";
inline constexpr const char* kImportSkillMenuLabel = "Import a Skill...";
inline constexpr const char* kOpenSkillMenuLabel = "Open a Skill...";
inline constexpr const char* kExportSkillMenuLabel = "Export a Skill...";
inline constexpr const char* kOpenSkillsFolderMenuLabel = "Open Skills Folder";

// The sidebar's chat menu, for `n` selected chats.
inline constexpr const char* kRenameChatMenuLabel = "Rename conversation...";
inline constexpr const char* kNoProjectMenuLabel = "(No project)";
inline constexpr const char* kNoProjectsYetMenuLabel =
    "(no projects yet - create one from the project strip)";

namespace project_menu_texts_detail {
// Only a count of exactly 1 gives the text without a number. Zero takes the plural form too, so
// with the Pin texts 0 gives "Pin 0 conversations", 1 gives "Pin conversation" and 3 gives "Pin 3
// conversations". The spaces around the number belong to `manyBefore` and `manyAfter`; nothing is
// inserted here.
inline std::string Counted(size_t n, const char* one, const char* manyBefore, const char* manyAfter) {
    return n == 1 ? std::string(one) : manyBefore + std::to_string(n) + manyAfter;
}
}  // namespace project_menu_texts_detail

inline std::string PinChatsMenuLabel(size_t n) {
    return project_menu_texts_detail::Counted(n, "Pin conversation", "Pin ", " conversations");
}
inline std::string UnpinChatsMenuLabel(size_t n) {
    return project_menu_texts_detail::Counted(n, "Unpin conversation", "Unpin ", " conversations");
}
// The plural changes the noun as well as adding the number: 1 gives "Move to project", 4 gives
// "Move 4 chats to project".
inline std::string MoveChatsMenuLabel(size_t n) {
    return project_menu_texts_detail::Counted(n, "Move to project", "Move ", " chats to project");
}
inline std::string RestoreChatsMenuLabel(size_t n) {
    return project_menu_texts_detail::Counted(n, "Restore conversation", "Restore ", " conversations");
}
inline std::string ArchiveChatsMenuLabel(size_t n) {
    return project_menu_texts_detail::Counted(n, "Archive conversation", "Archive ", " conversations");
}
inline std::string DeleteChatsMenuLabel(size_t n) {
    return project_menu_texts_detail::Counted(n, "Delete conversation", "Delete ", " conversations");
}

// The sidebar's project header menu.
inline std::string AttachChatToProjectMenuLabel(const std::string& projectName) {
    return "Attach this chat to " + projectName;
}
inline constexpr const char* kOpenProjectSourcesFolderMenuLabel = "Open Project Sources Folder";
inline constexpr const char* kOpenProjectWorkflowsFolderMenuLabel = "Open Project Workflows Folder";
inline constexpr const char* kDeleteProjectMenuLabel = "Delete Project...";

// Skills.
inline constexpr const char* kSkillsFolderName = "Corvantis Skills folder";

// New Skill.
inline constexpr const char* kNewSkillCaption = "New Skill";
inline constexpr const char* kNewSkillPrompt = "Skill name:";
inline constexpr const char* kNewSkillOkLabel = "Create";
inline constexpr const char* kSkillsCaption = "Skills";
inline constexpr const char* kSkillsFolderNotCreatedText = "Could not create the Corvantis Skills folder.";
inline constexpr const char* kSkillNotCreatedText = "Could not create Skill.";

// Import.
inline constexpr const char* kImportSkillCaption = "Import Skill";
inline constexpr const char* kImportSkillPickerTitle =
    "Import a Skill: pick its SKILL.md, or a Skill .zip archive";
// wxWidgets reads this as pairs of description and patterns split by "|", with ";" between the
// patterns of one pair. There are three pairs, and an odd number of parts would break the filter.
// The names appear in both cases because matching can be case-sensitive on some platforms. The
// adjacent literals join without a separator, so the break inside "Skill archives" falls after its
// space.
inline constexpr const char* kImportSkillPickerFilter =
    "Skill contract or archive (SKILL.md;*.zip)|SKILL.md;skill.md;*.zip;*.ZIP|Skill "
    "archives (*.zip)|*.zip;*.ZIP|"
    "All files (*)|*";
inline constexpr const char* kImportSkillWrongFileText =
    "Pick the Skill's SKILL.md contract file, or a Skill .zip archive.";

// Export.
inline constexpr const char* kNoSkillsToExportText =
    "No Skills found yet. Use New Skill or Import a Skill first.";
inline constexpr const char* kExportSkillCaption = "Export Skill";
inline constexpr const char* kExportSkillChoiceText = "Select a Skill to export as a .zip:";
inline constexpr const char* kExportSkillOkLabel = "Export";
inline constexpr const char* kExportSkillPickerTitle = "Export Skill as .zip";
// One pair in the same description and pattern syntax as the import filter.
inline constexpr const char* kSkillArchiveFilter = "Skill archives (*.zip)|*.zip";

// The name the export suggests for the Skill folder `label`.
inline std::string SkillArchiveSuggestedName(const std::string& label) {
    // The label is used unchanged, so "notes" gives "notes-skill.zip".
    return label + "-skill.zip";
}

// Open and delete.
inline constexpr const char* kNoSkillsToOpenText = "No Skills found yet. Use New Skill first.";
inline constexpr const char* kOpenSkillCaption = "Open Skill";
inline constexpr const char* kOpenSkillChoiceText = "Select a Skill to open:";
inline constexpr const char* kOpenSkillOkLabel = "Open";
inline constexpr const char* kSkillNotOpenedText = "Could not open the selected Skill.";
inline constexpr const char* kDeleteSkillCaption = "Delete Skill";

// The box when removing the Skill folder failed; `systemError` may be empty.
inline std::string SkillFolderNotDeletedText(const std::string& systemError) {
    // With an error text, a blank line sets it off from the sentence; with an empty one the
    // sentence stands alone, with no trailing line breaks. The explicit empty std::string gives
    // both branches of the conditional the same type.
    return "Could not delete the selected Skill folder." +
           (systemError.empty() ? std::string() : "\n\n" + systemError);
}

// The folder goes on its own line below the label, so a long path does not run into the name.
inline std::string SkillDeletedText(const std::string& label, const std::string& folder) {
    return "Deleted Skill: " + label + "\n" + folder;
}
