// The first end-to-end chat: a real window against a stand-in server process.

#include <gtest/gtest.h>

#include <chrono>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <wx/button.h>

#include "app/app_state.h"
#include "app/conversation_folders.h"
#include "app/my_app.h"
#include "conversation/chat_history.h"
#include "frame/my_frame.h"
#include "session/chat_session.h"
#include "session/turn_stats_file.h"
#include "models/model_service.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/support/python_run.h"
#include "transport/chat_request_client.h"

using cvtest::FrameWindowTest;

namespace {

Poco::JSON::Object::Ptr ParseObject(const std::string& text) {
    Poco::JSON::Parser parser;
    return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

// Walks backwards so that the newest user message wins when the body carries a whole conversation.
// The index is decremented inside the condition, so the unsigned counter ends cleanly at 0 and an
// empty array runs no pass. Without a user message the result is an empty string.
std::string LastUserContent(const std::string& body) {
    Poco::JSON::Array::Ptr messages = ParseObject(body)->getArray("messages");
    for (size_t i = messages->size(); i-- > 0;) {
        Poco::JSON::Object::Ptr m = messages->getObject(static_cast<unsigned>(i));
        if (m->getValue<std::string>("role") == "user") return m->getValue<std::string>("content");
    }
    return std::string();
}

// The size test must come first: with a longer tail the unsigned subtraction would wrap and
// compare would throw for a start past the end.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST_F(FrameWindowTest, HelloStreamsIntoTranscriptAndConversationFile) {
    MyFrame* frame = OpenWindowOnStandin(
        {"--text", "Hi there, this is the stand-in speaking.", "--pieces", "6", "--delay-ms", "5"});
    ASSERT_NE(frame, nullptr);
    TypeAndSend("hello");
    // The session is already busy when TypeAndSend returns, so the WaitIdle below waits for this
    // turn and can't pass on the idle state before it.
    EXPECT_EQ(frame->Session().Busy(), SessionBusy::Generating);
    ASSERT_TRUE(WaitIdle());

    const std::string user = LastUserContent(RecordedBody(1));
    // The text sent to the model is more than what was typed: a context line comes first, then a
    // blank line and the message. rfind with position 0 looks only at the very start, so this is a
    // "starts with" check.
    EXPECT_EQ(user.rfind("[Session context: current local date/time is ", 0), 0u) << user;
    EXPECT_TRUE(EndsWith(user, "\n\nhello")) << user;
    EXPECT_NE(Transcript().find("Hi there, this is the stand-in speaking."), std::string::npos)
        << Transcript();
    EXPECT_TRUE(frame->ButtonSet().send->IsShown());
    EXPECT_FALSE(frame->ButtonSet().stop->IsShown());

    // The file is read back from disk, so this shows that the finished turn was saved without any
    // further action. It holds exactly the question and the reply, in that order.
    Poco::JSON::Array::Ptr messages = ParseObject(ConversationFileText())->getArray("messages");
    ASSERT_EQ(messages->size(), 2u);
    EXPECT_EQ(messages->getObject(0)->getValue<std::string>("role"), "user");
    EXPECT_TRUE(EndsWith(messages->getObject(0)->getValue<std::string>("content"), "hello"));
    EXPECT_EQ(messages->getObject(1)->getValue<std::string>("role"), "assistant");
    EXPECT_EQ(messages->getObject(1)->getValue<std::string>("content"),
              "Hi there, this is the stand-in speaking.");
}

TEST_F(FrameWindowTest, BurstOfOneByteDeltasGivesFewTranscriptUpdates) {
    std::string text;
    // 400 bytes of repeating alphabet: a lost, doubled or swapped piece would shift the pattern
    // and show in the full comparison below.
    for (int i = 0; i < 400; ++i) text += static_cast<char>('a' + i % 26);
    MyFrame* frame = OpenWindowOnStandin({"--text", text, "--piece-bytes", "1", "--spread-ms", "50"});
    ASSERT_NE(frame, nullptr);
    // Taken before the message is sent, so the measured time covers the whole stream. Time spent
    // outside the stream only loosens the limit.
    const auto start = std::chrono::steady_clock::now();
    TypeAndSend("burst");
    ASSERT_TRUE(WaitIdle());
    // At most one write per 16 ms flush window that passed, and the last
    // one when the reply completes: never one per delta, however slow the
    // machine is.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    // The +1 counts the window that had begun but not ended. For 100 ms this gives 100 / 16 + 1 =
    // 7 windows, and with the final write at most 8 writes are allowed.
    const uint64_t windows = static_cast<uint64_t>(elapsed) / 16 + 1;
    EXPECT_LE(frame->Session().StreamFlushWrites(), windows + 1) << elapsed << " ms";
    // The time-based limit grows on a slow machine and passes 400 after about 6.4 seconds. This
    // one doesn't depend on time and still rules out one write per delta.
    EXPECT_LT(frame->Session().StreamFlushWrites(), text.size());
    EXPECT_GE(frame->Session().StreamFlushWrites(), 1u);
    // Batching may delay text but must not change it: the history has to hold all 400 bytes in
    // order.
    EXPECT_EQ(frame->Session().History()->LastAssistantContent(), text);
    EXPECT_NE(Transcript().find(text), std::string::npos);
}

TEST_F(FrameWindowTest, StopKeepsPartialTextAndIgnoresLaterDeltas) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "word" + std::to_string(i) + " ";
    // A hundred pieces 40 ms apart take about four seconds, which leaves room to stop after a few
    // flushes with most of the reply still to come.
    MyFrame* frame = OpenWindowOnStandin({"--text", text, "--pieces", "100", "--delay-ms", "40"});
    ASSERT_NE(frame, nullptr);
    TypeAndSend("talk slowly");
    // The 16 ms flush writes while the reply streams, not only at its end.
    ASSERT_TRUE(cvtest::WaitUntil([frame] { return frame->Session().StreamFlushWrites() >= 5u; },
                                  std::chrono::milliseconds(30000)));
    ASSERT_EQ(frame->Session().Busy(), SessionBusy::Generating);
    // Other windows learn that this one generates on a remote model.
    ModelService* service = wxGetApp().m_modelService.get();
    ASSERT_EQ(service->AttachedWindowCount(), 1u);
    // Asked for another window than this one, the service hears this one's answer.
    EXPECT_TRUE(service->AnyOtherWindowBusy(nullptr));
    EXPECT_FALSE(service->AnyOtherWindowBusyOnLocalServer(nullptr));
    EXPECT_FALSE(frame->Session().History()->GetStreamText().empty());
    wxCommandEvent click(wxEVT_BUTTON, frame->ButtonSet().stop->GetId());
    click.SetEventObject(frame->ButtonSet().stop);
    // ProcessEvent runs the handler before it returns, so the checks below see the state that the
    // stop itself left, with no event loop pass in between.
    frame->ButtonSet().stop->GetEventHandler()->ProcessEvent(click);

