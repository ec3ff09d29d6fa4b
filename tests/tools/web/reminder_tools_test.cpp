// The reminder tools: schedules, and create, list and cancel on the store.

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <functional>

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"
#include "tools/core/system_error_text.h"
#include "tools/web/reminder_tools.h"

namespace {

std::string RemindersFolder() {
    const std::string path = GetRemindersPathUtf8();
    return path.substr(0, path.rfind('/'));
}

// The process-wide store, started afresh; returns where its file goes,
// whose folder exists.
ReminderStore& FreshStore(std::string& path) {
    // The caller must have its TempHome in place already, because the path is asked for here and
    // the folder is made at once.
    ReminderStore& store = ReminderStore::Instance();
    store.Reset();
    path = GetRemindersPathUtf8();
    cvtest::MakeDirs(RemindersFolder());
    return store;
}

// Every reminder tool, each on its own, fails with `expected` and says nothing else.
void ExpectEveryToolFails(ReminderStore& store, const std::string& expected) {
    // Braced initialisers run from left to right, so list, create and cancel each run once, in
    // that order, before the first check. The create text is well formed, which leaves the state
    // of the file as the reason for its failure.
    for (const ToolResult& result :
         {RunReminderListTool(store), RunReminderCreateTool(store, "in 2 hours\nstretch"),
          RunReminderCancelTool(store, "rem_1_1")}) {
        EXPECT_EQ(result.error, expected);
        EXPECT_EQ(result.chips, std::vector<std::string>{"error"});
        EXPECT_TRUE(result.output.empty());
    }
}

// What must stay the same when a file is left alone. The modification time is kept beside the
// bytes because a rewrite with equal content would not show in the bytes.
struct FileStamp {
    std::string bytes;
    struct timespec modified {};
    mode_t mode = 0;
};

FileStamp Stamp(const std::string& path) {
    FileStamp stamp;
    struct stat st {};
    // lstat describes the path itself and opens nothing, so it also works on a FIFO. EXPECT is
    // used because an ASSERT cannot stand in a function that returns a value.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    stamp.modified = st.st_mtim;
    stamp.mode = st.st_mode;
    // Folders and FIFOs keep empty bytes: a folder has none to read, and reading a FIFO would wait
    // for a writer. For them the mode and the time carry the comparison.
    if (S_ISREG(st.st_mode)) stamp.bytes = cvtest::ReadFile(path);
    return stamp;
}

void ExpectSame(const FileStamp& before, const std::string& path) {
    const FileStamp after = Stamp(path);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.mode, before.mode);
    // Seconds and nanoseconds are both compared, since a rewrite within the same second would
    // change the second field alone.
    EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec);
    EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec);
}

}  // namespace

TEST(ReminderSchedule, AcceptsAndRefusesAsDocumented) {
    const int64_t now = 1786000000;
    // The delay is counted from the fixed now, so a row does not depend on the real clock. For
    // example 1.5 hours is 1.5 * 3600 = 5400, and 365 days is 365 * 86400 = 31536000, the longest
    // delay accepted; 366 days is over the limit and half a second is under it.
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
        // A delay of -1 marks a refusal. The due time is compared for accepted rows and the error
        // text for refused ones, so each row checks what it has a value for.
        EXPECT_EQ(ok, c.delay >= 0) << c.schedule;
        if (c.delay >= 0)
            EXPECT_EQ(due, now + c.delay) << c.schedule;
        else
            EXPECT_EQ(error, c.error) << c.schedule;
    }
    int64_t due = 0;
    std::string error;
    // The form with a T and with seconds is accepted too. Reading the result back with localtime_r
    // uses the same zone as the parser, so the check holds wherever the test runs.
    EXPECT_TRUE(ParseReminderSchedule("at 2099-08-07T09:30:15", now, due, error)) << error;
    std::tm local{};
    const std::time_t t = static_cast<std::time_t>(due);
    localtime_r(&t, &local);
    EXPECT_EQ(local.tm_hour, 9);
    EXPECT_EQ(local.tm_sec, 15);

    std::string schedule, message;
    // Without a line break the '|' divides schedule from message, and the blanks around both parts
    // go.
    EXPECT_TRUE(SplitReminderArgs(" in 2 hours | buy milk ", schedule, message));
    EXPECT_EQ(schedule, "in 2 hours");
    EXPECT_EQ(message, "buy milk");
    // A line break comes before '|' as the divider, so the bar in the second line stays part of
    // the message.
    EXPECT_TRUE(SplitReminderArgs("in 1 hour\r\nline | two", schedule, message));
    EXPECT_EQ(message, "line | two");
    // A message of blanks alone counts as missing, and the split fails.
    EXPECT_FALSE(SplitReminderArgs("in 2 hours\n  ", schedule, message));
    EXPECT_EQ(PreviewReminderMessage(" a\t\tb\nc "), "a b c");
    // The input has 116 + 2 + 10 = 128 bytes. The cut falls before the two-byte character and not
    // inside it, which gives 116 + 3 = 119 bytes and leaves no half character.
    EXPECT_EQ(PreviewReminderMessage(std::string(116, 'x') + "\xC3\xA9" + std::string(10, 'y')),
              std::string(116, 'x') + "...");
}

