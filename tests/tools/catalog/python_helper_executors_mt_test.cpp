// The Python helper and install rows through the registry and a real
// PythonExecutor whose interpreter is the recording stand-in: each card, the
// text the helper is handed, the time limit, the busy runner's sentence, and
// the application's stores kept from every helper that takes a path.

#include "tools/catalog/python_helper_executors.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/events.h"
#include "projects/project_manager.h"
#include "tests/support/recording_python.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "tools/catalog/tool_catalog.h"
#include "tools/core/command_policy.h"
#include "tools/core/store_guard.h"
#include "tools/core/tool_context.h"
#include "tools/exec/python_executor.h"
#include "tools/exec/python_helper_dispatch.h"

namespace {

// Runs before main, so InvokeRegisteredTool finds its rows in whichever test comes first.
[[maybe_unused]] const bool kCatalogueInstalled = [] {
    InstallToolCatalog();
    return true;
}();

// The window's runner: its jobs are recorded as they reach the worker, then
// go through the helper dispatch to the recording stand-in interpreter. A
// held runner keeps its first job running until it is let go.
struct Runner {
    // Receives the executor's result events; the handler bound in the constructor moves each
    // result into `results`.
    wxEvtHandler owner;
    // Handed to the executor as the sign that `owner` still exists, and cleared by the destructor
    // once the runner is idle.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // Shared with the executor. It is true while a job is running, which is what makes a second
    // call fail.
    PythonExecutor::Flag busy = std::make_shared<std::atomic<bool>>(false);
    // Guards `hold` and `jobs`, which the worker and the test thread both use. `results` needs no
    // lock, as it is filled by the event handler on the thread that processes the owner's events.
    std::mutex mutex;
    std::condition_variable released;
    bool hold = false;
    // Filled on the worker before any waiting, so a held job is already counted.
    std::vector<PythonJob> jobs;
    std::vector<PythonRunResult> results;
    // Declared last and therefore destroyed first, while the mutex, the condition variable and the
    // vectors that its body uses still exist.
    std::unique_ptr<PythonExecutor> executor;

    // `shipped`: the product's body, this build's own scripts under `interpreter`.
    explicit Runner(bool shipped = false, const std::string& interpreter = cvtest::RecordingPythonPath()) {
        // The executor takes everything through these parts. Whatever is not set here is left to
        // its own default, which is how the `shipped` variant gets the product's body.
        PythonExecutor::Parts parts;
        parts.owner = &owner;
        parts.ownerAlive = alive;
        parts.busy = busy;
        // Captures the name by value: the parameter is a reference, and the default argument
        // behind it is gone once the constructor returns.
        parts.programs = [interpreter] { return ChoosePythonPrograms(interpreter); };
        if (!shipped)
            parts.body = [this](const PythonJob& job, PythonRunResult& result) {
                {
                    // Runs on the worker. The job is recorded first and only then held, so a test
                    // can wait for JobCount to reach 1 and know that the runner is occupied. The
                    // wait gives up the mutex, without which Release and JobCount would block
                    // against a held job.
                    std::unique_lock<std::mutex> lock(mutex);
                    jobs.push_back(job);
                    released.wait(lock, [this] { return !hold; });
                }
                // Every row has a script here, whether or not this build ships it:
                // the stand-in interpreter never reads it.
                static const std::string kScript = "raise SystemExit(3)\n";
                // The lookup returns the address of a static string, so the pointer stays valid
                // for as long as the dispatch uses it. The same text serves every tool name.
                RunPythonHelperTool(job, result, [](const std::string&) { return &kScript; });
            };
        executor = std::make_unique<PythonExecutor>(std::move(parts));
        // Bound after the executor is built, which is early enough because no job can start before
        // the constructor returns. A failed ASSERT leaves only this lambda, so the result is then
        // missing from `results` and the waiting test times out.
        owner.Bind(EVT_PYTHON_RESULT, [this](wxCommandEvent& event) {
            PythonRunResult result;
            ASSERT_TRUE(TakePythonRunResult(event, result));
            results.push_back(std::move(result));
        });
    }
    // The order matters. A held job has to be let go or the wait below would run to its limit, and
    // the alive flag is cleared only once no job is running, so that the worker has finished with
    // this object's members before they are destroyed.
    ~Runner() {
        Release();
        cvtest::WaitUntil([this] { return !busy->load(); }, cvtest::kLongWait);
        ClearAliveFlag(alive);
    }
    // Takes effect for jobs that have not yet passed the wait, so it has to be called before the
    // job is started.
    void Hold() {
        std::lock_guard<std::mutex> lock(mutex);
        hold = true;
    }
    // The lock ends before the notification, so the woken worker can take the mutex at once.
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            hold = false;
        }
        released.notify_all();
    }
    // Locked because a test polls it while the worker may be appending.
    size_t JobCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return jobs.size();
    }
    // Waits for at least `count` results. The settle after that gives a surplus result the chance
    // to arrive, so a test that then compares the exact number would notice it.
    bool WaitForResults(size_t count) {
        return cvtest::WaitUntil([&] { return results.size() >= count; }, cvtest::kLongWait) &&
               cvtest::Settle();
    }
    // Holds a plain pointer to the executor, so the runner must outlive the call that these
    // dependencies are used for.
    DispatchDeps Deps() {
        DispatchDeps deps;
        deps.python = executor.get();
        return deps;
    }
};

