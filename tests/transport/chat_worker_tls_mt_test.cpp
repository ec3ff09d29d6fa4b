// The chat worker over TLS, trusting a throwaway CA through SSL_CERT_FILE.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <openssl/ssl.h>

#include <Poco/Net/SSLManager.h>

#include "app/events.h"
#include "tests/transport/trusted_pki_test_base.h"
#include "tests/support/openai_standin.h"
#include "tests/support/temp_home.h"
#include "tests/transport/chat_event_recorder.h"
#include "transport/endpoint_store.h"
#include "transport/secrets_store.h"
#include "transport/tls_setup.h"

using namespace cvtest;

namespace {

// The braces and key are written out here, so JsonQuote has to supply the quotes around the text:
// "secure" becomes {"content":"secure"}.
std::string Content(const std::string& text) {
    return ChatChunk("{\"content\":" + JsonQuote(text) + "}");
}

class ChatWorkerTlsTest : public TrustedPkiTestBase {
protected:
    // Starts a TLS server with the given certificate. The start is checked with EXPECT because
    // ASSERT can't be used in a function that returns a value. The caller has to hold the returned
    // pointer until its requests are over, since the server goes away with it.
    std::unique_ptr<OpenAiStandin> Server(const std::string& cert, const std::string& key) {
        OpenAiStandin::Options options;
        options.tls = true;
        options.certFile = cert;
        options.keyFile = key;
        auto server = std::make_unique<OpenAiStandin>(options);
        EXPECT_TRUE(server->Start());
        // One content chunk, one closing chunk and the end marker make a full stream. As the
        // default reply it also serves a test that sends more than one request.
        server->SetDefaultReply(SseReply({Content("secure"), ChatChunk("{}", "stop"), "[DONE]"}));
        return server;
    }

    // Carries one request through to its end: wait for the final event, then for the worker to be
    // gone. The result stays in the recorder for the caller to examine.
    void Run(const ChatTarget& target) {
        auto control = StartWorker(recorder, target, SimpleBody(), 5);
        ASSERT_TRUE(recorder.WaitForFinal(10000));
        EXPECT_TRUE(WaitWorkerGone(control, 3000));
        // Gives a surplus event time to arrive, so that the tests that count events would see it.
        recorder.Pump(50);
    }

    ChatEventRecorder recorder;
};

}  // namespace

TEST_F(ChatWorkerTlsTest, StatusNamesTheSystemBundleAndTheContextIsStrict) {
    // Setup comes first, because the status text and the default client context are read for what
    // it leaves behind.
    EnsureTlsInitialized();
    EXPECT_TRUE(IsTlsVerifying());
    // The single anchor is the throwaway CA. Another count would mean that the anchors came from
    // somewhere else.
    EXPECT_EQ(TlsStatusText(), "TLS: verifying, 1 trust anchors from the system CA bundle");

    SSL_CTX* ctx = Poco::Net::SSLManager::instance().defaultClientContext()->sslContext();
    // This is a lower bound only, so newer protocol versions stay possible.
    EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx), TLS1_2_VERSION);
    STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(ctx);
    ASSERT_NE(ciphers, nullptr);
    // NID_auth_null marks a suite that doesn't authenticate the server, and NID_undef as the
    // cipher marks one that doesn't encrypt. Neither kind may be on offer.
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
        const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
        EXPECT_NE(SSL_CIPHER_get_auth_nid(cipher), NID_auth_null) << SSL_CIPHER_get_name(cipher);
        EXPECT_NE(SSL_CIPHER_get_cipher_nid(cipher), NID_undef) << SSL_CIPHER_get_name(cipher);
    }
}

TEST_F(ChatWorkerTlsTest, ReplyOverVerifiedTls) {
    auto server = Server(s_pki->serverCert, s_pki->serverKey);
    ChatTarget target = StandinTarget(server->BaseUrl(), true);
    // The target is built by hand and not by EndpointStore, so the flag has to be set here.
    target.useTls = true;
    Run(target);
    ASSERT_EQ(recorder.Final()->type, EVT_CHAT_COMPLETE) << recorder.Final()->text;
    EXPECT_EQ(recorder.Final()->text, "secure");

    // By host name as well: the certificate names "localhost" too.
    recorder.m_events.clear();
    // Same server and port, but the certificate is now matched against a name instead of an IP
    // address. The target still has useTls set from the first run.
    target.baseUrl = "https://localhost:" + std::to_string(server->Port());
    Run(target);
    ASSERT_EQ(recorder.Final()->type, EVT_CHAT_COMPLETE) << recorder.Final()->text;
}

