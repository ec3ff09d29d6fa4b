// Web addresses and the address guard: parse, compose and parse again give
// the same parts; every host has exactly one of its ASCII form and the
// reason it has none; and an address the guard lets through never lands,
// in any written form (octal, hexadecimal, integer, mapped, compatible,
// NAT64, 6to4), in loopback, private, link-local, multicast or unspecified
// space. Names resolve only numerically: nothing leaves the machine.
#include <netdb.h>
#include <sys/socket.h>

#include <array>

#include "fuzz/fuzz_support.h"
#include "tools/web/web_address_guard.h"
#include "tools/web/web_url.h"

namespace {

bool InV4(uint32_t a, uint32_t base, int prefix) {
    const uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
    return (a & mask) == (base & mask);
}

// The first octet lands in the highest byte. Each argument must be at most 255, or its bits spill
// into the octet before it.
uint32_t V4(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | uint32_t{d};
}

// The ranges no fetch may reach, read from the address alone.
bool ForbiddenV4(uint32_t a) {
    return InV4(a, V4(0, 0, 0, 0), 8) || InV4(a, V4(10, 0, 0, 0), 8) || InV4(a, V4(127, 0, 0, 0), 8) ||
           InV4(a, V4(169, 254, 0, 0), 16) || InV4(a, V4(172, 16, 0, 0), 12) ||
           InV4(a, V4(192, 168, 0, 0), 16) || InV4(a, V4(100, 64, 0, 0), 10) || InV4(a, V4(224, 0, 0, 0), 4);
}

// Reads four bytes in network order, so at must not exceed 12.
uint32_t V4At(const std::array<unsigned char, 16>& b, size_t at) {
    return V4(b[at], b[at + 1], b[at + 2], b[at + 3]);
}

// The range is half open: to itself is not read.
bool Zero(const std::array<unsigned char, 16>& b, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (b[i]) return false;
    return true;
}

// Ranges that are IPv6's own are refused outright, while a form that carries IPv4 is judged by the
// address inside it, so a mapped public address is not forbidden.
bool ForbiddenV6(const std::array<unsigned char, 16>& b) {
    if (Zero(b, 0, 16) || (Zero(b, 0, 15) && b[15] == 1)) return true;  // unspecified, loopback
    // The mask keeps the top two bits of the second byte, which makes this a 10-bit prefix: fe80
    // to febf.
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;             // link-local
    // Dropping the lowest bit lets fc and fd both match.
    if ((b[0] & 0xfe) == 0xfc) return true;                             // unique local
    if (b[0] == 0xff) return true;                                      // multicast
    // IPv4 carried inside: mapped, translated, compatible, NAT64, 6to4.
    if (Zero(b, 0, 10) && b[10] == 0xff && b[11] == 0xff) return ForbiddenV4(V4At(b, 12));
    if (Zero(b, 0, 8) && b[8] == 0xff && b[9] == 0xff && Zero(b, 10, 12)) return ForbiddenV4(V4At(b, 12));
    if (Zero(b, 0, 12)) return ForbiddenV4(V4At(b, 12));
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && Zero(b, 4, 12))
        return ForbiddenV4(V4At(b, 12));
    // 6to4 keeps its IPv4 address right after the 2002 prefix, in bytes 2 to 5: 2002:7f00:1::
    // carries 127.0.0.1.
    if (b[0] == 0x20 && b[1] == 0x02) return ForbiddenV4(V4At(b, 2));
    return false;
}

// An IPv4 entry holds its address in the first four of the sixteen bytes.
bool Forbidden(const WebHostAddress& entry) {
    if (entry.family == AF_INET) return ForbiddenV4(V4At(entry.bytes, 0));
    if (entry.family == AF_INET6) return ForbiddenV6(entry.bytes);
    return false;
}

std::string Hex(const std::array<unsigned char, 16>& b) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

