/*
 * Fetches one page over HTTP or HTTPS on the calling thread and gathers status, type, decoded body
 * and any error text in a WebFetchResponse. FetchWebPage loops once per hop: it connects to an
 * address the guard approved, sends a GET, then either follows a redirect, whose target is checked
 * afresh, or reads the body through BodySink. One FetchState spans the hops, so the cancel flag
 * and the time budget cover the whole chain. In each hop the socket is registered for cancellation
 * after connecting and unregistered before it closes.
 */
#include "tools/web/web_fetch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include "app/path_helpers.h"
#include "tools/web/web_request_registry.h"
#include "transport/request_safety.h"

const char* const kWebFetchUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/137.0.0.0 "
    "Safari/537.36 Corvantis/0.1";
const char* const kWebFetchCancelled = "Web fetch cancelled by user.";

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kDownloadLimit = "Download exceeded the 10 MB webpage inspector limit.";

std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// `prefix` must be given in lower case, because only the text is lowered.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    size_t n = std::strlen(prefix);
    return text.size() >= n && LowerAscii(text.substr(0, n)) == prefix;
}

// A peer that resets the connection must not end the process: SIGPIPE is
// blocked on this thread for the fetch, and one it raised is taken back.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGPIPE);
        // Notes whether a SIGPIPE was already waiting, so that the destructor does not swallow one
        // that the fetch did not raise.
        sigset_t pending;
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
    }
    ~SigpipeBlock() {
        // Must run before the old mask returns: unblocking with a SIGPIPE still pending would
        // deliver it, and its default action ends the process. The zero timeout makes sigtimedwait
        // return at once when nothing is pending.
        if (!m_wasPending) {
            timespec zero{0, 0};
            while (sigtimedwait(&m_set, nullptr, &zero) == SIGPIPE || errno == EINTR) {
                errno = 0;
            }
        }
        // The mask belongs to the thread, so the object has to end on the thread that created it.
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t m_set;
    sigset_t m_old;
    bool m_wasPending = false;
};

// The address bytes are in network order already and are copied as they are; only the port needs
// htons. A family other than AF_INET6 is read as IPv4.
Poco::Net::SocketAddress ToSocketAddress(const WebHostAddress& address, uint16_t port) {
    if (address.family == AF_INET6) {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        std::memcpy(&in6.sin6_addr, address.bytes.data(), 16);
        return Poco::Net::SocketAddress(reinterpret_cast<const sockaddr*>(&in6), sizeof in6);
    }
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    std::memcpy(&in.sin_addr, address.bytes.data(), 4);
    return Poco::Net::SocketAddress(reinterpret_cast<const sockaddr*>(&in), sizeof in);
}

// The port is added only when it is not the scheme's own: https on 443 gives example.com, http on
// 443 gives example.com:443. Port 0 counts as the default.
std::string HostHeader(const WebUrlParts& parts) {
    std::string scheme = LowerAscii(parts.scheme);
    std::string host = BracketIPv6Host(parts.asciiHost);
    bool defaultPort =
        parts.port == 0 || (scheme == "http" && parts.port == 80) || (scheme == "https" && parts.port == 443);
    return defaultPort ? host : host + ":" + std::to_string(parts.port);
}

// Exception text may quote a URL, so it passes through RedactUrlCredentials before it can reach
// the caller.
std::string Failure(const char* step, const Poco::Exception& e) {
    return RedactUrlCredentials(step + e.displayText());
}

// Appends to the body, growing it so that it never holds much more room than
// the size limit: the library's own growth would double a 9 MiB body to 18.
void AppendCapped(std::string& body, const char* data, size_t size) {
    const size_t need = body.size() + size;
    if (need > body.capacity()) {
        // With a capacity of 4 MiB, a need of 5 MiB gives 8 MiB. With 8 MiB, a need of 9 MiB gives
        // the smaller of 16 MiB and kWebFetchSizeLimit, but not less than the need itself.
        size_t target = std::max(need, body.capacity() * 2);
        target = std::max(need, std::min<size_t>(target, kWebFetchSizeLimit));
        // A new string takes the computed size; reserving more on `body` itself may let the
        // library round the request up to double the old capacity.
        std::string bigger;
        bigger.reserve(target);
        bigger.append(body);
        body.swap(bigger);
    }
    body.append(data, size);
}

