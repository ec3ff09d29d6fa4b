// The update check against a stand-in update site over TLS: every manifest
// outcome, the HTTP and connection failures, redirects, the check's own
// certificate rules, and the version comparison.

#include "settings/update_checker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <wx/fileconf.h>

#include "app/app_config.h"
#include "settings/update_installer.h"
#include "tests/support/model_hub_standin.h"
#include "tests/support/temp_home.h"
#include "tests/transport/trusted_pki_test_base.h"
#include "transport/tls_setup.h"

using UpdateChecker::UpdateInfo;

namespace {

class UpdateCheckTest : public cvtest::TrustedPkiTestBase {
protected:
    static void SetUpTestSuite() {
        TrustedPkiTestBase::SetUpTestSuite();
        s_site = new cvtest::ModelHubStandin(*s_pki);
        std::string error;
        ASSERT_TRUE(s_site->Start(&error)) << error;
    }
    static void TearDownTestSuite() {
        delete s_site;
        s_site = nullptr;
        TrustedPkiTestBase::TearDownTestSuite();
    }

    // Sets the head alone; the length and cut settings that the installer tests change keep their
    // defaults here.
    static cvtest::HubFile Body(const std::string& text) {
        cvtest::HubFile file;
        file.head = text;
        return file;
    }
    // The check against the stand-in with "/version.json" serving `body`.
    static UpdateInfo CheckBody(const std::string& body, const std::string& installed = "0.1.19") {
        // Setting the same target again must replace the earlier answer; the loop over manifests
        // relies on the latest body being served.
        s_site->AddFile("/version.json", Body(body));
        // The site is handed in rather than read from the test home's setting, and the null
        // pointer means there is no stop flag to watch.
        return UpdateChecker::CheckForUpdate(installed, UpdateChecker::UpdateSiteFor(s_site->BaseUrl()),
                                             nullptr);
    }

    // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite, so tests may
    // use it but must not delete it.
    static inline cvtest::ModelHubStandin* s_site = nullptr;
    // A member, so gtest builds a new one with the fixture object of each test; a setting written
    // by one test is not meant for the next.
    cvtest::TempHome m_home;
};

const char* const kWebPageText =
    "127.0.0.1/version.json returned a web page, not JSON (is version.json deployed at the site root?).";

TEST_F(UpdateCheckTest, EachManifestGivesItsOutcome) {
    // 17 bytes long. Padding it with kMaxManifestBytes - 17 blanks gives a body of exactly the
    // cap, which still parses; one blank more is refused as too large.
    const std::string padded = R"({"version":"1.0"})";
    struct Case {
        std::string name;
        std::string body;
        bool ok;
        std::string versionOrError;  // the version when ok, else the error (a prefix when it ends in ": ")
    };
    // Leading BOM and blanks are skipped before the body is judged, so a body of nothing else
    // counts as empty and a page behind them is still recognised. An array is valid JSON but gives
    // the parse error, since the manifest must be an object. A number is accepted as the version's
    // text, while null, "" and an absent member all count as missing.
    const Case cases[] = {
        {"only a BOM", "\xEF\xBB\xBF", false, "Update manifest was empty."},
        {"empty", "", false, "Update manifest was empty."},
        {"blanks", " \t\r\n ", false, "Update manifest was empty."},
        {"blanks then a page", " \r\n\t<html><body>hi</body></html>", false, kWebPageText},
        {"BOM then a page", "\xEF\xBB\xBF<!doctype html>", false, kWebPageText},
        {"exactly the cap", padded + std::string(UpdateChecker::kMaxManifestBytes - padded.size(), ' '), true,
         "1.0"},
        {"one byte over", padded + std::string(UpdateChecker::kMaxManifestBytes + 1 - padded.size(), ' '),
         false, "Update manifest is unexpectedly large."},
        {"an array", R"([{"version":"9.9.9"}])", false, "Could not parse update manifest: "},
        {"broken JSON", R"({"version":)", false, "Could not parse update manifest: "},
        {"a number version", R"({"version":2})", true, "2"},
        {"BOM and blanks before the object", "\xEF\xBB\xBF \n" + padded, true, "1.0"},
        {"an empty version", R"({"version":"","url":"https://x"})", false,
         "Update manifest is missing a version field."},
        {"an empty object", "{}", false, "Update manifest is missing a version field."},
        {"a null version", R"({"version":null})", false, "Update manifest is missing a version field."},
    };
    for (const Case& c : cases) {
        const UpdateInfo info = CheckBody(c.body);
        EXPECT_EQ(info.ok, c.ok) << c.name << ": " << info.error;
        if (c.ok) {
            EXPECT_EQ(info.version, c.versionOrError) << c.name;
            EXPECT_EQ(info.error, "") << c.name;
        } else if (c.versionOrError.size() > 2 &&
                   c.versionOrError.substr(c.versionOrError.size() - 2) == ": ") {
            // With start position 0, rfind can match only at the beginning, so a result of 0 means
            // the error starts with the fixed text. What follows is the parser's own message,
            // which is not compared but has to be there, hence the length check.
            EXPECT_EQ(info.error.rfind(c.versionOrError, 0), 0u) << c.name << ": " << info.error;
            EXPECT_GT(info.error.size(), c.versionOrError.size()) << c.name;
        } else {
            EXPECT_EQ(info.error, c.versionOrError) << c.name;
        }
    }
}

// The members are read leniently: the boolean installer_url becomes the text "true" and the
// unknown "extra" object does no harm. With 0.1.19 installed, v0.2.0 is an update because 2 beats
// 1 in the second part.
TEST_F(UpdateCheckTest, MembersAreReadAsTextAndTheDigestLowered) {
    const UpdateInfo info = CheckBody(
        R"({"version":"v0.2.0","url":"https://127.0.0.1/dl","notes":"Faster.\nSmaller.","installer_url":true,)"
        R"("sha256":"ABCDEF0123456789abcdefXYZ","extra":{"a":1}})");
    ASSERT_TRUE(info.ok) << info.error;
    EXPECT_TRUE(info.updateAvailable);
    EXPECT_EQ(info.version, "v0.2.0");
    EXPECT_EQ(info.url, "https://127.0.0.1/dl");
    // In the raw string \n is a JSON escape, so the parser must turn it into the real line break
    // expected here.
    EXPECT_EQ(info.notes, "Faster.\nSmaller.");
    EXPECT_EQ(info.installerUrl, "true");
    // A to F are lowered but XYZ stays as it came. The check does not refuse a malformed digest;
    // DownloadInstaller does that later.
    EXPECT_EQ(info.sha256, "abcdef0123456789abcdefXYZ");

    // The installed version itself is no update; neither is an older one.
    EXPECT_FALSE(CheckBody(R"({"version":"0.1.19"})").updateAvailable);
    // Having nothing newer is a successful check, not an error, so ok and updateAvailable must be
    // looked at separately.
    EXPECT_TRUE(CheckBody(R"({"version":"0.1.19"})").ok);
    // Parts compare as numbers: 9 is below 19, though as text "9" would sort after "19".
    EXPECT_FALSE(CheckBody(R"({"version":"0.1.9"})").updateAvailable);
}

TEST_F(UpdateCheckTest, TheRequestIsOneGetWithTheCheckersUserAgent) {
    // The log is shared by the suite, so the earlier requests to this path are counted first and
    // exactly one more is expected.
    const size_t before = s_site->RequestsTo("/version.json").size();
    ASSERT_TRUE(CheckBody(R"({"version":"1"})").ok);
    const auto requests = s_site->RequestsTo("/version.json");
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().method, "GET");
    EXPECT_EQ(requests.back().Header("User-Agent"), "Corvantis-UpdateCheck");
}

TEST_F(UpdateCheckTest, StatusesAndUnreachableSitesAreNamed) {
    // The body is a web page on purpose: the status must win over the text for a page that is not
    // JSON.
    s_site->AddStatus("/version.json", 404, "Not Found", "<html>missing</html>");
    const auto site = UpdateChecker::UpdateSiteFor(s_site->BaseUrl());
    EXPECT_EQ(UpdateChecker::CheckForUpdate("0.1.19", site, nullptr).error,
              "Update manifest returned HTTP 404.");
    s_site->AddStatus("/version.json", 500, "Server Error");
    EXPECT_EQ(UpdateChecker::CheckForUpdate("0.1.19", site, nullptr).error,
              "Update manifest returned HTTP 500.");

    // Nobody listens on the home's default port.
    const UpdateInfo down = UpdateChecker::CheckForUpdate("0.1.19");
    // The call with a version alone takes its site from the test home's setting, unlike the calls
    // above that pass one.
    EXPECT_FALSE(down.ok);
    EXPECT_EQ(down.error, "Could not reach 127.0.0.1 (no connection?).");
}

TEST_F(UpdateCheckTest, AnAddressThatIsNotHttpsSendsNothing) {
    // Counts requests to every path, not just the manifest's.
    const size_t before = s_site->Requests().size();
    for (const std::string& base : {"http://127.0.0.1:" + std::to_string(s_site->Port()),
                                    "ftp://127.0.0.1:" + std::to_string(s_site->Port())}) {
        const UpdateInfo info =
            UpdateChecker::CheckForUpdate("0.1.19", UpdateChecker::UpdateSiteFor(base), nullptr);
        // "Could not connect" sets a refused scheme apart from "Could not reach", the text for a
        // connection that was tried and failed.
        EXPECT_EQ(info.error, "Could not connect to 127.0.0.1.") << base;
    }
    EXPECT_EQ(s_site->Requests().size(), before);
}

