/*
 * Decides between in-text and native tool calls for a local model and posts the answer to a
 * window. The start function answers at once when Jinja is off or the cache has an entry;
 * otherwise it starts a detached thread. That thread reads the server's properties, looks for tool
 * markers in the chat templates and, only if it finds some, asks the model for one real tool call.
 * The receiver then passes the result to the record function, which writes the cache. One answered
 * flag runs through the steps and decides whether a result may be stored.
 */
#include "agent/tool_protocol_probe.h"

#include <sstream>

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>
#include <wx/event.h>

#include "agent/native_tool_calls.h"
#include "agent/tool_capabilities_cache.h"
#include "app/events.h"

namespace {

// The markers a chat template that knows tool calls carries, in the order
// they are looked for.
const char* const kToolMarkers[] = {"tool_calls",    "tool_call_id",   "<tool_call>",
                                    "<|tool_call|>", "<|python_tag|>", "tool_use"};

// A plain, case-sensitive substring search; a single marker is enough. A hit only earns the smoke
// test and does not settle the protocol.
bool HasMarker(const std::string& text) {
    for (const char* marker : kToolMarkers)
        if (text.find(marker) != std::string::npos) return true;
    return false;
}

// One exchange; throws what POCO throws. Returns the status.
int Exchange(const std::string& baseUrl, const std::string& authorization, int timeoutSeconds,
             Poco::Net::HTTPRequest& request, const std::string& body, std::string& reply) {
    const Poco::URI uri(baseUrl);
    // Only host and port come from the base address here; the request already carries the full
    // path built by PathOf. Each exchange opens a session of its own, so nothing carries over
    // between the two requests.
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    const Poco::Timespan timeout(timeoutSeconds, 0);
    // The same limit is set separately for connecting, sending and receiving, so a whole exchange
    // can take longer than timeoutSeconds.
    session.setTimeout(timeout, timeout, timeout);
    if (!authorization.empty()) request.set("Authorization", authorization);
    std::ostream& out = session.sendRequest(request);
    // The body has to be written before receiveResponse, which ends the request and waits for the
    // reply.
    if (!body.empty()) out << body;
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    reply.clear();
    // The body is read whatever the status is; judging the status is left to the callers.
    Poco::StreamCopier::copyToString(in, reply);
    return static_cast<int>(response.getStatus());
}

// Joins without doubling the slash: a base path of "/api/" with "/props" gives "/api/props", and
// an empty base path gives "/props".
std::string PathOf(const std::string& baseUrl, const std::string& suffix) {
    const Poco::URI uri(baseUrl);
    std::string path = uri.getPath();
    if (!path.empty() && path.back() == '/') path.pop_back();
    return path + suffix;
}

bool Post(wxEvtHandler* handler, const std::weak_ptr<bool>& alive, const ProtocolDetectionResult& result) {
    auto* event = new wxThreadEvent(EVT_TOOL_PROTOCOL_DETECTED, -1);
    event->SetPayload(result);
    return PostToAliveHandler(handler, alive, event);
}

// The type is tested first because extract throws on a mismatch. Returning null lets callers treat
// a wrong type, or a JSON null, like a missing value.
Poco::JSON::Object::Ptr AsObject(const Poco::Dynamic::Var& value) {
    if (value.type() != typeid(Poco::JSON::Object::Ptr)) return nullptr;
    return value.extract<Poco::JSON::Object::Ptr>();
}

Poco::JSON::Array::Ptr AsArray(const Poco::Dynamic::Var& value) {
    if (value.type() != typeid(Poco::JSON::Array::Ptr)) return nullptr;
    return value.extract<Poco::JSON::Array::Ptr>();
}

}  // namespace

// Offers exactly one tool, without parameters, and requires a tool call, so a model with working
// native calls has an obvious answer. ProbeNativeToolCalls compares the returned name with "pwd";
// change the tool's name in both places together.
std::string NativeProbeRequestBody() {
    return R"({"model":"any","max_tokens":64,"temperature":0.0,"tool_choice":"required",)"
           R"("messages":[{"role":"user","content":"What working directory am I in?"}],)"
           R"("tools":[{"type":"function","function":{"name":"pwd","description":"Return the current working directory.",)"
           R"("parameters":{"type":"object","properties":{}}}}]})";
}