// Sets only the source resolver, which goes to the project's real lookup and so to the files that
// SetUp writes. The path is copied whether or not the lookup succeeded; callers have to go by the
// returned bool.
ToolReferenceResolvers SourceResolver() {
    ToolReferenceResolvers resolvers;
    resolvers.source = [](const std::string& root, const std::string& ref, std::string& path,
                          std::string& error) {
        ProjectWorkflowInfo info;
        const bool ok = ProjectManager::ResolveSourceReference(root, ref, info, error);
        path = info.path;
        return ok;
    };
    return resolvers;
}

// Builds the call as if it had been parsed, with the tagged text that the card must later repeat
// as its rawCallText.
ToolInvocation Call(const std::string& name, const std::string& args) {
    ToolInvocation call;
    call.name = name;
    call.args = args;
    call.rawText = "<name>" + name + "</name><args>" + args + "</args>";
    call.valid = true;
    return call;
}

// A conversation's working folder with a chat lane, a project with a source,
// and the application's stores beside them.
class PythonHelperRowsTest : public ::testing::Test {
protected:
    // The stores lie beside the Corvantis folder and not inside it, so the tests can reach them by
    // absolute path, by climbing out of the working folder, or through links.
    void SetUp() override {
        root = home.Sub("Corvantis");
        conversation = root + "/Chats/2026-12-28_helpers_ab12cd34";
        work = conversation + "/Workspace";
        project = root + "/Projects/demo";
        store = home.Sub("store");
        cvtest::MakeDirs(work);
        cvtest::WriteFile(work + "/present.csv", "a,b\n");
        // Lies beside Workspace and not in it, so "Extracted/bundle/only.csv" is found only if the
        // helper's path is resolved against the conversation.
        cvtest::WriteFile(conversation + "/Extracted/bundle/only.csv", "a\n");
        cvtest::WriteFile(project + "/Sources/Tax Form.pdf", "%PDF");
        cvtest::WriteFile(store + "/secrets.json", "{}");
        cvtest::WriteFile(store + "/endpoints.json", "{}");
        // Not named in protectedStoreFiles below; a later test expects it to be refused all the
        // same, as a copy of a protected file.
        cvtest::WriteFile(store + "/secrets.json.unreadable-20261228-090000.bak", "{}");
        cvtest::WriteFile(store + "/keys/secrets.key", "k");
        context.workingDir = work;
        // 0 means that no limit was given, so each helper falls back to its own.
        context.timeoutMs = 0;
        context.projectRoot = project;
        context.referenceResolvers = SourceResolver();
        context.protectedStoreFiles = {store + "/secrets.json", store + "/endpoints.json"};
        // A whole folder, so the key file inside it is covered without being listed.
        context.protectedStoreFolders = {store + "/keys"};
    }

