#include "transport/chat_worker_thread.h"

#include <algorithm>
#include <istream>
#include <ostream>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <wx/event.h>

#include "app/events.h"
#include "app/path_helpers.h"
#include "transport/chat_error.h"
#include "transport/chat_stream_decoder.h"
#include "transport/client_session.h"
#include "transport/request_safety.h"
#include "transport/responses_request.h"
#include "transport/tls_setup.h"
#include "transport/transport_log.h"

namespace {

Poco::Timespan Millis(int64_t ms) {
    return Poco::Timespan(ms * 1000);
}

// Posts the decoder's events to the receiver, stamped with the request id.
class WorkerSink : public ChatStreamSink {
public:
    WorkerSink(wxEvtHandler* handler, const std::weak_ptr<bool>& alive, int32_t requestId)
        : m_handler(handler), m_alive(alive), m_requestId(requestId) {}

    bool PostDeltaEvent(const std::string& text) override {
        return PostToAliveHandler(m_handler, m_alive, MakeCommandEvent(EVT_CHAT_DELTA, m_requestId, text));
    }
    bool PostErrorEvent(const ChatError& error, const std::string& text) override {
        // Error texts can quote addresses (from the library or a server's
        // body); none may show credentials.
        const std::string safe = RedactUrlCredentials(text);
        TransportLogWarning("chat: request " + std::to_string(m_requestId) + " failed: " + safe);
        wxCommandEvent* event = MakeCommandEvent(EVT_CHAT_ERROR, m_requestId, safe);
        StampChatError(*event, error);
        return PostToAliveHandler(m_handler, m_alive, event);
    }
    bool PostCompleteEvent(const std::string& text,
                           std::unique_ptr<AssistantCompletePayload> payload) override {
        wxCommandEvent* event = MakeCommandEvent(EVT_CHAT_COMPLETE, m_requestId, text);
        event->SetClientObject(payload.release());
        return PostToAliveHandler(m_handler, m_alive, event);
    }

private:
    wxEvtHandler* m_handler;
    std::weak_ptr<bool> m_alive;
    int32_t m_requestId;
};

// Keeps the socket reachable for Cancel while it is open. Declared after
// the session, so it is destroyed first: the registration ends before the
// descriptor is closed, on every path out.
class SocketRegistration {
public:
    explicit SocketRegistration(ChatRequestControl& control) : m_control(control) {}
    ~SocketRegistration() {
        if (m_registered) m_control.ClearSession();
    }
    bool Register(int fd) {
        m_registered = m_control.RegisterSocket(fd);
        return m_registered;
    }

private:
    ChatRequestControl& m_control;
    bool m_registered = false;
};

// Blocks for at least one byte, then takes what is buffered; 0 at the end.
std::streamsize ReadSome(std::streambuf* buffer, char* out, std::streamsize size) {
    if (buffer->sgetc() == std::char_traits<char>::eof()) return 0;
    const std::streamsize available = std::max<std::streamsize>(1, buffer->in_avail());
    return buffer->sgetn(out, std::min(available, size));
}

// A header that could end the head early or inject another header is never
// sent; the message names no value, since the value may be a key.
std::string CheckHeaders(const ChatTarget& target) {
    if (!target.authHeaderName.empty() && !target.authHeaderValue.empty()) {
        if (!IsHttpToken(target.authHeaderName))
            return "The request was not sent: the connection's authorization header name is not a valid HTTP "
                   "header name.";
        if (!IsSafeHeaderValue(target.authHeaderValue))
            return "The request was not sent: the API key contains a line break or NUL character. Paste the "
                   "key "
                   "again in Connections.";
    }
    for (const auto& header : target.extraHeaders) {
        if (header.first.empty()) continue;
        if (!IsHttpToken(header.first))
            return "The request was not sent: an extra header of this connection has a name that is not a "
                   "valid "
                   "HTTP header name.";
        if (!IsSafeHeaderValue(header.second))
            return "The request was not sent: the extra header \"" + header.first +
                   "\" of this connection has a value with a line break or NUL character.";
    }
    return std::string();
}

// The session's read-ahead buffer is protected in the library; a member
// pointer taken through a derived class reaches it.
struct SessionBufferAccess : Poco::Net::HTTPSession {
    static int Buffered(const Poco::Net::HTTPSession& session) {
        return (session.*&SessionBufferAccess::buffered)();
    }
};

// Before a read that may block: while the decoder holds text back and no
// body byte is buffered anywhere, waits for the socket until that text is
// due and then posts it. False once the receiver is gone.
bool WaitOrPostHeldDelta(ChatStreamDecoder& decoder, std::streambuf& buffer,
                         Poco::Net::HTTPClientSession& session) {
    // A chunked body leaves the line end after a chunk in the session's
    // buffer until the next chunk is read: those two bytes are no text.
    constexpr int kChunkEndBytes = 2;
    Poco::Net::StreamSocket& socket = session.socket();
    for (;;) {
        const int64_t dueNs = decoder.HeldDeltaDueInNs();
        if (dueNs < 0 || buffer.in_avail() > 0 || SessionBufferAccess::Buffered(session) > kChunkEndBytes ||
            socket.available() > 0)
            return true;
        if (dueNs == 0) {
            if (!decoder.PostDueDelta()) return false;
            continue;
        }
        // The wait is rounded up to whole milliseconds; an early wake loops.
        if (socket.poll(Poco::Timespan(dueNs / 1000 + 1000), Poco::Net::Socket::SELECT_READ)) return true;
    }
}

}  // namespace

