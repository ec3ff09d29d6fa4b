/*
 * Tests a chat connection on a detached worker thread and posts one result event to the owner.
 * RunConnectionTest sends up to three requests: a plain chat, a forced call of a harmless tool,
 * and that tool's result, which the model must repeat. BuildProbeRequest writes each body,
 * HttpPostChat sends it and reduces the answer or failure to a ChatProbeReply, and
 * ParsePingToolCall decides whether the third request can follow. A failed stage ends the
 * sequence, and messages pass through SecureReply before they are logged or posted.
 */
#include "connections/connection_test.h"

#include <chrono>
#include <exception>
#include <sstream>
#include <thread>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include <wx/event.h>

#include "app/events.h"
#include "app/path_helpers.h"
#include "platform/worker_count.h"
#include "transport/transport_log.h"

// Sent as the tool's result and later compared with the model's answer. The comparison is exact,
// so even an added full stop fails the tool test.
const char* const kProbeMarker = "CORVANTIS_PROBE_OK";

namespace {

constexpr size_t kPostChunkBytes = 4096;
constexpr size_t kPostReadLimitBytes = 262143;
constexpr size_t kErrorDetailBytes = 160;

// A failure's detail: the provider's error message when the body carries
// one, else the start of the body.
std::string ChatErrorDetail(const std::string& body) {
    // Two shapes are read: {"error":{"message":"bad key"}} and {"error":"bad key"} both give "bad
    // key". In the second, getObject returns null because the value is no object.
    std::string detail;
    try {
        Poco::JSON::Parser parser;
        Poco::JSON::Object::Ptr object = parser.parse(body).extract<Poco::JSON::Object::Ptr>();
        if (object && object->has("error")) {
            Poco::JSON::Object::Ptr error = object->getObject("error");
            if (error) {
                if (error->has("message")) detail = error->get("message").convert<std::string>();
            } else {
                detail = object->get("error").convert<std::string>();
            }
        }
    } catch (...) {
        // A body that is not JSON, such as a gateway's HTML page, or a value that cannot become
        // text is no failure here; the start of the body is used instead.
        detail.clear();
    }
    if (detail.empty()) detail = body.substr(0, Utf8SafeCutLength(body, kErrorDetailBytes));
    return detail;
}

// Fills `reply` from the body of a 200 answer. Shape problems set a message and return, while text
// that does not parse throws to HttpPostChat, which turns the exception into the message.
void ReadChatReply(const std::string& body, ChatProbeReply& reply) {
    Poco::JSON::Parser parser;
    Poco::JSON::Object::Ptr object = parser.parse(body).extract<Poco::JSON::Object::Ptr>();
    if (!object) {
        reply.message = "Unexpected response (not a JSON object).";
        return;
    }
    Poco::JSON::Array::Ptr choices = object->getArray("choices");
    if (!choices || choices->size() != 1) {
        reply.message = "Expected one chat completion choice.";
        return;
    }
    Poco::JSON::Object::Ptr choice = choices->getObject(0);
    Poco::JSON::Object::Ptr message = choice ? choice->getObject("message") : Poco::JSON::Object::Ptr();
    // Kept whole, not just its text, because the second tool request has to send this message back
    // with its tool calls.
    reply.assistantMessage = message;
    std::string role;
    if (message && message->has("role")) {
        try {
            role = message->get("role").convert<std::string>();
        } catch (...) {
            // A role that cannot be read as text, such as null, counts as missing, so the user
            // gets the message below and not a conversion error.
            role.clear();
        }
    }
    if (!message || role != "assistant") {
        reply.message = "Response is not an assistant chat message.";
        return;
    }
    // Replies that only call a tool commonly carry a null content, and converting null would
    // throw.
    if (message->has("content") && !message->isNull("content"))
        reply.content = RepairUtf8(message->get("content").convert<std::string>());
    Poco::JSON::Array::Ptr toolCalls = message->getArray("tool_calls");
    const size_t callCount = toolCalls ? toolCalls->size() : 0;
    // Text or a tool call is enough at this level, since the same reader serves both stages;
    // RunConnectionTest adds the stricter demands of each.
    reply.ok = !reply.content.empty() || callCount > 0;
    if (!reply.ok) reply.message = "Provider returned no text or tool call. Try a lower reasoning level.";
}

Poco::JSON::Object::Ptr MakeObject() {
    return new Poco::JSON::Object();
}

// The schema allows no arguments, so {} is the only valid call and the only one ParsePingToolCall
// accepts. Nothing is run for it: the answer is always kProbeMarker.
Poco::JSON::Object::Ptr PingTool() {
    Poco::JSON::Object::Ptr parameters = MakeObject();
    parameters->set("type", "object");
    parameters->set("properties", MakeObject());
    parameters->set("required", Poco::JSON::Array::Ptr(new Poco::JSON::Array()));
    parameters->set("additionalProperties", false);
    Poco::JSON::Object::Ptr function = MakeObject();
    function->set("name", "ping");
    function->set("description", "Returns a fixed connectivity marker. No file or shell access.");
    function->set("parameters", parameters);
    Poco::JSON::Object::Ptr tool = MakeObject();
    tool->set("type", "function");
    tool->set("function", function);
    return tool;
}

Poco::JSON::Object::Ptr Message(const std::string& role, const std::string& content) {
    Poco::JSON::Object::Ptr message = MakeObject();
    message->set("role", role);
    message->set("content", content);
    return message;
}

// A failed reply's message, made safe to leave the worker.
void SecureReply(ChatProbeReply& reply, const ConnectionTestRequest& request) {
    reply.message = SafeWorkerText(reply.message, request.apiKey, request.authHeaderValue);
}

}  // namespace