Poco::JSON::Object::Ptr FetchServerProps(const std::string& baseUrl, const std::string& authorization,
                                         int timeoutSeconds, bool& answered) {
    answered = false;
    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, PathOf(baseUrl, "/props"),
                                       Poco::Net::HTTPMessage::HTTP_1_0);
        std::string body;
        if (Exchange(baseUrl, authorization, timeoutSeconds, request, std::string(), body) != 200)
            return nullptr;
        Poco::JSON::Parser parser;
        Poco::JSON::Object::Ptr props = AsObject(parser.parse(body));
        // Becomes true only for status 200 with a JSON object as body. A body that parses to an
        // array, for example, leaves it false and returns null, just as a thrown error does.
        answered = props != nullptr;
        return props;
    } catch (...) {
        return nullptr;
    }
}

bool ChatTemplateHasToolMarkers(const Poco::JSON::Object::Ptr& props, std::string& detail) {
    // Null arrives here after any failed fetch, so an unreachable server ends up as the in-text
    // protocol without a smoke test.
    if (!props) {
        detail = "no /props payload";
        return false;
    }
    const std::string main = GetJsonStringValue(props, "chat_template");
    const std::string toolUse = GetJsonStringValue(props, "chat_template_tool_use");
    if ((!main.empty() && HasMarker(main)) || (!toolUse.empty() && HasMarker(toolUse))) {
        detail = "chat_template carries tool markers";
        return true;
    }
    detail = "no tool markers found in chat templates";
    return false;
}

bool ProbeNativeToolCalls(const std::string& baseUrl, const std::string& authorization, int timeoutSeconds,
                          std::string& detail, bool& answered) {
    // The worker passes the same flag it used for the properties request. Resetting it means a
    // good properties reply followed by a smoke test that times out counts as unanswered, and
    // nothing is cached.
    answered = false;
    std::string body;
    int status = 0;
    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST,
                                       PathOf(baseUrl, "/v1/chat/completions"),
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        const std::string payload = NativeProbeRequestBody();
        request.setContentType("application/json");
        // The length counts the bytes of the payload, and it must be set before Exchange sends the
        // headers.
        request.setContentLength(static_cast<std::streamsize>(payload.size()));
        status = Exchange(baseUrl, authorization, timeoutSeconds, request, payload, body);
    } catch (const Poco::Exception& e) {
        detail = "smoke test exception: " + e.displayText();
        return false;
    } catch (const std::exception& e) {
        detail = std::string("smoke test exception: ") + e.what();
        return false;
    } catch (...) {
        detail = "smoke test: unknown exception";
        return false;
    }
    // A status such as 503 may be temporary, so this returns with answered still false.
    if (status != 200) {
        detail = "smoke test HTTP " + std::to_string(status);
        return false;
    }
    Poco::Dynamic::Var parsed;
    try {
        Poco::JSON::Parser parser;
        parsed = parser.parse(body);
    } catch (const Poco::Exception& e) {
        detail = "smoke test parse exception: " + e.displayText();
        return false;
    } catch (const std::exception& e) {
        detail = std::string("smoke test parse exception: ") + e.what();
        return false;
    } catch (...) {
        detail = "smoke test: unknown parse exception";
        return false;
    }
    // From here on the server has answered: whatever it said is its answer.
    answered = true;
    // Walks down choices[0].message.tool_calls[0].function.name and stops at the first missing or
    // mistyped step with its own detail text. These failures keep answered true, so the in-text
    // protocol they lead to is stored. The outer catch turns anything thrown on the way into a
    // plain negative result, since an exception must not leave the thread's Entry.
    try {
        const Poco::JSON::Object::Ptr root = AsObject(parsed);
        if (!root) {
            detail = "smoke test: response not a JSON object";
            return false;
        }
        const Poco::JSON::Array::Ptr choices = root->has("choices") ? AsArray(root->get("choices")) : nullptr;
        if (!choices || choices->size() == 0) {
            detail = "smoke test: no choices in response";
            return false;
        }
        const Poco::JSON::Object::Ptr choice = AsObject(choices->get(0));
        if (!choice) {
            detail = "smoke test: choices[0] not an object";
            return false;
        }
        const Poco::JSON::Object::Ptr message =
            choice->has("message") ? AsObject(choice->get("message")) : nullptr;
        if (!message) {
            detail = "smoke test: choices[0].message missing";
            return false;
        }
        if (!message->has("tool_calls")) {
            detail = "smoke test: message.tool_calls absent";
            return false;
        }
        const Poco::JSON::Array::Ptr calls = AsArray(message->get("tool_calls"));
        if (!calls || calls->size() == 0) {
            detail = "smoke test: tool_calls absent or empty";
            return false;
        }
        const Poco::JSON::Object::Ptr call = AsObject(calls->get(0));
        if (!call) {
            detail = "smoke test: tool_calls[0] not an object";
            return false;
        }
        const Poco::JSON::Object::Ptr function =
            call->has("function") ? AsObject(call->get("function")) : nullptr;
        if (!function) {
            detail = "smoke test: tool_calls[0].function missing";
            return false;
        }
        const std::string name = GetJsonStringValue(function, "name");
        // Another name means the model did not call the one tool it was offered, so the call does
        // not count as proof.
        if (name != "pwd") {
            detail = "smoke test: tool name was '" + name + "', expected 'pwd'";
            return false;
        }
    } catch (...) {
        detail = "smoke test: response not a JSON object";
        return false;
    }
    detail = "smoke test: native tool_calls confirmed";
    return true;
}

