// The python_run_script job with real scripts under Debian's interpreter in
// small lane trees: what runs, with which argv, and what the model is told
// afterwards about output and created files.

#include "tools/exec/python_run_script.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/tools/core/script_lanes_fixture.h"
#include "tools/exec/output_capture.h"
#include "tools/exec/python_executor.h"

namespace {

// The bytes C2 B7 are the UTF-8 form of the middle dot. With two blanks on each side it separates
// the script name from the argument count in the command echo.
const char kMiddle[] = "  \xC2\xB7  ";

// A job as PythonExecutor::Start builds it, run on this thread.
struct ScriptJob {
    // Runs of one job share this tree on disk, so files made by one run are already present when
    // the next one starts. Tests that count created files depend on that.
    cvtest::ScriptLaneTree tree;
    // These pairs become the script's environment, and their values are what the redaction looks
    // for in its output.
    PythonEnvList keys;

    PythonRunResult Run(const std::string& args, bool withProject = true) const {
        PythonJob job;
        job.tool = "python_run_script";
        job.args = args;
        job.workingDir = tree.workspace;
        job.projectRoot = withProject ? tree.project : std::string();
        job.programs = ChoosePythonPrograms(kDebianPython3);
        job.limits.timeoutMs = 60000;
        job.limits.env = keys;
        job.lanes = tree.Lookups();
        PythonRunResult result;
        // The names are filled in before the job runs. A refused reference leaves the echo as this
        // plain tool name, while an accepted one extends it with the script and its argument
        // count.
        result.runner = result.toolName = result.commandEcho = "python_run_script";
        RunPythonRunScriptJob(job, result);
        return result;
    }
    // Writes to the scripts folder, the lane that wins when a bare name exists in several of them.
    void Script(const std::string& name, const std::string& source) const {
        cvtest::WriteFile(tree.scripts + "/" + name, source);
    }
};

bool EndsWith(const std::string& text, const std::string& tail) {
    // The size test has to come first: the subtraction is unsigned and would wrap around for a
    // tail longer than the text.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    // The search resumes one character after each match, so overlapping matches count as well:
    // "aa" occurs twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Prints the interpreter and each argument on a line of its own; exits 2
// when an argument holds a blank, as an argument parser would.
const char kArgvScript[] =
    "import sys\n"
    "print(sys.executable)\n"
    "for a in sys.argv[1:]: print('[' + a + ']')\n"
    "sys.exit(2 if any(' ' in a for a in sys.argv[1:]) else 0)\n";

}  // namespace

TEST(PythonRunScriptJob, EachArgumentLineIsOneArgvEntryAndAFusedFlagGetsTheHint) {
    ScriptJob job;
    job.Script("s.py", kArgvScript);
    const std::string hint =
        "[hint] Each python_run_script args line is passed to the script as ONE argv token. The line "
        "\"--mode fast\" became a single token, which argument parsers reject. Put the flag and its value on "
        "separate lines, or write it as one token with '=' (e.g. --flag=value).";

    // The script reference ends at the first blank, and the rest of that line stays one argument.
    // The script therefore sees "--mode fast" as a single entry and exits with 2.
    const PythonRunResult fused = job.Run("s.py --mode fast");
    EXPECT_EQ(fused.exitCode, 2);
    EXPECT_EQ(fused.stdoutText, std::string(kDebianPython3) + "\n[--mode fast]\n");
    // The hint is added after whatever the script itself wrote to stderr, so the end of the text
    // is compared.
    EXPECT_TRUE(EndsWith(fused.stderrText, hint)) << fused.stderrText;
    EXPECT_EQ(fused.commandEcho, std::string("python_run_script s.py") + kMiddle + "1 arg");

    // The carriage return is removed from its line and the newline at the end adds no empty
    // argument, so two arguments arrive.
    const PythonRunResult split = job.Run("s.py\n--mode\r\nfast\n");
    EXPECT_EQ(split.exitCode, 0);
    // The start is compared because the report on workspace changes follows the script's own
    // output.
    EXPECT_EQ(split.stdoutText.rfind(std::string(kDebianPython3) + "\n[--mode]\n[fast]\n", 0), 0u)
        << split.stdoutText;
    EXPECT_EQ(split.stderrText.find("[hint]"), std::string::npos);
    EXPECT_EQ(split.commandEcho, std::string("python_run_script s.py") + kMiddle + "2 args");

    EXPECT_EQ(job.Run("s.py\na\nb\nc").commandEcho,
              std::string("python_run_script s.py") + kMiddle + "3 args");
    // The bare name resolves to s.py, and the echo shows the resolved name. With no arguments the
    // separator and the count are left out.
    EXPECT_EQ(job.Run("s").commandEcho, "python_run_script s.py");

    // A failure without such a line keeps the script's own output alone.
    job.Script("fail.py", "import sys\nsys.stderr.write('bad input')\nsys.exit(3)\n");
    // Neither argument holds a blank, so a nonzero exit code alone must not bring the hint. The
    // exact comparison of stderr below would show any added text.
    const PythonRunResult failed = job.Run("fail.py\n-v\n--mode=fast");
    EXPECT_EQ(failed.exitCode, 3);
    EXPECT_EQ(failed.stderrText, "bad input");
}

TEST(PythonRunScriptJob, ARefusedReferenceRunsNothing) {
    ScriptJob job;
    // The script really exists in a lane and would leave a file behind, so the refusal comes from
    // its reserved name and not from a failed lookup.
    job.Script("python_health.py", "open('ran', 'w').close()\n");
    const PythonRunResult result = job.Run("python_health.py\nx");
    // An exit code of -1 together with an empty interpreter means that no process was started.
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.interpreter, "");
    EXPECT_EQ(result.commandEcho, "python_run_script");
    EXPECT_EQ(
        result.stderrText,
        "Reserved Python helper filename: python_health.py. Built-in helpers are run through their tool "
        "names, not through python_run_script. Use a project-specific filename such as "
        "custom_python_health.py for user scripts.");
    // The script opens "ran" as a relative path, so it would appear in the workspace, the run's
    // working folder.
    EXPECT_FALSE(cvtest::Exists(job.tree.workspace + "/ran"));
}

