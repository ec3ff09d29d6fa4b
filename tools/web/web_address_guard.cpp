/*
 * Decides whether the host of a webpage URL may be contacted, judging the addresses it resolves to
 * as well as its name. ValidateAndGuardWebUrl parses the URL and passes the parts to
 * CheckHostAddresses, which refuses localhost, asks the resolver and runs every answer through the
 * IPv4 or IPv6 range checks until one is refused. A single refused address refuses the host, and
 * IPv6 forms that carry an IPv4 address are judged by the address inside. The check functions
 * return true for "blocked" and then set the error text. The only shared mutable state is the list
 * of admitted loopback addresses, guarded by its own mutex.
 */
#include "tools/web/web_address_guard.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace {

constexpr const char* kResolveFailure = "Could not resolve host for webpage guardrail validation: ";

struct Ipv4Range {
    uint32_t base;
    int prefix;
};

bool InRange(uint32_t address, Ipv4Range range) {
    uint32_t mask = range.prefix == 0 ? 0 : ~uint32_t{0} << (32 - range.prefix);
    return (address & mask) == (range.base & mask);
}

constexpr uint32_t V4(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | uint32_t{d};
}

// Reads four bytes in network order; at may be 12 at most.
uint32_t V4At(const std::array<unsigned char, 16>& bytes, size_t at) {
    return V4(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
}

// The range is half open: to itself is not looked at.
bool AllZero(const std::array<unsigned char, 16>& bytes, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// prefix must not be longer than 16 bytes, since the index is not checked.
bool Begins(const std::array<unsigned char, 16>& bytes, std::initializer_list<unsigned> prefix) {
    size_t i = 0;
    for (unsigned b : prefix)
        if (bytes[i++] != b) return false;
    return true;
}

// Changes only A to Z, independent of the locale; bytes of UTF-8 characters pass through.
std::string LowerAscii(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Expects lower case. The trailing dot is the fully qualified spelling of the same name.
bool IsLocalhostName(const std::string& lower) {
    return lower == "localhost" || lower == "localhost.";
}

bool SameAddress(const WebHostAddress& a, const WebHostAddress& b) {
    return a.present && b.present && a.family == b.family && a.bytes == b.bytes;
}

// The loopback addresses a test has admitted; empty in the product.
std::mutex g_admittedMutex;
// Kept apart from the list because an allowance made with no addresses still counts as set.
bool g_admittedActive = false;
std::vector<WebHostAddress> g_admitted;

bool IsAdmittedForTests(const WebHostAddress& entry) {
    std::lock_guard<std::mutex> lock(g_admittedMutex);
    for (const WebHostAddress& admitted : g_admitted)
        if (SameAddress(admitted, entry)) return true;
    return false;
}

// Checks one resolved entry; true when it blocks the host.
bool CheckEntry(const WebHostAddress& entry, std::string& error) {
    // Comes before the family test, so an entry without an address blocks the host whatever its
    // family.
    if (!entry.present) {
        error = "Resolved host address was empty.";
        return true;
    }
    // Other families do not block; CheckHostAddresses drops them afterwards.
    if (entry.family != AF_INET && entry.family != AF_INET6) return false;
    if (IsAdmittedForTests(entry)) return false;
    if (entry.family == AF_INET) return CheckIPv4Address(V4At(entry.bytes, 0), error);
    return CheckIPv6Address(entry.bytes, error);
}

}  // namespace

// Takes the address as V4 builds it. The ranges do not overlap, so the order of the rows does not
// affect the message, and error is left alone when nothing matches.
bool CheckIPv4Address(uint32_t address, std::string& error) {
    struct Row {
        std::vector<Ipv4Range> ranges;
        const char* message;
    };
    static const Row kRows[] = {
        {{{V4(0, 0, 0, 0), 8}}, "0.0.0.0/8 addresses are blocked by the webpage inspector guardrail."},
        {{{V4(10, 0, 0, 0), 8}, {V4(172, 16, 0, 0), 12}, {V4(192, 168, 0, 0), 16}},
         "private/LAN IPs are blocked by the webpage inspector guardrail."},
        {{{V4(127, 0, 0, 0), 8}}, "local loopback IPs are blocked by the webpage inspector guardrail."},
        {{{V4(169, 254, 0, 0), 16}}, "link-local IPs are blocked by the webpage inspector guardrail."},
        {{{V4(100, 64, 0, 0), 10}}, "carrier-grade NAT IPs are blocked by the webpage inspector guardrail."},
        {{{V4(192, 0, 0, 0), 24},
          {V4(192, 0, 2, 0), 24},
          {V4(198, 51, 100, 0), 24},
          {V4(203, 0, 113, 0), 24},
          {V4(198, 18, 0, 0), 15},
          {V4(192, 88, 99, 0), 24}},
         "reserved/special-purpose IPs are blocked by the webpage inspector guardrail."},
        {{{V4(224, 0, 0, 0), 3}}, "multicast/reserved IPs are blocked by the webpage inspector guardrail."},
    };
    for (const Row& row : kRows)
        for (const Ipv4Range& range : row.ranges)
            if (InRange(address, range)) {
                error = row.message;
                return true;
            }
    return false;
}

bool CheckIPv6Address(const std::array<unsigned char, 16>& a, std::string& error) {
    auto block = [&error](const char* message) {
        error = message;
        return true;
    };
    if (AllZero(a, 0, 16))
        return block("IPv6 unspecified addresses are blocked by the webpage inspector guardrail.");
    if (AllZero(a, 0, 15) && a[15] == 1)
        return block("IPv6 localhost is blocked by the webpage inspector guardrail.");
    // The mask keeps the top two bits of the second byte, so fe80 to febf match here and fec0 to
    // feff match the next test.
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80)
        return block("IPv6 link-local addresses are blocked by the webpage inspector guardrail.");
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0xc0)
        return block("IPv6 site-local addresses are blocked by the webpage inspector guardrail.");
    // Dropping the lowest bit makes both fc and fd match.
    if ((a[0] & 0xfe) == 0xfc)
        return block("IPv6 unique-local/private addresses are blocked by the webpage inspector guardrail.");
    if (a[0] == 0xff)
        return block("IPv6 multicast addresses are blocked by the webpage inspector guardrail.");
    if (Begins(a, {0x20, 0x01, 0x0d, 0xb8}))
        return block("IPv6 documentation addresses are blocked by the webpage inspector guardrail.");
    // 6to4 carries an IPv4 address; only a blocked one decides here.
    if (Begins(a, {0x20, 0x02}) && CheckIPv4Address(V4At(a, 2), error)) return true;
    if (Begins(a, {0x00, 0x64, 0xff, 0x9b, 0x00, 0x01}))
        return block("local-use NAT64 addresses are blocked by the webpage inspector guardrail.");
    if (Begins(a, {0x00, 0x64, 0xff, 0x9b}) && AllZero(a, 4, 12)) return CheckIPv4Address(V4At(a, 12), error);
    if (AllZero(a, 0, 10) && a[10] == 0xff && a[11] == 0xff) return CheckIPv4Address(V4At(a, 12), error);
    // The older form with nothing but zeros in front, so ::a00:1 is judged as 10.0.0.1.
    if (AllZero(a, 0, 12)) return CheckIPv4Address(V4At(a, 12), error);
    // The translated form ::ffff:0:a.b.c.d reaches the same IPv4 host.
    if (AllZero(a, 0, 8) && a[8] == 0xff && a[9] == 0xff && a[10] == 0 && a[11] == 0)
        return CheckIPv4Address(V4At(a, 12), error);
    if (Begins(a, {0x20, 0x01, 0x00, 0x00}))
        return block("IPv6 Teredo addresses are blocked by the webpage inspector guardrail.");
    if (Begins(a, {0x20, 0x01, 0x00, 0x02, 0x00, 0x00}))
        return block("IPv6 benchmarking addresses are blocked by the webpage inspector guardrail.");
    // A 28-bit prefix: the upper half of the fourth byte must be 1, which covers 2001:10 to
    // 2001:1f.
    if (Begins(a, {0x20, 0x01, 0x00}) && (a[3] & 0xf0) == 0x10)
        return block("IPv6 ORCHID addresses are blocked by the webpage inspector guardrail.");
    if (Begins(a, {0x01, 0x00}) && AllZero(a, 2, 8))
        return block("IPv6 discard-only addresses are blocked by the webpage inspector guardrail.");
    if (Begins(a, {0x3f, 0xff}) && (a[2] & 0xf0) == 0x00)
        return block("IPv6 documentation addresses are blocked by the webpage inspector guardrail.");
    return false;
}

