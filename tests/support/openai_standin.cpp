#include "tests/support/openai_standin.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

// POSIX leaves this declaration to the program. It hands the test's environment, PATH included, to
// spawned commands.
extern char** environ;

namespace cvtest {

namespace {

using Clock = std::chrono::steady_clock;

// Writes to a client that already left must fail, not kill the test.
void BlockSigpipeInThisThread() {
    // A write to a closed socket raises SIGPIPE in the writing thread. With the signal blocked
    // there, the write returns an error that SendAll can report, and the test's other threads keep
    // their own mask.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string Lower(std::string text) {
    // tolower is undefined for negative values other than EOF, which a plain char above 0x7F may
    // be.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(const std::string& text) {
    size_t b = 0;
    size_t e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r')) --e;
    return text.substr(b, e - b);
}

// Loops because a send may take just part of the data. Each call offers at most 1 MiB, which keeps
// the size within int. Timeouts and resets arrive as exceptions and become false, so callers have
// one failure path.
bool SendAll(Poco::Net::StreamSocket& socket, const char* data, size_t size) {
    try {
        while (size > 0) {
            int n = socket.sendBytes(data, static_cast<int>(std::min<size_t>(size, 1 << 20)));
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    } catch (...) {
        return false;
    }
}

// A hangup or an error counts as readable too, since a read would return at once. A true result
// therefore means data or the end of the connection.
bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

char HexDigit(int v) {
    return "0123456789abcdef"[v & 15];
}

// Takes the lowest four bits first and puts each digit in front: 300 yields c, 2, 1 and so "12c".
// The do loop gives zero its single digit.
std::string ChunkHeader(size_t size) {
    std::string hex;
    do {
        hex.insert(hex.begin(), HexDigit(static_cast<int>(size & 15)));
        size >>= 4;
    } while (size);
    return hex + "\r\n";
}

}  // namespace

// Looks the program up on PATH and blocks until it exits. argv needs at least the program name.
// True means exit status 0; death by a signal counts as failure.
bool RunProgram(const std::vector<std::string>& argv, std::string* error) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the spawn. The list must end with a null
    // pointer.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error code instead of setting errno.
    if (rc != 0) {
        if (error) *error = "could not start " + argv[0];
        return false;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (error) *error = "command failed: " + argv[0] + " " + (argv.size() > 1 ? argv[1] : "");
        return false;
    }
    return true;
}

// Held by both the thread and Serve. The descriptor is noted before TLS wraps the socket, because
// the waits poll it directly.
struct OpenAiStandin::Connection {
    Poco::Net::StreamSocket socket;
    int fd = -1;
};

// The first match wins, whatever its case. A missing header and an empty one both give "";
// HasHeader tells them apart.
std::string StandinRequest::Header(const std::string& name) const {
    const std::string want = Lower(name);
    for (const auto& h : headers)
        if (Lower(h.first) == want) return h.second;
    return std::string();
}

bool StandinRequest::HasHeader(const std::string& name) const {
    const std::string want = Lower(name);
    for (const auto& h : headers)
        if (Lower(h.first) == want) return true;
    return false;
}

OpenAiStandin::OpenAiStandin() : OpenAiStandin(Options()) {}

// The default reply is a 500, so a request no test scripted shows up as an error instead of
// hanging.
OpenAiStandin::OpenAiStandin(Options options) : m_options(std::move(options)) {
    m_default.status = 500;
    m_default.reason = "Internal Server Error";
    m_default.contentType = "text/plain";
    m_default.framing = StandinReply::Framing::kContentLength;
    m_default.steps = {{"no reply scripted", 0, 1}};
}

// The threads use this object's members, so they must be joined before those are destroyed.
OpenAiStandin::~OpenAiStandin() {
    Stop();
}

std::string OpenAiStandin::BaseUrl() const {
    return std::string(m_options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

// The socket is already listening when this returns true, so a client may connect at once, even
// before the accept thread first runs. A taken port or an unreadable certificate comes back as
// false with the exception's text.
bool OpenAiStandin::Start(std::string* error) {
    try {
        if (m_options.tls) {
            Poco::Net::initializeSSL();
            // VERIFY_NONE: clients are not asked for a certificate of their own.
            Poco::Net::Context::Ptr context = new Poco::Net::Context(
                Poco::Net::Context::TLS_SERVER_USE, m_options.keyFile, m_options.certFile, "",
                Poco::Net::Context::VERIFY_NONE, 9, false, "ALL:!aNULL:!eNULL");
            // Serve casts this pointer back to the same type, so the two places must change
            // together.
            m_serverContext = std::make_shared<Poco::Net::Context::Ptr>(context);
        }
        auto server = std::make_shared<Poco::Net::ServerSocket>(
            Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(m_options.port)), 256);
        // With port 0 the system picks a free port, so the real number is read back from the
        // socket. URLs built earlier would lack it.
        m_port = server->address().port();
        m_stop = false;
        // The lambda shares ownership of the listening socket, which keeps it open for the accept
        // loop after Start returns.
        m_acceptThread = std::thread([this, server]() {
            BlockSigpipeInThisThread();
            const auto started = Clock::now();
            while (!m_stop) {
                // m_stop is shared, so running out of lifetime also ends the waits of connections
                // still being served.
                if (Clock::now() - started > std::chrono::milliseconds(m_options.lifetimeMs)) {
                    m_stop = true;  // the stand-in never outlives a stuck test for long
                    break;
                }
                try {
                    // The wait is short, 20 ms, so the loop soon notices m_stop.
                    if (!server->poll(Poco::Timespan(20 * 1000), Poco::Net::Socket::SELECT_READ)) continue;
                    auto connection = std::make_shared<Connection>();
                    connection->socket = server->acceptConnection();
                    connection->fd = connection->socket.impl()->sockfd();
                    ++m_accepted;
                    // With no connection in service every earlier thread is
                    // past its last use of the lock: join them, so a long
                    // run does not pile up finished threads.
                    std::vector<std::thread> finished;
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        if (m_active.load() == 0) finished.swap(m_connectionThreads);
                    }
                    // Joined with the lock released. A thread may still be in notify_all here, and
                    // join waits for that.
                    for (std::thread& t : finished) t.join();
                    // Counted before the thread exists, so WaitForIdle cannot see zero between the
                    // accept and the start of service.
                    ++m_active;
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_connectionThreads.emplace_back([this, connection]() {
                        BlockSigpipeInThisThread();
                        // Timeouts and failed TLS handshakes throw. An exception that left the
                        // thread would terminate the whole test process.
                        try {
                            Serve(connection);
                        } catch (...) {
                        }
                        try {
                            connection->socket.close();
                        } catch (...) {
                        }
                        {
                            std::lock_guard<std::mutex> lock(m_mutex);
                            --m_active;
                        }
                        m_changed.notify_all();
                    });
                } catch (...) {
                }
            }
        });
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

// The accept thread is joined first, so no new connection thread can appear once the list is
// taken. The others are joined without the lock, because they need it to finish. A second call
// finds nothing to join and does no harm.
void OpenAiStandin::Stop() {
    m_stop = true;
    if (m_acceptThread.joinable()) m_acceptThread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        threads.swap(m_connectionThreads);
    }
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
    m_changed.notify_all();
}

// Queued replies are used once each, in order, and go before the handler and the default reply.
void OpenAiStandin::Enqueue(StandinReply reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(std::move(reply));
}

// The handler runs on connection threads, so whatever it captures must bear concurrent calls and
// outlive the server's threads.
void OpenAiStandin::SetHandler(std::function<StandinReply(const StandinRequest&)> handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

void OpenAiStandin::SetDefaultReply(StandinReply reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_default = std::move(reply);
}

std::vector<StandinRequest> OpenAiStandin::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

// Counts requests read in full, body included, since the server was made. A request is counted
// before its reply is written, so true does not mean that the client has its answer. False means
// the time ran out.
bool OpenAiStandin::WaitForRequests(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&]() { return m_requests.size() >= count; });
}

// Counts as soon as the blank line after the headers is in, so it also sees requests whose body is
// still on its way or is never read.
bool OpenAiStandin::WaitForHeads(int count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&]() { return m_headsRead.load() >= count; });
}

