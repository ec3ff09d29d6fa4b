// The setup_connection grammar, its validator and its executor against a
// recording stand-in for the window's connection setup.

#include <gtest/gtest.h>

#include "tools/catalog/setup_connection_tool.h"
#include "tools/catalog/tool_catalog.h"
#include "tools/core/tool_dispatch.h"

namespace {

// Static initialisation fills the catalogue before the tests run; validation by tool name and the
// registry call below depend on it. Nothing reads the constant itself.
[[maybe_unused]] const bool kCatalogueInstalled = [] {
    InstallToolCatalog();
    return true;
}();

const char* const kRefusal =
    "Use provider openrouter, openai or custom, and optional model_query (up to 100 bytes). Do not include "
    "API keys.";

// The query is pasted in unescaped, so a caller can put JSON escapes or raw bytes into the string
// exactly as written.
std::string Query(const std::string& query) {
    return R"({"provider":"openrouter","model_query":")" + query + R"("})";
}

// `{"provider":"openai"}` padded with blanks inside the object to `size` bytes.
std::string PaddedTo(size_t size) {
    // The body is 20 bytes, so a size of 512 gives one brace, 491 blanks and the body. The size
    // must be at least 21, or the unsigned subtraction wraps.
    const std::string body = R"("provider":"openai"})";
    return "{" + std::string(size - 1 - body.size(), ' ') + body;
}

// Valid is set without any check, so a test can hand the executor malformed arguments too.
ToolInvocation Call(const std::string& args) {
    ToolInvocation call;
    call.name = "setup_connection";
    call.args = args;
    call.rawText = "<raw setup>";
    call.valid = true;
    return call;
}

struct Recorder {
    std::vector<std::pair<std::string, std::string>> calls;
    std::string answer = "Connection saved. Model selection unchanged.";
    ToolContext Context() {
        ToolContext context;
        // The callback captures this Recorder, which must outlive the context. The answer is read
        // when the call happens, not when the context is built.
        context.connectionSetup = [this](const std::string& provider, const std::string& query) {
            calls.emplace_back(provider, query);
            return answer;
        };
        return context;
    }
};

}  // namespace

