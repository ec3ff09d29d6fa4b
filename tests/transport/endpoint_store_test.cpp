/*
 * Checks how chat connections are kept in endpoints.json and turned into the target of a request.
 * The tests of the file start with a TempHome, so they begin without one, and go through Load and
 * Save. The tests of resolution fill m_endpoints directly and call ResolveRequest, which takes
 * keys from a SecretsStore and yields either a filled ChatTarget or an error sentence.
 * ChooseChatPath, which picks the request path, is also tested alone at the end.
 */
#include "transport/endpoint_store.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/temp_home.h"
#include "transport/secrets_store.h"

using namespace cvtest;

namespace {

// Uses the id as secretProvider too, so a key stored under the id is found without further setup.
// The display name differs from the id ("Conn c" for "c"), which lets a test tell which of the two
// an error sentence shows. Fields not set here keep their defaults, among them an authentication
// scheme that needs a key.
EndpointStore::Endpoint MakeEndpoint(const std::string& id, const std::string& baseUrl,
                                     const std::string& chatPath = "/v1/chat/completions") {
    EndpointStore::Endpoint e;
    e.id = id;
    e.displayName = "Conn " + id;
    e.baseUrl = baseUrl;
    e.chatPath = chatPath;
    e.secretProvider = id;
    return e;
}

}  // namespace

// A missing file and a zero-byte file both give the one built-in connection. A valid object
// without a list gives none at all, so an empty list can be told apart from a first start.
TEST(EndpointStore, MissingEmptyAndObjectOnlyFiles) {
    TempHome home;
    EndpointStore store;
    ASSERT_TRUE(store.Load());
    ASSERT_EQ(store.m_endpoints.size(), 1u);
    const auto& builtIn = store.m_endpoints[0];
    EXPECT_EQ(builtIn.id, "openrouter");
    EXPECT_EQ(builtIn.displayName, "OpenRouter");
    // rfind with position 0 can match only at the start, so this is a prefix test. The next line
    // checks the end, which also rules out a trailing slash.
    EXPECT_EQ(builtIn.baseUrl.rfind("https://", 0), 0u);
    EXPECT_EQ(builtIn.baseUrl.substr(builtIn.baseUrl.size() - 4), "/api");
    ASSERT_EQ(builtIn.extraHeaders.size(), 2u);
    EXPECT_EQ(builtIn.extraHeaders[0].first, "HTTP-Referer");
    EXPECT_EQ(builtIn.extraHeaders[1], std::make_pair(std::string("X-Title"), std::string("Corvantis")));
    ASSERT_EQ(builtIn.models.size(), 2u);
    EXPECT_EQ(builtIn.models[0].id, "anthropic/claude-sonnet-4.6");
    EXPECT_EQ(builtIn.models[1].displayName, "GPT-4o mini");
    EXPECT_FALSE(Exists(EndpointStore::FilePath()));  // not written until a save

    WriteFile(EndpointStore::FilePath(), "");
    // Zero bytes are not valid JSON, yet Load must succeed here and not report a syntax error.
    ASSERT_TRUE(store.Load());
    EXPECT_EQ(store.m_endpoints.size(), 1u);
    WriteFile(EndpointStore::FilePath(), "{}");
    ASSERT_TRUE(store.Load());
    // Load replaces the list: the built-in entry from the call before is gone.
    EXPECT_TRUE(store.m_endpoints.empty());
}

