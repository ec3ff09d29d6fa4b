// The wizard's rules that need no window: base URLs, the loopback test,
// status and summary texts, connection ids, credential checks, the
// generation bookkeeping and the checklist rows.

#include <gtest/gtest.h>

#include "connections/connection_url.h"
#include "connections/model_checklist_rows.h"
#include "connections/provider_presets.h"
#include "connections/wizard_generations.h"
#include "connections/wizard_texts.h"

namespace {

using Models = std::vector<EndpointStore::ModelEntry>;

// Flattens each row to its label, with " +" appended when it is checked, so one vector comparison
// covers order, text and check marks.
std::vector<std::string> Labels(const std::vector<ChecklistRow>& rows) {
    std::vector<std::string> out;
    for (const ChecklistRow& r : rows) out.push_back(r.label.utf8_string() + (r.checked ? " +" : ""));
    return out;
}

}  // namespace

// The host comes out in lower case without user info, port, path, query or fragment, and a missing
// scheme is accepted: "a@b:1" gives "b".
TEST(ConnectionUrl, HostsPresetsAndTrailingSlashes) {
    const struct {
        const char* url;
        const char* host;
    } hosts[] = {
        {"https://API.OpenAI.com/v1", "api.openai.com"},
        {"http://user:pw@Example.test:8080/x?q#f", "example.test"},
        {"example.test/path", "example.test"},
        {"https://h?x=1", "h"},
        {"a@b:1", "b"},
        {"", ""},
    };
    for (const auto& c : hosts) EXPECT_EQ(HostOfUrl(c.url), c.host) << c.url;

    // The preset is chosen by host, so a path or a trailing slash makes no difference; a host that
    // matches no preset falls back to the custom one.
    EXPECT_EQ(ProviderIndexFromHost("https://api.openai.com/"), kPresetOpenAi);
    EXPECT_EQ(ProviderIndexFromHost("https://openrouter.ai/api/v1"), kPresetOpenRouter);
    EXPECT_EQ(ProviderIndexFromHost("http://127.0.0.1:1"), kPresetCustom);

    EXPECT_EQ(TrimTrailingSlashes("https://"), "https://");
    EXPECT_EQ(TrimTrailingSlashes("https://h///"), "https://h");
    EXPECT_EQ(TrimTrailingSlashes("http://a/"), "http://a");

    // The base's last slash goes, so "/v1" shows twice.
    EXPECT_EQ(RequestPreviewText("https://h/v1/", "/v1/chat/completions"),
              "POST https://h/v1/v1/chat/completions");
    // A path without a leading slash gets one, and an empty base shows a placeholder instead of a
    // broken address.
    EXPECT_EQ(RequestPreviewText("https://h", "chat"), "POST https://h/chat");
    EXPECT_EQ(RequestPreviewText("", "/x"), "POST <base URL + chat path>");
}

// A base URL written with /v1, as most guides do, moves the /v1 into the
// chat path: the chat request and the model list (<base>/v1/models) then
// both reach the server's /v1 once.
TEST(ConnectionUrl, AVersionOnTheBaseMovesIntoTheChatPath) {
    const struct {
        const char *base, *path;
        bool doubled;
        const char *movedBase, *movedPath;
    } cases[] = {
        {"http://127.0.0.1:8000/v1", "/v1/chat/completions", true, "http://127.0.0.1:8000",
         "/v1/chat/completions"},
        {"https://h/api/v1/", "/chat/completions", true, "https://h/api", "/v1/chat/completions"},
        {"https://h/V1", "/V1/chat/completions", true, "https://h", "/V1/chat/completions"},
        {"https://h/v1", "", true, "https://h", "/v1/chat/completions"},
        {"https://h/v1", "responses", true, "https://h", "/v1/responses"},
        {"https://h", "/v1/chat/completions", false, "https://h", "/v1/chat/completions"},
        {"https://h/v10", "/v1/chat/completions", false, "https://h/v10", "/v1/chat/completions"},
        {"https://h/api", "/v1/chat/completions", false, "https://h/api", "/v1/chat/completions"},
        {"http://v1", "/v1/chat/completions", false, "http://v1", "/v1/chat/completions"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.path);
        EXPECT_EQ(BaseUrlEndsInVersion(c.base), c.doubled);
        const BaseAndChatPath moved = MoveVersionIntoChatPath(c.base, c.path);
        EXPECT_EQ(moved.baseUrl, c.movedBase);
        EXPECT_EQ(moved.chatPath, c.movedPath);
        // After one move the base no longer ends in a version, so running the move again cannot
        // shift a second one.
        EXPECT_FALSE(BaseUrlEndsInVersion(moved.baseUrl));
    }
}

