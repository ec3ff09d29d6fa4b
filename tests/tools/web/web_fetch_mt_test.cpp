// The guarded fetch against loopback stand-ins over HTTP and HTTPS (a
// throwaway CA trusted through SSL_CERT_FILE). The guard's test switch
// admits 127.0.0.1 where a test talks to its own server; decision tests use
// a connector that records what it is asked to dial.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/NetException.h>

#include "tests/support/scoped_env.h"
#include "tests/support/web_site_standin.h"
#include "tests/transport/trusted_pki_test_base.h"
#include "tools/web/web_fetch.h"
#include "tools/web/web_request_registry.h"

namespace {

using cvtest::StandinReply;
using cvtest::WebSiteStandin;

// The redirect test compares the whole error with "Redirect blocked: " plus one of these texts, so
// a change of wording in the guard has to be repeated here.
const std::string kPrivate = "private/LAN IPs are blocked by the webpage inspector guardrail.";
const std::string kLoopback = "local loopback IPs are blocked by the webpage inspector guardrail.";
const std::string kLinkLocal = "link-local IPs are blocked by the webpage inspector guardrail.";
const std::string kUla =
    "IPv6 unique-local/private addresses are blocked by the webpage inspector guardrail.";
// Expected when a body passes the limit while it is being read. A length declared too large up
// front gives a different message, spelled out in the size test.
const std::string kLimit = "Download exceeded the 10 MB webpage inspector limit.";

WebHostAddress Address(const std::string& text) {
    WebHostAddress entry;
    entry.present = true;
    if (inet_pton(AF_INET, text.c_str(), entry.bytes.data()) == 1)
        entry.family = AF_INET;
    else if (inet_pton(AF_INET6, text.c_str(), entry.bytes.data()) == 1)
        entry.family = AF_INET6;
    else
        throw std::invalid_argument(text);
    return entry;
}

// Names answer from their list of answers in turn (the last one repeats);
// anything else goes to getaddrinfo with AI_NUMERICHOST, so no name leaves
// the machine. Counts the calls per name.
class ScriptedResolver {
public:
    // Each inner list is one whole answer and may hold several addresses. The outer list must not
    // be empty, because the index below is bounded by its size minus one. Scripting a name again
    // does not reset its call count.
    void Answer(const std::string& name, std::vector<std::vector<std::string>> answers) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers[name] = std::move(answers);
    }
    // A name that was never asked for reads as zero, since the map lookup creates the counter.
    int Calls(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls[name];
    }
    // The returned function keeps a pointer to this object, so the resolver has to outlive each
    // fetch that uses it. The lock is there because fetches also run on worker threads.
    WebHostResolver Resolver() {
        return [this](const std::string& host) {
            std::lock_guard<std::mutex> lock(m_mutex);
            const int n = m_calls[host]++;
            auto it = m_answers.find(host);
            if (it == m_answers.end()) return ResolveWithGetAddrInfo(host, AI_NUMERICHOST);
            WebResolveAnswer answer;
            // With two answers, call 0 takes index 0, call 1 takes index 1, and call 5 takes
            // min(5, 1) = 1, the last one again.
            for (const std::string& a : it->second[std::min<size_t>(n, it->second.size() - 1)])
                answer.entries.push_back(Address(a));
            return answer;
        };
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::vector<std::vector<std::string>>> m_answers;
    std::map<std::string, int> m_calls;
};

// Notes every address it is asked to dial; dials it only when `connect`.
class RecordingConnector {
public:
    // With false, each dial is noted and then refused, which lets a test use public addresses
    // without any traffic. With true, the first hop can really reach the local server.
    explicit RecordingConnector(bool connect) : m_connect(connect) {}
    WebConnector Connector() {
        return [this](Poco::Net::StreamSocket& socket, const Poco::Net::SocketAddress& address,
                      Poco::Timespan timeout) {
            {
                // The lock covers just the note. Holding it through the connect would make
                // Dialed() wait for a slow dial.
                std::lock_guard<std::mutex> lock(m_mutex);
                // Noted before either refusal below, so the list shows what the fetch tried, not
                // what succeeded. The port is left out.
                m_dialed.push_back(address.host().toString());
            }
            if (!m_connect) throw Poco::Net::ConnectionRefusedException("not dialed", address.toString());
            // Whatever reaches it, a test dials only this machine.
            if (!address.host().isLoopback())
                throw Poco::Net::ConnectionRefusedException("not loopback", address.toString());
            socket.connect(address, timeout);
        };
    }
    std::vector<std::string> Dialed() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_dialed;
    }

private:
    bool m_connect;
    std::mutex m_mutex;
    std::vector<std::string> m_dialed;
};

