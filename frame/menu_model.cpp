// The four menus as entry lists.

#include "frame/menu_model.h"

#include <algorithm>

#include "app/path_helpers.h"
#include "frame/project_menu_texts.h"

namespace {

// Builds the project, Skills, chat and project-header menus as plain MenuEntry lists, without
// toolkit calls. Project and Skills entries carry a command id under the Command action, while
// sidebar entries name their own action and may add an argument. The builders depend only on their
// arguments, so a list must be built again after the attachment, selection or busy state changes.
// FindMenuEntry searches a finished list by id.
MenuEntry Item(const std::string& label, int id, MenuAction action = MenuAction::Command) {
    MenuEntry entry;
    entry.label = label;
    entry.id = id;
    entry.action = action;
    return entry;
}

MenuEntry Separator() {
    MenuEntry entry;
    entry.kind = MenuEntry::Kind::Separator;
    return entry;
}

// The id defaults to 0 because these entries are told apart by action and argument; only the
// Delete chats entry passes a fixed one.
MenuEntry ChatItem(const std::string& label, MenuAction action, bool enabled, int id = 0) {
    MenuEntry entry = Item(label, id, action);
    entry.enabled = enabled;
    return entry;
}

}  // namespace

std::vector<MenuEntry> BuildProjectMenuModel(bool projectAttached) {
    using namespace menu_ids;
    if (!projectAttached) {
        return {Item(kNewProjectMenuLabel, kNewProject), Item(kAttachProjectMenuLabel, kAttachProject),
                Item(kOpenProjectsFolderMenuLabel, kOpenProjectsFolder)};
    }
    // Switching reuses the attach command's id, 8101, under another label, so a change to how that
    // command is handled affects both forms of the menu.
    return {Item(kOpenProjectFolderMenuLabel, kOpenProjectFolder),
            Item(kOpenProjectMdMenuLabel, kOpenProjectMd),
            Separator(),
            Item(kAddSourceFilesMenuLabel, kAddSourceFiles),
            Item(kOpenSourcesFolderMenuLabel, kOpenSourcesFolder),
            Separator(),
            Item(kNewWorkflowMenuLabel, kNewWorkflow),
            Item(kOpenWorkflowMenuLabel, kOpenWorkflow),
            Item(kOpenWorkflowsFolderMenuLabel, kOpenWorkflowsFolder),
            Separator(),
            Item(kSwitchProjectMenuLabel, kAttachProject),
            Item(kClearProjectMenuLabel, kClearProject)};
}

std::vector<MenuEntry> BuildSkillsMenuModel() {
    using namespace menu_ids;
    return {Item(kNewSkillMenuLabel, kNewSkill),
            Item(kImportSkillMenuLabel, kImportSkill),
            Separator(),
            Item(kOpenSkillMenuLabel, kOpenSkill),
            Item(kExportSkillMenuLabel, kExportSkill),
            Item(kOpenSkillsFolderMenuLabel, kOpenSkillsFolder)};
}

void SortProjectsForMenu(std::vector<ProjectInfo>& projects) {
    // The stable sort keeps the given order for names that differ only in case: Beta, alpha, beta
    // becomes alpha, Beta, beta.
    std::stable_sort(projects.begin(), projects.end(), [](const ProjectInfo& a, const ProjectInfo& b) {
        return ToLowerCopy(a.name) < ToLowerCopy(b.name);
    });
}

// Renaming needs exactly one chat; the other entries act on the whole selection, and no selection
// gives an empty list. Three chats, not all pinned, outside the archive give Pin, a separator,
// Move, a separator, Archive and Delete: six entries, against seven for one chat.
std::vector<MenuEntry> BuildChatContextMenuModel(const ChatMenuInput& input) {
    const size_t n = input.selected;
    const bool enabled = !input.busy;
    std::vector<MenuEntry> menu;
    if (n == 0) return menu;
    if (n == 1) menu.push_back(ChatItem(kRenameChatMenuLabel, MenuAction::RenameChat, enabled));
    if (input.allPinned)
        menu.push_back(ChatItem(UnpinChatsMenuLabel(n), MenuAction::UnpinChats, enabled));
    else
        menu.push_back(ChatItem(PinChatsMenuLabel(n), MenuAction::PinChats, enabled));
    menu.push_back(Separator());

    MenuEntry move;
    move.kind = MenuEntry::Kind::Submenu;
    move.label = MoveChatsMenuLabel(n);
    move.enabled = enabled;
    // Its argument stays empty, which is how the move action spells no project.
    move.submenu.push_back(ChatItem(kNoProjectMenuLabel, MenuAction::MoveChatsToProject, enabled));
    move.submenu.push_back(Separator());
    std::vector<ProjectInfo> projects = input.projects;
    SortProjectsForMenu(projects);
    if (projects.empty()) {
        // Keeps the submenu from ending at a separator; disabled and without an action, it cannot
        // be chosen.
        move.submenu.push_back(ChatItem(kNoProjectsYetMenuLabel, MenuAction::None, false));
    } else {
        for (const ProjectInfo& project : projects) {
            MenuEntry item = ChatItem(project.name, MenuAction::MoveChatsToProject, enabled);
            item.argument = project.id;
            move.submenu.push_back(item);
        }
    }
    menu.push_back(move);
    menu.push_back(Separator());

    if (input.archiveView)
        menu.push_back(ChatItem(RestoreChatsMenuLabel(n), MenuAction::RestoreChats, enabled));
    else
        menu.push_back(ChatItem(ArchiveChatsMenuLabel(n), MenuAction::ArchiveChats, enabled));
    menu.push_back(
        ChatItem(DeleteChatsMenuLabel(n), MenuAction::DeleteChats, enabled, menu_ids::kStandardDelete));
    return menu;
}

// Busy disables attaching and deleting; the four opening entries stay enabled regardless.
std::vector<MenuEntry> BuildProjectHeaderMenuModel(const ProjectHeaderMenuInput& input) {
    std::vector<MenuEntry> menu;
    if (!input.attachedToThisProject) {
        menu.push_back(ChatItem(AttachChatToProjectMenuLabel(input.projectName), MenuAction::AttachToProject,
                                !input.busy));
        menu.push_back(Separator());
    }
    menu.push_back(ChatItem(kOpenProjectFolderMenuLabel, MenuAction::OpenProjectFolder, true));
    menu.push_back(ChatItem(kOpenProjectMdMenuLabel, MenuAction::OpenProjectMd, true));
    menu.push_back(ChatItem(kOpenProjectSourcesFolderMenuLabel, MenuAction::OpenProjectSources, true));
    menu.push_back(ChatItem(kOpenProjectWorkflowsFolderMenuLabel, MenuAction::OpenProjectWorkflows, true));
    menu.push_back(Separator());
    menu.push_back(ChatItem(kDeleteProjectMenuLabel, MenuAction::DeleteProject, !input.busy));
    return menu;
}

// Searches depth first in menu order, so the first match wins. Id 0 is shared by many entries and
// cannot identify one. The result points into `entries` and is valid only while that list lives
// unchanged.
const MenuEntry* FindMenuEntry(const std::vector<MenuEntry>& entries, int id) {
    for (const MenuEntry& entry : entries) {
        if (entry.kind == MenuEntry::Kind::Item && entry.id == id) return &entry;
        if (entry.kind == MenuEntry::Kind::Submenu)
            if (const MenuEntry* found = FindMenuEntry(entry.submenu, id)) return found;
    }
    return nullptr;
}