// Decodes the body as it arrives (identity, gzip or deflate) into `body`,
// never past the size limit.
class BodySink {
public:
    enum class Coding { kIdentity, kGzip, kDeflate };

    // Keeps a reference to `body`, which must outlive the sink.
    explicit BodySink(std::string& body, Coding coding) : m_body(body), m_coding(coding) {}
    ~BodySink() {
        if (m_zlibOpen) inflateEnd(&m_zlib);
    }
    // A copy would share zlib's internal state and release it a second time.
    BodySink(const BodySink&) = delete;
    BodySink& operator=(const BodySink&) = delete;

    // False with the error set when the limit was reached or the data is damaged.
    bool Feed(const char* data, size_t size, std::string& error) {
        if (m_coding == Coding::kIdentity) {
            // A piece that would cross the limit is refused whole, whereas the compressed path
            // below first fills the body up to the limit.
            if (m_body.size() + size > kWebFetchSizeLimit) {
                error = kDownloadLimit;
                return false;
            }
            AppendCapped(m_body, data, size);
            return true;
        }
        if (m_ended) return true;  // bytes after the end of the stream are ignored
        if (!m_zlibOpen && !Open(error)) return false;
        // True only when `data` holds the very start of the stream, which the bare deflate retry
        // depends on.
        const bool first = !m_fed;
        m_fed = true;
        m_zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        m_zlib.avail_in = static_cast<uInt>(size);
        char scratch[64 * 1024];
        while (m_zlib.avail_in > 0 && !m_ended) {
            m_zlib.next_out = reinterpret_cast<Bytef*>(scratch);
            m_zlib.avail_out = sizeof scratch;
            const int rc = inflate(&m_zlib, Z_NO_FLUSH);
            const size_t produced = sizeof scratch - m_zlib.avail_out;
            // Checked after at most 64 KiB of new output, so a small input that expands enormously
            // is stopped close to the limit.
            if (m_body.size() + produced > kWebFetchSizeLimit) {
                // The body never holds more than the limit, so this subtraction cannot wrap.
                AppendCapped(m_body, scratch, kWebFetchSizeLimit - m_body.size());
                error = kDownloadLimit;
                return false;
            }
            AppendCapped(m_body, scratch, produced);
            // zlib refuses a missing header before it writes any output, hence the test of
            // total_out. The retry replays the input from its beginning, which works only in the
            // first call, since earlier pieces are not kept. m_raw prevents a second retry.
            if (rc == Z_DATA_ERROR && m_coding == Coding::kDeflate && first && m_zlib.total_out == 0 &&
                !m_raw) {
                // Some servers send bare deflate data under "deflate".
                inflateEnd(&m_zlib);
                m_zlibOpen = false;
                m_raw = true;
                if (!Open(error)) return false;
                m_zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
                m_zlib.avail_in = static_cast<uInt>(size);
                continue;
            }
            if (rc == Z_STREAM_END) {
                m_ended = true;
            } else if (rc == Z_BUF_ERROR) {
                // zlib could make no progress with what it has. This is not damage, so Feed still
                // succeeds and a later piece can carry on.
                break;
            } else if (rc != Z_OK) {
                // This also covers a stream that asks for a preset dictionary, since that code is
                // not Z_OK either.
                error = std::string("Decoding the compressed response failed: ") +
                        (m_zlib.msg ? m_zlib.msg : "the data is damaged.");
                return false;
            }
        }
        return true;
    }

private:
    bool Open(std::string& error) {
        // Null allocator pointers make zlib use its own functions. On the retry this also wipes
        // the counters and pointers of the stream just closed.
        std::memset(&m_zlib, 0, sizeof m_zlib);
        // gzip: 15 + 16; deflate: a zlib header (15), or none at all.
        const int bits = m_raw ? -MAX_WBITS : (m_coding == Coding::kGzip ? 15 + 16 : 15);
        if (inflateInit2(&m_zlib, bits) != Z_OK) {
            error = "Decoding the compressed response failed: zlib could not start.";
            return false;
        }
        m_zlibOpen = true;
        return true;
    }

