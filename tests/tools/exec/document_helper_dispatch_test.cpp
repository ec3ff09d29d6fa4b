// The document helpers through the helper table: the compiled-in scripts run
// under Debian's python3 on fixtures made by make_document_fixtures.py, with
// the arguments, lanes and output cards the dispatcher gives them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/path_helpers.h"
#include "app/startup_tables.h"
#include "platform/process.h"
#include "tests/support/temp_home.h"
#include "tests/tools/exec/exec_fixture.h"
#include "tools/exec/python_helper_dispatch.h"

namespace {

namespace fs = std::filesystem;

// The PDF and ZIP fixtures, made once per test program.
const std::string& Fixtures() {
    // Both statics are set up on the first call, in this order, because the maker writes into dir.
    static cvtest::TempDir dir;
    static const bool made = [] {
        platform::ChildProcess maker;
        platform::SpawnOptions options;
        options.argv = {
            kDebianPython3, "-B",  std::string(CV_SOURCE_DIR) + "/tests/tools/exec/make_document_fixtures.py",
            dir.Path(),     "pdf", "zip"};
        std::string error;
        return maker.Spawn(options, &error) && maker.Wait(-1) && maker.ExitCode() == 0;
    }();
    // Checked on each call, not just the first, so every test that needs the fixtures reports a
    // failed maker.
    EXPECT_TRUE(made);
    return dir.Path();
}

// Runs one helper in the way the dispatcher receives it, with at most two minutes. The three name
// fields start out as the bare tool name; the helper run may extend the echo, as the form test
// shows with "pdf_fill_form " plus the path.
PythonRunResult RunTool(const std::string& tool, const std::string& args, const std::string& workingDir) {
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

// Every path below `folder`, relative to it, in sorted order.
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> found;
    // The iterator throws when the folder is missing, so an empty listing also proves that the
    // folder exists. It does not follow links to folders.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        found.push_back(fs::relative(entry.path(), folder).string());
    // Directory order is unspecified; sorting makes the listing comparable with a fixed list.
    std::sort(found.begin(), found.end());
    return found;
}

TEST(DocumentHelperDispatch, FilledFormBecomesTheCardAndTheInputStaysAsItWas) {
    cvtest::ConversationTree tree;
    const std::string form = Fixtures() + "/form.pdf";
    const std::string before = cvtest::ReadFile(form);
    // The first line is the path with blanks and a CR around it; the field
    // values follow the line feed, over 24576 bytes so they travel in a file.
    const std::string name(30000, 'n');
    const std::string args =
        " \t" + form + " \r\n{\"email\": \"ann@example.org\", \"full_name\": \"" + name + "\"}";
    const PythonRunResult result = RunTool("pdf_fill_form", args, tree.workspace);
    ASSERT_EQ(result.exitCode, 0) << result.stdoutText << result.stderrText;
    // The echo holds the trimmed path of the first line and none of the field values.
    EXPECT_EQ(result.commandEcho, "pdf_fill_form " + form);
    ASSERT_EQ(result.presentedFiles.size(), 1u);
    const PresentedFile& card = result.presentedFiles[0];
    EXPECT_EQ(card.displayName, "form_filled.pdf");
    // The output goes to a folder beside the workspace, although the helper was given the
    // workspace as its working folder.
    EXPECT_EQ(card.diskPath, tree.conversation + "/Filled Forms/form_filled.pdf");
    EXPECT_EQ(card.language, "");
    EXPECT_EQ(card.lineCount, 0);
    EXPECT_EQ(card.sizeBytes, fs::file_size(card.diskPath));
    // The report shortens a long value to its first 200 characters and "...", so the 30000 letters
    // do not fill the output.
    EXPECT_NE(result.stdoutText.find("\"value_written\": \"" + name.substr(0, 200) + "...\""),
              std::string::npos);
    EXPECT_EQ(cvtest::ReadFile(form), before);
}

TEST(DocumentHelperDispatch, ExtractedTextBecomesAMarkdownCard) {
    cvtest::ConversationTree tree;
    const PythonRunResult result = RunTool("pdf_extract_text", Fixtures() + "/report.pdf", tree.workspace);
    ASSERT_EQ(result.exitCode, 0) << result.stdoutText << result.stderrText;
    ASSERT_EQ(result.presentedFiles.size(), 1u);
    const PresentedFile& card = result.presentedFiles[0];
    EXPECT_EQ(card.displayName, "report_extracted_text.md");
    EXPECT_EQ(card.diskPath, tree.conversation + "/PDFs/report_extracted_text.md");
    EXPECT_EQ(card.language, "markdown");
    // The count must agree with the file on disk. The PDF card above has neither a line count nor
    // a language.
    EXPECT_EQ(static_cast<size_t>(card.lineCount), CountLines(cvtest::ReadFile(card.diskPath)));
}

TEST(DocumentHelperDispatch, RefusedArchiveLeavesTheLaneEmpty) {
    cvtest::ConversationTree tree;
    // The archives share one conversation folder, so anything left behind by one would also show
    // in the listings after it.
    for (const char* archive : {"traversal.zip", "link.zip", "zipcrypto.zip", "declared_big.zip"}) {
        const PythonRunResult result = RunTool("zip_extract", Fixtures() + "/" + archive, tree.workspace);
        // An uncaught Python exception exits with 1, so asking for 10 or more tells a deliberate
        // refusal from a script that merely crashed.
        EXPECT_GE(result.exitCode, 10) << archive << ": " << result.stdoutText << result.stderrText;
        EXPECT_TRUE(result.presentedFiles.empty()) << archive;
        EXPECT_EQ(Listing(tree.conversation + "/Extracted"), std::vector<std::string>{}) << archive;
    }
    const PythonRunResult result = RunTool("zip_extract", Fixtures() + "/data.zip", tree.workspace);
    EXPECT_EQ(result.exitCode, 0) << result.stdoutText << result.stderrText;
    // The refusals do not block the lane for a good archive, whose entries land in a folder named
    // after it: data.zip becomes data.
    EXPECT_EQ(Listing(tree.conversation + "/Extracted"),
              (std::vector<std::string>{"data", "data/docs", "data/docs/guide.md", "data/readme.txt",
                                        "data/stored.bin", "data/tools", "data/tools/run.sh",
                                        "data/tools/setup.EXE"}));
}

TEST(DocumentHelperDispatch, LinkedExtractedLaneIsRefusedBeforeAnythingIsWritten) {
    cvtest::ConversationTree tree;
    const std::string elsewhere = tree.home.Sub("elsewhere");
    cvtest::MakeDirs(elsewhere);
    // The link leads to an existing folder outside the conversation, so an extraction that
    // followed it would succeed and leave its files there.
    fs::create_directory_symlink(elsewhere, tree.conversation + "/Extracted");
    const PythonRunResult result = RunTool("zip_extract", Fixtures() + "/data.zip", tree.workspace);
    EXPECT_NE(result.exitCode, 0) << result.stdoutText;
    EXPECT_EQ(Listing(elsewhere), std::vector<std::string>{});
    // The link must also survive: the helper may not replace it with a folder of its own.
    EXPECT_TRUE(fs::is_symlink(tree.conversation + "/Extracted"));
}

}  // namespace
