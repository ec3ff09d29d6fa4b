#pragma once

// A stand-in for an OpenAI-compatible streaming server on the loopback
// interface: binds 127.0.0.1 on a free port, is listening when Start returns,
// records every request, and answers each with a scripted reply (status,
// head delay, body pieces with their own delays, stalls, abrupt ends), over
// plain HTTP or TLS. It stops by itself after its lifetime and when destroyed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace cvtest {

struct StandinRequest {
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // First header of that name, compared without letter case; empty when absent.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

// One piece of a reply body: wait `delayMs`, then write `bytes` `repeat`
// times (gathered into large writes; one chunk per write when chunked).
struct StandinStep {
    std::string bytes;
    int delayMs = 0;
    uint64_t repeat = 1;
};

struct StandinReply {
    int status = 200;
    std::string reason = "OK";
    std::string contentType = "text/event-stream";
    std::vector<std::pair<std::string, std::string>> headers;
    enum class Framing { kChunked, kContentLength, kClose } framing = Framing::kChunked;
    int headDelayMs = 0;  // stall before the head; -1 until the client goes or the stand-in stops
    std::vector<StandinStep> steps;
    int holdMs = 0;      // after the steps, keep the connection open; -1 until the client goes
    bool finish = true;  // write the final empty chunk (chunked framing)
    // When set, called on the serving thread after each step's bytes went
    // out, with the step's index and the time its write began.
    std::function<void(size_t step, std::chrono::steady_clock::time_point writtenAt)> onStepWritten;
};

class OpenAiStandin {
public:
    struct Options {
        bool tls = false;
        std::string certFile;  // PEM server certificate (TLS)
        std::string keyFile;   // PEM private key (TLS)
        int lifetimeMs = 180000;
        int port = 0;                       // 0: a free port
        bool hangUpAfterHead = false;       // reset the connection once the request head is read
        bool stopReadingAfterHead = false;  // read no more once the head is in; wait for the client
    };

    OpenAiStandin();
    explicit OpenAiStandin(Options options);
    ~OpenAiStandin();
    OpenAiStandin(const OpenAiStandin&) = delete;
    OpenAiStandin& operator=(const OpenAiStandin&) = delete;

    // Listening once this returns true.
    bool Start(std::string* error = nullptr);
    void Stop();

    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
    std::string BaseUrl() const;

    // Replies are served in order; when none is queued the handler answers,
    // else the default reply.
    void Enqueue(StandinReply reply);
    void SetHandler(std::function<StandinReply(const StandinRequest&)> handler);
    void SetDefaultReply(StandinReply reply);

    std::vector<StandinRequest> Requests() const;
    bool WaitForRequests(size_t count, int timeoutMs) const;
    // Request heads read so far (a body may still be arriving).
    bool WaitForHeads(int count, int timeoutMs) const;
    // Connections accepted, and those whose client left before the reply was done.
    int Accepted() const { return m_accepted.load(); }
    int ClientsGone() const { return m_clientsGone.load(); }
    bool WaitForClientsGone(int count, int timeoutMs) const;
    // True when no connection is being served.
    bool WaitForIdle(int timeoutMs) const;

private:
    struct Connection;
    void Serve(std::shared_ptr<Connection> connection);
    StandinReply NextReply(const StandinRequest& request);
    bool SleepUnlessStopped(int ms, int fd, bool* clientGone);