    cvtest::TempHome home;
    // All of these lie under the temporary home and are filled in by SetUp, which runs anew for
    // each test.
    std::string root, conversation, work, project, store;
    ToolContext context;
};

// What one tool is given and everything that must come of it: the card, the job on the worker and
// the command line of the interpreter.
struct Row {
    const char* tool;
    std::string args;
    const char* title;
    const char* icon;
    // The text the job must carry, after any path in it has been resolved.
    std::string handed;
    // What the card shows as the command. It has the resolved path, but leaves out the JSON of the
    // workbook and form tools.
    std::string echo;
    std::vector<std::string> scriptArgs;  // before the output folder
    const char* lane;                     // the output folder's name, or none
};

// The expected icons are spelled out as UTF-8 bytes here, not taken from the application's glyph
// macros.
const char kSnake[] = "\xF0\x9F\x90\x8D";
const char kChart[] = "\xF0\x9F\x93\x8A";
const char kMemo[] = "\xF0\x9F\x93\x9D";
const char kGreenBook[] = "\xF0\x9F\x93\x97";
const char kPage[] = "\xF0\x9F\x93\x84";
const char kPackage[] = "\xF0\x9F\x93\xA6";
const char kOutbox[] = "\xF0\x9F\x93\xA4";

}  // namespace

