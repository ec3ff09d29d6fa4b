// The model list fetch and the connection test over TLS, trusting a
// throwaway CA through SSL_CERT_FILE.

#include <gtest/gtest.h>

#include "connections/connection_test.h"
#include "connections/model_list_fetch.h"
#include "tests/connections/probe_event_recorder.h"
#include "tests/support/openai_standin.h"
#include "tests/transport/trusted_pki_test_base.h"
#include "transport/tls_setup.h"

using namespace cvtest;

namespace {

// The base class supplies the certificates and the trust in their CA. Servers are made per test
// because each needs another certificate, and the recorder is shared within a test.
class ProbeTlsTest : public TrustedPkiTestBase {
protected:
    // The start is checked with EXPECT because gtest's fatal checks cannot be used in a function
    // that returns a value. The caller owns the server, which runs until the pointer goes out of
    // scope.
    std::unique_ptr<OpenAiStandin> Server(const std::string& cert, const std::string& key) {
        OpenAiStandin::Options options;
        options.tls = true;
        options.certFile = cert;
        options.keyFile = key;
        auto server = std::make_unique<OpenAiStandin>(options);
        EXPECT_TRUE(server->Start());
        ProviderScript script;
        // One reply per step of a full connection test, in order: the plain chat, the forced ping
        // call, then the marker text after the tool's answer.
        script.chat = {ChatMode::kOk, ChatMode::kPingCall, ChatMode::kMarker};
        server->SetHandler(ProviderHandler(script));
        return server;
    }
    std::string Base(const OpenAiStandin& server, const char* scheme = "https") {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(server.Port());
    }

    ProbeEventRecorder recorder;
};

}  // namespace

// URL schemes ignore case, so "HTTPS" must also take the TLS path. A case-sensitive comparison
// would treat it as something else and fail against this server.
TEST_F(ProbeTlsTest, VerifiedServerAnswersWhateverTheSchemesCase) {
    auto server = Server(s_pki->serverCert, s_pki->serverKey);
    for (const char* scheme : {"https", "HTTPS", "hTTpS"}) {
        const FetchModelsResult list =
            recorder.Fetch(recorder.FetchRequest(Base(*server, scheme), "sk-tls-key-1"));
        EXPECT_TRUE(list.ok) << scheme << ": " << list.message;
        EXPECT_EQ(list.modelIds, (std::vector<std::string>{"test-model"}));
    }
    // By host name as well: the certificate names "localhost" too.
    ConnectionTestRequest request = recorder.TestRequest(
        "https://localhost:" + std::to_string(server->Port()) + "/v1/chat/completions", "sk-tls-key-1");
    // Without this only the plain chat runs. With it the server's second and third replies are
    // used too, and r.tool is checked below.
    request.testTools = true;
    const TestConnectionResult r = recorder.Test(request);
    EXPECT_TRUE(r.chat.ok) << r.chat.message;
    EXPECT_TRUE(r.tool.ok) << r.tool.message;
    EXPECT_TRUE(IsTlsVerifying());
}

// The handshake ends before any HTTP is exchanged, so the status is 0 and the key, which travels
// in a request header, stays on this side.
TEST_F(ProbeTlsTest, CertificateForAnotherHostSendsNothing) {
    auto server = Server(s_pki->wrongHostCert, s_pki->wrongHostKey);
    const FetchModelsResult list = recorder.Fetch(recorder.FetchRequest(Base(*server), "sk-tls-key-1"));
    EXPECT_FALSE(list.ok);
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.message,
              "Certificate validation error: Unacceptable certificate from 127.0.0.1: the certificate is not "
              "issued "
              "for this host");

    const TestConnectionResult r =
        recorder.Test(recorder.TestRequest(Base(*server) + "/v1/chat/completions", "sk-tls-key-1"));
    EXPECT_FALSE(r.chat.ok);
    // Both kinds of worker must report the same certificate error, so the user sees one wording
    // whichever check fails.
    EXPECT_EQ(r.chat.message, list.message);
    EXPECT_TRUE(server->Requests().empty());  // not one byte of a request went out
}

// Two failures that differ in cause: a certificate that no trusted CA signed, and plain HTTP sent
// to a TLS port. In the second the bytes are no TLS handshake, so the server never gets to read a
// request.
TEST_F(ProbeTlsTest, UntrustedCertificateAndPlainHttpFail) {
    auto untrusted = Server(s_pki->selfSignedCert, s_pki->selfSignedKey);
    const FetchModelsResult a = recorder.Fetch(recorder.FetchRequest(Base(*untrusted), "sk-tls-key-1"));
    EXPECT_FALSE(a.ok);
    // Only a non-empty text is required here, so the wording of this certificate error is not
    // fixed by the test.
    EXPECT_FALSE(a.message.empty());
    EXPECT_TRUE(untrusted->Requests().empty());

    auto server = Server(s_pki->serverCert, s_pki->serverKey);
    const FetchModelsResult b = recorder.Fetch(recorder.FetchRequest(Base(*server, "http"), "sk-tls-key-1"));
    EXPECT_FALSE(b.ok);
    EXPECT_TRUE(server->Requests().empty());
}
