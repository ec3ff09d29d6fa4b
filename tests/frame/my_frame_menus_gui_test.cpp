// The project strip, the Skills and project menus and the Skill commands in
// a real window.

#include <gtest/gtest.h>

#include <unistd.h>

#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "library/conversation_sidebar.h"
#include "conversation/chat_history.h"
#include "frame/conversation_controller.h"
#include "frame/my_frame.h"
#include "frame/project_menus.h"
#include "projects/project_manager.h"
#include "projects/ui/project_status_strip.h"
#include "session/chat_session.h"
#include "session/skill_draft_turn.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"

using cvtest::FrameWindowTest;

namespace {

struct MenuLines {
    std::vector<std::string> lines;
};

std::vector<std::string> Lines(wxMenu& menu) {
    std::vector<std::string> out;
    for (wxMenuItem* item : menu.GetMenuItems()) {
        if (item->IsSeparator()) {
            out.push_back("-");
            continue;
        }
        out.push_back(item->GetItemLabelText().utf8_string() + "|" + std::to_string(item->GetId()) +
                      (item->IsEnabled() ? "" : "|d"));
    }
    return out;
}

class MenusWindowTest : public FrameWindowTest {
protected:
    void Command(MyFrame* frame, int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(event);
    }
    // A reply to the Skill list that deletes row `row` through the dialog's
    // delete command, keeps its result and then cancels the list.
    void ReplyDeletingRow(int row) {
        m_ui.ReplyChoice([this, row](const UiChoiceRequest& request) {
            m_deleteResults.push_back(request.onDelete(row, request.choices[row], nullptr));
            return -1;
        });
    }
    std::vector<bool> m_deleteResults;
};

TEST_F(MenusWindowTest, StripOpensTheSkillsAndProjectMenus) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "ok"});
    ASSERT_NE(frame, nullptr);
    ProjectStatusStrip* strip = frame->Menus()->ProjectStrip();
    ASSERT_NE(strip, nullptr);
    EXPECT_FALSE(strip->SummaryLabel()->IsShown());
    EXPECT_EQ(strip->SkillsLabel()->GetLabel().utf8_string(), "[ Skills \xE2\x96\xBE ]");

    std::vector<std::string> shown;
    wxWindow* anchorSeen = nullptr;
    frame->Menus()->SetMenuPopupHook([&](wxMenu& menu, wxWindow* anchor) {
        shown = Lines(menu);
        anchorSeen = anchor;
    });
    wxMouseEvent click(wxEVT_LEFT_UP);
    click.SetEventObject(strip->SkillsLabel());
    strip->SkillsLabel()->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(anchorSeen, strip->SkillsLabel());
    EXPECT_EQ(shown, (std::vector<std::string>{"New Skill...|8113", "Import a Skill...|8114", "-",
                                               "Open a Skill...|8116", "Export a Skill...|8115",
                                               "Open Skills Folder|8117"}));

    // A right click on the empty part of the bar opens the project menu.
    wxMouseEvent right(wxEVT_RIGHT_UP);
    right.SetEventObject(strip->Panel());
    strip->Panel()->GetEventHandler()->ProcessEvent(right);
    EXPECT_EQ(anchorSeen, strip->ProjectLabel());
    EXPECT_EQ(shown, (std::vector<std::string>{"New Project...|8100",
                                               "Load / Attach Project to Current Chat...|8101",
                                               "Open Projects Folder|8103"}));

    // Attach through the sidebar's project header menu; the strip and the
    // project menu follow.
    ProjectInfo alpha;
    std::string error;
    ASSERT_TRUE(ProjectManager::CreateProject("Alpha", alpha, error)) << error;
    cvtest::WriteFile(alpha.rootPath + "/Sources/a.txt", "a");
    wxMenu* headerMenu = nullptr;
    frame->Menus()->SetMenuPopupHook([&](wxMenu& menu, wxWindow*) {
        shown = Lines(menu);
        wxMenuItem* attach = menu.FindItemByPosition(0);
        wxCommandEvent event(wxEVT_MENU, attach->GetId());
        menu.ProcessEvent(event);
        headerMenu = &menu;
    });
    frame->Menus()->ShowSidebarProjectHeaderContextMenu("alpha", nullptr);
    ASSERT_NE(headerMenu, nullptr);
    EXPECT_EQ(shown.front().substr(0, 26), "Attach this chat to Alpha|");
    EXPECT_EQ(frame->Session().History()->GetProjectId(), "alpha");
    EXPECT_TRUE(strip->SummaryLabel()->IsShown());
    EXPECT_EQ(strip->SummaryLabel()->GetLabel().utf8_string(),
              "Project: Alpha \xC2\xB7 1 source \xC2\xB7 0 workflows");
    EXPECT_NE(Transcript().find("Attached this chat to project: Alpha"), std::string::npos);

    frame->Menus()->SetMenuPopupHook([&](wxMenu& menu, wxWindow*) { shown = Lines(menu); });
    frame->Menus()->ShowSidebarProjectHeaderContextMenu("alpha", nullptr);
    EXPECT_EQ(shown.front().substr(0, 20), "Open Project Folder|");  // no attach item, no leading separator
    frame->Menus()->BuildProjectMenu(nullptr);
    EXPECT_EQ(shown.size(), 12u);
    EXPECT_EQ(shown.back(), "Clear from This Chat|8111");

    Command(frame, 8102);
    ASSERT_FALSE(m_ui.opened.empty());
    EXPECT_EQ(m_ui.opened.back(), alpha.rootPath);
    Command(frame, 8111);
    EXPECT_TRUE(frame->Session().History()->GetProjectId().empty());
    EXPECT_FALSE(strip->SummaryLabel()->IsShown());
    Command(frame, 8104);
    EXPECT_EQ(m_ui.MessageLines().back(), "Projects: No project is attached to the current chat.");
}

