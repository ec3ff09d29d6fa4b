// The spreadsheet helpers through the dispatcher, as the program ships them:
// the compiled-in scripts under Debian's interpreter, the lanes of a
// conversation, the output cards, and the workbook description inline, as
// "@" and a file, and in an argument file when it is long. Workbooks are
// read back with openpyxl.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/path_helpers.h"
#include "app/startup_tables.h"
#include "tests/support/child_output.h"
#include "tests/support/temp_home.h"
#include "tests/tools/exec/exec_fixture.h"
#include "tools/exec/python_helper_dispatch.h"
#include "tools/exec/python_helper_workspace.h"

namespace {

// Runs one helper to its end with Debian's interpreter and a limit of 120 seconds. The runner,
// tool name and echo are preset to the bare tool name, so an echo such as "csv_report data.csv"
// shows that the dispatcher filled it in.
PythonRunResult RunHelper(const std::string& tool, const std::string& args, const std::string& workingDir) {
    PythonJob job;
    job.tool = tool;
    job.args = args;
    job.workingDir = workingDir;
    job.programs = ChoosePythonPrograms(kDebianPython3);
    job.limits.timeoutMs = 120000;
    PythonRunResult result;
    result.runner = result.toolName = result.commandEcho = tool;
    RunPythonHelperTool(job, result);
    return result;
}

// What a read-back script printed with Debian's interpreter; "" when it
// failed.
std::string ReadBack(const std::string& script, const std::string& path) {
    // The import line goes in front of the script, so a script can use sys and openpyxl at once.
    // With -c, the path that follows becomes sys.argv[1].
    platform::SpawnOptions options;
    options.argv = {kDebianPython3, "-c", "import sys, openpyxl\n" + script, path};
    const cvtest::ChildOutput run = cvtest::RunCollectingOutput(std::move(options), std::chrono::seconds(60));
    // EXPECT and not ASSERT, since a function that returns a value cannot use the fatal form.
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    return run.exitCode == 0 ? run.stdoutText : "";
}

bool HasOpenpyxl() {
    platform::SpawnOptions options;
    options.argv = {kDebianPython3, "-c", "import openpyxl"};
    return cvtest::RunCollectingOutput(std::move(options), std::chrono::seconds(60)).exitCode == 0;
}

// Counts an unterminated last line too: "a\n" gives 1, "a\nb" gives 2 and empty text gives 0.
int Lines(const std::string& text) {
    const int feeds = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// A failed ASSERT leaves this helper but not the calling test, which goes on. Size and line count
// are compared with the bytes on disk; a workbook's card must carry 0 lines.
void ExpectCard(const PythonRunResult& result, const std::string& name, const std::string& folder,
                const std::string& language, bool countLines) {
    ASSERT_EQ(result.exitCode, 0) << result.stdoutText << result.stderrText;
    ASSERT_EQ(result.presentedFiles.size(), 1u) << result.stdoutText;
    const PresentedFile& card = result.presentedFiles[0];
    EXPECT_EQ(card.displayName, name);
    EXPECT_EQ(card.diskPath, folder + "/" + name);
    EXPECT_EQ(card.language, language);
    const std::string bytes = cvtest::ReadFile(card.diskPath);
    EXPECT_EQ(card.sizeBytes, bytes.size());
    EXPECT_EQ(card.lineCount, countLines ? Lines(bytes) : 0);
}

TEST(SpreadsheetHelpersDispatch, ReportsAndConversionsBecomeCardsInTheirLanes) {
    if (!HasOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
    cvtest::ConversationTree tree;
    // The quoted note holds a line break, so four records including the header span five physical
    // lines. A count of 3 data rows therefore shows that records are counted. The "=1+1" field
    // looks like a formula but must stay text.
    cvtest::WriteFile(tree.workspace + "/data.csv",
                      "id,note,amount\n1,\"two\nlines\",3.5\n2,plain,4\n3,=1+1,x\n");

    const PythonRunResult inspected = RunHelper("csv_inspect", "data.csv", tree.workspace);
    ASSERT_EQ(inspected.exitCode, 0) << inspected.stdoutText;
    EXPECT_NE(inspected.stdoutText.find("\"data_row_count\": 3,"), std::string::npos) << inspected.stdoutText;
    EXPECT_TRUE(inspected.presentedFiles.empty());

    // Lanes are folders of the conversation, so the cards must lie there and not in the workspace
    // where the CSV is.
    const std::string documents = tree.conversation + "/Documents";
    const std::string sheets = tree.conversation + "/Spreadsheets";
    const PythonRunResult report = RunHelper("csv_report", "data.csv", tree.workspace);
    EXPECT_EQ(report.commandEcho, "csv_report data.csv");
    ExpectCard(report, "data_report.md", documents, "markdown", true);
    EXPECT_NE(report.stdoutText.find("\"data_row_count\": 3,"), std::string::npos) << report.stdoutText;

    const PythonRunResult converted = RunHelper("csv_to_xlsx", "data.csv", tree.workspace);
    ExpectCard(converted, "data.xlsx", sheets, "xlsx", false);
    // B2 goes through repr so that its line break shows as \n. B4 is the third record below the
    // header, and its type "s" means the formula-like text was stored as a string. Panes frozen at
    // A2 keep the header row in view.
    EXPECT_EQ(
        ReadBack(
            "s = openpyxl.load_workbook(sys.argv[1])['Data']\n"
            "print(repr(s['B2'].value), s['B4'].value, s['B4'].data_type, s['C2'].value, s.freeze_panes)",
            sheets + "/data.xlsx"),
        "'two\\nlines' =1+1 s 3.5 A2\n");

    const PythonRunResult book = RunHelper("xlsx_inspect", sheets + "/data.xlsx", tree.workspace);
    ASSERT_EQ(book.exitCode, 0) << book.stdoutText;
    // One header row and three records make 4.
    EXPECT_NE(book.stdoutText.find("\"rows_scanned\": 4,"), std::string::npos) << book.stdoutText;
    // The CSV's report holds the name, so the workbook's is numbered.
    ExpectCard(RunHelper("xlsx_report", sheets + "/data.xlsx", tree.workspace), "data_report_2.md", documents,
               "markdown", true);
}

// The data type tells text from a formula: openpyxl gives "s" for a string and "f" for a formula.
const char kReadCells[] =
    "b = openpyxl.load_workbook(sys.argv[1])\n"
    "s = b.worksheets[0]\n"
    "print(s.title, s.max_row, repr(s['A2'].value), s['A2'].data_type, repr(s['B1'].value), "
    "s['B1'].data_type)\n";

TEST(SpreadsheetHelpersDispatch, AWorkbookDescriptionInlineAsAnAtFileAndInAnArgumentFile) {
    if (!HasOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
    cvtest::ConversationTree tree;
    const std::string sheets = tree.conversation + "/Spreadsheets";
    const std::string spec =
        R"j({"filename": "plan", "sheets": [{"name": "Plan", "headers": ["Item", "=cmd"],
            "rows": [["=SUM(A2:A5)", "x"]]}]})j";
    const PythonRunResult inlined = RunHelper("xlsx_create_workbook", spec, tree.workspace);
    EXPECT_EQ(inlined.commandEcho, "xlsx_create_workbook");
    ExpectCard(inlined, "plan.xlsx", sheets, "xlsx", false);
    // Formulas are not allowed in this description, so the cell comes back with an apostrophe in
    // front, while the header "=cmd" stays as given and is stored as text. The double quotes come
    // from repr, which picks them when the value holds an apostrophe.
    EXPECT_EQ(ReadBack(kReadCells, sheets + "/plan.xlsx"), "Plan 2 \"'=SUM(A2:A5)\" s '=cmd' s\n");

