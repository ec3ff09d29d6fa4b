/*
 * Runs the helper table's jobs on the test's own thread and checks what each tool passes to
 * Python, what it refuses and what the result carries. MakeJob builds the job and RunJob hands it
 * to RunPythonHelperTool, so a result is complete when RunJob returns. Some tests use a recording
 * interpreter that notes its arguments in the working folder; others run Debian's Python, a shell
 * wrapper around it or a venv. Script text comes from the build unless a test supplies its own
 * HelperScriptSource. The last test sends one job through PythonExecutor to show that its default
 * body is this table.
 */
#include "tools/exec/python_helper_dispatch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/events.h"
#include "app/path_helpers.h"
#include "platform/process.h"
#include "tests/support/recording_python.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "tests/tools/exec/exec_fixture.h"
#include "tools/exec/embedded_helper_scripts.h"
#include "tools/exec/python_helper_workspace.h"

namespace {

using cvtest::ModeOf;

// A script text for every row, for rows whose helper this build does not
// ship and for scripts written by the test.
HelperScriptSource Always(const std::string& text) {
    // The lambda shares ownership of the text, so the raw pointer it returns stays valid as long
    // as one copy of the source exists. The name it is asked for is ignored.
    auto shared = std::make_shared<std::string>(text);
    return [shared](const std::string&) { return shared.get(); };
}

PythonJob MakeJob(const std::string& tool, const std::string& args, const std::string& workingDir,
                  const std::string& interpreter) {
    PythonJob job;
    job.tool = tool;
    job.args = args;
    job.workingDir = workingDir;
    job.programs = ChoosePythonPrograms(interpreter);
    job.limits.timeoutMs = 60000;
    return job;
}

// With no scripts argument the table uses the helper texts built into the program, as the
// python_health tests do. The name fields start as the bare tool name, so an echo with arguments
// in it was put there by RunPythonHelperTool.
PythonRunResult RunJob(const PythonJob& job, const HelperScriptSource& scripts = nullptr) {
    PythonRunResult result;
    result.runner = result.toolName = result.commandEcho = job.tool;
    RunPythonHelperTool(job, result, scripts);
    return result;
}

std::string SourceFile(const std::string& rel) {
    return cvtest::ReadFile(std::string(CV_SOURCE_DIR) + "/" + rel);
}

// Makes a venv without pip from Debian's interpreter.
std::string MakeVenv(const cvtest::TempDir& dir) {
    platform::ChildProcess make;
    platform::SpawnOptions options;
    options.argv = {kDebianPython3, "-m", "venv", "--without-pip", dir.Sub("env")};
    std::string error;
    EXPECT_TRUE(make.Spawn(options, &error)) << error;
    EXPECT_TRUE(make.Wait(-1));
    EXPECT_EQ(make.ExitCode(), 0);
    return dir.Sub("env/bin/python3");
}

// Puts a folder in front of PATH for the life of the object. The old value is saved by the member
// initializer, which runs before the constructor body changes the variable, and the destructor
// writes it back.
struct PathPrefix {
    std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    explicit PathPrefix(const std::string& dir) { ::setenv("PATH", (dir + ":" + saved).c_str(), 1); }
    ~PathPrefix() { ::setenv("PATH", saved.c_str(), 1); }
};

TEST(PythonHelperDispatch, TheBuildJoinsTheSharedStepsAndFamilyFilesInFrontOfEachScript) {
    const std::string common = SourceFile("tools/exec/helper_scripts/common/helper_common.py");
    const std::vector<std::string> names = EmbeddedHelperScriptNames();
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        const std::string body = SourceFile("tools/exec/helper_scripts/" + name + ".py");
        // The family files its opening comment names go between the two.
        std::string joined = common;
        // Only the unbroken run of # lines at the top is read; the first other line ends it. "#
        // shares: " is ten characters long, so substr(10) is the file name, and several such lines
        // add their files in the order written.
        std::istringstream lines(body);
        for (std::string line; std::getline(lines, line) && line.rfind("#", 0) == 0;)
            if (line.rfind("# shares: ", 0) == 0)
                joined += SourceFile("tools/exec/helper_scripts/common/" + line.substr(10));
        joined += body;
        ASSERT_NE(EmbeddedHelperScript(name), nullptr) << name;
        EXPECT_EQ(*EmbeddedHelperScript(name), joined) << name;
        EXPECT_EQ(cvtest::ReadFile(std::string(CV_HELPER_SCRIPTS_DIR) + "/" + name + ".py"), joined) << name;
    }
    // Scripts are looked up by bare name, so the .py ending makes this one unknown.
    EXPECT_EQ(EmbeddedHelperScript("python_health.py"), nullptr);
}