TEST_F(MenusWindowTest, NewSkillOpenAndDeleteWithTheLinkGuard) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "ok"});
    ASSERT_NE(frame, nullptr);
    m_ui.ReplyText("Weekly Report");
    Command(frame, 8113);
    const std::string skills = GetUserRootDir() + "/Skills";
    const std::string created = skills + "/weekly-report/SKILL.md";
    EXPECT_TRUE(cvtest::Exists(created));
    EXPECT_EQ(m_ui.prompts.back().caption, "New Skill");
    EXPECT_NE(Transcript().find("Created Skill:"), std::string::npos);
    EXPECT_NE(Transcript().find(created), std::string::npos);
    EXPECT_NE(Transcript().find("say `draft this Skill` and I\xE2\x80\x99ll write the Skill files."),
              std::string::npos);
    const SkillDesignSession& design = frame->Session().SkillDraft().Design();
    EXPECT_TRUE(design.Active());
    EXPECT_EQ(design.SkillMdPath(), created);

    // A Skill that is a link to a folder outside: listed, never deleted.
    cvtest::TempDir outside;
    cvtest::WriteFile(outside.Sub("SKILL.md"), "---\nname: outer\ndescription: Lives elsewhere.\n---\n");
    cvtest::WriteFile(outside.Sub("keep.txt"), "keep");
    ASSERT_EQ(::symlink(outside.Path().c_str(), (skills + "/aaa-linked").c_str()), 0);

    ReplyDeletingRow(0);  // sorted: aaa-linked first
    Command(frame, 8116);
    ASSERT_EQ(m_ui.choices.size(), 1u);
    const UiChoiceRequest& listed = m_ui.choices[0].request;
    EXPECT_EQ(listed.caption, "Open Skill");
    EXPECT_EQ(listed.choices, (std::vector<std::string>{"aaa-linked", "weekly-report"}));
    EXPECT_EQ(listed.details[0], "Lives elsewhere.");
    ASSERT_EQ(m_deleteResults.size(), 1u);
    EXPECT_FALSE(m_deleteResults[0]);
    EXPECT_EQ(m_ui.MessageLines().back(),
              "Delete Skill: Refusing to delete a path outside the Corvantis Skills folder.");
    EXPECT_EQ(cvtest::ReadFile(outside.Sub("keep.txt")), "keep");
    EXPECT_TRUE(cvtest::Exists(outside.Sub("SKILL.md")));

    // Deleting the Skill being designed ends the session.
    ReplyDeletingRow(1);
    m_ui.ReplyMessage(wxYES);
    Command(frame, 8116);
    ASSERT_EQ(m_deleteResults.size(), 2u);
    EXPECT_TRUE(m_deleteResults[1]);
    EXPECT_FALSE(cvtest::Exists(skills + "/weekly-report"));
    EXPECT_FALSE(design.Active());
    EXPECT_NE(Transcript().find("Deleted Skill: weekly-report"), std::string::npos);

    // Export suggests "<folder>-skill.zip" and reports the archive.
    ::unlink((skills + "/aaa-linked").c_str());
    cvtest::WriteFile(skills + "/report-writer/SKILL.md", "---\nname: report-writer\n---\n");
    cvtest::TempDir out;
    m_ui.ReplyChoice(0);
    m_ui.ReplySaveFile(out.Sub("r.zip"));
    Command(frame, 8115);
    ASSERT_FALSE(m_ui.pickers.empty());
    EXPECT_EQ(m_ui.pickers.back().suggestedName, "report-writer-skill.zip");
    EXPECT_TRUE(cvtest::Exists(out.Sub("r.zip")));
    EXPECT_NE(Transcript().find("Exported Skill report-writer to:"), std::string::npos);

    // Import: a README is refused; the archive lands under a new name.
    m_ui.ReplyOpenFile(out.Sub("README.md"));
    Command(frame, 8114);
    EXPECT_EQ(m_ui.MessageLines().back(),
              "Import Skill: Pick the Skill's SKILL.md contract file, or a Skill .zip archive.");
    m_ui.ReplyOpenFile(out.Sub("r.zip"));
    m_ui.ReplyMessage(wxYES);
    Command(frame, 8114);
    EXPECT_NE(
        m_ui.messages.back().text.find("already exists, so this one will be imported as report-writer-2."),
        std::string::npos);
    EXPECT_TRUE(cvtest::Exists(skills + "/report-writer-2/SKILL.md"));
    EXPECT_NE(Transcript().find("Imported Skill:"), std::string::npos);
    EXPECT_NE(Transcript().find(skills + "/report-writer-2/SKILL.md"), std::string::npos);
}

