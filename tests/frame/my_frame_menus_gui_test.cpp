// The project strip, the Skills and project menus and the Skill commands in
// a real window.

#include <gtest/gtest.h>

#include <unistd.h>

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include "app/app_folders.h"
#include "app/my_app.h"
#include "app/path_helpers.h"
#include "library/conversation_sidebar.h"
#include "conversation/attachment_info.h"
#include "conversation/chat_history.h"
#include "frame/conversation_controller.h"
#include "frame/my_frame.h"
#include "frame/project_menus.h"
#include "projects/project_manager.h"
#include "projects/ui/project_attach_dialog.h"
#include "projects/ui/project_controller.h"
#include "projects/ui/project_status_strip.h"
#include "session/chat_session.h"
#include "session/session_busy.h"
#include "session/skill_draft_turn.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/support/python_run.h"
#include "widgets/chat_input_ctrl.h"

using cvtest::FrameWindowTest;

namespace {

struct MenuLines {
    std::vector<std::string> lines;
};

// Flattens a menu into one string per entry, in menu order, so a test can compare the whole menu
// at once. An enabled item becomes "label|id", such as "New Skill...|8113", a disabled one gets
// "|d" on the end, and a separator becomes "-". GetItemLabelText drops mnemonics and accelerators,
// so expected labels are written without them.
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

// Fixture for tests that drive a real window through command ids and events while scripted answers
// stand in for the user. An answer has to be queued on m_ui before the command that opens its
// dialog, because the command runs the dialog before it returns.
class MenusWindowTest : public FrameWindowTest {
protected:
    // ProcessEvent runs the handlers before it returns, so a caller can check the effects on the
    // next line. The event goes straight to the frame, not through a menu item, so an item's
    // enabled state plays no part.
    void Command(MyFrame* frame, int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(event);
    }
    // A reply to the Skill list that deletes row `row` through the dialog's
    // delete command, keeps its result and then cancels the list.
    void ReplyDeletingRow(int row) {
        // `row` is captured by value because the callback runs later, when the list opens and this
        // function has already returned. The row has to exist in the list, since it indexes
        // request.choices.
        m_ui.ReplyChoice([this, row](const UiChoiceRequest& request) {
            m_deleteResults.push_back(request.onDelete(row, request.choices[row], nullptr));
            // A reply is the index of the chosen row, so -1 closes the list without opening a
            // Skill.
            return -1;
        });
    }
    // One entry per deletion tried through ReplyDeletingRow, in order: true when the Skill was
    // deleted, false when the deletion was refused.
    std::vector<bool> m_deleteResults;