// Counts clients that left during a delay or a write, and also connections the server itself drops
// under hangUpAfterHead. A normal close after a full reply is not counted.
bool OpenAiStandin::WaitForClientsGone(int count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&]() { return m_clientsGone.load() >= count; });
}

// Also true at once when no client has connected yet, so wait for a request first if one is
// expected.
bool OpenAiStandin::WaitForIdle(int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&]() { return m_active.load() == 0; });
}

// Takes the queue first, then the handler, then the default reply. The handler is copied and
// called without the lock, so it may call methods such as Requests() and a slow one does not hold
// up other connections.
StandinReply OpenAiStandin::NextReply(const StandinRequest& request) {
    std::function<StandinReply(const StandinRequest&)> handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_queue.empty()) {
            StandinReply reply = std::move(m_queue.front());
            m_queue.pop_front();
            return reply;
        }
        if (!m_handler) return m_default;
        handler = m_handler;
    }
    return handler(request);
}

// Sleeps in short slices; false when the stand-in stops or the client left
// (its end became readable: a FIN or a TLS close after its request).
bool OpenAiStandin::SleepUnlessStopped(int ms, int fd, bool* clientGone) {
    // A negative ms has no deadline: the loop then ends only when the server stops or the client
    // leaves.
    const auto until = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    for (;;) {
        if (m_stop) return false;
        // Slices of at most 20 ms keep m_stop in view. With 7 ms left the slice shrinks to 7, so a
        // delay does not overshoot by a whole slice.
        int slice = 20;
        if (ms >= 0) {
            // Rounded up: a delay never ends early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return true;
            slice = static_cast<int>(std::min<long long>(slice, left));
        }
        if (Readable(fd, slice)) {
            *clientGone = true;
            return false;
        }
    }
}

