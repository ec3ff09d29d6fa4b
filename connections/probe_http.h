#pragma once

// One HTTP exchange of the model list fetch or the connection test, shared
// by both: headers checked before anything is sent, the connection opened
// the way every request opens one (TLS by the URL's scheme, host name
// checked against the certificate), the body read in chunks up to a limit.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ProbeExchangeRequest {
    bool post = false;
    std::string url;
    std::string body;  // sent for POST
    std::string authName;
    std::string authValue;
    HeaderList extraHeaders;
    int timeoutSeconds = 15;
    size_t reserveBytes = 0;
    size_t chunkBytes = 8192;
    // Reading goes on while the body holds no more than this; the body is
    // never cut back.
    size_t readLimitBytes = 4194303;
};

struct ProbeExchange {
    int status = 0;  // set as soon as the response head is in
    std::string reason;
    std::string body;
};

// One sentence when a header must not be sent (not a token, or a value with
// CR, LF or NUL); empty when all may go. Names no value: it may be a key.
std::string CheckProbeHeaders(const std::string& authName, const std::string& authValue,
                              const HeaderList& extraHeaders);

// Runs the exchange; throws (Poco or standard exceptions) on failure, with
// `out.status` kept once a head arrived. Refused headers throw before any
// connection is made.
void RunProbeExchange(const ProbeExchangeRequest& ask, ProbeExchange& out);

// The text of an exception the way it reaches a message: Poco's full
// display text, else what().
std::string ProbeErrorText(const std::exception& e);

// The key inside an authorization value: what follows "Bearer ", else the
// whole value.
std::string SecretOfAuthValue(const std::string& authValue);

// A text that leaves a worker: the API key (and the key inside the
// authorization value, when it is long enough to be one) replaced by
// "[redacted]", URL credentials hidden, valid UTF-8, at most 900 bytes.
std::string SafeWorkerText(std::string text, const std::string& apiKey, const std::string& authValue);
