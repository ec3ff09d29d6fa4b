#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/web/web_url.h"

namespace {

struct SplitCase {
    const char* input;
    const char* scheme;
    const char* host;
    const char* asciiHost;
    unsigned port;
    const char* path;
    const char* extra;
    bool secure;
};

TEST(WebUrl, SplitsWhatTheCheckAndTheConnectionRead) {
    const std::vector<SplitCase> cases = {
        {"  HTTPS://Example.COM/A?b=1#top \t", "HTTPS", "Example.COM", "example.com", 443, "/A", "?b=1",
         true},
        {"http://example.com", "http", "example.com", "example.com", 80, "/", "", false},
        {"http://example.com?x=1#y?z", "http", "example.com", "example.com", 80, "/", "?x=1", false},
        {"http://example.com/p#frag?not-a-query", "http", "example.com", "example.com", 80, "/p", "", false},
        {"http://example.com:/p", "http", "example.com", "example.com", 80, "/p", "", false},
        {"https://example.com:8443/p", "https", "example.com", "example.com", 8443, "/p", "", true},
        {"http://[2001:DB8::1]:8080/p", "http", "[2001:DB8::1]", "2001:db8::1", 8080, "/p", "", false},
        {"http://[fe80::1%25lo]/", "http", "[fe80::1%25lo]", "fe80::1%25lo", 80, "/", "", false},
        // The raw path and query are never percent-decoded, the host neither.
        {"http://a.test/%2e%2e/%41?%42=%43", "http", "a.test", "a.test", 80, "/%2e%2e/%41", "?%42=%43",
         false},
        {"http://%31%32%37.0.0.1/", "http", "%31%32%37.0.0.1", "%31%32%37.0.0.1", 80, "/", "", false},
        // User information is skipped up to the last '@'.
        {"http://user:pw@example.com:81/x", "http", "example.com", "example.com", 81, "/x", "", false},
        {"http://public.test@127.0.0.1/", "http", "127.0.0.1", "127.0.0.1", 80, "/", "", false},
        {"http://127.0.0.1:80@public.test/", "http", "public.test", "public.test", 80, "/", "", false},
        {"http://a@b@c.test/", "http", "c.test", "c.test", 80, "/", "", false},
        // A non-ASCII host is converted once; the parts keep both forms.
        {"http://B\xC3\xBC"
         "cher.example/",
         "http",
         "B\xC3\xBC"
         "cher.example",
         "xn--bcher-kva.example", 80, "/", "", false},
        {"http://127\xE3\x80\x82"
         "0\xE3\x80\x82"
         "0\xE3\x80\x82"
         "1/",
         "http",
         "127\xE3\x80\x82"
         "0\xE3\x80\x82"
         "0\xE3\x80\x82"
         "1",
         "127.0.0.1", 80, "/", "", false},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.input);
        WebUrlParts parts;
        std::string error;
        ASSERT_TRUE(ValidateWebFetchUrl(c.input, parts, error)) << error;
        EXPECT_EQ(parts.url, TrimWebText(c.input));
        EXPECT_EQ(parts.scheme, c.scheme);
        EXPECT_EQ(parts.host, c.host);
        EXPECT_EQ(parts.asciiHost, c.asciiHost);
        EXPECT_EQ(parts.hostError, "");
        EXPECT_EQ(parts.port, c.port);
        EXPECT_EQ(parts.path, c.path);
        EXPECT_EQ(parts.extra, c.extra);
        EXPECT_EQ(parts.secure, c.secure);
    }
}

TEST(WebUrl, RefusesWithOneSentence) {
    const std::string schemes =
        "Only http:// and https:// URLs are supported. Local files, data URLs, JavaScript URLs, and other "
        "schemes "
        "are blocked.";
    ASSERT_EQ(schemes.size(), 117u);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "web_fetch_url requires a URL."},
        {" \t\r\n ", "web_fetch_url requires a URL."},
        {"http://a.test/\nhttp://b.test/", "web_fetch_url accepts one URL only."},
        {"http://a.test/\rx", "web_fetch_url accepts one URL only."},
        {"ftp://example.com/file", schemes},
        {"file:///etc/passwd", schemes},
        {"javascript:alert(1)", schemes},
        {"httpx://example.com/", schemes},
        {"http:/example.com/", schemes},
        {"http://a\xFF.test/", "Could not convert URL to Unicode form."},
        {"http://a.test/\xC0\xAF", "Could not convert URL to Unicode form."},
        {"http://:80/", "Could not parse URL (the host is empty)."},
        {"http:///path", "Could not parse URL (the host is empty)."},
        {"http://user@/", "Could not parse URL (the host is empty)."},
        {"http://[]/", "Could not parse URL (the host is empty)."},
        {"http://[::1/", "Could not parse URL (the IPv6 host has no closing bracket)."},
        {"http://[::1]x/", "Could not parse URL (characters follow the IPv6 host)."},
        {"http://[::1 ]/", "Could not parse URL (the IPv6 host holds a character that is not allowed)."},
        {"http://a.test:99999/", "Could not parse URL (the port is not a number from 1 to 65535)."},
        {"http://a.test:0/", "Could not parse URL (the port is not a number from 1 to 65535)."},
        {"http://a.test:8x/", "Could not parse URL (the port is not a number from 1 to 65535)."},
        {"http://a.test:80:81/", "Could not parse URL (the port is not a number from 1 to 65535)."},
        {"http://a b.test/",
         "Could not parse URL (the host holds a character that is not allowed in a host name)."},
        {"http://a\\b.test/",
         "Could not parse URL (the host holds a character that is not allowed in a host name)."},
        {"http://a.test/x\ty", "Could not parse URL (the address holds a control character)."},
        {std::string("http://a.test/\0x", 16),
         "Could not parse URL (the address holds a control character)."},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        WebUrlParts parts;
        parts.host = "untouched";
        std::string error;
        EXPECT_FALSE(ValidateWebFetchUrl(input, parts, error));
        EXPECT_EQ(error, expected);
        EXPECT_EQ(parts.host, "untouched");
    }
}