TEST_F(ChatWorkerTlsTest, SchemeInCapitalsNeverGoesOutInClear) {
    auto server = Server(s_pki->serverCert, s_pki->serverKey);
    // The rebuilt-from-settings shape: TLS flag false, scheme in capitals.
    ChatTarget target = StandinTarget("HTTPS://127.0.0.1:" + std::to_string(server->Port()));
    // With the flag off, only the scheme can lead the worker to TLS. The server speaks nothing
    // else, so a completed reply shows that the connection was encrypted.
    target.useTls = false;
    Run(target);
    ASSERT_EQ(recorder.Final()->type, EVT_CHAT_COMPLETE) << recorder.Final()->text;
    // Exactly one request also rules out a second one sent after a failed first try.
    ASSERT_EQ(server->Requests().size(), 1u);
    EXPECT_EQ(server->Requests()[0].body, SimpleBody());

    // And the connection store sets the flag from the same parsed scheme.
    TempHome home;
    EndpointStore store;
    SecretsStore secrets;
    EndpointStore::Endpoint endpoint;
    endpoint.id = "caps";
    endpoint.baseUrl = "HTTPS://example.test";
    // Without authentication the empty SecretsStore is enough, and nothing is sent: only the
    // resolved flag matters here.
    endpoint.authScheme = EndpointStore::AuthScheme::None;
    store.m_endpoints = {endpoint};
    ChatTarget resolved;
    std::string error;
    ASSERT_TRUE(store.ResolveRequest("caps", "m", secrets, resolved, error)) << error;
    EXPECT_TRUE(resolved.useTls);
}

TEST_F(ChatWorkerTlsTest, CertificateForAnotherHostGivesOneErrorAndNoData) {
    auto server = Server(s_pki->wrongHostCert, s_pki->wrongHostKey);
    ChatTarget target = StandinTarget(server->BaseUrl(), true);
    target.useTls = true;
    Run(target);
    ASSERT_EQ(recorder.Final()->type, EVT_CHAT_ERROR);
    // The error is the only event, so no piece of the reply was delivered before it.
    EXPECT_EQ(recorder.m_events.size(), 1u);
    EXPECT_EQ(recorder.Final()->text,
              "Poco Error: Certificate validation error: Unacceptable certificate from 127.0.0.1: the "
              "certificate is "
              "not issued for this host");
    EXPECT_EQ(recorder.Final()->error.kind, ChatErrorKind::Tls);
    EXPECT_TRUE(server->Requests().empty());  // not one byte of the request went out
}

TEST_F(ChatWorkerTlsTest, UntrustedCertificateIsRefused) {
    // This certificate is its own issuer and doesn't chain to the CA in the bundle, so it fails on
    // trust and not on the host name.
    auto server = Server(s_pki->selfSignedCert, s_pki->selfSignedKey);
    ChatTarget target = StandinTarget(server->BaseUrl(), true);
    target.useTls = true;
    Run(target);
    ASSERT_EQ(recorder.Final()->type, EVT_CHAT_ERROR);
    EXPECT_EQ(recorder.m_events.size(), 1u);
    EXPECT_EQ(recorder.Final()->error.kind, ChatErrorKind::Tls) << recorder.Final()->text;
    EXPECT_TRUE(server->Requests().empty());
}

TEST_F(ChatWorkerTlsTest, PlainHttpToATlsServerFails) {
    auto server = Server(s_pki->serverCert, s_pki->serverKey);
    // Only the event type is checked, since a clear-text request to a TLS port can fail in more
    // than one way.
    Run(StandinTarget("http://127.0.0.1:" + std::to_string(server->Port())));
    EXPECT_EQ(recorder.Final()->type, EVT_CHAT_ERROR);
}

TEST_F(ChatWorkerTlsTest, ServerHangingUpDuringTheBodyEndsOnlyTheRequest) {
    // Server() has no parameter for hanging up, so the options are filled in here.
    OpenAiStandin::Options options;
    options.tls = true;
    options.certFile = s_pki->serverCert;
    options.keyFile = s_pki->serverKey;
    options.hangUpAfterHead = true;
    OpenAiStandin server(options);
    ASSERT_TRUE(server.Start());
    ChatTarget target = StandinTarget(server.BaseUrl(), true);
    target.useTls = true;
    // The rest of a large body meets a reset connection: one error, nothing else.
    auto control = StartWorker(recorder, target, std::string(32 * 1024 * 1024, 'b'), 5);
    ASSERT_TRUE(recorder.WaitForFinal(10000));
    EXPECT_EQ(recorder.Final()->type, EVT_CHAT_ERROR);
    // On POSIX systems a write to a closed connection can raise SIGPIPE, which by default ends the
    // process. Getting this far shows that only the worker ended.
    EXPECT_TRUE(WaitWorkerGone(control, 3000));
}

TEST_F(ChatWorkerTlsTest, CancelWhileTheBodyIsBeingWritten) {
    OpenAiStandin::Options options;
    options.tls = true;
    options.certFile = s_pki->serverCert;
    options.keyFile = s_pki->serverKey;
    options.stopReadingAfterHead = true;
    OpenAiStandin server(options);
    ASSERT_TRUE(server.Start());
    ChatTarget target = StandinTarget(server.BaseUrl(), true);
    target.useTls = true;
    // Once the server has the head, the worker is writing a body far larger
    // than the connection holds, into a server that reads no more; Cancel
    // shuts the socket down under it and the worker ends quietly.
    auto control = StartWorker(recorder, target, std::string(64 * 1024 * 1024, 'b'), 5);
    // Cancel must wait for this point. Earlier, it could hit the worker before it had connected,
    // and the blocked write would go untested.
    ASSERT_TRUE(server.WaitForHeads(1, 30000));
    control->Cancel();
    EXPECT_TRUE(WaitWorkerGone(control, 30000));
    recorder.Pump(100);
    // A cancelled request reports neither success nor error. The pump above gives a late event the
    // chance to show up.
    EXPECT_EQ(recorder.Count(EVT_CHAT_COMPLETE) + recorder.Count(EVT_CHAT_ERROR), 0);
}