TEST(EndpointStore, WritesInFileOrderAndReadsBack) {
    TempHome home;
    EndpointStore store;
    store.m_endpoints.clear();
    EndpointStore::Endpoint plain = MakeEndpoint("local", "http://127.0.0.1:9000");
    plain.authScheme = EndpointStore::AuthScheme::None;
    // The three flags are imageOutput, noTools and showInPicker, in that order. These are the
    // default values, which matters for what gets written below.
    plain.models = {{"m1", "Model One", false, false, true}};
    EndpointStore::Endpoint rich = MakeEndpoint("rich", "https://api.example.test");
    rich.authScheme = EndpointStore::AuthScheme::XApiKey;
    rich.protocol = kToolProtocolXml;
    rich.reasoningDialect = "template";
    // The headers are out of name order and one has no name. Saving drops the nameless one, and
    // the rest come back sorted.
    rich.extraHeaders = {{"X-Title", "T"}, {"", "dropped"}, {"HTTP-Referer", "R"}};
    rich.models = {{"img", "Img", true, true, false}};
    store.m_endpoints = {plain, rich};
    ASSERT_TRUE(store.Save());

    const std::string text = ReadFile(EndpointStore::FilePath());
    // The keys as they must follow one another in the text, through the first connection.
    const char* order[] = {"\"version\"",
                           "\"endpoints\"",
                           "\"id\": \"local\"",
                           "\"display_name\"",
                           "\"base_url\"",
                           "\"chat_path\"",
                           "\"auth_scheme\": \"none\"",
                           "\"secret_provider\"",
                           "\"secret_key\"",
                           "\"protocol\": \"native\"",
                           "\"models\""};
    size_t at = 0;
    for (const char* key : order) {
        // Each search begins at the previous hit, so a key that stands too early in the file isn't
        // found and the test fails.
        const size_t found = text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << "\n" << text;
        at = found;
    }
    // Cuts the text before the second connection, so that the absence checks see only the first.
    // Without the cut, the fields of "rich" would make them fail.
    const std::string localPart = text.substr(0, text.find("\"rich\""));
    EXPECT_EQ(localPart.find("reasoning_dialect"), std::string::npos);
    EXPECT_EQ(localPart.find("extra_headers"), std::string::npos);
    EXPECT_EQ(localPart.find("show_in_picker"), std::string::npos);  // defaults carry only id and name
    EXPECT_NE(text.find("\"show_in_picker\": false"), std::string::npos);
    EXPECT_NE(text.find("\"auth_scheme\": \"x-api-key\""), std::string::npos);
    EXPECT_NE(text.find("\"protocol\": \"xml\""), std::string::npos);
    // The value of the nameless header serves as its trace: if the word is missing, the header
    // wasn't written.
    EXPECT_EQ(text.find("dropped"), std::string::npos);

    // A second store has nothing in memory from the first, so what it holds can only come from the
    // file.
    EndpointStore reloaded;
    ASSERT_TRUE(reloaded.Load());
    ASSERT_EQ(reloaded.m_endpoints.size(), 2u);
    const auto& a = reloaded.m_endpoints[0];
    EXPECT_EQ(a.id, "local");
    EXPECT_EQ(a.authScheme, EndpointStore::AuthScheme::None);
    EXPECT_EQ(a.protocol, kToolProtocolNative);
    EXPECT_TRUE(a.extraHeaders.empty());
    // A field left out on saving must read back as its default.
    EXPECT_EQ(a.reasoningDialect, "");
    const auto& b = reloaded.m_endpoints[1];
    EXPECT_EQ(b.protocol, kToolProtocolXml);
    EXPECT_EQ(b.reasoningDialect, "template");
    // X-Title went in first but comes back second.
    std::vector<std::pair<std::string, std::string>> sorted = {{"HTTP-Referer", "R"}, {"X-Title", "T"}};
    EXPECT_EQ(b.extraHeaders, sorted);
    ASSERT_EQ(b.models.size(), 1u);
    EXPECT_TRUE(b.models[0].imageOutput);
    EXPECT_TRUE(b.models[0].noTools);
    EXPECT_FALSE(b.models[0].showInPicker);
}