TEST(ReminderTools, CreateListAndCancelKeepTheFile) {
    cvtest::TempHome home;
    ReminderStore& store = ReminderStore::Instance();
    store.Reset();
    // No file has been written yet. A missing file is an empty store and no error, unlike a file
    // that exists but cannot be read.
    ToolResult listed = RunReminderListTool(store);
    EXPECT_EQ(listed.output, "No pending reminders.");
    EXPECT_EQ(listed.chips, std::vector<std::string>{"no reminders"});

    ToolResult created = RunReminderCreateTool(store, "in 2 hours\nWater the plants");
    ASSERT_TRUE(created.error.empty()) << created.error;
    // The size is asserted first because chips[0] is read next; the same holds for m_entries
    // below.
    ASSERT_EQ(created.chips.size(), 2u);
    EXPECT_EQ(created.chips[0], "created");
    EXPECT_EQ(created.detail, "markdown");
    ASSERT_EQ(store.m_entries.size(), 1u);
    // A copy, not a reference: the cancel further down empties m_entries while id is still needed.
    const std::string id = store.m_entries[0].id;
    EXPECT_EQ(id.rfind("rem_", 0), 0u);
    EXPECT_NE(created.output.find("- ID: `" + id + "`\n"), std::string::npos);
    EXPECT_NE(cvtest::ReadFile(GetRemindersPathUtf8()).find("Water the plants"), std::string::npos);

    listed = RunReminderListTool(store);
    EXPECT_EQ(listed.chips, std::vector<std::string>{"1 pending"});
    EXPECT_NE(listed.output.find("- `" + id + "` \xE2\x80\x94 "), std::string::npos);

    // An id that matches nothing is named in the error, while a blank one is refused as missing.
    EXPECT_EQ(RunReminderCancelTool(store, "rem_nope").error, "Reminder not found: rem_nope");
    EXPECT_EQ(RunReminderCancelTool(store, " ").error, "reminder_cancel requires a reminder ID.");
    // The blank and the line break around the id are trimmed before the lookup.
    ToolResult cancelled = RunReminderCancelTool(store, " " + id + "\n");
    EXPECT_EQ(cancelled.output, "Cancelled reminder `" + id + "`.");
    EXPECT_TRUE(store.m_entries.empty());
    // Looks in the file and not in the store, to show that the cancel was saved as well.
    EXPECT_EQ(cvtest::ReadFile(GetRemindersPathUtf8()).find("Water"), std::string::npos);
    EXPECT_EQ(RunReminderCreateTool(store, "no split").chips, std::vector<std::string>{"error"});
    store.Reset();
}

