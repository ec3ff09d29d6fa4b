// The guard's address tables held against Python's ipaddress over random
// addresses: inside every network Python's tables know, at their edges, in
// the embedded IPv4 forms, and anywhere.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/python_run.h"
#include "tools/web/web_address_guard.h"

namespace {

// Python draws random addresses and judges each with its ipaddress module, and the guard's verdict
// on the same address is held against that. The test passes this script a seed and a count per
// network, reads back lines of an address and a 0 or 1, and turns the address into bytes for the
// guard's IPv4 or IPv6 check. When the two disagree, Explained looks for a reason in the table for
// that direction of disagreement, and a null answer fails the test. Row order in those tables
// carries meaning, because the first network that holds the address settles the matter.
const char* kSampler = R"PY(
import ipaddress, random, sys
rng = random.Random(int(sys.argv[1]))
per_net = int(sys.argv[2])

def networks(constants, kind):
    found = []
    for value in vars(constants).values():
        items = value if isinstance(value, (list, tuple, frozenset, set)) else [value]
        for item in items:
            if isinstance(item, kind):
                found.append(item)
    return found

v4 = networks(getattr(ipaddress, '_IPv4Constants', object), ipaddress.IPv4Network)
v6 = networks(getattr(ipaddress, '_IPv6Constants', object), ipaddress.IPv6Network)
# Ranges the guard knows that this Python's tables may not.
v4 += [ipaddress.ip_network(n) for n in ('100.64.0.0/10', '192.0.0.0/24', '192.88.99.0/24')]
v6 += [ipaddress.ip_network(n) for n in (
    '64:ff9b::/96', '64:ff9b:1::/48', '2002::/16', 'fec0::/10', '3fff::/20', '2001::/32',
    '2001:2::/48', '2001:10::/28', '100::/64', '::ffff:0:0:0/96')]
v4.append(ipaddress.ip_network('0.0.0.0/0'))
v6.append(ipaddress.ip_network('::/0'))

def inside(net):
    return net[rng.randrange(net.num_addresses)]

samples = []
for net in v4 + v6:
    samples += [net.network_address, net.broadcast_address]
    top = 2 ** net.max_prefixlen - 1
    before, after = int(net.network_address) - 1, int(net.broadcast_address) + 1
    if before >= 0: samples.append(ipaddress.ip_address(before) if net.version == 4 else ipaddress.IPv6Address(before))
    if after <= top: samples.append(ipaddress.ip_address(after) if net.version == 4 else ipaddress.IPv6Address(after))
    samples += [inside(net) for _ in range(per_net)]
# IPv4 addresses from every table carried by the IPv6 forms that embed them.
for _ in range(per_net * 10):
    a = int(inside(rng.choice(v4)))
    for prefix, shift in ((0, 0), (0xffff << 32, 0), (0xffff << 48, 0), (0x64ff9b << 96, 0), (0x2002 << 112, 80)):
        samples.append(ipaddress.IPv6Address(prefix | (a << shift)))

for a in samples:
    special = (a.is_private or a.is_loopback or a.is_link_local or a.is_multicast or a.is_reserved
               or a.is_unspecified)
    print(a, 1 if special else 0)
)PY";

// An IPv4 network uses the first four bytes and leaves the other twelve zero. The prefix counts
// bits from the top of the first byte.
struct Network {
    int family;
    std::array<unsigned char, 16> bytes;
    int prefix;
};

// Turns a table row into bytes: "64:ff9b::/96" gives AF_INET6 and a prefix of 96, the colon alone
// deciding the family. The text must hold a slash, since the prefix is read from just behind it.
Network ParseNetwork(const std::string& text) {
    Network net{};
    size_t slash = text.find('/');
    std::string address = text.substr(0, slash);
    net.prefix = std::stoi(text.substr(slash + 1));
    net.family = address.find(':') == std::string::npos ? AF_INET : AF_INET6;
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void. A
    // mistyped row is still reported with its text.
    EXPECT_EQ(inet_pton(net.family, address.c_str(), net.bytes.data()), 1) << text;
    return net;
}

bool Contains(const Network& net, int family, const std::array<unsigned char, 16>& bytes) {
    if (family != net.family) return false;
    for (int bit = 0; bit < net.prefix; ++bit) {
        unsigned mask = 0x80u >> (bit % 8);
        if ((bytes[bit / 8] & mask) != (net.bytes[bit / 8] & mask)) return false;
    }
    return true;
}

