// The project, Skills and sidebar menus: labels, order, ids, enabling.

#include <gtest/gtest.h>

#include "frame/menu_model.h"

namespace {

// One line per entry: "label|id|e" ("d" when disabled), "-" for a
// separator, "label>" then indented lines for a submenu.
std::vector<std::string> Flatten(const std::vector<MenuEntry>& entries, const std::string& indent = "") {
    // Lines come out in menu order, with a submenu's own lines directly under its heading, so
    // comparing the whole vector pins both order and nesting. An empty menu gives an empty vector.
    std::vector<std::string> out;
    for (const MenuEntry& entry : entries) {
        if (entry.kind == MenuEntry::Kind::Separator) {
            out.push_back(indent + "-");
        } else if (entry.kind == MenuEntry::Kind::Submenu) {
            // The id of the submenu heading is left out, and its state is written just when
            // disabled: an enabled one reads "Move to project>", a disabled one "Move to
            // project>|d".
            out.push_back(indent + entry.label + ">" + (entry.enabled ? "" : "|d"));
            // The recursion has already put two more spaces in front of these lines, so they are
            // appended unchanged.
            for (const std::string& line : Flatten(entry.submenu, indent + "  ")) out.push_back(line);
        } else {
            // The id is printed even when it is 0, so the expectations also pin which entries have
            // a fixed number, as 5038 on the delete entry, and which have none.
            out.push_back(indent + entry.label + "|" + std::to_string(entry.id) +
                          (entry.enabled ? "|e" : "|d"));
        }
    }
    return out;
}

// The fields are filled by position, so the order of ProjectInfo's members matters here. The
// folder is made from the name, "/p/Alpha" for "Alpha", and the last two fields stay empty.
ProjectInfo Project(const std::string& id, const std::string& name) {
    return {id, name, "/p/" + name, "", ""};
}

// The flag says whether the chat has a project attached. Id 8101 is in both project menus under
// two labels, "Load / Attach Project to Current Chat..." without a project and "Switch Project..."
// with one.
TEST(MenuModel, ProjectAndSkillsMenus) {
    EXPECT_EQ(
        Flatten(BuildProjectMenuModel(false)),
        (std::vector<std::string>{"New Project...|8100|e", "Load / Attach Project to Current Chat...|8101|e",
                                  "Open Projects Folder|8103|e"}));
    EXPECT_EQ(
        Flatten(BuildProjectMenuModel(true)),
        (std::vector<std::string>{
            "Open Project Folder|8102|e", "Open PROJECT.md|8104|e", "-", "Add Source Files...|8105|e",
            "Open Sources Folder|8106|e", "-", "New Workflow...|8107|e", "Open a Workflow...|8109|e",
            "Open Workflows Folder|8110|e", "-", "Switch Project...|8101|e", "Clear from This Chat|8111|e"}));
    // 8108 and 8112 are missing from both lists above, and looking them up must give null in
    // either state of the menu.
    for (bool attached : {false, true}) {
        EXPECT_EQ(FindMenuEntry(BuildProjectMenuModel(attached), 8108), nullptr);
        EXPECT_EQ(FindMenuEntry(BuildProjectMenuModel(attached), 8112), nullptr);
    }
    EXPECT_EQ(Flatten(BuildSkillsMenuModel()),
              (std::vector<std::string>{"New Skill...|8113|e", "Import a Skill...|8114|e", "-",
                                        "Open a Skill...|8116|e", "Export a Skill...|8115|e",
                                        "Open Skills Folder|8117|e"}));
}

// Renaming is offered for a single chat and left out for two or more, which moves the later
// entries up by one. The count goes into the labels from two upwards: "Pin conversation" for 1,
// "Pin 3 conversations" for 3.
TEST(MenuModel, ChatMenuSingularPluralAndStates) {
    struct Case {
        size_t n;
        bool allPinned, archive, busy;
        std::vector<std::string> expected;
    };
    // Handed over as beta, Alpha, alpha2, while the expected lists read Alpha, alpha2, beta: the
    // menu has to order the projects itself.
    const std::vector<ProjectInfo> projects = {Project("b", "beta"), Project("a", "Alpha"),
                                               Project("a2", "alpha2")};
    // allPinned turns Pin into Unpin, and archive turns Archive into Restore. In the last case
    // busy disables the submenu heading and its items as well as the top entries, yet the same
    // entries stay listed.
    const std::vector<Case> cases = {
        {1,
         false,
         false,
         false,
         {"Rename conversation...|0|e", "Pin conversation|0|e", "-", "Move to project>", "  (No project)|0|e",
          "  -", "  Alpha|0|e", "  alpha2|0|e", "  beta|0|e", "-", "Archive conversation|0|e",
          "Delete conversation|5038|e"}},
        {3,
         false,
         false,
         false,
         {"Pin 3 conversations|0|e", "-", "Move 3 chats to project>", "  (No project)|0|e", "  -",
          "  Alpha|0|e", "  alpha2|0|e", "  beta|0|e", "-", "Archive 3 conversations|0|e",
          "Delete 3 conversations|5038|e"}},
        {2,
         true,
         true,
         false,
         {"Unpin 2 conversations|0|e", "-", "Move 2 chats to project>", "  (No project)|0|e", "  -",
          "  Alpha|0|e", "  alpha2|0|e", "  beta|0|e", "-", "Restore 2 conversations|0|e",
          "Delete 2 conversations|5038|e"}},
        {1,
         true,
         true,
         true,
         {"Rename conversation...|0|d", "Unpin conversation|0|d", "-", "Move to project>|d",
          "  (No project)|0|d", "  -", "  Alpha|0|d", "  alpha2|0|d", "  beta|0|d", "-",
          "Restore conversation|0|d", "Delete conversation|5038|d"}},
    };
    // A failing case is named by its four inputs run together: 2110 means two chats, all pinned,
    // in the archive, not busy.
    for (const Case& c : cases) {
        ChatMenuInput input{c.n, c.allPinned, c.archive, c.busy, projects};
        EXPECT_EQ(Flatten(BuildChatContextMenuModel(input)), c.expected)
            << c.n << c.allPinned << c.archive << c.busy;
    }

    // Without projects the submenu stays enabled, and a disabled hint stands where the projects
    // would be. Index 3 is the submenu heading after rename, pin and separator; 4 and 5 are "(No
    // project)" and its separator, so the hint is at 6.
    ChatMenuInput none{1, false, false, false, {}};
    const std::vector<MenuEntry> menu = BuildChatContextMenuModel(none);
    const std::vector<std::string> lines = Flatten(menu);
    EXPECT_EQ(lines[3], "Move to project>");
    EXPECT_EQ(lines[6], "  (no projects yet - create one from the project strip)|0|d");

    // Move items carry their project ids; "(No project)" the empty one.
    ChatMenuInput one{1, false, false, false, {Project("x7", "X")}};
    const MenuEntry& move = BuildChatContextMenuModel(one)[3];
    ASSERT_EQ(move.submenu.size(), 3u);
    EXPECT_EQ(move.submenu[0].argument, "");
    EXPECT_EQ(move.submenu[2].argument, "x7");
    EXPECT_EQ(move.submenu[2].action, MenuAction::MoveChatsToProject);
    EXPECT_TRUE(BuildChatContextMenuModel(ChatMenuInput{}).empty());
}

// The two flags after the name work independently. The first, for a chat already attached, removes
// the attach entry together with its separator. The second disables attaching and deleting but
// leaves the entries that open things enabled.
TEST(MenuModel, ProjectHeaderMenu) {
    EXPECT_EQ(Flatten(BuildProjectHeaderMenuModel({"Alpha", false, false})),
              (std::vector<std::string>{"Attach this chat to Alpha|0|e", "-", "Open Project Folder|0|e",
                                        "Open PROJECT.md|0|e", "Open Project Sources Folder|0|e",
                                        "Open Project Workflows Folder|0|e", "-", "Delete Project...|0|e"}));
    EXPECT_EQ(Flatten(BuildProjectHeaderMenuModel({"Alpha", true, true})),
              (std::vector<std::string>{"Open Project Folder|0|e", "Open PROJECT.md|0|e",
                                        "Open Project Sources Folder|0|e",
                                        "Open Project Workflows Folder|0|e", "-", "Delete Project...|0|d"}));
    // The attach entry is first in the menu when it is there at all, so index 0 is enough to see
    // it disabled rather than removed.
    EXPECT_EQ(Flatten(BuildProjectHeaderMenuModel({"Alpha", false, true}))[0],
              "Attach this chat to Alpha|0|d");
}

}  // namespace