TEST(WebUrl, AHostThatIdnaRefusesParsesButCarriesTheReason) {
    WebUrlParts parts;
    std::string error;
    // An ideographic space maps to an ASCII one, which no host name holds.
    ASSERT_TRUE(
        ValidateWebFetchUrl("http://a\xE3\x80\x80"
                            "b.\xC3\xBC/",
                            parts, error))
        << error;
    EXPECT_EQ(parts.asciiHost, "");
    EXPECT_EQ(parts.hostError,
              "the host's ASCII form \"a b.xn--tda\" holds a character that is not allowed in a host name");
    parts = WebUrlParts{};
    ASSERT_TRUE(
        ValidateWebFetchUrl("http://-b\xC3\xBC"
                            "cher-.test/",
                            parts, error))
        << error;
    EXPECT_EQ(parts.asciiHost, "");
    EXPECT_EQ(parts.hostError.rfind("-", 0), 0u) << parts.hostError;
    EXPECT_NE(parts.hostError.find(" ("), std::string::npos) << parts.hostError;

    // Characters IDNA maps to nothing (U+FE0E, U+00AD, U+200B) leave no
    // name, or an empty label: a failed conversion with its reason.
    for (const char* url :
         {"hTTp://\xEF\xB8\x8E", "http://\xC2\xAD/", "http://\xE2\x80\x8B/",
          "http://\xEF\xB8\x8E.example.com/", "http://a.\xE2\x80\x8B.test/", "http://\xE2\x80\x8B./"}) {
        SCOPED_TRACE(url);
        parts = WebUrlParts{};
        ASSERT_TRUE(ValidateWebFetchUrl(url, parts, error)) << error;
        EXPECT_EQ(parts.asciiHost, "");
        EXPECT_EQ(parts.hostError, "the host name is empty after conversion");
    }
    // The root's one final dot is no empty label.
    parts = WebUrlParts{};
    ASSERT_TRUE(
        ValidateWebFetchUrl("http://b\xC3\xBC\xE2\x80\x8B"
                            "cher.example./",
                            parts, error));
    EXPECT_EQ(parts.asciiHost, "xn--bcher-kva.example.");
    EXPECT_EQ(parts.hostError, "");
}

TEST(WebUrl, ComposedTextParsesBackToTheSameParts) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"HTTPS://user:secret@Example.COM:443/A?b=1#top", "https://Example.COM/A?b=1"},
        {"http://example.com", "http://example.com/"},
        {"http://example.com:8080?q", "http://example.com:8080/?q"},
        {"https://example.com:80/", "https://example.com:80/"},
        {"http://[::1]:8080/x", "http://[::1]:8080/x"},
        {"http://a.test/%7E?%20", "http://a.test/%7E?%20"},
        // A blank cannot stand in the request line, nor survive the trim of
        // the composed text: it is kept as %20.
        {"http://t/ #", "http://t/%20"},
        {"http://t/a b?c d #e", "http://t/a%20b?c%20d%20"},
    };
    for (const auto& [input, composed] : cases) {
        SCOPED_TRACE(input);
        WebUrlParts parts;
        std::string error;
        ASSERT_TRUE(ValidateWebFetchUrl(input, parts, error)) << error;
        EXPECT_EQ(ComposeWebUrl(parts), composed);
        WebUrlParts again;
        ASSERT_TRUE(ValidateWebFetchUrl(ComposeWebUrl(parts), again, error)) << error;
        EXPECT_EQ(again.host, parts.host);
        EXPECT_EQ(again.asciiHost, parts.asciiHost);
        EXPECT_EQ(again.port, parts.port);
        EXPECT_EQ(again.path, parts.path);
        EXPECT_EQ(again.extra, parts.extra);
        EXPECT_EQ(again.secure, parts.secure);
    }
    WebUrlParts bare;
    bare.scheme = "http";
    bare.host = "2001:db8::1";
    EXPECT_EQ(ComposeWebUrl(bare), "http://[2001:db8::1]/");
}

TEST(WebUrl, ErrorTextGivesTheCodeAndItsTrimmedText) {
    EXPECT_EQ(WebErrorText(0, "ignored"), "0");
    EXPECT_EQ(WebErrorText(-2, " Name or service not known\n"), "-2 (Name or service not known)");
    EXPECT_EQ(WebErrorText(5, "  "), "5");
}

}  // namespace
