#include "tests/support/web_site_standin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

namespace cvtest {

namespace {

// `windowBits` picks the wrapper as zlib defines it: 15 gives a zlib header, 15 + 16 gzip, and -15
// bare deflate. Returns an empty string if zlib can't be set up.
std::string Compress(const std::string& block, uint64_t repeat, int windowBits) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    std::string out;
    char buffer[64 * 1024];
    auto drain = [&](int flush) {
        // A completely filled buffer means deflate may hold more output, so it is called again
        // until some room is left over.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
    };
    for (uint64_t i = 0; i < repeat; ++i) {
        // The cast is for zlib's non-const field; deflate only reads its input.
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
        z.avail_in = static_cast<uInt>(block.size());
        drain(Z_NO_FLUSH);
    }
    z.avail_in = 0;
    // Flushes what deflate still holds and writes the trailer; without it the stream would be cut
    // short.
    drain(Z_FINISH);
    deflateEnd(&z);
    return out;
}

}  // namespace

std::string GzipBytes(const std::string& block, uint64_t repeat) {
    return Compress(block, repeat, 15 + 16);
}

std::string DeflateBytes(const std::string& block, uint64_t repeat, bool zlibHeader) {
    return Compress(block, repeat, zlibHeader ? 15 : -15);
}

WebSiteStandin::WebSiteStandin() {
    m_server = std::make_unique<OpenAiStandin>();
    Init();
}

WebSiteStandin::WebSiteStandin(const std::string& certFile, const std::string& keyFile) : m_tls(true) {
    OpenAiStandin::Options options;
    options.tls = true;
    options.certFile = certFile;
    options.keyFile = keyFile;
    m_server = std::make_unique<OpenAiStandin>(options);
    Init();
}

void WebSiteStandin::Init() {
    // The reply is copied out while the lock is held, so Add can replace a route without
    // disturbing a reply already handed over.
    m_server->SetHandler([this](const StandinRequest& request) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The whole target string must match: a route for "/a" does not answer "/a/".
        auto it = m_routes.find(request.target);
        if (it != m_routes.end()) return it->second;
        StandinReply missing = Page("<html><body>Not Found</body></html>");
        missing.status = 404;
        missing.reason = "Not Found";
        return missing;
    });
}

bool WebSiteStandin::Start(std::string* error) {
    return m_server->Start(error);
}

std::string WebSiteStandin::Url(const std::string& target, const std::string& host) const {
    return std::string(m_tls ? "https://" : "http://") + host + ":" + std::to_string(Port()) + target;
}

void WebSiteStandin::Add(const std::string& target, StandinReply reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Adding the same target again replaces its reply, so a test can change a page between
    // requests.
    m_routes[target] = std::move(reply);
}

StandinReply WebSiteStandin::Page(const std::string& body, const std::string& contentType) {
    StandinReply reply;
    reply.contentType = contentType;
    reply.framing = StandinReply::Framing::kContentLength;
    // A step is the bytes, a delay in milliseconds and a repeat count. An empty body gets no step
    // at all.
    if (!body.empty()) reply.steps = {{body, 0, 1}};
    return reply;
}

StandinReply WebSiteStandin::Redirect(int status, const std::string& location) {
    StandinReply reply = Page("<html>moved</html>");
    reply.status = status;
    reply.reason = status == 301 ? "Moved Permanently" : status == 304 ? "Not Modified" : "Found";
    if (!location.empty()) reply.headers.emplace_back("Location", location);
    return reply;
}

StandinReply WebSiteStandin::Encoded(const std::string& encoded, const std::string& coding,
                                     StandinReply::Framing framing) {
    // Nothing is compressed here: the caller passes finished bytes, for instance from GzipBytes,
    // and names the coding that goes with them.
    StandinReply reply = Page(encoded);
    reply.framing = framing;
    reply.headers.emplace_back("Content-Encoding", coding);
    return reply;
}

StandinReply WebSiteStandin::Chunked(const std::string& block, uint64_t repeat) {
    StandinReply reply = Page(std::string());
    reply.framing = StandinReply::Framing::kChunked;
    // The repeat count goes into the step, so the reply holds a single copy of the block however
    // long the body is.
    reply.steps = {{block, 0, repeat}};
    return reply;
}