// What a test may vary in one fetch. The cancel flag is made anew for each run, and its address
// also forms the token under which the request can be aborted. The connector is borrowed; null
// passes an empty WebConnector, and the fetch then makes its own connection.
struct FetchRun {
    int64_t timeoutMs = 15000;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    RecordingConnector* connector = nullptr;
};

// The caller's order: the guard once, then the fetch with its verdict.
WebFetchResponse Fetch(const std::string& url, ScriptedResolver& resolver, const FetchRun& run = {}) {
    WebUrlParts parts;
    // Fills parts as well as the verdict. The addresses checked here are the ones the first hop
    // should dial, which is why the verdict is handed on and the name is not looked up again.
    const WebHostVerdict verdict = ValidateAndGuardWebUrl(url, resolver.Resolver(), parts);
    if (verdict.blocked) {
        WebFetchResponse refused;
        // The prefix tells a refusal by this first check from an error of the fetch itself, such
        // as "Redirect blocked: ".
        refused.error = "guard: " + verdict.error;
        return refused;
    }
    WebFetchSeams seams{resolver.Resolver(), run.connector ? run.connector->Connector() : WebConnector{}};
    return FetchWebPage(parts, verdict, run.timeoutMs, run.cancel, seams);
}

// Adds the sites and the scripted names to the base class, whose s_pki holds the certificate and
// key files for the HTTPS servers.
class WebFetchTest : public cvtest::TrustedPkiTestBase {
protected:
    std::unique_ptr<WebSiteStandin> StartSite(bool tls) {
        auto site = tls ? std::make_unique<WebSiteStandin>(s_pki->serverCert, s_pki->serverKey)
                        : std::make_unique<WebSiteStandin>();
        std::string error;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(site->Start(&error)) << error;
        return site;
    }
    // The fixture is built anew for each test, so the call counts start from zero.
    ScriptedResolver m_resolver;
};

TEST_F(WebFetchTest, EachHopResolvesOnceAndDialsOnlyCheckedAddresses) {
    // A name that rebinds to loopback after passing the check.
    m_resolver.Answer("rebind.test", {{"100.128.0.1"}, {"127.0.0.1"}});
    RecordingConnector connector(false);
    FetchRun run;
    run.connector = &connector;
    WebFetchResponse out = Fetch("http://rebind.test/", m_resolver, run);
    EXPECT_EQ(m_resolver.Calls("rebind.test"), 1);
    EXPECT_EQ(connector.Dialed(), std::vector<std::string>{"100.128.0.1"});
    EXPECT_EQ(out.error.rfind("Connecting to the server failed: ", 0), 0u) << out.error;
    // The final URL stays empty because no response came from any server.
    EXPECT_TRUE(out.finalUrl.empty());

    // Several checked addresses are dialed in the resolver's order.
    m_resolver.Answer("pair.test", {{"93.184.215.14", "2606:4700::1111"}});
    RecordingConnector both(false);
    run.connector = &both;
    Fetch("https://pair.test/", m_resolver, run);
    // Both addresses appear because the first dial was refused and the fetch went on to the next
    // one. A connector that succeeded would have hidden the second.
    EXPECT_EQ(both.Dialed(), (std::vector<std::string>{"93.184.215.14", "2606:4700::1111"}));
}

