/*
 * Turns a table of routes into HTTPS replies for the scripted server underneath. The Add methods
 * store routes from the test's thread, and Answer, installed as the server's handler, looks them
 * up on the connection threads, so m_mutex guards the table. A file's body is described as a head
 * and a repeated block and handed on as steps, which the server expands while writing. Start has
 * to run before a URL is built, because the port is known only then.
 */
#include "tests/support/model_hub_standin.h"

#include <algorithm>

namespace cvtest {

namespace {

// Bytes that never repeat within a block, so a shifted or doubled block
// differs from the source.
std::string PatternBytes(uint64_t offset, size_t count) {
    std::string bytes(count, '\0');
    // The offset picks the start of a fixed sequence, so the same arguments give the same bytes on
    // every run, and head and block, made with different offsets, differ from each other.
    uint64_t x = offset * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL;
    for (size_t i = 0; i < count; ++i) {
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ULL;
        x ^= x >> 32;
        bytes[i] = static_cast<char>(x & 0xFF);
    }
    return bytes;
}

}  // namespace

// Works out the first bytes without building the whole body. With a head of 2 bytes, a block of 4
// and a count of 7 it takes 2, then 4, then 1. A count past the end gives the whole body.
std::string HubFile::Prefix(uint64_t count) const {
    std::string out = head.substr(0, static_cast<size_t>(std::min<uint64_t>(count, head.size())));
    for (uint64_t i = 0; i < repeat && out.size() < count; ++i)
        out += block.substr(0, static_cast<size_t>(std::min<uint64_t>(count - out.size(), block.size())));
    return out;
}

// The remainder goes into the head: 2.5 MiB in blocks of 1 MiB makes a head of 512 KiB and two
// repeats. blockSize must not be zero.
HubFile PatternFile(uint64_t size, const std::string& magic, size_t blockSize) {
    HubFile file;
    const uint64_t whole = size / blockSize;
    file.head = PatternBytes(2, static_cast<size_t>(size % blockSize));
    if (whole > 0) {
        file.block = PatternBytes(1, blockSize);
        file.repeat = whole;
    }
    // The magic goes into whichever part is written first.
    std::string& first = file.head.empty() ? file.block : file.head;
    // Overwrites bytes in place and cuts the magic to fit, so the size stays exact. When there is
    // no head the magic sits in the block and comes back with every repeat.
    first.replace(0, std::min(magic.size(), first.size()), magic.substr(0, first.size()));
    return file;
}

// Picks the key pair and installs the handler; nothing listens until Start. The handler holds
// `this`, so the object must stay where it is.
ModelHubStandin::ModelHubStandin(const TestPki& pki, int lifetimeMs, HubCertificate certificate) {
    OpenAiStandin::Options options;
    options.tls = true;
    switch (certificate) {
        case HubCertificate::kTrusted:
            options.certFile = pki.serverCert;
            options.keyFile = pki.serverKey;
            break;
        case HubCertificate::kWrongHost:
            options.certFile = pki.wrongHostCert;
            options.keyFile = pki.wrongHostKey;
            break;
        case HubCertificate::kSelfSigned:
            options.certFile = pki.selfSignedCert;
            options.keyFile = pki.selfSignedKey;
            break;
    }
    options.lifetimeMs = lifetimeMs;
    m_server = std::make_unique<OpenAiStandin>(options);
    m_server->SetHandler([this](const StandinRequest& request) { return Answer(request); });
}

bool ModelHubStandin::Start(std::string* error) {
    return m_server->Start(error);
}

std::string ModelHubStandin::BaseUrl(const std::string& host) const {
    return "https://" + host + ":" + std::to_string(m_server->Port());
}

std::string ModelHubStandin::Url(const std::string& target, const std::string& host) const {
    return BaseUrl(host) + target;
}

void ModelHubStandin::AddRoute(const std::string& target, Route route) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces an earlier route for the same target. A reply being built meanwhile keeps the old
    // route alive through its own pointer.
    m_routes[target] = std::make_shared<const Route>(std::move(route));
}

void ModelHubStandin::AddFile(const std::string& target, HubFile file) {
    Route route;
    route.kind = Route::Kind::kFile;
    route.file = std::move(file);
    AddRoute(target, std::move(route));
}

void ModelHubStandin::AddRedirect(const std::string& target, int status, const std::string& location,
                                  bool withLocation) {
    Route route;
    route.kind = Route::Kind::kRedirect;
    route.status = status;
    // Any status other than 301 and 308 is sent with the reason "Found", 303 and 307 included.
    route.reason = status == 301 ? "Moved Permanently" : status == 308 ? "Permanent Redirect" : "Found";
    route.location = location;
    route.withLocation = withLocation;
    AddRoute(target, std::move(route));
}

// Call it after Start, since the absolute locations contain the port. With a count of 5, hops 1, 3
// and 5 are absolute, hop 2 is the path "/chain/<name>/3" and hop 4 is the bare segment "5". The
// statuses run through the five kinds in turn and start again at the sixth hop.
std::string ModelHubStandin::AddRedirectChain(const std::string& name, int count,
                                              const std::string& finalTarget) {
    static const int kStatuses[] = {301, 302, 303, 307, 308};
    const std::string base = "/chain/" + name + "/";
    for (int i = 1; i <= count; ++i) {
        const std::string next = i == count ? finalTarget : base + std::to_string(i + 1);
        std::string location;
        if (i % 2 == 1) {
            location = Url(next);
        } else if (i == count || i % 4 != 0) {
            // The last hop comes here when its number is even, even a multiple of four: a bare
            // number could not name finalTarget.
            location = next;  // relative: an absolute path
        } else {
            location = std::to_string(i + 1);  // relative: a sibling segment
        }
        AddRedirect(base + std::to_string(i), kStatuses[(i - 1) % 5], location);
    }
    // With no hops the final target itself is the start.
    return count > 0 ? Url(base + "1") : Url(finalTarget);
}