// Handles one request per connection: reads head and body, obtains a reply, writes it and returns.
// The caller's thread closes the socket, so every early return here ends the connection as well.
void OpenAiStandin::Serve(std::shared_ptr<Connection> connection) {
    Poco::Net::StreamSocket& socket = connection->socket;
    // Ten seconds at most for one blocking receive or send, so a peer stalled in mid-transfer
    // cannot hold the thread, and with it Stop, for good.
    socket.setReceiveTimeout(Poco::Timespan(10, 0));
    socket.setSendTimeout(Poco::Timespan(10, 0));
    if (m_options.tls) {
        auto context = *std::static_pointer_cast<Poco::Net::Context::Ptr>(m_serverContext);
        // From here on reads and writes go through TLS, on the same descriptor.
        socket = Poco::Net::SecureStreamSocket::attach(socket, context);
    }

    // Request head, then a body of Content-Length bytes.
    std::string data;
    size_t headEnd = std::string::npos;
    char buffer[65536];
    auto receiveMore = [&]() -> bool {
        while (!m_stop) {
            // available() is asked first because the TLS layer may already hold decrypted bytes,
            // which a poll of the descriptor would not show.
            if (socket.available() > 0 || Readable(connection->fd, 20)) {
                int n = socket.receiveBytes(buffer, sizeof buffer);
                if (n <= 0) return false;
                data.append(buffer, static_cast<size_t>(n));
                return true;
            }
        }
        return false;
    };
    // Searches all the data so far, since the blank line may be split across two reads.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos)
        if (!receiveMore()) return;
    {
        // Under the lock, so a waiter between its check and its sleep still hears it.
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_headsRead;
    }
    m_changed.notify_all();
    // The body stays unread and no reply comes. Such a request is counted as a head but not
    // recorded in Requests().
    if (m_options.stopReadingAfterHead) {
        // Unread data keeps arriving, so readability says nothing here.
        while (!m_stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return;
    }
    // The reset itself goes out when the caller closes the socket. The request is counted as a
    // head but not recorded.
    if (m_options.hangUpAfterHead) {
        try {
            socket.setLinger(true, 0);  // a reset, not an orderly close
        } catch (...) {
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_clientsGone;
        }
        m_changed.notify_all();
        return;
    }
    StandinRequest request;
    {
        const std::string head = data.substr(0, headEnd);
        size_t lineEnd = head.find("\r\n");
        const std::string first = head.substr(0, lineEnd);
        // First and last space of the request line. In "POST /v1/x HTTP/1.1" they are at 4 and 10,
        // so the target is the 5 characters from position 5. With a single space both are the same
        // and the target is empty.
        const size_t a = first.find(' ');
        const size_t b = first.rfind(' ');
        request.method = first.substr(0, a);
        request.target = a == b ? std::string() : first.substr(a + 1, b - a - 1);
        request.version = first.substr(b + 1);
        // A head without a line break has no headers, so the loop below is skipped.
        size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            size_t end = head.find("\r\n", pos);
            if (end == std::string::npos) end = head.size();
            const std::string line = head.substr(pos, end - pos);
            const size_t colon = line.find(':');
            if (colon != std::string::npos)
                request.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
            pos = end + 2;
        }
    }
    // A missing or non-numeric length converts to 0, and the body is then taken as empty.
    const size_t length =
        static_cast<size_t>(std::strtoull(request.Header("Content-Length").c_str(), nullptr, 10));
    // The last read may have brought the start of the body along; those bytes stay in data and
    // count towards length.
    data.erase(0, headEnd + 4);
    while (data.size() < length)
        if (!receiveMore()) return;
    request.body = data.substr(0, length);
    // Chosen before the request is recorded, so a handler that looks at Requests() does not find
    // its own request there. Once a waiter sees the request, its queued reply has been taken.
    StandinReply reply = NextReply(request);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
    }
    m_changed.notify_all();

    bool gone = false;
    auto clientLeft = [&]() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_clientsGone;
        }
        m_changed.notify_all();
    };
    // 0 means no wait; a negative delay makes a server that takes the request and stays silent
    // until the client gives up.
    if (reply.headDelayMs != 0 && !SleepUnlessStopped(reply.headDelayMs, connection->fd, &gone)) {
        if (gone) clientLeft();
        return;
    }

    // Summed from the steps without building the body: a block of 1 MiB repeated 2000 times costs
    // no memory here.
    uint64_t total = 0;
    for (const StandinStep& step : reply.steps) total += step.bytes.size() * step.repeat;
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    if (!reply.contentType.empty()) head += "Content-Type: " + reply.contentType + "\r\n";
    for (const auto& h : reply.headers) head += h.first + ": " + h.second + "\r\n";
    // With close framing neither length header is added, and the end of the connection marks the
    // end of the body. Headers from the script go out as given, so a script may still announce a
    // length that the body does not keep.
    if (reply.framing == StandinReply::Framing::kChunked) head += "Transfer-Encoding: chunked\r\n";
    if (reply.framing == StandinReply::Framing::kContentLength)
        head += "Content-Length: " + std::to_string(total) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!SendAll(socket, head.data(), head.size())) {
        clientLeft();
        return;
    }

    const bool chunked = reply.framing == StandinReply::Framing::kChunked;
    auto writePiece = [&](const std::string& piece) {
        // An empty piece must be skipped: as a chunk it would have size 0, which is the mark that
        // ends a chunked body.
        if (piece.empty()) return true;
        if (!chunked) return SendAll(socket, piece.data(), piece.size());
        // Size line, data and line break go out in one call, so no pause falls inside a chunk's
        // framing.
        std::string framed = ChunkHeader(piece.size());
        framed += piece;
        framed += "\r\n";
        return SendAll(socket, framed.data(), framed.size());
    };
    for (size_t index = 0; index < reply.steps.size(); ++index) {
        const StandinStep& step = reply.steps[index];
        // The delay comes once, before the step, not between its repeats.
        if (step.delayMs != 0 && !SleepUnlessStopped(step.delayMs, connection->fd, &gone)) {
            if (gone) clientLeft();
            return;
        }
        const Clock::time_point began = Clock::now();
        // Repeats are gathered into writes of about 256 KiB. A step of 1 KiB repeated 1000 times
        // goes out as three full batches and one of 232 KiB. Under chunked framing each batch is
        // one chunk, so a short step with one repeat is exactly one chunk.
        std::string batch;
        for (uint64_t i = 0; i < step.repeat; ++i) {
            batch += step.bytes;
            if (batch.size() >= 256 * 1024 || i + 1 == step.repeat) {
                if (!writePiece(batch)) {
                    clientLeft();
                    return;
                }
                batch.clear();
            }
        }
        // Called on this thread with the time the writing began, after the step's delay. A step
        // that failed to go out is not reported.
        if (reply.onStepWritten) reply.onStepWritten(index, began);
    }
    // Keeps the connection open with the last step sent but the body not yet ended. A client that
    // leaves meanwhile is counted.
    if (reply.holdMs != 0 && !SleepUnlessStopped(reply.holdMs, connection->fd, &gone)) {
        if (gone) clientLeft();
        return;
    }
    // Without finish the closing chunk is left out, and the client sees a chunked body break off.
    if (chunked && reply.finish) SendAll(socket, "0\r\n\r\n", 5);
    // Let the client read everything before the close.
    try {
        // Ends the sending side only, so the client reads up to the end of the data and then
        // closes its own side.
        socket.shutdownSend();
    } catch (...) {
    }
    // Waits up to two seconds for that close. The result is ignored, because a client leaving now
    // is the normal end.
    SleepUnlessStopped(2000, connection->fd, &gone);
}