TEST(EndpointStore, ReadingDefaultsAndConversions) {
    TempHome home;
    // One file with many odd but tolerated values: wrong types, missing ids and unusual letter
    // case. None of them may make Load fail.
    WriteFile(EndpointStore::FilePath(), R"({"endpoints":[
        {"id":"a","auth_scheme":"Bearer","protocol":"XML","secret_key":7,
         "extra_headers":{"X-Null":null,"X-Num":5},
         "models":[{"id":"m1"},{"display_name":"no id"},{"id":""},"text",
                   {"id":"f1","image_output":"yes","no_tools":0,"show_in_picker":"FALSE"},
                   {"id":"f2","image_output":2,"no_tools":"0","show_in_picker":[1]}]},
        {"display_name":"skipped: no id"},
        {"id":"b","extra_headers":"ignored","models":"ignored","unknown":true}]})");
    EndpointStore store;
    ASSERT_TRUE(store.Load()) << store.m_loadError;
    // Of three entries, the one without an id is skipped and its neighbours stay.
    ASSERT_EQ(store.m_endpoints.size(), 2u);
    const auto& a = store.m_endpoints[0];
    // A missing display name and a missing secret provider both fall back to the id, and the
    // numeric secret key 7 is read as text.
    EXPECT_EQ(a.displayName, "a");
    EXPECT_EQ(a.secretProvider, "a");
    EXPECT_EQ(a.secretKey, "7");
    EXPECT_EQ(a.chatPath, "/v1/chat/completions");
    EXPECT_EQ(a.authScheme, EndpointStore::AuthScheme::Bearer);
    EXPECT_EQ(a.protocol, kToolProtocolNative);  // only exactly "xml" means xml
    // The header with a null value is dropped, while the number 5 turns into a string.
    std::vector<std::pair<std::string, std::string>> headers = {{"X-Num", "5"}};
    EXPECT_EQ(a.extraHeaders, headers);
    // Six entries are listed. The ones with no id, with an empty id and with plain text in place
    // of an object are dropped, which leaves m1, f1 and f2.
    ASSERT_EQ(a.models.size(), 3u);
    EXPECT_EQ(a.models[0].displayName, "m1");
    // Flags accept more than booleans: "yes" and 2 count as true, while 0, "0" and "FALSE" count
    // as false.
    EXPECT_TRUE(a.models[1].imageOutput);
    EXPECT_FALSE(a.models[1].noTools);
    EXPECT_FALSE(a.models[1].showInPicker);
    EXPECT_TRUE(a.models[2].imageOutput);
    EXPECT_FALSE(a.models[2].noTools);
    EXPECT_TRUE(a.models[2].showInPicker);  // unconvertible keeps the default
    // Text in place of the headers or the models gives an empty collection. A wrong type for the
    // outer "endpoints" list is stricter and fails the whole load.
    EXPECT_TRUE(store.m_endpoints[1].extraHeaders.empty());
    EXPECT_TRUE(store.m_endpoints[1].models.empty());
}

// Each case pairs the content of a file with the sentence Load must leave in m_loadError. A null
// differs by place: as a base_url or a whole entry it fails the load, while a null header value is
// merely dropped.
TEST(EndpointStore, LoadFailures) {
    struct Case {
        std::string content;
        std::string sentence;
    } cases[] = {
        {"[]", "endpoints.json is not a JSON object"},
        {"{\"endpoints\":", "endpoints.json could not be parsed (JSON syntax error)"},
        {"{\"endpoints\":{}}", "endpoints.json has a malformed \"endpoints\" list"},
        {"{\"endpoints\":[{\"id\":\"ok\"},3]}", "endpoints.json has a malformed connection entry"},
        {"{\"endpoints\":[{\"id\":\"ok\",\"base_url\":null}]}",
         "endpoints.json could not be parsed (null value)"},
        {"{\"endpoints\":[null]}", "endpoints.json could not be parsed (null value)"},
    };
    for (const Case& c : cases) {
        // A new home for each case keeps the file and backup of one case away from the next.
        TempHome home;
        WriteFile(EndpointStore::FilePath(), c.content);
        EndpointStore store;
        EXPECT_FALSE(store.Load()) << c.content;
        EXPECT_TRUE(store.m_loadFailed);
        EXPECT_EQ(store.m_loadError, c.sentence);
        // Loading is all or nothing. In the case with {"id":"ok"} followed by 3, the good entry is
        // discarded too and the built-in connection takes its place.
        ASSERT_EQ(store.m_endpoints.size(), 1u);
        EXPECT_EQ(store.m_endpoints[0].id, "openrouter");
        // The backup holds the exact content, so the user's text can still be recovered.
        EXPECT_EQ(ReadFile(store.m_backupPath), c.content);
        EXPECT_NE(store.m_backupPath.find("endpoints.json.unreadable-"), std::string::npos);
        // After a failed load Save refuses. Otherwise the built-in fallback would overwrite the
        // file that couldn't be read.
        EXPECT_FALSE(store.Save());
        EXPECT_EQ(ReadFile(EndpointStore::FilePath()), c.content);
    }
}

