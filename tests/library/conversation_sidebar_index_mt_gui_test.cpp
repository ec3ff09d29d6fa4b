// A new sidebar lists from the index the last scan left and a worker
// thread checks the folder behind it; built under the sanitizers too.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_folders.h"
#include "library/conversation_header_index.h"
#include "library/conversation_sidebar.h"
#include "tests/library/sidebar_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/support/temp_home.h"
#include "tests/support/ui_recorder.h"
#include "tests/support/wait_until.h"

namespace {

using cvtest::ChatFile;
using cvtest::SidebarCalls;
using cvtest::SidebarWindow;

wxDateTime MinutesAgo(int minutes) {
    return wxDateTime::Now() - wxTimeSpan::Minutes(minutes);
}

class SidebarIndexTest : public ::testing::Test {
protected:
    void SetUp() override { cvtest::UseXdgLayout(); }

    std::string Write(const std::string& name, const std::string& title, wxDateTime updated) {
        return cvtest::WriteChatFile(ChatFile{name, title, "", "", updated, false, false});
    }

    cvtest::TempHome m_home;
    cvtest::UiRecorder m_ui;
    SidebarCalls m_calls;
};

TEST_F(SidebarIndexTest, ANewSidebarListsFromTheIndexAtOnceAndTheFolderCheckMendsIt) {
    const std::string alpha = Write("a.json", "alpha", MinutesAgo(1));
    Write("b.json", "beta", MinutesAgo(2));
    const std::string folder = GetConversationsDir();
    const std::string index = ConversationIndexPath(folder);
    {
        SidebarWindow first(m_ui, m_calls, {});
        first.Sidebar().Refresh("");
        // No index yet: the plain scan, which leaves one.
        EXPECT_FALSE(first.Sidebar().IndexCheckPending());
        EXPECT_EQ(first.ShownRowTitles(), (std::vector<std::string>{"alpha", "beta"}));
    }
    ConversationIndex written;
    ASSERT_TRUE(LoadConversationIndex(index, folder, written));

    // Rewritten in place, the folder's time stays: the index looks current
    // and lists the old title until the check has read the folder.
    const FolderStamp before = StampOfFolder(folder);
    Write("b.json", "beta renamed", MinutesAgo(2));
    ASSERT_EQ(StampOfFolder(folder), before);
    {
        SidebarWindow second(m_ui, m_calls, {});
        second.Sidebar().Refresh(alpha);
        EXPECT_TRUE(second.Sidebar().IndexCheckPending());
        EXPECT_EQ(second.ShownRowTitles(), (std::vector<std::string>{"alpha", "beta"}));
        ASSERT_TRUE(cvtest::WaitUntil([&] { return !second.Sidebar().IndexCheckPending(); }));
        EXPECT_EQ(second.ShownRowTitles(), (std::vector<std::string>{"alpha", "beta renamed"}));
        // The open conversation stays marked.
        const ConversationSidebar::ListItem* row = second.Item("alpha");
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(row->current);
    }

    // A file made since moves the folder's time: the index is not trusted
    // and the scan lists the new file at once.
    Write("c.json", "gamma", MinutesAgo(3));
    {
        SidebarWindow third(m_ui, m_calls, {});
        third.Sidebar().Refresh("");
        EXPECT_FALSE(third.Sidebar().IndexCheckPending());
        EXPECT_EQ(third.ShownRowTitles(), (std::vector<std::string>{"alpha", "beta renamed", "gamma"}));
    }

    // A damaged index: the plain scan, and a good index written again.
    cvtest::WriteFile(index, "not an index");
    {
        SidebarWindow fourth(m_ui, m_calls, {});
        fourth.Sidebar().Refresh("");
        EXPECT_FALSE(fourth.Sidebar().IndexCheckPending());
        EXPECT_EQ(fourth.ShownRowTitles(), (std::vector<std::string>{"alpha", "beta renamed", "gamma"}));
    }
    ASSERT_TRUE(LoadConversationIndex(index, folder, written));
    EXPECT_EQ(written.records.size(), 3u);
}

}  // namespace
