// Cancels racing the worker at every stage (connect, TLS handshake, head
// wait, streaming), from the GUI thread and from another thread. Built and
// run under the address and thread sanitizers as well.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "app/events.h"
#include "tests/transport/trusted_pki_test_base.h"
#include "tests/support/openai_standin.h"
#include "tests/support/temp_home.h"
#include "tests/transport/chat_event_recorder.h"
#include "transport/chat_request_client.h"

using namespace cvtest;

namespace {

std::string Content(const std::string& text) {
    return ChatChunk("{\"content\":" + JsonQuote(text) + "}");
}

// Half the replies stall before their head, half stream for seconds.
StandinReply MixedReply(const StandinRequest&) {
    static std::atomic<int> counter{0};
    StandinReply reply;
    if (counter++ % 2 == 0) {
        reply.headDelayMs = -1;
    } else {
        for (int i = 0; i < 400; ++i) reply.steps.push_back({SseEvent(Content("tick ")), 5, 1});
    }
    return reply;
}

class CancelStress : public TrustedPkiTestBase {
protected:
    std::unique_ptr<OpenAiStandin> Server(bool tls) {
        OpenAiStandin::Options options;
        options.tls = tls;
        options.certFile = s_pki->serverCert;
        options.keyFile = s_pki->serverKey;
        auto server = std::make_unique<OpenAiStandin>(options);
        EXPECT_TRUE(server->Start());
        server->SetHandler(MixedReply);
        return server;
    }

    // Starts `total` requests, `parallel` at a time, and cancels each after a
    // delay that lands in a different stage each time.
    void Stress(OpenAiStandin& server, int total, int parallel) {
        ChatEventRecorder recorder;
        ChatTarget target = StandinTarget(server.BaseUrl(), true);
        target.useTls = server.BaseUrl().rfind("https", 0) == 0;
        std::mt19937 random(1234);
        const int delays[] = {0, 0, 1, 2, 4, 8, 15, 30, 60};
        std::vector<std::shared_ptr<ChatRequestControl>> all;
        int id = 0;
        while (id < total) {
            std::vector<std::shared_ptr<ChatRequestControl>> batch;
            for (int k = 0; k < parallel && id < total; ++k, ++id) {
                auto control = StartWorker(recorder, target, SimpleBody(), id);
                ASSERT_TRUE(control);
                batch.push_back(control);
                all.push_back(control);
            }
            // Half of each batch is cancelled from another thread while this
            // one keeps taking events, as the GUI thread would.
            std::vector<int> waits;
            for (size_t k = 0; k < batch.size(); ++k) waits.push_back(delays[random() % std::size(delays)]);
            std::thread other([&]() {
                for (size_t k = 1; k < batch.size(); k += 2) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(waits[k]));
                    batch[k]->Cancel();
                }
            });
            for (size_t k = 0; k < batch.size(); k += 2) {
                recorder.Pump(waits[k]);
                batch[k]->Cancel();
            }
            other.join();
            recorder.Pump(1);
        }
        for (auto& control : all) EXPECT_TRUE(WaitWorkerGone(control, 20000));
        recorder.Pump(100);
        EXPECT_EQ(recorder.Count(EVT_CHAT_COMPLETE), 0);
        EXPECT_EQ(recorder.Count(EVT_CHAT_ERROR), 0);
        EXPECT_TRUE(server.WaitForIdle(20000));
    }
};

}  // namespace

TEST_F(CancelStress, HundredsOfCancelsOverTls) {
    auto server = Server(true);
    Stress(*server, 240, 8);
    EXPECT_GT(server->Accepted(), 0);
}

TEST_F(CancelStress, CancelsOverPlainHttp) {
    auto server = Server(false);
    Stress(*server, 120, 8);
}

TEST_F(CancelStress, ClientStartCancelChurn) {
    auto server = Server(true);
    ChatEventRecorder recorder;
    ChatRequestClient client(&recorder, recorder.m_alive);
    ChatTarget target = StandinTarget(server->BaseUrl(), true);
    target.useTls = true;
    for (int id = 0; id < 60; ++id) {
        ASSERT_TRUE(client.Start(target, SimpleBody(), id));
        EXPECT_FALSE(client.Start(target, SimpleBody(), 1000 + id));  // busy
        recorder.Pump(id % 7);
        client.Cancel();
        EXPECT_FALSE(client.IsBusy());
    }
    // The last one runs to its end on a reply that completes.
    server->SetHandler([](const StandinRequest&) {
        return SseReply({Content("done"), ChatChunk("{}", "stop"), "[DONE]"});
    });
    ASSERT_TRUE(client.Start(target, SimpleBody(), 99));
    recorder.Pump(10000, [&]() { return recorder.Count(EVT_CHAT_COMPLETE) > 0; });
    ASSERT_EQ(recorder.Count(EVT_CHAT_COMPLETE), 1);
    for (const auto& e : recorder.m_events) {
        if (e.type == EVT_CHAT_COMPLETE || e.type == EVT_CHAT_ERROR) {
            EXPECT_EQ(e.requestId, 99);
        }
    }
    client.MarkIdle();
    EXPECT_TRUE(server->WaitForIdle(20000));
}