TEST(SetupConnectionArgs, AcceptsTheClosedGrammar) {
    // One hundred bytes is the longest query accepted; the refusal cases below try 101.
    // Whole-argument length has its own edge, with 512 bytes accepted and 513 refused. Escapes are
    // decoded before the query is handed out: the pair d83d, de00 joins into U+1F600, four bytes
    // in UTF-8.
    const std::string hundred(100, 'q');
    struct Case {
        std::string args, provider, query;
    } cases[] = {
        {R"({"provider":"openai"})", "openai", ""},
        {R"({"model_query":"qwen","provider":"custom"})", "custom", "qwen"},
        {Query(hundred), "openrouter", hundred},
        {Query("caf\xC3\xA9"), "openrouter", "caf\xC3\xA9"},
        {Query(R"(caf\u00e9 \ud83d\ude00)"), "openrouter", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        // An escaped backslash before "ud800" is text, not an escape.
        {Query(R"(\\ud800)"), "openrouter", R"(\ud800)"},
        {PaddedTo(512), "openai", ""},
    };
    for (const Case& c : cases) {
        // The stale values prove that both outputs are overwritten: a missing model_query must
        // leave the query empty, not untouched.
        std::string provider = "stale", query = "stale", error;
        ASSERT_TRUE(ParseSetupConnectionArgs(c.args, provider, query)) << c.args;
        EXPECT_EQ(provider, c.provider) << c.args;
        EXPECT_EQ(query, c.query) << c.args;
        EXPECT_TRUE(ValidateSetupConnectionArgs(c.args, error)) << c.args;
        EXPECT_EQ(error, "") << c.args;
    }
}

TEST(SetupConnectionArgs, RefusesEverythingElseWithOneSentence) {
    // Provider names match by exact case, unknown keys are refused, and a null query is not the
    // same as an absent one. Control characters count after decoding, so an escaped tab or 001f
    // fails just as a raw 7F does. The 7F literal is split in two because the hex escape would
    // otherwise take the following b as another digit.
    const std::string cases[] = {
        R"({"provider":"OpenAI"})",
        R"({"provider":"openai","api_key":"sk-test-5x9"})",
        R"({"model_query":"qwen"})",
        R"({"provider":5})",
        R"({"provider":"openrouter","model_query":5})",
        R"({"provider":"openrouter","model_query":null})",
        Query(std::string(101, 'q')),
        Query(R"(a\tb)"),
        Query(R"(a\nb)"),
        Query("a\x7F"
              "b"),
        Query(R"(a\u001fb)"),
        R"(["provider","openai"])",
        R"("openai")",
        "",
        "{",
        PaddedTo(513),
        // Not text once decoded: raw bytes that are no UTF-8, and escapes
        // that name half a surrogate pair.
        Query("caf\xC3"),
        Query("\xFF\xFE"),
        Query(R"(\ud800)"),
        Query(R"(\udc00x)"),
        Query(R"(\ud800\u0041)"),
    };
    for (const std::string& args : cases) {
        // A refused parse must leave the provider as the caller had it.
        std::string provider = "kept", query = "kept", error;
        EXPECT_FALSE(ParseSetupConnectionArgs(args, provider, query)) << args;
        EXPECT_EQ(provider, "kept") << args;
        EXPECT_FALSE(ValidateSetupConnectionArgs(args, error)) << args;
        // The same sentence comes back whatever the cause, so it never repeats the arguments.
        EXPECT_EQ(error, kRefusal) << args;
    }
}

TEST(SetupConnectionTool, HandsTheParsedRequestToTheWindowAndReturnsItsSentence) {
    Recorder window;
    // Even a cancelled setup is an ordinary answer: the sentence goes into the body unread, and
    // the error stays empty.
    window.answer = "Connection setup cancelled. No changes were saved.";
    const DispatchOutcome outcome = ExecuteSetupConnectionTool(
        Call(R"({"provider":"custom","model_query":"qwen"})"), window.Context(), DispatchDeps());
    // Comparing the whole list also proves that the window was asked exactly once.
    EXPECT_EQ(window.calls, (std::vector<std::pair<std::string, std::string>>{{"custom", "qwen"}}));
    EXPECT_EQ(outcome.status, DispatchStatus::Completed);
    const ToolRunResult& r = outcome.result;
    EXPECT_EQ(r.toolName, "setup_connection");
    EXPECT_EQ(r.rawCallText, "<raw setup>");
    EXPECT_EQ(r.title, "Set up AI provider");
    EXPECT_EQ(r.icon, "");
    EXPECT_EQ(r.commandEcho, "Open connection setup");
    EXPECT_EQ(r.body, window.answer);
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.chips.empty());
    EXPECT_EQ(r.detail, "");

    // The registry's road gives the same: the row is synchronous.
    ToolInvocation call = Call(R"({"provider":"openai"})");
    // Here the real validator decides whether the call is valid, replacing the value set by the
    // helper, before the registry is asked to run it.
    call.valid = ValidateToolNameAndArgs(call.name, call.args, call.error);
    const DispatchOutcome routed = InvokeRegisteredTool(call, window.Context(), DispatchDeps());
    EXPECT_EQ(routed.status, DispatchStatus::Completed);
    EXPECT_EQ(routed.result.body, window.answer);
    // An absent model_query reaches the window as an empty string.
    EXPECT_EQ(window.calls.back(), (std::pair<std::string, std::string>{"openai", ""}));
}

TEST(SetupConnectionTool, FailuresStayCompletedWithTheirSentence) {
    Recorder window;
    // A default context has no setup callback, so even well-formed arguments end in an error
    // sentence, still with status Completed.
    const DispatchOutcome alone =
        ExecuteSetupConnectionTool(Call(R"({"provider":"openai"})"), ToolContext(), DispatchDeps());
    EXPECT_EQ(alone.status, DispatchStatus::Completed);
    EXPECT_EQ(alone.result.error, "Connection setup is unavailable in this context.");
    EXPECT_EQ(alone.result.body, "");
    EXPECT_EQ(alone.result.commandEcho, "Open connection setup");

    // These calls are all marked valid, so the refusal must come from the executor parsing the
    // arguments again. Its sentence is shorter than the validator's and does not repeat the key
    // that was passed in.
    for (const std::string args : {R"({"provider":"openai","api_key":"sk-test-5x9"})", "not json", ""}) {
        const DispatchOutcome refused =
            ExecuteSetupConnectionTool(Call(args), window.Context(), DispatchDeps());
        EXPECT_EQ(refused.status, DispatchStatus::Completed) << args;
        EXPECT_EQ(refused.result.error, "Invalid setup request.") << args;
        EXPECT_EQ(refused.result.body, "") << args;
        EXPECT_EQ(refused.result.commandEcho, "Open connection setup") << args;
        EXPECT_TRUE(refused.result.chips.empty()) << args;
    }
    // None of the three refused requests got as far as the window.
    EXPECT_TRUE(window.calls.empty());
}