// A base needs an http or https scheme, in either case, and a host. User info, a query or a
// fragment rules it out.
TEST(ConnectionUrl, SaveableBaseUrls) {
    for (const char* good : {"https://h", "HTTPS://h/v1", "http://127.0.0.1:8080/api"})
        EXPECT_TRUE(IsSaveableBaseUrl(good)) << good;
    for (const char* bad : {"", "ftp://h", "https://user@h", "https://u:p@h", "https://h?x=1",
                            "https://h#top", "https://h/?", "https://", "h/v1", "http://[::1"})
        EXPECT_FALSE(IsSaveableBaseUrl(bad)) << bad;
}

TEST(ConnectionUrl, KeysInTheClearOnlyOverPlainHttpOffThisComputer) {
    const struct {
        const char* url;
        bool clear;
    } cases[] = {
        {"http://example.test", true},
        {"HTTP://Example.test:80/v1", true},
        {"http://10.0.0.5:8080", true},
        {"http://127.0.0.1.example.test", true},
        {"http://127.0.0.1@evil.test/", true},
        {"http://128.0.0.1", true},
        {"http://[::2]:80", true},
        {"http://localhostx", true},
        {"https://example.test", false},
        {"http://127.0.0.1:5000", false},
        {"http://127.255.3.4/", false},
        {"http://LOCALHOST:1234/v1", false},
        {"http://[::1]:8080", false},
        {"http://user@localhost/", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SendsKeyInClear(c.url), c.clear) << c.url;
    // Unlike HostOfUrl, the host for messages keeps the case the user typed, and an IPv6 address
    // keeps its brackets.
    EXPECT_EQ(HostForMessages("http://u@[fe80::1]:8080/v1"), "[fe80::1]");
    EXPECT_EQ(HostForMessages("http://Example.test:80"), "Example.test");
    EXPECT_TRUE(IsLoopbackHost("127.0.0.1"));
    // A numeric loopback address needs four parts, each at most 255.
    EXPECT_FALSE(IsLoopbackHost("127.0.0"));
    EXPECT_FALSE(IsLoopbackHost("127.0.0.256"));
}

TEST(WizardTexts, StatusLabelShowsAtMost180Characters) {
    // U+2713 takes three bytes in UTF-8, so this text is 540 bytes long and would be cut if bytes
    // were counted.
    const wxString exact(wxUniChar(0x2713), 180);  // counted in characters, not bytes
    StatusLabel shown = MakeStatusLabel(exact);
    EXPECT_EQ(shown.label, exact);
    EXPECT_FALSE(shown.needsDetails);
    // 177 + 4 = 181 characters, one over the limit. The label keeps the first 177 and adds three
    // dots, which makes exactly 180, and needsDetails reports that text was cut.
    const wxString longer = wxString('a', 177) + "bcd1";
    shown = MakeStatusLabel(longer);
    EXPECT_EQ(shown.label, wxString('a', 177) + "...");
    EXPECT_TRUE(shown.needsDetails);
}

// Letters are lowered, each run of other characters becomes one underscore, and none is left at
// either end. Non-ASCII letters count as separators too, so the "Ä" of "Ärger--X" vanishes and
// "rger_x" remains. Text with nothing usable gives an empty id, which callers must expect.
TEST(WizardTexts, SuggestedIdsAndSummaries) {
    EXPECT_EQ(SuggestConnectionId("My Provider (EU)"), "my_provider_eu");
    EXPECT_EQ(SuggestConnectionId(wxString::FromUTF8("Café 2")), "caf_2");
    EXPECT_EQ(SuggestConnectionId(wxString::FromUTF8("  ---  ")), "");
    EXPECT_EQ(SuggestConnectionId(wxString::FromUTF8("Ärger--X")), "rger_x");

    // The singular is used for exactly one model, so zero reads "0 models". In the last form the
    // numbers are checked, total and shown, in argument order.
    EXPECT_EQ(ModelSummaryText(1, 0, 1, false), "1 model configured");
    EXPECT_EQ(ModelSummaryText(0, 0, 0, false), "0 models configured");
    EXPECT_EQ(ModelSummaryText(3, 40, 12, true), "3 of 40 checked  (12 shown)");
}

// One result object is changed step by step, so each expected text also depends on fields set
// earlier; moving a step changes what the later ones see.
TEST(WizardTexts, TestOutcomes) {
    TestConnectionResult r;
    r.modelId = "m";
    r.reasoning = "low";
    r.chat.status = 401;
    r.chat.message = "HTTP 401";
    EXPECT_EQ(TestResultText(r),
              "\xE2\x9C\x97 Chat failed for m: HTTP 401 (key rejected - check the saved connection)");
    // Only the status changes here while the message still says 401. The new hint in brackets
    // therefore follows the status number, and the message is copied as it is.
    r.chat.status = 404;
    EXPECT_EQ(TestResultText(r),
              "\xE2\x9C\x97 Chat failed for m: HTTP 401 (check Base URL and Chat path under Advanced)");
    // With chat passed and toolTested still false, the skip reason is reported instead of a tool
    // result.
    r.chat.ok = true;
    r.toolSkipReason = "Allow agent tools is off";
    EXPECT_EQ(TestResultText(r),
              "\xE2\x9C\x93 m - chat passed. Tool test skipped: Allow agent tools is off.");
    // The skip reason is still set, but once toolTested is true it no longer appears.
    r.toolTested = true;
    r.tool.ok = true;
    r.tool.elapsedMs = 42;
    EXPECT_EQ(TestResultText(r),
              "\xE2\x9C\x93 m - chat and tool round trip passed (reasoning low, 42 ms). This "
              "verifies the ping test, not every agent tool.");
    // A failed tool trip still says that chat passed, and elapsedMs, still 42, is left out of the
    // text.
    r.tool.ok = false;
    r.tool.message = "no call";
    EXPECT_EQ(TestResultText(r), "Chat passed; tool round trip failed (reasoning low): no call");
}

TEST(WizardTexts, CredentialTextAndAuthHeader) {
    EXPECT_EQ(CredentialTextProblem("sk-abc", {{"X-Title", "Corvantis"}}), "");
    // The third key is built with an explicit length of 6, because a plain C string would end at
    // the NUL and the byte under test would be lost.
    for (const std::string& key :
         {std::string("sk-a\nb"), std::string("sk-a\rb"), std::string("sk-a\0b", 6)}) {
        const std::string problem = CredentialTextProblem(key, {});
        EXPECT_NE(problem.find("API key"), std::string::npos);
        EXPECT_EQ(problem.find("sk-a"), std::string::npos);  // names no value
    }
    // A line break in a header could start another header line, so names and values are both
    // checked, and NUL is refused as well. The problem text names the extra header rather than the
    // API key.
    for (const HeaderList& headers : {HeaderList{{"X-A", "v\r\nInjected: 1"}}, HeaderList{{"X-A\n", "v"}},
                                      HeaderList{{"X-A", std::string("v\0", 2)}}})
        EXPECT_NE(CredentialTextProblem("sk-abc", headers).find("extra header"), std::string::npos);

    // An empty key yields an empty pair rather than a "Bearer " with nothing after it. The flag
    // moves the key to x-api-key, where it stands without the prefix.
    EXPECT_EQ(AuthHeaderFor("", false), (std::pair<std::string, std::string>{}));
    EXPECT_EQ(AuthHeaderFor("k", false), (std::pair<std::string, std::string>{"Authorization", "Bearer k"}));
    EXPECT_EQ(AuthHeaderFor("k", true), (std::pair<std::string, std::string>{"x-api-key", "k"}));
    // An index of -1, which wxWidgets reports when nothing is selected, maps to "auto".
    EXPECT_EQ(ReasoningLevelOfChoice(-1), "auto");
    EXPECT_EQ(ReasoningLevelOfChoice(1), "none");
    EXPECT_EQ(ReasoningLevelOfChoice(4), "high");
}

// A fetch is tied to the connection generation read when it starts, and FinishFetch compares that
// number with the current one when the result arrives.
TEST(WizardGenerations, FetchResultsCountOnlyWhileTheConnectionIsUnchanged) {
    WizardGenerations g;
    g.BeginFetch();
    const int started = g.ConnectionGeneration();
    EXPECT_EQ(g.FinishFetch(started + 1), WizardGenerations::FetchVerdict::kIgnore);
    EXPECT_TRUE(g.FetchRunning());  // an unknown result leaves the running fetch alone
    // The change comes while the fetch is running: its result is stale and must not be applied,
    // yet it still ends the fetch, or FetchRunning would stay true.
    g.MarkConnectionChanged();
    EXPECT_EQ(g.FinishFetch(started), WizardGenerations::FetchVerdict::kStale);
    EXPECT_FALSE(g.FetchRunning());
    EXPECT_EQ(g.FinishFetch(started), WizardGenerations::FetchVerdict::kIgnore);  // a duplicate

    g.BeginFetch();
    g.MarkTestStale();  // a test setting is not the connection
    EXPECT_EQ(g.FinishFetch(g.ConnectionGeneration()), WizardGenerations::FetchVerdict::kApply);
}

TEST(WizardGenerations, TestResultsShowOnlyWhileTheirSettingsStand) {
    WizardGenerations g;
    // The return value tells whether there was a running test or a shown result to invalidate;
    // with neither it is false.
    EXPECT_FALSE(g.MarkTestStale());  // nothing to invalidate yet
    g.BeginTest();
    const int started = g.TestSettingsGeneration();
    EXPECT_TRUE(g.TestOwnsStatus());
    EXPECT_TRUE(g.MarkTestStale());  // running: the caller says the settings changed
    // finished and show are separate: the test has ended, so the running state clears, but its
    // settings are outdated, so its result stays hidden.
    WizardGenerations::TestVerdict v = g.FinishTest(started);
    EXPECT_TRUE(v.finished);
    EXPECT_FALSE(v.show);
    EXPECT_FALSE(g.TestRunning());
    EXPECT_FALSE(g.TestResultShown());

    g.BeginTest();
    v = g.FinishTest(g.TestSettingsGeneration());
    EXPECT_TRUE(v.finished);
    EXPECT_TRUE(v.show);
    EXPECT_TRUE(g.TestResultShown());
    // A connection change also reaches the test state, so one call covers both. The result is
    // withdrawn here, which is why the MarkTestStale below finds nothing left and returns false.
    EXPECT_TRUE(g.MarkConnectionChanged());  // a connection edit stales the shown result
    EXPECT_FALSE(g.TestResultShown());
    EXPECT_FALSE(g.MarkTestStale());
}

TEST(ModelChecklistRows, ShownThenHiddenThenCatalogueFiltered) {
    // Only the last flag is true for the rows that come out checked, and b-hidden, first in this
    // list, moves behind the three shown models.
    const Models models = {
        {"b-hidden", "B Hidden", false, false, false},
        {"openai/gpt-4o", "GPT 4o", false, false, true},     // name equals the readable one
        {"flux", "Flux Pro", true, true, true},              // image on an id that does not say so
        {"gpt-image-1", "gpt-image-1", false, false, true},  // text on an image-looking id
    };
    const std::vector<std::string> fetched = {"a-new", "b-hidden", "openai/gpt-4o", "zeta-mini"};
    // Six rows come from four models and four fetched ids, as two ids are already configured. A
    // name is added only when it differs from the one derived from the id, so "B Hidden" is not
    // repeated after "b-hidden".
    EXPECT_EQ(Labels(BuildChecklistRows(models, fetched, "")),
              (std::vector<std::string>{"openai/gpt-4o +", "flux = Flux Pro [image] (chat only) +",
                                        "gpt-image-1 [text] +", "b-hidden", "a-new", "zeta-mini"}));
    // Ids and names match in any case; a catalogue id that is configured has one row.
    EXPECT_EQ(Labels(BuildChecklistRows(models, fetched, ChecklistFilter("  PRO "))),
              (std::vector<std::string>{"flux = Flux Pro [image] (chat only) +"}));
    EXPECT_EQ(Labels(BuildChecklistRows(models, fetched, ChecklistFilter("mini"))),
              (std::vector<std::string>{"zeta-mini"}));
    EXPECT_EQ(Labels(BuildChecklistRows(models, fetched, ChecklistFilter("Zeta M"))),
              (std::vector<std::string>{"zeta-mini"}));  // by its readable name "Zeta Mini"
    // A filter without a match gives no rows at all, not a placeholder row.
    EXPECT_TRUE(BuildChecklistRows(models, fetched, "nothing").empty());
}
