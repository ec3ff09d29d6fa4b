// CORVANTIS_INSECURE_TLS: verification off, announced; set before the one
// TLS set-up of this process.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include "app/app_log.h"
#include "app/events.h"
#include "tests/support/openai_standin.h"
#include "tests/support/temp_home.h"
#include "tests/transport/chat_event_recorder.h"
#include "transport/tls_setup.h"

using namespace cvtest;

namespace {

// In Poco a lower number is more severe, so the comparison keeps warnings and everything worse and
// drops information lines.
class Capture : public Poco::Channel {
public:
    void log(const Poco::Message& message) override {
        if (message.getPriority() <= Poco::Message::PRIO_WARNING) warnings.push_back(message.getText());
    }
    std::vector<std::string> warnings;
};

}  // namespace

TEST(TlsInsecure, EnvironmentValues) {
    for (const char* yes : {"1", "true", "True", "yes", "Y", "t"})
        EXPECT_TRUE(IsInsecureTlsValue(yes)) << yes;
    // The value is not trimmed: " yes" with a leading space leaves verification on.
    for (const char* no : {"0", "no", "", "false", "off", " yes", "N"})
        EXPECT_FALSE(IsInsecureTlsValue(no)) << no;
    // A null pointer is what getenv returns for an unset variable, and it must leave verification
    // on.
    EXPECT_FALSE(IsInsecureTlsValue(nullptr));
}

TEST(TlsInsecure, VerificationOffAcceptsAnyCertificate) {
    TempDir dir;
    TestPki pki;
    std::string error;
    ASSERT_TRUE(MakeTestPki(dir.Path(), &pki, &error)) << error;
    ::setenv("CORVANTIS_INSECURE_TLS", "yes", 1);
    ::setenv("SSL_CERT_FILE", "/nonexistent/bundle.pem", 1);

    Poco::AutoPtr<Capture> capture(new Capture);
    // Attached before the first set-up call, because the warning is logged only once and would
    // otherwise be missed.
    Poco::Logger::get(kAppLoggerName).setChannel(capture);
    // Callers arriving together: the set-up runs once and all of them wait for it.
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) callers.emplace_back([]() { EnsureTlsInitialized(); });
    for (auto& t : callers) t.join();
    // A call after the set-up has finished must neither repeat it nor log again.
    EnsureTlsInitialized();
    EXPECT_FALSE(IsTlsVerifying());
    EXPECT_EQ(
        TlsStatusText(),
        "TLS: VERIFICATION DISABLED via CORVANTIS_INSECURE_TLS - API keys and model downloads are exposed to "
        "interception");
    // Five calls, four of them from threads started together, give exactly one warning.
    ASSERT_EQ(capture->warnings.size(), 1u);
    EXPECT_NE(capture->warnings[0].find("CORVANTIS_INSECURE_TLS"), std::string::npos);
    // The logger outlives this test, so it is made to release the capture.
    Poco::Logger::get(kAppLoggerName).setChannel(nullptr);

    OpenAiStandin::Options options;
    options.tls = true;
    // The certificate is for the wrong host, and the bundle path set above does not exist. With
    // verification on, the connection would fail; here the chat has to complete.
    options.certFile = pki.wrongHostCert;
    options.keyFile = pki.wrongHostKey;
    OpenAiStandin server(options);
    ASSERT_TRUE(server.Start());
    server.Enqueue(SseReply({ChatChunk("{\"content\":\"ok\"}"), ChatChunk("{}", "stop"), "[DONE]"}));
    ChatEventRecorder recorder;
    ChatTarget target = StandinTarget(server.BaseUrl(), true);
    target.useTls = true;
    auto control = StartWorker(recorder, target, SimpleBody(), 1);
    ASSERT_TRUE(recorder.WaitForFinal(10000));
    EXPECT_EQ(recorder.Final()->type, EVT_CHAT_COMPLETE) << recorder.Final()->text;
    EXPECT_TRUE(WaitWorkerGone(control, 3000));
}
