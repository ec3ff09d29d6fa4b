// The inspection executors: grammars, cards and echoes over recording
// doubles of their bodies, and the real bodies through the registry.

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"
#include "tools/catalog/tool_catalog.h"
#include "tools/files/file_inspection_bodies.h"
#include "tools/files/file_inspection_tools.h"
#include "tools/files/file_tools.h"
#include "tools/files/grep_executor.h"  // ParseGrepArguments

namespace {

// Drives the file inspection tools from argument text to finished card. Most executor tests build
// a RecordingBodies first, so a call stops at a double that notes the parsed path, count or ranges
// and returns a fixed answer; the test then compares both the noted call and the card made from
// that answer. Validators and the grep parser are called directly and need no doubles. The last
// test goes through InvokeRegisteredTool, which depends on the catalog that this initializer
// installs before any test runs.
[[maybe_unused]] const bool kToolsRegistered = [] {
    InstallToolCatalog();
    return true;
}();

// What the executors handed to their bodies.
struct BodyCall {
    std::string body;
    std::string path;
    uint64_t count = 0;
    LineRanges ranges;
};

// Swaps in the doubles for as long as the object lives, so a test declares one before its first
// executor call. The lambdas capture this, which means the object must stay where it was built.
// Since calls is declared before m_scope, it is constructed before the doubles are installed and
// destroyed after the scope ends.
class RecordingBodies {
public:
    RecordingBodies() : m_scope(Make()) {}
    std::vector<BodyCall> calls;

private:
    FileInspectionBodies Make() {
        FileInspectionBodies b;
        // Each lambda keeps its own copy of this answer, so the local may go away when Make
        // returns. The budget of 777 is an arbitrary marker: a card showing 777 took the body's
        // budget, a card showing 0 dropped it.
        ToolResult answer;
        answer.chips = {"recorded"};
        answer.output = "out";
        answer.detail = "text";
        answer.outputBudgetBytes = 777;
        b.read = [this, answer](const std::string& p, const ToolContext&) {
            calls.push_back({"read", p, 0, {}});
            return answer;
        };
        b.readHead = [this, answer](const std::string& p, const ToolContext&, uint64_t n) {
            calls.push_back({"read_head", p, n, {}});
            return answer;
        };
        b.readRange = [this, answer](const std::string& p, const ToolContext&, const LineRanges& r) {
            calls.push_back({"read_range", p, 0, r});
            return answer;
        };
        b.list = [this, answer](const std::string& p, const ToolContext&) {
            calls.push_back({"list", p, 0, {}});
            return answer;
        };
        return b;
    }
    ScopedFileInspectionBodies m_scope;
};

// Builds an invocation as if parsing had already succeeded. The raw text is derived from the name,
// so "Read" gives "<Read>", which the card test expects back unchanged.
ToolInvocation Call(const std::string& name, const std::string& args) {
    ToolInvocation call;
    call.name = name;
    call.args = args;
    call.rawText = "<" + name + ">";
    call.valid = true;
    return call;
}

class InspectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        cvtest::WriteFile(dir.Sub("a.txt"), "1\n2\n3\n");
        // This name can be taken two ways: as a whole file name, or as count 2024 followed by
        // "report.txt". ReadHeadGrammar relies on the file being in the working folder.
        cvtest::WriteFile(dir.Sub("2024 report.txt"), "r\n");
        context.workingDir = dir.Path();
    }
    cvtest::TempDir dir;
    ToolContext context;
};

}  // namespace

// The count is optional, defaults to 40 and is held within 1 to 500, so 0 becomes 1 and 9999
// becomes 500. It may follow "--head" in either case and may be split from the path by a newline.
// The echo is rebuilt from the parsed values, not copied from the input.
TEST_F(InspectionTest, ReadHeadGrammar) {
    RecordingBodies bodies;
    struct Case {
        const char* args;
        const char* path;
        uint64_t count;
        const char* echo;
    } cases[] = {
        {"0 a.txt", "a.txt", 1, "/read_head 1 a.txt"},
        {"9999 a.txt", "a.txt", 500, "/read_head 500 a.txt"},
        {"--head 5 a.txt", "a.txt", 5, "/read_head 5 a.txt"},
        {"--HEAD 5 a.txt", "a.txt", 5, "/read_head 5 a.txt"},
        {"10\na.txt", "a.txt", 10, "/read_head 10 a.txt"},
        {"a.txt", "a.txt", 40, "/read_head 40 a.txt"},
        // A file whose own name begins with digits and a blank.
        {"2024 report.txt", "2024 report.txt", 40, "/read_head 40 2024 report.txt"},
        {"", "", 40, "/read_head 40 "},
    };
    for (const Case& c : cases) {
        // Without this reset the calls of earlier cases would pile up and the size check below
        // would fail from the second case on.
        bodies.calls.clear();
        const DispatchOutcome outcome =
            ExecuteReadHeadTool(Call("read_head", c.args), context, DispatchDeps());
        ASSERT_EQ(bodies.calls.size(), 1u) << c.args;
        EXPECT_EQ(bodies.calls[0].path, c.path) << c.args;
        EXPECT_EQ(bodies.calls[0].count, c.count) << c.args;
        EXPECT_EQ(outcome.result.commandEcho, c.echo) << c.args;
        EXPECT_EQ(outcome.status, DispatchStatus::Completed);
        // The double answered with 777, so a 0 here shows that the executor does not pass the
        // body's budget on.
        EXPECT_EQ(outcome.result.outputBudgetBytes, 0) << "read_head sets no budget";
    }
    // Without a context (the validator) the count form wins.
    std::string path;
    uint64_t count = 0;
    // The same text gave the whole name and 40 lines above. With a null context, 2024 is read as
    // the count and cut to 500, leaving "report.txt" as the path.
    ParseReadHeadArgs("2024 report.txt", path, count, nullptr);
    EXPECT_EQ(path, "report.txt");
    EXPECT_EQ(count, 500u);
}