TEST(EndpointStore, FindUpsertRemoveWithDuplicateIds) {
    EndpointStore store;
    // Two entries share the id "x", to show which one each operation touches. The work is all in
    // memory, so no TempHome is needed.
    store.m_endpoints = {MakeEndpoint("x", "http://1"), MakeEndpoint("y", "http://2"),
                         MakeEndpoint("x", "http://3")};
    // The first match wins, and an unknown id gives a null pointer.
    EXPECT_EQ(store.Find("x")->baseUrl, "http://1");
    EXPECT_EQ(store.Find("z"), nullptr);
    store.Upsert(MakeEndpoint("x", "http://changed"));
    EXPECT_EQ(store.m_endpoints[0].baseUrl, "http://changed");
    EXPECT_EQ(store.m_endpoints[2].baseUrl, "http://3");
    store.Upsert(MakeEndpoint("z", "http://4"));
    EXPECT_EQ(store.m_endpoints.back().id, "z");
    // Unlike Upsert, Remove takes out every match: x, y, x, z shrinks to y, z.
    store.Remove("x");
    ASSERT_EQ(store.m_endpoints.size(), 2u);
    EXPECT_EQ(store.m_endpoints[0].id, "y");
    EXPECT_EQ(store.m_endpoints[1].id, "z");
}

TEST(EndpointStore, ResolveFailures) {
    TempHome home;
    EndpointStore store;
    store.m_endpoints = {MakeEndpoint("conn", "https://api.example.test")};
    SecretsStore secrets;
    ChatTarget target;
    // A marker value that shows at the end whether a failed call wrote to the target.
    target.modelId = "untouched";
    std::string error = "previous";
    EXPECT_FALSE(store.ResolveRequest("nope", "m", secrets, target, error));
    EXPECT_EQ(error, "Unknown remote endpoint: nope");
    // The key is missing here as well, but the sentence is about the model, so the model id is
    // checked before the key.
    EXPECT_FALSE(store.ResolveRequest("conn", "", secrets, target, error));
    EXPECT_EQ(error, "No model id given for endpoint 'Conn conn'.");
    EXPECT_FALSE(store.ResolveRequest("conn", "m", secrets, target, error));
    EXPECT_EQ(
        error,
        "No API key for 'Conn conn'. Open Settings -> Remote Endpoints, edit the endpoint, and paste the key "
        "into its API key field (connection \"conn\", key \"api_key\").");
    // A reference to an unset environment variable counts as no key, even though an entry for it
    // is stored.
    secrets.SetEnvReference("conn", "api_key", "$env:CORVANTIS_TEST_MISSING_KEY");
    ::unsetenv("CORVANTIS_TEST_MISSING_KEY");
    EXPECT_FALSE(store.ResolveRequest("conn", "m", secrets, target, error));
    // Four failed calls have left the model id alone, so a caller can keep its old target after an
    // error.
    EXPECT_EQ(target.modelId, "untouched");
}

