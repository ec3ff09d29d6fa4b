// The registry, dispatch, the call parsers and path resolution, over the
// tools the tool libraries register.

#include <cstdlib>

#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>

#include "tests/support/temp_home.h"
#include "tools/core/resolve_path.h"
#include "tools/core/tool_call_parser.h"
#include "tools/core/tool_registry.h"
#include "tools/files/file_tools.h"
#include "tools/web/web_tools.h"

namespace {

// The registry holds what the application's wiring registers.
[[maybe_unused]] const bool kToolsRegistered = [] {
    RegisterFileTools(ToolRegistry::Instance());
    RegisterWebTools(ToolRegistry::Instance());
    return true;
}();

}  // namespace

TEST(ToolRegistry, FindsByNormalisedNameAndBuildsNativeDefinitions) {
    ToolRegistry& registry = ToolRegistry::Instance();
    ASSERT_NE(registry.Find("reminder_list"), nullptr);
    EXPECT_EQ(registry.Find("  Reminder_LIST\r\n"), registry.Find("reminder_list"));
    EXPECT_EQ(registry.Find(""), nullptr);
    EXPECT_EQ(registry.Find("no_such_tool"), nullptr);
    EXPECT_EQ(registry.Find("delete")->policy.kind, ToolPolicyKind::ApprovalCard);

    Poco::JSON::Parser parser;
    Poco::JSON::Array::Ptr tools =
        parser.parse(registry.BuildNativeToolsJson()).extract<Poco::JSON::Array::Ptr>();
    ASSERT_EQ(tools->size(), registry.ListSpecs().size());
    for (size_t i = 0; i < tools->size(); ++i) {
        Poco::JSON::Object::Ptr function = tools->getObject(static_cast<unsigned>(i))->getObject("function");
        EXPECT_EQ(function->getValue<std::string>("name"), registry.ListSpecs()[i]->name);
        EXPECT_EQ(function->getObject("parameters")->getValue<std::string>("type"), "object");
    }
    const std::string summary = registry.SafetySummary();
    EXPECT_NE(summary.find("  Approval-card tools: delete\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Read-only tools: read, read_head, read_range, ls, pwd, grep, reminder_list"),
              std::string::npos)
        << summary;
}

TEST(ToolDispatch, ValidatesAndTurnsEveryFailureIntoAnErrorResult) {
    std::string error;
    EXPECT_TRUE(ValidateToolNameAndArgs("reminder_list", "  \n", error));
    EXPECT_FALSE(ValidateToolNameAndArgs("reminder_list", "x", error));
    EXPECT_EQ(error, "reminder_list does not accept args");
    EXPECT_FALSE(ValidateToolNameAndArgs("frobnicate", "", error));
    EXPECT_EQ(error, "Unknown tool: frobnicate");
    EXPECT_EQ(TrimToolCallText(" \t a b \r\n"), "a b");

    ToolInvocation call;
    call.name = "frobnicate";
    call.valid = ValidateToolNameAndArgs(call.name, call.args, call.error);
    DispatchOutcome outcome = InvokeRegisteredTool(call, ToolContext(), DispatchDeps());
    EXPECT_EQ(outcome.status, DispatchStatus::Error);
    EXPECT_EQ(outcome.result.error, "Unknown tool: frobnicate");

    cvtest::TempDir dir;
    ToolContext context;
    context.working_dir = dir.Path();
    call = ToolInvocation();
    call.name = "pwd";
    call.valid = true;
    outcome = InvokeRegisteredTool(call, context, DispatchDeps());
    EXPECT_EQ(outcome.status, DispatchStatus::Completed);
    EXPECT_EQ(outcome.result.body, dir.Path() + "\n");
}

TEST(ToolCallParser, ReadsTheTaggedFormOutsideThinking) {
    ParsedToolCalls parsed = ParseToolCallsFromText(
        "<think>maybe <tool_call><name>pwd</name></tool_call></think>Sure. "
        "<tool_call><args>in 2 hours\nCall mum</args><name> reminder_create </name></tool_call> done");
    ASSERT_TRUE(parsed.has_call);
    EXPECT_EQ(parsed.call.name, "reminder_create");
    EXPECT_EQ(parsed.call.args, "in 2 hours\nCall mum");
    EXPECT_TRUE(parsed.call.valid);
    EXPECT_EQ(parsed.visible_text, "<think>maybe <tool_call><name>pwd</name></tool_call></think>Sure.  done");

    parsed = ParseToolCallsFromText("<tool_call><name>nope</name></tool_call>");
    ASSERT_TRUE(parsed.has_call);
    EXPECT_FALSE(parsed.call.valid);

    parsed = ParseToolCallsFromText("text <tool_call><name>pwd</name>");
    EXPECT_FALSE(parsed.has_call);
    ASSERT_EQ(parsed.errors.size(), 1u);
    EXPECT_FALSE(ParseToolCallsFromText("no call here").has_call);
}

TEST(ToolCallParser, ReadsNativeCalls) {
    std::string error;
    std::vector<ToolInvocation> calls = ParseNativeToolCalls(
        R"([{"id":"call_9","type":"function","function":{"name":"reminder_cancel","arguments":"{\"args\":\"rem_1\"}"}},
            {"id":"call_10","type":"function","function":{"name":"reminder_list","arguments":"{}"}}])",
        error);
    ASSERT_EQ(calls.size(), 2u) << error;
    EXPECT_EQ(calls[0].tool_call_id, "call_9");
    EXPECT_EQ(calls[0].args, "rem_1");
    EXPECT_TRUE(calls[0].valid);
    EXPECT_EQ(calls[1].args, "");
    EXPECT_TRUE(calls[1].valid);
    EXPECT_TRUE(ParseNativeToolCalls("[not json", error).empty());
    EXPECT_FALSE(error.empty());
}

TEST(ResolvePath, JoinsNormalisesAndExpands) {
    ::setenv("CV_TEST_DIR", "/srv/data", 1);
    struct Case {
        const char* argument;
        const char* base;
        const char* expected;
    } cases[] = {
        {"..", "/home/u/work", "/home/u"},
        {"sub/./x/", "/home/u", "/home/u/sub/x"},
        {" \"/etc/../tmp\" ", "/home/u", "/tmp"},
        {"$CV_TEST_DIR/a", "/home/u", "/srv/data/a"},
        {"${CV_TEST_DIR}", "/x", "/srv/data"},
        {"   ", "/x", ""},
        {"rel", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ResolvePath(c.argument, c.base), c.expected) << c.argument;
    EXPECT_TRUE(IsPathWithin("/a/b/c", "/a/b"));
    EXPECT_TRUE(IsPathWithin("/a/b", "/a/b/"));
    EXPECT_FALSE(IsPathWithin("/a/bc", "/a/b"));
    EXPECT_FALSE(IsPathWithin("/a/B/c", "/a/b"));
}
