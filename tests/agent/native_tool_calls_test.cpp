// Native tool calls: the argument conversion per tool, the refusals a call
// gets, the stored-call rewrites and the in-text PowerShell time-out line.

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "agent/native_tool_calls.h"
#include "agent/native_tool_rewrite.h"
#include "app/elided_tool_call_marker.h"
#include "tools/catalog/tool_catalog.h"
#include "tools/core/tool_registry.h"

namespace {

// The lambda is called on the spot while the program's globals are initialised, so the catalogue
// is installed before the test bodies run. Nothing reads the bool: it only gives the call a
// variable to initialise, and maybe_unused keeps the compiler quiet about it.
[[maybe_unused]] const bool kToolsRegistered = [] {
    InstallToolCatalog();
    return true;
}();

// A search from the end that starts at position 0 can match only there, so this tests the prefix
// without scanning the rest of the text.
bool StartsWith(const std::string& text, const std::string& head) {
    return text.rfind(head, 0) == 0;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// One native call element with the arguments as a JSON string.
std::string Element(const std::string& id, const std::string& name, const std::string& arguments) {
    Poco::JSON::Object function;
    function.set("name", name);
    // The arguments go in as a string, so stringify escapes them: {"path":"a"} becomes
    // "{\"path\":\"a\"}". That is how a test can send cut-off JSON inside an element that is
    // itself well formed.
    function.set("arguments", arguments);
    Poco::JSON::Object element;
    element.set("id", id);
    element.set("type", "function");
    element.set("function", function);
    std::ostringstream out;
    element.stringify(out);
    return out.str();
}

// Keeps the array's order, which the batch test relies on. Text that holds no JSON array, or an
// element without an id, ends in an exception and so fails the calling test.
std::vector<std::string> StoredIds(const std::string& json) {
    std::vector<std::string> ids;
    const auto array = Poco::JSON::Parser().parse(json).extract<Poco::JSON::Array::Ptr>();
    for (size_t i = 0; i < array->size(); ++i)
        ids.push_back(array->getObject(static_cast<unsigned>(i))->getValue<std::string>("id"));
    return ids;
}

}  // namespace

// An empty result stands both for a tool that needs no arguments, such as pwd, and for arguments
// that could not be converted. The conversion alone does not tell them apart; the refusal is
// checked on the parsed calls in NativeCalls.
TEST(NativeArguments, EachToolGetsItsLegacyText) {
    struct Case {
        const char* tool;
        const char* arguments;
        const char* legacy;
    };
    // An empty "path" is passed over, so "file" supplies b.txt. read_head falls back to 40 lines
    // when the count is missing or is no number. One bad range spoils the whole list: 10:20 is
    // fine, but 30:0 beside it makes the result empty. python_run_script puts one argument on each
    // line, so the newline inside "c\nd" turns into a space and cannot split it in two.
    const Case cases[] = {
        {"pwd", R"({"anything":"x"})", ""},
        {"setup_connection", R"({"provider":"openai"})", R"({"provider":"openai"})"},
        {"read", R"({"file_path":"a.txt"})", "a.txt"},
        {"read", R"({"path":"","file":"b.txt"})", "b.txt"},
        {"read", R"({"dir":"d","filename":"f.txt"})", "f.txt"},  // alias order, not member order
        {"read", R"({"filePath":"c.txt"})", ""},
        {"ls", "", ""},
        {"ls", R"({"directory":"src"})", "src"},
        {"read_head", R"({"path":"a.txt"})", "40\na.txt"},
        {"read_head", R"({"path":"a.txt","lines":100})", "100\na.txt"},
        {"read_head", R"({"path":"a.txt","lines":"many"})", "40\na.txt"},
        {"read_range", R"({"path":"a.txt","ranges":[{"start":10,"end":20},{"start":30,"end":40}]})",
         "10:20,30:40\na.txt"},
        {"read_range", R"({"path":"a.txt","ranges":[{"start":10,"end":20},{"start":30,"end":0}]})", ""},
        {"read_range", R"({"path":"a.txt","start":5,"end":9})", "5:9\na.txt"},
        {"read_range", R"({"path":"a.txt","start":5,"end":0})", ""},
        {"grep", R"({"pattern":"foo"})", "@context=0\nfoo"},
        {"grep", R"({"pattern":"foo","context":2,"path":"src"})", "@context=2\nfoo\nsrc"},
        {"grep", R"({"pattern":"foo","context":-1})", ""},
        {"edit", R"({"path":"a.txt","old_str":"x","new_str":"y"})", "a.txt\n<<<OLD>>>\nx\n<<<NEW>>>\ny"},
        {"edit", R"({"path":"a.txt","old_str":"x"})", "a.txt\n<<<OLD>>>\nx\n<<<NEW>>>\n"},
        {"write", R"({"path":"a.txt","content":"hi"})", "a.txt\nhi"},
        {"write", R"({"args":"a.txt\nhi"})", "a.txt\nhi"},  // no path: the generic rule
        {"python_create_script", R"j({"filename":"s.py","content":"print(1)"})j", "s.py\nprint(1)"},
        {"python_run_script", R"({"script":"s.py","argv":["a b","c\nd"]})", "s.py\na b\nc d"},
        {"view_image", R"({"paths":["a.png","b.png"]})", "a.png\nb.png"},
        {"view_image", R"({"path":"c.png"})", "c.png"},
        {"READ", R"({"path":"a.txt"})", ""},  // capitals: the generic rule
        {"READ", R"({"args":"a.txt"})", "a.txt"},
        {"reminder_cancel", R"({"args":"rem_1"})", "rem_1"},
        {"reminder_cancel", R"({"args":7})", "7"},
        {"reminder_cancel", "[1]", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NativeArgumentsToLegacyArgs(c.tool, c.arguments), c.legacy) << c.tool << " " << c.arguments;
}

// Line numbers and time-outs written as JSON numbers count only when whole
// and in range; a fraction is never rounded into a line, and 2^63 as a
// double is refused rather than cast.
TEST(NativeArguments, WholeNumbersOnly) {
    // start holds a raw JSON token, not a number, so that 5, 5.0 and "5" with its quotes reach the
    // parser exactly as spelled.
    struct Case {
        const char* start;
        const char* legacy;
    };
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold. It is written
    // with and without a fraction because the two spellings can be parsed into different number
    // types, and both must be refused.
    const Case ranges[] = {
        {"5", "5:9\na.txt"},           {"5.0", "5:9\na.txt"},       {"5.5", ""},   {"-5", ""},
        {"9223372036854775808.0", ""}, {"9223372036854775808", ""}, {"1e300", ""}, {"\"5\"", "5:9\na.txt"},
    };
    for (const Case& c : ranges) {
        // Each token goes through the plain start/end form and through the ranges list, which must
        // agree: 5.0 gives 5:9 in both, 5.5 gives nothing in both.
        const std::string single = std::string(R"({"path":"a.txt","start":)") + c.start + R"(,"end":9})";
        EXPECT_EQ(NativeArgumentsToLegacyArgs("read_range", single), c.legacy) << single;
        const std::string listed =
            std::string(R"({"path":"a.txt","ranges":[{"start":)") + c.start + R"(,"end":9}]})";
        EXPECT_EQ(NativeArgumentsToLegacyArgs("read_range", listed), c.legacy) << listed;
    }
    struct Timeout {
        const char* seconds;
        bool valid;
        int timeoutMs;
    };
    // Seconds come back as milliseconds, so 60.0 gives 60000. A refused value must leave the
    // result at 0.
    const Timeout timeouts[] = {
        {"60.0", true, 60000}, {"60.5", false, 0}, {"1e300", false, 0}, {"9223372036854775808.0", false, 0}};
    for (const Timeout& t : timeouts) {
        int timeoutMs = 0;
        std::string error;
        const std::string arguments =
            std::string(R"({"args":"Get-Date","timeout_seconds":)") + t.seconds + "}";
        EXPECT_EQ(ParseNativeTimeoutSeconds(arguments, timeoutMs, error), t.valid) << arguments;
        EXPECT_EQ(timeoutMs, t.timeoutMs) << arguments;
    }
}

TEST(NativeCalls, ParsesUsableElementsAndWordsEveryRefusal) {
    // Eleven elements go in. The bare 7 and "nofn" are dropped, so c0 to c8 land at calls[0] to
    // calls[8] and the index matches the number in the id.
    const std::string json =
        "[7," + Element("c0", "read", "{}") + ",{\"id\":\"nofn\"}," +
        Element("c1", "read", R"({"file_path":"a.txt"})") + "," + Element("c2", "ls", "") + "," +
        Element("c3", "read", "[1,2]") + "," + Element("c4", "read", "{\"path\":") + "," +
        Element("c5", "read", R"({"filePath":"x"})") + "," + Element("c6", "no_such_tool", "{}") + "," +
        Element("c7", "", "{}") + "," + Element("c8", "READ", R"({"args":"a.txt"})") + "]";
    const std::vector<ToolInvocation> calls = ParseNativeToolCalls(json);
    // The number and the element without "function" leave no trace.
    ASSERT_EQ(calls.size(), 9u);
    // A refused call stays in the list with its id, so an answer can still be matched to it.
    EXPECT_EQ(calls[0].toolCallId, "c0");
    EXPECT_FALSE(calls[0].valid);
    EXPECT_EQ(calls[1].args, "a.txt");
    EXPECT_TRUE(calls[1].valid) << calls[1].error;
    // rawText shows the JSON as the model sent it, while args holds the converted text.
    EXPECT_EQ(calls[1].rawText, R"([native tool_call] read({"file_path":"a.txt"}))");
    EXPECT_TRUE(calls[2].valid) << calls[2].error;  // empty arguments count as {}
    EXPECT_EQ(calls[2].args, "");
    // c3 is valid JSON but an array, c4 breaks off after the colon. Both get the same refusal.
    for (int i : {3, 4}) {
        EXPECT_FALSE(calls[i].valid);
        EXPECT_EQ(calls[i].args, "");
        EXPECT_TRUE(StartsWith(calls[i].error, "Native tool arguments were incomplete or invalid JSON."));
        EXPECT_TRUE(Contains(calls[i].error, "No tool was executed."));
    }
    // filePath is not a spelling that read accepts, so the converted text is empty and read's own
    // refusal applies. The hint after it names the key that was sent.
    EXPECT_TRUE(StartsWith(calls[5].error, "read requires a non-empty file path in args")) << calls[5].error;
    EXPECT_TRUE(Contains(calls[5].error,
                         " (your tool call sent JSON argument keys: filePath \u2014 none match "
                         "this tool's parameter schema; use the parameter names from the tool "
                         "catalog)"));
    EXPECT_EQ(calls[6].error, "unknown tool: no_such_tool");
    EXPECT_EQ(calls[7].error, "tool call missing function name");
    EXPECT_EQ(calls[8].name, "READ");  // found by the registry, converted by the generic rule
    EXPECT_TRUE(calls[8].valid) << calls[8].error;
    EXPECT_EQ(calls[8].args, "a.txt");

    // A single object instead of an array, broken JSON and an empty array all give an empty list,
    // not an exception.
    EXPECT_TRUE(ParseNativeToolCalls(R"({"id":"x","function":{"name":"pwd"}})").empty());
    EXPECT_TRUE(ParseNativeToolCalls("[not json").empty());
    EXPECT_TRUE(ParseNativeToolCalls("[]").empty());
}

TEST(NativeCalls, PowerShellTimeOutsAndElidedArguments) {
    struct Case {
        const char* arguments;
        bool valid;
        int timeoutMs;
    };
    // 14 and 1801 lie just outside the allowed range, and 1800 is its upper end: 1800 * 1000 =
    // 1800000 ms. A number in quotes counts too. With no timeout_seconds the call is valid and
    // timeoutMs stays 0, so 0 means that none was asked for.
    const Case cases[] = {
        {R"({"args":"Get-Date","timeout_seconds":14})", false, 0},
        {R"({"args":"Get-Date","timeout_seconds":1801})", false, 0},
        {R"({"args":"Get-Date","timeout_seconds":1800})", true, 1800000},
        {R"({"args":"Get-Date","timeout_seconds":"60"})", true, 60000},
        {R"({"args":"Get-Date","timeout_seconds":"soon"})", false, 0},
        {R"({"args":"Get-Date"})", true, 0},
    };
    for (const Case& c : cases) {
        const auto calls = ParseNativeToolCalls("[" + Element("p", "powershell", c.arguments) + "]");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].valid, c.valid) << c.arguments << " " << calls[0].error;
        EXPECT_EQ(calls[0].timeoutMs, c.timeoutMs) << c.arguments;
        if (!c.valid) {
            // The command itself was fine, yet it is cleared together with the refusal, so a
            // refused call carries nothing to run.
            EXPECT_EQ(calls[0].args, "");
            EXPECT_EQ(calls[0].error, "PowerShell timeout_seconds must be an integer from 15-1800 seconds.");
        }
    }