TEST(PythonRunScriptJob, ABareNameRunsTheFirstLaneThatHasIt) {
    ScriptJob job;
    const std::string skill = job.tree.Skill("beta");
    // Listed in the order in which the lanes are searched: scripts, workflows, then the skill's
    // folder. The loop below relies on this order.
    const std::string paths[] = {job.tree.scripts + "/report.py", job.tree.workflows + "/report.py",
                                 skill + "/report.py"};
    for (const std::string& path : paths) cvtest::WriteFile(path, "print(__file__)\n");
    // Each pass expects the first file still present and then deletes it, so the same bare name
    // falls through to the next lane.
    for (const std::string& path : paths) {
        const PythonRunResult result = job.Run("report");
        EXPECT_EQ(result.exitCode, 0) << result.stderrText;
        EXPECT_EQ(result.stdoutText.rfind(path + "\n", 0), 0u) << result.stdoutText;
        ASSERT_EQ(::unlink(path.c_str()), 0);
    }
}

TEST(PythonRunScriptJob, CreatedFilesAreReportedAndUpToTwelveAttached) {
    ScriptJob job;
    const std::string& ws = job.tree.workspace;
    // A link loop and a link to a folder outside: listed, never walked.
    ASSERT_EQ(::symlink(".", (ws + "/loop").c_str()), 0);
    // Both links are made before the run, so they belong to the earlier state and are not reported
    // as created.
    ASSERT_EQ(::symlink("/usr", (ws + "/usr_link").c_str()), 0);
    job.Script("many.py",
               "import os\n"
               "os.makedirs('out', exist_ok=True)\n"
               "for i in range(15):\n"
               "    open('out/f%02d.txt' % i, 'w').write('x' * 1024)\n"
               "print('made')\n");
    const PythonRunResult many = job.Run("many.py");
    ASSERT_EQ(many.exitCode, 0) << many.stderrText;
    // The script's output ends in "\n"; the report then starts with a "\r\n" of its own, which
    // gives the blank line before the heading.
    EXPECT_EQ(many.stdoutText.rfind("made\n\r\n[workspace changes]\r\n", 0), 0u) << many.stdoutText;
    EXPECT_EQ(CountOf(many.stdoutText, "created: "), 12u);
    EXPECT_NE(many.stdoutText.find("created: " + ws + "/out/f00.txt\r\n"), std::string::npos);
    // 15 files less the 12 listed leaves 3. The new folder "out" is not counted as a created file.
    EXPECT_TRUE(
        EndsWith(many.stdoutText, "created: " + ws + "/out/f11.txt\r\n...and 3 more created file(s)\r\n"));
    ASSERT_EQ(many.presentedFiles.size(), 12u);
    EXPECT_EQ(many.presentedFiles[0].diskPath, ws + "/out/f00.txt");
    EXPECT_EQ(many.presentedFiles[0].sizeBytes, 1024u);
    // The remark on the attachment limit goes to stderr even though the run succeeded, which keeps
    // stdout to the output and the report.
    EXPECT_EQ(
        many.stderrText,
        "[Corvantis detected additional created files but only attached the first 12 artifact cards.]\r\n");

    // The files are there now: a second run that makes nothing says so.
    job.Script("quiet.py", "pass\n");
    const PythonRunResult quiet = job.Run("quiet.py");
    // The script prints nothing, so the report starts the text without the line break that
    // separates it from output.
    EXPECT_EQ(quiet.stdoutText.rfind("[workspace changes]\r\nno new files were detected in the conversation "
                                     "workspace after this run.",
                                     0),
              0u)
        << quiet.stdoutText;
    EXPECT_TRUE(quiet.presentedFiles.empty());

    // A FIFO is listed but never opened and never a card.
    job.Script("fifo.py", "import os\nos.mkfifo('pipe')\nprint('ok')\n");
    // Counting the lines of a FIFO would mean opening it and waiting for a writer, so it may
    // appear in the report but not as a card.
    const PythonRunResult fifo = job.Run("fifo.py");
    EXPECT_EQ(fifo.exitCode, 0);
    EXPECT_TRUE(EndsWith(fifo.stdoutText, "[workspace changes]\r\ncreated: " + ws + "/pipe\r\n"))
        << fifo.stdoutText;
    EXPECT_TRUE(fifo.presentedFiles.empty());

    // An announced file is the run's own account: its card, no report.
    job.Script("announce.py",
               "import os\nopen('chart.csv', 'w').write('a,b\\n1,2\\n')\n"
               "print('artifact_file: ' + os.path.abspath('chart.csv'))\n");
    const PythonRunResult announced = job.Run("announce.py");
    EXPECT_EQ(announced.exitCode, 0);
    EXPECT_EQ(announced.stdoutText.find("[workspace changes]"), std::string::npos) << announced.stdoutText;
    // Exactly one card: the new file is not attached a second time for having also appeared in the
    // workspace.
    ASSERT_EQ(announced.presentedFiles.size(), 1u);
    EXPECT_EQ(announced.presentedFiles[0].diskPath, ws + "/chart.csv");
}