TEST_F(WebFetchTest, HostileSpellingsNeverReachADial) {
    m_resolver.Answer("public.test", {{"93.184.215.14"}});
    // One public and one private address in the same answer. The guard has to look at the whole
    // answer, not just its first entry.
    m_resolver.Answer("dual.test", {{"93.184.215.14", "192.168.1.5"}});
    m_resolver.Answer("dual6.test", {{"2606:4700::1111", "::ffff:127.0.0.1"}});
    const std::vector<std::string> urls = {
        "http://2130706433/",
        "http://017700000001/",
        "http://0x7f000001/",
        "http://0x7f.1/",
        "http://127.1/",
        "http://0177.0.0.1/",
        "http://127.000.000.001/",
        "http://0/",
        "http://[::]/",
        "http://[0:0:0:0:0:0:0:1]/",
        "http://[::ffff:7f00:1]/",
        "http://[::127.0.0.1]/",
        "http://[64:ff9b::7f00:1]/",
        "http://[2002:7f00:1::]/",
        "http://[::ffff:0:7f00:1]/",
        "http://[fe80::1%25lo]/",
        "http://public.test@127.0.0.1/",
        "http://127.0.0.1:80@public.test/",
        "http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.\xEF\xBC\x90.\xEF\xBC\x90.\xEF\xBC\x91/",
        "http://127\xE3\x80\x82"
        "0\xE3\x80\x82"
        "0\xE3\x80\x82"
        "1/",
        "http://%31%32%37.0.0.1/",
        "http://LOCALHOST./",
        "http://localhost:8080/",
        "http://[localhost]/",
        "http://dual.test/",
        "http://dual6.test/",
        "http://Public.TEST/",
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        // A fresh connector for each URL, so a dial made for one spelling cannot be mistaken for a
        // dial of the next.
        RecordingConnector connector(false);
        WebUrlParts parts;
        const WebHostVerdict verdict = ValidateAndGuardWebUrl(url, m_resolver.Resolver(), parts);
        // The fetch itself refuses a refused verdict, so a caller that
        // skipped the check still dials nothing.
        WebFetchResponse out = FetchWebPage(parts, verdict, 100, std::make_shared<std::atomic<bool>>(false),
                                            {m_resolver.Resolver(), connector.Connector()});
        // Holds on both paths: a blocked verdict carries its error, and a URL that passes the
        // guard ends in the connector's refusal.
        EXPECT_FALSE(out.error.empty());
        if (verdict.blocked) {
            EXPECT_EQ(out.error, verdict.error);
            EXPECT_TRUE(connector.Dialed().empty());
        }
        // A spelling may pass the guard, for instance when it comes down to public.test. Then a
        // dial is acceptable if it goes to that name's scripted address and nowhere else.
        for (const std::string& dialed : connector.Dialed()) EXPECT_EQ(dialed, "93.184.215.14");
    }
}

TEST_F(WebFetchTest, RedirectsToRefusedAddressesAreBlockedBeforeAnyDial) {
    WebGuardLoopbackAllowance loopback({"127.0.0.1"});
    auto site = StartSite(false);
    const std::string port = std::to_string(site->Port());
    // The same name answers 127.0.0.1 for the first hop, 10.0.0.1 for the second.
    m_resolver.Answer("flip.test", {{"127.0.0.1"}, {"10.0.0.1"}});
    struct Case {
        std::string location;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"http://10.0.0.1/", kPrivate},   {"http://169.254.169.254/latest/meta-data/", kLinkLocal},
        {"http://[fd00::1]/", kUla},      {"http://[::ffff:10.0.0.1]/", kPrivate},
        {"http://127.0.0.2/", kLoopback}, {"http://flip.test:" + port + "/next", kPrivate},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].location);
        const std::string target = "/to/" + std::to_string(i);
        site->Add(target, WebSiteStandin::Redirect(302, cases[i].location));
        // This one really connects, since the redirect has to be served before its target can be
        // judged.
        RecordingConnector connector(true);
        FetchRun run;
        run.connector = &connector;
        const std::string host = i + 1 == cases.size() ? "flip.test" : "127.0.0.1";
        WebFetchResponse out = Fetch(site->Url(target, host), m_resolver, run);
        EXPECT_EQ(out.error, "Redirect blocked: " + cases[i].message);
        // One dial, for the first hop. A second entry would mean that the redirect's target was
        // dialed before it was checked.
        EXPECT_EQ(connector.Dialed(), std::vector<std::string>{"127.0.0.1"});
        // The status is that of the redirect reply, the last response received. The final URL
        // stays empty because no page was reached.
        EXPECT_EQ(out.status, 302u);
        EXPECT_TRUE(out.finalUrl.empty());
    }
    // One lookup for the first hop and one for the redirect. A verdict reused for a known name
    // would leave this at 1 and miss the change of address.
    EXPECT_EQ(m_resolver.Calls("flip.test"), 2);
}