StandinReply WebSiteStandin::Drip(const std::string& body, int delayMs) {
    StandinReply reply = Page(std::string());
    reply.framing = StandinReply::Framing::kClose;
    // Each byte is its own step with its own delay: "abc" at 50 ms takes about 150 ms.
    for (char c : body) reply.steps.push_back({std::string(1, c), delayMs, 1});
    return reply;
}

StandinReply WebSiteStandin::LyingLength(const std::string& body, uint64_t declared) {
    StandinReply reply = Page(body);
    // Not kContentLength, because the length is written by hand below: "abc" declared as 10 closes
    // after 3 bytes.
    reply.framing = StandinReply::Framing::kClose;
    reply.headers.emplace_back("Content-Length", std::to_string(declared));
    return reply;
}

RawLoopbackServer::RawLoopbackServer(std::string reply, bool resetAfterReply)
    : m_reply(std::move(reply)), m_reset(resetAfterReply) {}

// The thread is joined before any descriptor is closed, so Run never polls a closed or reused one.
// After a failed Start there is no thread, and only the descriptors that were opened are closed.
RawLoopbackServer::~RawLoopbackServer() {
    if (m_thread.joinable()) {
        char byte = 1;
        (void)!::write(m_wakeFd[1], &byte, 1);
        m_thread.join();
    }
    for (int fd : {m_listenFd, m_wakeFd[0], m_wakeFd[1]})
        if (fd >= 0) ::close(fd);
}

bool RawLoopbackServer::Start(std::string* error) {
    // Reads errno, so it must be called straight after the failing call.
    auto fail = [error](const char* what) {
        if (error) *error = std::string(what) + ": " + std::strerror(errno);
        return false;
    };
    if (::pipe2(m_wakeFd, O_CLOEXEC) != 0) return fail("pipe2");
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) return fail("socket");
    // The port stays 0 from the zeroed struct, which lets the system pick a free one; getsockname
    // then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail("bind");
    if (::listen(m_listenFd, 16) != 0) return fail("listen");
    socklen_t length = sizeof address;
    if (::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fail("getsockname");
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this]() { Run(); });
    return true;
}

std::string RawLoopbackServer::Received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

void RawLoopbackServer::Run() {
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFd[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The wake byte is never read, so the pipe stays readable: a wait further down that it
        // interrupts breaks out, and this check then ends the thread.
        if (fds[1].revents) return;
        const int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Counted before the head is read, so Accepted can rise before Received shows anything of
        // that connection.
        ++m_accepted;
        std::string head;
        char buffer[4096];
        // Searches all that has arrived, so a blank line split between two reads is still found. A
        // client that is silent for 10 seconds or closes early ends the loop, and its partial head
        // is still recorded and answered.
        while (head.find("\r\n\r\n") == std::string::npos) {
            pollfd p[2] = {{client, POLLIN, 0}, {m_wakeFd[0], POLLIN, 0}};
            if (::poll(p, 2, 10000) <= 0 || p[1].revents) break;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            head.append(buffer, static_cast<size_t>(n));
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received += head;
        }
        // MSG_NOSIGNAL keeps a client that has already gone from ending the test process with
        // SIGPIPE.
        if (!m_reply.empty()) (void)!::send(client, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
        if (m_reset) {
            // A reset drops what is still unsent: wait until the client has it all.
            for (int unsent = 1; ::ioctl(client, SIOCOUTQ, &unsent) == 0 && unsent > 0;) {
                // Serves as a 1 ms pause between checks that also ends at once when the server is
                // being destroyed.
                pollfd p{m_wakeFd[0], POLLIN, 0};
                if (::poll(&p, 1, 1) > 0) break;
            }
            // Lingering switched on with a time of zero makes close send a reset instead of an
            // orderly end.
            linger hard{1, 0};
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        } else {
            ::shutdown(client, SHUT_WR);
        }
        ::close(client);
    }
}

}  // namespace cvtest