    // Answers the next modal dialog, which must be the attach dialog: runs
    // `drive` inside its modal loop once it is on screen; `drive` ends it.
    void ReplyAttachDialog(std::function<void(ProjectAttachDialog&)> drive) {
        // `drive` is copied into both lambdas because they run after this function has returned.
        // What `drive` itself captures by reference has to stay alive until the command that opens
        // the dialog returns.
        m_ui.ReplyModal([drive](wxDialog& dialog) {
            return cvtest::UiRecorder::ShowAndAnswer(dialog, [drive](wxDialog& shown) {
                auto* attach = dynamic_cast<ProjectAttachDialog*>(&shown);
                // A dialog of another type is still closed here, because nothing else would end
                // its modal loop and the test would hang instead of failing.
                if (!attach) {
                    ADD_FAILURE() << "not the attach dialog: " << shown.GetTitle().utf8_string();
                    shown.EndModal(wxID_CANCEL);
                    return;
                }
                // Simulated keys and clicks go through the real display, so the dialog has to be
                // on screen before `drive` sends any.
                cvtest::WaitUntil([&] { return shown.IsShownOnScreen(); });
                cvtest::Settle();
                drive(*attach);
            });
        });
    }
    // Sends a real key stroke, which lands in whichever window has the keyboard focus. Settling
    // afterwards lets the dialog handle the key before the caller reads its state.
    static void Press(int key) {
        wxUIActionSimulator().Char(key);
        cvtest::Settle();
    }
    // Row texts exactly as displayed, so the mark and the "(attached)" suffix of the current
    // project are part of the string.
    static std::vector<std::string> Rows(const ProjectAttachDialog& dialog) {
        std::vector<std::string> rows;
        for (unsigned i = 0; i < dialog.List()->GetCount(); ++i)
            rows.push_back(dialog.List()->GetString(i).utf8_string());
        return rows;
    }
    // Results follow the order of `names`, not the sorted order the dialog shows. A failed
    // creation is recorded as a test failure but still takes up a slot, so indexes keep matching
    // the names.
    std::vector<ProjectInfo> MakeProjects(std::initializer_list<const char*> names) {
        std::vector<ProjectInfo> made;
        for (const char* name : names) {
            ProjectInfo created;
            std::string error;
            EXPECT_TRUE(ProjectManager::CreateProject(name, created, error)) << error;
            made.push_back(created);
        }
        return made;
    }
    // A saved chat, in `project` when its id is not empty.
    static std::string SaveChat(const std::string& name, const ProjectInfo& project) {
        // The history is local and saved straight to disk, so no window holds this chat until a
        // test loads it into one.
        ChatHistory history;
        history.AppendUserMessage("question of " + name, "", {});
        history.AppendAssistantMessage("answer of " + name, "test-model");
        if (!project.id.empty()) history.SetProject(project.id, project.name, project.rootPath);
        const std::string path = JoinPath(GetConversationsDir(), name + ".json");
        EXPECT_TRUE(history.Save(path, {"test-model"}, true));
        return path;
    }
    // Takes the window as an argument so that a test with two windows can send from either.
    // ChangeValue sets the text without a text-changed event; the Enter event then does the
    // sending.
    static void SendIn(MyFrame* frame, const std::string& text) {
        frame->Input()->SetFocus();
        frame->Input()->ChangeValue(wxString::FromUTF8(text));
        wxCommandEvent enter(wxEVT_TEXT_ENTER, frame->Input()->GetId());
        enter.SetEventObject(frame->Input());
        frame->Input()->GetEventHandler()->ProcessEvent(enter);
    }
    // Clicks the window's stop button by event. Callers then wait for SessionBusy::Idle before
    // going on, rather than relying on the reply having ended when this returns.
    static void Stop(MyFrame* frame) {
        wxCommandEvent click(wxEVT_BUTTON, frame->ButtonSet().stop->GetId());
        click.SetEventObject(frame->ButtonSet().stop);
        frame->ButtonSet().stop->GetEventHandler()->ProcessEvent(click);
    }
    // The transcript without the dump's style marks ("[#rrggbb i]" before
    // each line), so a notice of several lines reads as it was written.
    std::string PlainTranscript() const {
        const std::string dump = Transcript();
        std::string text;
        // Walks the dump line by line. For "[#102030 i]One\n[#102030]Two" it yields "One\nTwo". On
        // the last line `end` is the dump's size, so `at` moves past it and the loop stops.
        for (size_t at = 0; at < dump.size();) {
            size_t end = dump.find('\n', at);
            if (end == std::string::npos) end = dump.size();
            std::string line = dump.substr(at, end - at);
            // rfind with position 0 tests only the start of the line, so "[#" further in is left
            // alone. A line that opens with "[#" but has no "]" is kept whole.
            if (line.rfind("[#", 0) == 0 && line.find(']') != std::string::npos)
                line.erase(0, line.find(']') + 1);
            // The newline is added back only where one was found, so a dump without a final
            // newline does not gain one.
            text += line + (end < dump.size() ? "\n" : "");
            at = end + 1;
        }
        return text;
    }
    // A hidden summary label reads as an empty string, so comparing with "" checks that the strip
    // shows no project, whatever text the label still holds.
    static std::string StripText(MyFrame* frame) {
        ProjectStatusStrip* strip = frame->Menus()->ProjectStrip();
        return strip->SummaryLabel()->IsShown() ? strip->SummaryLabel()->GetLabel().utf8_string() : "";
    }
};

// Builds "word0 " to "word99 ", 690 characters in all. The streaming tests hand it out in 100
// pieces with a delay, so that the reply is still running while they try other commands.
std::string SlowReply() {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "word" + std::to_string(i) + " ";
    return text;
}

// Follows one window from no project to attached and back to cleared. Each popup hook stays in
// place until the next SetMenuPopupHook call, so what a click records depends on the hook
// installed last.
TEST_F(MenusWindowTest, StripOpensTheSkillsAndProjectMenus) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "ok"});
    ASSERT_NE(frame, nullptr);
    ProjectStatusStrip* strip = frame->Menus()->ProjectStrip();
    ASSERT_NE(strip, nullptr);
    EXPECT_FALSE(strip->SummaryLabel()->IsShown());
    EXPECT_EQ(strip->SkillsLabel()->GetLabel().utf8_string(), "[ Skills \xE2\x96\xBE ]");

    std::vector<std::string> shown;
    wxWindow* anchorSeen = nullptr;
    // The hook receives the finished menu and the window it hangs from, so the test can read the
    // items without a user picking one. It writes to locals by reference, which live as long as
    // the test body.
    frame->Menus()->SetMenuPopupHook([&](wxMenu& menu, wxWindow* anchor) {
        shown = Lines(menu);
        anchorSeen = anchor;
    });
    // The menu opens on the release of the button, so a single LEFT_UP event is enough and no
    // press is sent first.
    wxMouseEvent click(wxEVT_LEFT_UP);
    click.SetEventObject(strip->SkillsLabel());
    strip->SkillsLabel()->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(anchorSeen, strip->SkillsLabel());
    // The match is exact, so it also checks the separator's place and that no item is disabled, as
    // a disabled one would end in "|d".
    EXPECT_EQ(shown, (std::vector<std::string>{"New Skill...|8113", "Import a Skill...|8114", "-",
                                               "Open a Skill...|8116", "Export a Skill...|8115",
                                               "Open Skills Folder|8117"}));

    // A right click on the empty part of the bar opens the project menu.
    wxMouseEvent right(wxEVT_RIGHT_UP);
    right.SetEventObject(strip->Panel());
    strip->Panel()->GetEventHandler()->ProcessEvent(right);
    // The click was on the panel, yet the menu hangs from the project label, so its anchor does
    // not depend on which part of the bar was hit.
    EXPECT_EQ(anchorSeen, strip->ProjectLabel());
    EXPECT_EQ(shown, (std::vector<std::string>{"New Project...|8100",
                                               "Load / Attach Project to Current Chat...|8101",
                                               "Open Projects Folder|8103"}));

    // Attach through the sidebar's project header menu; the strip and the
    // project menu follow.
    ProjectInfo alpha;
    std::string error;
    ASSERT_TRUE(ProjectManager::CreateProject("Alpha", alpha, error)) << error;
    // One file in Sources is what makes the strip say "1 source" below, in the singular, beside "0
    // workflows".
    cvtest::WriteFile(alpha.rootPath + "/Sources/a.txt", "a");
    // Serves only as a sign that the hook ran. It is compared with null and not dereferenced,
    // since the menu need not outlive the popup.
    wxMenu* headerMenu = nullptr;
    frame->Menus()->SetMenuPopupHook([&](wxMenu& menu, wxWindow*) {
        shown = Lines(menu);
        wxMenuItem* attach = menu.FindItemByPosition(0);
        // The id is read from the item instead of being written out as for the fixed commands, and
        // the event is given to the menu itself so that its own handler runs.
        wxCommandEvent event(wxEVT_MENU, attach->GetId());
        menu.ProcessEvent(event);
        headerMenu = &menu;
    });
    frame->Menus()->ShowSidebarProjectHeaderContextMenu("alpha", nullptr);
    ASSERT_NE(headerMenu, nullptr);
    // The first 26 characters are the label and its "|", which leaves the id out of the
    // comparison.
    EXPECT_EQ(shown.front().substr(0, 26), "Attach this chat to Alpha|");
    EXPECT_EQ(frame->Session().History()->GetProjectId(), "alpha");
    EXPECT_TRUE(strip->SummaryLabel()->IsShown());
    EXPECT_EQ(strip->SummaryLabel()->GetLabel().utf8_string(),
              "Project: Alpha \xC2\xB7 1 source \xC2\xB7 0 workflows");
    EXPECT_NE(Transcript().find("Attached this chat to project: Alpha"), std::string::npos);

    frame->Menus()->SetMenuPopupHook([&](wxMenu& menu, wxWindow*) { shown = Lines(menu); });
    frame->Menus()->ShowSidebarProjectHeaderContextMenu("alpha", nullptr);
    EXPECT_EQ(shown.front().substr(0, 20), "Open Project Folder|");  // no attach item, no leading separator
    // Goes through the same hook, so `shown` now holds the project menu. With a project attached
    // it has 12 lines, separators included, against 3 without one.
    frame->Menus()->BuildProjectMenu(nullptr);
    EXPECT_EQ(shown.size(), 12u);
    EXPECT_EQ(shown.back(), "Clear from This Chat|8111");

    Command(frame, 8102);
    // Has to be fatal: back() on an empty vector is undefined behaviour.
    ASSERT_FALSE(m_ui.opened.empty());
    EXPECT_EQ(m_ui.opened.back(), alpha.rootPath);
    Command(frame, 8111);
    EXPECT_TRUE(frame->Session().History()->GetProjectId().empty());
    EXPECT_FALSE(strip->SummaryLabel()->IsShown());
    // With the project just cleared, a command that needs one answers with a message box instead
    // of acting.
    Command(frame, 8104);
    EXPECT_EQ(m_ui.MessageLines().back(), "Projects: No project is attached to the current chat.");
}

