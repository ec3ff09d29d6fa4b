#include <gtest/gtest.h>

#include "tools/web/reminder_store.h"
#include "tests/support/temp_home.h"

namespace {

std::string ParentOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

void WriteReminders(const std::string& body) {
    cvtest::MakeDirs(ParentOf(GetRemindersPathUtf8()));
    cvtest::WriteFile(GetRemindersPathUtf8(), body);
}

}  // namespace

class ReminderStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ReminderStore::Instance().ResetForTests(); }
    void TearDown() override { ReminderStore::Instance().ResetForTests(); }
    cvtest::TempHome m_home;
};

TEST_F(ReminderStoreTest, TakesEarliestDueOnceAndOnlyOnePopupAtATime) {
    WriteReminders(R"({"version":1,"reminders":[
        {"id":"rem_2","due_epoch":1000,"due_local":"","message":"second"},
        {"id":"rem_1","due_epoch":1000,"message":"first"},
        {"id":"rem_3","due_epoch":5000,"due_local":"later","message":"not yet"},
        {"id":"","due_epoch":10,"message":"dropped"}]})");
    ReminderStore& store = ReminderStore::Instance();
    std::vector<ReminderEntry> due = store.TakeNextDue(2000);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].id, "rem_1");
    EXPECT_FALSE(due[0].dueLocal.empty());
    EXPECT_TRUE(store.TakeNextDue(2000).empty());  // popup still open
    store.ClearPopupOpen();
    due = store.TakeNextDue(2000);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].id, "rem_2");
    store.ClearPopupOpen();
    EXPECT_TRUE(store.TakeNextDue(2000).empty());  // both shown, the third not due

    EXPECT_TRUE(store.Dismiss(due[0]));
    EXPECT_TRUE(store.Snooze(ReminderEntry{"rem_1", 0, "", ""}, 3000));
    const std::string saved = cvtest::ReadFile(GetRemindersPathUtf8());
    EXPECT_EQ(saved.find("rem_2"), std::string::npos);
    EXPECT_NE(saved.find("\"due_epoch\": 3600"), std::string::npos) << saved;
    EXPECT_FALSE(store.Snooze(ReminderEntry{"gone", 0, "", ""}, 3000));
    EXPECT_TRUE(store.Dismiss(ReminderEntry{"gone", 0, "", ""}));
    store.ClearPopupOpen();
    due = store.TakeNextDue(3600);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].id, "rem_1");
}

TEST_F(ReminderStoreTest, DamagedFileIsNeverOverwritten) {
    WriteReminders("{}");
    ReminderStore& store = ReminderStore::Instance();
    EXPECT_TRUE(store.TakeNextDue(2000).empty());
    EXPECT_FALSE(store.Dismiss(ReminderEntry{"x", 0, "", ""}));
    EXPECT_EQ(cvtest::ReadFile(GetRemindersPathUtf8()), "{}");
    EXPECT_EQ(store.m_lastError, "REMINDERS.json is missing its reminders array.");
}

TEST(ReminderDueText, EnglishNames) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(FormatReminderDueTime(1786095000), "Friday, August 07, 2026 at 09:30 AM");
}