// Covers both outcomes of range parsing. Good ranges reach the body, and the echo is normalized,
// so "30-40" comes back as "30:40". Bad ranges never reach it, and the echo shows the arguments as
// given, apart from blank or newline endings.
TEST_F(InspectionTest, ReadRangeGrammar) {
    RecordingBodies bodies;
    DispatchOutcome outcome =
        ExecuteReadRangeTool(Call("read_range", "10:20,30-40 a.cpp"), context, DispatchDeps());
    ASSERT_EQ(bodies.calls.size(), 1u);
    EXPECT_EQ(bodies.calls[0].ranges, (LineRanges{{10, 20}, {30, 40}}));
    EXPECT_EQ(bodies.calls[0].path, "a.cpp");
    EXPECT_EQ(outcome.result.commandEcho, "/read_range 10:20,30:40 a.cpp");
    EXPECT_EQ(outcome.result.outputBudgetBytes, 777);

    bodies.calls.clear();
    // A leading "@" is accepted and dropped. The backwards range 5:3 is passed through here,
    // although ValidateReadRangeArgs refuses it.
    ExecuteReadRangeTool(Call("read_range", "@5:6,5:3 a.cpp"), context, DispatchDeps());
    ASSERT_EQ(bodies.calls.size(), 1u);  // order is the body's business
    EXPECT_EQ(bodies.calls[0].ranges, (LineRanges{{5, 6}, {5, 3}}));

    struct Failure {
        const char* args;
        const char* message;
        const char* echo;
    } failures[] = {
        {"10:20, a.cpp", "read_range has an empty range entry; remove the stray comma in \"10:20,\".",
         "/read_range 10:20, a.cpp"},
        {"10 : 20 a.cpp", "read_range range \"10\" is not a START:END pair.", "/read_range 10 : 20 a.cpp"},
        {"0:5 a.cpp",
         "read_range range \"0:5\" must be two positive whole line numbers (1-based; 0 is not a line).",
         "/read_range 0:5 a.cpp"},
        {"a.cpp", "read_range needs a line range AND a path, but got only \"a.cpp\".", "/read_range a.cpp"},
        {"  ", "read_range received no arguments.", "/read_range"},
        {"1:2\n", "read_range needs a line range AND a path, but got only \"1:2\".", "/read_range 1:2"},
        {"1:4294967296 a",
         "read_range range \"1:4294967296\" must be two positive whole line numbers (1-based; 0 is not a "
         "line).",
         "/read_range 1:4294967296 a"},
    };
    bodies.calls.clear();
    for (const Failure& f : failures) {
        // The upper-case name checks that failure cards use the canonical "read_range" in both
        // echo and toolName. A bad argument still counts as a completed dispatch; the failure is
        // carried by the error text and the chip.
        outcome = ExecuteReadRangeTool(Call("READ_RANGE", f.args), context, DispatchDeps());
        EXPECT_EQ(outcome.status, DispatchStatus::Completed) << f.args;
        EXPECT_EQ(outcome.result.error, f.message) << f.args;
        EXPECT_EQ(outcome.result.chips, std::vector<std::string>{"failed"}) << f.args;
        EXPECT_EQ(outcome.result.commandEcho, f.echo) << f.args;
        EXPECT_TRUE(outcome.result.body.empty());
        EXPECT_EQ(outcome.result.toolName, "read_range");
    }
    // The list was emptied before the loop, so this proves that no failing case got as far as a
    // body.
    EXPECT_TRUE(bodies.calls.empty());
}