// Reports failures derived from std::exception in the reply instead of throwing them. The elapsed
// time covers the exchange and the reading of its body, for failed requests too.
ChatProbeReply HttpPostChat(const std::string& url, const std::string& body, const std::string& authName,
                            const std::string& authValue, const HeaderList& extraHeaders) {
    const auto started = std::chrono::steady_clock::now();
    ChatProbeReply reply;
    // Declared outside the try block so that the handler can still report a status received before
    // the failure.
    ProbeExchange exchange;
    try {
        ProbeExchangeRequest ask;
        ask.post = true;
        ask.url = url;
        ask.body = body;
        ask.authName = authName;
        ask.authValue = authValue;
        ask.extraHeaders = extraHeaders;
        ask.timeoutSeconds = 60;
        ask.chunkBytes = kPostChunkBytes;
        ask.readLimitBytes = kPostReadLimitBytes;
        RunProbeExchange(ask, exchange);
        reply.status = exchange.status;
        // With status 401, reason "Unauthorized" and detail "bad key", the message reads "HTTP 401
        // Unauthorized - bad key".
        if (exchange.status != 200) {
            reply.message = "HTTP " + std::to_string(exchange.status) + " " + exchange.reason;
            const std::string detail = ChatErrorDetail(exchange.body);
            if (!detail.empty()) reply.message += " - " + detail;
        } else {
            ReadChatReply(exchange.body, reply);
        }
    } catch (const std::exception& e) {
        // An unreadable body also ends here, so a reply can have status 200 and still not be ok.
        reply.ok = false;
        reply.status = exchange.status;
        reply.message = ProbeErrorText(e);
    }
    reply.elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    return reply;
}

