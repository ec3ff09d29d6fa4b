// python_create_script with the real python3: the name rules, the folder of
// the chat, the cap, and a script that exists under its name only once it is
// complete and compiles, never over anything that was there.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/conversation_folders.h"
#include "projects/project_manager.h"
#include "tests/support/temp_home.h"
#include "tools/catalog/tool_catalog.h"
#include "tools/core/tool_context.h"
#include "tools/files/python_create_script_tool.h"
#include "tools/files/python_syntax_check.h"

namespace {

// Checks how a script travels from the tool's arguments to a finished file. The plain tests call
// the name, splitting and temporary-file helpers directly; the fixture tests send whole calls
// through the dispatcher and then compare the report with what is on disk. A temporary home holds
// one conversation with Workspace and Scripts side by side, and tests prepare Scripts before the
// call to force collisions, failures or races. This constant is initialised before the tests run,
// so the catalog is installed by the time a call is dispatched.
const bool kCatalogInstalled = InstallToolCatalog();

std::vector<std::string> TempFilesIn(const std::string& folder) {
    std::vector<std::string> temps;
    for (const std::string& name : cvtest::ListDir(folder))
        if (name.find(kPythonScriptTempMarker) != std::string::npos) temps.push_back(name);
    return temps;
}

// The elapsed time differs from run to run, so only its shape is checked: "0.1s" passes, while "12
// B" has neither the dot nor the final s. The size test comes first because back() on an empty
// string is undefined.
bool EndsWithSeconds(const std::string& chip) {
    return chip.size() > 1 && chip.back() == 's' && chip.find('.') != std::string::npos;
}

class PythonCreateScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string file = NewConversationFilePath();
        // A fatal failure here makes gtest skip the test body, so no test goes on with a
        // conversation folder that was not made.
        ASSERT_TRUE(GetOrCreateConversationFolder(file, "scripts"));
        conversation = GetConversationFolder(file);
        work = conversation + "/Workspace";
        // SetUp only names this folder and creates just the workspace. One test relies on that
        // when it puts a plain file at this path.
        scripts = conversation + "/Scripts";
        cvtest::MakeDirs(work);
        context.workingDir = work;
    }

    // Builds the call by hand and marks it valid, so argument parsing elsewhere is not involved. A
    // refused script still counts as Completed: the refusal is in result.error and the chips, not
    // in the dispatch status.
    ToolRunResult Run(const std::string& args) {
        ToolInvocation call;
        call.name = "python_create_script";
        call.args = args;
        call.valid = true;
        const DispatchOutcome outcome = ExecutePythonCreateScriptTool(call, context, DispatchDeps());
        EXPECT_EQ(outcome.status, DispatchStatus::Completed);
        return outcome.result;
    }

    // Declared first, so the temporary home exists before SetUp asks for a conversation path and
    // outlives the other members.
    cvtest::TempHome home;
    std::string conversation, work, scripts;
    ToolContext context;
};

TEST(PythonScriptNames, TheRulesInTheirOrder) {
    // Shared by three cases: a slash, a backslash and a drive-style colon each make the name a
    // path, whatever the platform's own separator is.
    const std::string pathText =
        "python_create_script accepts a filename only, not a path. Scripts are saved in the conversation "
        "Scripts "
        "folder \xE2\x80\x94 or, in a project chat, directly in the active project's Workflows folder "
        "\xE2\x80\x94 "
        "and are runnable from there by bare filename with python_run_script.";
    const struct {
        const char* raw;
        const char* name;  // accepted as
        std::string error;
    } cases[] = {
        {"report", "report.py", ""},
        {"  Report.PY \t", "Report.PY", ""},
        {"zip_inspect.py", "zip_inspect.py", ""},
        {"", "", "python_create_script requires a filename on the first line of args."},
        {"sub/report.py", "", pathText},
        {"sub\\report.py", "", pathText},
        {"C:report.py", "", pathText},
        {"data.txt", "", "python_create_script only creates .py files."},
        {"report.", "", "python_create_script only creates .py files."},
        {"a..b.py", "", "Unsafe Python script filename 'a..b.py'. Try 'a__b.py'."},
        {"con.py", "", "Unsafe Python script filename 'con.py'. Try '_con.py'."},
        {"we?rd", "", "Unsafe Python script filename 'we?rd.py'. Try 'we_rd.py'."},
        {"CSV_Report.py", "",
         "Reserved Python helper filename: CSV_Report.py. Choose a project-specific name such as "
         "custom_CSV_Report.py so user-created scripts never collide with Corvantis built-in helpers."},
    };
    for (const auto& c : cases) {
        // The marker value shows whether a refusal wrote to the output name; a refused name must
        // leave it as it was.
        std::string name = "untouched", error;
        const bool accepted = ValidateScriptFileName(c.raw, name, error);
        // An empty error in the table stands for an accepted name, so one column decides both the
        // return value and the message.
        EXPECT_EQ(accepted, c.error.empty()) << c.raw;
        EXPECT_EQ(error, c.error) << c.raw;
        EXPECT_EQ(name, accepted ? std::string(c.name) : "untouched") << c.raw;
    }
}