// Runs 14 tools with two time limits, 28 starts in all, and follows each one from the card through
// the recorded job to the arguments the interpreter received.
TEST_F(PythonHelperRowsTest, EveryRowCardsHandsAndTimesItsHelper) {
    // What the relative "Extracted/..." reference must turn into: the working folder has no such
    // file, but the conversation has one.
    const std::string lane = conversation + "/Extracted/bundle/only.csv";
    // The target for the form row's "tax form", which differs from the file name in case and lacks
    // the extension, so only the project's source lookup can find it.
    const std::string source = project + "/Sources/Tax Form.pdf";
    // Two lines, the second one indented, to show that the field text reaches the script unchanged
    // behind the path line.
    const std::string fields = "{\"Name\": \"Ada\"}\n  {\"note\": 1}";
    // Names that resolve to nothing pass through untouched: " present.csv\t" keeps its blanks in
    // the job, in the echo and in the script's argument. The workbook text, in contrast, is
    // trimmed. `python_health` is given words and `csv_report` a second line, which their argument
    // checks refuse, so this test relies on InvokeRegisteredTool starting them regardless.
    const Row rows[] = {
        {"python_health", "any words", "Python Health", kSnake, "", "python_health", {}, nullptr},
        {"csv_inspect",
         "Extracted/bundle/only.csv",
         "CSV Inspect",
         kChart,
         lane,
         "/csv_inspect " + lane,
         {lane},
         nullptr},
        {"csv_report",
         "present.csv\nsecond line",
         "CSV Report",
         kMemo,
         "present.csv\nsecond line",
         "/csv_report present.csv\nsecond line",
         {"present.csv\nsecond line"},
         "Documents"},
        {"csv_to_xlsx",
         " present.csv\t",
         "CSV to XLSX",
         kGreenBook,
         " present.csv\t",
         "/csv_to_xlsx  present.csv\t",
         {" present.csv\t"},
         "Spreadsheets"},
        {"xlsx_inspect",
         "missing.xlsx",
         "XLSX Inspect",
         kChart,
         "missing.xlsx",
         "/xlsx_inspect missing.xlsx",
         {"missing.xlsx"},
         nullptr},
        {"xlsx_report",
         "book.xlsx",
         "XLSX Report",
         kGreenBook,
         "book.xlsx",
         "/xlsx_report book.xlsx",
         {"book.xlsx"},
         "Documents"},
        {"xlsx_create_workbook",
         "\n\n  {\"sheets\": []}  \n\n",
         "Create Workbook",
         kGreenBook,
         "{\"sheets\": []}",
         "xlsx_create_workbook",
         {"{\"sheets\": []}"},
         "Spreadsheets"},
        {"pdf_extract_text",
         "doc.pdf",
         "PDF Extract Text",
         kPage,
         "doc.pdf",
         "/pdf_extract_text doc.pdf",
         {"doc.pdf"},
         "PDFs"},
        {"pdf_inspect_form",
         "blank.pdf",
         "PDF Inspect Form",
         kPage,
         "blank.pdf",
         "/pdf_inspect_form blank.pdf",
         {"blank.pdf"},
         nullptr},
        {"pdf_fill_form",
         "tax form\r\n" + fields,
         "PDF Fill Form",
         kPage,
         source + "\r\n" + fields,
         "/pdf_fill_form " + source,
         {source, fields},
         "Filled Forms"},
        {"docx_extract_text",
         "a.docx",
         "DOCX Extract Text",
         kPage,
         "a.docx",
         "/docx_extract_text a.docx",
         {"a.docx"},
         "Word"},
        {"docx_inspect",
         "a.docx",
         "DOCX Inspect",
         kPage,
         "a.docx",
         "/docx_inspect a.docx",
         {"a.docx"},
         nullptr},
        {"zip_inspect", "a.zip", "ZIP Inspect", kPackage, "a.zip", "/zip_inspect a.zip", {"a.zip"}, nullptr},
        {"zip_extract",
         "a.zip",
         "ZIP Extract",
         kOutbox,
         "a.zip",
         "/zip_extract a.zip",
         {"a.zip"},
         "Extracted"},
    };
    // A limit of 0 leaves the helper's fallback: 30 s for the workbook, the
    // runner's own default for the rest.
    for (const int timeoutMs : {0, 4321}) {
        context.timeoutMs = timeoutMs;
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.tool) + " " + std::to_string(timeoutMs));
            // A fresh runner for every row, so the counts of 1 and the index 0 below always mean
            // this row's own job.
            Runner runner;
            const DispatchOutcome outcome =
                InvokeRegisteredTool(Call(row.tool, row.args), context, runner.Deps());
            // Async means the job was accepted; the card checked next is the one returned at once,
            // before any result.
            ASSERT_EQ(outcome.status, DispatchStatus::Async) << outcome.result.error;
            const ToolRunResult& card = outcome.result;
            EXPECT_EQ(card.toolName, row.tool);
            EXPECT_EQ(card.title, row.title);
            EXPECT_EQ(card.icon, row.icon);
            EXPECT_EQ(card.commandEcho, row.echo);
            EXPECT_EQ(card.detail, "json");
            EXPECT_EQ(card.rawCallText, Call(row.tool, row.args).rawText);
            EXPECT_TRUE(card.error.empty());
            ASSERT_TRUE(runner.WaitForResults(1));
            ASSERT_EQ(runner.JobCount(), 1u);
            // Read without the lock: the result has arrived, so the worker is past the point where
            // it appends to `jobs`.
            const PythonJob& job = runner.jobs[0];
            EXPECT_EQ(job.tool, row.tool);
            EXPECT_EQ(job.args, row.handed);
            EXPECT_EQ(job.workingDir, work);
            // Empty although the context has a project root. The helper gets the project's files
            // as resolved paths and not the project itself.
            EXPECT_EQ(job.projectRoot, "");
            // A given limit wins for every tool, so 4321 stays 4321. With 0 the workbook tool gets
            // 30000 and the others the runner's default.
            const uint32_t expectedMs = timeoutMs != 0 ? 4321u
                                        : std::string(row.tool) == "xlsx_create_workbook"
                                            ? 30000u
                                            : kPythonDefaultTimeoutMs;
            EXPECT_EQ(job.timeoutMs, expectedMs);
            // The stand-in really ran: its script, then the handed text (the
            // fill form's path and field lines apart), then any output folder.
            EXPECT_EQ(runner.results[0].exitCode, 0) << runner.results[0].stderrText;
            const std::vector<std::string> argv = cvtest::RecordedArgv(work);
            // Four interpreter options and the script path; the indexing below needs all five.
            ASSERT_GE(argv.size(), 5u);
            EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 4),
                      (std::vector<std::string>{"-X", "utf8", "-B", "-u"}));
            // Only the file name is compared, since the folder that holds the script is not part
            // of what is promised here.
            EXPECT_EQ(argv[4].substr(argv[4].rfind('/') + 1), std::string(row.tool) + ".py");
            // What remains is the script's own part. For `csv_report` that is the handed text
            // followed by the conversation's Documents folder.
            std::vector<std::string> scriptArgs(argv.begin() + 5, argv.end());
            // The output folder comes last and is taken off, so what is left can be compared with
            // the row. A tool without a lane must have nothing extra here, or the final comparison
            // fails.
            if (row.lane) {
                ASSERT_FALSE(scriptArgs.empty());
                EXPECT_EQ(scriptArgs.back(), conversation + "/" + row.lane);
                scriptArgs.pop_back();
            }
            EXPECT_EQ(scriptArgs, row.scriptArgs);
            ::unlink((work + "/argv").c_str());
        }
    }
}

