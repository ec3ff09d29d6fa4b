#pragma once

// A stand-in model hub over HTTPS on a free loopback port, built on the
// scripted stand-in server: files with exact, wrong or missing lengths,
// bodies cut short or written slowly, four-byte range answers, redirects
// (single or in chains, absolute and relative) and bare statuses. Bodies are
// streamed from a repeated block, so a large file never sits in memory.
// Requests are matched by their target, then by their path alone; anything
// else gets 404.

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/openai_standin.h"

namespace cvtest {

struct HubFile {
    // The body: `head`, then `block` written `repeat` times.
    std::string head;
    std::string block;
    uint64_t repeat = 0;
    enum class Length { kExact, kAbsent, kDeclared } length = Length::kExact;
    int64_t declaredLength = 0;                                // kDeclared: the Content-Length sent
    uint64_t cutAfter = std::numeric_limits<uint64_t>::max();  // then the connection closes
    int blockDelayMs = 0;                                      // before each block: a slow body
    bool answerRanges = true;       // "Range: bytes=0-3" gets 206 with the first four bytes
    std::string contentRangeTotal;  // after "bytes 0-3/"; empty: the body's size

    uint64_t Size() const { return head.size() + block.size() * repeat; }
    // The body's first `count` bytes.
    std::string Prefix(uint64_t count) const;
};

// A body of `size` bytes that starts with `magic`: what does not fill a
// whole block goes first as the head, then blocks of `blockSize`.
HubFile PatternFile(uint64_t size, const std::string& magic = "GGUF", size_t blockSize = 1 << 20);

// The certificate the hub shows: one for 127.0.0.1 from the test CA, one
// from the test CA for another host, or one for 127.0.0.1 that nobody the
// client trusts has issued.
enum class HubCertificate { kTrusted, kWrongHost, kSelfSigned };

class ModelHubStandin {
public:
    explicit ModelHubStandin(const TestPki& pki, int lifetimeMs = 180000,
                             HubCertificate certificate = HubCertificate::kTrusted);
    bool Start(std::string* error = nullptr);

    int Port() const { return m_server->Port(); }
    // "https://<host>:<port>"; the certificate covers 127.0.0.1 and localhost.
    std::string BaseUrl(const std::string& host = "127.0.0.1") const;
    std::string Url(const std::string& target, const std::string& host = "127.0.0.1") const;

    void AddFile(const std::string& target, HubFile file);
    // No Location header when `location` is empty and `withLocation` false.
    void AddRedirect(const std::string& target, int status, const std::string& location,
                     bool withLocation = true);
    // `count` redirects from "/chain/<name>/1" on to `finalTarget`, the odd
    // ones with an absolute Location, the even ones relative (a path starting
    // with "/", or a bare segment). Returns the chain's first URL.
    std::string AddRedirectChain(const std::string& name, int count, const std::string& finalTarget);
    void AddStatus(const std::string& target, int status, const std::string& reason,
                   const std::string& body = std::string(), const std::string& contentType = "text/html");

    std::vector<StandinRequest> Requests() const { return m_server->Requests(); }
    // Requests whose target starts with `prefix`.
    std::vector<StandinRequest> RequestsTo(const std::string& prefix) const;
    OpenAiStandin& Server() { return *m_server; }

private:
    struct Route {
        enum class Kind { kFile, kRedirect, kStatus } kind = Kind::kStatus;
        HubFile file;
        int status = 404;
        std::string reason = "Not Found";
        std::string location;
        bool withLocation = true;
        std::string body;
        std::string contentType;
    };
    StandinReply Answer(const StandinRequest& request);
    void AddRoute(const std::string& target, Route route);

    std::unique_ptr<OpenAiStandin> m_server;
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<const Route>> m_routes;
};

}  // namespace cvtest
