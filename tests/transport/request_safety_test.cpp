#include "transport/request_safety.h"

#include <gtest/gtest.h>

#include "app/path_helpers.h"

TEST(RequestSafety, HeaderNamesAndValues) {
    for (const char* good : {"Authorization", "x-api-key", "HTTP-Referer", "X_Custom.1", "!#$%&'*+-.^_`|~"})
        EXPECT_TRUE(IsHttpToken(good)) << good;
    for (const char* bad : {"", "Bad Name", "X:Y", "X\r\nY", "Ä", "X(Y)", "X\"Y"})
        EXPECT_FALSE(IsHttpToken(bad)) << bad;
    EXPECT_TRUE(IsSafeHeaderValue("Bearer sk-123 with spaces\tand tabs"));
    EXPECT_FALSE(IsSafeHeaderValue("a\rb"));
    EXPECT_FALSE(IsSafeHeaderValue("a\nb"));
    EXPECT_FALSE(IsSafeHeaderValue(std::string("a\0b", 3)));
}

TEST(RequestSafety, SchemeDecidesTls) {
    for (const char* tls : {"https://h", "HTTPS://h", "hTtPs://h:443/x", "  https://h"})
        EXPECT_TRUE(UrlSchemeIsHttps(tls)) << tls;
    for (const char* plain : {"http://h", "httpx://h", "", "https", "ftp://h", "//h"})
        EXPECT_FALSE(UrlSchemeIsHttps(plain)) << plain;
}

TEST(RequestSafety, CredentialsAreRedacted) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"POST https://user:pa55@api.example.test/v1", "POST https://***@api.example.test/v1"},
        {"http://token@127.0.0.1:8080", "http://***@127.0.0.1:8080"},
        {"two: http://a:b@x/ and HTTPS://c:d@y?q=1", "two: http://***@x/ and HTTPS://***@y?q=1"},
        {"no credentials http://host/path?mail=a@b", "no credentials http://host/path?mail=a@b"},
        {"plain text with an @ sign", "plain text with an @ sign"},
        {"\"https://u:p@h\"", "\"https://***@h\""},
        {"://x@y", "://x@y"},
    };
    for (const Case& c : cases) EXPECT_EQ(RedactUrlCredentials(c.in), c.out) << c.in;
}

TEST(RequestSafety, RedactSecretReplacesEveryOccurrenceAndCapsTheLength) {
    struct Case {
        std::string text;
        std::string secret;
        std::string out;
    } cases[] = {
        {"HTTP 401 - bad key sk-1 (sk-1)", "sk-1", "HTTP 401 - bad key [redacted] ([redacted])"},
        {"sk-1sk-1", "sk-1", "[redacted][redacted]"},
        // The search resumes after the inserted text, so a secret that
        // occurs inside "[redacted]" does not loop.
        {"key e here", "e", "k[redacted]y [redacted] h[redacted]r[redacted]"},
        {"nothing to hide", "", "nothing to hide"},
    };
    for (Case& c : cases) {
        RedactSecret(c.text, c.secret);
        EXPECT_EQ(c.text, c.out);
    }

    std::string ascii(2000, 'x');
    RedactSecret(ascii, "");
    EXPECT_EQ(ascii.size(), 900u);

    // Three-byte characters: 900 is a multiple of 3, so shift by one byte
    // to make the byte cut fall inside a character.
    std::string wide = "a";
    while (wide.size() < 2000) wide += "\xE2\x82\xAC";  // the euro sign
    RedactSecret(wide, "");
    EXPECT_LE(wide.size(), 900u);
    EXPECT_EQ(wide.size(), 898u);
    EXPECT_EQ(RepairUtf8(wide), wide);
}
