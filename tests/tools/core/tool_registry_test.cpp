// The registry, dispatch, the call parsers and path resolution, over the
// real catalogue and tools filed at run time.

#include <cstdlib>

#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>

#include "app/elided_tool_call_marker.h"
#include "tests/support/temp_home.h"
#include "tools/catalog/tool_catalog.h"
#include "tools/core/resolve_path.h"
#include "tools/core/tool_call_parser.h"
#include "tools/core/tool_dispatch.h"
#include "tools/core/tool_registry.h"

namespace {

// The registry holds what the application's wiring installs.
[[maybe_unused]] const bool kToolsRegistered = [] {
    // This runs during static initialisation, so the catalogue is in place before a test first
    // asks for the shared registry.
    InstallToolCatalog();
    return true;
}();

// Makes a spec with a predictable description, "Tool <name>.", which the definitions test compares
// word for word. The default policy sets no safety class and the default parameters are empty, so
// a test states just what it is about.
ToolSpec Spec(const std::string& name, ToolPolicy policy = ToolPolicy(),
              std::string parameters = std::string()) {
    ToolSpec spec;
    spec.name = name;
    spec.description = "Tool " + name + ".";
    spec.parameters = std::move(parameters);
    spec.policy = std::move(policy);
    return spec;
}

// Returns the names as they are stored, in listing order. That makes both the place of a replaced
// tool and its original spelling visible.
std::vector<std::string> Names(const ToolRegistry& registry) {
    std::vector<std::string> names;
    for (const ToolSpec* spec : registry.ListSpecs()) names.push_back(spec->name);
    return names;
}

// Files a tool at run time whose executor answers `status`.
void FileStatusTool(const std::string& name, bool async, DispatchStatus status) {
    ToolPolicy policy;
    policy.async = async;
    ToolSpec spec = Spec(name, policy);
    // The status is captured by value because the executor outlives this call.
    spec.executor = [status](const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
        DispatchOutcome outcome;
        outcome.status = status;
        outcome.result.toolName = call.name;
        // An Error answer carries its own text, so a test can tell a failure that was passed
        // through from one that dispatch wrote.
        outcome.result.error = status == DispatchStatus::Error ? "own failure" : "";
        return outcome;
    };
    // The tool lands in the process-wide registry and remains there, beside the real catalogue,
    // for the rest of the run.
    ToolRegistry::Instance().IndexTool(std::move(spec));
}

}  // namespace

TEST(ToolRegistry, FilesByKeyKeepsFirstPlaceAndDropsBlankNames) {
    ToolRegistry registry;
    registry.IndexTool(Spec("Alpha"));
    // A name made of blanks trims to an empty key, so the spec is dropped and does not appear in
    // the listing.
    registry.IndexTool(Spec(" \t\r\n"));
    registry.IndexTool(Spec("beta"));
    // The key is the name trimmed and lower-cased, so this spec replaces "Alpha". It takes over
    // the first place instead of moving behind "beta".
    ToolSpec again = Spec("  ALPHA\r\n");
    again.description = "replaced";
    registry.IndexTool(std::move(again));
    // The stored name keeps its blanks and capitals; only the key is normalised. Code that prints
    // names from the listing therefore sees the spelling of the latest spec.
    EXPECT_EQ(Names(registry), (std::vector<std::string>{"  ALPHA\r\n", "beta"}));
    ASSERT_NE(registry.Find("alpha"), nullptr);
    EXPECT_EQ(registry.Find("alpha")->description, "replaced");
    for (const char* name : {"alpha", "ALPHA", "  Alpha ", "alpha\r\n"})
        EXPECT_EQ(registry.Find(name), registry.Find("alpha")) << name;
    // The whole key must match: the prefix "alph" finds nothing, and blank names are answered with
    // null.
    for (const char* name : {"", "   ", "alph", "cd"}) EXPECT_EQ(registry.Find(name), nullptr) << name;
    // Filing tools by hand does not mark a registry as built.
    EXPECT_FALSE(registry.Built());

    // A spec moved into the registry leaves its source empty.
    ToolSpec moved = Spec("gamma");
    // A validator is set so that the move can be seen for the function member as well as for the
    // name.
    moved.validator = [](const std::string&, std::string&) { return false; };
    registry.IndexTool(std::move(moved));
    EXPECT_TRUE(moved.name.empty());
    EXPECT_FALSE(moved.validator);
}