// Gives three bodies: a plain chat without the tool, a forced tool call with `withTool` and no
// assistant message, and the follow-up when that message is passed. `toolCallId` is used only in
// the last.
std::string BuildProbeRequest(const std::string& modelId, bool withTool, const std::string& reasoning,
                              const std::string& dialect, const Poco::JSON::Object::Ptr& assistantMessage,
                              const std::string& toolCallId) {
    Poco::JSON::Object body;
    body.set("model", modelId);
    body.set(dialect == "openai" ? "max_completion_tokens" : "max_tokens", 1024);
    body.set("stream", false);
    // "auto" sends no reasoning field, leaving the provider's default. "low" becomes
    // reasoning_effort "low" for "openai", enable_thinking true for "template" (the level itself
    // is lost) and {"effort":"low"} otherwise. "none" becomes "none", false and {"enabled":false}.
    if (reasoning != "auto") {
        if (dialect == "openai") {
            body.set("reasoning_effort", reasoning);
        } else if (dialect == "template") {
            Poco::JSON::Object::Ptr kwargs = MakeObject();
            kwargs->set("enable_thinking", reasoning != "none");
            body.set("chat_template_kwargs", kwargs);
        } else {
            Poco::JSON::Object::Ptr effort = MakeObject();
            if (reasoning == "none")
                effort->set("enabled", false);
            else
                effort->set("effort", reasoning);
            body.set("reasoning", effort);
        }
    }
    Poco::JSON::Array::Ptr messages = new Poco::JSON::Array();
    messages->add(Message("user", withTool
                                      ? "Call ping exactly once with no arguments, then reply with exactly "
                                        "the text it returns."
                                      : "Reply with exactly OK."));
    // Replays the conversation in the order the chat format requires: the question, the
    // assistant's call, then a tool message naming that call's id.
    if (assistantMessage) {
        messages->add(assistantMessage);
        Poco::JSON::Object::Ptr toolMessage = Message("tool", kProbeMarker);
        toolMessage->set("tool_call_id", toolCallId);
        messages->add(toolMessage);
    }
    body.set("messages", messages);
    if (withTool) {
        Poco::JSON::Array::Ptr tools = new Poco::JSON::Array();
        tools->add(PingTool());
        body.set("tools", tools);
        // The follow-up still lists the tool its history refers to, but forbids another call so
        // that the model has to answer in text. The first request forces ping, so a model that
        // merely prefers to chat is not taken for one without tool support.
        if (assistantMessage) {
            body.set("tool_choice", "none");
        } else {
            Poco::JSON::Object::Ptr function = MakeObject();
            function->set("name", "ping");
            Poco::JSON::Object::Ptr choice = MakeObject();
            choice->set("type", "function");
            choice->set("function", function);
            body.set("tool_choice", choice);
            body.set("parallel_tool_calls", false);
        }
    }
    std::ostringstream out;
    body.stringify(out, 0);
    return out.str();
}

// True for exactly one function call to ping with an empty argument object and a usable id.
// `toolCallId` is written only on success.
bool ParsePingToolCall(const ChatProbeReply& reply, std::string& toolCallId) {
    if (!reply.ok || !reply.assistantMessage) return false;
    try {
        Poco::JSON::Array::Ptr calls = reply.assistantMessage->getArray("tool_calls");
        if (!calls || calls->size() != 1) return false;
        Poco::JSON::Object::Ptr call = calls->getObject(0);
        if (!call || call->getValue<std::string>("type") != "function") return false;
        Poco::JSON::Object::Ptr function = call->getObject("function");
        if (!function || function->getValue<std::string>("name") != "ping") return false;
        // The chat format carries arguments as JSON inside a string, hence the second parse: "{}"
        // passes, while {"x":1} has one member and fails.
        const std::string arguments = function->get("arguments").convert<std::string>();
        Poco::JSON::Parser parser;
        Poco::JSON::Object::Ptr parsed = parser.parse(arguments).extract<Poco::JSON::Object::Ptr>();
        if (!parsed || parsed->size() != 0) return false;
        const std::string id = call->get("id").convert<std::string>();
        if (id.empty()) return false;
        toolCallId = id;
        return true;
    } catch (...) {
        // A missing type, name, arguments or id throws on conversion and simply means there was no
        // valid call.
        return false;
    }
}

