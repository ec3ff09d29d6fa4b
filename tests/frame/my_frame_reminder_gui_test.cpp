// The window's one-second reminder tick: due reminders one at a time,
// Snooze and Dismiss on REMINDERS.json, and a save that fails.

#include <algorithm>
#include <ctime>
#include <map>

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "frame/my_frame.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/wait_until.h"
#include "tools/web/reminder_store.h"
#include "widgets/chat_display.h"

namespace {

constexpr const char* kCaption = "Corvantis Reminder";

// Answers each reminder question only after the reminder timers have fired
// twice more. A timer does not fire inside its own handler, so those ticks
// are the other window's: its tick runs inside the open question, as it
// would beside a real popup, and must present nothing.
class SlowReminderAnswers : public cvtest::UiRecorder {
public:
    int AskYesNo(wxWindow* parent, const std::string& message, const std::string& caption, long style,
                 const std::string& yesLabel, const std::string& noLabel) override {
        if (caption != kCaption)
            return UiRecorder::AskYesNo(parent, message, caption, style, yesLabel, noLabel);
        ++open;
        maxOpen = std::max(maxOpen, open);
        shownAtTick.push_back(ticks);
        const int until = ticks + 2;
        EXPECT_TRUE(cvtest::WaitUntil([&] { return ticks >= until; })) << "the reminder timer stopped";
        answeredAt.push_back(std::time(nullptr));
        --open;
        return UiRecorder::AskYesNo(parent, message, caption, style, yesLabel, noLabel);
    }

    int ticks = 0;
    int open = 0;
    int maxOpen = 0;
    std::vector<int> shownAtTick;
    std::vector<std::time_t> answeredAt;
};

struct SavedReminder {
    int64_t dueEpoch = 0;
    std::string dueLocal;
    std::string message;
};

// id -> entry, as the file holds them now.
std::map<std::string, SavedReminder> ReadSaved() {
    std::map<std::string, SavedReminder> saved;
    Poco::JSON::Parser parser;
    const Poco::JSON::Object::Ptr root =
        parser.parse(cvtest::ReadFile(GetRemindersPathUtf8())).extract<Poco::JSON::Object::Ptr>();
    const Poco::JSON::Array::Ptr list = root->getArray("reminders");
    for (size_t i = 0; list && i < list->size(); ++i) {
        const Poco::JSON::Object::Ptr item = list->getObject(static_cast<unsigned>(i));
        saved[item->getValue<std::string>("id")] = {item->getValue<int64_t>("due_epoch"),
                                                    item->optValue<std::string>("due_local", ""),
                                                    item->getValue<std::string>("message")};
    }
    return saved;
}

}  // namespace

class ReminderTickTest : public cvtest::FrameWindowTest {
protected:
    void SetUp() override {
        FrameWindowTest::SetUp();
        ReminderStore::Instance().Reset();
    }
    void TearDown() override {
        FrameWindowTest::TearDown();
        ReminderStore::Instance().Reset();
    }

    // What a closed application left behind: reminders written before the
    // window starts, as "due_epoch" values relative to now.
    void WriteReminders(const std::vector<std::pair<std::string, int64_t>>& dueIn) {
        const std::time_t now = std::time(nullptr);
        std::string text = "{\"version\": 1, \"reminders\": [";
        for (size_t i = 0; i < dueIn.size(); ++i)
            text += std::string(i ? ", " : "") + "{\"id\": \"" + dueIn[i].first +
                    "\", \"due_epoch\": " + std::to_string(now + dueIn[i].second) + ", \"message\": \"" +
                    dueIn[i].first + " message\"}";
        text += "]}";
        const std::string path = GetRemindersPathUtf8();
        cvtest::MakeDirs(path.substr(0, path.rfind('/')));
        cvtest::WriteFile(path, text);
    }

    // Two windows share the process's one store; the first is m_frame.
    void StartWindows() {
        for (int i = 0; i < 2; ++i) {
            MyFrame* frame = new MyFrame(m_answers);
            // Bound after the window's own handler, so it runs first and
            // passes the tick on.
            frame->Bind(
                wxEVT_TIMER,
                [this](wxTimerEvent& event) {
                    ++m_answers.ticks;
                    event.Skip();
                },
                MyFrame::kReminderTimerId);
            frame->Show(true);
            if (!m_frame) m_frame = frame;
            m_frames.push_back(frame);
        }
    }

