#include "transport/chat_request_client.h"

#include <gtest/gtest.h>

#include "app/events.h"
#include "tests/support/openai_standin.h"
#include "tests/transport/chat_event_recorder.h"

using namespace cvtest;

namespace {

std::string Content(const std::string& text) {
    return ChatChunk("{\"content\":" + JsonQuote(text) + "}");
}

StandinReply Done(const std::string& text) {
    return SseReply({Content(text), ChatChunk("{}", "stop"), "[DONE]"});
}

}  // namespace

TEST(ChatRequestClient, UnusableTargetsArePostedAsErrors) {
    ChatEventRecorder recorder;
    ChatRequestClient client(&recorder, recorder.m_alive);
    ChatTarget none;  // no base URL
    ASSERT_TRUE(client.Start(none, "{}", 3));
    EXPECT_TRUE(client.IsBusy());
    EXPECT_TRUE(recorder.m_events.empty());  // delivered through the queue, after Start returned
    ASSERT_TRUE(recorder.WaitForFinal(2000));
    EXPECT_EQ(recorder.m_events.size(), 1u);
    EXPECT_EQ(recorder.Final()->type, EVT_CHAT_ERROR);
    EXPECT_EQ(recorder.Final()->requestId, 3);
    EXPECT_EQ(recorder.Final()->text, "Selected AI connection has no server address. No request was sent.");
    EXPECT_EQ(recorder.Final()->error.kind, ChatErrorKind::NotSent);
    EXPECT_TRUE(client.IsBusy());  // until the owner's handler says so
    EXPECT_FALSE(client.Start(none, "{}", 4));
    client.MarkIdle();
    EXPECT_FALSE(client.IsBusy());

    ChatTarget broken;
    broken.baseUrl = "http://127.0.0.1:1";
    broken.m_error = "Unknown remote endpoint: gone";
    recorder.m_events.clear();
    ASSERT_TRUE(client.Start(broken, "{}", 5));
    ASSERT_TRUE(recorder.WaitForFinal(2000));
    EXPECT_EQ(recorder.Final()->text, "Unknown remote endpoint: gone");
    EXPECT_EQ(recorder.Final()->error.kind, ChatErrorKind::NotSent);
    client.MarkIdle();

    // The owner is gone: nothing started, nothing posted.
    ClearAliveFlag(recorder.m_alive);
    EXPECT_FALSE(client.Start(none, "{}", 6));
    EXPECT_FALSE(client.IsBusy());
}

TEST(ChatRequestClient, OneRequestAtATimeAndCancelThenStart) {
    OpenAiStandin standin;
    ASSERT_TRUE(standin.Start());
    StandinReply stalled = Done("never");
    stalled.headDelayMs = -1;
    standin.Enqueue(stalled);
    standin.SetDefaultReply(Done("second"));
    ChatEventRecorder recorder;
    ChatRequestClient client(&recorder, recorder.m_alive);
    const ChatTarget target = StandinTarget(standin.BaseUrl());

    client.Cancel();  // idle: nothing happens
    ASSERT_TRUE(client.Start(target, SimpleBody(), 1));
    EXPECT_FALSE(client.Start(target, SimpleBody(), 2));
    ASSERT_TRUE(standin.WaitForRequests(1, 5000));
    client.Cancel();
    client.Cancel();
    EXPECT_FALSE(client.IsBusy());
    ASSERT_TRUE(client.Start(target, SimpleBody(), 3));
    ASSERT_TRUE(recorder.WaitForFinal(5000));
    EXPECT_EQ(recorder.Final()->type, EVT_CHAT_COMPLETE);
    EXPECT_EQ(recorder.Final()->requestId, 3);
    EXPECT_EQ(recorder.Final()->text, "second");
    client.MarkIdle();
    recorder.Pump(200);
    EXPECT_EQ(recorder.Count(EVT_CHAT_COMPLETE) + recorder.Count(EVT_CHAT_ERROR), 1);
    EXPECT_EQ(standin.Requests().size(), 2u);
    EXPECT_TRUE(standin.WaitForClientsGone(1, 2000));  // the cancelled one hung up
}

TEST(ChatRequestClient, DestroyingTheClientCancels) {
    OpenAiStandin standin;
    ASSERT_TRUE(standin.Start());
    StandinReply stalled = Done("never");
    stalled.headDelayMs = -1;
    standin.Enqueue(stalled);
    ChatEventRecorder recorder;
    {
        ChatRequestClient client(&recorder, recorder.m_alive);
        ASSERT_TRUE(client.Start(StandinTarget(standin.BaseUrl()), SimpleBody(), 1));
        ASSERT_TRUE(standin.WaitForRequests(1, 5000));
    }
    EXPECT_TRUE(standin.WaitForClientsGone(1, 1000));
    recorder.Pump(100);
    EXPECT_TRUE(recorder.m_events.empty());
}
