// The slot worker: runs the queued save, restore and prewarm requests one
// at a time against the server of their launch generation.

#include <chrono>
#include <sstream>

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/StreamCopier.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include "app/json_count.h"
#include "models/local_server_http.h"
#include "models/prompt_prewarm.h"
#include "models/slot_action_queue.h"

namespace {

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Forgets the socket before the session that owns it closes it, on every
// path out. Declared after the session, so it is destroyed first.
class SocketRegistration {
public:
    explicit SocketRegistration(SlotRequestSession& handle) : m_handle(handle) {}
    // Runs also when Register was refused or never reached; ClearSocket then merely stores -1
    // again.
    ~SocketRegistration() { m_handle.ClearSocket(); }
    bool Register(int fd) { return m_handle.RegisterSocket(fd); }

private:
    SlotRequestSession& m_handle;
};

// Throws when the text is not JSON or its top level is not an object. RunPrewarm relies on its
// catch blocks for both.
Poco::JSON::Object::Ptr ParseObject(const std::string& text) {
    Poco::JSON::Parser parser;
    return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

bool IsHttpSuccess(int status) {
    return status >= 200 && status <= 299;
}

}  // namespace

// The reply only feeds a log line, so no error may escape, and absent fields are left out. For
// kind "restore", {"n_restored":1536,"timings":{"restore_ms":40}} gives "n_restored=1536, 40 ms".
std::string SummarizeSlotResult(const std::string& kind, const std::string& reply) {
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var parsed = parser.parse(reply);
        if (parsed.type() != typeid(Poco::JSON::Object::Ptr)) return std::string();
        Poco::JSON::Object::Ptr object = parsed.extract<Poco::JSON::Object::Ptr>();
        if (!object) return std::string();
        const bool restore = kind == "restore";
        std::string result;
        const std::string countField = restore ? "n_restored" : "n_saved";
        if (object->has(countField)) result = countField + "=" + object->get(countField).toString();
        // getObject gives a null pointer when the member is absent, hence the test of timings
        // before its use.
        Poco::JSON::Object::Ptr timings = object->getObject("timings");
        const std::string msField = restore ? "restore_ms" : "save_ms";
        if (timings && timings->has(msField)) {
            if (!result.empty()) result += ", ";
            result += timings->get(msField).toString() + " ms";
        }
        return result;
    } catch (...) {
        return std::string();
    }
}

// A text of exactly 200 bytes stays whole, while one of 201 becomes 203: the first 200 and three
// dots. The unsigned cast keeps UTF-8 bytes, negative as signed chars, from being blanked.
std::string CleanServerReplyForLog(const std::string& text) {
    constexpr size_t kMaxBytes = 200;
    std::string out = text.size() > kMaxBytes ? text.substr(0, kMaxBytes) : text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    if (text.size() > kMaxBytes) out += "...";
    return out;
}

// The lock is held only while an action is taken out, so other threads can queue, abandon or stop
// during a long request.
void SlotActionQueue::WorkerLoop() {
    for (;;) {
        SlotAction action;
        uint32_t live = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (stopped || m_actions.empty()) {
                // Cleared under the same lock as the emptiness test. Code that queues under this
                // lock therefore either has its action seen by this worker or finds workerRunning
                // false and knows a new worker is needed.
                workerRunning = false;
                return;
            }
            action = std::move(m_actions.front());
            m_actions.pop_front();
            // A snapshot for the test below. The server may stop right after the lock is released,
            // which is why BeginSend compares the generation again before each request.
            live = liveGeneration;
            // Recorded in the same locked step that removes the action, so a live prewarm is never
            // missing from both the queue and the in-flight fields. A stale prewarm must not clear
            // primedKey, as it will not touch the slot.
            if (action.kind == "prewarm" && action.generation == live) {
                inFlightPrewarmKey = action.key;
                inFlightPrewarmTicket = action.ticket;
                primedKey.clear();  // the slot is about to be overwritten
            }
        }
        if (action.generation == live) {
            if (action.kind == "prewarm")
                RunPrewarm(action);
            else
                RunSaveRestore(action);
        } else if (action.logger) {
            action.logger->information("kvslot: dropped stale " + action.kind + " " + Quoted(action.key) +
                                       " (generation " + std::to_string(action.generation) + " != live " +
                                       std::to_string(live) + ")");
        }
    }
}