// The steps build on one Skills folder, so their order matters: which row is picked, and which
// name is already taken on import, follows from what the earlier steps created or removed.
TEST_F(MenusWindowTest, NewSkillOpenAndDeleteWithTheLinkGuard) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "ok"});
    ASSERT_NE(frame, nullptr);
    // Queued first because the command asks for the name before it returns. "Weekly Report" then
    // gives the folder weekly-report.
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
    // A reference to the live session, not a copy, so the Active() check after the deletion sees
    // the change.
    const SkillDesignSession& design = frame->Session().SkillDraft().Design();
    EXPECT_TRUE(design.Active());
    EXPECT_EQ(design.SkillMdPath(), created);

    // A Skill that is a link to a folder outside: listed, never deleted.
    cvtest::TempDir outside;
    cvtest::WriteFile(outside.Sub("SKILL.md"), "---\nname: outer\ndescription: Lives elsewhere.\n---\n");
    cvtest::WriteFile(outside.Sub("keep.txt"), "keep");
    // The "aaa-" prefix sorts the link before weekly-report, which fixes it at row 0.
    ASSERT_EQ(::symlink(outside.Path().c_str(), (skills + "/aaa-linked").c_str()), 0);

    ReplyDeletingRow(0);  // sorted: aaa-linked first
    Command(frame, 8116);
    ASSERT_EQ(m_ui.choices.size(), 1u);
    const UiChoiceRequest& listed = m_ui.choices[0].request;
    EXPECT_EQ(listed.caption, "Open Skill");
    // Rows carry the folder name: the linked Skill calls itself "outer" in its SKILL.md but is
    // listed as aaa-linked. The detail text does come from the description in that file.
    EXPECT_EQ(listed.choices, (std::vector<std::string>{"aaa-linked", "weekly-report"}));
    EXPECT_EQ(listed.details[0], "Lives elsewhere.");
    ASSERT_EQ(m_deleteResults.size(), 1u);
    EXPECT_FALSE(m_deleteResults[0]);
    EXPECT_EQ(m_ui.MessageLines().back(),
              "Delete Skill: Refusing to delete a path outside the Corvantis Skills folder.");
    // The files behind the link are checked as well as the result, because a deletion that
    // followed the link would have emptied a folder outside Skills.
    EXPECT_EQ(cvtest::ReadFile(outside.Sub("keep.txt")), "keep");
    EXPECT_TRUE(cvtest::Exists(outside.Sub("SKILL.md")));

    // Deleting the Skill being designed ends the session.
    ReplyDeletingRow(1);
    // Answers the confirmation that the deletion asks for. It has to be queued before the list
    // opens, because the deletion runs while the list is still up.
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
    // Export asks twice, first for the Skill and then for the target file, and each question has
    // its own queued answer.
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
    // report-writer still exists from the export step, so the archive collides with it and gets
    // the suffix "-2" once the box is answered with yes.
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
    // Stays valid for both halves of the test because it refers to the frame's own session, so
    // each Active() call reads the current state.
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

    // Saved straight to disk so that there is another conversation to load which this window has
    // not held.
    ChatHistory other;
    other.AppendUserMessage("an older question", "", {});
    const std::string path = JoinPath(GetConversationsDir(), "chat_other.json");
    ASSERT_TRUE(other.Save(path, {}, true));
    // A second name, since the weekly-report starter from the first half is still on disk.
    m_ui.ReplyText("Second");
    Command(frame, 8113);
    ASSERT_TRUE(design.Active());
    ASSERT_TRUE(frame->Conversations()->LoadConversation(path));
    EXPECT_FALSE(design.Active());
    // The same notice was in the transcript after the earlier new chat, so this also shows that
    // loading a conversation replaces what the transcript held.
    EXPECT_EQ(Transcript().find(notice), std::string::npos);
    EXPECT_TRUE(cvtest::Exists(skills + "/second/SKILL.md"));
}