TEST(EndpointStore, ResolutionTable) {
    TempHome home;
    SecretsStore secrets;
    // The key is stored under "k" while the connection's id is "c", so it can only be found
    // through secretProvider.
    secrets.SetValue("k", "api_key", "sk-test");
    // Inputs of one resolution and the path, API kind and reasoning dialect expected from it. On
    // api.openai.com, "/v1/chat/completions" becomes "/v1/responses" for gpt-5, but stays for
    // realtime, instruct and image output models. A responses path forces the OpenAI dialect even
    // where "template" is configured. Otherwise a configured dialect counts before the host, which
    // is recognised despite a user name, a port or capitals.
    struct Case {
        const char* name;
        std::string baseUrl;
        std::string chatPath;
        std::string dialect;
        std::string model;
        bool imageOutput;
        std::string expectPath;
        bool expectResponses;
        ReasoningDialect expectDialect;
    } cases[] = {
        {"openai plain model", "https://api.openai.com/v1x", "/v1/chat/completions", "", "gpt-5", false,
         "/v1/responses", true, kReasoningOpenAi},
        {"realtime in capitals", "https://api.openai.com", "/v1/chat/completions", "", "GPT-4o-REALTIME",
         false, "/v1/chat/completions", false, kReasoningOpenAi},
        {"instruct", "https://api.openai.com", "/v1/chat/completions", "", "gpt-3.5-turbo-instruct", false,
         "/v1/chat/completions", false, kReasoningOpenAi},
        {"image output keeps the path", "https://api.openai.com", "/v1/chat/completions", "", "gpt-image",
         true, "/v1/chat/completions", false, kReasoningOpenAi},
        {"short path with slash", "https://api.openai.com", "/chat/completions/", "", "gpt-5", false,
         "/responses", true, kReasoningOpenAi},
        {"other host keeps", "https://openrouter.ai/api", "/v1/chat/completions", "", "openai/gpt-5", false,
         "/v1/chat/completions", false, kReasoningOpenRouter},
        {"configured responses path", "https://llm.example.test", "/v1/responses/", "template", "m", false,
         "/v1/responses/", true, kReasoningOpenAi},
        {"dialect in any case", "https://llm.example.test", "/v1/chat/completions", "OpenAI", "m", false,
         "/v1/chat/completions", false, kReasoningOpenAi},
        {"template dialect", "https://llm.example.test", "/v1/chat/completions", "template", "m", false,
         "/v1/chat/completions", false, kReasoningTemplate},
        {"host with user and port", "https://user@API.OPENAI.COM:443/v1", "/custom", "", "m", false,
         "/custom", false, kReasoningOpenAi},
        {"unparsable base url", "http://[bad", "/v1/chat/completions", "", "m", false, "/v1/chat/completions",
         false, kReasoningOpenRouter},
    };
    for (const Case& c : cases) {
        EndpointStore store;
        EndpointStore::Endpoint e = MakeEndpoint("c", c.baseUrl, c.chatPath);
        e.secretProvider = "k";
        e.reasoningDialect = c.dialect;
        // The model is listed with noTools set, so the check below shows that flags come from the
        // matching model entry.
        e.models = {{c.model, "M", c.imageOutput, true, true}};
        e.extraHeaders = {{"X-A", "1"}, {"X-B", "2"}};
        store.m_endpoints = {e};
        ChatTarget target;
        std::string error;
        ASSERT_TRUE(store.ResolveRequest("c", c.model, secrets, target, error)) << c.name << ": " << error;
        EXPECT_EQ(target.chatPath, c.expectPath) << c.name;
        EXPECT_EQ(target.useResponses, c.expectResponses) << c.name;
        EXPECT_EQ(target.reasoningDialect, c.expectDialect) << c.name;
        EXPECT_EQ(target.baseUrl, c.baseUrl) << c.name;
        EXPECT_FALSE(target.isLocal);
        EXPECT_EQ(target.modelId, c.model);
        EXPECT_EQ(target.imageOutput, c.imageOutput);
        EXPECT_TRUE(target.noTools);
        EXPECT_EQ(target.extraHeaders, e.extraHeaders);
        EXPECT_EQ(target.authHeaderName, "Authorization");
        // The scheme was never set, so the "Bearer " prefix comes from the default.
        EXPECT_EQ(target.authHeaderValue, "Bearer sk-test");
        EXPECT_EQ(target.m_error, "");
    }
}

