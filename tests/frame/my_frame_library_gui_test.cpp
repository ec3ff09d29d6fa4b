// Opening, renaming and deleting conversations from the sidebar in a real
// window.

#include <gtest/gtest.h>

#include <unistd.h>

#include <wx/frame.h>
#include <wx/uiaction.h>
#include <wx/msgdlg.h>

#include <wx/fileconf.h>

#include "app/app_config.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/conversation_folders.h"
#include "app/my_app.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "frame/conversation_controller.h"
#include "frame/model_switcher.h"
#include "frame/my_frame.h"
#include "frame/project_menus.h"
#include "library/conversation_sidebar.h"
#include "session/chat_session.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"

using cvtest::FrameWindowTest;

namespace {

// A text prompt as "caption: prompt [initial value]".
std::string PromptLine(const cvtest::UiRecorder::Prompt& prompt) {
    return prompt.caption + ": " + prompt.prompt + " [" + prompt.initial + "]";
}

// Saves through a ChatHistory of its own, so the file has the form the app loads, while no window
// knows of it yet. A test therefore refreshes the sidebar or opens the path itself. EXPECT_TRUE is
// used because the ASSERT macros can't return from a function with a value.
std::string WriteConversation(const std::string& name, const std::string& title,
                              const std::string& question) {
    ChatHistory history;
    history.AppendUserMessage(question, "", {});
    history.SetTitle(title);
    const std::string path = JoinPath(GetConversationsDir(), name);
    EXPECT_TRUE(history.Save(path, {}, true));
    return path;
}

// Loads the file into a new history, so the answer is what is on disk and not what an open window
// holds in memory. The fallback text matches no title used here, so an unreadable file fails the
// comparison and shows why.
std::string StoredTitle(const std::string& path) {
    ChatHistory history;
    std::vector<std::string> models;
    if (!history.LoadFromFile(path, models)) return "<unreadable>";
    return history.GetTitle();
}

bool Exists(const std::string& path) {
    // access follows links and accepts folders, so this also serves for a conversation's folder; a
    // link whose target is gone counts as missing.
    return ::access(path.c_str(), F_OK) == 0;
}

class LibraryWindowTest : public FrameWindowTest {
protected:
    // The sidebar's row showing `title`, or null.
    static const ConversationSidebar::ListItem* FindRow(MyFrame* frame, const std::string& title,
                                                        std::vector<ConversationSidebar::ListItem>& items) {
        // The rows are stored in the caller's vector because the returned pointer leads into it;
        // the pointer is good only until that vector is filled again or destroyed.
        items = frame->Menus()->Sidebar()->ListItems();
        // Headers are passed over, so a project with the same name is not taken for a chat. Of two
        // rows with one title the first is returned.
        for (const ConversationSidebar::ListItem& item : items)
            if (item.kind == ConversationSidebar::ListItem::Kind::Row && item.text == title) return &item;
        return nullptr;
    }
    static bool Lists(MyFrame* frame, const std::string& title) {
        std::vector<ConversationSidebar::ListItem> items;
        return FindRow(frame, title, items) != nullptr;
    }