// Works on two saved chats that the window has not loaded. Each change is read back from the
// files, because the menu acts on paths and not on the open chat.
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
    // The chats were saved directly and after the window opened, so the sidebar is refreshed
    // before its menu is used.
    frame->Menus()->Sidebar()->Refresh("");

    std::vector<std::string> shown;
    std::string choose;
    // One hook serves every popup below: it looks up whatever label `choose` holds at that moment.
    // While `choose` is empty it only records the menu.
    frame->Menus()->SetMenuPopupHook([&](wxMenu& menu, wxWindow*) {
        shown = Lines(menu);
        if (choose.empty()) return;
        // FindItem searches submenus too, so a project name such as "Alpha" is found although it
        // is not one of the top-level lines.
        const int id = menu.FindItem(wxString::FromUTF8(choose));
        // A failed ASSERT inside the lambda leaves only the lambda; the test body goes on to its
        // own checks.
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
        // A fresh history per file, so the pin can only have come from disk.
        ChatHistory loaded;
        std::vector<std::string> models;
        ASSERT_TRUE(loaded.LoadFromFile(path, models));
        EXPECT_TRUE(loaded.IsPinned()) << path;
    }
    choose = "Archive 2 conversations";
    frame->Menus()->ShowSidebarChatContextMenu(paths, nullptr);
    // Both chats are pinned by now, and the first item has turned into its opposite, so the menu
    // reflects the state of the selected chats.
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
    // The project's name is the label to pick among the move targets, and it stays chosen for the
    // second popup too.
    choose = "Alpha";
    frame->Menus()->ShowSidebarChatContextMenu(paths, nullptr);
    ASSERT_TRUE(loaded.LoadFromFile(paths[0], models));
    EXPECT_EQ(loaded.GetProjectId(), "alpha");
    EXPECT_EQ(loaded.GetProjectRoot(), alpha.rootPath);
    frame->Menus()->ShowSidebarChatContextMenu(paths, nullptr);
    // No file is rewritten the second time, so both chats fall into the one count that covers
    // "already there" and "unreadable".
    EXPECT_EQ(m_ui.MessageLines().back(),
              "Move to Project: No chats were moved. 2 chats were already at the destination or unreadable.");

    // The header button hides and shows the sidebar.
    ASSERT_TRUE(frame->Menus()->Sidebar()->m_root->IsShown());
    wxCommandEvent toggle(wxEVT_BUTTON, frame->ButtonSet().sidebarToggle->GetId());
    toggle.SetEventObject(frame->ButtonSet().sidebarToggle);
    frame->ButtonSet().sidebarToggle->GetEventHandler()->ProcessEvent(toggle);
    EXPECT_FALSE(frame->Menus()->Sidebar()->m_root->IsShown());
    // The same event sent again brings the sidebar back, so the button toggles and does not just
    // hide.
    frame->ButtonSet().sidebarToggle->GetEventHandler()->ProcessEvent(toggle);
    EXPECT_TRUE(frame->Menus()->Sidebar()->m_root->IsShown());
}