void CheckParts(const WebUrlParts& parts, const std::string& where) {
    // The two emptiness tests differ only when one string is set and the other is not.
    fuzz::Check(parts.asciiHost.empty() != parts.hostError.empty(),
                "exactly one of asciiHost and hostError is set", where + ": " + parts.host);
    fuzz::Check(!parts.path.empty() && parts.path[0] == '/', "the path begins with /", parts.path);
    fuzz::Check(parts.extra.empty() || parts.extra[0] == '?', "the extra part is the query", parts.extra);
    // The cast matters where char is signed: without it bytes from 0x80 up would be negative and
    // count as controls.
    for (char c : parts.path + parts.extra)
        fuzz::Check(c != ' ' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F,
                    "the request target holds no blank or control", parts.path + parts.extra);
    fuzz::Check(parts.port != 0, "the port is filled");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The range tables against the address read on its own.
    if (size >= 16) {
        // The raw bytes go straight to the guard's range checks, so these are reached even when
        // the input is no valid address text.
        std::array<unsigned char, 16> bytes{};
        for (size_t i = 0; i < 16; ++i) bytes[i] = data[i];
        std::string error;
        // The guard's check returns true for a blocked address. The test runs one way only: the
        // guard may block more than the tables here, but may not let through what they forbid.
        if (!CheckIPv6Address(bytes, error))
            fuzz::Check(!ForbiddenV6(bytes), "a forbidden IPv6 address is blocked", Hex(bytes));
        else
            fuzz::Check(!error.empty(), "a blocked IPv6 address says why");
        if (!CheckIPv4Address(V4At(bytes, 0), error))
            fuzz::Check(!ForbiddenV4(V4At(bytes, 0)), "a forbidden IPv4 address is blocked", Hex(bytes));
    }

    WebUrlParts parts;
    std::string error;
    const bool valid = ValidateWebFetchUrl(text, parts, error);
    if (!valid) {
        fuzz::Check(!error.empty(), "a refused address says why");
        return 0;
    }
    CheckParts(parts, "first parse");

    const std::string composed = ComposeWebUrl(parts);
    WebUrlParts again;
    fuzz::Check(ValidateWebFetchUrl(composed, again, error), "a composed address parses again", composed);
    CheckParts(again, "second parse");
    // hostError is compared too, so a host without an ASCII form must be refused for the same
    // reason after the round trip.
    fuzz::Check(again.host == parts.host && again.asciiHost == parts.asciiHost &&
                    again.hostError == parts.hostError && again.port == parts.port &&
                    again.path == parts.path && again.extra == parts.extra && again.secure == parts.secure,
                "parse, compose, parse gives the same parts", text + "\n->\n" + composed);
    fuzz::Check(ComposeWebUrl(again) == composed, "composing is stable", composed);

    // Numeric answers only: a name that is no address fails to resolve.
    int calls = 0;
    // Counting the calls lets the checks below tell how often CheckHostAddresses resolved the
    // host.
    const WebHostResolver resolver = [&calls](const std::string& host) {
        ++calls;
        return ResolveWithGetAddrInfo(host, AI_NUMERICHOST);
    };
    const WebHostVerdict verdict = CheckHostAddresses(parts, resolver);
    if (verdict.blocked) {
        fuzz::Check(!verdict.error.empty(), "a blocked host says why");
        // A trailing blank would mean a sentence whose reason was left out.
        fuzz::Check(verdict.error.back() != ' ', "a refusal names its reason", verdict.error);
        if (parts.asciiHost.empty())
            fuzz::Check(calls == 0, "a host without an ASCII form is never resolved");
        return 0;
    }
    // A second lookup could answer differently from the one whose addresses were checked.
    fuzz::Check(calls == 1, "an allowed host was resolved once");
    fuzz::Check(!verdict.addresses.empty(), "an allowed host has addresses to connect to");
    // One forbidden address among several is enough to fail, since each entry is one the fetch may
    // connect to.
    for (const WebHostAddress& entry : verdict.addresses)
        fuzz::Check(!Forbidden(entry), "an allowed host never reaches a forbidden address",
                    parts.asciiHost + " -> " + Hex(entry.bytes));
    return 0;
}