TEST_F(InspectionTest, CardsOfReadLsAndPwd) {
    RecordingBodies bodies;
    // The blanks around the argument survive in the echo, hence two blanks after "/Read". Title
    // and toolName do not follow the caller's spelling, while the echo does.
    DispatchOutcome read = ExecuteReadTool(Call("Read", " a.txt "), context, DispatchDeps());
    EXPECT_EQ(read.result.icon, "\xF0\x9F\x93\x84");
    EXPECT_EQ(read.result.title, "Read");
    EXPECT_EQ(read.result.toolName, "read");
    EXPECT_EQ(read.result.rawCallText, "<Read>");
    EXPECT_EQ(read.result.commandEcho, "/Read  a.txt ");  // the name as called, the argument as written
    EXPECT_EQ(read.result.chips, std::vector<std::string>{"recorded"});
    EXPECT_EQ(read.result.body, "out");
    EXPECT_EQ(read.result.detail, "text");
    EXPECT_EQ(read.result.outputBudgetBytes, 777);

    // An empty argument reaches the body as an empty path, and the echo then ends without a
    // trailing blank, unlike that of read_head. The body's 777 is dropped here as well.
    DispatchOutcome ls = ExecuteLsTool(Call("ls", ""), context, DispatchDeps());
    EXPECT_EQ(ls.result.icon, "\xF0\x9F\x93\x81");
    EXPECT_EQ(ls.result.title, "List");
    EXPECT_EQ(ls.result.commandEcho, "/ls");
    EXPECT_EQ(ls.result.outputBudgetBytes, 0);
    // The read call above is still in the list, so the ls call is the last entry, not the first.
    ASSERT_EQ(bodies.calls.back().body, "list");
    EXPECT_EQ(bodies.calls.back().path, "");

    // Pwd ignores its arguments, even in the echo, and builds its output from the context alone:
    // the working folder plus a newline. With a default context that leaves just the newline.
    DispatchOutcome pwd = ExecutePwdTool(Call("pwd", "ignored"), context, DispatchDeps());
    EXPECT_EQ(pwd.status, DispatchStatus::Completed);
    EXPECT_EQ(pwd.result.icon, "\xE2\x9E\xA4");
    EXPECT_EQ(pwd.result.title, "Pwd");
    EXPECT_EQ(pwd.result.commandEcho, "/pwd");
    EXPECT_EQ(pwd.result.body, dir.Path() + "\n");
    EXPECT_TRUE(pwd.result.error.empty());
    EXPECT_EQ(ExecutePwdTool(Call("pwd", ""), ToolContext(), DispatchDeps()).result.body, "\n");
}

// A validator returns true and leaves the error string alone, or returns false and fills it in.
// For a lone "a.cpp" the range validator gives the executor's message with the usage text added.
TEST_F(InspectionTest, ValidatorsRefuseWithTheirMessages) {
    struct Case {
        bool (*validator)(const std::string&, std::string&);
        const char* args;
        const char* message;  // null: accepted
    } cases[] = {
        {ValidateReadArgs, " ", "read requires a non-empty file path in args"},
        {ValidateReadArgs, "a.txt", nullptr},
        {ValidateReadHeadArgs, " ", "read_head requires a file path, optionally preceded by a line count"},
        {ValidateReadHeadArgs, "12", nullptr},  // a file named 12
        {ValidateReadHeadArgs, "12 a.txt", nullptr},
        {ValidateReadRangeArgs, "5:3 a.cpp", "read_range END must be >= START in range 1"},
        {ValidateReadRangeArgs, "a.cpp",
         "read_range needs a line range AND a path, but got only \"a.cpp\". read_range requires "
         "\"START:END[,START:END...] <file path>\" (1-based inclusive ranges first, then the path; e.g. "
         "read_range 4990:5010,7990:8010 Vars/read_0001.txt)"},
        {ValidateLsArgs, "", nullptr},
        {ValidateLsArgs, "'my folder'", nullptr},
        {ValidateLsArgs, "a | b",
         "ls accepts one directory path only; wildcards, pipelines, redirection, and shell commands are not "
         "valid. Use the powershell tool for shell commands. No directory lookup was performed."},
        {ValidateLsArgs, "a\nb",
         "ls accepts one directory path only; multiline commands are not valid. Use the powershell tool for "
         "shell commands. No directory lookup was performed."},
        {ValidatePwdArgs, "anything", nullptr},
        {ValidateGrepArgs, "-C 51 foo", "grep -C context exceeds maximum 50"},
        {ValidateGrepArgs, "foo src", nullptr},
    };
    for (const Case& c : cases) {
        // The marker text shows whether an accepting validator wrote to its output; an empty start
        // value could not tell "not written" from "cleared".
        std::string error = "untouched";
        EXPECT_EQ(c.validator(c.args, error), c.message == nullptr) << c.args;
        EXPECT_EQ(error, c.message ? c.message : "untouched") << c.args;
    }
}