// REMINDERS.json exists but gives nothing to read: it is never taken for an
// empty store, and nothing is ever written over it in this process.
TEST(ReminderTools, AnUnreadableFileStopsEveryToolAndIsNeverReplaced) {
    // The first two rows use the system reader on a path that is no regular file. The third writes
    // a valid, empty store, so the injected EIO is the one thing that can make it fail.
    const struct {
        const char* what;
        std::function<void(const std::string& path)> make;
        int readError;  // 0: the system reader; else the seam fails with it
        int expected;
    } cases[] = {
        {"a folder", [](const std::string& path) { cvtest::MakeDirs(path); }, 0, EISDIR},
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, 0, EINVAL},
        {"a read error",
         [](const std::string& path) { cvtest::WriteFile(path, R"({"version":1,"reminders":[]})"); }, EIO,
         EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new home for each row, so the folder or FIFO of one row is not in the way of the next.
        cvtest::TempHome home;
        std::string path;
        ReminderStore& store = FreshStore(path);
        c.make(path);
        int replaced = 0;
        // Starts from the real access and swaps single functions, so whatever is not replaced
        // below still works on the real file.
        ToolFileAccess files = SystemToolFileAccess();
        if (c.readError) {
            const int error = c.readError;
            // The code is captured by value, so the reader held by the store does not refer back
            // to this block.
            files.read = [error](const std::string&, std::string&) {
                return platform::FileReadResult{platform::FileReadStatus::Failed, error};
            };
        }
        // Counts the write and still carries it out, so a stray one would show both in the counter
        // and in the file's stamp. The counter is captured by reference and must outlive the calls
        // the store makes in this pass.
        files.replace = [&replaced](const std::string& target, const std::string& bytes) {
            ++replaced;
            return SystemToolFileAccess().replace(target, bytes);
        };
        store.SetFileAccess(files);
        // Taken once the row has built its file and before the first tool runs, so it is the state
        // to be kept.
        const FileStamp before = Stamp(path);

        // A FIFO is never opened for reading: that would wait for a writer.
        const std::string expected = "Could not read REMINDERS.json (" + DescribeSystemError(c.expected) +
                                     "). The file was left unchanged: " + path;
        ExpectEveryToolFails(store, expected);
        EXPECT_TRUE(store.TakeNextDue(std::time(nullptr) + 100000).empty());
        EXPECT_FALSE(store.Dismiss(ReminderEntry{"rem_1_1", 1, "", "m"}));
        // A second create, in the '|' form, gets the same text: the first failure has not turned
        // the store into an empty one that could be saved.
        EXPECT_EQ(RunReminderCreateTool(store, "in 1 minute | again").error, expected);
        EXPECT_EQ(replaced, 0);
        ExpectSame(before, path);
        store.Reset();
    }
}

TEST(ReminderTools, AnElementWithoutItsMessageFailsEveryToolAndKeepsTheFile) {
    cvtest::TempHome home;
    std::string path;
    ReminderStore& store = FreshStore(path);
    // The first element is complete and due, so the refusals below come from the second one alone.
    cvtest::WriteFile(path, R"({"version":1,"reminders":[
        {"id":"rem_1_1","due_epoch":1000,"due_local":"","message":"kept"},
        {"id":"rem_1_2","due_epoch":1000,"due_local":""}]})");
    const FileStamp before = Stamp(path);
    const std::string expected =
        "Could not parse REMINDERS.json: reminder 2 has no \"message\". The file was "
        "left unchanged: " +
        path;
    ExpectEveryToolFails(store, expected);
    // rem_1_1 was due at 1000 and now is 5000; it is held back because one bad element refuses the
    // whole file.
    EXPECT_TRUE(store.TakeNextDue(5000).empty());
    EXPECT_FALSE(store.Snooze(ReminderEntry{"rem_1_1", 1000, "", "kept"}, 5000));
    ExpectSame(before, path);
    store.Reset();
}

namespace {

// Epoch seconds of a UTC time.
int64_t Utc(int year, int month, int day, int hour, int minute) {
    // tm counts years from 1900 and months from 0, so March 2027 becomes 127 and 2. timegm ignores
    // the zone in force, which keeps the expected instants the same under each ScopedTz.
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    return static_cast<int64_t>(::timegm(&fields));
}

}  // namespace