// Returns the text with its quotes. Bytes from 0x80 up pass through unchanged, so UTF-8 input
// stays UTF-8.
std::string JsonQuote(const std::string& text) {
    std::string out = "\"";
    // Unsigned, so that bytes above 0x7F do not turn negative and fall under the control character
    // test.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    out += esc;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// The blank line ends the event. A payload with a line break in it would be split, so pass JSON on
// a single line.
std::string SseEvent(const std::string& payload) {
    return "data: " + payload + "\n\n";
}

// The delay applies before each event, the first included. Status, content type and framing stay
// at StandinReply's defaults.
StandinReply SseReply(const std::vector<std::string>& payloads, int delayMs) {
    StandinReply reply;
    for (const std::string& payload : payloads) reply.steps.push_back({SseEvent(payload), delayMs, 1});
    return reply;
}

// deltaJson goes in as it is and must be valid JSON, while finishReason is plain text and gets
// quoted. An empty one becomes null, as in a chunk that is not the last.
std::string ChatChunk(const std::string& deltaJson, const std::string& finishReason) {
    std::string chunk =
        "{\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":" +
        deltaJson + ",\"finish_reason\":" + (finishReason.empty() ? "null" : JsonQuote(finishReason)) + "}]}";
    return chunk;
}

// The delay comes before the head, so the client waits for the status line. An empty body makes no
// step and is announced with length 0.
StandinReply JsonReply(const std::string& body, int status, const std::string& reason, int delayMs) {
    StandinReply reply;
    reply.status = status;
    reply.reason = reason;
    reply.contentType = "application/json";
    reply.framing = StandinReply::Framing::kContentLength;
    reply.headDelayMs = delayMs;
    if (!body.empty()) reply.steps = {{body, 0, 1}};
    return reply;
}

// Each value is raw JSON, quotes included, so a test can also list an id that is a number or null.
// An empty value leaves the id field out.
std::string ModelListJson(const std::vector<std::string>& idValues) {
    std::string out = "{\"object\":\"list\",\"data\":[";
    for (size_t i = 0; i < idValues.size(); ++i) {
        if (i) out += ',';
        out += "{\"object\":\"model\"";
        if (!idValues[i].empty()) out += ",\"id\":" + idValues[i];
        out += ",\"owned_by\":\"standin\"}";
    }
    return out + "]}";
}

std::string KeyDocumentJson() {
    return "{\"data\":{\"label\":\"sk-or-v1-abc...xyz\",\"usage\":0,\"limit\":null,\"is_free_tier\":false}}";
}

// Serves twice: as the reply that asks for the tool call, and as the text ToolRoundTripProblem
// expects back in the next request. A change here changes both.
std::string StandinPingMessageJson() {
    // Fields a provider adds beside the call must come back unchanged too.
    return std::string("{\"role\":\"assistant\",\"content\":null,\"refusal\":null,") +
           "\"reasoning\":\"Calling ping as asked.\",\"reasoning_details\":[{\"type\":\"reasoning.text\"," +
           "\"text\":\"Calling ping as asked.\",\"index\":0}],\"tool_calls\":[{\"index\":0,\"id\":\"" +
           kStandinPingCallId + "\",\"type\":\"function\",\"function\":{\"name\":\"ping\",\"arguments\":\"{}\"}}]}";
}

namespace {

// choicesJson is the complete array, brackets included, so callers may pass one choice or several.
std::string Completion(const std::string& choicesJson) {
    return "{\"id\":\"chatcmpl-probe\",\"object\":\"chat.completion\",\"created\":1767225600,"
           "\"model\":\"standin\",\"choices\":" +
           choicesJson + ",\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":3,\"total_tokens\":15}}";
}

std::string Choice(const std::string& messageJson, int index = 0) {
    return "{\"index\":" + std::to_string(index) + ",\"message\":" + messageJson + ",\"finish_reason\":\"stop\"}";
}

std::string AssistantText(const std::string& text) {
    return "{\"role\":\"assistant\",\"content\":" + JsonQuote(text) + "}";
}

std::string ErrorJson(const std::string& message) {
    return "{\"error\":{\"message\":" + JsonQuote(message) + ",\"type\":\"invalid_request_error\"}}";
}

// An indent of 0 gives compact text on one line, which makes results comparable as strings.
std::string Stringify(const Poco::Dynamic::Var& value) {
    std::ostringstream out;
    Poco::JSON::Stringifier::stringify(value, out, 0, -1);
    return out.str();
}

// The size test comes first; without it a suffix longer than the text would wrap the start
// position round.
bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// What is wrong with the second request of the tool round trip; empty when
// the request holds no tool message or is right.
std::string ToolRoundTripProblem(const std::string& body) {
    try {
        Poco::JSON::Parser parser;
        Poco::JSON::Object::Ptr request = parser.parse(body).extract<Poco::JSON::Object::Ptr>();
        Poco::JSON::Array::Ptr messages = request->getArray("messages");
        if (!messages) return "no messages";
        // A request without a tool message is the first of the round trip, or an ordinary chat,
        // and has nothing to check.
        bool hasTool = false;
        for (size_t i = 0; i < messages->size(); ++i) {
            Poco::JSON::Object::Ptr m = messages->getObject(static_cast<unsigned>(i));
            if (m && m->has("role") && m->get("role").toString() == "tool") hasTool = true;
        }
        if (!hasTool) return std::string();
        if (messages->size() != 3) return "expected user, assistant and tool messages";
        // Compared as JSON, so key order and spacing may differ, but a dropped, added or changed
        // field counts as a problem.
        if (!JsonEqual(Stringify(messages->get(1)), StandinPingMessageJson()))
            return "the assistant message differs from the ping call: " + Stringify(messages->get(1));
        const std::string expectedTool = std::string("{\"role\":\"tool\",\"tool_call_id\":\"") + kStandinPingCallId +
                                         "\",\"content\":\"" + kStandinProbeMarker + "\"}";
        if (!JsonEqual(Stringify(messages->get(2)), expectedTool))
            return "the tool message is wrong: " + Stringify(messages->get(2));
        // Stringify keeps the quotes of a string value, hence the quotes in the expected text.
        if (!request->has("tool_choice") || Stringify(request->get("tool_choice")) != "\"none\"")
            return "tool_choice is not \"none\"";
        return std::string();
    } catch (const std::exception& e) {
        // A body that does not parse is a problem too, even in a request that is not part of a
        // round trip.
        return std::string("unreadable request: ") + e.what();
    }
}

// Lives behind a shared pointer, since a mutex cannot be copied and copies of the handler must
// advance the same counter.
struct ProviderState {
    explicit ProviderState(ProviderScript s) : script(std::move(s)) {}
    ProviderScript script;
    std::mutex mutex;
    size_t chatIndex = 0;
};

}  // namespace

// {"a":1,"b":2} equals {"b":2,"a":1}, but the order of array items counts. Text that does not
// parse equals nothing, not even itself.
bool JsonEqual(const std::string& a, const std::string& b) {
    try {
        Poco::JSON::Parser pa;
        Poco::JSON::Parser pb;
        // Objects come back with their keys sorted, so the texts compare.
        return Stringify(pa.parse(a)) == Stringify(pb.parse(b));
    } catch (...) {
        return false;
    }
}

// Repeats the client's key in the error text twice, alone and as the full header value: "Bearer
// abc" gives "abc" and "Bearer abc". x-api-key is used when Authorization is missing or empty, and
// a value without the prefix is taken whole as the key.
StandinReply UnauthorizedEchoReply(const StandinRequest& request) {
    std::string header = request.Header("Authorization");
    if (header.empty()) header = request.Header("x-api-key");
    const std::string bearer = "Bearer ";
    const std::string key = header.compare(0, bearer.size(), bearer) == 0 ? header.substr(bearer.size()) : header;
    return JsonReply(ErrorJson("Incorrect API key provided: " + key + ". The header was: " + header + "."), 401,
                     "Unauthorized");
}

// Turns a mode into a full reply. The request matters for the echo mode alone; the other modes
// give fixed content.
StandinReply ChatModeReply(ChatMode mode, const StandinRequest& request, int delayMs) {
    StandinReply reply;
    switch (mode) {
        case ChatMode::kOk:
            reply = JsonReply(Completion("[" + Choice(AssistantText("OK")) + "]"));
            break;
        case ChatMode::kPingCall:
            reply = JsonReply(Completion("[" + Choice(StandinPingMessageJson()) + "]"));
            break;
        case ChatMode::kMarker:
            reply = JsonReply(Completion("[" + Choice(AssistantText(kStandinProbeMarker)) + "]"));
            break;
        case ChatMode::kMarkerFullStop:
            reply = JsonReply(Completion("[" + Choice(AssistantText(std::string(kStandinProbeMarker) + ".")) + "]"));
            break;
        case ChatMode::kTwoChoices:
            reply = JsonReply(
                Completion("[" + Choice(AssistantText("OK")) + "," + Choice(AssistantText("OK"), 1) + "]"));
            break;
        case ChatMode::kRoleUser:
            reply = JsonReply(Completion("[" + Choice("{\"role\":\"user\",\"content\":\"OK\"}") + "]"));
            break;
        case ChatMode::kNullContent:
            reply = JsonReply(Completion("[" + Choice("{\"role\":\"assistant\",\"content\":null}") + "]"));
            break;
        case ChatMode::kUnauthorizedEcho:
            reply = UnauthorizedEchoReply(request);
            break;
        case ChatMode::kServerErrorHtml:
            reply = JsonReply(
                "<!DOCTYPE html>\n<html><head><title>500 Internal Server Error</title></head>\n<body><h1>Internal "
                "Server Error</h1>\n<p>The server encountered an internal error and was unable to complete your "
                "request. Either the server is overloaded or there is an error in the application.</p>\n</body>"
                "</html>\n",
                500, "Internal Server Error");
            // JsonReply has set a JSON type, which this page must replace.
            reply.contentType = "text/html; charset=utf-8";
            break;
    }
    // Set once for all modes, after the switch, because each case assigns a whole new reply.
    reply.headDelayMs = delayMs;
    return reply;
}

// The lambda keeps its own copy and returns a fresh one per request, so one route can answer any
// number of times.
StandinRoute FixedRoute(StandinReply reply) {
    return [reply](const StandinRequest&) { return reply; };
}

// Answers by method and path, and plays the chat modes in order across all connections. The models
// and key routes must be set before a client asks for them.
StandinRoute ProviderHandler(ProviderScript script) {
    auto state = std::make_shared<ProviderState>(std::move(script));
    return [state](const StandinRequest& request) -> StandinReply {
        // The query is cut off and the path matched by its ending, so a base such as "/api" in
        // front of "/v1/models" works too.
        const std::string path = request.target.substr(0, request.target.find('?'));
        const ProviderScript& script = state->script;
        if (request.method == "GET" && EndsWith(path, "/v1/models")) return script.models(request);
        if (request.method == "GET" && EndsWith(path, "/v1/key")) return script.key(request);
        if (request.method == "POST" && EndsWith(path, "/chat/completions") && !script.chat.empty()) {
            size_t index = 0;
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                // Taken under the lock, so two chats at the same moment get different places in
                // the script.
                index = state->chatIndex++;
            }
            // With two modes scripted, the third chat has index 2: cycling goes back to mode 0,
            // otherwise the last mode, 1, repeats. The route's condition has ruled out an empty
            // list.
            const ChatMode mode = script.cycleChat ? script.chat[index % script.chat.size()]
                                                   : script.chat[std::min(index, script.chat.size() - 1)];
            // Delays go by the plain index and do not cycle; chats past the end of the list are
            // not delayed.
            const int delayMs = index < script.chatDelaysMs.size() ? script.chatDelaysMs[index] : 0;
            // A bad round trip overrides the scripted mode but still uses up its place, and it is
            // delayed just the same.
            const std::string problem = ToolRoundTripProblem(request.body);
            if (!problem.empty()) return JsonReply(ErrorJson(problem), 400, "Bad Request", delayMs);
            return ChatModeReply(mode, request, delayMs);
        }
        // Chats also end here when the script holds no modes.
        return JsonReply(ErrorJson("no such route: " + request.method + " " + request.target), 404, "Not Found");
    };
}