TEST_F(WebFetchTest, RedirectsAreFollowedByHandUpToFive) {
    WebGuardLoopbackAllowance loopback({"127.0.0.1"});
    auto site = StartSite(true);
    // A relative target without a leading slash: it replaces the last segment of /moved and gives
    // /new/place?x=1.
    site->Add("/moved", WebSiteStandin::Redirect(301, "new/place?x=1"));
    site->Add("/new/place?x=1", WebSiteStandin::Page("landed"));
    // Five hops, absolute and relative, then the page; and one more.
    for (int i = 1; i <= 6; ++i) {
        const std::string next = "/c" + std::to_string(i + 1);
        // Odd steps send a 302 with an absolute URL, even steps a 307 with a bare path. The reply
        // added here for /c6 is replaced by the page below, so the chain from /c1 has five
        // redirects: c1 to c2, and so on to c6.
        site->Add("/c" + std::to_string(i),
                  WebSiteStandin::Redirect(i % 2 ? 302 : 307, i % 2 ? site->Url(next) : next));
    }
    site->Add("/c6", WebSiteStandin::Page("fifth hop's page"));
    // Puts one more redirect in front of the chain. From /c0 the fifth redirect leads to /c5, and
    // the one that /c5 sends is the sixth.
    site->Add("/c0", WebSiteStandin::Redirect(302, "/c1"));
    // Another scheme in the Location does not leave the site. The text is joined to /dir/ as a
    // relative path and its double slash becomes one, which gives the target added on the next
    // line.
    site->Add("/dir/page", WebSiteStandin::Redirect(302, "ftp://files.example/f.txt"));
    site->Add("/dir/ftp:/files.example/f.txt", WebSiteStandin::Page("same host"));
    site->Add("/bare", WebSiteStandin::Redirect(304, ""));
    StandinReply missing = WebSiteStandin::Page("no such page", "text/plain");
    missing.status = 404;
    missing.reason = "Not Found";
    site->Add("/missing", missing);

    struct Case {
        std::string start;
        std::string error;
        uint32_t status;
        std::string finalTarget;  // empty: no final URL
        std::string body;
    };
    const std::vector<Case> cases = {
        {"/moved", "", 200, "/new/place?x=1", "landed"},
        {"/c1", "", 200, "/c6", "fifth hop's page"},
        {"/c0", "Too many redirects while fetching webpage.", 302, "", ""},
        {"/dir/page", "", 200, "/dir/ftp:/files.example/f.txt", "same host"},
        {"/bare", "HTTP redirect did not include a Location header.", 304, "", ""},
        {"/missing", "", 404, "/missing", "no such page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        WebFetchResponse out = Fetch(site->Url(c.start), m_resolver);
        EXPECT_EQ(out.error, c.error);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(out.finalUrl, c.finalTarget.empty() ? "" : site->Url(c.finalTarget));
        EXPECT_EQ(out.body, c.body);
    }
    // One resolution per hop: the refused sixth redirect is never resolved.
    EXPECT_EQ(m_resolver.Calls("127.0.0.1"), 2 + 6 + 6 + 2 + 1 + 1);
}

TEST_F(WebFetchTest, TheRequestNamesTheUrlsHostAndRawPathAndNoProxyIsUsed) {
    WebGuardLoopbackAllowance loopback({"127.0.0.1"});
    // A listener that no request should reach. All the proxy variables point to it, and its count
    // of accepted connections is the proof at the end.
    cvtest::RawLoopbackServer proxy;
    std::string error;
    ASSERT_TRUE(proxy.Start(&error)) << error;
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.Port());
    std::vector<std::unique_ptr<cvtest::ScopedEnv>> env;
    for (const char* name :
         {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        env.push_back(std::make_unique<cvtest::ScopedEnv>(name, proxyUrl));
    env.push_back(std::make_unique<cvtest::ScopedEnv>("no_proxy", nullptr));

    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        auto site = StartSite(tls);
        site->Add("/p%20q/x?a=1&b", WebSiteStandin::Page("direct", "Text/HTML;  charset=UTF-8"));
        // The fragment is for the client alone, so it must be missing from both the request target
        // and the final URL. The %20 and the valueless b have to arrive exactly as written.
        WebFetchResponse out = Fetch(site->Url("/p%20q/x?a=1&b#fragment"), m_resolver);
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(out.body, "direct");
        EXPECT_EQ(out.contentType, "Text/HTML;  charset=UTF-8");
        EXPECT_EQ(out.finalUrl, site->Url("/p%20q/x?a=1&b"));
        const std::vector<cvtest::StandinRequest> requests = site->Requests();
        // Fatal, because the checks below read requests[0]. More than one request would mean a
        // retry or a stray redirect.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].target, "/p%20q/x?a=1&b");
        EXPECT_EQ(requests[0].Header("Host"), "127.0.0.1:" + std::to_string(site->Port()));
        EXPECT_NE(requests[0].Header("User-Agent").find("(X11; Linux x86_64)"), std::string::npos);
        EXPECT_EQ(requests[0].Header("Accept-Encoding"), "gzip, deflate");
        EXPECT_EQ(requests[0].Header("Accept-Language"), "en-US,en;q=0.9");
        EXPECT_EQ(requests[0].Header("Accept").rfind("text/html, text/plain", 0), 0u);
    }
    EXPECT_EQ(proxy.Accepted(), 0);
}

TEST_F(WebFetchTest, CompressedAndChunkedBodiesAreDecodedAsTheyArrive) {
    WebGuardLoopbackAllowance loopback({"127.0.0.1"});
    const std::string text = "<html><body><p>Compressed page text.</p></body></html>\n";
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        auto site = StartSite(tls);
        // The 50 is a repeat count: the decoded body has to equal the text written 50 times, built
        // below as whole.
        site->Add("/gzip", WebSiteStandin::Encoded(cvtest::GzipBytes(text, 50), "gzip"));
        // The upper-case name checks that the coding is recognised whatever its case, here
        // together with chunked framing, so the chunks must be taken apart before the data is
        // inflated.
        site->Add("/gzip-chunked", WebSiteStandin::Encoded(cvtest::GzipBytes(text, 50), "GZIP",
                                                           StandinReply::Framing::kChunked));
        site->Add("/deflate", WebSiteStandin::Encoded(cvtest::DeflateBytes(text, 50), "deflate"));
        // Sent under the same coding name as the form above, so the decoder has to tell the two
        // apart by the data. With close framing, the end of the connection marks the end of the
        // body.
        site->Add("/raw-deflate", WebSiteStandin::Encoded(cvtest::DeflateBytes(text, 50, false), "deflate",
                                                          StandinReply::Framing::kClose));
        site->Add("/chunked", WebSiteStandin::Chunked(text, 50));
        site->Add("/identity", WebSiteStandin::Encoded(text, "identity"));
        std::string whole;
        for (int i = 0; i < 50; ++i) whole += text;
        for (const char* target : {"/gzip", "/gzip-chunked", "/deflate", "/raw-deflate", "/chunked"}) {
            SCOPED_TRACE(target);
            WebFetchResponse out = Fetch(site->Url(target), m_resolver);
            EXPECT_EQ(out.error, "");
            EXPECT_EQ(out.body, whole);
        }
        EXPECT_EQ(Fetch(site->Url("/identity"), m_resolver).body, text);

        std::string damaged = cvtest::GzipBytes(text, 50);
        // Two bytes in the middle are flipped, which leaves the header intact. Decoding therefore
        // starts normally and fails part of the way through.
        damaged[damaged.size() / 2] ^= 0x55;
        damaged[damaged.size() / 2 + 1] ^= 0x55;
        site->Add("/damaged", WebSiteStandin::Encoded(damaged, "gzip"));
        WebFetchResponse bad = Fetch(site->Url("/damaged"), m_resolver);
        // Just the prefix is compared, as the detail after it depends on where the decoder notices
        // the damage.
        EXPECT_EQ(bad.error.rfind("Decoding the compressed response failed: ", 0), 0u) << bad.error;
    }
}