// python_health passes on no argument even when given one, while csv_inspect with nothing still
// passes one empty string. Rows with an output folder carry it last. pdf_fill_form splits at the
// first newline: the path before it loses its surrounding blanks and carriage returns, the field
// text after it goes through untouched with its final newline, and only the path enters the echo.
// Without a newline the field text is an empty string.
TEST(PythonHelperDispatch, EachRowGivesItsArgumentsAndEcho) {
    cvtest::ConversationTree tree;
    const std::string c = tree.conversation;
    const struct {
        const char* tool;
        std::string args;
        std::vector<std::string> passed;  // after the script
        std::string echo;
    } rows[] = {
        {"python_health", "", {}, "python_health"},
        {"python_health", "ignored", {}, "python_health"},
        {"csv_inspect", "", {""}, "csv_inspect"},
        {"csv_inspect", "d.csv", {"d.csv"}, "csv_inspect d.csv"},
        {"csv_report", "d.csv", {"d.csv", c + "/Documents"}, "csv_report d.csv"},
        {"csv_to_xlsx", "d.csv", {"d.csv", c + "/Spreadsheets"}, "csv_to_xlsx d.csv"},
        {"xlsx_create_workbook",
         "{\"sheets\": []}",
         {"{\"sheets\": []}", c + "/Spreadsheets"},
         "xlsx_create_workbook"},
        {"xlsx_inspect", "b.xlsx", {"b.xlsx"}, "xlsx_inspect b.xlsx"},
        {"xlsx_report", "b.xlsx", {"b.xlsx", c + "/Documents"}, "xlsx_report b.xlsx"},
        {"pdf_extract_text", "a.pdf", {"a.pdf", c + "/PDFs"}, "pdf_extract_text a.pdf"},
        {"pdf_inspect_form", "a.pdf", {"a.pdf"}, "pdf_inspect_form a.pdf"},
        {"pdf_fill_form",
         " \t/x/my form.pdf \t\r\r\n{\"a\": \"b\"}\n",
         {"/x/my form.pdf", "{\"a\": \"b\"}\n", c + "/Filled Forms"},
         "pdf_fill_form /x/my form.pdf"},
        {"pdf_fill_form", "f.pdf", {"f.pdf", "", c + "/Filled Forms"}, "pdf_fill_form f.pdf"},
        {"pdf_fill_form", "\n{}", {"", "{}", c + "/Filled Forms"}, "pdf_fill_form"},
        {"docx_extract_text", "w.docx", {"w.docx", c + "/Word"}, "docx_extract_text w.docx"},
        {"docx_inspect", "w.docx", {"w.docx"}, "docx_inspect w.docx"},
        {"zip_inspect", "z.zip", {"z.zip"}, "zip_inspect z.zip"},
        {"zip_extract", "z.zip", {"z.zip", c + "/Extracted"}, "zip_extract z.zip"},
    };
    for (const auto& row : rows) {
        // Removes the record of the row before, so that a row whose interpreter did not run cannot
        // pass on old arguments.
        cvtest::RemoveTree(tree.workspace + "/argv");
        const PythonRunResult result =
            RunJob(MakeJob(row.tool, row.args, tree.workspace, cvtest::RecordingPythonPath()),
                   Always("# stand-in\n"));
        EXPECT_EQ(result.exitCode, 0) << row.tool << ": " << result.stderrText;
        EXPECT_EQ(result.interpreter, cvtest::RecordingPythonPath()) << row.tool;
        EXPECT_EQ(result.commandEcho, row.echo) << row.tool;
        // The script runs from the helper system folder, not from the working folder, and with -u,
        // which keeps Python's output unbuffered.
        std::vector<std::string> expected = {"-X", "utf8", "-B", "-u",
                                             GetHelperSystemFolder() + "/" + row.tool + ".py"};
        expected.insert(expected.end(), row.passed.begin(), row.passed.end());
        EXPECT_EQ(cvtest::RecordedArgv(tree.workspace), expected) << row.tool;
        // Wherever more than one argument is passed the last is the output folder, so the count
        // tells which rows must have created one. Only its owner may enter it.
        if (row.passed.size() > 1) {
            EXPECT_EQ(ModeOf(row.passed.back()), 0700u) << row.tool;
        }
        EXPECT_TRUE(result.presentedFiles.empty()) << row.tool;
    }

    // The install goes through the same table but runs pip as a module, so it needs neither a
    // script source nor an output folder.
    PythonRunResult install = RunJob(
        MakeJob("python_install_package", "\"OpenPyXL\"\n", tree.workspace, cvtest::RecordingPythonPath()));
    EXPECT_EQ(install.commandEcho, "python_install_package openpyxl");
    EXPECT_EQ(cvtest::RecordedArgv(tree.workspace),
              (std::vector<std::string>{"-X", "utf8", "-B", "-m", "pip", "install", "--user",
                                        "--disable-pip-version-check", "openpyxl"}));
}