// Copies the system's answer into plain entries, so nothing returned points into the list that
// getaddrinfo allocated.
WebResolveAnswer ResolveWithGetAddrInfo(const std::string& host, int extraFlags) {
    WebResolveAnswer answer;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // With no socket type given, getaddrinfo may list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = extraFlags;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    // Frees the list on every way out, also when adding an entry throws; a null list is not passed
    // to freeaddrinfo.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(list, &freeaddrinfo);
    if (rc != 0) {
        answer.code = rc;
        // EAI_SYSTEM means the real cause is in errno, so it has to be read before another call
        // can change it.
        answer.codeText = rc == EAI_SYSTEM ? std::error_code(errno, std::generic_category()).message()
                                           : std::string(gai_strerror(rc));
        return answer;
    }
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        WebHostAddress entry;
        entry.family = ai->ai_family;
        entry.present = ai->ai_addr != nullptr;
        // The length is tested before the cast, so bytes beyond a short sockaddr are never read.
        // An IPv4 address fills only the first four bytes, where CheckEntry looks for it.
        if (ai->ai_addr && ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
            std::memcpy(entry.bytes.data(), &in->sin_addr, 4);
        } else if (ai->ai_addr && ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
            std::memcpy(entry.bytes.data(), &in6->sin6_addr, 16);
        } else if (ai->ai_family == AF_INET || ai->ai_family == AF_INET6) {
            entry.present = false;  // too short to hold its address
        }
        answer.entries.push_back(entry);
    }
    return answer;
}

