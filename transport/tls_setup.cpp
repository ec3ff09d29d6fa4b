/*
 * Configures POCO's default client TLS context once per process and reports the outcome.
 * EnsureTlsInitialized is the gate: it runs InitTls under the state mutex and then publishes the
 * done flag, which later callers test without locking. InitTls picks the verifying or the
 * non-verifying context, and the verifying one gets its trust anchors from
 * LoadSystemRootCertificates. The background start is only an early caller of the same gate, so a
 * request and the worker can race without configuring TLS twice.
 */
#include "transport/tls_setup.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <Poco/Base64Encoder.h>
#include <Poco/Crypto/X509Certificate.h>
#include <Poco/Net/AcceptCertificateHandler.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SSLManager.h>

#include "app/startup_tables.h"
#include "platform/worker_count.h"
#include "transport/transport_log.h"

// A cipher removed with ! cannot be brought back by a later term, and @STRENGTH sorts what remains
// by key length. The list governs TLS 1.2 and below; TLS 1.3 suites are configured separately in
// OpenSSL.
const char* const kTlsCipherList = "ALL:!ADH:!LOW:!EXP:!MD5:!aNULL:!eNULL:@STRENGTH";

namespace {

// The mutex guards verifying, status and hook. The atomics are read without it, and ranOn is read
// without it only after done has been seen as true.
struct TlsState {
    std::mutex mutex;  // the run-once state: held while the set-up runs
    std::atomic<bool> done{false};
    std::atomic<int> waiting{0};
    std::atomic<bool> backgroundStarted{false};
    bool verifying = false;
    std::string status = kTlsStatusNotInitialized;
    std::thread::id ranOn;
    std::function<void()> hook;
};

// A function-local static is built on first use, and thread-safely, so callers do not depend on
// the initialization order of globals.
TlsState& State() {
    static TlsState state;
    return state;
}

// The bundle file OpenSSL itself would read: SSL_CERT_FILE when set, else
// the distribution's default (/etc/ssl/certs/ca-certificates.crt on Debian).
std::string SystemBundlePath() {
    const char* env = std::getenv(X509_get_default_cert_file_env());
    if (env && *env) return env;
    return X509_get_default_cert_file();
}

// Runs with state.mutex held. The mutex is not recursive, so neither this function nor the hook
// may call EnsureTlsInitialized, TlsStatusText, IsTlsVerifying or SetTlsSetupAttemptHook on this
// thread.
void InitTls(TlsState& state) {
    if (state.hook) state.hook();
    Poco::Net::initializeSSL();
    const bool insecure = IsInsecureTlsValue(std::getenv("CORVANTIS_INSECURE_TLS"));
    using Poco::Net::Context;
    if (insecure) {
        Context::Ptr context =
            new Context(Context::TLS_CLIENT_USE, "", Context::VERIFY_NONE, 9, false, kTlsCipherList);
        context->requireMinimumProtocol(Context::PROTO_TLSV1_2);
        Poco::Net::SSLManager::instance().initializeClient(
            nullptr, new Poco::Net::AcceptCertificateHandler(false), context);
        state.verifying = false;
        state.status =
            "TLS: VERIFICATION DISABLED via CORVANTIS_INSECURE_TLS - API keys and model downloads are "
            "exposed to "
            "interception";
        TransportLogWarning("tls: certificate verification is disabled by CORVANTIS_INSECURE_TLS");
        return;
    }
    // The true argument also loads OpenSSL's default CA locations, so verification still has
    // anchors to try when the explicit load below adds none.
    Context::Ptr context =
        new Context(Context::TLS_CLIENT_USE, "", Context::VERIFY_RELAXED, 9, true, kTlsCipherList);
    context->requireMinimumProtocol(Context::PROTO_TLSV1_2);
    try {
        context->enableExtendedCertificateVerification(true);
    } catch (...) {
    }
    // The count only feeds the status text. A failed load does not fail the set-up, which carries
    // on with the default locations.
    int64_t count = 0;
    try {
        count = LoadSystemRootCertificates(context);
    } catch (...) {
        count = 0;
    }
    Poco::Net::SSLManager::instance().initializeClient(
        nullptr, new Poco::Net::RejectCertificateHandler(false), context);
    state.verifying = true;
    std::string status =
        "TLS: verifying, " + std::to_string(count) + " trust anchors from the system CA bundle";
    if (count == 0)
        status +=
            " (NONE loaded - falling back to the OpenSSL default bundle; if HTTPS fails, set "
            "CORVANTIS_INSECURE_TLS=1 to confirm that is the cause)";
    state.status = status;
}

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};

}  // namespace