TEST_F(WebFetchTest, TheSizeLimitHoldsForDeclaredChunkedAndInflatedBodies) {
    WebGuardLoopbackAllowance loopback({"127.0.0.1"});
    auto site = StartSite(false);
    // The declared length alone refuses: the one byte sent is never read.
    site->Add("/declared-20mb", WebSiteStandin::LyingLength("x", 20971520));
    const std::string block(1 << 20, 'b');
    {
        StandinReply exact = WebSiteStandin::Page(std::string());
        // The empty page is given one step that sends the 1 MB block ten times, which is 10485760
        // bytes, the limit itself. A body of just that size must still be accepted.
        exact.steps = {{block, 0, 10}};
        site->Add("/exactly-10mb", exact);
    }
    site->Add("/chunked-12mb", WebSiteStandin::Chunked(block, 12));
    site->Add("/gzip-100mb", WebSiteStandin::Encoded(cvtest::GzipBytes(block, 100), "gzip"));
    site->Add("/short", WebSiteStandin::LyingLength("0123456789", 100));
    site->Add("/long", WebSiteStandin::LyingLength("0123456789", 4));

    WebFetchResponse declared = Fetch(site->Url("/declared-20mb"), m_resolver);
    EXPECT_EQ(declared.error,
              "Response declares Content-Length 20.0 MB, which exceeds the 10 MB webpage inspector limit.");
    EXPECT_EQ(declared.body, "");
    // Status and final URL are known once the head has been read, so they are reported although
    // the body is refused.
    EXPECT_EQ(declared.status, 200u);
    EXPECT_EQ(declared.finalUrl, site->Url("/declared-20mb"));

    WebFetchResponse exact = Fetch(site->Url("/exactly-10mb"), m_resolver);
    EXPECT_EQ(exact.error, "");
    EXPECT_EQ(exact.body.size(), kWebFetchSizeLimit);

    WebFetchResponse chunked = Fetch(site->Url("/chunked-12mb"), m_resolver);
    EXPECT_EQ(chunked.error, kLimit);
    EXPECT_LE(chunked.body.size(), kWebFetchSizeLimit);

    // A 100 KB stream that inflates to 100 MB stops at the limit, holding
    // little more than the limit.
    WebFetchResponse inflated = Fetch(site->Url("/gzip-100mb"), m_resolver);
    EXPECT_EQ(inflated.error, kLimit);
    // The body is filled to the limit exactly before the fetch stops, unlike the chunked case,
    // where a smaller body is accepted too.
    EXPECT_EQ(inflated.body.size(), kWebFetchSizeLimit);
    // Checks the memory reserved, not just the bytes kept. A buffer that grew by doubling, say
    // from 8 MB to 16 MB, would fail here with the right size.
    EXPECT_LT(inflated.body.capacity(), kWebFetchSizeLimit + (1u << 20));
    EXPECT_EQ(inflated.body.find_first_not_of('b'), std::string::npos);

    // A length that lies short or long: what the length and the data allow.
    EXPECT_EQ(Fetch(site->Url("/short"), m_resolver).body, "0123456789");
    // Four bytes are declared and ten are sent; the six beyond the declared length do not become
    // part of the body.
    EXPECT_EQ(Fetch(site->Url("/long"), m_resolver).body, "0123");
}