WebHostResolver SystemWebHostResolver() {
    return [](const std::string& host) { return ResolveWithGetAddrInfo(host); };
}

WebHostVerdict CheckHostAddresses(const WebUrlParts& parts, const WebHostResolver& resolver) {
    WebHostVerdict verdict;
    std::string host = parts.host;
    // Strips the brackets of an IPv6 literal for the name tests below; "[]" becomes empty and is
    // refused. The resolver is given asciiHost instead.
    if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::string lower = LowerAscii(host);
    if (lower.empty()) {
        verdict.error = "URL host is empty.";
        return verdict;
    }
    // Also the IDNA form: full-width letters spell localhost too.
    if (IsLocalhostName(lower) || IsLocalhostName(parts.asciiHost)) {
        verdict.error = "localhost is blocked by the webpage inspector guardrail.";
        return verdict;
    }
    if (parts.asciiHost.empty()) {
        verdict.error = kResolveFailure + parts.hostError;
        return verdict;
    }
    WebResolveAnswer answer = resolver(parts.asciiHost);
    // An answer that reports success but lists nothing also counts as a failure.
    if (answer.code != 0 || answer.entries.empty()) {
        verdict.error = kResolveFailure + WebErrorText(answer.code, answer.codeText);
        return verdict;
    }
    for (const WebHostAddress& entry : answer.entries) {
        // Added before the check, so a refused verdict lists the addresses up to and including the
        // one that was refused.
        verdict.addresses.push_back(entry);
        if (CheckEntry(entry, verdict.error)) return verdict;
    }
    // Skipped families are not addresses to connect to.
    std::vector<WebHostAddress> usable;
    for (const WebHostAddress& entry : verdict.addresses)
        if (entry.family == AF_INET || entry.family == AF_INET6) usable.push_back(entry);
    verdict.addresses = std::move(usable);
    // Reached when the answer held only skipped families.
    if (verdict.addresses.empty()) {
        verdict.error = kResolveFailure + WebErrorText(0, "");
        return verdict;
    }
    // The one place that clears the flag, so any earlier return leaves it as the verdict was
    // created. Keep it after all checks.
    verdict.blocked = false;
    return verdict;
}

// A URL that fails validation returns before any name lookup. parts is filled for the caller as
// well.
WebHostVerdict ValidateAndGuardWebUrl(const std::string& url, const WebHostResolver& resolver,
                                      WebUrlParts& parts) {
    WebHostVerdict verdict;
    if (!ValidateWebFetchUrl(url, parts, verdict.error)) return verdict;
    return CheckHostAddresses(parts, resolver);
}

WebGuardLoopbackAllowance::WebGuardLoopbackAllowance(const std::vector<std::string>& addresses) {
    std::vector<WebHostAddress> admitted;
    for (const std::string& text : addresses) {
        WebHostAddress entry;
        entry.present = true;
        if (inet_pton(AF_INET, text.c_str(), entry.bytes.data()) == 1) {
            entry.family = AF_INET;
            if (entry.bytes[0] != 127) throw std::logic_error("not an IPv4 loopback address: " + text);
        } else if (inet_pton(AF_INET6, text.c_str(), entry.bytes.data()) == 1) {
            entry.family = AF_INET6;
            if (!AllZero(entry.bytes, 0, 15) || entry.bytes[15] != 1)
                throw std::logic_error("not the IPv6 loopback address: " + text);
        } else {
            throw std::logic_error("not an address: " + text);
        }
        admitted.push_back(entry);
    }
    std::lock_guard<std::mutex> lock(g_admittedMutex);
    // Allowances do not nest. The destructor does not run for an object whose constructor threw,
    // so the one already set keeps its list.
    if (g_admittedActive) throw std::logic_error("a loopback switch is already set");
    g_admittedActive = true;
    g_admitted = std::move(admitted);
}

// Ends the exception for the whole process and lets another allowance be made.
WebGuardLoopbackAllowance::~WebGuardLoopbackAllowance() {
    std::lock_guard<std::mutex> lock(g_admittedMutex);
    g_admittedActive = false;
    g_admitted.clear();
}