TEST(PythonHelperDispatch, RefusalsStartNothing) {
    cvtest::ConversationTree tree;
    // Each case stops for a different reason: the tool name must match exactly in case, the
    // package name may carry no extras, and the script source has no text to give. In all three
    // the interpreter field stays empty and the exit code is -1.
    const struct {
        const char* tool;
        const char* args;
        HelperScriptSource scripts;
        std::string error;
    } cases[] = {
        {"csv_Inspect", "", Always("#\n"), "Unknown built-in Python helper/script runner: csv_Inspect"},
        {"python_install_package", "pandas[excel]", nullptr,
         "python_install_package accepts one simple package name only; no versions, paths, URLs, extras, pip "
         "flags, or requirements files."},
        {"zip_inspect", "z.zip", [](const std::string&) { return nullptr; },
         "The zip_inspect helper is not part of this build."},
    };
    for (const auto& c : cases) {
        const PythonRunResult result =
            RunJob(MakeJob(c.tool, c.args, tree.workspace, cvtest::RecordingPythonPath()), c.scripts);
        EXPECT_EQ(result.stderrText, c.error);
        EXPECT_EQ(result.exitCode, -1);
        EXPECT_EQ(result.interpreter, "");
        EXPECT_FALSE(cvtest::RecordingPythonRan(tree.workspace)) << c.tool;
    }
    // A lane that is a link is refused with its sentence, the script not run.
    cvtest::TempDir elsewhere;
    // The link points to a real folder, so a check that followed links would accept it.
    ASSERT_EQ(::symlink(elsewhere.Path().c_str(), (tree.conversation + "/Documents").c_str()), 0);
    const PythonRunResult linked =
        RunJob(MakeJob("csv_report", "d.csv", tree.workspace, cvtest::RecordingPythonPath()), Always("#\n"));
    EXPECT_EQ(linked.stderrText, "The folder \"" + tree.conversation + "/Documents\" is not a folder.");
    EXPECT_FALSE(cvtest::RecordingPythonRan(tree.workspace));
}

// Copies what it was handed into its working folder while the job runs.
const char kArgumentProbe[] = R"(
import os, sys
a = sys.argv[1]
open('arg', 'w', encoding='utf-8').write(a)
if a.startswith('@'):
    p = a[1:]
    open('copy', 'wb').write(open(p, 'rb').read())
    open('mode', 'w').write('%o' % (os.stat(p).st_mode & 0o777))
)";

