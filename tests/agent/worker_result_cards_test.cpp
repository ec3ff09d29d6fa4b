// The cards of worker results, in the loop's form and the form recorded
// outside a turn, side by side; the wait arguments; the artifact titles and
// the missing-package notices, fed a real local traceback.

#include <sys/wait.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "agent/agent_loop.h"
#include "agent/python_result_notices.h"
#include "agent/worker_result_cards.h"
#include "app/glyphs.h"
#include "tests/support/temp_home.h"
#include "tools/catalog/tool_catalog.h"

namespace {

// Runs during static initialization, so the catalog is filled before gtest starts the first test.
// Nothing reads the constant; it exists for the call's side effect.
[[maybe_unused]] const bool kToolsRegistered = [] {
    InstallToolCatalog();
    return true;
}();

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Builds a call as if already parsed and accepted. rawText carries the in-text form, which the
// loop's cards must hand on as rawCallText.
ToolInvocation Call(const std::string& name, const std::string& args) {
    ToolInvocation call;
    call.name = name;
    call.args = args;
    call.rawText = "<tool_call><name>" + name + "</name><args>" + args + "</args></tool_call>";
    call.valid = true;
    return call;
}

PresentedFile File(const std::string& name, const std::string& language = std::string()) {
    PresentedFile file;
    file.displayName = name;
    file.language = language;
    return file;
}

// What this machine's Python says when a module is missing: `python3 -S`
// leaves the site folder out, so an installed package stays unseen.
std::string LocalImportFailure(const std::string& module) {
    // The traceback goes to stderr while popen reads stdout, hence the 2>&1.
    const std::string command = "python3 -S -c 'import " + module + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string text;
    if (!pipe) return text;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    ::pclose(pipe);
    return text;
}

// Exit code 1 with neither cancelled nor timedOut set: the state in which the missing-package
// builders look for a module at all.
PythonRunResult FailedRun(const std::string& stderrText, const std::string& stdoutText = std::string()) {
    PythonRunResult record;
    record.runner = record.toolName = "python_run_script";
    record.exitCode = 1;
    record.stderrText = stderrText;
    record.stdoutText = stdoutText;
    return record;
}

}  // namespace

// The first chip tells how the run ended: cancelled wins over timed out, which wins over the exit
// code. Duration follows, then truncation and cleanup for a command, or interpreter and truncation
// for Python.
TEST(WorkerResultCards, StatusChipsComeInTheirOrder) {
    CmdResult command;
    command.exitCode = 3;
    // 12.44 shows as 12.4s but 0.5 as 0.50s: short runs get two decimals, longer ones one.
    command.durationS = 12.44;
    command.truncated = true;
    // Both flags are set, but only the helpers chip appears; "background stopped" shows up once
    // the helpers flag is cleared below.
    command.backgroundStopped = command.buildHelpersCleaned = true;
    EXPECT_EQ(CommandStatusChips(command),
              (std::vector<std::string>{"exit 3", "12.4s", "truncated", "build helpers cleaned"}));
    command.buildHelpersCleaned = false;
    command.timedOut = true;
    command.truncated = false;
    EXPECT_EQ(CommandStatusChips(command),
              (std::vector<std::string>{"timed out", "12.4s", "background stopped"}));
    // timedOut is still true from the step before, which proves that cancelled takes precedence.
    command.cancelled = true;
    command.durationS = 0.5;
    command.backgroundStopped = false;
    EXPECT_EQ(CommandStatusChips(command), (std::vector<std::string>{"cancelled", "0.50s"}));

    PythonRunResult python;
    python.interpreter = "py -3";
    python.exitCode = 1;
    python.durationSeconds = 0.8;
    python.truncated = true;
    EXPECT_EQ(PythonStatusChips(python), (std::vector<std::string>{"exit 1", "0.80s", "py -3", "truncated"}));
    python.interpreter.clear();
    python.exitCode = -1;
    python.truncated = false;
    EXPECT_EQ(PythonStatusChips(python), (std::vector<std::string>{"exit -1", "0.80s"}));
}