    Options m_options;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptThread;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<StandinReply> m_queue;
    std::function<StandinReply(const StandinRequest&)> m_handler;
    StandinReply m_default;
    std::vector<StandinRequest> m_requests;
    std::vector<std::thread> m_connectionThreads;
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_headsRead{0};
    std::atomic<int> m_clientsGone{0};
    std::atomic<int> m_active{0};
    std::shared_ptr<void> m_serverContext;  // Poco::Net::Context::Ptr holder
};

// Server-sent event framing of one payload: "data: <payload>\n\n".
std::string SseEvent(const std::string& payload);
// A reply whose body is one event per payload, each written as its own piece.
StandinReply SseReply(const std::vector<std::string>& payloads, int delayMs = 0);
// A chat-completions chunk with the given delta object (JSON text) and an
// optional finish reason.
std::string ChatChunk(const std::string& deltaJson, const std::string& finishReason = std::string());
// JSON string literal of `text`.
std::string JsonQuote(const std::string& text);

// Non-streaming JSON replies, for clients that read one document: the
// model list, the key document and chat completions without "stream".
StandinReply JsonReply(const std::string& body, int status = 200, const std::string& reason = "OK",
                       int delayMs = 0);
// A /v1/models document whose "data" holds one object per entry: an entry
// is the JSON text of that object's "id" value ("\"gpt-4o\"", "42"), or
// empty for an object without "id".
std::string ModelListJson(const std::vector<std::string>& idValues);
// {"data":{"label":...}}, the document a valid OpenRouter key reads.
std::string KeyDocumentJson();

// The marker the connection test's tool round trip must bring back.
inline constexpr const char* kStandinProbeMarker = "CORVANTIS_PROBE_OK";
// The id of the stand-in's ping call.
inline constexpr const char* kStandinPingCallId = "call_ping_7";

// Scripted answers of a provider to a non-streaming chat completion.
enum class ChatMode {
    kOk,                 // content "OK"
    kPingCall,           // a forced call of "ping" with arguments "{}"
    kMarker,             // content exactly the marker
    kMarkerFullStop,     // the marker followed by "."
    kTwoChoices,         // two choices
    kRoleUser,           // a message whose role is "user"
    kNullContent,        // content null and no tool calls
    kUnauthorizedEcho,   // 401 whose error message quotes the key twice
    kServerErrorHtml,    // 500 with an HTML page longer than 160 bytes
};
// The exact assistant message of the ping call, as the stand-in sends it.
std::string StandinPingMessageJson();
StandinReply ChatModeReply(ChatMode mode, const StandinRequest& request, int delayMs = 0);
// 401 whose body quotes the key from the request's Authorization header
// twice: once bare, once in the header's own form.
StandinReply UnauthorizedEchoReply(const StandinRequest& request);

using StandinRoute = std::function<StandinReply(const StandinRequest&)>;
StandinRoute FixedRoute(StandinReply reply);

// An OpenAI-compatible provider for SetHandler: GET ".../v1/models" and
// ".../v1/key" answer through their routes, POST ".../chat/completions"
// with the next chat mode (the last repeats) after that request's delay;
// anything else is a 404. A chat request carrying a "tool" message is
// answered by its mode only when it holds, after the user message, the ping
// call's assistant message equal as JSON, then exactly
// {"role":"tool","tool_call_id":<the call's id>,"content":<marker>}, and
// "tool_choice":"none"; otherwise a 400 names what was wrong.
struct ProviderScript {
    StandinRoute models = FixedRoute(JsonReply(ModelListJson({"\"test-model\""})));
    StandinRoute key = FixedRoute(JsonReply(KeyDocumentJson()));
    std::vector<ChatMode> chat{ChatMode::kOk};
    std::vector<int> chatDelaysMs;  // per chat request in order; 0 past the end
    bool cycleChat = false;         // start the modes again after the last
};
StandinRoute ProviderHandler(ProviderScript script);
// JSON texts equal as values (object keys in any order).
bool JsonEqual(const std::string& a, const std::string& b);

// A throwaway certificate authority and two server certificates signed by
// it, made with the openssl command: one for 127.0.0.1 and localhost, one
// for another host name only; and a self-signed one for 127.0.0.1.
struct TestPki {
    std::string caFile;
    std::string serverCert;
    std::string serverKey;
    std::string wrongHostCert;
    std::string wrongHostKey;
    std::string selfSignedCert;  // for 127.0.0.1, but issued by nobody the client trusts
    std::string selfSignedKey;
};
bool MakeTestPki(const std::string& dir, TestPki* pki, std::string* error);

// Runs a program from an argument vector (looked up on PATH), output discarded;
// true when it exits with 0.
bool RunProgram(const std::vector<std::string>& argv, std::string* error);

}  // namespace cvtest