TEST_F(UpdateCheckTest, RedirectsAreFollowedFiveTimesAndOnlyToHttps) {
    s_site->AddFile("/manifest.json", Body(R"({"version":"3.0"})"));
    const auto site = UpdateChecker::UpdateSiteFor(s_site->BaseUrl());

    // "/version.json" is the first of five redirects.
    s_site->AddRedirect("/version.json", 302, s_site->AddRedirectChain("five", 4, "/manifest.json"));
    // One redirect from "/version.json" plus a chain of 4 makes 5, the most that are followed, and
    // the request after them gets the manifest.
    const UpdateInfo five = UpdateChecker::CheckForUpdate("0.1.19", site, nullptr);
    EXPECT_TRUE(five.ok) << five.error;
    EXPECT_EQ(five.version, "3.0");

    // A sixth is not followed: the fifth chain hop (a 307) ends it.
    s_site->AddRedirect("/version.json", 302, s_site->AddRedirectChain("six", 5, "/manifest.json"));
    // Taken after the first check has already fetched the manifest; an unchanged count then shows
    // that 1 + 5 redirects stop short of the target.
    const size_t before = s_site->RequestsTo("/manifest.json").size();
    EXPECT_EQ(UpdateChecker::CheckForUpdate("0.1.19", site, nullptr).error,
              "Update manifest returned HTTP 308.");
    EXPECT_EQ(s_site->RequestsTo("/manifest.json").size(), before);

    s_site->AddRedirect("/version.json", 301,
                        "http://127.0.0.1:" + std::to_string(s_site->Port()) + "/manifest.json");
    EXPECT_EQ(UpdateChecker::CheckForUpdate("0.1.19", site, nullptr).error,
              "Update manifest returned HTTP 301.");
}

// The check verifies whatever the rest of the program was told: an
// untrusted or misnamed certificate fails on loopback too, also after the
// process-wide context was set up without verification.
TEST_F(UpdateCheckTest, CertificatesAreAlwaysVerified) {
    ::setenv("CORVANTIS_INSECURE_TLS", "1", 1);
    // The variable has to be set before this call, which sets up the process-wide context.
    EnsureTlsInitialized();
    // Guards the premise: if the process-wide context still verified, the failures below would say
    // nothing about the check's own rules.
    ASSERT_FALSE(IsTlsVerifying());
    for (cvtest::HubCertificate certificate :
         {cvtest::HubCertificate::kSelfSigned, cvtest::HubCertificate::kWrongHost}) {
        cvtest::ModelHubStandin other(*s_pki, 60000, certificate);
        ASSERT_TRUE(other.Start());
        // A version above the installed one, so an accepted certificate would show up as a
        // successful check.
        other.AddFile("/version.json", Body(R"({"version":"9.9.9"})"));
        const UpdateInfo info =
            UpdateChecker::CheckForUpdate("0.1.19", UpdateChecker::UpdateSiteFor(other.BaseUrl()), nullptr);
        EXPECT_FALSE(info.ok);
        // A failed certificate gives the same text as a closed port; the caller cannot tell the
        // two apart by the message.
        EXPECT_EQ(info.error, "Could not reach 127.0.0.1 (no connection?).");
    }
    // The trusted site still answers.
    EXPECT_TRUE(CheckBody(R"({"version":"1"})").ok);
    ::unsetenv("CORVANTIS_INSECURE_TLS");
}

// The flag is up before the call, and a good manifest is waiting, so a check that ignored the flag
// would succeed. The stopped output tells this ending from a failure, as ok is false in both.
TEST_F(UpdateCheckTest, ARaisedStopEndsTheCheckBeforeItAsks) {
    const std::atomic<bool> stop{true};
    bool stopped = false;
    const size_t before = s_site->Requests().size();
    s_site->AddFile("/version.json", Body(R"({"version":"9"})"));
    const UpdateInfo info = UpdateChecker::CheckForUpdate(
        "0.1.19", UpdateChecker::UpdateSiteFor(s_site->BaseUrl()), &stop, &stopped);
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(info.ok);
    EXPECT_EQ(s_site->Requests().size(), before);
}