// Covers the installer as well as the helpers. The first half gives the tools no runner at all,
// the second one that is kept busy.
TEST_F(PythonHelperRowsTest, NoRunnerOrABusyOneStartsNothingAndSaysSo) {
    // Matched by index with the sentences below, so both arrays must keep the same order and
    // length.
    const char* const tools[] = {"python_health",        "csv_inspect",       "csv_report",
                                 "csv_to_xlsx",          "xlsx_inspect",      "xlsx_report",
                                 "xlsx_create_workbook", "pdf_extract_text",  "pdf_inspect_form",
                                 "pdf_fill_form",        "docx_extract_text", "docx_inspect",
                                 "zip_inspect",          "zip_extract",       "python_install_package"};
    const char* const busySentences[] = {
        "Could not start Python helper (another Python helper is already running?).",
        "Could not start CSV inspect helper (another Python helper is already running?).",
        "Could not start CSV report helper (another Python helper is already running?).",
        "Could not start CSV to XLSX helper (another Python helper is already running?).",
        "Could not start XLSX inspect helper (another Python helper is already running?).",
        "Could not start XLSX report helper (another Python helper is already running?).",
        "Could not start XLSX create workbook helper (another Python helper is already running?).",
        "Could not start PDF text extraction helper (another Python helper is already running?).",
        "Could not start PDF form inspector helper (another Python helper is already running?).",
        "Could not start PDF form fill helper (another Python helper is already running?).",
        "Could not start DOCX text extraction helper (another Python helper is already running?).",
        "Could not start DOCX inspect helper (another Python helper is already running?).",
        "Could not start ZIP inspect helper (another Python helper is already running?).",
        "Could not start ZIP extract helper (another Python helper is already running?).",
        "Could not start Python package installer (another Python helper is already running?).",
    };
    // Gives each tool text of the form it expects, so that the error can only be about the runner.
    // The files need not exist, as nothing is started with them.
    auto argsFor = [](const std::string& tool) {
        if (tool == "xlsx_create_workbook") return std::string("{}");
        if (tool == "pdf_fill_form") return std::string("form.pdf\n{}");
        if (tool == "python_install_package") return std::string("openpyxl");
        return std::string("data.csv");
    };
    for (const char* tool : tools) {
        // Default dependencies carry no Python runner.
        const DispatchOutcome none = InvokeRegisteredTool(Call(tool, argsFor(tool)), context, DispatchDeps());
        EXPECT_EQ(none.status, DispatchStatus::Error) << tool;
        EXPECT_EQ(none.result.error, "Python runner not available in this context.") << tool;
        EXPECT_EQ(none.result.chips, std::vector<std::string>{"error"}) << tool;
    }

    // A first helper holds the runner; every second call gets its own sentence.
    Runner runner;
    // Has to come before the first call; otherwise that helper might finish before the others are
    // tried, and they would start.
    runner.Hold();
    ASSERT_EQ(InvokeRegisteredTool(Call("csv_inspect", "present.csv"), context, runner.Deps()).status,
              DispatchStatus::Async);
    // Once the job is recorded, the worker is inside the body and stays there until Release.
    CV_ASSERT_WAIT(runner.JobCount() == 1u);
    for (size_t i = 0; i < std::size(tools); ++i) {
        const DispatchOutcome second =
            InvokeRegisteredTool(Call(tools[i], argsFor(tools[i])), context, runner.Deps());
        EXPECT_EQ(second.status, DispatchStatus::Error) << tools[i];
        // Each tool names itself in the sentence, so a row wired to another tool's executor would
        // be caught here.
        EXPECT_EQ(second.result.error, busySentences[i]) << tools[i];
        EXPECT_EQ(second.result.chips, std::vector<std::string>{"error"}) << tools[i];
        // Even a refused start returns the tool's own card and not a bare error.
        EXPECT_FALSE(second.result.title.empty()) << tools[i];
    }
    runner.Release();
    ASSERT_TRUE(runner.WaitForResults(1));
    // Still one after the release: the refused calls were dropped and not queued for later.
    EXPECT_EQ(runner.JobCount(), 1u);
    EXPECT_EQ(runner.results.size(), 1u);
    EXPECT_EQ(runner.results[0].exitCode, 0);
    const std::vector<std::string> argv = cvtest::RecordedArgv(work);
    // Four options, the script and the path. There is no seventh entry, because `csv_inspect` has
    // no output folder.
    ASSERT_EQ(argv.size(), 6u);
    EXPECT_EQ(argv[5], "present.csv");
}