TEST_F(MenusWindowTest, AttachDialogAttachesAddsSourcesAndDetaches) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "ok"});
    ASSERT_NE(frame, nullptr);
    // Created out of name order on purpose: the rows can only come out as Alpha, Beta, Gamma if
    // the dialog sorts them. made[1] is Alpha by creation order, not by row.
    const std::vector<ProjectInfo> made = MakeProjects({"Gamma", "Alpha", "Beta"});
    ASSERT_EQ(made.size(), 3u);
    const ProjectInfo& alpha = made[1];

    // No current project: the first row in name order is selected and
    // Enter attaches it.
    int selectedOnOpen = -2;
    std::vector<std::string> rows;
    // Starts as the opposite of what is expected, so the check below fails if the callback did not
    // run.
    bool detachShown = true;
    ReplyAttachDialog([&](ProjectAttachDialog& dialog) {
        selectedOnOpen = dialog.GetSelectedIndex();
        rows = Rows(dialog);
        detachShown = dialog.DetachButton() != nullptr;
        Press(WXK_RETURN);
    });
    // Returns only once the dialog has ended, which is why the callback can fill these locals by
    // reference.
    Command(frame, 8101);
    ASSERT_EQ(m_ui.modals.size(), 1u);
    EXPECT_EQ(m_ui.modals[0].title, "Attach / Manage Project");
    EXPECT_FALSE(m_ui.modals[0].dismissOnClick);
    EXPECT_EQ(m_ui.modals[0].parent, frame);
    EXPECT_EQ(selectedOnOpen, 0);
    EXPECT_EQ(rows, (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    EXPECT_FALSE(detachShown);
    EXPECT_EQ(frame->Session().History()->GetProjectId(), alpha.id);
    // The notice spans two lines, and in the raw dump a style mark would stand between them, hence
    // the plain form.
    EXPECT_NE(PlainTranscript().find("Attached this chat to project: Alpha\n" + alpha.rootPath),
              std::string::npos);

    // Sources: sizes in bytes and tenths of a kilobyte.
    cvtest::TempDir picked;
    // 1536 bytes are 1536 / 1024 = 1.5 KB, while 100 bytes are under a kilobyte and are shown as
    // "100 B".
    cvtest::WriteFile(picked.Sub("a.bin"), std::string(1536, 'a'));
    cvtest::WriteFile(picked.Sub("b.bin"), std::string(100, 'b'));
    m_ui.ReplyOpenFiles({picked.Sub("a.bin"), picked.Sub("b.bin")});
    Command(frame, 8105);
    EXPECT_NE(PlainTranscript().find("Added 2 files to project Sources for: Alpha\n" + alpha.rootPath +
                                     "/Sources\n- a.bin (1.5 KB)\n- b.bin (100 B)"),
              std::string::npos)
        << PlainTranscript();
    EXPECT_EQ(cvtest::ReadFile(alpha.rootPath + "/Sources/b.bin"), std::string(100, 'b'));

    // A saved chat whose project matches a row by its root alone: that row
    // is marked and selected, and Detach clears the chat and saves it.
    TypeAndSend("remember this");
    ASSERT_TRUE(WaitIdle());
    frame->Session().History()->SetProject("an-older-id", "Alpha", alpha.rootPath);
    int selectedWithCurrent = -2;
    bool detachLeftOfNew = false;
    ReplyAttachDialog([&](ProjectAttachDialog& dialog) {
        rows = Rows(dialog);
        selectedWithCurrent = dialog.GetSelectedIndex();
        wxButton* detach = dialog.DetachButton();
        // Without the button nothing would close the dialog, so it is cancelled here. The flags
        // keep their starting values and the checks below then fail.
        if (!detach) return dialog.EndModal(wxID_CANCEL);
        detachLeftOfNew = detach->GetScreenRect().GetRight() < dialog.NewButton()->GetScreenRect().x;
        wxUIActionSimulator sim;
        // The offset puts the pointer inside the button rather than on its corner. Settling before
        // the click lets the button notice the pointer first.
        sim.MouseMove(detach->GetScreenRect().GetPosition() + wxPoint(20, 10));
        cvtest::Settle();
        sim.MouseClick();
        cvtest::Settle();
    });
    Command(frame, 8101);
    EXPECT_EQ(rows, (std::vector<std::string>{"\xE2\x97\x8F Alpha   (attached)", "Beta", "Gamma"}));
    EXPECT_EQ(selectedWithCurrent, 0);
    EXPECT_TRUE(detachLeftOfNew);
    EXPECT_TRUE(frame->Session().History()->GetProjectId().empty());
    EXPECT_NE(Transcript().find("Cleared project from this chat: Alpha"), std::string::npos);
    const std::string saved = ConversationFileText();
    EXPECT_NE(saved.find("remember this"), std::string::npos);
    // The opening quote and "project_" match project_id, project_name and project_root alike, so
    // none of the keys may remain, not even with an empty value.
    EXPECT_EQ(saved.find("\"project_"), std::string::npos) << saved;
    EXPECT_EQ(StripText(frame), "");
}

TEST_F(MenusWindowTest, AttachDialogDeletesWithTheConfirmationAndOpensFolders) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "ok"});
    ASSERT_NE(frame, nullptr);
    const std::vector<ProjectInfo> made = MakeProjects({"Alpha", "Beta", "Gamma"});
    ASSERT_EQ(made.size(), 3u);
    // A file of its own in Gamma, so that the answer "no" can be checked against the project's
    // contents and not just its row.
    cvtest::WriteFile(made[2].rootPath + "/Sources/keep.txt", "keep");

    std::vector<std::string> afterYes, afterNo;
    int selectedAfterYes = -2, selectedAfterNo = -2;
    // The two answers are used in order: yes for the first Delete key, no for the second.
    m_ui.ReplyMessage(wxYES);
    m_ui.ReplyMessage(wxNO);
    ReplyAttachDialog([&](ProjectAttachDialog& dialog) {
        dialog.List()->SetSelection(1);
        Press(WXK_DELETE);
        afterYes = Rows(dialog);
        // Beta was at row 1. Once it is gone, row 1 is Gamma and stays selected, so the next
        // Delete key asks about Gamma without a new selection.
        selectedAfterYes = dialog.GetSelectedIndex();
        Press(WXK_DELETE);
        afterNo = Rows(dialog);
        selectedAfterNo = dialog.GetSelectedIndex();
        // The folder opens through the window's services, not behind them.
        wxCommandEvent open(wxEVT_MENU, ProjectAttachDialog::kOpenFolderId);
        dialog.ProcessWindowEvent(open);
        Press(WXK_ESCAPE);
    });
    // 8112 leads to the same dialog as 8101; ReplyAttachDialog would report any other type.
    Command(frame, 8112);
    ASSERT_EQ(m_ui.messages.size(), 2u);
    EXPECT_EQ(m_ui.messages[0].caption, "Delete Project");
    EXPECT_NE(m_ui.messages[0].text.find("Beta\n" + made[1].rootPath), std::string::npos);
    EXPECT_NE(m_ui.messages[1].text.find("Gamma\n" + made[2].rootPath), std::string::npos);
    EXPECT_FALSE(cvtest::Exists(made[1].rootPath));
    EXPECT_EQ(afterYes, (std::vector<std::string>{"Alpha", "Gamma"}));
    EXPECT_EQ(selectedAfterYes, 1);
    EXPECT_EQ(afterNo, afterYes);
    EXPECT_EQ(selectedAfterNo, 1);
    EXPECT_EQ(cvtest::ReadFile(made[2].rootPath + "/Sources/keep.txt"), "keep");
    EXPECT_TRUE(cvtest::Exists(made[2].rootPath + "/project.json"));
    EXPECT_EQ(m_ui.opened, std::vector<std::string>{made[2].rootPath});
    EXPECT_NE(Transcript().find("Deleted project: Beta"), std::string::npos);
    EXPECT_TRUE(frame->Session().History()->GetProjectId().empty()) << "Escape attaches nothing";
}