// Runs on the worker thread. The tool stage starts only after a passed chat and only when asked
// for; `toolTested` tells a tool stage that failed from one that never ran.
void RunConnectionTest(const ConnectionTestRequest& request) {
    TestConnectionResult result;
    result.modelId = request.modelId;
    result.reasoning = request.reasoning;
    result.toolSkipReason = request.toolSkipReason;
    try {
        auto post = [&](const std::string& body) {
            return HttpPostChat(request.chatUrl, body, request.authHeaderName, request.authHeaderValue,
                                request.extraHeaders);
        };
        const std::string& model = request.modelId;
        const std::string& level = request.reasoning;
        const std::string& dialect = request.reasoningDialect;
        result.chat = post(BuildProbeRequest(model, false, level, dialect, nullptr, std::string()));
        // HttpPostChat also accepts a reply holding only tool calls. No tool was offered here, so
        // the chat stage insists on text.
        if (result.chat.ok && result.chat.content.empty()) {
            result.chat.ok = false;
            result.chat.message = "Chat returned no text.";
        }
        if (result.chat.ok && request.testTools) {
            // Set before the request, because the handler below uses it to pick the stage to fail.
            result.toolTested = true;
            result.tool = post(BuildProbeRequest(model, true, level, dialect, nullptr, std::string()));
            std::string callId;
            if (result.tool.ok && !ParsePingToolCall(result.tool, callId)) {
                result.tool.ok = false;
                result.tool.message = "No valid ping function call returned; tool support was not verified.";
            }
            if (result.tool.ok) {
                // The second reply overwrites result.tool, so the first time and the assistant
                // message are saved beforehand. Round trips of 400 ms and 350 ms are reported as
                // 750 ms.
                const int64_t firstMs = result.tool.elapsedMs;
                const Poco::JSON::Object::Ptr assistant = result.tool.assistantMessage;
                result.tool = post(BuildProbeRequest(model, true, level, dialect, assistant, callId));
                result.tool.elapsedMs += firstMs;
                if (result.tool.ok && result.tool.content != kProbeMarker) {
                    result.tool.ok = false;
                    result.tool.message =
                        "Tool result was sent, but the model did not return the expected marker.";
                }
            }
        }
    } catch (const std::exception& e) {
        // Each request catches its own failures; this last guard fails the
        // stage that was running, so the wizard still hears back.
        ChatProbeReply& stage = result.toolTested ? result.tool : result.chat;
        stage.ok = false;
        stage.message = ProbeErrorText(e);
    }
    // Before the warnings and the event, since both carry these messages and the provider's text
    // may repeat the credentials it was sent.
    SecureReply(result.chat, request);
    SecureReply(result.tool, request);
    // The address is cleaned as well because it goes into the log, and some providers take the key
    // as part of it.
    const std::string where = SafeWorkerText(request.chatUrl, request.apiKey, request.authHeaderValue);
    TransportLogInfo("connections: test of " + RepairUtf8(request.modelId) + " at " + where + ": chat " +
                     (result.chat.ok ? "passed" : "failed") +
                     (result.toolTested ? std::string(", tools ") + (result.tool.ok ? "passed" : "failed")
                                        : std::string()));
    if (!result.chat.ok) TransportLogWarning("connections: chat test failed: " + result.chat.message);
    if (result.toolTested && !result.tool.ok)
        TransportLogWarning("connections: tool test failed: " + result.tool.message);

    // Up to three requests, each with a 60 second timeout setting, may have run by now, so the
    // owner can be gone; its `alive` value goes along with the post. The generation is returned
    // unchanged to identify the request this result answers.
    auto* event = new wxThreadEvent(EVT_CONNECTION_TEST_DONE, wxID_ANY);
    event->SetPayload(result);
    event->SetExtraLong(request.generation);
    PostToAliveHandler(request.owner, request.alive, event);
}

// Takes the request by value, so the thread's data does not depend on the caller, which has long
// returned.
void TestConnectionThreadProc(ConnectionTestRequest request) {
    RunConnectionTest(request);
}

void StartConnectionTestThread(ConnectionTestRequest request) {
    // Counted from here, so an exit that begins before the thread runs
    // still waits for it.
    auto scope = std::make_shared<platform::WorkerScope>();
    // The lambda holds the scope until the test has returned, event included, so the worker stays
    // counted for its whole run. Nothing joins the detached thread; the event is the only way its
    // result comes back.
    std::thread([scope, request = std::move(request)]() mutable {
        TestConnectionThreadProc(std::move(request));
    }).detach();
}