// Each record goes through both builders. The loop's card knows the call and can take raw text or
// an echo from it; the outside card has only the record, so what the record lacks stays empty
// there.
TEST(WorkerResultCards, EachFamilyHasItsLoopAndOutsideColumns) {
    const ToolInvocation powershell = Call("powershell", "Get-ChildItem");
    CmdResult command;
    command.command = "Get-ChildItem";
    command.stdoutText = "a\nb\n";
    command.stderrText = "warn";
    command.exitCode = 0;
    command.presentedFiles = {File("out.txt")};
    const ToolRunResult inLoop = MakeCommandCard(powershell, command);
    const ToolRunResult outside = BuildCommandCard(command);
    // One icon and title per tool, in the loop and outside it.
    EXPECT_EQ(inLoop.icon, GLYPH_GEAR);
    EXPECT_EQ(inLoop.title, "PowerShell");
    EXPECT_EQ(inLoop.rawCallText, powershell.rawText);
    EXPECT_EQ(outside.icon, GLYPH_GEAR);
    EXPECT_EQ(outside.title, "PowerShell");
    EXPECT_TRUE(outside.rawCallText.empty());
    for (const ToolRunResult* card : {&inLoop, &outside}) {
        EXPECT_EQ(card->toolName, "powershell");
        EXPECT_EQ(card->commandEcho, "Get-ChildItem");
        EXPECT_EQ(card->body, "a\nb\n");
        EXPECT_EQ(card->error, "warn");
        EXPECT_EQ(card->detail, "powershell");
        ASSERT_EQ(card->presentedFiles.size(), 1u);
    }

    ToolRunResult grep;
    grep.toolName = "grep";
    grep.title = "Grep";
    grep.commandEcho = "/grep fox";
    grep.chips = {"3 matches"};
    grep.body = "notes.txt:1: fox";
    const ToolInvocation grepCall = Call("grep", "fox");
    EXPECT_EQ(MakeGrepLoopCard(grepCall, grep).title, "Grep");
    EXPECT_EQ(MakeGrepLoopCard(grepCall, grep).icon, GLYPH_MAGNIFIER);
    EXPECT_EQ(MakeGrepLoopCard(grepCall, grep).rawCallText, grepCall.rawText);
    EXPECT_EQ(BuildGrepCard(grep).icon, GLYPH_MAGNIFIER);
    EXPECT_EQ(BuildGrepCard(grep).title, "Grep");
    EXPECT_EQ(BuildGrepCard(grep).chips, grep.chips);

    // A fetch that saved only its raw download, and gave no echo.
    WebFetchResult fetch;
    // Without commandEcho the loop's card composes one from the call, a slash, the tool's name and
    // its arguments, while the outside card leaves it empty.
    fetch.chips = {"ok"};
    fetch.body = "page";
    fetch.rawPath = "/tmp/raw";
    fetch.rawBytes = 512;
    const ToolInvocation fetchCall = Call("web_fetch_url", "https://example.test/");
    const ToolRunResult fetchLoop = MakeWebFetchArtifacts(fetchCall, fetch);
    const ToolRunResult fetchOutside = BuildWebFetchResult(fetch);
    EXPECT_EQ(fetchLoop.commandEcho, "/web_fetch_url https://example.test/");
    EXPECT_EQ(fetchLoop.title, "Web Page Inspect");
    EXPECT_EQ(fetchLoop.icon, GLYPH_GLOBE);
    EXPECT_TRUE(fetchOutside.commandEcho.empty());
    EXPECT_EQ(fetchOutside.icon, GLYPH_GLOBE);
    EXPECT_EQ(fetchOutside.title, "Web Page Inspect");
    for (const ToolRunResult* card : {&fetchLoop, &fetchOutside}) {
        ASSERT_EQ(card->presentedFiles.size(), 1u);
        EXPECT_EQ(card->presentedFiles[0].displayName, "webpage_raw.html");
        EXPECT_EQ(card->presentedFiles[0].language, "html");
        EXPECT_EQ(card->presentedFiles[0].lineCount, 0);
        EXPECT_EQ(card->presentedFiles[0].sizeBytes, 512u);
    }
    // With a text version as well there are two files, and the text comes first, under its own
    // name and line count.
    fetch.textPath = "/tmp/text.md";
    fetch.textName = "page.md";
    fetch.textLines = 7;
    const ToolRunResult both = BuildWebFetchResult(fetch);
    ASSERT_EQ(both.presentedFiles.size(), 2u);
    EXPECT_EQ(both.presentedFiles[0].displayName, "page.md");
    EXPECT_EQ(both.presentedFiles[0].language, "markdown");
    EXPECT_EQ(both.presentedFiles[0].lineCount, 7);

    // Fills the fields that the chips and columns are made from. stderr and traceback are joined
    // by one newline into the error, and the chips run exception type, #number, duration,
    // restarted, interpreter.
    PySessionResult session;
    session.label = "/py print(1)";
    session.stdoutText = "1\n";
    session.stderrText = "note";
    session.traceback = "Traceback ...";
    session.excType = "ValueError";
    session.execNumber = 4;
    session.durationSeconds = 12.345;
    session.previousExited = true;
    session.interpreter = "python3";
    const ToolRunResult pyLoop = MakePySessionLoopCard(Call("py", "print(1)"), session);
    const ToolRunResult pyOutside = BuildPySessionCard(session);
    EXPECT_EQ(pyLoop.title, "Python Session");
    EXPECT_EQ(pyLoop.icon, GLYPH_SNAKE);
    EXPECT_EQ(pyOutside.title, "Python Session");
    EXPECT_EQ(pyOutside.icon, GLYPH_SNAKE);
    for (const ToolRunResult* card : {&pyLoop, &pyOutside}) {
        EXPECT_EQ(card->commandEcho, "/py print(1)");
        EXPECT_EQ(card->body, "1\n");
        EXPECT_EQ(card->error, "note\nTraceback ...");
        EXPECT_EQ(card->chips,
                  (std::vector<std::string>{"ValueError", "#4", "12.3s", "restarted", "python3"}));
    }
    session.label.clear();
    EXPECT_EQ(BuildPySessionCard(session).commandEcho, "/py");
}