    EXPECT_EQ(frame->Session().Busy(), SessionBusy::Idle);
    const std::string partial = frame->Session().History()->LastAssistantContent();
    EXPECT_FALSE(partial.empty());
    EXPECT_LT(partial.size(), text.size());
    // What was kept must be an unbroken prefix of the full reply, not just some of its words.
    // Where exactly it was cut depends on timing, so no fixed length is expected.
    EXPECT_EQ(text.compare(0, partial.size(), partial), 0);
    EXPECT_NE(Transcript().find("Generation stopped by user"), std::string::npos);
    // Copied after the stop notice is in, so that the comparison at the end catches any text added
    // later.
    const std::string transcript = Transcript();
    // Once the server has seen the connection go no more text can come;
    // whatever was queued before is handled by the pumping.
    const std::string gone = m_records->Sub("clients_gone.txt");
    EXPECT_TRUE(cvtest::WaitUntil([&] { return cvtest::Exists(gone); }, std::chrono::milliseconds(15000)));
    cvtest::Settle();
    EXPECT_EQ(frame->Session().History()->LastAssistantContent(), partial);
    EXPECT_EQ(Transcript(), transcript);
    EXPECT_FALSE(frame->Session().RequestClient().IsBusy());
    EXPECT_FALSE(service->AnyOtherWindowBusy(nullptr));
}

// One way for a request to fail and the message the user then sees. When replyArgs is empty,
// expected is not used: that message contains a port known only at run time, so the test builds it
// itself.
struct ErrorCase {
    const char* name;
    std::vector<std::string> replyArgs;  // empty: nothing listens
    const char* expected;
};