int SlotActionQueue::BeginSend(const SlotAction& action, const std::shared_ptr<SlotRequestSession>& session) {
    bool stopped = false;
    uint32_t live = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!stopped && action.generation == liveGeneration) {
            // A restore that cancelled this prewarm may have found the slot
            // between two of its requests: the second one must not go out.
            if (action.kind == "prewarm" && (action.ticket != prewarmTicket || cancelledForRestore)) return 2;
            // Published under the same lock as the generation test. Abandon thus either changes
            // the live generation first, where the test sees it, or finds this session and can
            // abort it.
            inFlightSession = session;
            inFlightKind = action.kind;
            return 0;
        }
        stopped = stopped;
        live = liveGeneration;
    }
    if (!action.logger) return 1;
    const std::string reason =
        stopped ? std::string("queue stopped")
                : "generation " + std::to_string(action.generation) + " != live " + std::to_string(live);
    action.logger->information("kvslot: dropped stale " + action.kind + " " + Quoted(action.key) +
                               " before send (" + reason + ")");
    return 1;
}

// Ends a whole action, not a single request: a prewarm may send two and calls this once. It is due
// even when nothing was sent, or the key recorded by WorkerLoop would linger and a set
// cancelledForRestore would hit the next prewarm.
void SlotActionQueue::EndSend() {
    std::lock_guard<std::mutex> lock(m_mutex);
    inFlightSession.reset();
    inFlightKind.clear();
    cancelledForRestore = false;
    inFlightPrewarmKey.clear();
    inFlightPrewarmTicket = 0;
}

int SlotActionQueue::PostJson(const SlotAction& action, const std::string& path, const std::string& body,
                              int timeoutSeconds, std::string& reply) {
    const Poco::URI uri(action.baseUrl + path);
    const Poco::Timespan timeout(timeoutSeconds, 0);
    // Unconnected until the registration below, so an abort that comes
    // first stops the request before a byte goes out. Made without a host:
    // a session that knows its host closes and replaces a socket it did
    // not connect itself, and the registered descriptor must stay its own.
    Poco::Net::HTTPClientSession session;
    session.setTimeout(timeout, timeout, timeout);
    auto handle = std::make_shared<SlotRequestSession>();
    SocketRegistration registration(*handle);
    // The handle becomes visible to the GUI thread before the connect, so an abort that arrives
    // while connecting is remembered in it.
    const int begun = BeginSend(action, handle);
    if (begun == 1) return 0;
    if (begun == 2) return -1;

    Poco::Net::StreamSocket& socket = session.socket();
    // An abort cannot interrupt the connect, since no descriptor is registered yet; it takes
    // effect at the registration below.
    socket.connect(Poco::Net::SocketAddress(uri.getHost(), uri.getPort()), timeout);
    socket.setSendTimeout(timeout);
    socket.setReceiveTimeout(timeout);
    // Throws instead of returning 0 or -1, because those codes mean that BeginSend turned the
    // request down.
    if (!registration.Register(socket.impl()->sockfd()))
        throw Poco::Net::ConnectionAbortedException("request aborted before it was sent");

    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, uri.getPathAndQuery(),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    if (!action.apiKey.empty()) request.set("Authorization", LocalServerBearer(action.apiKey));
    request.setHost(uri.getHost(), uri.getPort());
    request.setContentType("application/json");
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    std::ostream& out = session.sendRequest(request);
    out << body;
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    reply.clear();
    std::ostringstream text;
    Poco::StreamCopier::copyStream(in, text);
    reply = text.str();
    // An abort during the body read can end it early without an error.
    if (handle->IsAborted()) throw Poco::Net::ConnectionAbortedException("request aborted");
    // HTTP error codes are returned, not thrown, with the body in reply, so callers can log what
    // the server said.
    return static_cast<int>(response.getStatus());
}

