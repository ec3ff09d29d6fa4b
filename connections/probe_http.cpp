/*
 * Performs one HTTP exchange for the connection probes and makes its error texts fit to show.
 * RunProbeExchange checks the headers before it opens a session, sends the request, and stores
 * status and reason before it reads the body, so they survive a failure while reading. It reports
 * its failures by throwing. ProbeErrorText turns an exception into text but redacts nothing, so
 * its result has to pass through SafeWorkerText before it is logged or shown.
 */
#include "connections/probe_http.h"

#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

#include "app/path_helpers.h"
#include "transport/client_session.h"
#include "transport/request_safety.h"
#include "transport/transport_log.h"

std::string CheckProbeHeaders(const std::string& authName, const std::string& authValue,
                              const HeaderList& extraHeaders) {
    // An empty name means that no authorization header is sent, so its value is not checked
    // either.
    if (!authName.empty()) {
        if (!IsHttpToken(authName))
            return "The request was not sent: the authorization header name is not a valid HTTP header name.";
        // A line break inside a value would end the header early and turn the rest into a header
        // of its own.
        if (!IsSafeHeaderValue(authValue))
            return "The request was not sent: the API key contains a line break or NUL character. Paste the "
                   "key again.";
    }
    for (const auto& header : extraHeaders) {
        // Headers without a name are skipped here and again when the request is built; the two
        // places have to agree.
        if (header.first.empty()) continue;
        if (!IsHttpToken(header.first))
            return "The request was not sent: an extra header has a name that is not a valid HTTP header "
                   "name.";
        if (!IsSafeHeaderValue(header.second))
            return "The request was not sent: the extra header \"" + RepairUtf8(header.first) +
                   "\" has a value with a line break or NUL character.";
    }
    return std::string();
}

void RunProbeExchange(const ProbeExchangeRequest& ask, ProbeExchange& out) {
    const std::string problem = CheckProbeHeaders(ask.authName, ask.authValue, ask.extraHeaders);
    if (!problem.empty()) throw std::runtime_error(problem);

    Poco::URI uri(ask.url);
    // The scheme in any letter case means TLS; nothing meant for "HTTPS://"
    // goes out in clear text.
    const bool useTls = UrlSchemeIsHttps(ask.url);
    Poco::UInt16 port = uri.getPort();
    // Poco gives port 0 when the URL names none and its scheme has no default known to it.
    if (port == 0) port = useTls ? 443 : 80;
    const std::string host = uri.getHost();
    if (host.empty()) throw std::runtime_error("The address has no host name: " + ask.url);

    TransportLogInfo(SafeWorkerText("connections: " + std::string(ask.post ? "POST " : "GET ") + ask.url +
                                        (useTls ? " (TLS)" : ""),
                                    std::string(), ask.authValue));

    // Widened before the multiplication, so a large timeout cannot overflow an int; 15 seconds
    // become 15000 ms for all three timeouts.
    const int64_t timeoutMs = static_cast<int64_t>(ask.timeoutSeconds) * 1000;
    std::unique_ptr<Poco::Net::HTTPClientSession> session =
        OpenClientSession(host, port, useTls, {timeoutMs, timeoutMs, timeoutMs});

    std::string target = uri.getPathAndQuery();
    if (target.empty()) target = "/";
    Poco::Net::HTTPRequest request(ask.post ? Poco::Net::HTTPRequest::HTTP_POST : Poco::Net::HTTPRequest::HTTP_GET,
                                   target, Poco::Net::HTTPMessage::HTTP_1_1);
    request.setHost(host, port);
    request.set("User-Agent", "Corvantis/1.0");
    request.set("Accept", "application/json");
    if (ask.post) {
        request.setContentType("application/json");
        // The length has to be set before sendRequest, which writes the headers out.
        request.setContentLength(static_cast<std::streamsize>(ask.body.size()));
    }
    if (!ask.authName.empty()) request.set(ask.authName, ask.authValue);
    // set replaces a header of the same name in any letter case. The extra headers come last, so
    // they override Accept, User-Agent and the authorization header.
    for (const auto& header : ask.extraHeaders)
        if (!header.first.empty()) request.set(header.first, header.second);

    std::ostream& body = session->sendRequest(request);
    if (ask.post) {
        body.write(ask.body.data(), static_cast<std::streamsize>(ask.body.size()));
        body.flush();
        if (!body.good()) throw std::runtime_error("The request body could not be sent.");
    }

    Poco::Net::HTTPResponse response;
    std::istream& in = session->receiveResponse(response);
    out.status = static_cast<int>(response.getStatus());
    out.reason = response.getReason();

    out.body.clear();
    out.body.reserve(ask.reserveBytes);
    std::string chunk(ask.chunkBytes, '\0');
    // Any value above 0 will do; it lets the first read happen.
    std::streamsize last = 1;
    // The limit is tested before each read, so the body may end up one
    // chunk past it; nothing read is thrown away.
    while (in.good() && last > 0 && out.body.size() <= ask.readLimitBytes) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        // A short final read puts the stream into a failed state but still delivers bytes, so the
        // count is used before the stream is tested again. A body of 10000 bytes in chunks of 8192
        // arrives as 8192 and then 1808.
        last = in.gcount();
        if (last > 0) out.body.append(chunk.data(), static_cast<size_t>(last));
    }
}

std::string ProbeErrorText(const std::exception& e) {
    // what() of a Poco exception gives only its general name; displayText adds the message with
    // the details.
    if (const auto* poco = dynamic_cast<const Poco::Exception*>(&e)) return poco->displayText();
    return e.what();
}

// "Bearer abc" yields "abc"; a value without that exact prefix is taken to be the secret as a
// whole.
std::string SecretOfAuthValue(const std::string& authValue) {
    static const std::string kBearer = "Bearer ";
    if (authValue.compare(0, kBearer.size(), kBearer) == 0) return authValue.substr(kBearer.size());
    return authValue;
}

std::string SafeWorkerText(std::string text, const std::string& apiKey, const std::string& authValue) {
    // Secrets are replaced before the UTF-8 repair, which could change bytes of a key so that it
    // no longer matches.
    RedactSecret(text, apiKey);
    // The header's own key as well, for texts made where the key itself is
    // not at hand; a value too short to be a key would only mangle the text.
    const std::string headerSecret = SecretOfAuthValue(authValue);
    // "Bearer 1234567" leaves 7 bytes and is passed over; one byte more and it is redacted.
    if (headerSecret.size() >= 8) RedactSecret(text, headerSecret);
    text = RepairUtf8(RedactUrlCredentials(text));
    // Repair can lengthen the text; the cap holds after it too.
    RedactSecret(text, std::string());
    return text;
}