TEST(PythonScriptNames, SplittingTempNamesAndValidation) {
    std::string name, content;
    // The carriage return before the first line feed goes away with the spaces around the name,
    // and the content gains the line feed it lacked at its end.
    SplitScriptArgs(" report \r\nprint(1)\r\nprint(2)", name, content);
    EXPECT_EQ(name, "report");
    EXPECT_EQ(content, "print(1)\r\nprint(2)\n");  // carriage returns stay
    // Both outputs still hold the previous call's values, so this also shows that content is
    // cleared when there is no second line.
    SplitScriptArgs("only-a-name", name, content);
    EXPECT_EQ(name, "only-a-name");
    EXPECT_EQ(content, "");

    // The last argument ends up just before the extension: 3 gives
    // /f/report.corvantis_tmp_<pid>_<milliseconds>_3.py.
    const std::string temp = MakeTempScriptPath("/f", "report.py", 3);
    const std::string prefix = "/f/report.corvantis_tmp_" + std::to_string(::getpid()) + "_";
    ASSERT_EQ(temp.rfind(prefix, 0), 0u) << temp;
    const std::string rest = temp.substr(prefix.size());
    EXPECT_EQ(rest.substr(rest.size() - 5), "_3.py");
    // "_3.py" is five characters long, so the first non-digit must sit exactly five from the end,
    // with nothing but digits before it.
    EXPECT_EQ(rest.find_first_not_of("0123456789"), rest.size() - 5);  // the milliseconds

    // Three different gaps with three messages: nothing but white space, a name without a second
    // line, and code under a blank name line.
    const struct {
        const char* args;
        const char* error;
    } refusals[] = {
        {" \n ",
         "python_create_script requires a filename on the first line of args and script content on "
         "subsequent lines"},
        {"report.py",
         "python_create_script args must be: filename.py on the first line, then Python code on "
         "subsequent lines"},
        {"  \nprint(1)", "python_create_script requires a filename on the first line"},
    };
    for (const auto& r : refusals) {
        std::string error;
        EXPECT_FALSE(ValidatePythonCreateScriptArgs(r.args, error)) << r.args;
        EXPECT_EQ(error, r.error);
    }
    std::string error;
    // A name line with nothing after it passes this early check. Empty content is refused later,
    // when the tool runs, as the cap test below shows with "report\n".
    EXPECT_TRUE(ValidatePythonCreateScriptArgs("report.py\n", error));
}

TEST(PythonScriptTempFile, WrittenWholeAndNeverReused) {
    cvtest::TempDir dir;
    const std::string temp = dir.Sub("a.corvantis_tmp_1_2_0.py");
    std::string error;
    ASSERT_TRUE(WriteTempScriptFile(temp, "print(1)\n", error)) << error;
    EXPECT_EQ(cvtest::ReadFile(temp), "print(1)\n");
    // A file already at the temporary name is neither reused nor removed.
    EXPECT_FALSE(WriteTempScriptFile(temp, "other\n", error));
    // Error 17 is what an exclusive create returns for an existing path. That exclusiveness keeps
    // two writers from sharing one temporary file.
    EXPECT_EQ(error, "Could not create temp Python script: " + temp + " (error 17, EEXIST)");
    EXPECT_EQ(cvtest::ReadFile(temp), "print(1)\n");
}