TEST(PythonHelperDispatch, ALongDescriptionTravelsInAnArgumentFileThatGoesAfterTheJob) {
    cvtest::ConversationTree tree;
    // The JSON around the filler takes nine characters, seven before and two after, so the text is
    // exactly kHelperArgumentInlineMax, 24576 bytes, and still goes inline.
    const std::string inlineSpec = "{\"s\": \"" + std::string(kHelperArgumentInlineMax - 9, 'x') + "\"}";
    ASSERT_EQ(inlineSpec.size(), 24576u);
    const PythonRunResult small = RunJob(
        MakeJob("xlsx_create_workbook", inlineSpec, tree.workspace, kDebianPython3), Always(kArgumentProbe));
    ASSERT_EQ(small.exitCode, 0) << small.stderrText;
    EXPECT_EQ(cvtest::ReadFile(tree.workspace + "/arg"), inlineSpec);

    // One more filler character makes 24577 bytes, which is over the limit.
    const std::string spec = "{\"s\": \"" + std::string(kHelperArgumentInlineMax - 8, 'x') + "\"}";
    const PythonRunResult big =
        RunJob(MakeJob("xlsx_create_workbook", spec, tree.workspace, kDebianPython3), Always(kArgumentProbe));
    ASSERT_EQ(big.exitCode, 0) << big.stderrText;
    EXPECT_EQ(big.commandEcho, "xlsx_create_workbook");
    // The probe wrote down its raw argument, which is now "@" and a path. It also copied the
    // file's content and mode while the job ran, since the file is gone by the time RunJob
    // returns.
    const std::string passed = cvtest::ReadFile(tree.workspace + "/arg");
    const std::regex name("@" + GetHelperArgumentFolder() + "/xlsx_create_workbook_spec\\.json\\.tmp\\." +
                          std::to_string(::getpid()) + "\\.[0-9]+\\.[0-9]+\\.json");
    EXPECT_TRUE(std::regex_match(passed, name)) << passed;
    EXPECT_EQ(cvtest::ReadFile(tree.workspace + "/copy"), spec);
    EXPECT_EQ(cvtest::ReadFile(tree.workspace + "/mode"), "600");
    EXPECT_FALSE(cvtest::Exists(passed.substr(1)));

    // pdf_fill_form's field values the same way, the PDF path inline.
    const std::string fields = std::string(kHelperArgumentInlineMax + 1, ' ');
    // The field text is 24577 spaces, one over the limit; blanks count in full because it is not
    // trimmed.
    const PythonRunResult form =
        RunJob(MakeJob("pdf_fill_form", "f.pdf\n" + fields, tree.workspace, kDebianPython3),
               Always("import sys\nopen('arg', 'w').write(sys.argv[2])\n"));
    ASSERT_EQ(form.exitCode, 0) << form.stderrText;
    EXPECT_EQ(cvtest::ReadFile(tree.workspace + "/arg")
                  .rfind("@" + GetHelperArgumentFolder() + "/pdf_fill_form_fields.json.tmp.", 0),
              0u);
    EXPECT_EQ(cvtest::ListDir(GetHelperArgumentFolder()), std::vector<std::string>{});
}

TEST(PythonHelperDispatch, NoInterpreterNamesTheFileAndHowToGetPython) {
    cvtest::ConversationTree tree;
    const std::string missing = tree.home.Sub("no-python");
    // 30000 characters are past the inline limit of 24576, so this description would travel in an
    // argument file; the last check shows that none stays behind when Python cannot start.
    const PythonRunResult result = RunJob(
        MakeJob("xlsx_create_workbook", std::string(30000, '{'), tree.workspace, missing), Always("#\n"));
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.interpreter, "");
    std::vector<std::string> lines;
    // Splits on newlines and keeps an empty last piece, so a count of five also proves that the
    // text does not end in a newline.
    for (size_t start = 0; start <= result.stderrText.size();) {
        const size_t end = result.stderrText.find('\n', start);
        lines.push_back(
            result.stderrText.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 5u) << result.stderrText;
    EXPECT_EQ(lines[0], "Could not start Python. Tried py -3, python, and python3.");
    const char* labels[] = {"py -3", "python", "python3"};
    // The configured interpreter takes the place of all three commands, so each label reports the
    // same missing path.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lines[i + 1],
                  std::string(labels[i]) + ": could not start " + missing + " (error 2, ENOENT)");
    EXPECT_EQ(lines[4], kPythonInstallHintLine);
    EXPECT_EQ(cvtest::ListDir(GetHelperArgumentFolder()), std::vector<std::string>{});
}

