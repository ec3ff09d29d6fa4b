#pragma once

// The process-wide client TLS context used by every HTTPS connection made
// through POCO: configured once, trusting the system CA bundle (SSL_CERT_FILE
// and SSL_CERT_DIR honoured) with host names verified, or without any
// verification when the user sets CORVANTIS_INSECURE_TLS.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include <Poco/Net/Context.h>

// Runs the set-up once per process; concurrent callers wait for it. A failed
// set-up throws to the caller that ran it and is tried again by the next call.
void EnsureTlsInitialized();

// Runs the set-up on a worker thread of its own and returns at once, so that
// the first window never waits for the trust anchors to load; a request made
// meanwhile waits in EnsureTlsInitialized. The worker logs the status line
// (as information when verifying, as a warning when not) or the failure,
// which the next request tries again. Only the first call starts a worker.
void StartTlsSetupInBackground();

// The thread that completed the set-up; a default id until one has.
std::thread::id TlsSetupThread();

// Callers of EnsureTlsInitialized waiting for a set-up in progress.
int TlsSetupCallersWaiting();

// Runs at the start of every set-up attempt, while the callers
// wait; what it throws fails that attempt. An empty function removes it.
void SetTlsSetupAttemptHook(std::function<void()> hook);

// The one-line description of the TLS configuration in force.
std::string TlsStatusText();
bool IsTlsVerifying();

// Whether a value of CORVANTIS_INSECURE_TLS asks to skip verification:
// its first character is 1, T, t, Y or y. Null (unset) counts as no.
bool IsInsecureTlsValue(const char* value);

// Adds every certificate of the system CA bundle to `context` as a trust
// anchor; returns how many were added.
int64_t LoadSystemRootCertificates(Poco::Net::Context::Ptr context);

// PEM text of one DER-encoded certificate.
std::string DerToPem(const unsigned char* bytes, size_t length);

// Anonymous and null ciphers are never offered.
extern const char* const kTlsCipherList;