TEST_F(PythonCreateScriptTest, AScriptLandsInScriptsWithItsReport) {
    const ToolRunResult result = Run("report\nprint('hi')");
    const std::string path = scripts + "/report.py";
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.toolName, "python_create_script");
    EXPECT_EQ(result.title, "Python Script");
    EXPECT_EQ(result.icon, "\xF0\x9F\x90\x8D");
    // The echo repeats the name as it was typed, without the added .py; the path and the body use
    // the final name.
    EXPECT_EQ(result.commandEcho, "/python_create_script report");
    EXPECT_EQ(cvtest::ReadFile(path), "print('hi')\n");
    EXPECT_EQ(
        result.body,
        "Created Python script artifact at " + path +
            "\n\nFinal filename: report.py\n\nNEXT STEP FOR THE ASSISTANT: If the user asked for a finished "
            "file, report, document, spreadsheet, chart, conversion, or transformed output, immediately call "
            "python_run_script with this exact created filename next:\nreport.py\nUse the bare filename "
            "exactly as shown, NOT a path -- the carried-forward approval matches the filename only, and a "
            "path-shaped request will ask the user for another approval.\nDo not ask the user for another "
            "approval; the approval for python_create_script carries forward to one immediate run of this "
            "exact script.\n");
    // The count is asserted before the chips are indexed, since operator[] past the end would be
    // undefined. The size is 12 B because print('hi') has 11 bytes and the closing line feed is
    // added.
    ASSERT_EQ(result.chips.size(), 4u);
    EXPECT_EQ(result.chips[0], "created");
    EXPECT_EQ(result.chips[1], "12 B");
    EXPECT_EQ(result.chips[2], "1 lines");
    EXPECT_TRUE(EndsWithSeconds(result.chips[3])) << result.chips[3];
    ASSERT_EQ(result.presentedFiles.size(), 1u);
    EXPECT_EQ(result.presentedFiles[0].displayName, "report.py");
    EXPECT_EQ(result.presentedFiles[0].language, "python");
    EXPECT_EQ(result.presentedFiles[0].diskPath, path);
    EXPECT_EQ(result.presentedFiles[0].sizeBytes, 12u);
    EXPECT_EQ(result.presentedFiles[0].lineCount, 1);
    // The temporary file has to be gone once the script stands under its final name.
    EXPECT_TRUE(TempFilesIn(scripts).empty());
}

TEST_F(PythonCreateScriptTest, TakenNamesAreSkippedAndNeverOverwritten) {
    cvtest::WriteFile(scripts + "/report.py", "first\n");
    cvtest::WriteFile(scripts + "/report_2.py", "second\n");
    // This content already ends in a line feed, so none is added and the file must read back byte
    // for byte. Numbering starts at _2, which makes _3 the first free name.
    const ToolRunResult result = Run("report.py\nx = 1\ny = 2\n");
    EXPECT_EQ(result.error, "");
    EXPECT_NE(result.body.find("\n\nFinal filename: report_3.py\n"), std::string::npos) << result.body;
    EXPECT_EQ(cvtest::ReadFile(scripts + "/report_3.py"), "x = 1\ny = 2\n");
    EXPECT_EQ(cvtest::ReadFile(scripts + "/report.py"), "first\n");
    EXPECT_EQ(cvtest::ReadFile(scripts + "/report_2.py"), "second\n");
    EXPECT_EQ(result.chips[2], "2 lines");

    // A folder of the name counts as taken as well.
    cvtest::MakeDirs(scripts + "/tool.py");
    // at(0) throws if the call was refused, where operator[] would read past an empty list.
    EXPECT_EQ(Run("tool\npass").presentedFiles.at(0).displayName, "tool_2.py");
}

TEST_F(PythonCreateScriptTest, AllThousandNamesTaken) {
    cvtest::MakeDirs(scripts);
    cvtest::WriteFile(scripts + "/job.py", "0\n");
    // job.py and job_2.py to job_1000.py make 1 + 999 = 1000 names, the whole set of candidates.
    // One name fewer would let the call succeed.
    for (int i = 2; i <= 1000; ++i)
        cvtest::WriteFile(scripts + "/job_" + std::to_string(i) + ".py", "taken\n");
    const ToolRunResult result = Run("job\npass");
    EXPECT_EQ(result.error, "Could not find a collision-safe filename in: " + scripts);
    EXPECT_EQ(result.chips.at(0), "failed");
    EXPECT_TRUE(result.presentedFiles.empty());
    // Still 1000 entries: giving up adds neither a script nor a temporary file.
    EXPECT_EQ(cvtest::ListDir(scripts).size(), 1000u);
}