// A failed save or restore is logged and goes no further; the caller learns nothing, and the
// worker moves on to its next action.
void SlotActionQueue::RunSaveRestore(const SlotAction& action) {
    const std::string head = "kvslot: " + action.kind + " " + Quoted(action.key);
    try {
        const std::string body = "{\"filename\":\"" + action.key + "\"}";
        std::string reply;
        const int status = PostJson(action, "/slots/0?action=" + action.kind, body, 120, reply);
        // Status 0 needs no line here, because BeginSend has already logged the stale action.
        if (status > 0 && action.logger) {
            if (IsHttpSuccess(status)) {
                const std::string summary = SummarizeSlotResult(action.kind, reply);
                action.logger->information(head + " ok" + (summary.empty() ? "" : " (" + summary + ")"));
            } else {
                const std::string cleaned = CleanServerReplyForLog(reply);
                action.logger->warning(head + " failed (HTTP " + std::to_string(status) +
                                       ") - full reprocess fallback" +
                                       (cleaned.empty() ? "" : " | " + cleaned));
            }
        }
    } catch (...) {
        if (action.logger)
            action.logger->warning(head + " failed (connection error/timeout) - full reprocess fallback");
    }
    // Reached after success, HTTP failure and exception alike, as the handler above swallows
    // everything.
    EndSend();
}

// Works in two requests. "/apply-template" renders the payload to text, ExtractStablePrefix picks
// the part worth keeping, and "/completion" makes the server evaluate that part into its slot. A
// failure in either step leaves primed false with a reason, and the last part turns the outcome
// into primedKey and one log line.
void SlotActionQueue::RunPrewarm(const SlotAction& action) {
    const auto start = std::chrono::steady_clock::now();
    PrewarmOutcome outcome;
    bool claimed = false;
    bool stale = false;
    auto superseded = [&] {
        // A restore that took the slot between two requests is a cancel,
        // not a chat request.
        std::lock_guard<std::mutex> lock(m_mutex);
        outcome.skipped = !cancelledForRestore;
        // For a cancel this wording is provisional: skipped stays false, so the locked block after
        // the requests replaces it with the restore reason.
        outcome.reason = "superseded (a chat request took the slot first)";
    };
    try {
        std::string reply;
        int status = PostJson(action, "/apply-template", action.payload, 30, reply);
        std::string prefix;
        bool go = false;
        if (status == 0) {
            stale = true;
        } else if (status == -1) {
            superseded();
        } else if (!IsHttpSuccess(status)) {
            outcome.reason = "HTTP " + std::to_string(status) + " from /apply-template" +
                             (status == 404 ? " (llama-server too old?)" : "") + " | " +
                             CleanServerReplyForLog(reply);
        } else {
            Poco::JSON::Object::Ptr object = ParseObject(reply);
            const std::string rendered =
                object && object->has("prompt") ? object->getValue<std::string>("prompt") : std::string();
            if (rendered.empty()) {
                outcome.reason = "/apply-template returned no prompt";
            } else {
                switch (ExtractStablePrefix(rendered, action.heading, prefix)) {
                    case kStablePrefixFound:
                        go = true;
                        break;
                    case kStablePrefixHeadingTwice:
                        outcome.reason = "working-context heading appears more than once";
                        break;
                    case kStablePrefixTooShort:
                        outcome.reason = "stable prefix too short to be worth priming";
                        break;
                    default:
                        outcome.reason = "working-context heading not found in rendered prompt";
                }
            }
        }
        if (go) {
            outcome.prefixBytes = prefix.size();
            std::string body = "{\"prompt\":";
            AppendJsonString(body, prefix);
            // One predicted token keeps generation to a minimum, since only the evaluated prompt
            // matters; cache_prompt asks the server to reuse and keep it in the slot.
            body += ",\"n_predict\":1,\"cache_prompt\":true,\"stream\":false,\"temperature\":0}";
            {
                // The first request is over: an abort from here on must not
                // reach its finished connection but stop the next one.
                std::lock_guard<std::mutex> lock(m_mutex);
                inFlightSession.reset();
            }
            // The reply is not streamed, so the receive timeout has to cover the evaluation of the
            // whole prefix. That is why it is 600 seconds here against 30 for the template.
            status = PostJson(action, "/completion", body, 600, reply);
            if (status == 0) {
                stale = true;
            } else if (status == -1) {
                superseded();
            } else if (!IsHttpSuccess(status)) {
                outcome.reason =
                    "HTTP " + std::to_string(status) + " from /completion | " + CleanServerReplyForLog(reply);
            } else {
                // The status alone decides this, and missing counters do not undo it. A body that
                // is not a JSON object does: ParseObject throws and the handlers below set primed
                // back to false.
                outcome.primed = true;
                Poco::JSON::Object::Ptr object = ParseObject(reply);
                if (object) {
                    if (const auto n = JsonCount64Member(object, "tokens_evaluated"))
                        outcome.tokensEvaluated = *n;
                    Poco::JSON::Object::Ptr timings = object->getObject("timings");
                    if (timings) {
                        if (const auto n = JsonCount64Member(timings, "cache_n")) outcome.cacheN = *n;
                        if (const auto n = JsonCount64Member(timings, "prompt_n")) outcome.promptN = *n;
                        if (timings->has("prompt_ms"))
                            outcome.promptMs = timings->getValue<double>("prompt_ms");
                    }
                }
            }
        }
    } catch (const Poco::Exception& error) {
        outcome.primed = false;
        outcome.reason = "connection error/aborted (" + error.displayText() + ")";
    } catch (const std::exception& error) {
        outcome.primed = false;
        outcome.reason = std::string("error (") + error.what() + ")";
    } catch (...) {
        outcome.primed = false;
        outcome.reason = "connection error/aborted";
    }
    // BeginSend has logged the drop already, so no outcome is reported, but the in-flight fields
    // still have to be cleared.
    if (stale) {
        EndSend();
        return;
    }
    outcome.totalMs = static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An abort for a restore surfaces as a connection exception; this puts the real cause in
        // place of that text. It has to run before EndSend, which resets the flag.
        if (!outcome.primed && !outcome.skipped && cancelledForRestore)
            outcome.reason = "cancelled (the slot was needed for a restore)";
        if (outcome.primed) {
            // Checked again because the evaluation may have taken minutes. If the action has
            // ticket 4 and prewarmTicket is now 5, the server did the work but claimed stays
            // false, primedKey is left alone, and the log line says the slot was taken.
            claimed = action.ticket == prewarmTicket && action.generation == liveGeneration;
            if (claimed) primedKey = action.key;
        }
    }
    std::string text = FormatPrewarmOutcome(outcome);
    if (outcome.primed && !claimed) text += " (slot since taken by a chat request)";
    if (action.logger) {
        const std::string line = "prewarm: " + text + " [key " + action.key + ", " +
                                 std::to_string(outcome.prefixBytes) + " bytes]";
        // Giving way to a chat request is normal and logged as information; failures and cancels
        // for a restore are warnings.
        if (!outcome.primed && !outcome.skipped)
            action.logger->warning(line);
        else
            action.logger->information(line);
    }
    // Comes after primedKey is set, so a claimed prewarm is at no moment absent from both
    // primedKey and inFlightPrewarmKey.
    EndSend();
}

