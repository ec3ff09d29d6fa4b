// ProbeModelUrl against the stand-in hub: sizes from a four-byte range answer
// or Content-Length, the magic, redirects and refusals, and what each hop sends.

#include "tests/models/download_test_support.h"

namespace cvtest {
namespace {

// Adds nothing to the base fixture; a class of its own gives these tests their own suite name.
class ModelUrlProbeTest : public HubTestBase {};

// The bodies are 5000 bytes long while the range answers claim other totals, so a result of 123456
// or 77 can only have come from the Content-Range header.
TEST_F(ModelUrlProbeTest, SizeComesFromTheRangeAnswer) {
    HubFile sized = PatternFile(5000);
    sized.contentRangeTotal = "123456";
    s_hub->AddFile("/sized.gguf", sized);
    HubFile star = PatternFile(5000);
    // In HTTP a "*" in place of the total means that the length is unknown, which the probe
    // reports as -1.
    star.contentRangeTotal = "*";
    s_hub->AddFile("/star.gguf", star);
    HubFile junk = PatternFile(5000);
    junk.contentRangeTotal = "  77x";  // leading blanks allowed, trailing text ignored
    s_hub->AddFile("/junk.gguf", junk);
    HubFile whole = PatternFile(5000);
    whole.answerRanges = false;  // a server that ignores Range answers 200 with the whole file
    s_hub->AddFile("/whole.gguf", whole);
    HubFile unsized = PatternFile(5000);
    unsized.answerRanges = false;
    // With neither a range total nor a Content-Length there is nothing to take a size from. The
    // probe still succeeds, so callers must handle ok together with size -1.
    unsized.length = HubFile::Length::kAbsent;
    s_hub->AddFile("/unsized.gguf", unsized);

    const std::vector<std::pair<std::string, int64_t>> cases = {
        {"/sized.gguf", 123456}, {"/star.gguf", -1},    {"/junk.gguf", 77},
        {"/whole.gguf", 5000},   {"/unsized.gguf", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const ModelUrlProbe probe = ProbeModelUrl(s_hub->Url(c.first));
        EXPECT_TRUE(probe.ok) << probe.message;
        EXPECT_EQ(probe.size, c.second);
        EXPECT_EQ(probe.message, "");
    }
    const std::vector<StandinRequest> requests = s_hub->RequestsTo("/sized.gguf");
    // One request is enough for both the size and the magic: the range 0-3 is inclusive and so
    // covers four bytes.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("Range"), "bytes=0-3");
    EXPECT_EQ(requests[0].Header("Host"), "127.0.0.1:" + std::to_string(s_hub->Port()));
    EXPECT_EQ(requests[0].Header("User-Agent"), "Corvantis/1.0");
    EXPECT_EQ(requests[0].Header("Accept"), "*/*");
    EXPECT_TRUE(Listing().empty());  // a probe writes nothing
}

TEST_F(ModelUrlProbeTest, FailuresAndTheirTexts) {
    HubFile html;
    html.head = "<html><body>Sign in</body></html>";
    // The size is read even when the magic is wrong: this page fails with size 999, not -1.
    html.contentRangeTotal = "999";
    s_hub->AddFile("/page.gguf", html);
    // The same 403 is expected to give two texts below, depending on the host name in the link:
    // the gated text for the default host and the plain refusal for "localhost".
    s_hub->AddStatus("/gated.gguf", 403, "Forbidden");
    s_hub->AddStatus("/broken.gguf", 500, "Internal Server Error");
    s_hub->AddStatus("/gone.gguf", 404, "Not Found");
    s_hub->AddStatus("/busy.gguf", 429, "Too Many Requests");
    s_hub->AddFile("/end.gguf", PatternFile(5000));
    // Eight redirects are the most the probe follows. This chain reaches the file and reports its
    // 5000 bytes, while the one with a ninth redirect ends in an error.
    const std::string eight = s_hub->AddRedirectChain("probe8", 8, "/end.gguf");
    const std::string nine = s_hub->AddRedirectChain("probe9", 9, "/end.gguf");
    // The expected text is the one about HTTPS and not a connection error, so the scheme has to be
    // checked before connecting, on a redirect target as well as on the first link.
    s_hub->AddRedirect("/to-http", 301, "http://127.0.0.1:1/end.gguf");
    s_hub->AddRedirect("/nowhere", 302, "", false);

    struct Case {
        std::string url;
        bool ok;
        int64_t size;
        std::string message;
    };
    const std::vector<Case> cases = {
        {s_hub->Url("/page.gguf"), false, 999, kNotGgufText},
        {s_hub->Url("/gated.gguf"), false, -1, kGatedText},
        {s_hub->Url("/gated.gguf", "localhost"), false, -1, "The server refused access (HTTP 403)."},
        {s_hub->Url("/broken.gguf"), false, -1, "Server returned HTTP 500 Internal Server Error"},
        {s_hub->Url("/gone.gguf"), false, -1,
         "File not found (HTTP 404). Check the link: it should point to a single .gguf file."},
        {s_hub->Url("/busy.gguf"), false, -1,
         "The server is rate-limiting downloads (HTTP 429). Wait a few minutes and try again."},
        {eight, true, 5000, ""},
        {nine, false, -1, "Too many redirects."},
        {s_hub->Url("/to-http"), false, -1, kNonHttpsText},
        {"http://127.0.0.1:1/end.gguf", false, -1, kNonHttpsText},
        {s_hub->Url("/nowhere"), false, -1, "Redirect with no Location header."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const ModelUrlProbe probe = ProbeModelUrl(c.url);
        EXPECT_EQ(probe.ok, c.ok);
        EXPECT_EQ(probe.size, c.size);
        EXPECT_EQ(probe.message, c.message);
    }
    // The first request plus eight followed redirects make nine. The ninth answer is one more
    // redirect, and that one is refused instead of followed.
    EXPECT_EQ(s_hub->RequestsTo("/chain/probe9/").size(), 9u);
    // Every hop of the chain asked for the first four bytes only.
    for (const StandinRequest& hop : s_hub->RequestsTo("/chain/probe8/"))
        EXPECT_EQ(hop.Header("Range"), "bytes=0-3");
}

TEST_F(ModelUrlProbeTest, AnUntrustedCertificateGetsTheHint) {
    // A copy, so that the shared set stays as it is for other tests. Certificate and key are
    // replaced together because a TLS server needs the key that belongs to its certificate.
    TestPki untrusted = *s_pki;
    untrusted.serverCert = s_pki->selfSignedCert;
    untrusted.serverKey = s_pki->selfSignedKey;
    ModelHubStandin other(untrusted);
    ASSERT_TRUE(other.Start());
    other.AddFile("/m.gguf", PatternFile(100));
    const ModelUrlProbe probe = ProbeModelUrl(other.Url("/m.gguf"));
    EXPECT_FALSE(probe.ok);
    EXPECT_NE(probe.message.find("This looks like an HTTPS certificate problem."), std::string::npos)
        << probe.message;
    // The handshake fails before any HTTP is sent, so the server has no request on record.
    EXPECT_TRUE(other.RequestsTo("/m.gguf").empty());

    // A certificate for another name is refused as well, with no request sent.
    TestPki wrongName = *s_pki;
    wrongName.serverCert = s_pki->wrongHostCert;
    wrongName.serverKey = s_pki->wrongHostKey;
    ModelHubStandin misnamed(wrongName);
    ASSERT_TRUE(misnamed.Start());
    misnamed.AddFile("/m.gguf", PatternFile(100));
    const ModelUrlProbe refused = ProbeModelUrl(misnamed.Url("/m.gguf"));
    EXPECT_FALSE(refused.ok);
    // Only the word is checked here, whereas the self-signed case above also requires the full
    // hint.
    EXPECT_NE(refused.message.find("certificate"), std::string::npos) << refused.message;
    EXPECT_TRUE(misnamed.RequestsTo("/m.gguf").empty());
}

}  // namespace
}  // namespace cvtest