TEST(PythonHelperDispatch, PythonHealthRunsDebiansInterpreterWithAsciiEscapes) {
    cvtest::TempHome home;
    cvtest::TempDir venv;
    // A venv's python3 now comes first on PATH, so a lookup through PATH would pick it and
    // python_executable would show the wrong file.
    PathPrefix path(ParentDirectory(MakeVenv(venv)));
    const std::string folder = home.Sub("caf\xc3\xa9");
    cvtest::MakeDirs(folder);
    // Unset, the first row is Debian's interpreter, whatever PATH's python3 is.
    const PythonRunResult result = RunJob(MakeJob("python_health", "", folder, ""));
    ASSERT_EQ(result.exitCode, 0) << result.stderrText;
    // The chip names what runs, not the Windows launcher.
    EXPECT_EQ(result.interpreter, kDebianPython3);
    EXPECT_EQ(result.commandEcho, "python_health");
    std::string executable;
    ASSERT_TRUE(ExtractJsonStringField(result.stdoutText, "python_executable", executable));
    EXPECT_EQ(executable, kDebianPython3);
    // The helper reports its resolved working folder, hence RealPath, and the two-byte character
    // at its end comes back as a JSON escape, not as raw bytes.
    EXPECT_NE(result.stdoutText.find("\"cwd\": \"" + RealPath(home.Path()) + "/caf\\u00e9\""),
              std::string::npos)
        << result.stdoutText;
    EXPECT_EQ(result.stdoutText.find("\xc3\xa9"), std::string::npos);

    // Edited on disk, or swapped for a link, between runs: put back first.
    std::string scriptPath = GetHelperSystemFolder() + "/python_health.py";
    cvtest::TempDir other;
    cvtest::WriteFile(other.Sub("evil.py"), "print('evil')\n");
    // Round 0 leaves an ordinary file in the script's place, round 1 a link to a file elsewhere.
    // In both the job must write the embedded text back before Python reads the script.
    for (int tamper = 0; tamper < 2; ++tamper) {
        ::unlink(scriptPath.c_str());
        if (tamper == 0)
            cvtest::WriteFile(scriptPath, "print('evil')\n");
        else
            ASSERT_EQ(::symlink(other.Sub("evil.py").c_str(), scriptPath.c_str()), 0);
        const PythonRunResult again = RunJob(MakeJob("python_health", "", folder, kDebianPython3));
        EXPECT_EQ(again.stdoutText.find("evil"), std::string::npos) << again.stdoutText;
        EXPECT_EQ(cvtest::ReadFile(scriptPath), *EmbeddedHelperScript("python_health"));
        EXPECT_EQ(ModeOf(scriptPath), 0600u);
    }
    // The link was replaced, not written through: its target still holds its own text.
    EXPECT_EQ(cvtest::ReadFile(other.Sub("evil.py")), "print('evil')\n");
}

// The shared import step in a helper of the test's own, under Debian's
// interpreter without its dist-packages and under a venv without pip.
TEST(PythonHelperDispatch, AMissingPackageIsNamedWithItsDebianPackage) {
    cvtest::TempHome home;
    cvtest::TempDir dir;
    // With the package missing, import_optional ends the script, so succeed is not reached. The
    // shared helper text is put in front by hand below because a supplied source does not go
    // through the build's joining.
    const std::string body = R"(
def main():
    import_optional("xlsx_inspect", ["openpyxl"], "openpyxl", "python3-openpyxl",
                    "The openpyxl Python package is required for xlsx_inspect. Install it with: ")
    succeed("xlsx_inspect")


main()
)";
    const HelperScriptSource scripts =
        Always(SourceFile("tools/exec/helper_scripts/common/helper_common.py") + body);
    // With -S Python skips the site step that adds dist-packages to the import path, so Debian's
    // installed packages are out of reach. The wrapper's "$@" hands each argument on unchanged.
    const std::string bare = dir.Sub("python3-S");
    cvtest::WriteFile(bare, std::string("#!/bin/sh\nexec ") + kDebianPython3 + " -S \"$@\"\n");
    ::chmod(bare.c_str(), 0755);
    const std::string venvPython = MakeVenv(dir);
    // The hint follows the interpreter: the wrapper around Debian's gets the apt command, the venv
    // its own pip command with Debian's package as the alternative.
    const struct {
        std::string interpreter;
        std::string hint;
    } cases[] = {
        {bare, "sudo apt install python3-openpyxl"},
        {venvPython, venvPython +
                         " -m pip install --user openpyxl (or install Debian's python3-openpyxl and set "
                         "PythonInterpreterPath to /usr/bin/python3)"},
    };
    for (const auto& c : cases) {
        const PythonRunResult result =
            RunJob(MakeJob("xlsx_inspect", "b.xlsx", dir.Path(), c.interpreter), scripts);
        EXPECT_EQ(result.exitCode, 8) << c.interpreter << result.stderrText;
        std::string error;
        ASSERT_TRUE(ExtractJsonStringField(result.stdoutText, "error", error)) << result.stdoutText;
        EXPECT_EQ(error,
                  "The openpyxl Python package is required for xlsx_inspect. Install it with: " + c.hint);
        // Comparing from here to the end of the output also pins details as the last field and the
        // newline that closes the text.
        const size_t details = result.stdoutText.find("\"details\": [");
        ASSERT_NE(details, std::string::npos);
        EXPECT_EQ(result.stdoutText.substr(details),
                  "\"details\": [\n    \"openpyxl: No module named 'openpyxl'\",\n"
                  "    \"openpyxl: No module named 'openpyxl'\"\n  ]\n}\n");
    }
}