TEST_F(PythonCreateScriptTest, AProjectChatSavesIntoWorkflows) {
    const std::string project = home.Sub("Corvantis/Projects/demo");
    cvtest::MakeDirs(project);
    context.projectRoot = project;
    // The tool reaches the project folder through this resolver in the context, so the test has to
    // set it along with projectRoot.
    context.referenceResolvers.workflowsFolder = &ProjectManager::WorkflowsFolder;
    const ToolRunResult result = Run("weekly\nprint('week')\n");
    const std::string path = ProjectManager::WorkflowsFolder(project) + "/weekly.py";
    // rfind with position 0 can match only at the start, so this compares a prefix: the project
    // wording and the full path must open the body.
    EXPECT_EQ(result.body.rfind("Created Python project workflow script at " + path + "\n\n", 0), 0u)
        << result.body;
    EXPECT_EQ(cvtest::ReadFile(path), "print('week')\n");
    EXPECT_FALSE(cvtest::Exists(scripts + "/weekly.py"));
}

TEST_F(PythonCreateScriptTest, ASyntaxErrorLeavesNoFileAtAll) {
    const ToolRunResult result = Run("broken\ndef f(:\n    pass\n");
    const std::string prefix = "Python syntax check failed; the script was not created.\n\n";
    EXPECT_EQ(result.error.rfind(prefix, 0), 0u) << result.error;
    // The interpreter's own words follow.
    EXPECT_NE(result.error.find("SyntaxError", prefix.size()), std::string::npos) << result.error;
    // A failed check reports no size or line count, which leaves three chips instead of the four
    // of a created script.
    ASSERT_EQ(result.chips.size(), 3u);
    EXPECT_EQ(result.chips[0], "failed");
    EXPECT_EQ(result.chips[1], "syntax error");
    EXPECT_TRUE(EndsWithSeconds(result.chips[2]));
    EXPECT_EQ(result.body, "");
    EXPECT_TRUE(result.presentedFiles.empty());
    // Hidden names included: neither the script nor a temporary file.
    EXPECT_EQ(cvtest::ListDir(scripts), std::vector<std::string>{});
}

TEST_F(PythonCreateScriptTest, TheCapCountsTheClosingLineFeed) {
    // 1 + 524286 = 524287 bytes; with the added line feed that is 524288, exactly 512 * 1024 and
    // still accepted.
    const std::string fits = "#" + std::string(524286, 'x');  // 524287 bytes, one more comes
    const ToolRunResult accepted = Run("big\n" + fits);
    EXPECT_EQ(accepted.error, "");
    EXPECT_EQ(cvtest::ReadFile(scripts + "/big.py").size(), 524288u);
    EXPECT_EQ(accepted.chips[1], "512.0 KB");

    // One byte more makes 524289 with the line feed. Both figures in the message round to 512.0
    // KB, so they look equal although the cap is exceeded.
    const ToolRunResult refused = Run("big\n" + fits + "x");
    EXPECT_EQ(refused.error, "Python script content exceeds cap: 512.0 KB (max 512.0 KB).");
    ASSERT_EQ(refused.chips.size(), 2u);
    EXPECT_EQ(refused.chips[0], "too large");
    // big.py is taken by the first call, so a script written by mistake would appear as big_2.py.
    EXPECT_FALSE(cvtest::Exists(scripts + "/big_2.py"));

    const ToolRunResult empty = Run("report\n");
    EXPECT_EQ(
        empty.error,
        "python_create_script requires script content after the filename line. It creates a reviewable .py "
        "file but does not run it.");
    EXPECT_EQ(empty.chips.at(0), "failed");
    const ToolRunResult blocked = Run("con.py\npass");
    // A refused name shows "blocked", while missing content shows "failed"; the two must stay
    // apart.
    EXPECT_EQ(blocked.chips.at(0), "blocked");
    EXPECT_EQ(blocked.chips.size(), 2u);
}

