#include "transport/https_hops.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include "transport/tls_setup.h"

namespace {

bool IsRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string HopRequestTarget(const std::string& url) {
    const size_t scheme = url.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t pathStart = url.find_first_of("/?#", start);
    std::string target = pathStart == std::string::npos ? std::string() : url.substr(pathStart);
    const size_t hash = target.find('#');
    if (hash != std::string::npos) target.erase(hash);
    if (target.empty()) return "/";
    if (target.front() == '?') target.insert(target.begin(), '/');
    return target;
}

std::string HopHostHeader(const std::string& host, unsigned short port) {
    std::string value;
    if (host.find(':') != std::string::npos) {
        value.append(1, '[').append(host).append(1, ']');
    } else {
        value = host;
    }
    if (port != 443) value.append(1, ':').append(std::to_string(port));
    return value;
}

HopEnd RunHttpsHops(const std::string& url, const HopOptions& options, HopChain& chain) {
    std::string current = url;
    int redirects = 0;
    for (;;) {
        chain.step = HopStep::Connect;
        chain.redirected = redirects > 0;
        chain.url = current;
        if (redirects > options.maxRedirects) return HopEnd::TooManyRedirects;
        if (options.cancelled && options.cancelled()) return HopEnd::Cancelled;
        const Poco::URI uri(current);
        if (uri.getScheme() != "https") return HopEnd::NotHttps;
        if (options.allowed && !options.allowed(current)) return HopEnd::NotHttps;
        const std::string host = uri.getHost();
        const unsigned short port = uri.getSpecifiedPort() == 0 ? 443 : uri.getSpecifiedPort();

        chain.body = nullptr;
        chain.session.reset();
        chain.step = HopStep::Open;
        chain.session = options.context ? NewClientSession(options.context) : NewClientSession(true);
        chain.step = HopStep::Connect;
        ConnectClientSession(*chain.session, host, port, true, options.timeouts);
        CompleteVerifiedHandshake(*chain.session, host, options.context ? true : IsTlsVerifying());
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, HopRequestTarget(current),
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        request.setHost(HopHostHeader(host, port));
        request.set("User-Agent", options.userAgent);
        for (const auto& [name, value] : options.headers) request.set(name, value);
        chain.step = HopStep::Send;
        chain.session->sendRequest(request);
        chain.step = HopStep::Receive;
        chain.response = std::make_unique<Poco::Net::HTTPResponse>();
        chain.body = &chain.session->receiveResponse(*chain.response);

        const int status = static_cast<int>(chain.response->getStatus());
        if (!IsRedirect(status)) return HopEnd::Final;
        if (!chain.response->has("Location")) return HopEnd::NoLocation;
        const std::string location = chain.response->get("Location");
        if (location.compare(0, 4, "http") == 0) {
            current = location;
        } else {
            Poco::URI resolved(uri);
            resolved.resolve(location);
            current = resolved.toString();
        }
        ++redirects;
    }
}