// The thread keeps its own copies of the strings, because the caller's may be gone while it still
// runs. The handler is a bare pointer and goes to PostToAliveHandler together with the alive
// token.
ProtocolProbeWorker::ProtocolProbeWorker(wxEvtHandler* handler, std::weak_ptr<bool> alive,
                                         std::string baseUrl, std::string modelPath, std::string mmprojPath,
                                         std::string authorization, ProbeTimeouts timeouts)
    : wxThread(wxTHREAD_DETACHED),
      m_handler(handler),
      m_alive(std::move(alive)),
      m_baseUrl(std::move(baseUrl)),
      m_modelPath(std::move(modelPath)),
      m_mmprojPath(std::move(mmprojPath)),
      m_authorization(std::move(authorization)),
      m_timeouts(timeouts) {}

ProtocolProbeWorker::~ProtocolProbeWorker() = default;

// Runs on the probe thread and touches neither the window nor the cache directly; its outcome
// leaves through the posted event.
wxThread::ExitCode ProtocolProbeWorker::Entry() {
    ProtocolDetectionResult result;
    result.modelPath = m_modelPath;
    result.mmprojPath = m_mmprojPath;
    bool answered = false;
    const Poco::JSON::Object::Ptr props =
        FetchServerProps(m_baseUrl, m_authorization, m_timeouts.propsSeconds, answered);
    std::string markers;
    if (!ChatTemplateHasToolMarkers(props, markers)) {
        // Without markers the smoke test is skipped. If the properties were really read, this
        // negative answer is cached as well.
        result.protocol = 1;
        result.detail = markers;
    } else {
        std::string smoke;
        const bool native =
            ProbeNativeToolCalls(m_baseUrl, m_authorization, m_timeouts.smokeSeconds, smoke, answered);
        result.protocol = native ? 2 : 1;
        result.detail = markers + "; " + smoke;
    }
    // A server that did not really answer may answer next time: no entry.
    result.cacheProtocol = answered ? result.protocol : 0;
    Post(m_handler, m_alive, result);
    return nullptr;
}

bool StartToolProtocolProbe(wxEvtHandler* handler, const std::weak_ptr<bool>& alive,
                            const std::string& baseUrl, const std::string& modelPath,
                            const std::string& mmprojPath, bool jinjaEnabled,
                            const std::string& authorization, const ProbeTimeouts& timeouts) {
    if (!handler || modelPath.empty()) return false;
    ProtocolDetectionResult result;
    result.modelPath = modelPath;
    result.mmprojPath = mmprojPath;
    // Tested before the cache, so a stored native entry is not applied to a server that runs
    // without Jinja. cacheProtocol stays 0, so this answer does not overwrite the entry either.
    if (!jinjaEnabled) {
        result.protocol = 1;
        result.detail = "server is running without --jinja; native tool calling unavailable";
        return Post(handler, alive, result);
    }
    int cached = 0;
    if (ToolCapabilitiesCache::Read(modelPath, mmprojPath, cached)) {
        result.protocol = cached;
        // cacheProtocol stays 0 here too: writing a hit back would renew its time stamp and the
        // entry might never expire.
        result.fromCache = true;
        result.detail = "cache hit";
        return Post(handler, alive, result);
    }
    auto* worker =
        new ProtocolProbeWorker(handler, alive, baseUrl, modelPath, mmprojPath, authorization, timeouts);
    // A detached thread deletes itself when it ends, so after a successful Run the pointer must
    // not be used again. A thread that failed to start does not do that and is deleted here.
    if (worker->Run() != wxTHREAD_NO_ERROR) {
        delete worker;
        return false;
    }
    return true;
}

void RecordProtocolDetectionResult(const ProtocolDetectionResult& result) {
    // Lets through 1 and 2; the default 0 means there is nothing to store.
    if (result.cacheProtocol == 1 || result.cacheProtocol == 2)
        ToolCapabilitiesCache::Write(result.modelPath, result.mmprojPath, result.cacheProtocol);
}
