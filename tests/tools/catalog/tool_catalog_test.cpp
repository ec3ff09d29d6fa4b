// The catalogue as the application installs it: its rows, the texts models
// read about them, and what a call of a row does.

#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>

#include "agent/approval_request.h"
#include "tests/support/temp_home.h"
#include "tools/catalog/tool_catalog.h"
#include "tools/core/tool_dispatch.h"

namespace {

// Runs during static initialisation, ahead of the tests, so each test here can look rows up
// without installing them itself. Installing does not yet build the registry: the thread test
// installs the catalogue and still reads a registry build count of 0. The lambda returns a value
// only so that a namespace-scope constant can hold it.
[[maybe_unused]] const bool kCatalogueInstalled = [] {
    InstallToolCatalog();
    return true;
}();

// Keeps the order of ListSpecs, so the expected lists below pin the order of the rows as well as
// their membership. The filter is a plain function pointer, which means a lambda passed here
// cannot capture anything.
std::vector<std::string> NamesWhere(bool (*keep)(const ToolSpec&)) {
    std::vector<std::string> names;
    for (const ToolSpec* spec : ToolRegistry::Instance().ListSpecs())
        if (keep(*spec)) names.push_back(spec->name);
    return names;
}

// Parses the native tools text again on each call and walks its array, where an entry holds its
// name, description and parameters under "function". A name that is not in the text gives nullptr.
Poco::JSON::Object::Ptr Definition(const std::string& name) {
    Poco::JSON::Parser parser;
    Poco::JSON::Array::Ptr tools =
        parser.parse(ToolRegistry::BuildNativeToolsJson()).extract<Poco::JSON::Array::Ptr>();
    for (unsigned i = 0; i < tools->size(); ++i) {
        Poco::JSON::Object::Ptr function = tools->getObject(i)->getObject("function");
        if (function->getValue<std::string>("name") == name) return function;
    }
    return nullptr;
}

// Takes a call through validation and then dispatch. The validator's verdict goes into valid and
// its message into error, so a refused call still reaches InvokeRegisteredTool. The dependencies
// are default-constructed, and so is the context unless a test passes one; tools that need a
// runner or a worker therefore find none.
DispatchOutcome RunTool(const std::string& name, const std::string& args,
                        const ToolContext& context = ToolContext()) {
    ToolInvocation call;
    call.name = name;
    call.args = args;
    call.valid = ValidateToolNameAndArgs(name, args, call.error);
    return InvokeRegisteredTool(call, context, DispatchDeps());
}

}  // namespace