// One move covers three cases at once: a chat already in Beta, an unreadable file and a chat that
// really moves. The first two must stay as they are and must not stop the third.
TEST_F(MenusWindowTest, MovesRewriteOnlyTheProjectKeys) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "ok"});
    ASSERT_NE(frame, nullptr);
    const std::vector<ProjectInfo> made = MakeProjects({"Alpha", "Beta"});
    ASSERT_EQ(made.size(), 2u);
    const ProjectInfo& beta = made[1];
    const std::string already = SaveChat("chat_already", beta);
    const std::string corrupt = JoinPath(GetConversationsDir(), "chat_corrupt.json");
    // Broken JSON on purpose, so that loading it fails.
    cvtest::WriteFile(corrupt, "{\"messages\": [ not json");
    // A chat with attachments, several models, a title and flags.
    ChatHistory rich;
    AttachmentInfo picture;
    picture.kind = AttachmentKind::Image;
    picture.filename = "plan.png";
    picture.mimeType = "image/png";
    picture.byteSize = 2048;
    picture.storagePath = "attachments/plan.png";
    AttachmentInfo notes;
    notes.filename = "notes.txt";
    notes.mimeType = "text/plain";
    notes.byteSize = 12;
    rich.AppendUserMessage("look at these", "", {picture, notes});
    rich.AppendAssistantMessage("seen them", "model-a");
    rich.SetTitle("Rich chat");
    rich.SetPinned(true);
    rich.SetProject(made[0].id, made[0].name, made[0].rootPath);
    const std::string richPath = JoinPath(GetConversationsDir(), "chat_rich.json");
    ASSERT_TRUE(rich.Save(richPath, {"model-a", "model-b"}, true));
    cvtest::TempDir keep;
    const std::string before = keep.Sub("before.json");
    // The move rewrites the chat in place, so its earlier contents are copied to another folder
    // for the comparison.
    cvtest::WriteFile(before, cvtest::ReadFile(richPath));
    const std::string corruptBefore = cvtest::ReadFile(corrupt);

    frame->Menus()->Projects()->MoveChatsToProject({already, corrupt, richPath}, beta.id);
    // Of the three paths only the rich chat counts as moved; the chat already in Beta and the
    // corrupt one make up the 2.
    EXPECT_EQ(m_ui.MessageLines().back(),
              "Move to Project: Moved 1 chat. 2 chats were already at the destination or unreadable.");
    EXPECT_EQ(cvtest::ReadFile(corrupt), corruptBefore);
    // Compares parsed JSON, so key order and spacing do not matter. The three project keys are
    // printed and then removed from both sides; any other difference, such as a lost model, title
    // or pin, prints "differs".
    const std::string compare = R"(