    std::string& m_body;
    Coding m_coding;
    z_stream m_zlib{};
    bool m_zlibOpen = false;
    bool m_ended = false;
    bool m_fed = false;
    // Set once the stream proved to have no zlib header; Open then asks for raw deflate.
    bool m_raw = false;
};

// Any other value, an empty header or a list such as `gzip, deflate` included, leaves the bytes
// undecoded. Accept-Encoding in FetchWebPage offers just the two codings handled here, so keep
// both places in step.
BodySink::Coding CodingOf(const std::string& header) {
    std::string value = LowerAscii(TrimWebText(header));
    if (value == "gzip" || value == "x-gzip") return BodySink::Coding::kGzip;
    if (value == "deflate") return BodySink::Coding::kDeflate;
    return BodySink::Coding::kIdentity;
}

// The Content-Length value when it is digits only; nullopt otherwise.
// Values too large for 64 bits saturate.
std::optional<uint64_t> DeclaredLength(const std::string& header) {
    std::string value = TrimWebText(header);
    if (value.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        unsigned digit = static_cast<unsigned>(c - '0');
        // Tests before multiplying, so nothing wraps. With n at 1844674407370955161 a next digit 5
        // still fits and gives exactly UINT64_MAX, while a 6 saturates. A saturated value stays so
        // for the remaining digits and then fails the size check.
        n = n > (UINT64_MAX - digit) / 10 ? UINT64_MAX : n * 10 + digit;
    }
    return n;
}

struct FetchState {
    // Refers to the caller's pointer, so the state must not outlive the call.
    const std::shared_ptr<std::atomic<bool>>& cancel;
    // Taken from the steady clock, so a change of the system time neither shortens nor extends the
    // fetch.
    Clock::time_point deadline;
    std::string budgetMessage;

    bool Cancelled() const { return IsWebFetchCancelled(cancel.get()); }
    bool PastDeadline() const { return Clock::now() >= deadline; }
    // The failure text of a step, or the cancel text when Stop caused it.
    std::string Fail(const char* step, const Poco::Exception& e) const {
        return Cancelled() ? std::string(kWebFetchCancelled) : Failure(step, e);
    }
};

}  // namespace

// Zero or a negative timeoutMs means the default. A value of 8000, if under kWebFetchTimeoutCapMs,
// gives 5000 to connect, 8000 each to send and receive, and a budget of 32000 for the whole fetch.
WebFetchTimeouts WebFetchTimeoutsFor(int64_t timeoutMs) {
    int64_t y = timeoutMs > 0 ? std::min(timeoutMs, kWebFetchTimeoutCapMs) : kWebFetchDefaultTimeoutMs;
    WebFetchTimeouts timeouts;
    timeouts.connectMs = std::min<int64_t>(y, 5000);
    timeouts.sendMs = std::min<int64_t>(y, 10000);
    timeouts.receiveMs = std::min<int64_t>(y, 15000);
    timeouts.budgetMs = 4 * y;
    return timeouts;
}

// The division drops fractions of a second: a budget of 4100 ms is reported as 4s.
std::string WebFetchBudgetMessage(const WebFetchTimeouts& timeouts) {
    return "Web fetch exceeded its overall time budget (" + std::to_string(timeouts.budgetMs / 1000) +
           "s); the server was responding too slowly.";
}

// A null flag means that nobody can cancel, so the answer is false.
bool IsWebFetchCancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load();
}

// The units are powers of 1024: 1536 bytes are passed on as 1.5 with KB, and 1048576 is the first
// size given in MB.
std::string FormatWebByteSize(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    if (bytes < 1048576) return FormatFixed(static_cast<double>(bytes) / 1024.0, "KB", 1);
    return FormatFixed(static_cast<double>(bytes) / 1048576.0, "MB", 1);
}