TEST(ToolCatalogue, RowsAndTheirMarks) {
    const ToolRegistry& registry = ToolRegistry::Instance();
    const std::vector<const ToolSpec*> specs = registry.ListSpecs();
    // The count has to hold before front() and back() are used, which are undefined on an empty
    // list. The dump test and the thread test state the same 43, so adding or removing a row
    // changes all three.
    ASSERT_EQ(specs.size(), 43u);
    EXPECT_EQ(specs.front()->name, "read");
    EXPECT_EQ(specs.back()->name, "web_fetch_url");
    // No row is named cd; the dump test looks up the same name and writes "null" when nothing is
    // found.
    EXPECT_EQ(registry.Find("cd"), nullptr);
    for (const ToolSpec* spec : specs) {
        // The rows leave display name and icon empty, yet the result of web_fetch_url below
        // carries both a title and an icon. A result's heading therefore does not come from these
        // two fields.
        EXPECT_TRUE(spec->displayName.empty()) << spec->name;
        EXPECT_TRUE(spec->icon.empty()) << spec->name;
        EXPECT_TRUE(spec->executor) << spec->name;
        EXPECT_TRUE(spec->validator) << spec->name;
        EXPECT_FALSE(spec->policy.note.empty()) << spec->name;
    }
    // Being read-only is not enough to be batch safe. The safety summary lists 20 read-only tools
    // and this list has 16: powershell, wait, open and web_fetch_url are left out.
    EXPECT_EQ(NamesWhere([](const ToolSpec& s) { return s.batchSafe; }),
              (std::vector<std::string>{"read", "read_head", "read_range", "ls", "pwd", "grep",
                                        "python_health", "csv_inspect", "xlsx_inspect", "pdf_inspect_form",
                                        "docx_inspect", "zip_inspect", "view_image", "notes_read",
                                        "reminder_list", "project_notes_read"}));
    // The card is a matter of the policy's kind, not of a flag. Mutating alone does not bring one:
    // write, edit and mkdir are write tools in the summary and are missing here.
    EXPECT_EQ(
        NamesWhere([](const ToolSpec& s) { return s.policy.kind == ToolPolicyKind::ApprovalCard; }),
        (std::vector<std::string>{"zip_extract", "python_create_script", "python_run_script",
                                  "python_install_package", "py", "write_powershell_script", "delete"}));
    // powershell is enforced by policy without being of the ApprovalCard kind, so the two lists do
    // not overlap.
    EXPECT_EQ(NamesWhere([](const ToolSpec& s) { return s.policy.policyEnforced; }),
              std::vector<std::string>{"powershell"});
    // A batch needs read-only tools that are neither enforced nor carded.
    for (const ToolSpec* spec : specs) {
        // The rule runs one way only: a batch-safe row must meet it, while a row that meets it
        // need not be batch safe, as wait shows.
        if (!spec->batchSafe) continue;
        EXPECT_TRUE(spec->policy.readOnly && !spec->policy.mutates && !spec->policy.policyEnforced &&
                    spec->policy.kind != ToolPolicyKind::ApprovalCard)
            << spec->name;
    }
    const ToolSpec* removal = registry.Find("delete");
    // The background worker takes a tool that has backgroundWorker set and async clear; its own
    // test shows that a tool with both flags is refused.
    EXPECT_TRUE(removal->policy.backgroundWorker);
    EXPECT_FALSE(removal->policy.async);
    EXPECT_EQ(removal->policy.levelB, 1);
}

// The sentence is put together from the policy's flags, with its parts in a fixed order and joined
// by "; ". For powershell that gives read-only, then the paths outside cwd, then policy-enforced;
// for delete it gives mutates, then the write-root scope, then the approval.
TEST(ToolCatalogue, SafetySentencesOfThePolicies) {
    struct Case {
        const char* tool;
        const char* sentence;
    } cases[] = {
        {"pwd", " Safety: read-only."},
        {"wait", " Safety: read-only."},
        {"python_health", " Safety: read-only."},
        {"web_fetch_url", " Safety: read-only."},
        {"powershell", " Safety: read-only; may inspect absolute local paths outside cwd; policy-enforced."},
        {"write_powershell_script",
         " Safety: mutates files/folders; trusted-write-root scoped; requires approval."},
        {"delete", " Safety: mutates files/folders; trusted-write-root scoped; requires approval."},
        {"csv_report", " Safety: may inspect absolute local paths outside cwd; mutates files/folders."},
        {"setup_connection", " Safety: mutates files/folders."},
        {"zip_extract",
         " Safety: may inspect absolute local paths outside cwd; mutates files/folders; requires approval."},
        {"python_run_script", " Safety: mutates files/folders; requires approval."},
    };
    for (const Case& c : cases) {
        const ToolSpec* spec = ToolRegistry::Instance().Find(c.tool);
        // Stops the test at an unknown name, since the next lines dereference the row.
        ASSERT_NE(spec, nullptr) << c.tool;
        EXPECT_EQ(DescribeToolSafety(*spec), c.sentence) << c.tool;
        // The sentence begins with a space because it is appended straight to the row's own
        // description. For pwd, "Show the current conversation working directory." and " Safety:
        // read-only." become one text, so a row's description must not state its safety itself.
        EXPECT_EQ(Definition(c.tool)->getValue<std::string>("description"), spec->description + c.sentence);
    }
}