TEST(ToolRegistry, SafetySentenceNamesEveryPhraseOfThePolicyInOrder) {
    struct Case {
        ToolPolicy policy;
        const char* expected;
    };
    // Starts from a controlled write, which brings the two write phrases, and adds the approval
    // kind and the three remaining flags so that the sentence holds all its phrases at once.
    ToolPolicy all = ToolPolicy::ControlledWrite("");
    all.kind = ToolPolicyKind::ApprovalCard;
    all.readOnly = all.readsOutsideCwd = all.policyEnforced = true;
    ToolPolicy none;
    none.async = none.backgroundWorker = true;  // no phrase of their own
    const Case cases[] = {
        {ToolPolicy::ReadOnly("", false, false), " Safety: read-only."},
        {ToolPolicy::ReadOnly("", true, true),
         " Safety: read-only; may inspect absolute local paths outside cwd; policy-enforced."},
        {ToolPolicy::ControlledWrite(""), " Safety: mutates files/folders; trusted-write-root scoped."},
        {all,
         " Safety: read-only; may inspect absolute local paths outside cwd; mutates files/folders; "
         "trusted-write-root scoped; requires approval; policy-enforced."},
        {none, ""},
    };
    // The sentence begins with a space so that it can be appended directly to a description. A
    // policy without any phrase gives an empty string, not a bare "Safety:".
    for (const Case& c : cases) EXPECT_EQ(DescribeToolSafety(Spec("t", c.policy)), c.expected);

    EXPECT_EQ(JoinToolNames({}), "");
    EXPECT_EQ(JoinToolNames({"read"}), "read");
    EXPECT_EQ(JoinToolNames({"read", "ls", "pwd"}), "read, ls, pwd");
}