void ModelHubStandin::AddStatus(const std::string& target, int status, const std::string& reason,
                                const std::string& body, const std::string& contentType) {
    Route route;
    route.kind = Route::Kind::kStatus;
    route.status = status;
    route.reason = reason;
    route.body = body;
    route.contentType = contentType;
    AddRoute(target, std::move(route));
}

std::vector<StandinRequest> ModelHubStandin::RequestsTo(const std::string& prefix) const {
    std::vector<StandinRequest> matching;
    // Requests() returns a copy, so moving entries out of it leaves the server's record whole.
    for (StandinRequest& request : m_server->Requests())
        if (request.target.rfind(prefix, 0) == 0) matching.push_back(std::move(request));
    return matching;
}

// Runs on a connection thread, several at once if clients overlap. The lock covers just the
// lookup; the shared pointer keeps the route valid while the reply is put together.
StandinReply ModelHubStandin::Answer(const StandinRequest& request) {
    std::shared_ptr<const Route> route;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_routes.find(request.target);
        // Without a '?' find gives npos and substr the whole target, so the second lookup simply
        // misses again.
        if (it == m_routes.end()) it = m_routes.find(request.target.substr(0, request.target.find('?')));
        if (it != m_routes.end()) route = it->second;
    }
    StandinReply reply;
    reply.framing = StandinReply::Framing::kContentLength;
    reply.contentType = "application/octet-stream";
    if (!route) {
        reply.status = 404;
        reply.reason = "Not Found";
        reply.contentType = "text/html";
        reply.steps = {{"<html><body>Not Found</body></html>", 0, 1}};
        return reply;
    }
    reply.status = route->status;
    reply.reason = route->reason;
    switch (route->kind) {
        case Route::Kind::kRedirect:
            if (route->withLocation) reply.headers.emplace_back("Location", route->location);
            reply.contentType = "text/html";
            reply.steps = {{"<html>redirect</html>", 0, 1}};
            return reply;
        case Route::Kind::kStatus:
            reply.contentType = route->contentType;
            if (!route->body.empty()) reply.steps = {{route->body, 0, 1}};
            return reply;
        case Route::Kind::kFile:
            break;
    }
    const HubFile& file = route->file;
    const uint64_t size = file.Size();
    // Just this exact range is honoured. Any other Range header gets the whole body with 200.
    if (file.answerRanges && request.Header("Range") == "bytes=0-3") {
        reply.status = 206;
        reply.reason = "Partial Content";
        reply.headers.emplace_back(
            "Content-Range",
            "bytes 0-3/" + (file.contentRangeTotal.empty() ? std::to_string(size) : file.contentRangeTotal));
        reply.steps = {{file.Prefix(4), 0, 1}};
        return reply;
    }
    reply.status = 200;
    reply.reason = "OK";
    // cutAfter is the largest uint64_t by default, so an uncut file has sent == size.
    const uint64_t sent = std::min(size, file.cutAfter);
    const bool cut = sent < size;
    // The server works out Content-Length from the steps, which is right only for a whole body.
    // For a cut one the header is written by hand and the close ends the body: a file of 100 bytes
    // cut after 40 announces 100, sends 40 and hangs up. With kAbsent no length is sent at all.
    if (file.length == HubFile::Length::kExact && !cut) {
        reply.framing = StandinReply::Framing::kContentLength;
    } else {
        reply.framing = StandinReply::Framing::kClose;
        if (file.length == HubFile::Length::kExact)
            reply.headers.emplace_back("Content-Length", std::to_string(size));
        else if (file.length == HubFile::Length::kDeclared)
            reply.headers.emplace_back("Content-Length", std::to_string(file.declaredLength));
    }
    // The body as steps, cut at `sent` bytes.
    uint64_t left = sent;
    if (!file.head.empty() && left > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, file.head.size()));
        reply.steps.push_back({file.head.substr(0, n), file.blockDelayMs, 1});
        left -= n;
    }
    if (!file.block.empty() && left > 0) {
        // Whole blocks first, then a partial one if the cut falls inside a block. With blocks of 4
        // bytes, 3 repeats and 10 bytes left, two whole blocks go out and then 2 bytes.
        const uint64_t whole = std::min<uint64_t>(file.repeat, left / file.block.size());
        if (whole > 0) {
            // The server waits once per step, not per repeat, so a slow body needs a step for each
            // block. Without a delay one step with a repeat count holds a single copy of the
            // block.
            if (file.blockDelayMs > 0) {
                for (uint64_t i = 0; i < whole; ++i)
                    reply.steps.push_back({file.block, file.blockDelayMs, 1});
            } else {
                reply.steps.push_back({file.block, 0, whole});
            }
            left -= whole * file.block.size();
        }
        if (left > 0 && whole < file.repeat)
            reply.steps.push_back({file.block.substr(0, static_cast<size_t>(left)), file.blockDelayMs, 1});
    }
    return reply;
}

}  // namespace cvtest