TEST(ToolCatalogue, NativeDefinitionsAreOneTextWithSchemasModelsCanRead) {
    const std::string& json = ToolRegistry::BuildNativeToolsJson();
    // Comparing addresses rather than contents shows that the second call hands back the stored
    // text instead of building an equal one.
    EXPECT_EQ(&json, &ToolRegistry::Instance().BuildNativeToolsJson());
    // A line break inside a JSON string would be escaped, so a raw one could only come from
    // formatting between the values.
    EXPECT_EQ(json.find('\n'), std::string::npos);

    Poco::JSON::Object::Ptr pwd = Definition("pwd");
    EXPECT_EQ(pwd->getValue<std::string>("description"),
              "Show the current conversation working directory. Safety: read-only.");
    // A tool without parameters still states an empty properties object. The required key, in
    // contrast, is left out altogether when nothing is mandatory, and not written as an empty
    // array.
    EXPECT_EQ(pwd->getObject("parameters")->getObject("properties")->size(), 0u);
    EXPECT_FALSE(pwd->getObject("parameters")->has("required"));
    EXPECT_FALSE(Definition("ls")->getObject("parameters")->has("required"));

    Poco::JSON::Object::Ptr setup = Definition("setup_connection")->getObject("parameters");
    // False tells a model that properties beyond the listed ones are not accepted.
    EXPECT_FALSE(setup->getValue<bool>("additionalProperties"));
    Poco::JSON::Array::Ptr providers =
        setup->getObject("properties")->getObject("provider")->getArray("enum");
    // The size is asserted before the elements are read by index; the order of the choices is
    // pinned too.
    ASSERT_EQ(providers->size(), 3u);
    EXPECT_EQ(providers->getElement<std::string>(0), "openrouter");
    EXPECT_EQ(providers->getElement<std::string>(1), "openai");
    EXPECT_EQ(providers->getElement<std::string>(2), "custom");
    EXPECT_EQ(setup->getObject("properties")->getObject("model_query")->getValue<int>("maxLength"), 100);

    // The bounds and array types the schemas state.
    struct Bound {
        // One row checks one number in one property. The key minimum or maximum bounds a value, as
        // with 15 to 1800 for timeout_seconds, while minItems and maxItems bound an array's
        // length, as with 1 to 20 entries in ranges.
        const char* tool;
        const char* property;
        const char* key;
        int value;
    } bounds[] = {
        {"grep", "context", "minimum", 0},
        {"grep", "context", "maximum", 50},
        {"powershell", "timeout_seconds", "minimum", 15},
        {"powershell", "timeout_seconds", "maximum", 1800},
        {"read_range", "ranges", "minItems", 1},
        {"read_range", "ranges", "maxItems", 20},
    };
    for (const Bound& b : bounds) {
        Poco::JSON::Object::Ptr property =
            Definition(b.tool)->getObject("parameters")->getObject("properties")->getObject(b.property);
        EXPECT_EQ(property->getValue<int>(b.key), b.value) << b.tool << "." << b.property << " " << b.key;
    }
    // The entries of ranges are objects, so their bounds sit one level deeper, under items. Both
    // start and end count from 1, which puts a 0 outside the schema.
    Poco::JSON::Object::Ptr range = Definition("read_range")
                                        ->getObject("parameters")
                                        ->getObject("properties")
                                        ->getObject("ranges")
                                        ->getObject("items");
    EXPECT_EQ(range->getValue<std::string>("type"), "object");
    EXPECT_EQ(range->getObject("properties")->getObject("start")->getValue<int>("minimum"), 1);
    EXPECT_EQ(range->getObject("properties")->getObject("end")->getValue<int>("minimum"), 1);
    // An array property has to name the type of its items as well, or a model could not tell what
    // to put in it.
    for (const auto& [tool, property] :
         {std::pair<const char*, const char*>{"view_image", "paths"}, {"python_run_script", "argv"}}) {
        Poco::JSON::Object::Ptr array =
            Definition(tool)->getObject("parameters")->getObject("properties")->getObject(property);
        EXPECT_EQ(array->getValue<std::string>("type"), "array") << tool;
        EXPECT_EQ(array->getObject("items")->getValue<std::string>("type"), "string") << tool;
    }
    // Linux words only in the texts the model reads about the web.
    EXPECT_EQ(json.find("WinHTTP"), std::string::npos);
}