    SlowReminderAnswers m_answers;
    std::vector<MyFrame*> m_frames;
};

TEST_F(ReminderTickTest, DueRemindersComeOneAtATimeAndAreDismissedOrSnoozed) {
    // Both came due while the application was closed; the third is not due.
    WriteReminders({{"rem_1_2", -60}, {"rem_1_1", -3600}, {"rem_1_3", 100000}});
    const std::map<std::string, SavedReminder> before = ReadSaved();
    m_answers.ReplyMessage(wxNO);   // Dismiss the earlier one
    m_answers.ReplyMessage(wxYES);  // Snooze the other
    StartWindows();

    CV_ASSERT_WAIT(m_answers.answeredAt.size() == 2 && ReadSaved().size() == 2, cvtest::kLongWait);
    const std::time_t seen = std::time(nullptr);
    ASSERT_EQ(m_answers.messages.size(), 2u);
    const auto& first = m_answers.messages[0];
    EXPECT_EQ(first.caption, kCaption);
    EXPECT_EQ(first.text, "rem_1_1 message\n\nDue: " + FormatReminderDueTime(before.at("rem_1_1").dueEpoch));
    EXPECT_EQ(first.yesLabel, "Snooze 10 min");
    EXPECT_EQ(first.noLabel, "Dismiss");
    EXPECT_EQ(m_answers.messages[1].text,
              "rem_1_2 message\n\nDue: " + FormatReminderDueTime(before.at("rem_1_2").dueEpoch));
    // The first tick after the start shows the overdue one; the other
    // window's ticks while it was open showed nothing else.
    ASSERT_EQ(m_answers.shownAtTick.size(), 2u);
    EXPECT_EQ(m_answers.shownAtTick[0], 1);
    EXPECT_GE(m_answers.shownAtTick[1], m_answers.shownAtTick[0] + 3);
    EXPECT_EQ(m_answers.maxOpen, 1);

    const std::map<std::string, SavedReminder> after = ReadSaved();
    EXPECT_EQ(after.count("rem_1_1"), 0u);
    const SavedReminder& snoozed = after.at("rem_1_2");
    EXPECT_GE(snoozed.dueEpoch, m_answers.answeredAt[1] + 600);
    EXPECT_LE(snoozed.dueEpoch, seen + 600);
    EXPECT_EQ(snoozed.dueLocal, FormatReminderDueTime(snoozed.dueEpoch));
    EXPECT_EQ(snoozed.message, "rem_1_2 message");
    EXPECT_EQ(after.at("rem_1_3").dueEpoch, before.at("rem_1_3").dueEpoch);
}

TEST_F(ReminderTickTest, AFailedSaveSaysSoAndTheReminderIsNotShownAgain) {
    WriteReminders({{"rem_1_1", -60}, {"rem_1_2", -30}});
    const std::string bytes = cvtest::ReadFile(GetRemindersPathUtf8());
    ToolFileAccess files = SystemToolFileAccess();
    files.replace = [](const std::string&, const std::string&) { return false; };
    ReminderStore::Instance().SetFileAccess(files);
    m_answers.ReplyMessage(wxNO);   // Dismiss fails
    m_answers.ReplyMessage(wxYES);  // Snooze fails
    StartWindows();

    const std::string notSaved = "Reminder state could not be saved. It may appear again after restart.";
    auto count = [&] {
        // Each window says so in its own transcript.
        size_t n = 0;
        for (MyFrame* frame : m_frames) {
            const std::string transcript = frame->Display()->DumpTranscript();
            for (size_t at = transcript.find(notSaved); at != std::string::npos;
                 at = transcript.find(notSaved, at + 1))
                ++n;
        }
        return n;
    };
    CV_ASSERT_WAIT(m_answers.answeredAt.size() == 2 && count() == 2, cvtest::kLongWait);
    // Neither comes back in this process, and the file is as it was.
    const int ticks = m_answers.ticks;
    CV_ASSERT_WAIT(m_answers.ticks >= ticks + 3, cvtest::kLongWait);
    EXPECT_EQ(m_answers.messages.size(), 2u);
    EXPECT_EQ(count(), 2u);
    EXPECT_EQ(cvtest::ReadFile(GetRemindersPathUtf8()), bytes);
}