    Poco::JSON::Object arguments;
    // The marker comes from the application's own function, so the test follows its wording. It
    // sits on a second line of the path value, behind an ordinary file name.
    arguments.set("path", "notes.txt\n" + MakeElidedToolCallMarker(5000, ""));
    std::ostringstream text;
    arguments.stringify(text);
    const auto calls = ParseNativeToolCalls("[" + Element("e", "write", text.str()) + "]");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].valid);
    EXPECT_EQ(calls[0].args, "");
    EXPECT_TRUE(StartsWith(calls[0].error,
                           "No tool was executed. These arguments contain text copied from an OLD "
                           "tool call"))
        << calls[0].error;
}

TEST(NativeRewrite, StoresOnlyCallsThatWillBeAnswered) {
    const std::string reply = "[" + Element("a", "read", "{}") + "," + Element("b", "ls", "{}") + "," +
                              Element("c", "pwd", "{}") + "]";
    EXPECT_EQ(StoredIds(RewriteAssistantToolCalls(reply, "b")), std::vector<std::string>{"b"});
    // Storing any other call would leave it unanswered.
    EXPECT_EQ(RewriteAssistantToolCalls(reply, "zz"), "");
    EXPECT_EQ(RewriteAssistantToolCalls(reply, ""), "");
    EXPECT_EQ(RewriteAssistantToolCalls("[1]", "a"), "");
    EXPECT_EQ(RewriteAssistantToolCalls("{}", "a"), "");

    // Only the id is filled in, as these cases differ in nothing else.
    auto invocations = [](std::vector<std::string> ids) {
        std::vector<ToolInvocation> out;
        for (const std::string& id : ids) {
            ToolInvocation call;
            call.toolCallId = id;
            out.push_back(call);
        }
        return out;
    };
    // The result follows the batch's order, c then a, not the reply's order, and b is left out
    // because the batch does not hold it.
    EXPECT_EQ(StoredIds(RewriteAssistantToolCallsForBatch(reply, invocations({"c", "a"}))),
              (std::vector<std::string>{"c", "a"}));
    // An empty, a repeated or an unknown id voids the whole batch, even though "a" on its own
    // would match.
    EXPECT_EQ(RewriteAssistantToolCallsForBatch(reply, invocations({"a", ""})), "");
    EXPECT_EQ(RewriteAssistantToolCallsForBatch(reply, invocations({"a", "a"})), "");
    EXPECT_EQ(RewriteAssistantToolCallsForBatch(reply, invocations({"a", "q"})), "");
    // Here the reply itself uses the id "a" twice. That refuses even a batch that asks only for
    // "c", which is unique.
    const std::string twice = "[" + Element("a", "read", "{}") + "," + Element("a", "ls", "{}") + "," +
                              Element("c", "pwd", "{}") + "]";
    EXPECT_EQ(RewriteAssistantToolCallsForBatch(twice, invocations({"c"})), "");
}

