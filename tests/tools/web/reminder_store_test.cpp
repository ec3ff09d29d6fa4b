/*
 * Checks ReminderStore through the file it reads and writes: a test puts a JSON body where
 * GetRemindersPathUtf8 points, lets the store load it, then compares entries, m_lastError and the
 * saved text. The store is one process-wide instance, so the fixture resets it on both sides of a
 * test. Reminders are followed from being taken, through the popup flag that holds back the next
 * one, to dismissal or snooze.
 */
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

// m_home is a member, so it is built before SetUp and destroyed after TearDown; both Resets
// therefore run while the temporary home is in place.
class ReminderStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ReminderStore::Instance().Reset(); }
    void TearDown() override { ReminderStore::Instance().Reset(); }
    cvtest::TempHome m_home;
};

TEST_F(ReminderStoreTest, TakesEarliestDueOnceAndOnlyOnePopupAtATime) {
    // rem_2 stands before rem_1 with the same due time, so the order they come out in shows how a
    // tie is settled: by id, not by place. The entry without an id would be the earliest, at 10,
    // were it not dropped.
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

    // The call above did not assign to due, so due[0] is still rem_2.
    EXPECT_TRUE(store.Dismiss(due[0]));
    // A snooze at 3000 has to save 3600, ten minutes on. The passed entry carries due time 0, so
    // the id does the matching.
    EXPECT_TRUE(store.Snooze(ReminderEntry{"rem_1", 0, "", ""}, 3000));
    const std::string saved = cvtest::ReadFile(GetRemindersPathUtf8());
    EXPECT_EQ(saved.find("rem_2"), std::string::npos);
    EXPECT_NE(saved.find("\"due_epoch\": 3600"), std::string::npos) << saved;
    // An unknown id fails a snooze but not a dismissal, whose result already holds.
    EXPECT_FALSE(store.Snooze(ReminderEntry{"gone", 0, "", ""}, 3000));
    EXPECT_TRUE(store.Dismiss(ReminderEntry{"gone", 0, "", ""}));
    store.ClearPopupOpen();
    // Now equals the new due time, which already counts as due, and rem_1 comes back although it
    // was shown before.
    due = store.TakeNextDue(3600);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].id, "rem_1");
}

TEST_F(ReminderStoreTest, DamagedFileIsNeverOverwritten) {
    WriteReminders("{}");
    ReminderStore& store = ReminderStore::Instance();
    EXPECT_TRUE(store.TakeNextDue(2000).empty());
    // Dismiss returns true for an unknown id in a loaded store, so false here reports the failed
    // load.
    EXPECT_FALSE(store.Dismiss(ReminderEntry{"x", 0, "", ""}));
    EXPECT_EQ(cvtest::ReadFile(GetRemindersPathUtf8()), "{}");
    EXPECT_EQ(store.m_lastError, "REMINDERS.json is missing its reminders array.");
}

TEST(ReminderDueText, EnglishNames) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 1786095000 is 34200 seconds past midnight UTC, and 34200 / 3600 is 9.5, hence 09:30 AM.
    EXPECT_EQ(FormatReminderDueTime(1786095000), "Friday, August 07, 2026 at 09:30 AM");
}

TEST_F(ReminderStoreTest, LoadReadsLeniently) {
    const struct {
        const char* file;
        const char* error;  // "" loads
        std::vector<std::string> ids;
    } cases[] = {
        {"", "", {}},
        {R"({"reminders":[]})", "", {}},
        // Numeric text, and any scalar read as text.
        {R"({"reminders":[{"id":"a","due_epoch":" 1000 ","message":"m"},{"id":7,"due_epoch":2e3,"message":true}]})",
         "",
         {"a", "7"}},
        // Keys with empty values, and elements that are no objects, go without a word.
        {R"({"reminders":[{"id":"","due_epoch":5,"message":"m"},{"id":"b","due_epoch":0,"message":"m"},)"
         R"({"id":"c","due_epoch":5,"message":""},3,{"id":"d","due_epoch":5,"message":null}]})",
         "",
         {}},
        {"{}", "REMINDERS.json is missing its reminders array.", {}},
        {R"({"reminders":{}})", "REMINDERS.json has an invalid reminders array.", {}},
        {"[1]", "Could not parse REMINDERS.json: the file does not hold a JSON object.", {}},
        {R"({"reminders":[{"id":"a","due_epoch":5,"message":"m"},{"id":"b","due_epoch":5}]})",
         "Could not parse REMINDERS.json: reminder 2 has no \"message\".",
         {}},
        {R"({"reminders":[{"due_epoch":5,"message":"m"}]})",
         "Could not parse REMINDERS.json: reminder 1 has no \"id\".",
         {}},
        {R"({"reminders":[{"id":"a","message":"m"}]})",
         "Could not parse REMINDERS.json: reminder 1 has no \"due_epoch\".",
         {}},
        {R"({"reminders":[{"id":"a","due_epoch":"soon","message":"m"}]})",
         "Could not parse REMINDERS.json: \"due_epoch\" of reminder 1 is not a number.",
         {}},
        {R"({"reminders":[{"id":"a","due_epoch":true,"message":"m"}]})",
         "Could not parse REMINDERS.json: \"due_epoch\" of reminder 1 is not a number.",
         {}},
        {R"({"reminders":[{"id":{"x":1},"due_epoch":5,"message":"m"}]})",
         "Could not parse REMINDERS.json: \"id\" of reminder 1 is not a text.",
         {}},
    };
    ReminderStore& store = ReminderStore::Instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        store.Reset();
        WriteReminders(c.file);
        // EnsureLoaded and m_entries are used directly, so the test holds the mutex itself; the
        // guard ends with each pass, ahead of the next Reset.
        std::lock_guard<std::mutex> lock(store.m_mutex);
        EXPECT_EQ(store.EnsureLoaded(), std::string(c.error).empty());
        EXPECT_EQ(store.m_lastError, c.error);
        std::vector<std::string> ids;
        for (const ReminderEntry& entry : store.m_entries) ids.push_back(entry.id);
        // A refused file leaves no entries at all: where reminder 2 has no message, reminder 1 is
        // not kept either.
        EXPECT_EQ(ids, c.ids);
    }
    store.Reset();
    WriteReminders("{\"reminders\": [{\"id\": \"x\", \"due_epoch\": ");
    std::lock_guard<std::mutex> lock(store.m_mutex);
    EXPECT_FALSE(store.EnsureLoaded());
    EXPECT_EQ(store.m_lastError.rfind("Could not parse REMINDERS.json", 0), 0u) << store.m_lastError;
}
