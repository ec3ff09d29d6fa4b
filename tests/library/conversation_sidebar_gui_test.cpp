// The sidebar's listing and the header facts the window's menus read.

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/listbox.h>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "app/theme_data.h"
#include "conversation/chat_history.h"
#include "library/conversation_sidebar.h"
#include "tests/support/gui_test.h"
#include "tests/support/temp_home.h"

namespace {

std::string SaveConversation(const std::string& name, const std::string& text, bool pinned, bool archived) {
    ChatHistory history;
    history.AppendUserMessage(text, "", {});
    history.SetPinned(pinned);
    history.SetArchived(archived);
    const std::string path = JoinPath(GetConversationsDir(), name);
    EXPECT_TRUE(history.Save(path, {}, true));
    return path;
}

TEST(ConversationSidebar, ListsFilesWithPinnedAndArchivedFlags) {
    cvtest::TempHome home;
    cvtest::UseXdgLayout();
    const std::string pinned = SaveConversation("chat_a.json", "first question", true, false);
    const std::string plain = SaveConversation("chat_b.json", "second question", false, false);
    const std::string archived = SaveConversation("chat_c.json", "old question", false, true);
    const std::string broken = JoinPath(GetConversationsDir(), "broken.json");
    cvtest::WriteFile(broken, "{");

    wxFrame frame(nullptr, wxID_ANY, "t");
    ConversationSidebar sidebar(&frame, MakeDarkTheme(), {}, {});
    sidebar.Refresh(plain);
    ASSERT_EQ(sidebar.Rows().size(), 4u);
    EXPECT_EQ(sidebar.Rows()[0].path, pinned);  // pinned first
    // A file whose header holds no title is listed by its name.
    EXPECT_NE(sidebar.List()->FindString("broken.json"), wxNOT_FOUND);
    EXPECT_TRUE(sidebar.Knows(broken));
    EXPECT_TRUE(sidebar.IsPinned(pinned));
    EXPECT_FALSE(sidebar.IsPinned(plain));
    EXPECT_FALSE(sidebar.IsPinned("/nowhere/chat.json"));
    EXPECT_EQ(sidebar.SelectedPaths(), std::vector<std::string>{plain});

    sidebar.SetShowArchive(true);
    sidebar.Refresh(archived);
    EXPECT_TRUE(sidebar.ShowsArchive());
    EXPECT_EQ(sidebar.SelectedPaths(), std::vector<std::string>{archived});
}

}  // namespace

namespace {

void Click(wxListBox* list, int index) {
    list->DeselectAll();
    list->SetSelection(index);
    wxCommandEvent click(wxEVT_LISTBOX, list->GetId());
    click.SetEventObject(list);
    click.SetInt(index);
    list->GetEventHandler()->ProcessEvent(click);
}

TEST(ConversationSidebar, AClickOpensTheRowAndRefreshingDoesNot) {
    cvtest::TempHome home;
    cvtest::UseXdgLayout();
    const std::string first = SaveConversation("chat_a.json", "first question", false, false);
    const std::string second = SaveConversation("chat_b.json", "second question", false, false);

    wxFrame frame(nullptr, wxID_ANY, "t");
    std::vector<std::string> opened;
    ConversationSidebar::Callbacks callbacks;
    callbacks.openConversation = [&](const std::string& path) { opened.push_back(path); };
    ConversationSidebar sidebar(&frame, MakeDarkTheme(), callbacks, {});
    sidebar.Refresh(first);
    cvtest::Settle();
    EXPECT_TRUE(opened.empty());

    const int index = sidebar.List()->FindString("second question");
    ASSERT_NE(index, wxNOT_FOUND);
    Click(sidebar.List(), index);
    cvtest::Settle();
    EXPECT_EQ(opened, std::vector<std::string>{second});

    sidebar.ClearSelection();
    EXPECT_TRUE(sidebar.SelectedPaths().empty());
    cvtest::Settle();
    EXPECT_EQ(opened.size(), 1u);
}

}  // namespace
