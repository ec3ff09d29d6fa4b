#pragma once

// The window's project, Skills and sidebar menus as plain lists of entries
// (label, id, enabled, checked, submenu), so their labels, order and
// enabling are decided without a window. The window turns a list into a
// wxMenu and dispatches the chosen entry.

#include <string>
#include <vector>

#include "projects/project_manager.h"

enum class MenuAction {
    None,
    Command,  // the entry's id is a window command (8100-8117)
    RenameChat,
    PinChats,
    UnpinChats,
    MoveChatsToProject,  // argument: project id ("" for no project)
    ArchiveChats,
    RestoreChats,
    DeleteChats,
    AttachToProject,
    OpenProjectFolder,
    OpenProjectMd,
    OpenProjectSources,
    OpenProjectWorkflows,
    DeleteProject,
};

struct MenuEntry {
    enum class Kind { Item, Separator, Submenu };
    Kind kind = Kind::Item;
    std::string label;
    int id = 0;  // 0: the toolkit picks one
    bool enabled = true;
    bool checked = false;
    MenuAction action = MenuAction::None;
    std::string argument;
    std::vector<MenuEntry> submenu;
};

namespace menu_ids {
constexpr int kNewProject = 8100;
constexpr int kAttachProject = 8101;
constexpr int kOpenProjectFolder = 8102;
constexpr int kOpenProjectsFolder = 8103;
constexpr int kOpenProjectMd = 8104;
constexpr int kAddSourceFiles = 8105;
constexpr int kOpenSourcesFolder = 8106;
constexpr int kNewWorkflow = 8107;
constexpr int kNewWorkflowWithScript = 8108;
constexpr int kOpenWorkflow = 8109;
constexpr int kOpenWorkflowsFolder = 8110;
constexpr int kClearProject = 8111;
constexpr int kDeleteProject = 8112;
constexpr int kNewSkill = 8113;
constexpr int kImportSkill = 8114;
constexpr int kExportSkill = 8115;
constexpr int kOpenSkill = 8116;
constexpr int kOpenSkillsFolder = 8117;
constexpr int kStandardDelete = 5038;  // the toolkit's wxID_DELETE
}  // namespace menu_ids

std::vector<MenuEntry> BuildProjectMenuModel(bool projectAttached);
std::vector<MenuEntry> BuildSkillsMenuModel();

struct ChatMenuInput {
    size_t selected = 0;
    bool allPinned = false;
    bool archiveView = false;
    bool busy = false;
    std::vector<ProjectInfo> projects;  // in any order; the menu sorts them
};
std::vector<MenuEntry> BuildChatContextMenuModel(const ChatMenuInput& input);

struct ProjectHeaderMenuInput {
    std::string projectName;
    bool attachedToThisProject = false;
    bool busy = false;
};
std::vector<MenuEntry> BuildProjectHeaderMenuModel(const ProjectHeaderMenuInput& input);

// By name, byte-wise after lower-casing ASCII letters.
void SortProjectsForMenu(std::vector<ProjectInfo>& projects);

// Looks an entry up by id, in submenus too; nullptr when absent.
const MenuEntry* FindMenuEntry(const std::vector<MenuEntry>& entries, int id);