TEST_F(PythonHelperRowsTest, PythonHealthRunsItsShippedScriptUnderDebiansPython) {
    // `true` leaves the body unset, so `jobs` stays empty here and only `results` can be
    // inspected.
    Runner runner(true, kDebianPython3);
    const DispatchOutcome outcome =
        InvokeRegisteredTool(Call("python_health", "whatever"), context, runner.Deps());
    ASSERT_EQ(outcome.status, DispatchStatus::Async) << outcome.result.error;
    ASSERT_TRUE(runner.WaitForResults(1));
    const PythonRunResult& result = runner.results[0];
    EXPECT_EQ(result.exitCode, 0) << result.stderrText;
    EXPECT_EQ(result.commandEcho, "python_health");
    std::string helper, executable, cwd;
    // The script reports about itself in JSON on its standard output. The text is passed along so
    // that a failure shows what was printed.
    EXPECT_TRUE(ExtractJsonStringField(result.stdoutText, "helper", helper)) << result.stdoutText;
    EXPECT_EQ(helper, "python_health");
    EXPECT_TRUE(ExtractJsonStringField(result.stdoutText, "python_executable", executable));
    // Shows that the interpreter that was asked for is the one that ran.
    EXPECT_EQ(executable, kDebianPython3);
    EXPECT_TRUE(ExtractJsonStringField(result.stdoutText, "cwd", cwd));
    // Shows that the helper was started in the conversation's working folder.
    EXPECT_EQ(cwd, work);
}