import json, sys
before = json.load(open(sys.argv[1], encoding="utf-8"))
after = json.load(open(sys.argv[2], encoding="utf-8"))
keys = ("project_id", "project_name", "project_root")
print("|".join(str(after.get(k)) for k in keys))
for d in (before, after):
    for k in keys:
        d.pop(k, None)
print("same" if before == after else "differs")
print(len(after["messages"][0].get("attachments", [])))
)";
    // The last line counts the first message's attachments: both the picture and the notes have to
    // survive, which gives 2.
    EXPECT_EQ(cvtest::PythonOutput(compare, {before, richPath}),
              "beta|Beta|" + beta.rootPath + "\nsame\n2\n");

    // The window's own chat: an id without a root is no project yet, so a
    // move to that id completes it, and a move to no project finds it there.
    TypeAndSend("own question");
    ASSERT_TRUE(WaitIdle());
    ChatHistory* own = frame->Session().History();
    ASSERT_FALSE(own->GetFilePath().empty());
    own->SetProject(beta.id, beta.name, "");
    // Remembered because a move without leftovers opens no box, and that shows only as an
    // unchanged count.
    const size_t boxes = m_ui.messages.size();
    frame->Menus()->Projects()->MoveChatsToProject({own->GetFilePath()}, beta.id);
    EXPECT_EQ(m_ui.messages.size(), boxes) << "moved: no box";
    EXPECT_EQ(own->GetProjectRoot(), beta.rootPath);
    EXPECT_NE(ConversationFileText().find(beta.rootPath), std::string::npos);
    own->SetProject(made[0].id, made[0].name, "");
    frame->Menus()->Projects()->MoveChatsToProject({own->GetFilePath()}, "");
    EXPECT_EQ(m_ui.MessageLines().back(),
              "Move to Project: No chats were moved. 1 chat was already at the destination or unreadable.");
    // The chat counted as already outside any project, so it was skipped and even its incomplete
    // project id was left in place.
    EXPECT_EQ(own->GetProjectId(), made[0].id);
}