    // The model's own argument file.
    cvtest::WriteFile(tree.workspace + "/spec.json", spec);
    // "plan.xlsx" is taken by the inline run, hence the numbered name.
    ExpectCard(RunHelper("xlsx_create_workbook", "@spec.json", tree.workspace), "plan_2.xlsx", sheets, "xlsx",
               false);
    const PythonRunResult unreadable = RunHelper("xlsx_create_workbook", "@absent.json", tree.workspace);
    EXPECT_EQ(unreadable.exitCode, 3) << unreadable.stdoutText;
    EXPECT_TRUE(unreadable.presentedFiles.empty());

    // Over the inline limit, with formulas allowed: the dispatcher's file.
    std::string rows;
    // Row i lands on sheet row i + 2, below the header, so each formula points at the number
    // beside it: i = 0 gives "B2*2" and i = 899 gives "B901*2".
    for (int i = 0; i < 900; ++i)
        rows += std::string(i ? "," : "") + "[{\"formula\": \"B" + std::to_string(i + 2) + "*2\"}, " +
                std::to_string(i) + "]";
    const std::string big =
        "{\"allow_formulas\": \"yes\", \"filename\": \"big\", \"sheets\": [{\"name\": \"Big\", "
        "\"headers\": [\"double\", \"n\"], \"rows\": [" +
        rows + "]}]}";
    // Without this check a higher inline limit would let the test pass without the argument file
    // ever being used.
    ASSERT_GT(big.size(), kHelperArgumentInlineMax);
    ExpectCard(RunHelper("xlsx_create_workbook", big, tree.workspace), "big.xlsx", sheets, "xlsx", false);
    // The description gave "B2*2" with no equals sign; the stored cell has one and is of type "f".
    // Max row 901 is the header plus 900 rows.
    EXPECT_EQ(ReadBack(kReadCells, sheets + "/big.xlsx"), "Big 901 '=B2*2' f 'n' s\n");
    // The long description's file must be gone once the run has returned.
    EXPECT_EQ(cvtest::ListDir(GetHelperArgumentFolder()), std::vector<std::string>{});
}

}  // namespace