// Both clock changes of 2027, in a zone of each side of the Atlantic: a
// skipped local time is refused, a repeated one names one of its two
// instants, and the due text shows the wall clock of the instant. Absolute
// times are asked for on New Year's Day; "in" times an hour before.
TEST(ReminderSchedule, AbsoluteTimesAndDueTextsAcrossClockChanges) {
    const char* const kNewYork = "America/New_York";
    const char* const kBerlin = "Europe/Berlin";
    const int64_t newYear = Utc(2027, 1, 1, 0, 0);
    const struct {
        const char* zone;
        const char* schedule;
        // A row starting with "in " needs at least one instant here, because its now is worked out
        // from the first.
        std::vector<int64_t> due;  // empty: refused as impossible; two: a repeated hour
        const char* dueText;
    } cases[] = {
        // New York: 02:00 EST becomes 03:00 EDT on 14 March, 02:00 EDT becomes 01:00 EST on 7 November.
        {kNewYork, "at 2027-03-14 01:59", {Utc(2027, 3, 14, 6, 59)}, "Sunday, March 14, 2027 at 01:59 AM"},
        {kNewYork, "at 2027-03-14 02:30", {}, ""},
        {kNewYork, "at 2027-03-14T03:30", {Utc(2027, 3, 14, 7, 30)}, "Sunday, March 14, 2027 at 03:30 AM"},
        {kNewYork,
         "at 2027-11-07 01:30",
         {Utc(2027, 11, 7, 5, 30), Utc(2027, 11, 7, 6, 30)},
         "Sunday, November 07, 2027 at 01:30 AM"},
        {kNewYork,
         "at 2027-11-07 02:30:00",
         {Utc(2027, 11, 7, 7, 30)},
         "Sunday, November 07, 2027 at 02:30 AM"},
        // An hour after 01:30 EST is 03:30 EDT; an hour after 01:30 EDT is 01:30 EST.
        {kNewYork, "in 1 hour", {Utc(2027, 3, 14, 7, 30)}, "Sunday, March 14, 2027 at 03:30 AM"},
        {kNewYork, "in 60 minutes", {Utc(2027, 11, 7, 6, 30)}, "Sunday, November 07, 2027 at 01:30 AM"},
        // Berlin: 02:00 CET becomes 03:00 CEST on 28 March, 03:00 CEST becomes 02:00 CET on 31 October.
        {kBerlin, "at 2027-03-28 01:59", {Utc(2027, 3, 28, 0, 59)}, "Sunday, March 28, 2027 at 01:59 AM"},
        {kBerlin, "at 2027-03-28 02:30", {}, ""},
        {kBerlin, "at 2027-03-28 03:30", {Utc(2027, 3, 28, 1, 30)}, "Sunday, March 28, 2027 at 03:30 AM"},
        {kBerlin,
         "at 2027-10-31 02:30",
         {Utc(2027, 10, 31, 0, 30), Utc(2027, 10, 31, 1, 30)},
         "Sunday, October 31, 2027 at 02:30 AM"},
        {kBerlin, "at 2027-10-31 03:30", {Utc(2027, 10, 31, 2, 30)}, "Sunday, October 31, 2027 at 03:30 AM"},
        {kBerlin, "in 1 hour", {Utc(2027, 3, 28, 1, 30)}, "Sunday, March 28, 2027 at 03:30 AM"},
        {kBerlin, "in 1 h", {Utc(2027, 10, 31, 1, 30)}, "Sunday, October 31, 2027 at 02:30 AM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.schedule);
        // Set before parsing and formatting, since both go by the local zone, and given up at the
        // end of the pass.
        cvtest::ScopedTz zone(c.zone);
        const bool relative = std::string(c.schedule).rfind("in ", 0) == 0;
        // The relative rows all mean one hour, so now is the due time less 3600. For the New York
        // row in March that is 07:30 - 1:00 = 06:30 UTC, which is 01:30 EST, just before the
        // clocks change.
        const int64_t now = relative ? c.due.front() - 3600 : newYear;
        int64_t due = 0;
        std::string error;
        const bool ok = ParseReminderSchedule(c.schedule, now, due, error);
        if (c.due.empty()) {
            EXPECT_FALSE(ok);
            // A skipped local time gets the same sentence as a malformed one.
            EXPECT_EQ(error, "Absolute reminder syntax is 'at YYYY-MM-DD HH:MM' (24-hour local time).");
            continue;
        }
        ASSERT_TRUE(ok) << error;
        // Either instant of a repeated hour passes. 01:30 in New York on 7 November is 05:30 UTC
        // in EDT and 06:30 UTC in EST, and the parser may pick one.
        EXPECT_NE(std::find(c.due.begin(), c.due.end(), due), c.due.end()) << due;
        // Both instants of a repeated hour show the same wall clock, so one text serves whichever
        // was picked.
        EXPECT_EQ(FormatReminderDueTime(due), c.dueText);
    }
}