// Turns a Location value into an absolute URL, working through the forms from the most complete to
// the least. An absolute http or https reference is returned trimmed but otherwise as it is, and
// an empty one gives an empty string. Only a path relative to the base directory has its dot
// segments resolved.
std::string ResolveWebUrlReference(const WebUrlParts& base, const std::string& referenceText) {
    const std::string reference = TrimWebText(referenceText);
    if (reference.empty()) return std::string();
    if (StartsWithNoCase(reference, "http://") || StartsWithNoCase(reference, "https://")) return reference;
    const std::string scheme = LowerAscii(base.scheme);
    std::string origin = scheme + "://" + BracketIPv6Host(base.host);
    bool defaultPort =
        base.port == 0 || (scheme == "http" && base.port == 80) || (scheme == "https" && base.port == 443);
    if (!defaultPort) origin += ":" + std::to_string(base.port);
    // Has to precede the test for a single '/', which would match as well. Such a reference names
    // its own host and takes only the scheme from the base.
    if (reference.compare(0, 2, "//") == 0) return scheme + ":" + reference;
    const std::string basePath = base.path.empty() ? std::string("/") : base.path;
    // A fragment points into the page and is not sent to a server, so the target is the base page
    // itself.
    if (reference[0] == '#') return origin + basePath + base.extra;
    if (reference[0] == '?') return origin + basePath + reference;
    if (reference[0] == '/') return origin + reference;

    // With the base path /a/b/c.html, the reference ../x.png?v=1 is joined to /a/b/../x.png?v=1.
    // The query is split off first, so that dots and slashes in it are left alone; then b is
    // dropped by the dot segment, and the result is /a/x.png?v=1.
    const size_t lastSlash = basePath.rfind('/');
    const std::string directory = lastSlash == std::string::npos ? "/" : basePath.substr(0, lastSlash + 1);
    const std::string joined = directory + reference;
    const size_t cut = joined.find_first_of("?#");
    const std::string pathPart = joined.substr(0, cut);
    const std::string suffix = cut == std::string::npos ? std::string() : joined.substr(cut);
    std::vector<std::string> kept;
    size_t start = 0;
    // A trailing slash yields one last empty segment, which is dropped. `start` then lies past the
    // end and the loop stops.
    while (start <= pathPart.size()) {
        size_t slash = pathPart.find('/', start);
        if (slash == std::string::npos) slash = pathPart.size();
        std::string segment = pathPart.substr(start, slash - start);
        if (segment == "..") {
            // A step above the root is ignored: /a/../../b gives /b.
            if (!kept.empty()) kept.pop_back();
        } else if (!segment.empty() && segment != ".") {
            kept.push_back(std::move(segment));
        }
        start = slash + 1;
    }
    std::string rebuilt = "/";
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) rebuilt += "/";
        rebuilt += kept[i];
    }
    // Joining the segments loses a closing slash, so dir/ would become dir. The last test avoids a
    // double slash when nothing but the root is left.
    if (!pathPart.empty() && pathPart.back() == '/' && rebuilt.back() != '/') rebuilt += "/";
    return origin + rebuilt + suffix;
}