TEST(WorkerResultCards, PythonRunCardsNameTheirToolAndTheirArtifacts) {
    PythonRunResult record;
    record.runner = record.toolName = "python_run_script";
    record.exitCode = 0;
    // The title comes from the artifact: one .docx after a clean exit makes it a Word document
    // card.
    record.presentedFiles = {File("report.docx")};
    const ToolRunResult inLoop = MakePythonLoopCard(Call("python_run_script", "report.py"), record);
    EXPECT_EQ(inLoop.icon, GLYPH_PAGE);
    EXPECT_EQ(inLoop.title, "Create Word Document");
    EXPECT_EQ(inLoop.commandEcho, "python_run_script");  // no echo of its own: the name
    EXPECT_TRUE(inLoop.detail.empty());
    // Text on stderr is enough to lose the artifact title, even though the exit code is still 0.
    record.stderrText = "warning: something";
    EXPECT_EQ(MakePythonLoopCard(Call("python_run_script", "report.py"), record).title, "Python Run");

    PythonRunResult csv;
    // runner and toolName differ here; the card's name, title and icon follow toolName.
    csv.runner = "python_helper";
    csv.toolName = "csv_inspect";
    csv.exitCode = 0;
    EXPECT_EQ(BuildPythonRunCard(csv).detail, "json");
    // The helper's own look, not the health check's.
    EXPECT_EQ(BuildPythonRunCard(csv).title, "CSV Inspect");
    EXPECT_EQ(BuildPythonRunCard(csv).icon, GLYPH_BAR_CHART);
    EXPECT_EQ(BuildPythonRunCard(csv).toolName, "csv_inspect");
    // A tool name that is not registered falls back to python_health on the card.
    csv.toolName = "no_such_tool_here";
    EXPECT_EQ(BuildPythonRunCard(csv).toolName, "python_health");
}

// The extracted file, not stdout, supplies the body. 40000 bytes is over the 32768 limit and gives
// a message with both numbers; 30008 fits and is shown whole; a file that cannot be read leaves
// the stdout summary.
TEST(WorkerResultCards, AnExtractedPdfIsShownInlineOnlyUpToItsLimit) {
    cvtest::TempDir dir;
    PythonRunResult record;
    record.runner = record.toolName = "pdf_extract_text";
    record.exitCode = 0;
    record.stdoutText = "{\"pages\":3}";
    record.stderrText = "note";
    PresentedFile file = File("doc.md");
    file.diskPath = dir.Sub("big.md");
    cvtest::WriteFile(file.diskPath, std::string(40000, 'x'));
    record.presentedFiles = {file};
    const ToolRunResult big = BuildPythonRunCard(record);
    EXPECT_TRUE(Contains(big.body, "too large to show inline"));
    EXPECT_TRUE(
        Contains(big.body, "Extracted Markdown size: 40000 bytes\nInline display limit: 32768 bytes"));
    // The stderr note is dropped, and the message gets no language in detail; only the inlined
    // text is marked markdown.
    EXPECT_TRUE(big.error.empty());
    EXPECT_TRUE(big.detail.empty());

    record.presentedFiles[0].diskPath = dir.Sub("small.md");
    cvtest::WriteFile(record.presentedFiles[0].diskPath, "# Title\n" + std::string(30000, 'y'));
    const ToolRunResult small = BuildPythonRunCard(record);
    EXPECT_EQ(small.body.substr(0, 8), "# Title\n");
    EXPECT_EQ(small.body.size(), 30008u);
    EXPECT_EQ(small.detail, "markdown");
    EXPECT_TRUE(small.error.empty());

    record.presentedFiles[0].diskPath = dir.Sub("missing.md");
    EXPECT_EQ(BuildPythonRunCard(record).body, "{\"pages\":3}");  // unread: left as it was
}