// A new chat ends an open design with its notice; opening another
// conversation ends it silently. The starter stays either way.
TEST_F(MenusWindowTest, ANewChatOrAnotherConversationEndsTheDesign) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "ok"});
    ASSERT_NE(frame, nullptr);
    const SkillDesignSession& design = frame->Session().SkillDraft().Design();
    const std::string notice = "Skill design session cancelled because a new chat was started.";
    cvtest::ClickButton(frame->ButtonSet().newChat);
    EXPECT_EQ(Transcript().find(notice), std::string::npos);  // no design was open

    m_ui.ReplyText("Weekly Report");
    Command(frame, 8113);
    ASSERT_TRUE(design.Active());
    cvtest::ClickButton(frame->ButtonSet().newChat);
    EXPECT_FALSE(design.Active());
    EXPECT_NE(Transcript().find(notice), std::string::npos);
    const std::string skills = GetUserRootDir() + "/Skills";
    EXPECT_TRUE(cvtest::Exists(skills + "/weekly-report/SKILL.md"));

    ChatHistory other;
    other.AppendUserMessage("an older question", "", {});
    const std::string path = JoinPath(GetConversationsDir(), "chat_other.json");
    ASSERT_TRUE(other.Save(path, {}, true));
    m_ui.ReplyText("Second");
    Command(frame, 8113);
    ASSERT_TRUE(design.Active());
    ASSERT_TRUE(frame->Conversations()->LoadConversation(path));
    EXPECT_FALSE(design.Active());
    EXPECT_EQ(Transcript().find(notice), std::string::npos);
    EXPECT_TRUE(cvtest::Exists(skills + "/second/SKILL.md"));
}

