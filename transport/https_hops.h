#pragma once

// One GET over HTTPS that follows redirects: every hop a fresh verified TLS
// session, every address https, at most a given number of redirects. The
// model download and the update check share it; each brings its own
// ceiling, time-outs, user agent and TLS context.

#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPResponse.h>

#include "transport/client_session.h"

enum class HopEnd { Final, TooManyRedirects, NotHttps, NoLocation, Cancelled };

// Where a hop was when it threw, so a caller can name the failed step.
enum class HopStep { Open, Connect, Send, Receive };

struct HopOptions {
    int maxRedirects = 8;
    ClientSessionTimeouts timeouts;
    std::string userAgent;
    // Sent on every hop after Host and User-Agent.
    std::vector<std::pair<std::string, std::string>> headers;
    // Asked before each hop; true ends the chain with Cancelled.
    std::function<bool()> cancelled;
    // When set, asked for each hop's https address before it is dialled;
    // false ends the chain as NotHttps.
    std::function<bool(const std::string& url)> allowed;
    // Null: the process-wide client context. A context of the caller's own
    // is always held to the host name, whatever the process-wide one does.
    Poco::Net::Context::Ptr context;
};

// The end of a chain of hops. After Final the response is the last one and
// the body its stream; after TooManyRedirects, NotHttps or NoLocation the
// response is the redirect that was not followed.
struct HopChain {
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    std::unique_ptr<Poco::Net::HTTPResponse> response;
    std::istream* body = nullptr;
    std::string url;          // of the last hop asked for
    bool redirected = false;  // a redirect was followed before the end
    HopStep step = HopStep::Connect;
};

// Follows `url`. Connection, TLS and protocol failures throw as POCO throws
// them, with `chain.step` telling where.
HopEnd RunHttpsHops(const std::string& url, const HopOptions& options, HopChain& chain);

// The request target of an absolute URL as written: its path and query, "/"
// when empty. Taken from the text itself, so escapes reach the server as typed.
std::string HopRequestTarget(const std::string& url);

// The Host header for `host` on `port`: an IPv6 literal in brackets, the
// port only when it is not 443.
std::string HopHostHeader(const std::string& host, unsigned short port);