// Seconds must be bare digits from 15 to 600, ended by whitespace or the end of the text; what
// follows, trimmed at both ends, is the reason.
TEST(WorkerResultCards, WaitArgumentsAreSecondsThenAReason) {
    struct Case {
        const char* args;
        bool ok;
        int seconds;
        const char* reason;
    };
    // Leading zeros stay decimal, so 0015 is 15 and not octal 13. 14 and 601 lie one outside the
    // range, a sign or a unit is refused, and a number too long for an int is refused instead of
    // wrapping.
    const Case cases[] = {
        {"0015 tests", true, 15, "tests"},
        {"  600 \t the build finishes \r\n", true, 600, "the build finishes"},
        {"20", true, 20, ""},
        {"14", false, 0, ""},
        {"601", false, 0, ""},
        {"20s", false, 0, ""},
        {"+20", false, 0, ""},
        {"", false, 0, ""},
        {"99999999999999999999999 x", false, 0, ""},
    };
    for (const Case& c : cases) {
        // Both outputs start with junk, because a refused parse must also reset them, to 0 and the
        // empty string.
        int seconds = -1;
        std::string reason = "stale";
        EXPECT_EQ(ParseWaitArgs(c.args, seconds, reason), c.ok) << c.args;
        EXPECT_EQ(seconds, c.seconds) << c.args;
        EXPECT_EQ(reason, c.reason) << c.args;
    }
}

// Titles are chosen by the kind of file that the artifacts share. The loop's variant is coarser:
// two .txt files or one .gif stay generic there, while the results variant names the kind.
TEST(ArtifactTitles, TheTwoVariantsDifferWhereTheyShould) {
    using Files = std::vector<PresentedFile>;
    const auto loop = [](const Files& files) { return ArtifactCardTitle(files); };
    const auto outside = [](const Files& files) { return ArtifactCardTitleForResults(files); };
    EXPECT_EQ(loop({}), (std::pair<std::string, std::string>()));
    // csv and xlsx count as one kind, so three files still give the plural spreadsheet title; the
    // csv and png below share none and become "Create Files".
    EXPECT_EQ(loop({File("a.csv"), File("b.csv"), File("c.xlsx")}),
              (std::pair<std::string, std::string>(GLYPH_BAR_CHART, "Create Spreadsheets")));
    EXPECT_EQ(loop({File("a.csv"), File("b.png")}).second, "Create Files");
    EXPECT_EQ(loop({File("a.txt"), File("b.txt")}).second, "Create Files");
    EXPECT_EQ(outside({File("a.txt"), File("b.txt")}).second, "Create Text Documents");
    EXPECT_EQ(loop({File("a.gif")}).second, "Create File");
    EXPECT_EQ(outside({File("a.gif")}), (std::pair<std::string, std::string>(GLYPH_PICTURE, "Create Image")));
    // With no display name the extension is taken from the disk path, backslashes included, and
    // compared without regard to case.
    PresentedFile byPath;
    byPath.diskPath = "C:\\out\\Report.PDF";
    EXPECT_EQ(loop({byPath}).second, "Create PDF");
    // No extension at all: the language decides.
    EXPECT_EQ(loop({File("README", "markdown")}),
              (std::pair<std::string, std::string>(GLYPH_MEMO, "Create Markdown Document")));
    // A name that starts with its only dot is all extension; a trailing dot gives none.
    EXPECT_EQ(ArtifactFileExtension(File(".bashrc")), "bashrc");
    EXPECT_EQ(ArtifactFileExtension(File("name.")), "");
}