TEST_F(WebFetchTest, ADripThatKeepsEachReadShortRunsIntoTheBudget) {
    WebGuardLoopbackAllowance loopback({"127.0.0.1"});
    auto site = StartSite(false);
    // Forty bytes, one each second, would take about 40 seconds. Each single wait is short, so a
    // time-out per read would not fire; the 3 second budget for the whole fetch has to.
    site->Add("/drip", WebSiteStandin::Drip(std::string(40, 'd'), 1000));
    FetchRun run;
    run.timeoutMs = 3000;
    WebFetchResponse out = Fetch(site->Url("/drip"), m_resolver, run);
    EXPECT_EQ(out.error,
              "Web fetch exceeded its overall time budget (12s); the server was responding too slowly.");
    EXPECT_LT(out.body.size(), 40u);
    // The head had already arrived, so the final URL is known even though the body was cut off.
    EXPECT_FALSE(out.finalUrl.empty());
}

TEST_F(WebFetchTest, StopFromAnotherThreadEndsABlockedReadThroughTheRegistry) {
    WebGuardLoopbackAllowance loopback({"127.0.0.1"});
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        auto site = StartSite(tls);
        // Counted on the server's thread and read on this one, hence atomic. It shows that the
        // reply has begun before the abort is sent.
        std::atomic<int> stepsWritten{0};
        StandinReply slow = WebSiteStandin::Page(std::string());
        // Without a declared length the client cannot tell that the first piece is not the end, so
        // it goes on reading until the connection closes.
        slow.framing = StandinReply::Framing::kClose;
        // The second piece would come after ten minutes, long past the
        // receive time-out: only the abort can end the read early.
        slow.steps = {{"first piece", 0, 1}, {"second piece", 600000, 1}};
        slow.onStepWritten = [&stepsWritten](size_t, std::chrono::steady_clock::time_point) {
            ++stepsWritten;
        };
        site->Add("/slow", slow);

        FetchRun run;
        WebFetchResponse out;
        std::thread worker([&]() { out = Fetch(site->Url("/slow"), m_resolver, run); });
        while (stepsWritten.load() == 0) std::this_thread::yield();
        // The flag goes up before the socket is shut down. When the read breaks, the fetch can
        // then see that it was cancelled and report that instead of a read error.
        run.cancel->store(true);
        // The token is made from the address of the cancel flag, which is how another thread names
        // this request. The result tells whether a request was found and shut down.
        const bool shutDown = AbortWebRequest(WebRequestToken(run.cancel.get()));
        // The worker writes out, so it may not be read before the join.
        worker.join();
        EXPECT_TRUE(shutDown);
        EXPECT_EQ(out.error, kWebFetchCancelled);
        EXPECT_EQ(stepsWritten.load(), 1);
        // A request that has ended is no longer registered. An entry left behind could let a later
        // abort act on a socket that is gone or reused.
        EXPECT_FALSE(AbortWebRequest(WebRequestToken(run.cancel.get())));
    }
}