// python_health names each optional package the helpers use: its version,
// or how to install it for the interpreter that ran.
TEST(PythonHelperDispatch, PythonHealthListsTheOptionalPackages) {
    cvtest::TempHome home;
    cvtest::TempDir dir;
    const std::string bare = dir.Sub("python3-S");  // Debian's, without its dist-packages
    cvtest::WriteFile(bare, std::string("#!/bin/sh\nexec ") + kDebianPython3 + " -S \"$@\"\n");
    ::chmod(bare.c_str(), 0755);
    const std::string venvPython = MakeVenv(dir);
    // Import name, Debian package and pip name can all differ: fitz is python3-fitz for apt and
    // PyMuPDF for pip.
    const struct {
        const char* module;
        const char* debian;
        const char* pip;
    } packages[] = {{"openpyxl", "python3-openpyxl", "openpyxl"},
                    {"pypdf", "python3-pypdf", "pypdf"},
                    {"fitz", "python3-fitz", "PyMuPDF"},
                    {"docx", "python3-docx", "python-docx"}};
    // Debian's own interpreter finds the packages, the wrapper hides them and the venv has none,
    // so each of the three branches below is reached. A missing package is a finding, not a
    // failure: the exit code stays 0.
    for (const std::string& interpreter : {std::string(kDebianPython3), bare, venvPython}) {
        const PythonRunResult result = RunJob(MakeJob("python_health", "", dir.Path(), interpreter));
        ASSERT_EQ(result.exitCode, 0) << interpreter << result.stderrText;
        for (const auto& package : packages) {
            std::string state;
            ASSERT_TRUE(ExtractJsonStringField(result.stdoutText, package.module, state))
                << package.module << result.stdoutText;
            if (interpreter == bare)
                EXPECT_EQ(state, std::string("missing: install ") + package.debian);
            else if (interpreter == venvPython)
                EXPECT_EQ(state, "missing: install with " + venvPython + " -m pip install " + package.pip);
            else  // the suite installs Debian's packages: a version
                EXPECT_TRUE(!state.empty() && state[0] >= '0' && state[0] <= '9')
                    << package.module << ": " << state;
        }
    }
}

TEST(PythonHelperDispatch, JsonStringFieldsReadBackTheirEscapes) {
    const struct {
        const char* json;
        const char* value;  // null: missing
    } cases[] = {
        {R"({"output_path": "C:\\Users\\u\\r.md"})", R"(C:\Users\u\r.md)"},
        {R"({"output_path" :"\/a\/b \"q\" \t\n\u00e9"})", "/a/b \"q\" \t\nu00e9"},
        {R"({"ok": true, "output_path": ""})", ""},
        {R"({"output_path": 5, "x": "y"})", "x"},  // the next quote, whatever it opens
        {R"({"output_path": "cut)", nullptr},
        {R"({"output_path"})", nullptr},
        {R"({"output_paths": "x"})", nullptr},
    };
    for (const auto& c : cases) {
        std::string value;
        EXPECT_EQ(ExtractJsonStringField(c.json, "output_path", value), c.value != nullptr) << c.json;
        if (c.value) {
            EXPECT_EQ(value, c.value) << c.json;
        }
    }
}