    // A plain click with the pointer on the row showing `title`.
    void ClickRow(MyFrame* frame, const std::string& title) {
        std::vector<ConversationSidebar::ListItem> items;
        const ConversationSidebar::ListItem* row = FindRow(frame, title, items);
        ASSERT_NE(row, nullptr) << title;
        frame->Raise();
        cvtest::Settle();
        wxUIActionSimulator sim;
        // The simulator moves the real pointer, so the row's point is turned into screen
        // coordinates and the frame is raised first; a window lying over it would get the click.
        // Each step is followed by Settle so that the window has handled it before the next.
        sim.MouseMove(row->window->ClientToScreen(wxPoint(140, 46)));
        cvtest::Settle();
        sim.MouseClick();
        cvtest::Settle();
    }
};

TEST_F(LibraryWindowTest, OpensRenamesAndDeletesFromTheSidebar) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "ok"});
    ASSERT_NE(frame, nullptr);
    const std::string alpha = WriteConversation("chat_alpha.json", "Alpha chat", "alpha question");
    const std::string beta = WriteConversation("chat_beta.json", "Beta chat", "beta question");
    ASSERT_TRUE(GetOrCreateConversationFolder(beta, "Beta chat"));
    const std::string betaFolder = GetConversationFolder(beta);
    ASSERT_FALSE(betaFolder.empty());
    cvtest::TempDir outside;
    const std::string keep = JoinPath(outside.Path(), "keep.txt");
    cvtest::WriteFile(keep, "stays");
    cvtest::WriteFile(JoinPath(outside.Path(), "inner/also.txt"), "stays too");
    cvtest::WriteFile(JoinPath(betaFolder, "notes.txt"), "goes");
    // A link to a file and one to a folder: a delete that followed them would take keep.txt and
    // inner/also.txt along with the conversation's folder.
    ASSERT_EQ(::symlink(keep.c_str(), JoinPath(betaFolder, "link.txt").c_str()), 0);
    ASSERT_EQ(::symlink(JoinPath(outside.Path(), "inner").c_str(), JoinPath(betaFolder, "linkdir").c_str()),
              0);

    // A click on a row opens it: transcript, title and sidebar follow.
    frame->Menus()->Sidebar()->Refresh(std::string());
    ClickRow(frame, "Alpha chat");
    EXPECT_EQ(frame->Session().History()->GetFilePath(), alpha);
    EXPECT_NE(Transcript().find("alpha question"), std::string::npos) << Transcript();
    EXPECT_EQ(frame->GetTitle().utf8_string(), "Alpha chat - Corvantis");
    EXPECT_EQ(frame->Menus()->Sidebar()->SelectedPaths(), std::vector<std::string>{alpha});
    // The app knows a window's chat by a normalized key, so the path is put through the same
    // function before the comparison.
    EXPECT_EQ(wxGetApp().ConversationKeyOf(frame), NormalizeConversationKey(alpha));

    // Rename the open one: trimmed, written to its file and to the title.
    m_ui.ReplyText("  Renamed chat \t");
    // The reply is queued before the call because the prompt is asked and answered inside
    // RenameConversation, which returns with the new title already stored.
    frame->Conversations()->RenameConversation(alpha);
    ASSERT_EQ(m_ui.prompts.size(), 1u);
    EXPECT_EQ(PromptLine(m_ui.prompts[0]),
              "Rename Conversation: Enter a new conversation title: [Alpha chat]");
    EXPECT_EQ(m_ui.prompts[0].parent, frame);
    EXPECT_EQ(StoredTitle(alpha), "Renamed chat");
    EXPECT_EQ(frame->GetTitle().utf8_string(), "Renamed chat - Corvantis");
    EXPECT_TRUE(Lists(frame, "Renamed chat"));

    // Refusals: an empty title; a cancelled dialog; a missing file.
    m_ui.ReplyText("   ");
    frame->Conversations()->RenameConversation(alpha);
    EXPECT_EQ(m_ui.MessageLines().back(), "Rename Conversation: The conversation title cannot be empty.");
    EXPECT_EQ(StoredTitle(alpha), "Renamed chat");
    m_ui.CancelText();
    frame->Conversations()->RenameConversation(beta);
    EXPECT_EQ(StoredTitle(beta), "Beta chat");
    m_ui.messages.clear();
    frame->Conversations()->RenameConversation(JoinPath(GetConversationsDir(), "gone.json"));
    EXPECT_EQ(
        m_ui.MessageLines(),
        std::vector<std::string>{"Rename Conversation: The conversation could not be opened for renaming."});

    // Another file is renamed on disk; an over-long title keeps 160 characters.
    m_ui.ReplyText(std::string(200, 'x'));
    frame->Conversations()->RenameConversation(beta);
    EXPECT_EQ(StoredTitle(beta), std::string(160, 'x'));
    EXPECT_EQ(frame->Session().History()->GetFilePath(), alpha);

    // Deleting the other one takes its folder, but never what its links point at.
    m_ui.messages.clear();
    m_ui.ReplyMessage(wxYES);
    frame->Conversations()->DeleteConversations({beta});
    ASSERT_EQ(m_ui.messages.size(), 1u);
    // rfind with position 0 looks for the text at the very start only: 0 means the message begins
    // with it, npos that it doesn't, and what follows it is left free.
    EXPECT_EQ(m_ui.MessageLines()[0].rfind(
                  "Delete Conversation: Delete this conversation? This cannot be undone.", 0),
              0u);
    EXPECT_FALSE(Exists(beta));
    EXPECT_FALSE(Exists(betaFolder));
    EXPECT_EQ(cvtest::ReadFile(keep), "stays");
    EXPECT_EQ(cvtest::ReadFile(JoinPath(outside.Path(), "inner/also.txt")), "stays too");
    EXPECT_EQ(frame->Session().History()->GetFilePath(), alpha);
    // Looks for the title beta had by now; a search for "Beta chat" would find nothing even if the
    // row were still there.
    EXPECT_FALSE(Lists(frame, std::string(160, 'x')));

    // "No" keeps the file.
    m_ui.ReplyMessage(wxNO);
    frame->Conversations()->DeleteConversations({alpha});
    EXPECT_TRUE(Exists(alpha));
}

