// wait's validator, and the registry's answer to a wait dispatched outside
// the agent loop.

#include <gtest/gtest.h>

#include "tools/catalog/tool_catalog.h"
#include "tools/catalog/wait_tool_stub.h"
#include "tools/core/tool_dispatch.h"

namespace {

// Done before the tests start, because the dispatch test below looks wait up in the registry.
[[maybe_unused]] const bool kCatalogueInstalled = [] {
    InstallToolCatalog();
    return true;
}();

}  // namespace

// Only the first word is judged, and blanks, tabs or line breaks may surround it. Leading zeros do
// not matter, so "0015" is 15, and whatever follows the number is accepted as the reason.
TEST(WaitArgs, SecondsFifteenToSixHundredThenAnyReason) {
    for (const std::string args : {"15", "600", "0015", "120 build", " \t120\tlong build \r\n", "20\nnext"}) {
        std::string error;
        EXPECT_TRUE(ValidateWaitArgs(args, error)) << args;
        EXPECT_EQ(error, "") << args;
    }
    // Thirty nines fit no 64-bit integer, so the number has to be refused as too large instead of
    // overflowing into something that might pass.
    const std::string longNumber(30, '9');
    struct Case {
        // The token is the first word exactly as typed, which the message quotes. "abc 20" is
        // refused for "abc": a number further on is not looked for.
        std::string args, token;
    } refused[] = {
        {"14", "14"},      {"601", "601"},
        {"90s", "90s"},    {"+20", "+20"},
        {"20.5", "20.5"},  {"-20", "-20"},
        {"abc 20", "abc"}, {longNumber, longNumber},
        {"0", "0"},        {"1000000000000000000600", "1000000000000000000600"},
    };
    for (const Case& c : refused) {
        std::string error;
        EXPECT_FALSE(ValidateWaitArgs(c.args, error)) << c.args;
        EXPECT_EQ(error, "wait seconds must be an integer 15-600; got '" + c.token + "'");
    }
    // Blank input has no word to quote, so it gets the usage text instead of the message about
    // seconds.
    for (const std::string blank : {"", "   ", "\t\r\n"}) {
        std::string error;
        EXPECT_FALSE(ValidateWaitArgs(blank, error));
        EXPECT_EQ(error, "wait requires args: '<seconds> [reason]' with seconds 15-600");
    }
}

// Good, empty and malformed arguments all get the same error, so the refusal does not depend on
// them. The echo adds a space only when arguments follow, which makes "/wait" for the empty call.
TEST(WaitTool, TheRegistryRefusesEveryDirectCall) {
    struct Case {
        std::string args, echo;
    } cases[] = {{"20 tests", "/wait 20 tests"}, {"", "/wait"}, {"abc", "/wait abc"}};
    for (const Case& c : cases) {
        ToolInvocation call;
        call.name = "wait";
        call.args = c.args;
        call.rawText = "<wait " + c.args + ">";
        call.valid = true;  // whatever the validator would say
        const DispatchOutcome outcome = InvokeRegisteredTool(call, ToolContext(), DispatchDeps());
        EXPECT_EQ(outcome.status, DispatchStatus::Error) << c.args;
        const ToolRunResult& r = outcome.result;
        EXPECT_EQ(r.toolName, "wait");
        EXPECT_EQ(r.rawCallText, call.rawText);
        EXPECT_EQ(r.icon, "\xE2\x8F\xB3");
        EXPECT_EQ(r.title, "Wait");
        EXPECT_EQ(r.commandEcho, c.echo);
        EXPECT_EQ(r.error,
                  "wait runs inside the agent loop only: it pauses the loop and resumes it automatically. It "
                  "is not available as a direct command.");
        // No chip is set here, unlike the failed web_fetch_url call, which carries "failed".
        EXPECT_TRUE(r.chips.empty());
        EXPECT_EQ(r.body, "");
        EXPECT_EQ(r.detail, "");
    }
}