TEST_F(UpdateCheckTest, TheSiteComesFromTheSetting) {
    // The test home's own default: a closed loopback port.
    EXPECT_EQ(UpdateChecker::CurrentUpdateSite().baseUrl, cvtest::kClosedUpdateBaseUrl);
    {
        // The block ends the config object's life after the flush, so the setting is written out
        // before CurrentUpdateSite reads it.
        auto config = OpenConfig();
        config->Write("UpdateBaseUrl", wxString::FromUTF8(s_site->BaseUrl("localhost") + "//"));
        config->Flush();
    }
    const UpdateChecker::UpdateSite site = UpdateChecker::CurrentUpdateSite();
    EXPECT_EQ(site.host, "localhost");
    EXPECT_TRUE(site.https);
    EXPECT_EQ(UpdateChecker::MakerSiteUrl(), s_site->BaseUrl("localhost") + "/");
    s_site->AddFile("/version.json", Body(R"({"version":"5"})"));
    EXPECT_EQ(UpdateChecker::CheckForUpdate("0.1.19").version, "5");

    // Without the setting, the maker's own https address.
    {
        auto config = OpenConfig();
        config->DeleteEntry("UpdateBaseUrl");
        config->Flush();
    }
    // The fallback address is inspected but not asked, so the test sends nothing beyond the
    // loopback.
    EXPECT_TRUE(UpdateChecker::CurrentUpdateSite().https);
    EXPECT_NE(UpdateChecker::CurrentUpdateSite().host, "127.0.0.1");
}

TEST(UpdateVersions, ParseVersionExamples) {
    // Text from a '-' or '+' on is cut before the dots are split, or "1.4.0-rc.2" would gain a
    // fourth part. Inside a part non-digits drop out, so "2a5" becomes "25"; an empty part becomes
    // "0" and leading zeros go. Parts stay strings because 99999999999999999999 does not fit in 64
    // bits.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"1.2.3", {"1", "2", "3"}},
        {"", {"0"}},
        {"1..2", {"1", "0", "2"}},
        {"3.", {"3", "0"}},
        {"1.2a5", {"1", "25"}},
        {"1.4.0-rc.2", {"1", "4", "0"}},
        {"v2.0+build.7", {"2", "0"}},
        {"V10", {"10"}},
        {"007.00", {"7", "0"}},
        {"2147483648.99999999999999999999", {"2147483648", "99999999999999999999"}},
    };
    for (const auto& [text, parts] : cases) EXPECT_EQ(UpdateChecker::ParseVersion(text), parts) << text;
}

TEST(UpdateVersions, IsNewerVersionExamples) {
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    // Absent parts count as zero, so v1.2 equals 1.2.0, and 1.0002 equals 1.2. With equal numbers,
    // a plain candidate beats a current version whose suffix contains a '-', even behind a '+';
    // two pre-releases such as rc2 and rc1 are not ranked.
    const Case cases[] = {
        {"1.2.3", "1.2.3-beta", true},
        {"1.2.3-beta", "1.2.3", false},
        {"1.2.3-rc2", "1.2.3-rc1", false},
        {"v1.2", "1.2.0", false},
        {"1.10", "1.9", true},
        {"1.9", "1.10", false},
        {"1.2.3", "", true},
        {"0", "", false},
        {"1.2.3+build-7", "1.2.3", false},
        {"1.2.3", "1.2.3+build-7", true},
        {"0.1.19", "0.1.19", false},
        {"v9.9.9", "0.1.19", true},
        // Parts longer than an int compare as the numbers they are.
        {"2147483648", "1", true},
        {"1", "2147483648", false},
        {"", "2222222222", false},
        {"2222222222", "", true},
        {"1.99999999999999999999", "1.99999999999999999998", true},
        {"1.0002", "1.2", false},
        {"1.10", "1.009", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateChecker::IsNewerVersion(c.candidate, c.current), c.newer)
            << c.candidate << " against " << c.current;
}

TEST(UpdateInstallerUrls, OnlyHttpsOnTheSitesHostsIsAllowed) {
    const std::string storage = UpdateInstaller::kInstallerStorageHost;
    struct Case {
        std::string url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://example.org/setup.bin", true},
        {"HTTPS://EXAMPLE.ORG:8443/a/b?c=d#e", true},
        {"https://www.example.org/x", true},
        {"https://user@" + storage + "/releases/setup.bin", true},
        {"http://example.org/setup.bin", false},
        {"ftp://example.org/setup.bin", false},
        {"https://evil-example.org/", false},
        {"https://example.org.evil.net/", false},
        {"https://sub.example.org/", false},
        {"https://www.www.example.org/", false},
        {"not a url", false},
        {"https://", false},
        {"", false},
        {"https://[::1/", false},
    };
    // The site's host is passed with a capital so that both sides of the comparison have to ignore
    // case.
    for (const Case& c : cases)
        EXPECT_EQ(UpdateInstaller::IsAllowedInstallerUrl(c.url, "Example.org"), c.allowed) << c.url;
}

}  // namespace