ChatWorkerThread::ChatWorkerThread(wxEvtHandler* handler, ChatTarget target, std::string body,
                                   std::shared_ptr<ChatRequestControl> control, std::weak_ptr<bool> alive,
                                   int32_t requestId)
    : wxThread(wxTHREAD_DETACHED),
      m_handler(handler),
      m_target(std::move(target)),
      m_body(std::move(body)),
      m_control(std::move(control)),
      m_alive(std::move(alive)),
      m_requestId(requestId) {}

ChatWorkerThread::~ChatWorkerThread() = default;

wxThread::ExitCode ChatWorkerThread::Entry() {
    try {
        RunRequest();
    } catch (...) {
        // Every outcome is an event; nothing may escape the thread.
    }
    return 0;
}

void ChatWorkerThread::RunRequest() {
    ChatRequestControl& control = *m_control;
    WorkerSink sink(m_handler, m_alive, m_requestId);
    const bool responses = m_target.useResponses || IsResponsesPath(m_target.chatPath);
    ChatStreamDecoder decoder(sink, responses, m_target.modelId, m_target.isLocal, control.m_limits,
                              control.CancelFlag());
    const ChatWorkerTimeouts& timeouts = control.m_timeouts;
    auto fail = [&](ChatErrorKind kind, const std::string& prefix, const std::string& text) {
        decoder.FailRead({kind}, RedactUrlCredentials(prefix + text));
    };

    try {
        if (responses) m_body = BuildResponsesRequest(m_body);

        const std::string url = m_target.baseUrl + m_target.chatPath;
        Poco::URI uri(url);
        // The scheme of the address counts as much as the flag: "HTTPS://"
        // in any letter case never goes out in clear text.
        const bool useTls = m_target.useTls || UrlSchemeIsHttps(url);
        Poco::UInt16 port = uri.getPort();
        if (port == 0) port = useTls ? 443 : 80;
        const std::string host = uri.getHost();
        TransportLogInfo("chat: request " + std::to_string(m_requestId) + " POST " + url + " (" +
                         (m_target.isLocal ? "local" : "remote") + (useTls ? ", TLS" : "") + ")");

        const std::string headerProblem = CheckHeaders(m_target);
        if (!headerProblem.empty()) {
            decoder.Fail({ChatErrorKind::NotSent}, headerProblem);
            return;
        }
        if (useTls) EnsureTlsInitialized();
        if (control.IsCancelled()) return;

        // The session is created unconnected and connected here, so the
        // socket can be registered for Cancel before the TLS handshake.
        std::unique_ptr<Poco::Net::HTTPClientSession> session = NewClientSession(useTls);
        SocketRegistration registration(control);
        ConnectClientSession(*session, host, port, useTls,
                             {timeouts.connectMs, timeouts.sendMs, timeouts.receiveMs});
        // From here Cancel can reach the socket; a request cancelled by now
        // sends nothing and posts nothing.
        if (!registration.Register(session->socket().impl()->sockfd())) return;
        if (useTls) CompleteVerifiedHandshake(*session, host);

        std::string target = uri.getPathAndQuery();
        if (target.empty()) target = "/";
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, target,
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        request.setHost(host, port);
        request.set("Content-Type", "application/json");
        if (responses) request.set("Accept", "text/event-stream");
        request.setContentLength(static_cast<std::streamsize>(m_body.size()));
        if (!m_target.authHeaderName.empty() && !m_target.authHeaderValue.empty())
            request.set(m_target.authHeaderName, m_target.authHeaderValue);
        for (const auto& header : m_target.extraHeaders)
            if (!header.first.empty()) request.set(header.first, header.second);

        decoder.MarkSent();
        std::ostream& out = session->sendRequest(request);
        out.exceptions(std::ios::badbit);
        out.write(m_body.data(), static_cast<std::streamsize>(m_body.size()));
        out.flush();

        try {
            session->socket().setReceiveTimeout(Millis(timeouts.headMs));
        } catch (...) {
        }
        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);

        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
            // The error body gets the ordinary time-out, not the long head wait.
            try {
                session->socket().setReceiveTimeout(Millis(timeouts.receiveMs));
            } catch (...) {
            }
            const std::string body = ReadErrorBody(in, control.m_limits.errorBodyBytes);
            if (control.IsCancelled()) return;
            const int status = static_cast<int>(response.getStatus());
            decoder.Fail(
                ClassifyServerError(body, {ChatErrorKind::HttpStatus, status}),
                "API Error (" + std::to_string(status) + "): " + response.getReason() + " - " + body);
            return;
        }
        if (responses) {
            const std::string type = response.getContentType();
            if (type.size() < 17 || type.compare(0, 17, "text/event-stream") != 0) {
                decoder.Fail({ChatErrorKind::StreamDecode},
                             "The Responses endpoint did not return a streaming response.");
                return;
            }
        }

        std::streambuf* buffer = in.rdbuf();
        std::string chunk(64 * 1024, '\0');
        for (;;) {
            // Text held back for batching goes out when its 12 ms are up,
            // also when the server sends nothing more meanwhile.
            if (!WaitOrPostHeldDelta(decoder, *buffer, *session)) break;
            const std::streamsize n =
                ReadSome(buffer, chunk.data(), static_cast<std::streamsize>(chunk.size()));
            if (n <= 0) {
                decoder.FinishInput();
                break;
            }
            if (!decoder.Feed(chunk.data(), static_cast<size_t>(n))) break;
            if (decoder.TakeTimeoutSwitch()) {
                try {
                    session->socket().setReceiveTimeout(Millis(timeouts.betweenDataMs));
                } catch (...) {
                }
            }
        }
    } catch (const Poco::Net::HTTPException& e) {
        fail(ChatErrorKind::Other, "HTTP Error: ", e.displayText());
    } catch (const Poco::Net::SSLException& e) {
        fail(ChatErrorKind::Tls, "Poco Error: ", e.displayText());
    } catch (const Poco::Net::NetException& e) {
        fail(ChatErrorKind::ConnectionFailed, "Network Error: ", e.displayText());
    } catch (const Poco::TimeoutException& e) {
        fail(ChatErrorKind::Timeout, "Poco Error: ", e.displayText());
    } catch (const Poco::Exception& e) {
        fail(ChatErrorKind::Other, "Poco Error: ", e.displayText());
    } catch (const std::exception& e) {
        fail(ChatErrorKind::Other, "Error: ", e.what());
    }
}

std::string ReadErrorBody(std::istream& in, size_t maxBytes) {
    std::string body;
    char buffer[4096];
    while (in.good() && body.size() < maxBytes) {
        const size_t want = std::min(sizeof buffer, maxBytes - body.size());
        in.read(buffer, static_cast<std::streamsize>(want));
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        body.append(buffer, static_cast<size_t>(got));
    }
    if (body.size() >= maxBytes) body += " ... (truncated)";
    return body;
}
