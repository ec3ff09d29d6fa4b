/*
 * Sends one blocking HTTP request over a fresh Poco session and turns the outcome, including a
 * refused connection or a timeout, into a LocalHttpReply instead of letting the exception out.
 */
#include "models/local_server_http.h"

#include <sstream>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

std::string LocalServerBearer(const std::string& apiKey) {
    return "Bearer " + apiKey;
}

LocalHttpReply LocalServerRequest(const std::string& baseUrl, const std::string& method,
                                  const std::string& path, const std::string& apiKey, long long timeoutUs,
                                  const std::string& jsonBody) {
    LocalHttpReply reply;
    try {
        const Poco::URI uri(baseUrl + path);
        Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
        const Poco::Timespan timeout(static_cast<Poco::Timespan::TimeDiff>(timeoutUs));
        session.setTimeout(timeout, timeout, timeout);
        Poco::Net::HTTPRequest request(method, uri.getPathAndQuery(), Poco::Net::HTTPMessage::HTTP_1_1);
        if (!apiKey.empty()) request.set("Authorization", LocalServerBearer(apiKey));
        const bool post = method == Poco::Net::HTTPRequest::HTTP_POST;
        if (post) {
            request.setContentType("application/json");
            // Counted in bytes; without a length the server could not tell where the body ends
            // while the connection stays open.
            request.setContentLength(static_cast<std::streamsize>(jsonBody.size()));
        }
        std::ostream& out = session.sendRequest(request);
        if (post) out << jsonBody;
        Poco::Net::HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        // Set before the body is read: if the connection breaks during the copy, answered and
        // status stay set, body is empty and error holds the reason. A 404 or 503 also arrives
        // here, as Poco does not throw for a status.
        reply.answered = true;
        reply.status = static_cast<int>(response.getStatus());
        std::ostringstream body;
        Poco::StreamCopier::copyStream(in, body);
        reply.body = body.str();
    } catch (const Poco::Exception& e) {
        reply.error = e.displayText();
    } catch (const std::exception& e) {
        reply.error = e.what();
    }
    return reply;
}