// Joins the window fixture with gtest's parameter interface, so each ErrorCase gets a window of
// its own.
class FrameErrorTest : public FrameWindowTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(FrameErrorTest, ShowsTheMessageAndReturnsToIdle) {
    const ErrorCase& c = GetParam();
    MyFrame* frame = nullptr;
    std::string baseUrl;
    if (c.replyArgs.empty()) {
        baseUrl = "http://127.0.0.1:" + std::to_string(cvtest::ClosedLoopbackPort());
        frame = OpenWindow(baseUrl);
    } else {
        frame = OpenWindowOnStandin(c.replyArgs);
    }
    ASSERT_NE(frame, nullptr);
    // Shortened before the message is sent so that the stalled server is given up after 800 ms.
    // Set after sending, they could come too late for the request under way.
    frame->Session().RequestClient().m_timeouts.headMs = 800;
    frame->Session().RequestClient().m_timeouts.receiveMs = 800;
    TypeAndSend("hello");
    ASSERT_TRUE(WaitIdle());
    std::string expected = c.expected;
    if (c.replyArgs.empty()) expected = "Could not connect to " + baseUrl + ".";
    EXPECT_NE(Transcript().find(expected), std::string::npos) << Transcript();
    // The placeholder for the reply must not stay behind as an empty assistant message once the
    // request has failed.
    EXPECT_FALSE(frame->Session().History()->IsLastAssistantEmpty());
    EXPECT_TRUE(frame->ButtonSet().send->IsShown());
    EXPECT_FALSE(frame->Session().RequestClient().IsBusy());
    // The user message is kept and saved; the empty reply placeholder is not.
    Poco::JSON::Array::Ptr messages = ParseObject(ConversationFileText())->getArray("messages");
    EXPECT_EQ(messages->size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, FrameErrorTest,
    ::testing::Values(
        ErrorCase{"refused", {}, ""},
        ErrorCase{"stall", {"--head-delay-ms", "-1"}, "Request timed out. The model may still be loading"},
        ErrorCase{"missing_model",
                  {"--status", "404", "--error-body", "{\"error\":{\"message\":\"model not found\"}}"},
                  "Model \"test-model\" was not found. Open Settings to pick an available model."},
        ErrorCase{"bad_request",
                  {"--status", "400", "--error-body", "{\"error\":\"bad field\"}"},
                  "Error: API Error (400)"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST_F(FrameWindowTest, TwoRepliesWithUsageWriteTurnStatsRows) {
    MyFrame* frame = OpenWindowOnStandin(
        {"--text", "first answer", "--pieces", "3", "--delay-ms", "20", "--usage", "40,3", "--timings"});
    ASSERT_NE(frame, nullptr);
    TypeAndSend("one");
    ASSERT_TRUE(WaitIdle());
    TypeAndSend("two");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(frame->Session().Figures().recent.size(), 2u);

    // The folder is derived from the conversation's file path, so it can be asked for only once
    // the conversation has been saved.
    const std::string folder = GetConversationFolder(frame->Session().History()->GetFilePath());
    const std::string path = folder + "/turn_stats.tsv";
    ASSERT_TRUE(cvtest::Exists(path));
    const std::string text = cvtest::ReadFile(path);
    EXPECT_EQ(text.find(TurnStatsHeader()), 0u);
    // Searching from position 1 skips the header at the start. A second match would mean that the
    // second turn wrote the header again instead of only adding its row.
    EXPECT_EQ(text.find(TurnStatsHeader(), 1), std::string::npos);
    // Python's csv module reads the file as an independent check of the format. Columns are picked
    // by header name, so their order doesn't matter, and rows[1] is the second turn.
    const std::string out = cvtest::PythonOutput(
        "import csv\n"
        "rows=list(csv.DictReader(open(\"" +
        path +
        "\", newline=\"\"), delimiter=\"\\t\"))\n"
        "print(len(rows), rows[1][\"prompt_tokens\"], rows[1][\"server_timings\"], rows[1][\"gen_tok_s\"], "
        "rows[1][\"model_remote\"])");
    // Two rows, and in the second one the 40 prompt tokens from "--usage 40,3". The flags for
    // server timings and for a remote model are written as 1.
    EXPECT_EQ(out, "2 40 1 41.75 1\n");
    EXPECT_TRUE(cvtest::Exists(folder + "/ctx_calibration.tsv"));
}

TEST_F(FrameWindowTest, AgentTurnHidesInTextToolCallMarkup) {
    // Set before the window opens, because a new window takes its agent mode from this default.
    wxGetApp().m_appState->SetAgentDefaultOn(true);
    // The markup is 69 of the 92 bytes, so with nine pieces it arrives spread over several deltas.
    // Hiding it must work on markup that is still incomplete.
    const std::string reply =
        "Let me check the file. <tool_call><name>read</name><args>{\"path\":\"a.txt\"}</args></tool_call>";
    MyFrame* frame = OpenWindowOnStandin(
        {"--text", reply, "--pieces", "9", "--delay-ms", "20", "--then", "--text",
         "Grüße aus München \xE2\x80\x94 forty-two, as always \xE2\x9C\x93", "--pieces", "11"});
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->View()->AgentMode());
    TypeAndSend("read a.txt");
    // The session stays busy across the tool call, so this one wait covers both requests and both
    // replies.
    ASSERT_TRUE(WaitIdle());
    EXPECT_NE(Transcript().find("Let me check the file."), std::string::npos) << Transcript();
    EXPECT_EQ(Transcript().find("tool_call"), std::string::npos) << Transcript();
    // The loop answered the call: the reply went back as its visible text,
    // the call as its tool result, and the follow-up reply's held-back tail
    // appeared when it completed.
    EXPECT_NE(RecordedBody(2).find("Let me check the file."), std::string::npos) << RecordedBody(2);
    // The visible sentence may appear in the second request, but not followed by the raw call: the
    // stored reply has the markup cut off.
    EXPECT_EQ(RecordedBody(2).find("Let me check the file. <tool_call>"), std::string::npos)
        << RecordedBody(2);
    EXPECT_NE(RecordedBody(2).find("[tool: read]"), std::string::npos) << RecordedBody(2);
    // The same text as above in UTF-8 bytes. The literal is split after \x9F because the "e" that
    // follows is a hex digit and would be read as part of the escape.
    EXPECT_NE(Transcript().find("Gr\xC3\xBC\xC3\x9F"
                                "e aus M\xC3\xBCnchen \xE2\x80\x94 forty-two, as always \xE2\x9C\x93"),
              std::string::npos)
        << Transcript();
}
