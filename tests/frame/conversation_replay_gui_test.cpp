// A long saved chat opened in the real window is laid out last screen first:
// a message sent before the text above it is laid out follows the whole
// history, in the transcript and in the request.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "frame/conversation_controller.h"
#include "frame/my_frame.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "widgets/chat_display.h"

using cvtest::FrameWindowTest;

namespace {

// Must be large enough that layout is still pending after loading, which the test asserts before
// it sends.
constexpr int kTurns = 300;

std::string Question(int i) {
    return "question " + std::to_string(i);
}
// The bold text and code block make each reply go through Markdown. The transcript search uses
// only the plain words at the start; the request is compared with the full source text.
std::string Answer(int i) {
    return "answer " + std::to_string(i) + " with **bold** text\n```\ncode " + std::to_string(i) + "\n```";
}

}  // namespace

TEST_F(FrameWindowTest, AMessageSentWhileALongChatIsLaidOutFollowsTheWholeHistory) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "the fresh answer"});
    ASSERT_NE(frame, nullptr);
    ChatHistory saved;
    for (int i = 0; i < kTurns; ++i) {
        saved.AppendUserMessage(Question(i), "", {});
        saved.AppendAssistantMessage(Answer(i), "test-model");
    }
    const std::string path = JoinPath(GetConversationsDir(), "long_chat.json");
    ASSERT_TRUE(saved.Save(path, {"test-model"}, true));

    ASSERT_TRUE(frame->Conversations()->LoadConversation(path));
    // If the layout were already finished here, the rest would pass without testing a send during
    // it.
    ASSERT_GT(frame->Display()->PendingReplayPieces(), 0u);
    TypeAndSend("the new question");
    ASSERT_TRUE(WaitIdle());
    // The reply can finish before the older text is laid out, so the transcript is read only once
    // no pieces are left.
    CV_ASSERT_WAIT(frame->Display()->PendingReplayPieces() == 0, std::chrono::seconds(60));

    const std::string transcript = Transcript();
    size_t at = 0;
    for (int i = 0; i < kTurns; ++i) {
        // The word after the number keeps reply 1 from matching reply 10, and starting at the
        // previous hit enforces the order.
        const size_t found = transcript.find("answer " + std::to_string(i) + " with", at);
        ASSERT_NE(found, std::string::npos) << "reply " << i << " missing or out of order";
        at = found;
    }
    const size_t sent = transcript.find("the new question");
    ASSERT_NE(sent, std::string::npos);
    EXPECT_GT(sent, at);
    EXPECT_GT(transcript.find("the fresh answer"), sent);

    Poco::JSON::Parser parser;
    Poco::JSON::Array::Ptr messages =
        parser.parse(RecordedBody(1)).extract<Poco::JSON::Object::Ptr>()->getArray("messages");
    // The pointer is null if the request has no messages array.
    ASSERT_TRUE(messages);
    std::vector<std::string> chat;
    for (size_t i = 0; i < messages->size(); ++i) {
        Poco::JSON::Object::Ptr m = messages->getObject(static_cast<unsigned>(i));
        const std::string role = m->getValue<std::string>("role");
        // Messages in other roles are skipped, so the indexes below count chat turns only.
        if (role == "user" || role == "assistant") chat.push_back(m->getValue<std::string>("content"));
    }
    // 300 questions, 300 answers and the new message make 601.
    ASSERT_EQ(chat.size(), static_cast<size_t>(2 * kTurns + 1));
    for (int i = 0; i < kTurns; ++i) {
        // Questions sit at even indexes and their answers at the odd ones after them.
        EXPECT_EQ(chat[static_cast<size_t>(2 * i)], Question(i));
        EXPECT_EQ(chat[static_cast<size_t>(2 * i + 1)], Answer(i));
    }
    const std::string& last = chat.back();
    // Only the end is compared, so the request may carry other text ahead of the typed words.
    EXPECT_EQ(last.substr(last.size() - std::string("the new question").size()), "the new question");
}