TEST_F(LibraryWindowTest, ConversationsOpenInAnotherWindowAreLeftAlone) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "ok"});
    ASSERT_NE(frame, nullptr);
    const std::string own = WriteConversation("chat_own.json", "Own chat", "own question");
    const std::string held = WriteConversation("chat_held.json", "Held chat", "held question");
    ASSERT_TRUE(frame->Conversations()->LoadConversation(own));

    // A bare wxFrame is enough for the other window, as the app's register takes a window and a
    // path and asks for nothing of MyFrame.
    auto* other = new wxFrame(nullptr, wxID_ANY, "other");
    other->Show();
    cvtest::Settle();
    wxGetApp().SetWindowConversation(other, held);
    // The second argument is the window that asks, and it is left out of the search: frame finds
    // other, while other finds nobody else.
    EXPECT_EQ(wxGetApp().FindWindowHoldingConversation(held, frame), other);
    EXPECT_EQ(wxGetApp().FindWindowHoldingConversation(held, other), nullptr);

    // Opening hands over to the other window; this one keeps its chat.
    EXPECT_FALSE(frame->Conversations()->LoadConversation(held));
    EXPECT_EQ(frame->Session().History()->GetFilePath(), own);

    // Deleting skips it without asking, and says so.
    m_ui.messages.clear();
    // No answer is queued, since nothing is left to delete once held is taken out and the question
    // must not come up.
    frame->Conversations()->DeleteConversations({held});
    EXPECT_TRUE(m_ui.messages.empty());
    EXPECT_TRUE(Exists(held));
    EXPECT_NE(Transcript().find("1 conversation was skipped because it is open in another window."),
              std::string::npos)
        << Transcript();

    // Renaming it is refused too, before any prompt.
    frame->Conversations()->RenameConversation(held);
    EXPECT_TRUE(m_ui.prompts.empty());
    EXPECT_EQ(
        m_ui.MessageLines().back(),
        "Conversation In Use: That conversation is open in another Corvantis window. Rename it from that "
        "window instead.");
    EXPECT_EQ(StoredTitle(held), "Held chat");

    // Of two, only the free one goes; deleting the window's own chat leaves a new empty one.
    m_ui.ReplyMessage(wxYES);
    // One answer covers the call: held is dropped from the list, so the question concerns own
    // alone. As own is on screen, the window also has to let go of its messages, its path and its
    // title.
    frame->Conversations()->DeleteConversations({own, held});
    EXPECT_FALSE(Exists(own));
    EXPECT_TRUE(Exists(held));
    EXPECT_TRUE(frame->Session().History()->GetMessages().empty());
    EXPECT_TRUE(frame->Session().History()->GetFilePath().empty());
    EXPECT_EQ(frame->GetTitle().utf8_string(), "Corvantis");
    EXPECT_EQ(Transcript().find("own question"), std::string::npos) << Transcript();

    // The entry goes before the window does, so the app isn't left with a pointer to a destroyed
    // frame. Destroy on a top-level window takes effect when pending events are handled, which
    // Settle sees to.
    wxGetApp().ClearWindowConversation(other);
    other->Destroy();
    cvtest::Settle();
}