void SlotActionQueue::Abandon(Poco::Logger* logger) {
    size_t removed = 0;
    std::shared_ptr<SlotRequestSession> session;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        removed = m_actions.size();
        m_actions.clear();
        liveGeneration = 0;
        // Makes the ticket of a running prewarm stale, so it can neither send its second request
        // nor claim the slot.
        ++prewarmTicket;
        primedKey.clear();
        // The copied shared_ptr keeps the session alive if the worker finishes meanwhile, and lets
        // Abort run without the queue's lock.
        session = inFlightSession;
    }
    if (session) {
        try {
            // Errors are swallowed so that a failed abort does not keep the server from being
            // stopped.
            session->Abort();
        } catch (...) {
        }
    }
    if (logger && (removed > 0 || session)) logger->information("kvslot: queue abandoned (server stopping)");
}

// Does not wait for the worker, which leaves at WorkerLoop's next check once its current request
// has ended. The queue object must stay alive until then.
void SlotActionQueue::Stop() {
    std::shared_ptr<SlotRequestSession> session;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stopped = true;
        // Also keeps a prewarm of an earlier launch that finishes late from claiming the slot, as
        // its generation no longer matches.
        liveGeneration = 0;
        m_actions.clear();
        session = inFlightSession;
    }
    if (session) {
        try {
            session->Abort();
        } catch (...) {
        }
    }
}
