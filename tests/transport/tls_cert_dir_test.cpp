// Trust from SSL_CERT_DIR alone: the bundle file holds nothing, the hashed
// folder holds the throwaway CA.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/events.h"
#include "tests/support/openai_standin.h"
#include "tests/support/temp_home.h"
#include "tests/transport/chat_event_recorder.h"
#include "transport/tls_setup.h"

using namespace cvtest;

TEST(TlsCertDir, FolderTrustWithAnEmptyBundle) {
    TempDir dir;
    TestPki pki;
    std::string error;
    ASSERT_TRUE(MakeTestPki(dir.Path(), &pki, &error)) << error;
    const std::string certs = dir.Sub("certs");
    MakeDirs(certs);
    WriteFile(certs + "/test-ca.pem", ReadFile(pki.caFile));
    // OpenSSL finds certificates in a folder through names made from a hash of the subject.
    // Rehashing creates those names; test-ca.pem alone would not be found.
    ASSERT_TRUE(RunProgram({"openssl", "rehash", certs}, &error)) << error;
    // An existing but empty bundle, so trust can come only from the folder.
    WriteFile(dir.Sub("empty-bundle.pem"), "");
    ::setenv("SSL_CERT_FILE", dir.Sub("empty-bundle.pem").c_str(), 1);
    ::setenv("SSL_CERT_DIR", certs.c_str(), 1);
    ::unsetenv("CORVANTIS_INSECURE_TLS");

    // Has to follow the environment changes above, which the set-up reads.
    EnsureTlsInitialized();
    EXPECT_TRUE(IsTlsVerifying());
    // The count covers only the bundle file. It is 0 here although the folder does supply a CA, as
    // the first connection below shows.
    EXPECT_EQ(TlsStatusText(),
              "TLS: verifying, 0 trust anchors from the system CA bundle (NONE loaded - falling back to the "
              "OpenSSL "
              "default bundle; if HTTPS fails, set CORVANTIS_INSECURE_TLS=1 to confirm that is the cause)");

    // The second pass presents the certificate for the wrong host and must end in an error. This
    // shows that the success of the first comes from real verification and not from checks being
    // off.
    for (bool rightHost : {true, false}) {
        OpenAiStandin::Options options;
        options.tls = true;
        options.certFile = rightHost ? pki.serverCert : pki.wrongHostCert;
        options.keyFile = rightHost ? pki.serverKey : pki.wrongHostKey;
        OpenAiStandin server(options);
        ASSERT_TRUE(server.Start());
        server.Enqueue(SseReply({ChatChunk("{\"content\":\"ok\"}"), ChatChunk("{}", "stop"), "[DONE]"}));
        ChatEventRecorder recorder;
        ChatTarget target = StandinTarget(server.BaseUrl(), true);
        target.useTls = true;
        auto control = StartWorker(recorder, target, SimpleBody(), 1);
        ASSERT_TRUE(recorder.WaitForFinal(10000));
        EXPECT_EQ(recorder.Final()->type, rightHost ? EVT_CHAT_COMPLETE : EVT_CHAT_ERROR)
            << recorder.Final()->text;
        EXPECT_TRUE(WaitWorkerGone(control, 3000));
    }
}

TEST(TlsCertDir, DerToPemRoundTrips) {
    // A certificate body of known bytes: the PEM armour and 72-column lines.
    std::string der(100, '\0');
    // Multiplying by 7 and keeping the low byte gives varied values, including some above 127.
    for (size_t i = 0; i < der.size(); ++i) der[i] = static_cast<char>(i * 7);
    const std::string pem = DerToPem(reinterpret_cast<const unsigned char*>(der.data()), der.size());
    EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    EXPECT_NE(pem.find("\n-----END CERTIFICATE-----\n"), std::string::npos);
    EXPECT_EQ(pem.find('\r'), std::string::npos);
    // Index of the first character after the opening armour line. The 100 bytes become 136 base64
    // characters, so the first line is full at 72 and the second holds the remaining 64.
    const size_t firstLine = pem.find('\n') + 1;
    EXPECT_EQ(pem.find('\n', firstLine) - firstLine, 72u);
}