TEST_F(LibraryWindowTest, LoadingAChatWhoseModelNoConnectionOffersWaitsForAChoice) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "ok"});
    ASSERT_NE(frame, nullptr);
    ChatHistory history;
    history.AppendUserMessage("saved elsewhere", "", {});
    const std::string path = JoinPath(GetConversationsDir(), "chat_model.json");
    ASSERT_TRUE(history.Save(path, {"other-model"}, true));
    cvtest::WriteFile(JoinPath(GetConversationsDir(), "chat_bad.json"), "not json");

    ASSERT_TRUE(frame->Conversations()->LoadConversation(path));
    EXPECT_TRUE(frame->Switcher()->IsConversationModelUnmatched());
    // The saved id stays the active one though nothing matches it, so the notice and the refusal
    // can name it.
    EXPECT_EQ(frame->Switcher()->ActiveModelId(), "other-model");
    // The notice follows the replayed chat.
    const std::string transcript = Transcript();
    const size_t notice = transcript.find(
        "This chat was saved with other-model, which doesn't match a single AI "
        "connection. Pick a model from the model menu before sending.");
    ASSERT_NE(notice, std::string::npos) << transcript;
    EXPECT_LT(transcript.find("saved elsewhere"), notice) << transcript;
    // Sending waits for an explicit choice of model.
    TypeAndSend("and now?");
    EXPECT_NE(Transcript().find("This conversation was saved with \"other-model\", which can't be "
                                "matched to a single AI connection."),
              std::string::npos)
        << Transcript();
    // Body 1 would be the first request, so an empty one shows that nothing went out; no WaitIdle
    // is needed because no turn begins.
    EXPECT_TRUE(RecordedBody(1).empty());

    // A file that does not load leaves the open conversation alone.
    m_ui.messages.clear();
    EXPECT_FALSE(frame->Conversations()->LoadConversation(JoinPath(GetConversationsDir(), "chat_bad.json")));
    EXPECT_EQ(m_ui.MessageLines(),
              std::vector<std::string>{"Load Failed: Failed to load conversation file. The current "
                                       "conversation is still open."});
    EXPECT_EQ(frame->Session().History()->GetFilePath(), path);
}