// The summary sorts rows into groups by policy, and a row may stand in more than one: powershell
// is both read-only and policy-enforced, zip_extract both a write tool and an approval-card tool.
// The first two groups split the catalogue, 20 and 23 names making the 43 rows. The whole text is
// compared, so a new row, a changed flag or a reworded sentence shows up here.
TEST(ToolCatalogue, SafetySummaryAndNameList) {
    const std::string summary = ToolRegistry::Instance().SafetySummary();
    const std::string expected =
        "Tool safety summary generated from ToolSpec metadata:\n"
        "  Read-only tools: read, read_head, read_range, ls, pwd, grep, powershell, wait, python_health, "
        "csv_inspect, xlsx_inspect, pdf_inspect_form, docx_inspect, zip_inspect, view_image, open, "
        "notes_read, "
        "reminder_list, project_notes_read, web_fetch_url. These may inspect local paths outside the cwd "
        "when "
        "their tool/policy allows it.\n"
        "  Controlled write/artifact tools: setup_connection, csv_report, csv_to_xlsx, xlsx_report, "
        "xlsx_create_workbook, pdf_extract_text, pdf_fill_form, docx_extract_text, zip_extract, "
        "python_create_script, python_run_script, python_install_package, py, write, overwrite_file, "
        "write_powershell_script, mkdir, edit, delete, notes_append, reminder_create, reminder_cancel, "
        "project_notes_append. These use tool-specific path controls; native workspace writes stay scoped to "
        "trusted write roots (cwd, attached project, Skills, and explicit chat folder grants), and artifact "
        "helpers write only into the chat folder unless a project workflow explicitly writes project "
        "outputs.\n"
        "  Policy-enforced tools: powershell. Clearly read-only PowerShell inspection commands run "
        "immediately; "
        "broader valid PowerShell commands pause for approval; malformed commands are rejected.\n"
        "  Approval-card tools: zip_extract, python_create_script, python_run_script, "
        "python_install_package, py, "
        "write_powershell_script, delete. These pause for /approve or /deny before execution.\n"
        "  Rule of thumb: use native read/file/artifact tools when they fit; use PowerShell for read-only "
        "inspection automatically and for broader developer/system automation only when the user approves "
        "the "
        "command.\n";
    EXPECT_EQ(summary, expected);

    const std::string& names = ToolRegistry::ToolNameList();
    // Same address again: the list is stored once and returned by reference.
    EXPECT_EQ(&names, &ToolRegistry::ToolNameList());
    std::vector<std::string> all;
    for (const ToolSpec* spec : ToolRegistry::Instance().ListSpecs()) all.push_back(spec->name);
    EXPECT_EQ(names, JoinToolNames(all));
    // rfind with position 0 can match only at the start, so this is a prefix test that does not
    // search the rest of the text.
    EXPECT_EQ(names.rfind("read, read_head, read_range, ls, setup_connection, pwd, ", 0), 0u) << names;
    const std::string tail = "project_notes_append, web_fetch_url";
    // Without this, the unsigned subtraction below would wrap for a list shorter than the tail.
    ASSERT_GT(names.size(), tail.size());
    EXPECT_EQ(names.substr(names.size() - tail.size()), tail);
}