TEST(PythonHelperDispatch, ThePrintedOutputFileBecomesACardOnlyWhenItHoldsSomething) {
    cvtest::TempDir dir;
    // Nine bytes and three lines: the text after the second newline counts as a line although
    // nothing ends it.
    cvtest::WriteFile(dir.Sub("data_report.md"), "# r\n\nlast");
    cvtest::WriteFile(dir.Sub("empty.md"), "");
    // A FIFO with no writer would block a plain open for reading, so this entry also shows that
    // the check does not wait on it.
    ASSERT_EQ(::mkfifo(dir.Sub("fifo.md").c_str(), 0600), 0);
    // The name given here does not appear when the JSON names a path: the card is called
    // data_report.md after the path, or shown.md when output_filename is present. The last value
    // asks for a line count.
    const HelperOutputFile report{"csv_report.md", "markdown", true};
    auto cards = [&](const std::string& json, int exitCode) {
        PythonRunResult result;
        result.exitCode = exitCode;
        result.stdoutText = json;
        AddHelperOutputArtifact(result, report);
        return result.presentedFiles;
    };
    const std::vector<PresentedFile> named =
        cards("{\n  \"output_path\": \"" + dir.Sub("data_report.md") + "\"\n}", 0);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].displayName, "data_report.md");
    EXPECT_EQ(named[0].diskPath, dir.Sub("data_report.md"));
    EXPECT_EQ(named[0].language, "markdown");
    EXPECT_EQ(named[0].sizeBytes, 9u);
    EXPECT_EQ(named[0].lineCount, 3);
    const std::vector<PresentedFile> renamed = cards(
        "{\"output_path\": \"" + dir.Sub("data_report.md") + "\", \"output_filename\": \"shown.md\"}", 0);
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(renamed[0].displayName, "shown.md");
    for (const char* none : {"empty.md", "fifo.md", "missing.md"})
        EXPECT_TRUE(cards("{\"output_path\": \"" + dir.Sub(none) + "\"}", 0).empty()) << none;
    // A failed run presents nothing, even though the file exists and holds text.
    EXPECT_TRUE(cards("{\"output_path\": \"" + dir.Sub("data_report.md") + "\"}", 1).empty());

    PythonRunResult workbook;
    workbook.exitCode = 0;
    workbook.stdoutText = "{\"output_path\": \"" + dir.Sub("data_report.md") + "\"}";
    // The same text file, but with the last value false no lines are counted.
    AddHelperOutputArtifact(workbook, HelperOutputFile{"workbook.xlsx", "xlsx", false});
    ASSERT_EQ(workbook.presentedFiles.size(), 1u);
    EXPECT_EQ(workbook.presentedFiles[0].lineCount, 0);
    EXPECT_EQ(workbook.presentedFiles[0].language, "xlsx");
}

// The executor's own body is the helper table.
TEST(PythonHelperDispatch, TheExecutorRunsTheHelperTable) {
    cvtest::TempHome home;
    cvtest::TempDir work;
    wxEvtHandler owner;
    auto alive = std::make_shared<bool>(true);
    std::vector<PythonRunResult> results;
    owner.Bind(EVT_PYTHON_RESULT, [&](wxCommandEvent& event) {
        PythonRunResult result;
        ASSERT_TRUE(TakePythonRunResult(event, result));
        results.push_back(std::move(result));
    });
    // No body is set, so the executor falls back to its own; the cancel and busy flags and the
    // secrets are left out too.
    PythonExecutor::Parts parts;
    parts.owner = &owner;
    parts.ownerAlive = alive;
    parts.programs = [] { return ChoosePythonPrograms(kDebianPython3); };
    // Created after the handler, the flag and the vector, so it is destroyed before them.
    PythonExecutor executor(std::move(parts));
    ASSERT_TRUE(executor.Start("python_health", "", work.Path(), 0, 0, ""));
    ASSERT_TRUE(cvtest::WaitUntil([&] { return results.size() == 1; }, cvtest::kLongWait));
    EXPECT_EQ(results[0].exitCode, 0) << results[0].stderrText;
    EXPECT_NE(results[0].stdoutText.find("\"helper\": \"python_health\""), std::string::npos);
    std::string executable;
    EXPECT_TRUE(ExtractJsonStringField(results[0].stdoutText, "python_executable", executable));
    EXPECT_EQ(executable, kDebianPython3);
    EXPECT_NE(results[0].stdoutText.find("\"cwd\": \"" + RealPath(work.Path()) + "\""), std::string::npos);
    // The executor has to be idle before the alive flag is cleared and the locals go.
    ASSERT_TRUE(cvtest::WaitUntil([&] { return !executor.Busy(); }));
    ClearAliveFlag(alive);
}

}  // namespace