uint32_t V4At(const std::array<unsigned char, 16>& b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Where the guard and Python part ways, and why; the first row holding the
// address decides, and a row without a reason excuses nothing. `embedded` >= 0: the row explains the address
// only when the IPv4 address at that byte is (embeddedBlocked) or is not refused by the guard's IPv4 table.
struct Difference {
    const char* network;
    int embedded;
    bool embeddedBlocked;
    // A null reason still ends the search. An allowed address in 2001::/32 stops at that row and
    // fails the test, where the wider 2001::/23 further down would have excused it. Narrow rows
    // must therefore stay above the wide ones.
    const char* reason;
};

// Python calls these special; the guard lets them through.
const Difference kAllowedThoughSpecial[] = {
    {"::/96", 12, false, "IPv4-compatible: judged by the IPv4 address it carries"},
    {"::ffff:0:0/96", 12, false, "IPv4-mapped: judged by the IPv4 address it carries"},
    {"::ffff:0:0:0/96", 12, false, "IPv4-translated: judged by the IPv4 address it carries"},
    // Blocked parts of wider rows below: never an excuse.
    {"2001::/32", -1, false, nullptr},
    {"2001:2::/48", -1, false, nullptr},
    {"2001:10::/28", -1, false, nullptr},
    {"100::/64", -1, false, nullptr},
    {"2001::/23", -1, false,
     "IETF protocol assignments outside Teredo, benchmarking and ORCHID are globally reachable (PCP anycast, "
     "AMT, AS112, ORCHIDv2, DRIP) or unassigned; Python 3.11 calls the whole block private"},
    // Python's reserved networks: IETF-reserved space that is not allocated,
    // so nothing routes there; the guard refuses special-purpose blocks only.
    {"::/8", -1, false, "reserved, unallocated"},
    {"100::/8", -1, false, "reserved, unallocated outside the discard-only 100::/64"},
    {"200::/7", -1, false, "reserved, unallocated"},
    {"400::/6", -1, false, "reserved, unallocated"},
    {"800::/5", -1, false, "reserved, unallocated"},
    {"1000::/4", -1, false, "reserved, unallocated"},
    {"4000::/3", -1, false, "reserved, unallocated"},
    {"6000::/3", -1, false, "reserved, unallocated"},
    {"8000::/3", -1, false, "reserved, unallocated"},
    {"a000::/3", -1, false, "reserved, unallocated"},
    {"c000::/3", -1, false, "reserved, unallocated"},
    {"e000::/4", -1, false, "reserved, unallocated"},
    {"f000::/5", -1, false, "reserved, unallocated"},
    {"f800::/6", -1, false, "reserved, unallocated"},
    {"fe00::/9", -1, false, "reserved, unallocated below link-local"},
};

// The guard refuses these; Python does not call them special.
const Difference kBlockedThoughNotSpecial[] = {
    {"100.64.0.0/10", -1, false,
     "shared address space (carrier-grade NAT); Python 3.11 does not call it private"},
    {"192.0.0.0/24", -1, false, "IETF protocol assignments; Python marks only parts of it private"},
    {"192.88.99.0/24", -1, false, "the deprecated 6to4 relay anycast block"},
    {"2002::/16", 2, true, "6to4 reaches the IPv4 host it carries"},
    {"64:ff9b::/96", 12, true, "NAT64 reaches the IPv4 host it carries"},
    {"64:ff9b:1::/48", -1, false, "local-use NAT64; newer Pythons call it private"},
    {"fec0::/10", -1, false, "deprecated site-local addresses"},
    {"3fff::/20", -1, false, "documentation; newer Pythons call it private"},
    {"2001::/32", -1, false, "Teredo tunnels to an IPv4 host"},
    {"2001:2::/48", -1, false, "benchmarking"},
    {"2001:10::/28", -1, false, "deprecated ORCHID"},
    {"100::/64", -1, false, "discard-only"},
};

// Null covers three outcomes alike: no row holds the address, the row has no reason, or the
// embedded IPv4 address does not bear the row out.
template <size_t N>
const char* Explained(const Difference (&rows)[N], int family, const std::array<unsigned char, 16>& bytes) {
    for (const Difference& d : rows) {
        if (!Contains(ParseNetwork(d.network), family, bytes)) continue;
        if (d.embedded >= 0) {
            // An embedding form is explained by its own row or not at all,
            // never by a wider row further down.
            std::string unused;
            // For 2002:a00:1:: the row's offset 2 picks bytes 0a 00 00 01, which is 10.0.0.1. The
            // 6to4 row explains the refusal only if the guard's IPv4 check refuses that address
            // too.
            bool blocked = CheckIPv4Address(V4At(bytes, static_cast<size_t>(d.embedded)), unused);
            return blocked == d.embeddedBlocked ? d.reason : nullptr;
        }
        return d.reason;
    }
    return nullptr;
}

TEST(WebAddressIpaddress, EveryAddressPythonCallsSpecialIsBlockedSaveTheListedDifferences) {
    // A new seed on each run widens what is covered over time. The trace prints it with a failure,
    // and passing the same number to the script draws the same addresses again under the same
    // Python.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("sampler seed " + std::to_string(seed));
    cvtest::PythonRun run = cvtest::RunPython(kSampler, {std::to_string(seed), "40"});
    ASSERT_EQ(run.status, 0) << run.output;

    std::istringstream lines(run.output);
    std::string text;
    int special = 0;
    size_t count = 0;
    size_t blockedCount = 0;
    // Reading stops at the end of the output or at the first pair that does not parse, so the
    // total is checked afterwards. With 40 per network the embedded forms alone give 400 draws
    // times 5 prefixes, 2000 lines, well over the floor of 1000.
    while (lines >> text >> special) {
        ++count;
        // Zeroed anew for each line, as an IPv4 address fills just four of the bytes.
        std::array<unsigned char, 16> bytes{};
        int family = text.find(':') == std::string::npos ? AF_INET : AF_INET6;
        ASSERT_EQ(inet_pton(family, text.c_str(), bytes.data()), 1) << text;
        std::string error;
        bool blocked =
            family == AF_INET ? CheckIPv4Address(V4At(bytes, 0), error) : CheckIPv6Address(bytes, error);
        if (blocked) ++blockedCount;
        // The two directions need separate tables: a reason for letting an address through says
        // nothing about why another one is refused.
        if (special && !blocked) {
            EXPECT_NE(Explained(kAllowedThoughSpecial, family, bytes), nullptr)
                << text << " is special to Python but allowed";
        }
        if (!special && blocked) {
            EXPECT_NE(Explained(kBlockedThoughNotSpecial, family, bytes), nullptr)
                << text << " is ordinary to Python but blocked: " << error;
        }
    }
    // The sampler ran and reached both sides of the tables.
    EXPECT_GT(count, 1000u);
    // Refusals must lie strictly between none and all, so that both verdicts were really compared.
    EXPECT_GT(blockedCount, 0u);
    EXPECT_LT(blockedCount, count);
}

}  // namespace