// Needs openssl on PATH and an existing, writable dir. Paths are filled in before their files are
// made, so use them only after true. The CA comes first because it signs the next two
// certificates; the self-signed one stands apart from it.
bool MakeTestPki(const std::string& dir, TestPki* pki, std::string* error) {
    pki->caFile = dir + "/ca.pem";
    const std::string caKey = dir + "/ca.key";
    pki->serverCert = dir + "/server.pem";
    pki->serverKey = dir + "/server.key";
    pki->wrongHostCert = dir + "/wrong.pem";
    pki->wrongHostKey = dir + "/wrong.key";
    if (!RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out",
                     pki->caFile, "-days", "2", "-subj", "/CN=Corvantis Test CA", "-addext",
                     "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
                    error))
        return false;
    // Makes a key and a signing request, then has the CA sign it. The names a client checks go
    // into the extension file.
    auto issue = [&](const std::string& cert, const std::string& key, const std::string& cn,
                     const std::string& san) {
        const std::string csr = cert + ".csr";
        const std::string ext = cert + ".ext";
        FILE* f = std::fopen(ext.c_str(), "w");
        if (!f) return false;
        std::fprintf(f, "subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n",
                     san.c_str());
        std::fclose(f);
        // The second command reads the request the first one writes, so && keeps the order and
        // stops at a failure.
        return RunProgram({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                           "-subj", "/CN=" + cn},
                          error) &&
               RunProgram({"openssl", "x509", "-req", "-in", csr, "-CA", pki->caFile, "-CAkey", caKey,
                           "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", ext},
                          error);
    };
    pki->selfSignedCert = dir + "/self.pem";
    pki->selfSignedKey = dir + "/self.key";
    // Stops at the first failure, and error then describes that command.
    return issue(pki->serverCert, pki->serverKey, "127.0.0.1", "IP:127.0.0.1,DNS:localhost") &&
           issue(pki->wrongHostCert, pki->wrongHostKey, "wrong.invalid", "DNS:wrong.invalid") &&
           RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                       pki->selfSignedKey, "-out", pki->selfSignedCert, "-days", "2", "-subj",
                       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                      error);
}

}  // namespace cvtest