TEST_F(WebFetchTest, AbortsRacingNormalEndsGiveTheBodyOrTheCancelText) {
    WebGuardLoopbackAllowance loopback({"127.0.0.1"});
    const std::string page = "<p>raced page</p>";
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        auto site = StartSite(tls);
        site->Add("/page", WebSiteStandin::Page(page));
        int finished = 0;
        int cancelled = 0;
        for (int i = 0; i < 150; ++i) {
            FetchRun run;
            WebFetchResponse out;
            std::thread worker([&]() { out = Fetch(site->Url("/page"), m_resolver, run); });
            const size_t before = site->Requests().size();
            // Early, while the page is on its way, or late.
            std::thread stopper([&run, &site, before, i]() {
                if (i % 3 == 1)
                    site->Server().WaitForRequests(before + 1, 10000);
                else
                    for (int spin = 0; spin < (i % 25) * (i % 3 ? 1000 : 40); ++spin)
                        std::this_thread::yield();
                run.cancel->store(true);
                // The result is ignored, because the abort may come before the request is
                // registered or after it has ended. The flag set just before covers the early
                // case.
                AbortWebRequest(WebRequestToken(run.cancel.get()));
            });
            stopper.join();
            worker.join();
            // Either outcome is right, but nothing between them: a whole page without an error, or
            // the cancel text. A read error caused by the shutdown must not show through.
            if (out.error.empty()) {
                EXPECT_EQ(out.body, page);
                ++finished;
            } else {
                EXPECT_EQ(out.error, kWebFetchCancelled);
                ++cancelled;
            }
        }
        EXPECT_EQ(finished + cancelled, 150);
    }
    // An unblocked SIGPIPE with its default action would have ended the test process already. This
    // looks for one that was blocked and left pending.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST_F(WebFetchTest, AResetGivesOneErrorAndNoSigpipe) {
    WebGuardLoopbackAllowance loopback({"127.0.0.1"});
    // Declares 100000 bytes but sends 1000, so the client is still waiting for data when the
    // connection breaks.
    cvtest::RawLoopbackServer reset(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000\r\n\r\n" +
            std::string(1000, 'r'),
        true);
    std::string error;
    ASSERT_TRUE(reset.Start(&error)) << error;
    WebFetchResponse plain = Fetch("http://127.0.0.1:" + std::to_string(reset.Port()) + "/", m_resolver);
    EXPECT_EQ(plain.error.rfind("Reading the response failed: ", 0), 0u) << plain.error;
    // At most, not exactly: a reset can discard bytes that had arrived but were not yet read.
    EXPECT_LE(plain.body.size(), 1000u);
    EXPECT_EQ(plain.status, 200u);

    // Over TLS the reset comes right after the request head; closing the
    // session afterwards writes to the dead connection.
    cvtest::OpenAiStandin::Options options;
    options.tls = true;
    options.certFile = s_pki->serverCert;
    options.keyFile = s_pki->serverKey;
    options.hangUpAfterHead = true;
    cvtest::OpenAiStandin hangUp(options);
    ASSERT_TRUE(hangUp.Start(&error)) << error;
    WebFetchResponse secure = Fetch(hangUp.BaseUrl() + "/", m_resolver);
    // The break comes before any response head, so the failure counts as one of the request, not
    // of reading the response, and the status stays 0.
    EXPECT_EQ(secure.error.rfind("HTTP request failed: ", 0), 0u) << secure.error;
    EXPECT_EQ(secure.body, "");
    EXPECT_EQ(secure.status, 0u);

    // Fetch ran on this thread, and SIGPIPE is raised on the thread that writes, so a blocked
    // signal from closing the TLS session would be pending here.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST_F(WebFetchTest, CertificateFailuresGiveOneErrorAndNoData) {
    WebGuardLoopbackAllowance loopback({"127.0.0.1"});
    struct Case {
        const char* name;
        std::string cert;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"wrong host", s_pki->wrongHostCert, s_pki->wrongHostKey},
        {"self-signed", s_pki->selfSignedCert, s_pki->selfSignedKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WebSiteStandin site(c.cert, c.key);
        std::string error;
        ASSERT_TRUE(site.Start(&error)) << error;
        // The page is there to be noticed: if the fetch went on past the bad certificate, its text
        // would turn up in the body.
        site.Add("/", WebSiteStandin::Page("secret"));
        WebFetchResponse out = Fetch(site.Url("/"), m_resolver);
        EXPECT_EQ(out.error.rfind("HTTP request failed: ", 0), 0u) << out.error;
        EXPECT_EQ(out.body, "");
        EXPECT_EQ(out.status, 0u);
        EXPECT_TRUE(out.finalUrl.empty());
        // The server saw no request, so the connection was given up during the handshake and
        // neither path nor headers were sent.
        EXPECT_TRUE(site.Requests().empty());
    }
}

}  // namespace
