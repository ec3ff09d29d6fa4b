// Dispatch on the calling thread: invalid and unknown calls, executors whose
// status contradicts their registration, and the shared card builders.

#include <stdexcept>

#include <gtest/gtest.h>

#include "tools/core/tool_dispatch.h"

namespace {

// The fixed body marks a record made by an executor, so a test can tell it from one that dispatch
// built itself.
DispatchOutcome Answer(DispatchStatus status) {
    DispatchOutcome outcome;
    outcome.status = status;
    outcome.result.body = "body";
    return outcome;
}

// A table of fake tools: (async flag, status the executor answers).
const bool kFakesRegistered = [] {
    struct Row {
        const char* name;
        bool async;
        DispatchStatus answer;
    } rows[] = {
        {"fake_sync_completed", false, DispatchStatus::Completed},
        {"fake_sync_async", false, DispatchStatus::Async},
        {"fake_sync_error", false, DispatchStatus::Error},
        {"fake_async_async", true, DispatchStatus::Async},
        {"fake_async_completed", true, DispatchStatus::Completed},
    };
    for (const Row& row : rows) {
        ToolSpec spec;
        spec.name = row.name;
        spec.policy.async = row.async;
        // The status is copied into a local and captured by value, because the rows are gone once
        // this initialiser returns while the executors stay in the registry.
        const DispatchStatus answer = row.answer;
        spec.executor = [answer](const ToolInvocation&, const ToolContext&, const DispatchDeps&) {
            return Answer(answer);
        };
        ToolRegistry::Instance().IndexTool(std::move(spec));
    }
    // This tool is filed by name but has nothing to run, which lets a test compare it with a name
    // that was not filed at all.
    ToolSpec bare;
    bare.name = "fake_without_executor";
    ToolRegistry::Instance().IndexTool(std::move(bare));
    ToolSpec thrower;
    thrower.name = "fake_thrower";
    // The return type is spelled out because a body that only throws would otherwise be deduced as
    // returning void.
    thrower.executor = [](const ToolInvocation&, const ToolContext&, const DispatchDeps&) -> DispatchOutcome {
        throw std::runtime_error("boom");
    };
    ToolRegistry::Instance().IndexTool(std::move(thrower));
    return true;
}();

// Builds a call that already counts as valid, so dispatch goes on to the lookup. The raw text is
// derived from the name, which lets a test confirm that it was copied into the result.
ToolInvocation Call(const std::string& name, const std::string& args = std::string()) {
    ToolInvocation call;
    call.name = name;
    call.args = args;
    call.rawText = "<raw " + name + ">";
    call.valid = true;
    return call;
}

}  // namespace

TEST(ToolDispatch, StatusIsCheckedAgainstTheRegistration) {
    ASSERT_TRUE(kFakesRegistered);
    const std::string syncText =
        "Internal tool registration error: tool returned Async but is registered as synchronous. Report this "
        "Corvantis bug.";
    const std::string asyncText =
        "Internal tool registration error: tool returned Completed but is registered as asynchronous. Report "
        "this Corvantis bug.";
    // Completed fits a synchronous tool and Async an asynchronous one; the two crossed rows become
    // errors. An Error answer is not compared with the flag, so fake_sync_error passes through
    // with its own empty error text.
    struct Case {
        const char* name;
        DispatchStatus status;
        std::string error;
    } cases[] = {
        {"fake_sync_completed", DispatchStatus::Completed, ""},
        {"fake_sync_async", DispatchStatus::Error, syncText},
        {"fake_sync_error", DispatchStatus::Error, ""},
        {"fake_async_async", DispatchStatus::Async, ""},
        {"fake_async_completed", DispatchStatus::Error, asyncText},
    };
    for (const Case& c : cases) {
        const DispatchOutcome outcome =
            InvokeRegisteredTool(Call(c.name, "x"), ToolContext(), DispatchDeps());
        EXPECT_EQ(outcome.status, c.status) << c.name;
        EXPECT_EQ(outcome.result.error, c.error) << c.name;
        // A passed-through outcome keeps the executor's record; a refused one
        // is filed against the call.
        EXPECT_EQ(outcome.result.body, c.error.empty() ? "body" : "") << c.name;
        if (!c.error.empty()) {
            EXPECT_EQ(outcome.result.title, c.name);
            EXPECT_EQ(outcome.result.rawCallText, std::string("<raw ") + c.name + ">");
            // The echo is a slash, the name, a space and the arguments, so fake_sync_async called
            // with "x" gives "/fake_sync_async x".
            EXPECT_EQ(outcome.result.commandEcho, std::string("/") + c.name + " x");
        }
    }
}