// A chat open in another window exists twice, in that window's memory and on disk. The moves are
// asked of `frame` while `second` holds the chat, once when it is busy and then when it is idle.
TEST_F(MenusWindowTest, MovesGoThroughTheWindowThatHoldsTheChat) {
    MyFrame* frame = OpenWindowOnStandin({"--text", SlowReply(), "--pieces", "100", "--delay-ms", "40"});
    ASSERT_NE(frame, nullptr);
    const std::vector<ProjectInfo> made = MakeProjects({"Alpha", "Beta"});
    ASSERT_EQ(made.size(), 2u);
    const ProjectInfo& beta = made[1];
    const std::string held = SaveChat("chat_held", made[0]);

    MyFrame* second = NewWindow();
    second->Show();
    cvtest::Settle();
    ASSERT_TRUE(second->Conversations()->LoadConversation(held));
    // The rest of the test means nothing unless the second window really counts as the holder, so
    // this is fatal.
    ASSERT_EQ(wxGetApp().FindWindowHoldingConversation(held, frame), second);
    EXPECT_EQ(StripText(second), "Project: Alpha \xC2\xB7 0 sources \xC2\xB7 0 workflows");

    // While the holder streams a reply it is left alone.
    SendIn(second, "talk slowly");
    // The reply starts some time after the send, so the move has to wait until generation is under
    // way.
    CV_ASSERT_WAIT(second->Session().Busy() == SessionBusy::Generating);
    frame->Menus()->Projects()->MoveChatsToProject({held}, beta.id);
    // A busy holder is reported in the same count as chats already there or unreadable; it has no
    // wording of its own.
    EXPECT_EQ(m_ui.MessageLines().back(),
              "Move to Project: No chats were moved. 1 chat was already at the destination or unreadable.");
    EXPECT_EQ(second->Session().History()->GetProjectId(), made[0].id);
    Stop(second);
    CV_ASSERT_WAIT(second->Session().Busy() == SessionBusy::Idle);
    // Idle does not mean that background writes are finished. One still pending could write the
    // file after the move and bring the old project back.
    second->Conversations()->WaitForBackgroundSaves();

    // Idle, it moves its own copy: the strip shows the project, and the
    // window's next save keeps it.
    const size_t boxes = m_ui.messages.size();
    frame->Menus()->Projects()->MoveChatsToProject({held}, beta.id);
    EXPECT_EQ(m_ui.messages.size(), boxes) << "everything moved: no box";
    EXPECT_EQ(second->Session().History()->GetProjectId(), beta.id);
    EXPECT_EQ(StripText(second), "Project: Beta \xC2\xB7 0 sources \xC2\xB7 0 workflows");
    EXPECT_TRUE(frame->Session().History()->GetProjectId().empty()) << "the mover's own chat is untouched";
    // This save writes the window's copy over the file. Had the move changed only the file, the
    // old project would return here, so the reload below tests the copy in memory.
    second->Session().History()->AppendAssistantMessage("a later note", "test-model");
    ASSERT_TRUE(second->Conversations()->SaveConversation(false, true, false));
    ChatHistory loaded;
    std::vector<std::string> models;
    ASSERT_TRUE(loaded.LoadFromFile(held, models));
    EXPECT_EQ(loaded.GetProjectId(), beta.id);
    EXPECT_EQ(loaded.GetProjectRoot(), beta.rootPath);
    EXPECT_EQ(loaded.LastAssistantContent(), "a later note");

    // Back to no project the same way.
    frame->Menus()->Projects()->MoveChatsToProject({held}, "");
    EXPECT_EQ(StripText(second), "");
    ASSERT_TRUE(loaded.LoadFromFile(held, models));
    EXPECT_TRUE(loaded.GetProjectId().empty());
    CloseWindow(second);
}

TEST_F(MenusWindowTest, ProjectCommandsWaitForAStreamingReply) {
    // The slow reply keeps the session generating while all three commands are sent.
    MyFrame* frame = OpenWindowOnStandin({"--text", SlowReply(), "--pieces", "100", "--delay-ms", "40"});
    ASSERT_NE(frame, nullptr);
    const std::vector<ProjectInfo> made = MakeProjects({"Alpha"});
    ASSERT_EQ(made.size(), 1u);
    // Attached before anything is sent, because project commands have no effect once a reply is
    // streaming.
    frame->Menus()->Projects()->AttachProject(made[0], false);
    TypeAndSend("talk slowly");
    CV_ASSERT_WAIT(frame->Session().Busy() == SessionBusy::Generating);
    // Sums message boxes, prompts, pickers and modal dialogs, so a command that asks anything, in
    // whatever form, changes the number.
    const size_t shown =
        m_ui.messages.size() + m_ui.prompts.size() + m_ui.pickers.size() + m_ui.modals.size();
    for (int id : {8111, 8105, 8107}) Command(frame, id);
    EXPECT_EQ(m_ui.messages.size() + m_ui.prompts.size() + m_ui.pickers.size() + m_ui.modals.size(), shown);
    // 8111 clears the project when the window is idle, so a kept id shows that the command was
    // ignored and not merely silent.
    EXPECT_EQ(frame->Session().History()->GetProjectId(), made[0].id);
    EXPECT_EQ(StripText(frame), "Project: Alpha \xC2\xB7 0 sources \xC2\xB7 0 workflows");
    EXPECT_EQ(Transcript().find("Cleared project"), std::string::npos);
    EXPECT_EQ(Transcript().find("No project is attached"), std::string::npos);
    // Ends the reply and waits for idle, so that the test does not finish with a stream still
    // running.
    Stop(frame);
    CV_ASSERT_WAIT(frame->Session().Busy() == SessionBusy::Idle);
}

}  // namespace