TEST_F(LibraryWindowTest, PinSkipsHeldAndUnreadableFilesAndDeleteReportsFailures) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "ok"});
    ASSERT_NE(frame, nullptr);
    const std::string free = WriteConversation("chat_free.json", "Free chat", "free question");
    const std::string held = WriteConversation("chat_held.json", "Held chat", "held question");
    const std::string broken = JoinPath(GetConversationsDir(), "chat_broken.json");
    cvtest::WriteFile(broken, "{");
    auto* other = new wxFrame(nullptr, wxID_ANY, "other");
    wxGetApp().SetWindowConversation(other, held);

    m_ui.messages.clear();
    // held is open in other and broken is cut-off JSON, one of each reason to skip, so the count
    // is two and nothing changes.
    frame->Conversations()->SetPinned({held, broken}, true);
    EXPECT_EQ(m_ui.MessageLines(),
              std::vector<std::string>{
                  "Pin Conversations: No conversations were changed. 2 conversations were skipped "
                  "because they are open elsewhere or unreadable."});
    m_ui.messages.clear();
    frame->Conversations()->SetPinned({free, held}, true);
    EXPECT_EQ(m_ui.MessageLines(),
              std::vector<std::string>{
                  "Pin Conversations: 1 conversation was updated. 1 conversation was skipped because "
                  "it is open elsewhere or unreadable."});
    EXPECT_TRUE(frame->Menus()->Sidebar()->IsPinned(free));
    m_ui.messages.clear();
    frame->Conversations()->SetPinned({free}, true);  // already pinned: no box
    EXPECT_TRUE(m_ui.messages.empty());

    // A "file" that cannot be removed (a folder by that name) is reported; the rest goes.
    const std::string folderNamedLikeAFile = JoinPath(GetConversationsDir(), "chat_dir.json");
    cvtest::MakeDirs(folderNamedLikeAFile);
    m_ui.messages.clear();
    m_ui.ReplyMessage(wxYES);
    // broken could not be pinned but can be deleted, since removing a file doesn't need its
    // contents. Of the three only the folder stays, hence 1 of 3, and its failure doesn't keep
    // broken, which comes after it, from being removed.
    frame->Conversations()->DeleteConversations({free, folderNamedLikeAFile, broken});
    // The question and the error report land in one list in the order shown. Only the first needs
    // a choice, so only one reply was queued.
    ASSERT_EQ(m_ui.messages.size(), 2u);
    EXPECT_EQ(m_ui.MessageLines()[0].rfind(
                  "Delete Conversation: Delete 3 conversations? This cannot be undone.", 0),
              0u);
    EXPECT_EQ(m_ui.MessageLines()[1], "Error: Failed to delete 1 of 3 files.");
    EXPECT_FALSE(Exists(free));
    EXPECT_FALSE(Exists(broken));
    EXPECT_TRUE(Exists(folderNamedLikeAFile));

    wxGetApp().ClearWindowConversation(other);
    other->Destroy();
    cvtest::Settle();
}

// The grip's width and a folded project are kept by the window and given
// to the next one.
TEST_F(LibraryWindowTest, TheSidebarWidthAndFoldedProjectsReachTheNextWindow) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "ok"});
    ASSERT_NE(frame, nullptr);
    // The header lines the listing reads, as the conversation writer lays them out.
    cvtest::WriteFile(JoinPath(GetConversationsDir(), "chat_project.json"),
                      "{\n  \"title\": \"Project chat\",\n  \"project_id\": \"p1\",\n  \"project_name\": "
                      "\"Proj\",\n  \"messages\": []\n}\n");
    ConversationSidebar* sidebar = frame->Menus()->Sidebar();
    sidebar->Refresh(std::string());
    ASSERT_TRUE(Lists(frame, "Project chat"));
    frame->Raise();
    cvtest::Settle();

    wxUIActionSimulator sim;
    const ConversationSidebar::HeaderWidgets* header = sidebar->FindProjectHeader("p1");
    ASSERT_NE(header, nullptr);
    sim.MouseMove(header->panel->GetScreenRect().GetPosition() + wxPoint(60, 10));
    cvtest::Settle();
    sim.MouseClick();
    cvtest::Settle();
    EXPECT_FALSE(Lists(frame, "Project chat"));
    EXPECT_EQ(LoadCollapsedProjects(), std::vector<std::string>{"p1"});

    // Dragged far past 600 pixels: the stored width is the clamped one.
    const wxPoint grip = sidebar->ResizeGrip()->GetScreenRect().GetPosition() + wxPoint(2, 100);
    sim.MouseMove(grip);
    cvtest::Settle();
    sim.MouseDown();
    cvtest::Settle();
    // Whatever width the sidebar starts with, 700 pixels more is over the limit of 600, so the
    // clamp has to act.
    sim.MouseMove(grip + wxPoint(700, 0));
    cvtest::Settle();
    sim.MouseUp();
    cvtest::Settle();
    // Read from a newly opened config, so the value has been written by the time the button is up.
    // The 0 it starts with can't pass for the stored width.
    long stored = 0;
    std::unique_ptr<wxFileConfig> config = OpenConfig();
    ASSERT_TRUE(config);
    ASSERT_TRUE(config->Read("SidebarWidth", &stored));
    EXPECT_EQ(stored, 600);

    MyFrame* second = NewWindow();
    second->Show();
    cvtest::Settle();
    second->Menus()->Sidebar()->Refresh(std::string());
    EXPECT_EQ(second->Menus()->Sidebar()->m_root->GetMinSize().GetWidth(), 600);
    // The header is still there while its row is not: the project is folded, not missing from the
    // listing.
    ASSERT_NE(second->Menus()->Sidebar()->FindProjectHeader("p1"), nullptr);
    EXPECT_FALSE(Lists(second, "Project chat"));
    CloseWindow(second);
}

}  // namespace