TEST(LegacyTimeoutPrefix, ReadsAndRemovesTheFirstLine) {
    const std::string range =
        "PowerShell @timeout must be followed by a command and use an integer from 15-1800 "
        "seconds.";
    struct Case {
        const char* name;
        const char* args;
        bool valid;
        int timeoutMs;
        const char* argsAfter;
        std::string error;
    };
    // A refused prefix normally leaves args untouched and the time-out at 0. The row with only
    // blank lines after the prefix differs: 60 was read, so timeoutMs is 60000 and args end up
    // empty, but the call is invalid for want of a command. The prefix counts only in lower case,
    // on the first line and for powershell; otherwise the text passes through unchanged.
    const Case cases[] = {
        {"powershell", "@timeout=60\nGet-Date", true, 60000, "Get-Date", ""},
        {"powershell", "  @timeout_seconds=120\r\nGet-Date", true, 120000, "Get-Date", ""},
        {"powershell", "@timeout=60 Get-Date", false, 0, "@timeout=60 Get-Date", range},
        {"powershell", "@timeout=14\nGet-Date", false, 0, "@timeout=14\nGet-Date", range},
        {"powershell", "@timeout=1801\nGet-Date", false, 0, "@timeout=1801\nGet-Date", range},
        {"powershell", "@timeout=60\n\n  \n", false, 60000, "",
         "PowerShell @timeout must be followed by a command."},
        {"powershell", "@TIMEOUT=60\nGet-Date", true, 0, "@TIMEOUT=60\nGet-Date", ""},
        {"powershell", "Get-Date\n@timeout=60", true, 0, "Get-Date\n@timeout=60", ""},
        {"py", "@timeout=60\nprint(1)", true, 0, "@timeout=60\nprint(1)", ""},
    };
    for (const Case& c : cases) {
        ToolInvocation call;
        call.name = c.name;
        call.args = c.args;
        // Set beforehand because rows without a usable prefix must come back just as valid as they
        // went in.
        call.valid = true;
        ParseLegacyTimeoutPrefix(call);
        EXPECT_EQ(call.valid, c.valid) << c.args;
        EXPECT_EQ(call.timeoutMs, c.timeoutMs) << c.args;
        EXPECT_EQ(call.args, c.argsAfter) << c.args;
        EXPECT_EQ(call.error, c.error) << c.args;
    }
    // Starts at 1 so that the check for 0 below shows that a failed parse resets the value.
    int ms = 1;
    EXPECT_FALSE(ParseTimeoutSecondsValue("-60", ms));
    EXPECT_FALSE(ParseTimeoutSecondsValue("60s", ms));
    EXPECT_EQ(ms, 0);
    // Blanks and tabs around the number are accepted, and 15 is the lowest allowed value, giving
    // 15000 ms.
    EXPECT_TRUE(ParseTimeoutSecondsValue(" 15\t", ms));
    EXPECT_EQ(ms, 15000);
}