TEST_F(MenusWindowTest, ChatMenuPinsAndArchivesAcrossFiles) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "ok"});
    ASSERT_NE(frame, nullptr);
    std::vector<std::string> paths;
    for (const char* name : {"chat_one.json", "chat_two.json"}) {
        ChatHistory history;
        history.AppendUserMessage(std::string("question ") + name, "", {});
        paths.push_back(JoinPath(GetConversationsDir(), name));
        ASSERT_TRUE(history.Save(paths.back(), {}, true));
    }
    frame->Menus()->Sidebar()->Refresh("");

    std::vector<std::string> shown;
    std::string choose;
    frame->Menus()->SetMenuPopupHook([&](wxMenu& menu, wxWindow*) {
        shown = Lines(menu);
        if (choose.empty()) return;
        const int id = menu.FindItem(wxString::FromUTF8(choose));
        ASSERT_NE(id, wxNOT_FOUND) << choose;
        wxCommandEvent event(wxEVT_MENU, id);
        menu.ProcessEvent(event);
    });
    choose = "Pin 2 conversations";
    frame->Menus()->ShowSidebarChatContextMenu(paths, nullptr);
    ASSERT_EQ(shown.size(), 6u);
    EXPECT_EQ(shown[2].substr(0, 24), "Move 2 chats to project|");
    EXPECT_EQ(shown[5], "Delete 2 conversations|5038");
    for (const std::string& path : paths) {
        ChatHistory loaded;
        std::vector<std::string> models;
        ASSERT_TRUE(loaded.LoadFromFile(path, models));
        EXPECT_TRUE(loaded.IsPinned()) << path;
    }
    choose = "Archive 2 conversations";
    frame->Menus()->ShowSidebarChatContextMenu(paths, nullptr);
    EXPECT_EQ(shown[0].substr(0, 22), "Unpin 2 conversations|");
    ChatHistory loaded;
    std::vector<std::string> models;
    ASSERT_TRUE(loaded.LoadFromFile(paths[1], models));
    EXPECT_TRUE(loaded.IsArchived());

    // Moving both chats into a project rewrites both files; the second move
    // finds them there already and says so.
    ProjectInfo alpha;
    std::string error;
    ASSERT_TRUE(ProjectManager::CreateProject("Alpha", alpha, error));
    choose = "Alpha";
    frame->Menus()->ShowSidebarChatContextMenu(paths, nullptr);
    ASSERT_TRUE(loaded.LoadFromFile(paths[0], models));
    EXPECT_EQ(loaded.GetProjectId(), "alpha");
    EXPECT_EQ(loaded.GetProjectRoot(), alpha.rootPath);
    frame->Menus()->ShowSidebarChatContextMenu(paths, nullptr);
    EXPECT_EQ(m_ui.MessageLines().back(),
              "Move to Project: No chats were moved. 2 chats were already at the destination or unreadable.");

    // The header button hides and shows the sidebar.
    ASSERT_TRUE(frame->Menus()->Sidebar()->m_root->IsShown());
    wxCommandEvent toggle(wxEVT_BUTTON, frame->ButtonSet().sidebarToggle->GetId());
    toggle.SetEventObject(frame->ButtonSet().sidebarToggle);
    frame->ButtonSet().sidebarToggle->GetEventHandler()->ProcessEvent(toggle);
    EXPECT_FALSE(frame->Menus()->Sidebar()->m_root->IsShown());
    frame->ButtonSet().sidebarToggle->GetEventHandler()->ProcessEvent(toggle);
    EXPECT_TRUE(frame->Menus()->Sidebar()->m_root->IsShown());
}

}  // namespace
