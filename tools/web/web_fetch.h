#pragma once

// The one GET of web_fetch_url. Redirects are followed by hand, at most
// five: every target is resolved once, checked by the address guard, and
// only a checked address is dialed, so a name that answers differently the
// second time (DNS rebinding) never reaches an internal host. No proxy is
// used and the environment's proxy variables are never read: through a
// proxy the guard would check an address that is never connected to.
// Per-phase time-outs, an overall budget of four times the time-out, and a
// 10 MiB limit on the decoded body apply; gzip and deflate are decoded as
// they arrive. Stop reaches the open socket through the abort registry.
// Name resolution cannot be interrupted: a Stop during it takes effect at
// the next checkpoint.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "tools/web/web_address_guard.h"
#include "tools/web/web_url.h"
#include "transport/client_session.h"

inline constexpr uint64_t kWebFetchSizeLimit = 10485760;
inline constexpr int kWebRedirectLimit = 5;
inline constexpr int64_t kWebFetchDefaultTimeoutMs = 15000;
inline constexpr int64_t kWebFetchTimeoutCapMs = 120000;
extern const char* const kWebFetchUserAgent;
extern const char* const kWebFetchCancelled;

struct WebFetchResponse {
    // What was read; on an error, whatever had been read by then.
    std::string body;
    // 0 when no status was read.
    uint32_t status = 0;
    // As received; empty when absent.
    std::string contentType;
    // The last hop's address; empty unless a final response was reached.
    std::string finalUrl;
    // Empty on success.
    std::string error;
};

struct WebFetchTimeouts {
    int64_t connectMs = 0;
    int64_t sendMs = 0;
    int64_t receiveMs = 0;
    int64_t budgetMs = 0;
};
// T of 0 (or below) means the default; T above the cap is capped.
WebFetchTimeouts WebFetchTimeoutsFor(int64_t timeoutMs);
std::string WebFetchBudgetMessage(const WebFetchTimeouts& timeouts);

// Dials one checked address. The product's is socket.connect; tests pass one
// that records what it was asked to dial.
using WebConnector = ClientSocketDialer;

struct WebFetchSeams {
    // Resolves redirect targets; SystemWebHostResolver when empty.
    WebHostResolver resolver;
    // socket.connect when empty.
    WebConnector connector;
};

// `parts` passed ValidateWebFetchUrl and `verdict` is CheckHostAddresses of
// them (not blocked): the first hop dials only its addresses. The cancel
// flag's address is the token under which each hop is registered for
// AbortWebRequest. Never throws.
WebFetchResponse FetchWebPage(const WebUrlParts& parts, const WebHostVerdict& verdict, int64_t timeoutMs,
                              const std::shared_ptr<std::atomic<bool>>& cancel,
                              const WebFetchSeams& seams = {});

// A redirect's Location or a link's target made absolute against `base`;
// empty for an empty reference. A reference with a scheme other than http
// or https is taken as a relative path.
std::string ResolveWebUrlReference(const WebUrlParts& base, const std::string& reference);

bool IsWebFetchCancelled(const std::atomic<bool>* cancel);

// "512 B", "1.5 KB", "20.0 MB".
std::string FormatWebByteSize(uint64_t bytes);