// The flag is tested twice: once without the lock for the common case, and again under it because
// another caller may have finished the set-up while this one waited.
void EnsureTlsInitialized() {
    TlsState& state = State();
    if (state.done.load(std::memory_order_acquire)) return;
    state.waiting.fetch_add(1);
    std::unique_lock<std::mutex> lock(state.mutex);
    state.waiting.fetch_sub(1);
    if (state.done.load(std::memory_order_relaxed)) return;
    InitTls(state);  // an exception leaves the state pending
    state.ranOn = std::this_thread::get_id();
    // Set last: the release pairs with the acquire loads, so a thread that sees true also sees
    // ranOn and the finished configuration.
    state.done.store(true, std::memory_order_release);
}

void StartTlsSetupInBackground() {
    TlsState& state = State();
    // The flag is never cleared, even when the worker fails or cannot be started; after that the
    // set-up is left to callers of EnsureTlsInitialized.
    if (state.backgroundStarted.exchange(true)) return;
    // Counted from here, so an exit that begins before the thread runs
    // still waits for it.
    auto scope = std::make_shared<platform::WorkerScope>();
    try {
        // The lambda's copy of scope outlives this function and is released when the thread
        // finishes. Exceptions are caught inside because one escaping a thread's function would
        // terminate the process.
        std::thread([scope] {
            try {
                EnsureTlsInitialized();
                // These queries lock the state mutex, which EnsureTlsInitialized has released by
                // the time it returns.
                if (IsTlsVerifying())
                    TransportLogInfo(TlsStatusText());
                else
                    TransportLogWarning(TlsStatusText());
            } catch (const std::exception& e) {
                TransportLogWarning(std::string("TLS set-up failed: ") + e.what());
            } catch (...) {
                TransportLogWarning("TLS set-up failed");
            }
        }).detach();
    } catch (const std::system_error& e) {
        // No thread to be had: the first request sets TLS up instead.
        TransportLogWarning(std::string("tls: background set-up not started: ") + e.what());
    }
}

std::thread::id TlsSetupThread() {
    TlsState& state = State();
    // Written once, before the done flag; never again.
    if (!state.done.load(std::memory_order_acquire)) return {};
    return state.ranOn;
}

int TlsSetupCallersWaiting() {
    return State().waiting.load();
}

// Blocks while a set-up is running, so a new hook takes effect from the next attempt.
void SetTlsSetupAttemptHook(std::function<void()> hook) {
    TlsState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.hook = std::move(hook);
}

// Returns a copy made under the lock, so it waits for a set-up in progress. Before any set-up
// completes it gives kTlsStatusNotInitialized.
std::string TlsStatusText() {
    TlsState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.status;
}

bool IsTlsVerifying() {
    TlsState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.verifying;
}

// Only the first character counts: "true", "Yes" and "10" give true, while "0" and "on" give
// false.
bool IsInsecureTlsValue(const char* value) {
    if (!value) return false;
    switch (value[0]) {
        case '1':
        case 'T':
        case 't':
        case 'Y':
        case 'y':
            return true;
        default:
            return false;
    }
}

int64_t LoadSystemRootCertificates(Poco::Net::Context::Ptr context) {
    const std::string path = SystemBundlePath();
    std::unique_ptr<BIO, BioFree> bio(BIO_new_file(path.c_str(), "r"));
    if (!bio) return 0;
    int64_t count = 0;
    for (;;) {
        std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!cert) break;
        try {
            unsigned char* der = nullptr;
            // With der null, i2d_X509 allocates the buffer itself, which is why it is released
            // with OPENSSL_free.
            const int length = i2d_X509(cert.get(), &der);
            if (length <= 0) continue;
            // Copied so that the OpenSSL buffer can be freed before the POCO calls below, which
            // may throw.
            const std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
            OPENSSL_free(der);
            const std::string pem =
                DerToPem(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
            std::istringstream in(pem);
            Poco::Crypto::X509Certificate x509(in);
            context->addCertificateAuthority(x509);
            // Reached only when the context accepted the certificate, so skipped ones are not
            // counted.
            ++count;
        } catch (...) {
            // One bad certificate skips only itself.
        }
    }
    ERR_clear_error();  // the end of the bundle reads as a "no start line" error
    return count;
}

std::string DerToPem(const unsigned char* bytes, size_t length) {
    std::ostringstream base64;
    {
        Poco::Base64Encoder encoder(base64);
        encoder.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
        // Closing writes the last partial group with its padding: 4 bytes become 8 characters,
        // four for the first 3 bytes, then two and "==" for the last.
        encoder.close();
    }
    std::string body = base64.str();
    // The END line must start on a line of its own.
    if (!body.empty() && body.back() != '\n') body += '\n';
    // Poco's encoder breaks lines with CR LF; PEM readers take LF.
    std::string lf;
    lf.reserve(body.size());
    for (char c : body)
        if (c != '\r') lf += c;
    return "-----BEGIN CERTIFICATE-----\n" + lf + "-----END CERTIFICATE-----\n";
}