TEST(ToolDispatch, InvalidUnknownAndThrowingCallsBecomeErrors) {
    ToolInvocation call = Call("nonexistent_tool");
    DispatchOutcome outcome = InvokeRegisteredTool(call, ToolContext(), DispatchDeps());
    EXPECT_EQ(outcome.status, DispatchStatus::Error);
    EXPECT_EQ(outcome.result.error, "Unknown tool: nonexistent_tool");
    EXPECT_EQ(outcome.result.title, "nonexistent_tool");
    // With empty arguments the echo ends at the name, with no trailing space.
    EXPECT_EQ(outcome.result.commandEcho, "/nonexistent_tool");
    EXPECT_TRUE(outcome.result.chips.empty());

    // A spec without an executor cannot be run, so it gets the same message as a name the registry
    // does not hold.
    outcome = InvokeRegisteredTool(Call("fake_without_executor"), ToolContext(), DispatchDeps());
    EXPECT_EQ(outcome.result.error, "Unknown tool: fake_without_executor");

    call = Call("fake_sync_completed");
    // The named tool would complete if it ran, so getting the call's own error back shows that the
    // valid flag is checked before the executor is used.
    call.valid = false;
    call.error = "read_range received no arguments.";
    EXPECT_EQ(InvokeRegisteredTool(call, ToolContext(), DispatchDeps()).result.error, call.error);
    // With error, name and arguments all blank, each field falls back: a general message, the
    // title "Tool" and an echo of a bare slash.
    call.error.clear();
    call.name.clear();
    call.args.clear();
    outcome = InvokeRegisteredTool(call, ToolContext(), DispatchDeps());
    EXPECT_EQ(outcome.result.error, "Invalid tool invocation.");
    EXPECT_EQ(outcome.result.title, "Tool");
    EXPECT_EQ(outcome.result.commandEcho, "/");

    // On the GUI thread a throwing tool must not end the event loop.
    outcome = InvokeRegisteredTool(Call("fake_thrower"), ToolContext(), DispatchDeps());
    EXPECT_EQ(outcome.status, DispatchStatus::Error);
    EXPECT_EQ(outcome.result.error, "Tool failed: boom");
    // The worker variant lets the exception through, so its caller has to catch it.
    EXPECT_THROW(InvokeRegisteredToolOnWorker(Call("fake_thrower"), ToolContext(), DispatchDeps()),
                 std::runtime_error);
    // The worker variant also skips the comparison with the registration: the same tool that
    // InvokeRegisteredTool turns into an error here keeps its Async status.
    EXPECT_EQ(InvokeRegisteredToolOnWorker(Call("fake_sync_async"), ToolContext(), DispatchDeps()).status,
              DispatchStatus::Async);
}

TEST(ToolDispatch, CardBuilders) {
    EXPECT_EQ(FormatCommandEcho(Call("read"), "a.txt"), "/read a.txt");
    // FormatCommandEcho keeps line breaks in the arguments; the first-line variant below cuts at
    // the first one.
    EXPECT_EQ(FormatCommandEcho(Call("edit"), "a\nb"), "/edit a\nb");
    EXPECT_EQ(FormatCommandEcho(Call("pwd"), ""), "/pwd");

    // The space and the carriage return before the line feed are both dropped from the end of the
    // first line.
    EXPECT_EQ(FormatFirstLineCommandEcho("pdf_fill_form", "Forms/a.pdf \r\n{\"x\":1}"),
              "/pdf_fill_form Forms/a.pdf");
    // A first line of nothing but blanks counts as no argument, so the separating space is left
    // out too.
    EXPECT_EQ(FormatFirstLineCommandEcho("pdf_fill_form", "  \t\n{}"), "/pdf_fill_form");
    // Leading blanks are kept: the separator plus the two spaces of the argument make three.
    EXPECT_EQ(FormatFirstLineCommandEcho("t", "  lead"), "/t   lead");

    // The original line break survives the replacement, whether CRLF or a lone line feed, and the
    // later lines are untouched. Text without a break is replaced whole.
    EXPECT_EQ(ReplaceFirstArgumentLine("a.pdf\r\n{}\nmore", "/x/a.pdf"), "/x/a.pdf\r\n{}\nmore");
    EXPECT_EQ(ReplaceFirstArgumentLine("a.pdf\n{}", "/x/a.pdf"), "/x/a.pdf\n{}");
    EXPECT_EQ(ReplaceFirstArgumentLine("a.pdf", "/x/a.pdf"), "/x/a.pdf");
    // A lone carriage return ends the first line as well, in agreement with HasLineBreak below.
    EXPECT_EQ(FirstArgumentLine("one\rtwo"), "one");
    EXPECT_TRUE(HasLineBreak("a\rb"));
    EXPECT_FALSE(HasLineBreak("a b"));

    ToolSpec titled;
    titled.name = "fake_titled";
    titled.displayName = "Titled";
    titled.icon = "*";
    // This goes into the process-wide registry and stays there for later tests in the same
    // process, so the name must not clash with theirs.
    ToolRegistry::Instance().IndexTool(std::move(titled));
    // The call spells the name in capitals, yet the record carries the registered spelling along
    // with the spec's display name and icon.
    DispatchOutcome outcome = MakeCompletedToolOutcome(Call("FAKE_TITLED"), "fake_titled", "Fallback");
    EXPECT_EQ(outcome.status, DispatchStatus::Completed);
    EXPECT_EQ(outcome.result.title, "Titled");
    EXPECT_EQ(outcome.result.icon, "*");
    EXPECT_EQ(outcome.result.toolName, "fake_titled");
    // Without a registered spec the title comes from the fallback argument and the icon stays
    // empty.
    outcome = MakeCompletedToolOutcome(Call("x"), "unregistered_name", "Fallback");
    EXPECT_EQ(outcome.result.title, "Fallback");
    EXPECT_TRUE(outcome.result.icon.empty());
}