TEST(ToolRegistry, SafetySummaryListsOnlyTheClassesPresent) {
    ToolRegistry registry;
    ToolPolicy card = ToolPolicy::ControlledWrite("");
    // Changing the kind keeps the write flags, so this tool belongs to two classes. It is expected
    // both in the write list, after scribble, and in the approval list.
    card.kind = ToolPolicyKind::ApprovalCard;
    registry.IndexTool(Spec("look", ToolPolicy::ReadOnly("", true, false)));
    registry.IndexTool(Spec("scribble", ToolPolicy::ControlledWrite("")));
    registry.IndexTool(Spec("zap", card));
    // The default policy belongs to no class, so this tool must not appear in the summary at all.
    registry.IndexTool(Spec("plain"));
    const std::string summary = registry.SafetySummary();
    // Searching backwards from position 0 can match nowhere but at the start, which makes this a
    // prefix test.
    EXPECT_EQ(summary.rfind("Tool safety summary generated from ToolSpec metadata:\n", 0), 0u) << summary;
    EXPECT_NE(summary.find("\n  Read-only tools: look. These may inspect"), std::string::npos) << summary;
    EXPECT_NE(summary.find("\n  Controlled write/artifact tools: scribble, zap. These use"),
              std::string::npos);
    EXPECT_NE(
        summary.find("\n  Approval-card tools: zap. These pause for /approve or /deny before execution.\n"),
        std::string::npos);
    // No tool here sets the policy-enforced flag, so that heading must be absent and not printed
    // with an empty list.
    EXPECT_EQ(summary.find("Policy-enforced"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("plain"), std::string::npos);
    const std::string last =
        "  Rule of thumb: use native read/file/artifact tools when they fit; use PowerShell for read-only "
        "inspection automatically and for broader developer/system automation only when the user approves "
        "the "
        "command.\n";
    // The check comes first because the subtraction below is unsigned and would wrap if the
    // summary were shorter than the closing text.
    ASSERT_GE(summary.size(), last.size());
    EXPECT_EQ(summary.substr(summary.size() - last.size()), last);

    // With nothing registered only the fixed lines remain.
    EXPECT_EQ(ToolRegistry().SafetySummary(),
              "Tool safety summary generated from ToolSpec metadata:\n" + last);
}

TEST(ToolRegistry, DefinitionsFallBackToABareObjectSchema) {
    ToolRegistry registry;
    // The first three specs are unusable as schemas in different ways: no text at all, JSON that
    // breaks off, and valid JSON that is an array instead of an object.
    registry.IndexTool(Spec("empty", ToolPolicy::ReadOnly("", false, false)));
    registry.IndexTool(Spec("broken", ToolPolicy(), "{\"type\":"));
    registry.IndexTool(Spec("array", ToolPolicy(), "[1,2]"));
    registry.IndexTool(
        Spec("good", ToolPolicy(),
             "{\n \"type\": \"object\",\n \"properties\": {\"a\": {\"type\": \"string\"}}\n}"));
    const std::string json = BuildToolsJsonArray(registry);
    // The good schema is written over several lines, so the absence of newlines shows that it was
    // not copied in as it stood.
    EXPECT_EQ(json.find('\n'), std::string::npos) << json;
    Poco::JSON::Parser parser;
    Poco::JSON::Array::Ptr tools = parser.parse(json).extract<Poco::JSON::Array::Ptr>();
    ASSERT_EQ(tools->size(), 4u);
    for (unsigned i = 0; i < 3; ++i) {
        Poco::JSON::Object::Ptr parameters =
            tools->getObject(i)->getObject("function")->getObject("parameters");
        // The fallback has "type" as its single member. An unusable schema costs the tool its
        // parameter details, but the tool is still listed in its place.
        EXPECT_EQ(parameters->size(), 1u) << i;
        EXPECT_EQ(parameters->getValue<std::string>("type"), "object");
    }
    Poco::JSON::Object::Ptr good = tools->getObject(3)->getObject("function");
    EXPECT_TRUE(good->getObject("parameters")->getObject("properties")->has("a"));
    EXPECT_EQ(tools->getObject(0)->getValue<std::string>("type"), "function");
    // The safety sentence follows the description directly, its own leading space serving as the
    // separator.
    EXPECT_EQ(tools->getObject(0)->getObject("function")->getValue<std::string>("description"),
              "Tool empty. Safety: read-only.");
    EXPECT_EQ(good->getValue<std::string>("description"), "Tool good.");  // no phrase, no sentence
    EXPECT_EQ(BuildToolsJsonArray(ToolRegistry()), "[]");
}

TEST(ToolRunRecords, EchoAndErrorOutcome) {
    ToolRunResult fresh;
    EXPECT_EQ(fresh.outputBudgetBytes, 0);
    // A budget of zero means unset and gives 12288. A value that has been set, such as 500, is
    // used as it is.
    EXPECT_EQ(EffectiveOutputBudget(fresh), 12288);
    fresh.outputBudgetBytes = 500;
    EXPECT_EQ(EffectiveOutputBudget(fresh), 500);
    EXPECT_TRUE(fresh.toolImages.empty());

    ToolInvocation call;
    call.name = "read";
    call.args = "a.txt";
    EXPECT_EQ(FormatCommandEcho(call, call.args), "/read a.txt");
    EXPECT_EQ(FormatCommandEcho(call, "x\ny"), "/read x\ny");
    call.name = "pwd";
    EXPECT_EQ(FormatCommandEcho(call, ""), "/pwd");

    ToolInvocation blank;
    // An empty message and an empty name are both replaced, so the card still has a title and an
    // error to show. The arguments are empty too, which leaves the echo as a bare slash.
    DispatchOutcome outcome = MakeErrorOutcome(blank, "");
    EXPECT_EQ(outcome.status, DispatchStatus::Error);
    EXPECT_EQ(outcome.result.title, "Tool");
    EXPECT_EQ(outcome.result.commandEcho, "/");
    EXPECT_EQ(outcome.result.error, "Invalid tool invocation.");
    EXPECT_TRUE(outcome.result.chips.empty());
    EXPECT_TRUE(outcome.result.icon.empty());

    call.name = "grep";
    call.args = "-C 2 needle";
    call.rawText = "<tool_call>...</tool_call>";
    // With a filled call the given message is used unchanged, and the name serves as both tool
    // name and title. The raw call text is carried over so that the result can be matched with
    // what was written.
    outcome = MakeErrorOutcome(call, "no grep worker");
    EXPECT_EQ(outcome.result.toolName, "grep");
    EXPECT_EQ(outcome.result.rawCallText, call.rawText);
    EXPECT_EQ(outcome.result.title, "grep");
    EXPECT_EQ(outcome.result.commandEcho, "/grep -C 2 needle");
    EXPECT_EQ(outcome.result.error, "no grep worker");
}

TEST(ToolDispatch, StatusMustMatchTheAsyncFlagButErrorsPassUnchanged) {
    FileStatusTool("test_sync_says_async", false, DispatchStatus::Async);
    FileStatusTool("test_async_says_completed", true, DispatchStatus::Completed);
    FileStatusTool("test_async_fails", true, DispatchStatus::Error);
    FileStatusTool("test_async_starts", true, DispatchStatus::Async);
    struct Case {
        const char* tool;
        DispatchStatus status;
        const char* error;
    } cases[] = {
        {"test_sync_says_async", DispatchStatus::Error,
         "Internal tool registration error: tool returned Async but is registered as synchronous. Report "
         "this "
         "Corvantis bug."},
        {"test_async_says_completed", DispatchStatus::Error,
         "Internal tool registration error: tool returned Completed but is registered as asynchronous. "
         "Report "
         "this Corvantis bug."},
        {"test_async_fails", DispatchStatus::Error, "own failure"},
        {"test_async_starts", DispatchStatus::Async, ""},
    };
    // The third row is the exception to the match: the tool is registered as asynchronous and
    // answers Error, yet its own text comes through. A tool that fails before starting its work
    // can therefore report the reason itself.
    for (const Case& c : cases) {
        ToolInvocation call;
        call.name = c.tool;
        call.valid = true;
        DispatchOutcome outcome = InvokeRegisteredTool(call, ToolContext(), DispatchDeps());
        EXPECT_EQ(outcome.status, c.status) << c.tool;
        EXPECT_EQ(outcome.result.error, c.error) << c.tool;
        // The name is present on both paths, whether the executor filled in the record or dispatch
        // replaced it with an error.
        EXPECT_EQ(outcome.result.toolName, c.tool);
    }
}

TEST(ToolDispatch, ValidatesAndTurnsEveryFailureIntoAnErrorResult) {
    std::string error;
    // Arguments made of blanks count as none, so a tool that takes no arguments accepts them,
    // while a single "x" is refused.
    EXPECT_TRUE(ValidateToolNameAndArgs("reminder_list", "  \n", error));
    EXPECT_FALSE(ValidateToolNameAndArgs("reminder_list", "x", error));
    EXPECT_EQ(error, "reminder_list does not accept args");
    EXPECT_FALSE(ValidateToolNameAndArgs("frobnicate", "", error));
    EXPECT_EQ(error, "unknown tool: frobnicate");
    EXPECT_EQ(TrimToolCallText(" \t a b \r\n"), "a b");
    // A call typed or sent natively with arguments copied from a shortened
    // history entry is refused like an in-text one.
    const std::string elided = "note.txt " + MakeElidedToolCallMarker(4096, "/tmp/full.txt");
    // The marker follows an ordinary file name here, so it has to be found inside the arguments
    // and not just at their start.
    EXPECT_FALSE(ValidateToolNameAndArgs("read", elided, error));
    EXPECT_EQ(error, RejectElidedToolArguments(elided));
    // The message keeps the path held in the marker, so whoever reads the refusal can still find
    // the full text.
    EXPECT_NE(error.find("/tmp/full.txt"), std::string::npos) << error;

    ToolInvocation call;
    call.name = "frobnicate";
    // The validator writes its reason straight into the call, and dispatch later returns it. The
    // small "u" in the expected text shows this, since the lookup in dispatch writes "Unknown
    // tool:".
    call.valid = ValidateToolNameAndArgs(call.name, call.args, call.error);
    DispatchOutcome outcome = InvokeRegisteredTool(call, ToolContext(), DispatchDeps());
    EXPECT_EQ(outcome.status, DispatchStatus::Error);
    EXPECT_EQ(outcome.result.error, "unknown tool: frobnicate");

    cvtest::TempDir dir;
    ToolContext context;
    context.workingDir = dir.Path();
    // Assigning a fresh call clears the error left by the failed validation above.
    call = ToolInvocation();
    call.name = "pwd";
    call.valid = true;
    outcome = InvokeRegisteredTool(call, context, DispatchDeps());
    EXPECT_EQ(outcome.status, DispatchStatus::Completed);
    // The real pwd tool answers from the context's working directory, here the temporary one, and
    // ends its body with a newline.
    EXPECT_EQ(outcome.result.body, dir.Path() + "\n");
}

TEST(ToolCallParser, ReadsTheTaggedFormOutsideThinking) {
    // The call inside the think block must be passed over, or pwd would be returned instead of
    // reminder_create. The second block also puts the arguments before the name, so the order of
    // the two tags must not matter.
    ParsedToolCalls parsed = ParseToolCallsFromText(
        "<think>maybe <tool_call><name>pwd</name></tool_call></think>Sure. "
        "<tool_call><args>in 2 hours\nCall mum</args><name> reminder_create </name></tool_call> done");
    ASSERT_TRUE(parsed.hasCall);
    // Blanks around the name are trimmed, while the line break inside the arguments is kept.
    EXPECT_EQ(parsed.call.name, "reminder_create");
    EXPECT_EQ(parsed.call.args, "in 2 hours\nCall mum");
    EXPECT_TRUE(parsed.call.valid);
    // The call block alone is cut out and the think block stays. The spaces on either side of the
    // cut both remain, hence the two before "done".
    EXPECT_EQ(parsed.visibleText, "<think>maybe <tool_call><name>pwd</name></tool_call></think>Sure.  done");

    parsed = ParseToolCallsFromText("<tool_call><name>nope</name></tool_call>");
    // An unknown name still counts as a call, but an invalid one. The caller can then answer it
    // with an error instead of showing the block as text.
    ASSERT_TRUE(parsed.hasCall);
    EXPECT_FALSE(parsed.call.valid);

    parsed = ParseToolCallsFromText("text <tool_call><name>pwd");
    // The reply breaks off inside the name, so there is nothing to run; the parser reports one
    // error instead of a half-read call.
    EXPECT_FALSE(parsed.hasCall);
    ASSERT_EQ(parsed.errors.size(), 1u);
    EXPECT_FALSE(ParseToolCallsFromText("no call here").hasCall);
}

TEST(ResolvePath, JoinsNormalisesAndExpands) {
    ::setenv("CV_TEST_DIR", "/srv/data", 1);
    struct Case {
        const char* argument;
        const char* base;
        const char* expected;
    } cases[] = {
        {"..", "/home/u/work", "/home/u"},        {"sub/./x/", "/home/u", "/home/u/sub/x"},
        {" \"/etc/../tmp\" ", "/home/u", "/tmp"}, {"$CV_TEST_DIR/a", "/home/u", "/srv/data/a"},
        {"${CV_TEST_DIR}", "/x", "/srv/data"},    {"   ", "/x", ""},
    };
    // A relative argument is joined to the base and normalised, so ".." from /home/u/work gives
    // /home/u. Outer blanks and quotes are removed, variables are expanded in both spellings, and
    // an absolute result ignores the base. A blank argument gives an empty path, not the base.
    for (const Case& c : cases) EXPECT_EQ(ResolvePath(c.argument, c.base), c.expected) << c.argument;
    EXPECT_TRUE(IsPathWithin("/a/b/c", "/a/b"));
    // A directory counts as lying within itself, and a trailing slash on the parent makes no
    // difference.
    EXPECT_TRUE(IsPathWithin("/a/b", "/a/b/"));
    // Whole path components are compared: /a/bc begins with the text /a/b but is a sibling, not a
    // child. The last check shows that letter case matters as well.
    EXPECT_FALSE(IsPathWithin("/a/bc", "/a/b"));
    EXPECT_FALSE(IsPathWithin("/a/B/c", "/a/b"));
}
