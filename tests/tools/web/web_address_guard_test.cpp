/*
 * Checks that the web address guard refuses URLs leading to local, private or reserved addresses,
 * and gives the sentence for the range that was hit. A URL goes through ValidateAndGuardWebUrl
 * with a table-driven resolver in place of real name lookups; ExpectGuard then compares the
 * verdict, the names asked for and the addresses let through. The tables cover range edges, IPv4
 * addresses held inside IPv6 ones and odd spellings of loopback. Later tests cover resolver
 * answers, failures and the scoped switch that admits named loopback addresses.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/web/web_address_guard.h"

namespace {

// Two uses: the start of longer messages, and, as the expected value of a case, a sign to compare
// the beginning alone, since the reason after it varies.
const std::string kResolveFailure = "Could not resolve host for webpage guardrail validation: ";
// Built from the constant above, which works because globals within one source file are
// initialised from top to bottom.
const std::string kEmptyHost = kResolveFailure + "the host name is empty after conversion";
const std::string kLocalhost = "localhost is blocked by the webpage inspector guardrail.";
const std::string kZero = "0.0.0.0/8 addresses are blocked by the webpage inspector guardrail.";
const std::string kPrivate = "private/LAN IPs are blocked by the webpage inspector guardrail.";
const std::string kLoopback = "local loopback IPs are blocked by the webpage inspector guardrail.";
const std::string kLinkLocal = "link-local IPs are blocked by the webpage inspector guardrail.";
const std::string kCgnat = "carrier-grade NAT IPs are blocked by the webpage inspector guardrail.";
const std::string kReserved = "reserved/special-purpose IPs are blocked by the webpage inspector guardrail.";
const std::string kMulticast = "multicast/reserved IPs are blocked by the webpage inspector guardrail.";
const std::string kV6Unspecified =
    "IPv6 unspecified addresses are blocked by the webpage inspector guardrail.";
const std::string kV6Localhost = "IPv6 localhost is blocked by the webpage inspector guardrail.";
const std::string kV6LinkLocal = "IPv6 link-local addresses are blocked by the webpage inspector guardrail.";
const std::string kV6SiteLocal = "IPv6 site-local addresses are blocked by the webpage inspector guardrail.";
const std::string kV6Ula =
    "IPv6 unique-local/private addresses are blocked by the webpage inspector guardrail.";
const std::string kV6Multicast = "IPv6 multicast addresses are blocked by the webpage inspector guardrail.";
const std::string kV6Documentation =
    "IPv6 documentation addresses are blocked by the webpage inspector guardrail.";
const std::string kV6Nat64Local = "local-use NAT64 addresses are blocked by the webpage inspector guardrail.";
const std::string kV6Teredo = "IPv6 Teredo addresses are blocked by the webpage inspector guardrail.";
const std::string kV6Benchmarking =
    "IPv6 benchmarking addresses are blocked by the webpage inspector guardrail.";
const std::string kV6Orchid = "IPv6 ORCHID addresses are blocked by the webpage inspector guardrail.";
const std::string kV6Discard = "IPv6 discard-only addresses are blocked by the webpage inspector guardrail.";
const std::string kAllowed = "";

WebHostAddress Address(const std::string& text) {
    WebHostAddress entry;
    entry.present = true;
    // IPv4 is tried first and fills the first four bytes in network order; IPv6 text fails there
    // and goes to the second call. Text that is neither throws, so a mistyped table entry ends the
    // test instead of passing as an address.
    if (inet_pton(AF_INET, text.c_str(), entry.bytes.data()) == 1)
        entry.family = AF_INET;
    else if (inet_pton(AF_INET6, text.c_str(), entry.bytes.data()) == 1)
        entry.family = AF_INET6;
    else
        throw std::invalid_argument(text);
    return entry;
}

uint32_t HostOrderV4(const WebHostAddress& entry) {
    return (uint32_t{entry.bytes[0]} << 24) | (uint32_t{entry.bytes[1]} << 16) |
           (uint32_t{entry.bytes[2]} << 8) | entry.bytes[3];
}

std::string AddressText(const WebHostAddress& entry) {
    // The buffer has room for the longest IPv6 text, so it serves both families, and it starts
    // zeroed, so a failed conversion gives an empty text.
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(entry.family, entry.bytes.data(), text, sizeof text);
    return text;
}

// Names come from the table; everything else goes to the real getaddrinfo
// with AI_NUMERICHOST, so glibc reads the numeric spellings and any name
// fails without a query. Records every name it is asked.
struct TableResolver {
    std::map<std::string, WebResolveAnswer> names;
    std::vector<std::string> asked;

    WebHostResolver Resolver() {
        // The lambda keeps a pointer to this object, so the table must outlive each resolver made
        // from it. Names added later are seen by resolvers already handed out.
        return [this](const std::string& host) {
            // Recorded before the lookup, so names that fail to resolve are counted as well.
            asked.push_back(host);
            auto it = names.find(host);
            if (it != names.end()) return it->second;
            return ResolveWithGetAddrInfo(host, AI_NUMERICHOST);
        };
    }
    // Keeps the addresses in the order given, which the tests on answer order rely on. Adding a
    // name again replaces its earlier answer.
    void Add(const std::string& name, const std::vector<std::string>& addresses) {
        WebResolveAnswer answer;
        for (const std::string& a : addresses) answer.entries.push_back(Address(a));
        names[name] = answer;
    }
};

struct GuardCase {
    std::string url;
    std::string expected;  // kAllowed, a range's sentence, or kResolveFailure as a prefix
};

// Checks one URL through the guard: the sentence, that the resolver was
// asked exactly the parts' ASCII host (or nothing for localhost), and that
// an allowed verdict lists only addresses the tables allow or the test
// switch admits.
void ExpectGuard(TableResolver& table, const GuardCase& c, const std::vector<std::string>& admitted = {}) {
    SCOPED_TRACE(c.url);
    // One table serves many cases, so old queries are cleared to leave those of this URL.
    table.asked.clear();
    WebUrlParts parts;
    WebHostVerdict verdict = ValidateAndGuardWebUrl(c.url, table.Resolver(), parts);
    if (c.expected == kResolveFailure) {
        EXPECT_TRUE(verdict.blocked);
        EXPECT_EQ(verdict.error.rfind(kResolveFailure, 0), 0u) << verdict.error;
    } else {
        EXPECT_EQ(verdict.blocked, !c.expected.empty());
        EXPECT_EQ(verdict.error, c.expected);
    }
    // localhost is refused by name, before the resolver has a say.
    if (c.expected == kLocalhost) {
        EXPECT_TRUE(table.asked.empty());
    } else if (!parts.asciiHost.empty()) {
        // The whole list is compared, so a second query for the same host would fail as well as a
        // wrong name.
        EXPECT_EQ(table.asked, std::vector<std::string>{parts.asciiHost});
    } else {
        EXPECT_TRUE(table.asked.empty());
    }
    if (!verdict.blocked) {
        EXPECT_FALSE(verdict.addresses.empty());
        for (const WebHostAddress& a : verdict.addresses) {
            // Addresses the test switch names are skipped, because the range checks below would
            // still call them blocked.
            if (std::find(admitted.begin(), admitted.end(), AddressText(a)) != admitted.end()) continue;
            std::string error;
            // Runs the range check again on each address let through, apart from the verdict, so
            // one left unchecked in the list would show here.
            bool blocked = a.family == AF_INET ? CheckIPv4Address(HostOrderV4(a), error)
                                               : CheckIPv6Address(a.bytes, error);
            EXPECT_FALSE(blocked) << AddressText(a) << ": " << error;
        }
    }
}

TEST(WebAddressGuard, BlocksEachRangeWithItsSentence) {
    TableResolver table;
    const std::vector<GuardCase> cases = {
        {"http://127.0.0.2/", kLoopback},
        {"http://10.1.2.3/", kPrivate},
        {"http://172.31.255.255/", kPrivate},
        {"http://192.168.0.1/", kPrivate},
        {"http://169.254.10.10/", kLinkLocal},
        {"http://100.64.0.1/", kCgnat},
        {"http://198.19.0.1/", kReserved},
        {"http://192.88.99.1/", kReserved},
        {"http://203.0.113.5/", kReserved},
        {"http://224.0.0.1/", kMulticast},
        {"http://255.255.255.255/", kMulticast},
        {"http://100.128.0.1/", kAllowed},
        {"http://172.32.0.1/", kAllowed},
        {"http://198.20.0.1/", kAllowed},
        {"http://[::1]/", kV6Localhost},
        {"http://[::ffff:10.0.0.1]/", kPrivate},
        {"http://[64:ff9b::a9fe:1]/", kLinkLocal},
        {"http://[2002:c0a8:101::1]/", kPrivate},
        {"http://[::2]/", kZero},
        {"http://[fe80::1]/", kV6LinkLocal},
        {"http://[fec0::1]/", kV6SiteLocal},
        {"http://[fd00::1]/", kV6Ula},
        {"http://[ff02::1]/", kV6Multicast},
        {"http://[2001:db8::1]/", kV6Documentation},
        {"http://[64:ff9b:1::1]/", kV6Nat64Local},
        {"http://[2002:808:808::1]/", kAllowed},
        {"http://[64:ff9b::808:808]/", kAllowed},
        {"http://[64:ff9b:0:1::a00:1]/", kAllowed},
        {"http://[2606:4700::1111]/", kAllowed},
        // Ranges the first table misses.
        {"http://[::ffff:0:a00:1]/", kPrivate},
        {"http://[::ffff:0:808:808]/", kAllowed},
        {"http://[2001::1]/", kV6Teredo},
        {"http://[2001:0:ffff::1]/", kV6Teredo},
        {"http://[2001:2::1]/", kV6Benchmarking},
        {"http://[2001:2:1::1]/", kAllowed},
        {"http://[2001:10::1]/", kV6Orchid},
        {"http://[2001:1f:ffff::1]/", kV6Orchid},
        {"http://[2001:20::1]/", kAllowed},
        {"http://[100::1]/", kV6Discard},
        {"http://[100::ffff:ffff:ffff:ffff]/", kV6Discard},
        {"http://[100:0:0:1::]/", kAllowed},
        {"http://[3fff::1]/", kV6Documentation},
        {"http://[3fff:fff:ffff::1]/", kV6Documentation},
        {"http://[3fff:1000::1]/", kAllowed},
    };
    for (const GuardCase& c : cases) ExpectGuard(table, c);
}

TEST(WebAddressGuard, RefusesHostileSpellingsOfLocalAddresses) {
    TableResolver table;
    table.Add("public.test", {"93.184.215.14"});
    // The public address comes first on purpose: a guard that looked at the first answer alone
    // would let this name through. dual6.test does the same with an IPv4-mapped loopback address.
    table.Add("dual.test", {"93.184.215.14", "192.168.1.5"});
    table.Add("dual6.test", {"2606:4700::1111", "::ffff:127.0.0.1"});
    const std::string fullWidth127 =
        "\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.\xEF\xBC\x90.\xEF\xBC\x90.\xEF\xBC\x91";
    // The literal is split after each escape because a hex escape takes in all hex digits that
    // follow; \x82 next to a 0 would become one longer escape.
    const std::string ideographic =
        "127\xE3\x80\x82"
        "0\xE3\x80\x82"
        "0\xE3\x80\x82"
        "1";
    const std::vector<GuardCase> cases = {
        {"http://2130706433/", kLoopback},
        {"http://017700000001/", kLoopback},
        {"http://0x7f000001/", kLoopback},
        {"http://0x7f.1/", kLoopback},
        {"http://127.1/", kLoopback},
        {"http://0177.0.0.1/", kLoopback},
        {"http://127.000.000.001/", kLoopback},
        {"http://0/", kZero},
        {"http://[::]/", kV6Unspecified},
        {"http://[0:0:0:0:0:0:0:1]/", kV6Localhost},
        {"http://[::ffff:7f00:1]/", kLoopback},
        {"http://[::127.0.0.1]/", kLoopback},
        {"http://[64:ff9b::7f00:1]/", kLoopback},
        {"http://[2002:7f00:1::]/", kLoopback},
        {"http://[::ffff:0:7f00:1]/", kLoopback},
        // glibc cannot read the zone "25lo"; "%lo" would give link-local.
        {"http://[fe80::1%25lo]/", kResolveFailure},
        {"http://public.test@127.0.0.1/", kLoopback},
        {"http://127.0.0.1:80@public.test/", kAllowed},
        {"http://" + fullWidth127 + "/", kLoopback},
        {"http://" + ideographic + "/", kLoopback},
        {"http://%31%32%37.0.0.1/", kResolveFailure},
        {"http://LOCALHOST./", kLocalhost},
        {"http://localhost:8080/", kLocalhost},
        {"http://[localhost]/", kLocalhost},
        {"http://"
         "\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x88\xEF\xBD\x8F\xEF\xBD\x93"
         "\xEF\xBD\x94/",
         kLocalhost},
        // A host IDNA turns into nothing is refused with that reason,
        // before any resolver is asked.
        {"hTTp://\xEF\xB8\x8E", kEmptyHost},
        {"http://\xC2\xAD/", kEmptyHost},
        {"http://\xE2\x80\x8B/", kEmptyHost},
        {"http://\xEF\xB8\x8E.example.com/", kEmptyHost},
        {"http://dual.test/", kPrivate},
        {"http://dual6.test/", kLoopback},
        {"http://Public.TEST/", kAllowed},
    };
    for (const GuardCase& c : cases) ExpectGuard(table, c);
}

TEST(WebAddressGuard, AnswersListWhatWasCheckedAndResolveFailuresGiveTheCode) {
    TableResolver table;
    table.Add("dual.test", {"93.184.215.14", "192.168.1.5", "8.8.8.8"});
    WebUrlParts parts;
    WebHostVerdict dual = ValidateAndGuardWebUrl("http://dual.test/", table.Resolver(), parts);
    ASSERT_EQ(dual.addresses.size(), 2u);
    EXPECT_EQ(AddressText(dual.addresses[1]), "192.168.1.5");

    table.Add("pair.test", {"93.184.215.14", "2606:4700::1111"});
    WebHostVerdict pair = ValidateAndGuardWebUrl("https://pair.test/", table.Resolver(), parts);
    ASSERT_FALSE(pair.blocked) << pair.error;
    // An allowed verdict keeps both families in the order of the answer.
    ASSERT_EQ(pair.addresses.size(), 2u);
    EXPECT_EQ(AddressText(pair.addresses[0]), "93.184.215.14");
    EXPECT_EQ(AddressText(pair.addresses[1]), "2606:4700::1111");

    // The name is not in the table, so it reaches getaddrinfo with AI_NUMERICHOST, which refuses
    // it with EAI_NONAME and no query. The message carries that code and its text.
    WebHostVerdict unknown = ValidateAndGuardWebUrl("http://nowhere.test/", table.Resolver(), parts);
    EXPECT_EQ(unknown.error,
              kResolveFailure + std::to_string(EAI_NONAME) + " (" + gai_strerror(EAI_NONAME) + ")");
    EXPECT_TRUE(unknown.addresses.empty());

    // A lookup that succeeds with no entries is still a failure; there is no error code to report,
    // so the message ends in 0.
    table.names["empty.test"] = WebResolveAnswer{};
    EXPECT_EQ(ValidateAndGuardWebUrl("http://empty.test/", table.Resolver(), parts).error,
              kResolveFailure + "0");

    WebResolveAnswer hollow;
    hollow.entries.push_back(Address("93.184.215.14"));
    // An entry marked as not present refuses the whole answer, even after a public address that
    // passed.
    hollow.entries.push_back(WebHostAddress{AF_INET, false, {}});
    table.names["hollow.test"] = hollow;
    EXPECT_EQ(ValidateAndGuardWebUrl("http://hollow.test/", table.Resolver(), parts).error,
              "Resolved host address was empty.");

    // Other families are skipped and are not addresses to connect to.
    WebResolveAnswer mixed;
    // This entry is present but of another family, which tells skipping apart from the missing
    // address tested above.
    mixed.entries.push_back(WebHostAddress{AF_UNIX, true, {}});
    mixed.entries.push_back(Address("93.184.215.14"));
    table.names["mixed.test"] = mixed;
    WebHostVerdict skipped = ValidateAndGuardWebUrl("http://mixed.test/", table.Resolver(), parts);
    ASSERT_FALSE(skipped.blocked) << skipped.error;
    ASSERT_EQ(skipped.addresses.size(), 1u);
    EXPECT_EQ(skipped.addresses[0].family, AF_INET);

    WebResolveAnswer onlyOther;
    // With nothing left after skipping, the result is the same as for an answer without entries.
    onlyOther.entries.push_back(WebHostAddress{AF_UNIX, true, {}});
    table.names["other.test"] = onlyOther;
    EXPECT_EQ(ValidateAndGuardWebUrl("http://other.test/", table.Resolver(), parts).error,
              kResolveFailure + "0");

    // A host IDNA cannot convert is never resolved.
    table.asked.clear();
    // The label begins and ends with a hyphen, which IDNA does not allow. The literal is split
    // because the c of the next piece is a hex digit and would be drawn into the escape.
    WebHostVerdict idna = ValidateAndGuardWebUrl(
        "http://-b\xC3\xBC"
        "cher-.test/",
        table.Resolver(), parts);
    // parts is filled in even though the URL is refused, and its hostError gives the reason shown
    // after the prefix.
    EXPECT_EQ(idna.error, kResolveFailure + parts.hostError);
    EXPECT_TRUE(table.asked.empty());

    // A URL that does not parse is refused with its own sentence.
    EXPECT_EQ(
        ValidateAndGuardWebUrl("file:///etc/passwd", table.Resolver(), parts).error.rfind("Only http://", 0),
        0u);
    EXPECT_TRUE(table.asked.empty());
}

TEST(WebAddressGuard, TheTestSwitchAdmitsOnlyTheLoopbackAddressesItNames) {
    TableResolver table;
    table.Add("loop.test", {"127.0.0.1"});
    // Run before, and again after, the switch is in force, so the same three URLs show that its
    // effect ends with its scope.
    const std::vector<GuardCase> refused = {
        {"http://127.0.0.1/", kLoopback},
        {"http://[::1]/", kV6Localhost},
        {"http://loop.test/", kLoopback},
    };
    for (const GuardCase& c : refused) ExpectGuard(table, c);
    {
        const std::vector<std::string> named = {"127.0.0.1", "::1"};
        // Holds until the end of this block. The same list goes to ExpectGuard, so the addresses
        // admitted there are those named here.
        WebGuardLoopbackAllowance admit(named);
        const std::vector<GuardCase> cases = {
            {"http://127.0.0.1:8080/", kAllowed}, {"http://[::1]:8080/", kAllowed},
            {"http://loop.test/", kAllowed},      {"http://127.0.0.2/", kLoopback},
            {"http://127.1.0.1/", kLoopback},     {"http://[::ffff:127.0.0.1]/", kLoopback},
            {"http://[::127.0.0.1]/", kLoopback}, {"http://[64:ff9b::7f00:1]/", kLoopback},
            {"http://10.0.0.1/", kPrivate},       {"http://localhost:8080/", kLocalhost},
        };
        for (const GuardCase& c : cases) {
            SCOPED_TRACE("while admitted");
            ExpectGuard(table, c, named);
        }
        // One switch may be in force at a time; a second throws even when it names an address
        // already admitted.
        EXPECT_THROW(WebGuardLoopbackAllowance second({"127.0.0.1"}), std::logic_error);
    }
    // With the block left, the loopback URLs are refused again.
    for (const GuardCase& c : refused) ExpectGuard(table, c);
    // The switch takes loopback addresses and nothing else: a private address, an IPv6 address
    // next to ::1 and a host name all throw while being constructed.
    EXPECT_THROW(WebGuardLoopbackAllowance({"10.0.0.1"}), std::logic_error);
    EXPECT_THROW(WebGuardLoopbackAllowance({"::2"}), std::logic_error);
    EXPECT_THROW(WebGuardLoopbackAllowance({"localhost"}), std::logic_error);
    // A refused construction leaves no switch behind.
    ExpectGuard(table, {"http://127.0.0.1/", kLoopback});
}

}  // namespace