// Ctrl+O and Ctrl+S reach the conversation controller through the window's
// key hook.
TEST_F(LibraryWindowTest, CtrlOOpensAndCtrlSSavesAConversation) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "ok"});
    ASSERT_NE(frame, nullptr);
    auto press = [frame](int key) {
        // The event is built by hand and given to the frame's handler, so neither a keyboard nor
        // the focus matters. ProcessEvent runs the handlers before it returns, and with them the
        // picker, so a reply must be queued before press is called.
        wxKeyEvent event(wxEVT_CHAR_HOOK);
        event.m_keyCode = key;
        event.m_controlDown = true;
        event.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(event);
        cvtest::Settle();
    };
    const std::string other = WriteConversation("chat_other.json", "Other chat", "other question");
    m_ui.ReplyOpenFile(other);
    press('O');
    ASSERT_EQ(m_ui.pickers.size(), 1u);
    EXPECT_EQ(m_ui.pickers[0].kind, cvtest::UiRecorder::PickerKind::OpenFile);
    EXPECT_EQ(m_ui.pickers[0].title, "Open Conversation");
    EXPECT_EQ(m_ui.pickers[0].folder, GetConversationsDir());
    EXPECT_EQ(frame->Session().History()->GetFilePath(), other);
    EXPECT_NE(Transcript().find("other question"), std::string::npos) << Transcript();

    // A chat that has a file is saved in place.
    press('S');
    // No reply was queued for a picker, and none may open: the count is still 1 here, as the later
    // check for 2 shows.
    EXPECT_NE(Transcript().find("Conversation saved."), std::string::npos) << Transcript();

    // A chat never saved asks where to go, with a name made safe.
    frame->Session().History()->Clear();
    frame->Session().History()->AppendUserMessage("what is a/b: c?", "", {});
    // Clear has to drop the path as well, or Ctrl+S would save in place and not ask.
    ASSERT_TRUE(frame->Session().History()->GetFilePath().empty());
    cvtest::TempDir target;
    const std::string savePath = JoinPath(target.Path(), "kept.json");
    m_ui.ReplySaveFile(savePath);
    press('S');
    ASSERT_EQ(m_ui.pickers.size(), 2u);
    const cvtest::UiRecorder::Picker& save = m_ui.pickers[1];
    EXPECT_EQ(save.kind, cvtest::UiRecorder::PickerKind::SaveFile);
    EXPECT_EQ(save.title, "Save Conversation");
    EXPECT_EQ(save.folder, GetConversationsDir());
    EXPECT_FALSE(save.suggestedName.empty());
    // An empty name would pass this check too, which is why the line above rules it out. The slash
    // in a/b would otherwise split the name into a folder and a file.
    EXPECT_EQ(save.suggestedName.find('/'), std::string::npos) << save.suggestedName;
    EXPECT_EQ(frame->Session().History()->GetFilePath(), savePath);
    EXPECT_TRUE(Exists(savePath));
    // The window's key moves to the new path with the save, so another window that opens the file
    // finds it in use.
    EXPECT_EQ(wxGetApp().ConversationKeyOf(frame), NormalizeConversationKey(savePath));
}