TEST(PythonRunScriptJob, TheSnapshotStopsAtTwoThousandEntriesPerTrackedFolder) {
    ScriptJob job;
    const std::string outputs = job.tree.project + "/Outputs";
    const std::string documents = job.tree.project + "/Documents";
    // One file more than the limit, all in a subfolder, so the limit must hold for what lies
    // deeper in a tracked folder and not just for its direct entries.
    for (int i = 0; i < 2001; ++i) cvtest::WriteFile(outputs + "/deep/" + std::to_string(i), "");
    for (int i = 0; i < 5; ++i) cvtest::WriteFile(documents + "/" + std::to_string(i), "");
    // Skipped in any case, and never counted.
    cvtest::WriteFile(documents + "/Node_Modules/x.js", "");
    const std::set<std::string> snapshot = SnapshotScriptWorkspace(job.tree.workspace, job.tree.project);
    // The slash in the prefix keeps the folder itself, and folders whose names merely begin the
    // same way, out of the count.
    auto countBelow = [&](const std::string& folder) {
        return std::count_if(snapshot.begin(), snapshot.end(),
                             [&](const std::string& path) { return path.rfind(folder + "/", 0) == 0; });
    };
    EXPECT_EQ(countBelow(outputs), 2000);
    EXPECT_EQ(countBelow(documents), 5);  // the count starts again for each tracked folder
}

