// The TLS set-up started in the background at start-up: it runs on its own
// thread, a request made meanwhile waits for it, and a failed attempt is
// logged and tried again by the next request.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include "app/app_log.h"
#include "app/events.h"
#include "tests/support/openai_standin.h"
#include "tests/transport/chat_event_recorder.h"
#include "tests/transport/trusted_pki_test_base.h"
#include "transport/tls_setup.h"
#include "tests/support/wait_until.h"

using namespace cvtest;

namespace {

// Collects log lines in memory. The set-up thread may log while the test thread polls PriorityOf,
// so both methods take the mutex. Poco priorities start at 1, which leaves 0 free to mean that the
// line was not found.
class Capture : public Poco::Channel {
public:
    void log(const Poco::Message& message) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back({message.getPriority(), message.getText()});
    }
    // The priority of the first line with `text`, or 0 when there is none.
    int PriorityOf(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [priority, line] : m_lines)
            if (line == text) return priority;
        return 0;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<int, std::string>> m_lines;
};

// Gives each test a TLS server and a log capture. Both tests need a process in which TLS is not
// yet set up when they begin: one counts the attempts from zero, the other expects the status "not
// initialized".
class TlsBackgroundTest : public TrustedPkiTestBase {
protected:
    void SetUp() override {
        Poco::Logger::get(kAppLoggerName).setChannel(m_capture);
        // The success line is logged at information level; a stricter level would drop it before
        // it reached the capture.
        Poco::Logger::get(kAppLoggerName).setLevel(Poco::Message::PRIO_INFORMATION);
        OpenAiStandin::Options options;
        options.tls = true;
        options.certFile = s_pki->serverCert;
        options.keyFile = s_pki->serverKey;
        m_server = std::make_unique<OpenAiStandin>(options);
        ASSERT_TRUE(m_server->Start());
        m_server->SetDefaultReply(
            SseReply({ChatChunk("{\"content\":\"secure\"}"), ChatChunk("{}", "stop"), "[DONE]"}));
        m_target = StandinTarget(m_server->BaseUrl(), true);
        m_target.useTls = true;
    }
    // The hooks refer to a counter local to the test body, so the hook is removed once the body is
    // over. The logger is shared by the whole process and must let go of the capture too.
    void TearDown() override {
        SetTlsSetupAttemptHook({});
        Poco::Logger::get(kAppLoggerName).setChannel(nullptr);
    }

    // Used both as the line expected in the log and as the text expected from TlsStatusText.
    const std::string kStatus = "TLS: verifying, 1 trust anchors from the system CA bundle";
    Poco::AutoPtr<Capture> m_capture{new Capture};
    std::unique_ptr<OpenAiStandin> m_server;
    ChatTarget m_target;
    ChatEventRecorder m_recorder;
};

}  // namespace

TEST_F(TlsBackgroundTest, RequestMadeWhileTheSetUpRunsWaitsForIt) {
    // Holds the set-up in the middle of its work until the test lets it go, so the waiting can be
    // observed without relying on timing.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> attempts{0};
    // The future is captured by value and the counter by reference, because the test reads the
    // counter while the hook is blocked.
    SetTlsSetupAttemptHook([&attempts, released] {
        ++attempts;
        released.wait();
    });

    StartTlsSetupInBackground();
    StartTlsSetupInBackground();  // a second window starts nothing more
    // From here on the set-up is known to be inside the hook, so the request started next cannot
    // find it finished.
    ASSERT_TRUE(cvtest::WaitUntil([&] { return attempts.load() == 1; }, std::chrono::milliseconds(5000),
                                  cvtest::WhileWaiting::LeaveEventsQueued));

    auto control = StartWorker(m_recorder, m_target, SimpleBody(), 7);
    ASSERT_TRUE(cvtest::WaitUntil([] { return TlsSetupCallersWaiting() == 1; },
                                  std::chrono::milliseconds(5000), cvtest::WhileWaiting::LeaveEventsQueued))
        << "the request did not wait for the set-up";
    // Gives a connection or event that came too early 50 ms to show itself before the two checks.
    m_recorder.Pump(50);
    EXPECT_EQ(m_server->Accepted(), 0) << "the request went out before TLS was set up";
    EXPECT_TRUE(m_recorder.m_events.empty());

    release.set_value();
    ASSERT_TRUE(m_recorder.WaitForFinal(10000));
    ASSERT_EQ(m_recorder.Final()->type, EVT_CHAT_COMPLETE) << m_recorder.Final()->text;
    EXPECT_EQ(m_recorder.Final()->text, "secure");
    EXPECT_TRUE(WaitWorkerGone(control, 3000));

    // Two background starts and one request led to a single attempt.
    EXPECT_EQ(attempts.load(), 1);
    // A default id would mean that no thread is recorded; the second check rules out the test's
    // own thread.
    EXPECT_NE(TlsSetupThread(), std::thread::id());
    EXPECT_NE(TlsSetupThread(), std::this_thread::get_id());
    // The line comes from another thread, so the test polls for it instead of expecting it at
    // once.
    ASSERT_TRUE(cvtest::WaitUntil([&] { return m_capture->PriorityOf(kStatus) != 0; },
                                  std::chrono::milliseconds(5000), cvtest::WhileWaiting::LeaveEventsQueued));
    EXPECT_EQ(m_capture->PriorityOf(kStatus), Poco::Message::PRIO_INFORMATION);
}

TEST_F(TlsBackgroundTest, FailedSetUpIsLoggedAndTheNextRequestTriesAgain) {
    std::atomic<int> attempts{0};
    // Only the first attempt throws; the second passes through the hook and sets TLS up normally.
    SetTlsSetupAttemptHook([&attempts] {
        if (++attempts == 1) throw std::runtime_error("the bundle could not be read");
    });
    StartTlsSetupInBackground();
    ASSERT_TRUE(cvtest::WaitUntil(
        [&] { return m_capture->PriorityOf("TLS set-up failed: the bundle could not be read") != 0; },
        std::chrono::milliseconds(5000), cvtest::WhileWaiting::LeaveEventsQueued));
    EXPECT_EQ(m_capture->PriorityOf("TLS set-up failed: the bundle could not be read"),
              Poco::Message::PRIO_WARNING);
    // A failed attempt leaves no thread recorded and no status behind, so the next caller starts
    // from the beginning.
    EXPECT_EQ(TlsSetupThread(), std::thread::id());
    EXPECT_EQ(TlsStatusText(), "TLS: not initialized");

    auto control = StartWorker(m_recorder, m_target, SimpleBody(), 8);
    ASSERT_TRUE(m_recorder.WaitForFinal(10000));
    ASSERT_EQ(m_recorder.Final()->type, EVT_CHAT_COMPLETE) << m_recorder.Final()->text;
    EXPECT_TRUE(WaitWorkerGone(control, 3000));
    // One failed attempt in the background and one made for the request.
    EXPECT_EQ(attempts.load(), 2);
    EXPECT_EQ(TlsStatusText(), kStatus);
}