// On one line the first word or quoted string is the pattern and the rest is the path; with a
// newline the whole first line is the pattern. Quotes are stripped in the one-line form but kept
// after "@context=". A backslash before a quote stays in the pattern. "-Cfoo" is a pattern because
// no digit follows, whereas "-C3x" is a malformed count.
TEST(GrepArguments, Grammar) {
    struct Case {
        const char* text;
        const char* pattern;
        const char* path;
        uint64_t context;
        const char* error;
    } cases[] = {
        {"foo bar.txt", "foo", "bar.txt", 0, ""},
        {"foo", "foo", "", 0, ""},
        {"two words\nsrc", "two words", "src", 0, ""},
        {"\"two words\" src", "two words", "src", 0, ""},
        {"-C 3 foo src", "foo", "src", 3, ""},
        {"-C3 foo", "foo", "", 3, ""},
        {"-C 3\nfoo bar\nsrc", "foo bar", "src", 3, ""},
        {"-Cfoo bar", "-Cfoo", "bar", 0, ""},
        {"@context=2\n\"quoted\"", "\"quoted\"", "", 2, ""},
        {"'a\\'b' x", "a\\'b", "x", 0, ""},
        {"-C 51 foo", "", "", 0, "grep -C context exceeds maximum 50"},
        {"-C x foo", "", "", 0, "grep -C context must be an integer from 0 to 50"},
        {"-C", "", "", 0, "grep -C context must be an integer from 0 to 50"},
        {"-C3x foo", "", "", 0, "grep -C context must be followed by whitespace"},
        {"", "", "", 0, "grep requires a non-empty pattern"},
        {"@context=1", "", "", 0, "native grep context marker requires a pattern on the next line"},
        {"\"open", "", "", 0, "Unterminated quoted grep pattern."},
        {"\"a\"b", "", "", 0, "Quoted grep pattern must be followed by whitespace."},
        {"\"a\" b\nsrc", "", "", 0, "Quoted grep pattern must occupy its complete line."},
    };
    for (const Case& c : cases) {
        const GrepArguments a = ParseGrepArguments(c.text);
        EXPECT_EQ(a.error, c.error) << c.text;
        // For a refused text only the message is checked; the other columns of that row are
        // fillers.
        if (*c.error) continue;
        EXPECT_EQ(a.pattern, c.pattern) << c.text;
        EXPECT_EQ(a.path, c.path) << c.text;
        EXPECT_EQ(a.contextLines, c.context) << c.text;
    }
}

TEST_F(InspectionTest, RealBodiesThroughTheRegistry) {
    // The second line ends in CRLF and the others in LF, so the reads below also show that line
    // endings come through unchanged.
    cvtest::WriteFile(dir.Sub("lines.txt"), "one\ntwo\r\nthree\n");
    DispatchOutcome outcome = InvokeRegisteredTool(Call("read", "lines.txt"), context, DispatchDeps());
    EXPECT_EQ(outcome.status, DispatchStatus::Completed);
    EXPECT_EQ(outcome.result.body, "one\ntwo\r\nthree\n");
    EXPECT_EQ(outcome.result.outputBudgetBytes, 0);  // the loop's default applies
    outcome = InvokeRegisteredTool(Call("read_head", "2 lines.txt"), context, DispatchDeps());
    // Nine bytes are the first two lines: four for "one\n" and five for "two\r\n". Whatever
    // follows them in the body is not compared.
    EXPECT_EQ(outcome.result.body.substr(0, 9), "one\ntwo\r\n");
    // Both ends of a range are inclusive, so 3:3 yields exactly the third line. Unlike plain read,
    // this tool sets a budget of its own.
    outcome = InvokeRegisteredTool(Call("read_range", "3:3 lines.txt"), context, DispatchDeps());
    EXPECT_EQ(outcome.result.body, "three\n");
    EXPECT_GT(outcome.result.outputBudgetBytes, 0);
    outcome = InvokeRegisteredTool(Call("read", "nope.txt"), context, DispatchDeps());
    EXPECT_EQ(outcome.status, DispatchStatus::Completed);
    // The error names the path resolved against the working folder, not the relative one in the
    // call. The dispatch is still reported as completed.
    EXPECT_EQ(outcome.result.error, "File not found: " + dir.Sub("nope.txt"));
    ASSERT_EQ(outcome.result.chips.size(), 2u);
    EXPECT_EQ(outcome.result.chips[0], "failed");
    outcome = InvokeRegisteredTool(Call("ls", ""), context, DispatchDeps());
    // The empty path lists the working folder. Searching for the name and its two following blanks
    // keeps the test independent of the fixture's other files and of their order.
    EXPECT_NE(outcome.result.body.find("lines.txt  "), std::string::npos) << outcome.result.body;
}