TEST(MissingPackages, ARealLocalTracebackAsksForTheInstallInBothForms) {
    const std::string traceback = LocalImportFailure("docx");
    // If python3 is absent or words the failure differently, the test stops here, since the later
    // checks need this text.
    ASSERT_TRUE(Contains(traceback, "No module named 'docx'")) << traceback;
    // Every frame of a local traceback on this system names a POSIX path;
    // that alone does not make it remote.
    const PythonRunResult record = FailedRun(traceback, "started\n");
    // Both builders change the card in place: title, icon, body and detail are replaced, while
    // error and chips stay as they were.
    for (bool inLoop : {true, false}) {
        ToolRunResult card;
        card.body = record.stdoutText;
        card.error = record.stderrText;
        card.chips = {"exit 1"};
        inLoop ? BuildMissingPackageCard(card, record) : BuildMissingPackageNotice(card, record);
        EXPECT_EQ(card.title, "Missing Python Package") << inLoop;
        EXPECT_EQ(card.icon, GLYPH_PACKAGE);
        EXPECT_TRUE(Contains(card.body, "use `python_install_package python-docx`"));
        EXPECT_TRUE(Contains(card.body, "\n\nOriginal stdout:\nstarted\n"));
        EXPECT_EQ(card.detail, "markdown");
        EXPECT_EQ(card.error, traceback);  // the model still sees the failure
        EXPECT_EQ(card.chips, (std::vector<std::string>{"exit 1"}));
    }
    EXPECT_FALSE(IsRemoteRunOutput(traceback));
    EXPECT_FALSE(IsRemoteRunOutput("  File \"/usr/lib/python3/x.py\", line 1\n"));
}

TEST(MissingPackages, TheSearchesAndTheirTexts) {
    struct Case {
        const char* error;
        bool inLoop;
        const char* title;
        const char* part;
    };
    // abc_ becomes abc-, which ends in a dash. The loop's form refuses such a name as unsupported;
    // the outside form names it without that check. The same PIL failure relayed from host7 gets
    // the remote title outside and the plain one in the loop. PIL and the PDF message show that
    // the package can differ from the module, or come from a message that names no module.
    const Case cases[] = {
        {"ModuleNotFoundError: No module named 'abc_'", true, "Unsupported Python Package",
         "Python tried to import `abc_`, but the inferred package name `abc-` is not a simple PyPI name"},
        {"ModuleNotFoundError: No module named 'abc_'", false, "Missing Python Package",
         "Python needs the package `abc-` before"},
        {"No module named \"yaml\".", true, "Missing Python Package", "`python_install_package yaml`"},
        {"The openpyxl Python package is required for xlsx_create_workbook. Install it with: py -3 -m pip "
         "install --user openpyxl",
         true, "Missing Python Package", "`python_install_package openpyxl`"},
        {"Missing PDF text extraction dependency.", false, "Missing Python Package",
         "`python_install_package pypdf`"},
        {"remote command finished on host7\nNo module named 'PIL'", false, "Missing Remote Python Package",
         "The failed run reports `pillow` missing \xE2\x80\x94 but the traceback comes from a REMOTE "
         "machine"},
        {"remote command finished on host7\nNo module named 'PIL'", true, "Missing Python Package",
         "`python_install_package pillow`"},
        {"{\"REMOTE_EXIT_CODE\": 1}\nNo module named 'abc_'", false, "Missing Remote Python Package",
         "Do NOT use `python_install_package` \xE2\x80\x94 it installs locally"},
    };
    for (const Case& c : cases) {
        const PythonRunResult record = FailedRun(c.error);
        ToolRunResult card;
        c.inLoop ? BuildMissingPackageCard(card, record) : BuildMissingPackageNotice(card, record);
        EXPECT_EQ(card.title, c.title) << c.error << " " << c.inLoop;
        EXPECT_TRUE(Contains(card.body, c.part)) << card.body;
        // FailedRun got no stdout, so the section that quotes it is left out entirely.
        EXPECT_FALSE(Contains(card.body, "Original stdout"));
    }
    // A run that did not fail, or was stopped, is never a notice.
    for (auto change :
         {+[](PythonRunResult& r) { r.exitCode = 0; }, +[](PythonRunResult& r) { r.cancelled = true; },
          +[](PythonRunResult& r) { r.timedOut = true; }}) {
        // Built anew for each change, so one altered field is tested at a time. The unary plus
        // above turns the lambdas into function pointers, which gives the braced list a single
        // type.
        PythonRunResult record = FailedRun("No module named 'docx'");
        change(record);
        ToolRunResult card;
        BuildMissingPackageNotice(card, record);
        BuildMissingPackageCard(card, record);
        // Both builders got the same card, so a title from either would show here.
        EXPECT_TRUE(card.title.empty());
    }
    std::string module, package;
    // Starts true so that the check below proves a failed search sets it to false.
    bool supported = true;
    EXPECT_FALSE(FindMissingPythonModule("all good", "", module, package, supported));
    EXPECT_FALSE(supported);
    // Quotes, brackets, commas and dots are stripped from both ends only; the dot inside x.y
    // stays.
    EXPECT_EQ(TrimModuleToken("'\"(x.y)\".,"), "x.y");
    EXPECT_EQ(TrimModuleToken("..."), "");
    EXPECT_EQ(PipPackageForModule("Bs4"), "beautifulsoup4");
}
