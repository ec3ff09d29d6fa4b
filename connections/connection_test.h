#pragma once

// The connection wizard's test of one model: a plain chat request, then a
// round trip through a one-function tool "ping" (the model calls it, gets
// the marker back and must repeat it). Runs on a detached worker thread
// that posts one EVT_CONNECTION_TEST_DONE carrying a TestConnectionResult
// and the generation. Bodies are non-streaming chat completions.

#include <cstdint>
#include <memory>
#include <string>

#include <Poco/JSON/Object.h>

#include "connections/probe_http.h"

class wxEvtHandler;

// The tool result the model must repeat.
extern const char* const kProbeMarker;  // "CORVANTIS_PROBE_OK"

struct ChatProbeReply {
    // A 200 reply with one choice whose assistant message has text or a tool call.
    bool ok = false;
    int status = 0;
    std::string message;  // error sentence; empty when ok
    // The first choice's "message" as received (shared, not copied); the
    // second tool request sends it back unchanged.
    Poco::JSON::Object::Ptr assistantMessage;
    std::string content;    // the message's "content" as text when present and not null
    int64_t elapsedMs = 0;  // wall time of the call, success or not
};

struct TestConnectionResult {
    std::string modelId;
    std::string reasoning;
    std::string toolSkipReason;
    ChatProbeReply chat;
    // After the second tool request it describes that one, with elapsed_ms
    // the sum of both; after a failed first request, the first.
    ChatProbeReply tool;
    bool toolTested = false;
};

// Everything the worker needs, by value.
struct ConnectionTestRequest {
    wxEvtHandler* owner = nullptr;
    std::weak_ptr<bool> alive;
    std::string chatUrl;  // base URL + the normalised chat path
    std::string modelId;
    std::string authHeaderName;
    std::string authHeaderValue;
    HeaderList extraHeaders;
    int generation = 0;
    std::string reasoning = "auto";  // "auto", "none", "low", "medium" or "high"
    std::string reasoningDialect;    // "openai", "openrouter", "template" or empty
    bool testTools = false;
    std::string toolSkipReason;
    std::string apiKey;  // only to keep it out of messages
};

// One POST of a chat-completions body (60 s).
ChatProbeReply HttpPostChat(const std::string& url, const std::string& body, const std::string& authName,
                            const std::string& authValue, const HeaderList& extraHeaders);

// The compact JSON body of one test request, keys in ascending byte order.
// With an assistant message, the tool's answer to its call `toolCallId`
// follows it.
std::string BuildProbeRequest(const std::string& modelId, bool withTool, const std::string& reasoning,
                              const std::string& dialect, const Poco::JSON::Object::Ptr& assistantMessage,
                              const std::string& toolCallId);

// True when the reply holds exactly one call of "ping" with arguments that
// parse to an empty object and a non-empty id, which goes to `toolCallId`.
bool ParsePingToolCall(const ChatProbeReply& reply, std::string& toolCallId);

// Runs the test sequence and posts its result.
void RunConnectionTest(const ConnectionTestRequest& request);

// The thread body: the test, then the request is released.
void TestConnectionThreadProc(ConnectionTestRequest request);

// Starts the thread body on a detached std::thread; a failure to start
// throws std::system_error.
void StartConnectionTestThread(ConnectionTestRequest request);