TEST(ToolCatalogue, WorkerRowsWithoutTheirWorkerAnswerAnErrorSayingSo) {
    {
        // The leading space in the arguments is deliberate: the echo is the name, one space and
        // the arguments unchanged, which makes two spaces in the expected text. The error is about
        // the executor, so the arguments got past the validator.
        const DispatchOutcome outcome = RunTool("web_fetch_url", " https://example.com/");
        EXPECT_EQ(outcome.status, DispatchStatus::Error);
        EXPECT_EQ(outcome.result.error, "Internal error: web_fetch_url executor is not available.");
        EXPECT_EQ(outcome.result.chips, std::vector<std::string>{"failed"});
        EXPECT_EQ(outcome.result.commandEcho, "/web_fetch_url  https://example.com/");
        // Detail, icon and title are filled on a failure too, so a failed call can be shown under
        // the same heading as a successful one.
        EXPECT_EQ(outcome.result.detail, "markdown");
        EXPECT_EQ(outcome.result.icon, "\xF0\x9F\x8C\x90");
        EXPECT_EQ(outcome.result.title, "Web Page Inspect");
    }
    // The helpers have their executors: without a runner they say that.
    for (const char* tool : {"csv_inspect", "zip_inspect"}) {
        const DispatchOutcome outcome = RunTool(tool, "x");
        EXPECT_EQ(outcome.status, DispatchStatus::Error) << tool;
        // No file named x is set up, and still the answer names the runner and not the file.
        EXPECT_EQ(outcome.result.error, "Python runner not available in this context.");
        EXPECT_EQ(outcome.result.commandEcho, std::string("/") + tool + " x");
    }
}

TEST(ToolCatalogue, LandedRowsRunTheirBodies) {
    cvtest::TempHome home;
    cvtest::TempDir work;
    cvtest::WriteFile(work.Sub("old.txt"), "x");
    ToolContext context;
    // Relative arguments are resolved against this folder, which is how "old.txt" below reaches
    // the file written above.
    context.workingDir = work.Path();

    // pwd passes over words it has no use for, whereas reminder_list further down refuses them in
    // its validator.
    DispatchOutcome pwd = RunTool("pwd", "ignored words", context);
    EXPECT_EQ(pwd.status, DispatchStatus::Completed);
    EXPECT_EQ(pwd.result.body, work.Path() + "\n");

    std::string error;
    // Two blanks count as no path, so the validator refuses them before a body could take them for
    // a name.
    EXPECT_FALSE(ValidateToolNameAndArgs("delete", "  ", error));
    EXPECT_EQ(error, "delete requires a path in args");
    // Dispatch runs delete at once although its kind is ApprovalCard. Asking first is a separate
    // step through BuildApprovalRequest, which a caller has to take before it dispatches.
    EXPECT_EQ(RunTool("delete", "old.txt", context).result.chips.at(0), "deleted");
    EXPECT_FALSE(cvtest::Exists(work.Sub("old.txt")));

    // Only the empty argument is accepted here; the same tool then completes without a working
    // directory in its context.
    EXPECT_FALSE(ValidateToolNameAndArgs("reminder_list", "x", error));
    EXPECT_EQ(RunTool("reminder_list", "").status, DispatchStatus::Completed);
}

// BuildApprovalRequest returns true and fills the card for tools that must wait, and returns false
// for a tool that may run at once. Nothing is dispatched in this test.
TEST(ToolCatalogue, ScriptRunsAndExtractionsWaitForAnApprovalCard) {
    cvtest::TempDir work;
    ToolContext context;
    context.workingDir = work.Path();
    for (const char* tool : {"python_run_script", "zip_extract", "delete", "py"}) {
        ToolInvocation call;
        call.name = tool;
        call.args = "thing";
        // Set by hand, so "thing" need not satisfy the validators of four different tools. Nothing
        // of that name is created either, and the card is still built.
        call.valid = true;
        // A fresh request for each tool, so the text found below cannot be left over from the tool
        // before.
        ApprovalRequest request;
        EXPECT_TRUE(BuildApprovalRequest(call, context, request)) << tool;
        EXPECT_NE(request.card.body.find(std::string("Approval required: ") + tool), std::string::npos)
            << request.card.body;
    }
    ToolInvocation read;
    read.name = "read";
    read.args = "a.txt";
    read.valid = true;
    ApprovalRequest request;
    // The counterpart: a valid call of a tool without a card needs no approval.
    EXPECT_FALSE(BuildApprovalRequest(read, context, request));
}
