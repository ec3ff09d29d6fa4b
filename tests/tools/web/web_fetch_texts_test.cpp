/*
 * Checks the web fetch tool's text helpers against tables of inputs and expected results. Parts
 * runs a page address through ValidateWebFetchUrl, and the parts it fills become the base that
 * ResolveWebUrlReference joins a reference to. The second test covers byte sizes, then follows one
 * requested time-out to its four limits and to the message that quotes the budget.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/web/web_fetch.h"

namespace {

WebUrlParts Parts(const std::string& url) {
    WebUrlParts parts;
    std::string error;
    EXPECT_TRUE(ValidateWebFetchUrl(url, parts, error)) << url << ": " << error;
    return parts;
}

TEST(WebFetchTexts, ReferencesResolveAgainstTheBase) {
    const WebUrlParts base = Parts("http://Host.example:8080/a/b/c.html?k=v#frag");
    const std::string origin = "http://Host.example:8080";
    // The base folder is /a/b/, so "../d/./e" climbs to /a/, loses the dot and ends as /a/d/e. The
    // base query stays for "#top" but gives way to "?q", and the base's own fragment appears in no
    // result.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"../d/./e?x=1#f", origin + "/a/d/e?x=1#f"},
        {"?q", origin + "/a/b/c.html?q"},
        {"#top", origin + "/a/b/c.html?k=v"},
        {"//cdn/x", "http://cdn/x"},
        {"/x/", origin + "/x/"},
        {"x/", origin + "/a/b/x/"},
        {"  d.html  ", origin + "/a/b/d.html"},
        {"../../../../z", origin + "/z"},
        {"a//b/../c", origin + "/a/b/a/c"},
        {"..", origin + "/a"},  // no final "/" unless the reference ends with one
        {"HTTPS://Elsewhere.example/P?q", "HTTPS://Elsewhere.example/P?q"},
        // Another scheme is a relative path below the page's folder.
        {"ftp://files.example/f.txt", origin + "/a/b/ftp:/files.example/f.txt"},
        {"", ""},
        {" \t ", ""},
    };
    for (const auto& [reference, expected] : cases)
        EXPECT_EQ(ResolveWebUrlReference(base, reference), expected) << reference;

    // Default ports are left out, IPv6 hosts keep their brackets.
    EXPECT_EQ(ResolveWebUrlReference(Parts("https://h.example:443/"), "/p"), "https://h.example/p");
    EXPECT_EQ(ResolveWebUrlReference(Parts("http://[2001:db8::1]/dir"), "x"), "http://[2001:db8::1]/x");
    // This base has no path, so x lands directly under the root, and 81 stays because it is not
    // the default port for http.
    EXPECT_EQ(ResolveWebUrlReference(Parts("http://[2001:db8::1]:81"), "x"), "http://[2001:db8::1]:81/x");
}

TEST(WebFetchTexts, SizesAndTimeOutsFollowTheirRules) {
    const std::vector<std::pair<uint64_t, std::string>> sizes = {
        {0, "0 B"},          {1023, "1023 B"},      {1024, "1.0 KB"},      {1536, "1.5 KB"},
        {1048576, "1.0 MB"}, {10485761, "10.0 MB"}, {20971520, "20.0 MB"},
    };
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(FormatWebByteSize(bytes), text) << bytes;

    struct Row {
        int64_t t;
        int64_t connect, send, receive, budget;
        std::string seconds;
    };
    // The first three limits are the smaller of t and a ceiling: 3000 lowers them all, 500000
    // leaves 5000, 10000 and 15000. The budget is four times t but stops at 480000. Zero and
    // negative values behave like 15000.
    const std::vector<Row> rows = {
        {15000, 5000, 10000, 15000, 60000, "(60s)"}, {3000, 3000, 3000, 3000, 12000, "(12s)"},
        {100, 100, 100, 100, 400, "(0s)"},           {0, 5000, 10000, 15000, 60000, "(60s)"},
        {-5, 5000, 10000, 15000, 60000, "(60s)"},    {500000, 5000, 10000, 15000, 480000, "(480s)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.t);
        const WebFetchTimeouts timeouts = WebFetchTimeoutsFor(row.t);
        EXPECT_EQ(timeouts.connectMs, row.connect);
        EXPECT_EQ(timeouts.sendMs, row.send);
        EXPECT_EQ(timeouts.receiveMs, row.receive);
        EXPECT_EQ(timeouts.budgetMs, row.budget);
        // The message counts whole seconds, so a budget of 400 ms reads as 0s.
        EXPECT_EQ(WebFetchBudgetMessage(timeouts), "Web fetch exceeded its overall time budget " +
                                                       row.seconds +
                                                       "; the server was responding too slowly.");
    }
}

}  // namespace