TEST(EndpointStore, AuthSchemesTlsAndModelFlags) {
    TempHome home;
    SecretsStore secrets;
    secrets.SetValue("c", "api_key", "bare-key");
    EndpointStore store;
    EndpointStore::Endpoint e = MakeEndpoint("c", "http://127.0.0.1:8080");
    e.authScheme = EndpointStore::AuthScheme::XApiKey;
    e.protocol = kToolProtocolXml;
    store.m_endpoints = {e};
    ChatTarget target;
    std::string error;
    // A model that isn't in the connection's list still resolves, with both of its flags false.
    ASSERT_TRUE(store.ResolveRequest("c", "not-listed", secrets, target, error));
    EXPECT_EQ(target.authHeaderName, "x-api-key");
    // With x-api-key the key is sent as it is, without a "Bearer " prefix.
    EXPECT_EQ(target.authHeaderValue, "bare-key");
    EXPECT_FALSE(target.useTls);
    EXPECT_EQ(target.m_toolProtocol, kToolProtocolXml);
    EXPECT_FALSE(target.imageOutput);
    EXPECT_FALSE(target.noTools);

    // No key needed: the key store is not consulted.
    store.m_endpoints[0].authScheme = EndpointStore::AuthScheme::None;
    // No key exists under this name, so the call would fail if the store were asked.
    store.m_endpoints[0].secretProvider = "absent";
    ASSERT_TRUE(store.ResolveRequest("c", "m", secrets, target, error));
    // The same target held "x-api-key" and its key from the call before. Both must be emptied, or
    // the old key would go out with a request that needs none.
    EXPECT_EQ(target.authHeaderName, "");
    EXPECT_EQ(target.authHeaderValue, "");

    // TLS follows the scheme in any letter case.
    for (const char* url : {"https://h", "HTTPS://h", "HttpS://h"}) {
        // The plain http address above left the flag false, so a true value here comes from these
        // URLs.
        store.m_endpoints[0].baseUrl = url;
        ASSERT_TRUE(store.ResolveRequest("c", "m", secrets, target, error));
        EXPECT_TRUE(target.useTls) << url;
    }
}

TEST(ChooseChatPath, Rules) {
    // The host is compared without regard to case, the path with it: "API.openai.com" still
    // matches, but "/V1/chat/completions" stays as it is. A trailing slash is ignored when
    // matching and lost in the rewrite, while a path that isn't rewritten keeps it, as
    // "/responses/" does. An empty model id, audio and search models, and other hosts keep the
    // configured path.
    struct Case {
        const char* base;
        const char* path;
        const char* model;
        const char* expected;
    } cases[] = {
        {"https://api.openai.com", "/v1/chat/completions", "gpt-5", "/v1/responses"},
        {"https://api.openai.com", "/v1/chat/completions/", "gpt-5", "/v1/responses"},
        {"https://API.openai.com", "/chat/completions", "gpt-5", "/responses"},
        {"https://api.openai.com", "/V1/chat/completions", "gpt-5", "/V1/chat/completions"},
        {"https://api.openai.com", "/v1/chat/completions", "", "/v1/chat/completions"},
        {"https://api.openai.com", "/v1/chat/completions", "gpt-4o-audio-preview", "/v1/chat/completions"},
        {"https://api.openai.com", "/v1/chat/completions", "gpt-4o-search-preview", "/v1/chat/completions"},
        {"https://api.openai.com", "/responses/", "gpt-5", "/responses/"},
        {"https://example.test", "/v1/chat/completions", "gpt-5", "/v1/chat/completions"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseChatPath(c.base, c.path, c.model), c.expected) << c.base << c.path;
}