TEST_F(PythonCreateScriptTest, AWriteFailureNamesTheSystemErrorAndLeavesNothing) {
    // The Scripts folder cannot be made: a file holds its name.
    cvtest::WriteFile(scripts, "in the way");
    const ToolRunResult result = Run("report\npass");
    EXPECT_EQ(result.error.rfind(
                  "Could not create temp Python script: " + scripts + "/report_1000.corvantis_tmp_", 0),
              0u)
        << result.error;
    // The number belongs to the last candidate: report.py is 0, report_2.py is 1, and so
    // report_1000.py is 999. ENOTDIR arises because a parent in the path is a plain file.
    EXPECT_NE(result.error.find("_999.py (error 20, ENOTDIR)"), std::string::npos) << result.error;
    EXPECT_EQ(result.chips.at(0), "failed");
    EXPECT_EQ(cvtest::ReadFile(scripts), "in the way");
}

// A name taken between the check and the rename: the rename refuses it and
// the next candidate is used. The stand-in interpreter takes the name while
// the syntax check runs.
TEST_F(PythonCreateScriptTest, ANameTakenDuringTheCheckMovesOnToTheNext) {
    const std::string bin = home.Sub("racing-bin");
    // The loop leaves the last argument, the temporary script path, in $last. Cutting from
    // .corvantis_tmp_ on gives the wanted name, report.py, which is then written as a rival file.
    // The raced marker limits this to the first run, so the second candidate is left alone, and
    // the script exits 0 as if the code had compiled.
    cvtest::WriteFile(bin + "/python3",
                      "#!/bin/sh\n"
                      "for last; do :; done\n"
                      "dir=$(dirname \"$last\"); base=$(basename \"$last\")\n"
                      "if [ ! -e \"$(dirname \"$0\")/raced\" ]; then\n"
                      "  : > \"$(dirname \"$0\")/raced\"\n"
                      "  printf 'intruder\\n' > \"$dir/${base%%.corvantis_tmp_*}.py\"\n"
                      "fi\n");
    ASSERT_EQ(::chmod((bin + "/python3").c_str(), 0755), 0);
    // Copied into a string at once, because setenv may invalidate the pointer that getenv
    // returned.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    // The lambda bounds the life of the interpreter override: it ends with the call, before PATH
    // is put back. The bare name python3 is found in the racing folder because that comes first in
    // PATH.
    const ToolRunResult result = [&] {
        const ScopedSyntaxCheckInterpreters fromPath({"python3"});
        return Run("report\nprint('mine')");
    }();
    ::setenv("PATH", oldPath.c_str(), 1);

    ASSERT_TRUE(cvtest::Exists(bin + "/raced"));
    EXPECT_EQ(result.error, "");
    EXPECT_NE(result.body.find("Final filename: report_2.py"), std::string::npos) << result.body;
    EXPECT_EQ(cvtest::ReadFile(scripts + "/report.py"), "intruder\n");
    EXPECT_EQ(cvtest::ReadFile(scripts + "/report_2.py"), "print('mine')\n");
    EXPECT_EQ(cvtest::ListDir(scripts), (std::vector<std::string>{"report.py", "report_2.py"}));
}

// Two processes at the same moment: two files, neither written over.
TEST_F(PythonCreateScriptTest, TwoProcessesGetTwoFiles) {
    // The pipe is a starting gate. A read ends only when every write end is closed, so each child
    // must close its inherited copy before waiting, or it would hold itself back.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
        children[i] = ::fork();
        ASSERT_GE(children[i], 0);
        if (children[i] == 0) {
            ::close(gate[1]);
            char go;
            (void)!::read(gate[0], &go, 1);  // returns once the parent closes its end
            // The child calls the function directly and reports through its exit status, since its
            // gtest failures would not reach the parent. Leaving by _exit keeps it from running
            // the rest of the test or the destructors of its copy of the fixture.
            const CreatePythonScriptResult made =
                CreatePythonScript("report\nprint('process " + std::to_string(i) + "')", work, "");
            ::_exit(made.error.empty() ? 0 : 1);
        }
    }
    ::close(gate[0]);
    ::close(gate[1]);  // both children start now
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_EQ(cvtest::ListDir(scripts), (std::vector<std::string>{"report.py", "report_2.py"}));
    std::vector<std::string> contents = {cvtest::ReadFile(scripts + "/report.py"),
                                         cvtest::ReadFile(scripts + "/report_2.py")};
    // Either process may win report.py, so the contents are sorted before they are compared.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"print('process 0')\n", "print('process 1')\n"}));
}

}  // namespace
