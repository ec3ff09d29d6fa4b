// The four menus as entry lists.

#include "frame/menu_model.h"

#include <algorithm>

#include "app/path_helpers.h"

namespace {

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

MenuEntry ChatItem(const std::string& label, MenuAction action, bool enabled, int id = 0) {
    MenuEntry entry = Item(label, id, action);
    entry.enabled = enabled;
    return entry;
}

std::string Counted(size_t n, const std::string& one, const std::string& manyBefore,
                    const std::string& manyAfter) {
    return n == 1 ? one : manyBefore + std::to_string(n) + manyAfter;
}

}  // namespace

std::vector<MenuEntry> BuildProjectMenuModel(bool projectAttached) {
    using namespace menu_ids;
    if (!projectAttached) {
        return {Item("New Project...", kNewProject),
                Item("Load / Attach Project to Current Chat...", kAttachProject),
                Item("Open Projects Folder", kOpenProjectsFolder)};
    }
    return {Item("Open Project Folder", kOpenProjectFolder),
            Item("Open PROJECT.md", kOpenProjectMd),
            Separator(),
            Item("Add Source Files...", kAddSourceFiles),
            Item("Open Sources Folder", kOpenSourcesFolder),
            Separator(),
            Item("New Workflow...", kNewWorkflow),
            Item("Open a Workflow...", kOpenWorkflow),
            Item("Open Workflows Folder", kOpenWorkflowsFolder),
            Separator(),
            Item("Switch Project...", kAttachProject),
            Item("Clear from This Chat", kClearProject)};
}

std::vector<MenuEntry> BuildSkillsMenuModel() {
    using namespace menu_ids;
    return {Item("New Skill...", kNewSkill),
            Item("Import a Skill...", kImportSkill),
            Separator(),
            Item("Open a Skill...", kOpenSkill),
            Item("Export a Skill...", kExportSkill),
            Item("Open Skills Folder", kOpenSkillsFolder)};
}

void SortProjectsForMenu(std::vector<ProjectInfo>& projects) {
    std::stable_sort(projects.begin(), projects.end(), [](const ProjectInfo& a, const ProjectInfo& b) {
        return ToLowerCopy(a.name) < ToLowerCopy(b.name);
    });
}

std::vector<MenuEntry> BuildChatContextMenuModel(const ChatMenuInput& input) {
    const size_t n = input.selected;
    const bool enabled = !input.busy;
    std::vector<MenuEntry> menu;
    if (n == 0) return menu;
    if (n == 1) menu.push_back(ChatItem("Rename conversation...", MenuAction::RenameChat, enabled));
    if (input.allPinned)
        menu.push_back(ChatItem(Counted(n, "Unpin conversation", "Unpin ", " conversations"),
                                MenuAction::UnpinChats, enabled));
    else
        menu.push_back(ChatItem(Counted(n, "Pin conversation", "Pin ", " conversations"),
                                MenuAction::PinChats, enabled));
    menu.push_back(Separator());

    MenuEntry move;
    move.kind = MenuEntry::Kind::Submenu;
    move.label = Counted(n, "Move to project", "Move ", " chats to project");
    move.enabled = enabled;
    move.submenu.push_back(ChatItem("(No project)", MenuAction::MoveChatsToProject, enabled));
    move.submenu.push_back(Separator());
    std::vector<ProjectInfo> projects = input.projects;
    SortProjectsForMenu(projects);
    if (projects.empty()) {
        move.submenu.push_back(
            ChatItem("(no projects yet - create one from the project strip)", MenuAction::None, false));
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
        menu.push_back(ChatItem(Counted(n, "Restore conversation", "Restore ", " conversations"),
                                MenuAction::RestoreChats, enabled));
    else
        menu.push_back(ChatItem(Counted(n, "Archive conversation", "Archive ", " conversations"),
                                MenuAction::ArchiveChats, enabled));
    menu.push_back(ChatItem(Counted(n, "Delete conversation", "Delete ", " conversations"),
                            MenuAction::DeleteChats, enabled, menu_ids::kStandardDelete));
    return menu;
}

std::vector<MenuEntry> BuildProjectHeaderMenuModel(const ProjectHeaderMenuInput& input) {
    std::vector<MenuEntry> menu;
    if (!input.attachedToThisProject) {
        menu.push_back(
            ChatItem("Attach this chat to " + input.projectName, MenuAction::AttachToProject, !input.busy));
        menu.push_back(Separator());
    }
    menu.push_back(ChatItem("Open Project Folder", MenuAction::OpenProjectFolder, true));
    menu.push_back(ChatItem("Open PROJECT.md", MenuAction::OpenProjectMd, true));
    menu.push_back(ChatItem("Open Project Sources Folder", MenuAction::OpenProjectSources, true));
    menu.push_back(ChatItem("Open Project Workflows Folder", MenuAction::OpenProjectWorkflows, true));
    menu.push_back(Separator());
    menu.push_back(ChatItem("Delete Project...", MenuAction::DeleteProject, !input.busy));
    return menu;
}

const MenuEntry* FindMenuEntry(const std::vector<MenuEntry>& entries, int id) {
    for (const MenuEntry& entry : entries) {
        if (entry.kind == MenuEntry::Kind::Item && entry.id == id) return &entry;
        if (entry.kind == MenuEntry::Kind::Submenu)
            if (const MenuEntry* found = FindMenuEntry(entry.submenu, id)) return found;
    }
    return nullptr;
}