TEST(PythonRunScriptJob, ALargeOutputIsSavedUnderToolOutputsWithKeysRedacted) {
    ScriptJob job;
    job.keys = {{"CVTEST_SERVICE_KEY", "svc-0123456789abcdef"}};
    // The key is printed first so that redaction can be checked at a known place, and the 20000
    // letters make the output large enough to be saved to a file.
    job.Script("flood.py",
               "import os\nprint('key=' + os.environ['CVTEST_SERVICE_KEY'])\n"
               "print('y' * 20000)\n");
    const PythonRunResult result = job.Run("flood.py");
    ASSERT_EQ(result.exitCode, 0) << result.stderrText;
    // The file name joins the tool, the script and the stream, which keeps the outputs of
    // different scripts apart.
    const std::string saved = job.tree.conversation + "/ToolOutputs/python_run_script_flood.py_stdout.txt";
    ASSERT_TRUE(cvtest::Exists(saved)) << result.stdoutText;
    const std::string text = cvtest::ReadFile(saved);
    EXPECT_EQ(text.rfind("key=[redacted:CVTEST_SERVICE_KEY]\n" + std::string(20000, 'y') + "\n", 0), 0u);
    // The whole file is searched, because the comparison above covers its beginning and the report
    // follows after it.
    EXPECT_EQ(text.find("svc-0123456789abcdef"), std::string::npos);
    // The result holds the preview of what was saved, not the output.
    EXPECT_EQ(result.stdoutText, BuildCapturePreview(text, "python_run_script_flood.py_stdout.txt", false));
    // The card is looked up by path, so the test does not depend on its position among the other
    // cards.
    const auto card = std::find_if(result.presentedFiles.begin(), result.presentedFiles.end(),
                                   [&](const PresentedFile& file) { return file.diskPath == saved; });
    ASSERT_NE(card, result.presentedFiles.end());
    // The card gives the size of the saved file, with the marker in place of the key and the
    // report included.
    EXPECT_EQ(card->sizeBytes, text.size());
}

// Past the 4 MiB cap the saved file ends on the last whole line kept, then
// the note with the exact count of what the script wrote beyond it.
TEST(PythonRunScriptJob, ACappedOutputEndsOnAWholeLineAndCountsWhatWasDropped) {
    ScriptJob job;
    // Each line takes 36 bytes plus its digits, 8288895 bytes in all, almost twice the cap.
    // Numbered lines make a lost, repeated or cut line visible.
    job.Script("long.py",
               "for i in range(1, 200001):\n    print(f'line {i} of a long output that goes on')\n");
    const PythonRunResult result = job.Run("long.py");
    ASSERT_EQ(result.exitCode, 0) << result.stderrText;
    EXPECT_TRUE(result.stdoutTruncated);
    EXPECT_FALSE(result.stderrTruncated);
    std::string written;
    // Rebuilds what the script wrote, so the kept part and the dropped byte count can be worked
    // out independently of the capture.
    for (int i = 1; i <= 200000; ++i)
        written += "line " + std::to_string(i) + " of a long output that goes on\n";
    ASSERT_GT(written.size(), kPythonStreamCap);
    const std::string saved = job.tree.conversation + "/ToolOutputs/python_run_script_long.py_stdout.txt";
    ASSERT_TRUE(cvtest::Exists(saved)) << result.stdoutText;
    const std::string text = cvtest::ReadFile(saved);
    // Whole lines of the output, cut at a line break below the cap.
    const size_t kept = written.rfind('\n', kPythonStreamCap - 1) + 1;
    ASSERT_EQ(text.compare(0, kept, written, 0, kept), 0);
    const std::string rest = text.substr(kept);
    // The report sits between the kept lines and the closing note, so it is not lost when the
    // output is cut.
    EXPECT_NE(rest.find("[workspace changes]"), std::string::npos) << rest.substr(0, 200);
    // The count covers everything after the last whole line, including the beginning of the cut
    // line that still fitted below the cap.
    EXPECT_TRUE(EndsWith(text, CaptureCapNote(written.size() - kept))) << text.substr(text.size() - 300);
    EXPECT_NE(result.stdoutText.find("Output hit the capture cap"), std::string::npos);
}