TEST_F(PythonHelperRowsTest, InstallEchoesTheNameItStartsOrTheTextItRefuses) {
    {
        Runner runner;
        const DispatchOutcome outcome =
            InvokeRegisteredTool(Call("python_install_package", "OpenPyXL"), context, runner.Deps());
        ASSERT_EQ(outcome.status, DispatchStatus::Async) << outcome.result.error;
        // The card already shows the normalised name, so the user sees what will be installed and
        // not what was typed.
        EXPECT_EQ(outcome.result.commandEcho, "/python_install_package openpyxl");
        EXPECT_EQ(outcome.result.title, "Install Python Package");
        EXPECT_EQ(outcome.result.icon, kSnake);
        EXPECT_EQ(outcome.result.detail, "");
        ASSERT_TRUE(runner.WaitForResults(1));
        ASSERT_EQ(runner.JobCount(), 1u);
        EXPECT_EQ(runner.jobs[0].tool, "python_install_package");
        EXPECT_EQ(runner.jobs[0].args, "openpyxl");
        // With no limit in the context an installation gets its own fallback and not the default
        // of the other helpers.
        EXPECT_EQ(runner.jobs[0].timeoutMs, kPythonInstallFallbackMs);
        // The complete command line: pip is run as a module, with no script path, and installs for
        // the user. The package name is the last argument.
        EXPECT_EQ(cvtest::RecordedArgv(work),
                  (std::vector<std::string>{"-X", "utf8", "-B", "-m", "pip", "install", "--user",
                                            "--disable-pip-version-check", "openpyxl"}));
    }
    // Past the validator: the raw text, the normaliser's own words, no start.
    for (const std::string args : {"openpyxl==3.1", "-r req.txt", ""}) {
        Runner runner;
        std::string name, refusal;
        // Takes the expected words from the normaliser itself, so a change in its wording does not
        // break this test.
        ASSERT_FALSE(NormalizePipPackageName(args, name, refusal));
        // Called directly, because the argument check in front of it would already refuse such
        // texts.
        const DispatchOutcome outcome =
            ExecutePythonInstallPackageTool(Call("python_install_package", args), context, runner.Deps());
        EXPECT_EQ(outcome.status, DispatchStatus::Error);
        // The refused text is echoed as it was typed. With empty args there must be no trailing
        // blank after the tool's name.
        EXPECT_EQ(outcome.result.commandEcho, "/python_install_package" + (args.empty() ? "" : " " + args));
        EXPECT_EQ(outcome.result.error, refusal);
        EXPECT_EQ(outcome.result.chips, std::vector<std::string>{"error"});
        EXPECT_FALSE(runner.busy->load());
        // A result would arrive only as an event, so pending events get their turn before the list
        // is declared empty.
        ASSERT_TRUE(cvtest::Settle());
        EXPECT_TRUE(runner.results.empty()) << args;
        EXPECT_EQ(runner.JobCount(), 0u);
    }
}

