// The reminder tools: schedules, and create, list and cancel on the store.

#include <ctime>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"
#include "tools/web/reminder_tools.h"

TEST(ReminderSchedule, AcceptsAndRefusesAsDocumented) {
    const int64_t now = 1786000000;
    struct Case {
        const char* schedule;
        int64_t delay;  // -1: refused
        const char* error;
    } cases[] = {
        {"in 90 seconds", 90, ""},
        {"in 1.5 hours", 5400, ""},
        {"In 2 Hours", 7200, ""},
        {"in 2 hours,", 7200, ""},
        {"in 10 m", 600, ""},
        {"in 365 days", 31536000, ""},
        {"in 0.5 seconds", -1, "Reminder delay must be between 1 second and 365 days."},
        {"in 366 days", -1, "Reminder delay must be between 1 second and 365 days."},
        {"in two hours", -1, "Relative reminder syntax is 'in <number> <seconds|minutes|hours|days>'."},
        {"in 2 hours please", -1,
         "Relative reminder schedule has unexpected extra text. Put the reminder message on the next line "
         "(or after "
         "'|')."},
        {"in 2 weeks", -1, "Unsupported reminder time unit. Use seconds, minutes, hours, or days."},
        {"tomorrow", -1,
         "Reminder schedule must start with 'in' or 'at'. Examples: 'in 2 hours' or 'at 2026-08-07 09:30'."},
        {"at 2026-02-30 10:00", -1,
         "Absolute reminder syntax is 'at YYYY-MM-DD HH:MM' (24-hour local time)."},
        {"at 2001-01-01 10:00", -1, "Reminder time is in the past. Choose a future local date/time."},
    };
    for (const Case& c : cases) {
        int64_t due = 0;
        std::string error;
        const bool ok = ParseReminderSchedule(c.schedule, now, due, error);
        EXPECT_EQ(ok, c.delay >= 0) << c.schedule;
        if (c.delay >= 0)
            EXPECT_EQ(due, now + c.delay) << c.schedule;
        else
            EXPECT_EQ(error, c.error) << c.schedule;
    }
    int64_t due = 0;
    std::string error;
    EXPECT_TRUE(ParseReminderSchedule("at 2099-08-07T09:30:15", now, due, error)) << error;
    std::tm local{};
    const std::time_t t = static_cast<std::time_t>(due);
    localtime_r(&t, &local);
    EXPECT_EQ(local.tm_hour, 9);
    EXPECT_EQ(local.tm_sec, 15);

    std::string schedule, message;
    EXPECT_TRUE(SplitReminderArgs(" in 2 hours | buy milk ", schedule, message));
    EXPECT_EQ(schedule, "in 2 hours");
    EXPECT_EQ(message, "buy milk");
    EXPECT_TRUE(SplitReminderArgs("in 1 hour\r\nline | two", schedule, message));
    EXPECT_EQ(message, "line | two");
    EXPECT_FALSE(SplitReminderArgs("in 2 hours\n  ", schedule, message));
    EXPECT_EQ(PreviewReminderMessage(" a\t\tb\nc "), "a b c");
    EXPECT_EQ(PreviewReminderMessage(std::string(116, 'x') + "\xC3\xA9" + std::string(10, 'y')),
              std::string(116, 'x') + "...");
}

TEST(ReminderTools, CreateListAndCancelKeepTheFile) {
    cvtest::TempHome home;
    ReminderStore& store = ReminderStore::Instance();
    store.ResetForTests();
    ToolResult listed = RunReminderListTool(store);
    EXPECT_EQ(listed.output, "No pending reminders.");
    EXPECT_EQ(listed.chips, std::vector<std::string>{"no reminders"});

    ToolResult created = RunReminderCreateTool(store, "in 2 hours\nWater the plants");
    ASSERT_TRUE(created.error.empty()) << created.error;
    ASSERT_EQ(created.chips.size(), 2u);
    EXPECT_EQ(created.chips[0], "created");
    EXPECT_EQ(created.detail, "markdown");
    ASSERT_EQ(store.m_entries.size(), 1u);
    const std::string id = store.m_entries[0].id;
    EXPECT_EQ(id.rfind("rem_", 0), 0u);
    EXPECT_NE(created.output.find("- ID: `" + id + "`\n"), std::string::npos);
    EXPECT_NE(cvtest::ReadFile(GetRemindersPathUtf8()).find("Water the plants"), std::string::npos);

    listed = RunReminderListTool(store);
    EXPECT_EQ(listed.chips, std::vector<std::string>{"1 pending"});
    EXPECT_NE(listed.output.find("- `" + id + "` \xE2\x80\x94 "), std::string::npos);

    EXPECT_EQ(RunReminderCancelTool(store, "rem_nope").error, "Reminder not found: rem_nope");
    EXPECT_EQ(RunReminderCancelTool(store, " ").error, "reminder_cancel requires a reminder ID.");
    ToolResult cancelled = RunReminderCancelTool(store, " " + id + "\n");
    EXPECT_EQ(cancelled.output, "Cancelled reminder `" + id + "`.");
    EXPECT_TRUE(store.m_entries.empty());
    EXPECT_EQ(cvtest::ReadFile(GetRemindersPathUtf8()).find("Water"), std::string::npos);
    EXPECT_EQ(RunReminderCreateTool(store, "no split").chips, std::vector<std::string>{"error"});
    store.ResetForTests();
}
