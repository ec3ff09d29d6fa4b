#pragma once

// The address guard of web_fetch_url: the model may reach only public web
// servers. A host is refused when it is localhost or when any address its
// name resolves to is loopback, private, link-local, shared, documentation,
// benchmarking, multicast, mapped onto one of those or otherwise special.
// The verdict lists the addresses it checked, and the fetch connects to
// exactly those, so nothing is resolved twice.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/web/web_url.h"

// One entry of a resolver's answer.
struct WebHostAddress {
    // AF_INET or AF_INET6; entries of other families are skipped.
    int family = 0;
    // False for an entry that carried no address at all.
    bool present = false;
    // Network order; an IPv4 address fills the first four bytes.
    std::array<unsigned char, 16> bytes{};
};

struct WebResolveAnswer {
    // 0, or the resolver's failure code (getaddrinfo's own negative codes as
    // they are) with its text.
    int code = 0;
    std::string codeText;
    std::vector<WebHostAddress> entries;
};

// Turns the ASCII host of a WebUrlParts into addresses. In the product
// this is getaddrinfo; tests answer names from a table.
using WebHostResolver = std::function<WebResolveAnswer(const std::string& asciiHost)>;

// getaddrinfo with no service, any family, stream sockets, TCP, and
// `extraFlags` added (tests add AI_NUMERICHOST so no name leaves the host).
WebResolveAnswer ResolveWithGetAddrInfo(const std::string& host, int extraFlags = 0);
// The product's resolver: ResolveWithGetAddrInfo without extra flags.
WebHostResolver SystemWebHostResolver();

struct WebHostVerdict {
    bool blocked = true;
    // One sentence when blocked.
    std::string error;
    // The addresses checked, in the resolver's order; when not blocked,
    // every one of them is allowed and they are the only ones to connect to.
    std::vector<WebHostAddress> addresses;
};

// Blocked (true) with the range's sentence in `error`; false when allowed.
// `address` is in host order (first octet most significant).
bool CheckIPv4Address(uint32_t address, std::string& error);
bool CheckIPv6Address(const std::array<unsigned char, 16>& address, std::string& error);

// localhost is refused without resolving; any other host is resolved once
// through `resolver` (given the parts' asciiHost) and every address is
// checked, the first blocked one deciding.
WebHostVerdict CheckHostAddresses(const WebUrlParts& parts, const WebHostResolver& resolver);

// ValidateWebFetchUrl, then CheckHostAddresses; a URL that does not parse is
// blocked with its sentence and nothing is resolved.
WebHostVerdict ValidateAndGuardWebUrl(const std::string& url, const WebHostResolver& resolver,
                                      WebUrlParts& parts);

// While one lives, the loopback addresses it names (such as
// "127.0.0.1" and "::1") are allowed, byte for byte, so fetch tests reach
// their own servers. Every other address stays refused, other loopback
// addresses and the mapped forms of the named ones included. The product
// never makes one. Naming a non-loopback address, or a second switch while
// one lives, throws std::logic_error.
class WebGuardLoopbackAllowance {
public:
    explicit WebGuardLoopbackAllowance(const std::vector<std::string>& addresses);
    ~WebGuardLoopbackAllowance();
    WebGuardLoopbackAllowance(const WebGuardLoopbackAllowance&) = delete;
    WebGuardLoopbackAllowance& operator=(const WebGuardLoopbackAllowance&) = delete;
};