// The guard has to recognise a protected file by every path that could open it, including links
// and either reading of "..", and has to do so before a job reaches the worker.
TEST_F(PythonHelperRowsTest, EveryRoadToAStoreIsRefusedBeforeAnythingStarts) {
    // The link's name and extension look harmless, so only following it reveals the store.
    ASSERT_EQ(::symlink((store + "/secrets.json").c_str(), (work + "/notes.csv").c_str()), 0);
    ASSERT_EQ(::symlink((store + "/endpoints.json").c_str(), (work + "/ep.xlsx").c_str()), 0);
    ASSERT_EQ(::symlink((store + "/keys").c_str(), (work + "/keylink").c_str()), 0);
    cvtest::MakeDirs(home.Sub("elsewhere/deep"));
    // Makes the two readings of ".." differ. For "deeplink/../notes.csv" the kernel goes to
    // elsewhere/notes.csv, which does not exist, while folding the text gives notes.csv in the
    // working folder, a link to the key store. With "keylink/../secrets.json" it is the other way
    // round: only the kernel's reading reaches the store.
    ASSERT_EQ(::symlink(home.Sub("elsewhere/deep").c_str(), (work + "/deeplink").c_str()), 0);
    // From the working folder: Workspace, the chat, Chats, Corvantis, home.
    const std::string up = "../../../../store";
    const std::vector<std::string> targets = {
        store + "/secrets.json",
        store + "/endpoints.json",
        store + "/secrets.json.unreadable-20261228-090000.bak",
        store + "/keys",
        store + "/keys/secrets.key",
        "notes.csv",  // a link to the key store
        "ep.xlsx",    // a link to the connection store
        "keylink",    // a link to the key folder
        "keylink/secrets.key",
        "keylink/../secrets.json",  // ".." taken after the link, as the kernel takes it
        "deeplink/../notes.csv",    // ".." folded by text, as Python's abspath folds it
        up + "/secrets.json",
        up + "/endpoints.json",
        up + "/keys",
        " " + up + "/secrets.json ",  // trimmed, as the tools read a path
        "\"" + store + "/secrets.json\"",
    };
    // One runner for all the refusals, so a single count of 0 at the end speaks for every one of
    // them.
    Runner runner;
    // Each of the 16 targets goes to all four tools, whether or not its extension suits the tool:
    // the guard must answer first.
    for (const char* tool : {"csv_inspect", "xlsx_inspect", "zip_extract", "pdf_fill_form"}) {
        for (const std::string& target : targets) {
            // The form tool reads its path from the first line, so it also gets a JSON line and is
            // refused for the path alone.
            const std::string args = std::string(tool) == "pdf_fill_form" ? target + "\n{\"a\": 1}" : target;
            const DispatchOutcome outcome = InvokeRegisteredTool(Call(tool, args), context, runner.Deps());
            EXPECT_EQ(outcome.status, DispatchStatus::Error) << tool << " " << target;
            // The sentence is built from the tool's name alone, so it is the same for every
            // target.
            EXPECT_EQ(outcome.result.error, StoreGuardRefusal(tool)) << tool << " " << target;
            EXPECT_EQ(outcome.result.chips, std::vector<std::string>{"blocked"}) << tool << " " << target;
        }
    }
    // The field text is the helper's JSON; "@" would have it read a file.
    for (const std::string& args :
         {std::string("form.pdf\n@secrets.json"), "form.pdf\n  @" + store + "/secrets.json\n"}) {
        // The path is an ordinary one here, so the refusal comes from the field text. The second
        // text has blanks before the "@", which must not hide it.
        const DispatchOutcome outcome =
            InvokeRegisteredTool(Call("pdf_fill_form", args), context, runner.Deps());
        EXPECT_EQ(outcome.status, DispatchStatus::Error) << args;
        EXPECT_EQ(outcome.result.error,
                  "pdf_fill_form refused: the JSON text must be written out in the call; a text starting "
                  "with \"@\" would name a file for the helper to read.");
        EXPECT_EQ(outcome.result.chips, std::vector<std::string>{"blocked"});
    }
    // Called directly, since the argument check wants a JSON object and would refuse this text
    // with a different message.
    const DispatchOutcome workbook =
        ExecuteXlsxCreateWorkbookTool(Call("xlsx_create_workbook", " @spec.json"), context, runner.Deps());
    EXPECT_EQ(workbook.status, DispatchStatus::Error);
    EXPECT_EQ(workbook.result.chips, std::vector<std::string>{"blocked"});
    // Lets anything already under way show itself before the counts are taken. The second check
    // looks for the interpreter's own record, independent of the runner's list.
    ASSERT_TRUE(cvtest::Settle());
    EXPECT_EQ(runner.JobCount(), 0u);
    EXPECT_FALSE(cvtest::RecordingPythonRan(work));

    // The same roads to a plain file start the helper.
    cvtest::WriteFile(store + "/plain.csv", "a\n");
    // The file lies in the same folder as the stores but is neither listed nor in a protected
    // folder. This shows that the guard covers particular files and not the whole directory, and
    // that the refusals above are not caused by climbing out of the working folder.
    ASSERT_EQ(InvokeRegisteredTool(Call("csv_inspect", up + "/plain.csv"), context, runner.Deps()).status,
              DispatchStatus::Async);
    ASSERT_TRUE(runner.WaitForResults(1));
    EXPECT_EQ(runner.JobCount(), 1u);
}

// The forms come in a fixed order: the text joined to the folder as it stands, the same path with
// "." and ".." folded away, and the path as the tools would read it.
TEST(HelperPathForms, TheTokenTheFoldAndTheToolsReading) {
    // The unfolded "/w/a/../b.csv" is kept because "a" may be a link, in which case it names
    // another file than "/w/b.csv". The last two forms may be equal; duplicates are not removed.
    EXPECT_EQ(HelperPathForms("a/../b.csv", "/w"),
              (std::vector<std::string>{"/w/a/../b.csv", "/w/b.csv", "/w/b.csv"}));
    // An absolute path is not joined to the folder.
    EXPECT_EQ(HelperPathForms("/x/./y", "/w"), (std::vector<std::string>{"/x/./y", "/x/y", "/x/y"}));
    // Blanks and quotes belong to the name the helper opens; the tools drop them.
    EXPECT_EQ(HelperPathForms(" 'q.csv'", "/w"),
              (std::vector<std::string>{"/w/ 'q.csv'", "/w/ 'q.csv'", "/w/q.csv"}));
    // Without a path there is nothing to check, so an empty text must not turn into the folder
    // itself.
    EXPECT_TRUE(HelperPathForms("", "/w").empty());
}