WebFetchResponse FetchWebPage(const WebUrlParts& startParts, const WebHostVerdict& startVerdict,
                              int64_t timeoutMs, const std::shared_ptr<std::atomic<bool>>& cancel,
                              const WebFetchSeams& seams) {
    WebFetchResponse out;
    if (IsWebFetchCancelled(cancel.get())) {
        out.error = kWebFetchCancelled;
        return out;
    }
    // Declared before any session, so the signal stays blocked until the last session has closed
    // its socket.
    SigpipeBlock sigpipe;
    const WebFetchTimeouts timeouts = WebFetchTimeoutsFor(timeoutMs);
    // Set once, before the first connection; redirects do not extend it.
    FetchState state{cancel, Clock::now() + std::chrono::milliseconds(timeouts.budgetMs),
                     WebFetchBudgetMessage(timeouts)};
    const WebHostResolver resolver = seams.resolver ? seams.resolver : SystemWebHostResolver();
    const ClientSessionTimeouts sessionTimeouts{timeouts.connectMs, timeouts.sendMs, timeouts.receiveMs};

    // WebHostVerdict starts out as blocked with no error text, so a verdict that was never filled
    // in is refused here with a sentence of its own.
    if (startVerdict.blocked) {
        out.error = startVerdict.error.empty() ? "The address was not checked." : startVerdict.error;
        return out;
    }
    // Both are working copies: a followed redirect replaces the target and its addresses together,
    // so a connection never pairs a new host with old addresses.
    WebUrlParts parts = startParts;
    std::vector<WebHostAddress> addresses = startVerdict.addresses;
    int redirects = 0;
    for (;;) {
        if (state.Cancelled()) {
            out.error = kWebFetchCancelled;
            return out;
        }
        if (state.PastDeadline()) {
            out.error = state.budgetMessage;
            return out;
        }

        // Only the checked addresses, in the resolver's order.
        std::unique_ptr<Poco::Net::HTTPClientSession> session;
        std::string connectError = "no address to connect to";
        for (const WebHostAddress& address : addresses) {
            if (state.Cancelled()) break;
            try {
                std::unique_ptr<Poco::Net::HTTPClientSession> attempt = NewClientSession(parts.secure);
                // An empty configuration overrides Poco's global proxy setting. Through a proxy
                // the connection would not go to the address that was checked.
                attempt->setProxyConfig(Poco::Net::HTTPClientSession::ProxyConfig());
                ConnectClientSessionTo(*attempt, ToSocketAddress(address, parts.port), parts.asciiHost,
                                       parts.secure, sessionTimeouts, seams.connector);
                session = std::move(attempt);
                break;
            } catch (const Poco::Exception& e) {
                // Only the last failure is kept. An address that fails does not end the fetch, as
                // the next one may answer.
                connectError = e.displayText();
            } catch (const std::exception& e) {
                connectError = e.what();
            }
        }
        if (!session) {
            out.error = state.Cancelled()
                            ? std::string(kWebFetchCancelled)
                            : RedactUrlCredentials("Connecting to the server failed: " + connectError);
            return out;
        }
        // Declared after the session, so it ends (and no abort can touch the
        // descriptor) before the session closes the socket.
        WebRequestRegistration registration(cancel, session->socket().impl()->sockfd());
        // A Stop that arrived while connecting, before the socket was registered, had no
        // descriptor to abort. Checking the flag again after registering closes that gap.
        if (state.Cancelled()) {
            out.error = kWebFetchCancelled;
            return out;
        }

        Poco::Net::HTTPResponse response;
        // Will point to a stream that the session owns, so it must not be used after
        // session.reset().
        std::istream* in = nullptr;
        try {
            // Done before the request is sent, so a failed handshake ends the fetch before the
            // path and query go out.
            if (parts.secure) CompleteVerifiedHandshake(*session, parts.asciiHost);
            Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, parts.path + parts.extra,
                                           Poco::Net::HTTPMessage::HTTP_1_1);
            request.set("Host", HostHeader(parts));
            request.set("User-Agent", kWebFetchUserAgent);
            request.set("Accept",
                        "text/html, text/plain, application/xhtml+xml, application/json, application/xml, "
                        "*/*;q=0.8");
            request.set("Accept-Language", "en-US,en;q=0.9");
            request.set("Accept-Encoding", "gzip, deflate");
            // Each hop opens its own session, so the server need not hold the connection open.
            request.setKeepAlive(false);
            session->sendRequest(request);
            in = &session->receiveResponse(response);
        } catch (const Poco::Exception& e) {
            out.error = state.Fail("HTTP request failed: ", e);
            return out;
        } catch (const std::exception& e) {
            out.error = state.Cancelled()
                            ? std::string(kWebFetchCancelled)
                            : RedactUrlCredentials(std::string("HTTP request failed: ") + e.what());
            return out;
        }
        // Overwritten at each hop. When a redirect is refused, the caller sees the status and type
        // of the redirect response beside the error.
        out.status = static_cast<uint32_t>(response.getStatus());
        out.contentType = response.get("Content-Type", "");

        if (out.status >= 300 && out.status <= 399) {
            const std::string location = response.get("Location", "");
            // Ended before the session is reset: a closed descriptor number can be reused at once,
            // and a late abort would then hit a stranger's socket.
            registration.End();
            session.reset();
            if (TrimWebText(location).empty()) {
                out.error = "HTTP redirect did not include a Location header.";
                return out;
            }
            // `redirects` counts the hops already followed. After kWebRedirectLimit of them the
            // next response may still be a page, but another redirect is an error.
            if (redirects >= kWebRedirectLimit) {
                out.error = "Too many redirects while fetching webpage.";
                return out;
            }
            if (state.Cancelled()) {
                out.error = kWebFetchCancelled;
                return out;
            }
            WebUrlParts next;
            // The location is resolved against the current hop, not the starting URL. It must pass
            // the guard again, because a public page may redirect to a private address such as
            // 127.0.0.1.
            WebHostVerdict verdict =
                ValidateAndGuardWebUrl(ResolveWebUrlReference(parts, location), resolver, next);
            if (verdict.blocked) {
                out.error = "Redirect blocked: " + verdict.error;
                return out;
            }
            parts = std::move(next);
            addresses = std::move(verdict.addresses);
            ++redirects;
            continue;
        }

        // The final response.
        const std::optional<uint64_t> declared = DeclaredLength(response.get("Content-Length", ""));
        // Refuses an oversized body before reading any of it. The declared length counts the bytes
        // as sent, so for compressed content BodySink checks the decoded size as well.
        if (declared && *declared > kWebFetchSizeLimit) {
            out.error = "Response declares Content-Length " + FormatWebByteSize(*declared) +
                        ", which exceeds the 10 MB webpage inspector limit.";
        } else {
            // The check above bounds this, so the server's number cannot ask for more memory than
            // the limit. For compressed content it is only a first guess.
            if (declared) out.body.reserve(static_cast<size_t>(*declared));
            BodySink sink(out.body, CodingOf(response.get("Content-Encoding", "")));
            std::streambuf* buffer = in->rdbuf();
            std::vector<char> chunk(64 * 1024);
            try {
                while (out.error.empty()) {
                    if (state.Cancelled()) {
                        out.error = kWebFetchCancelled;
                        break;
                    }
                    if (state.PastDeadline()) {
                        out.error = state.budgetMessage;
                        break;
                    }
                    // One read from the socket at most: a slow server is
                    // seen at each piece, not after a whole buffer.
                    if (buffer->sgetc() == std::char_traits<char>::eof()) break;
                    // The sgetc call has filled the buffer, waiting if it had to. Taking no more
                    // than what is buffered keeps sgetn from waiting for a full chunk, so the
                    // cancel flag and the deadline are looked at again soon.
                    const std::streamsize available = std::max<std::streamsize>(1, buffer->in_avail());
                    const std::streamsize n =
                        buffer->sgetn(chunk.data(), std::min<std::streamsize>(available, chunk.size()));
                    if (n <= 0) break;
                    // A refusal has put its sentence into out.error, and what was decoded up to
                    // then stays in the body.
                    if (!sink.Feed(chunk.data(), static_cast<size_t>(n), out.error)) break;
                }
            } catch (const Poco::Exception& e) {
                out.error = state.Fail("Reading the response failed: ", e);
            } catch (const std::exception& e) {
                out.error =
                    state.Cancelled()
                        ? std::string(kWebFetchCancelled)
                        : RedactUrlCredentials(std::string("Reading the response failed: ") + e.what());
            }
            // An aborted socket can look like the normal end of the body. Without this test a page
            // cut short by Stop would be returned as complete.
            if (out.error.empty() && state.Cancelled()) out.error = kWebFetchCancelled;
        }
        // Reached for any status outside 300 to 399, a 404 included, and also when reading failed.
        // Fetches that end earlier leave finalUrl unset.
        out.finalUrl = ComposeWebUrl(parts);
        registration.End();
        session.reset();
        return out;
    }
}
