#pragma once

// A stand-in web site on a free loopback port, over HTTP or HTTPS, built on
// the scripted stand-in server: pages by target, redirects, gzip and deflate
// bodies, chunked replies, slow drips and lying Content-Length headers. And
// a raw loopback listener that counts connections and can reset one in the
// middle of a body, for what a well-behaved server never does.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/openai_standin.h"

namespace cvtest {

// gzip (RFC 1952) and zlib-wrapped or bare deflate of `block` repeated
// `repeat` times, compressed as a stream (the plain text is never held whole).
std::string GzipBytes(const std::string& block, uint64_t repeat = 1);
std::string DeflateBytes(const std::string& block, uint64_t repeat = 1, bool zlibHeader = true);

class WebSiteStandin {
public:
    // Plain HTTP.
    WebSiteStandin();
    // HTTPS with this certificate and key.
    WebSiteStandin(const std::string& certFile, const std::string& keyFile);

    bool Start(std::string* error = nullptr);
    int Port() const { return m_server->Port(); }
    // "<scheme>://<host>:<port><target>".
    std::string Url(const std::string& target, const std::string& host = "127.0.0.1") const;

    // The reply to a request for exactly `target`; anything else gets 404.
    void Add(const std::string& target, StandinReply reply);

    static StandinReply Page(const std::string& body,
                             const std::string& contentType = "text/html; charset=utf-8");
    // 3xx with a Location header (none when `location` is empty).
    static StandinReply Redirect(int status, const std::string& location);
    // `encoded` sent as it is under Content-Encoding `coding`.
    static StandinReply Encoded(const std::string& encoded, const std::string& coding,
                                StandinReply::Framing framing = StandinReply::Framing::kContentLength);
    // `block` repeated, chunked.
    static StandinReply Chunked(const std::string& block, uint64_t repeat);
    // One byte of `body` every `delayMs`, then the connection closes.
    static StandinReply Drip(const std::string& body, int delayMs);
    // `body` is sent (then the connection closes) under a Content-Length of `declared`.
    static StandinReply LyingLength(const std::string& body, uint64_t declared);

    std::vector<StandinRequest> Requests() const { return m_server->Requests(); }
    OpenAiStandin& Server() { return *m_server; }

private:
    void Init();
    bool m_tls = false;
    std::unique_ptr<OpenAiStandin> m_server;
    mutable std::mutex m_mutex;
    std::map<std::string, StandinReply> m_routes;
};

// Accepts loopback connections on a free port and counts them. Each one has
// its request head read, then gets `reply` written; then the connection is
// reset (`resetAfterReply`) or closed in order.
class RawLoopbackServer {
public:
    explicit RawLoopbackServer(std::string reply = std::string(), bool resetAfterReply = false);
    ~RawLoopbackServer();
    RawLoopbackServer(const RawLoopbackServer&) = delete;
    RawLoopbackServer& operator=(const RawLoopbackServer&) = delete;

    bool Start(std::string* error = nullptr);
    int Port() const { return m_port; }
    int Accepted() const { return m_accepted.load(); }
    // Bytes of every request head received so far.
    std::string Received() const;

private:
    void Run();
    std::string m_reply;
    bool m_reset;
    int m_listenFd = -1;
    int m_wakeFd[2] = {-1, -1};
    int m_port = 0;
    std::atomic<int> m_accepted{0};
    mutable std::mutex m_mutex;
    std::string m_received;
    std::thread m_thread;
};

}  // namespace cvtest
