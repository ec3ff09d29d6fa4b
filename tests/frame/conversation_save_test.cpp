// The save decisions without a window: what counts as something to save,
// which background results are current, where a recovery copy goes and
// what each failure dialog button means.

#include "frame/conversation_save.h"

#include <gtest/gtest.h>

#include <functional>

#include <wx/defs.h>

#include "conversation/chat_history.h"

TEST(ConversationSave, EachFieldAloneGivesSomethingToSave) {
    EXPECT_FALSE(HasSomethingToSave(ChatHistory()));
    const std::pair<const char*, std::function<void(ChatHistory&)>> cases[] = {
        {"message", [](ChatHistory& h) { h.AppendUserMessage("hi", "", {}); }},
        {"project", [](ChatHistory& h) { h.SetProject("p1", "Project", "/work/p"); }},
        {"pinned", [](ChatHistory& h) { h.SetPinned(true); }},
        {"archived", [](ChatHistory& h) { h.SetArchived(true); }},
        {"tool folder", [](ChatHistory& h) { h.SetToolCwd("/tmp"); }},
        {"tool timeout", [](ChatHistory& h) { h.SetToolTimeoutMs(5000); }},
        {"file", [](ChatHistory& h) { h.SetFilePath("/c/chat_00000001.json"); }},
    };
    for (const auto& [what, set] : cases) {
        ChatHistory history;
        set(history);
        EXPECT_TRUE(HasSomethingToSave(history)) << what;
    }
    // A project needs its root as well as its id.
    ChatHistory half;
    half.SetProject("p1", "Project", "");
    EXPECT_FALSE(HasSomethingToSave(half));
}

TEST(ConversationSave, OnlyASuccessfulWriteOfTheOpenRevisionIsCurrent) {
    struct Case {
        bool ok;
        const char* written;
        uint64_t writtenRevision;
        const char* open;
        uint64_t openRevision;
        AutosaveVerdict verdict;
    };
    const Case cases[] = {
        {true, "/c/a.json", 7, "/c/a.json", 7, AutosaveVerdict::Current},
        {true, "/c/a.json", 7, "/c/a.json", 8, AutosaveVerdict::Stale},  // typed again
        {true, "/c/a.json", 7, "/c/b.json", 7, AutosaveVerdict::Stale},  // another chat loaded
        {true, "/c/a.json", 7, "", 7, AutosaveVerdict::Stale},           // a new chat
        {true, "/c/a.json", 7, "/C/A.json", 7, AutosaveVerdict::Stale},  // paths compare byte for byte
        {false, "/c/a.json", 7, "/c/a.json", 7, AutosaveVerdict::Failed},
        {false, "/c/a.json", 7, "/c/b.json", 9, AutosaveVerdict::Failed},  // a failure is never dropped
    };
    for (const Case& c : cases)
        EXPECT_EQ(JudgeAutosaveResult(c.ok, c.written, c.writtenRevision, c.open, c.openRevision), c.verdict)
            << c.written << "@" << c.writtenRevision << " vs " << c.open << "@" << c.openRevision;
}

TEST(ConversationSave, RecoveryCopyKeepsTheFileName) {
    EXPECT_EQ(RecoveryCopyPath("/media/usb", "/home/u/Conversations/chat_1a2b3c4d.json"),
              "/media/usb/chat_1a2b3c4d.json");
    EXPECT_EQ(RecoveryCopyPath("/media/usb/", "/home/u/Conversations/chat_1a2b3c4d.json"),
              "/media/usb/chat_1a2b3c4d.json");
    EXPECT_EQ(RecoveryCopyPath("/media/usb", ""), "");
    EXPECT_EQ(RecoveryCopyPath("", "/c/chat.json"), "");
}

TEST(ConversationSave, DialogButtonsAndLogLines) {
    EXPECT_EQ(SaveFailureAnswerOf(wxYES), SaveFailureAnswer::Retry);
    EXPECT_EQ(SaveFailureAnswerOf(wxNO), SaveFailureAnswer::SaveElsewhere);
    // Cancel and a dialog closed another way keep the chat open.
    EXPECT_EQ(SaveFailureAnswerOf(wxCANCEL), SaveFailureAnswer::KeepChatOpen);
    EXPECT_EQ(SaveFailureAnswerOf(wxID_CANCEL), SaveFailureAnswer::KeepChatOpen);
    EXPECT_EQ(AutosaveFailedLogLine("/c/a.json", "No space left on device"),
              "Background autosave failed: /c/a.json (No space left on device)");
    EXPECT_EQ(DurableSaveFailedLogLine("/c/a.json", ""), "Durable conversation save failed: /c/a.json");
}
