#include "tools/exec/powershell_runner.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/python_run.h"
#include "tests/support/temp_home.h"
#include "tests/tools/exec/pwsh_standin_run.h"
#include "tools/exec/python_runner.h"
#include "tools/core/command_policy.h"
#include "tools/exec/command_executor.h"
#include "tools/exec/output_capture.h"

namespace {

using cvtest::RunThroughStandin;
using cvtest::StandinRequest;

// A file that cannot be opened yields an empty string, not an error, so the caller's own checks
// have to notice it.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The prelude as the shell must receive it, written out independently of
// the runner's own pieces.
std::string ExpectedPrelude() {
    // All of this is one script line closed by CR LF, so the text that follows starts on line two.
    // The trap reports an error on stderr and ends with exit code 1. The doubled quotes around
    // Stop and Continue are how a single-quoted PowerShell string holds a quote.
    return "$ProgressPreference = 'SilentlyContinue';[Console]::OutputEncoding = "
           "[System.Text.Encoding]::UTF8;$OutputEncoding = [System.Text.Encoding]::UTF8;"
           "$env:MSBUILDDISABLENODEREUSE = '1';try { Add-Type -AssemblyName System.IO.Compression, "
           "System.IO.Compression.FileSystem -ErrorAction SilentlyContinue } catch { };"
           "$PSDefaultParameterValues['Get-Content:Encoding']='UTF8';"
           "$PSDefaultParameterValues['Set-Content:Encoding']='UTF8';"
           "$PSDefaultParameterValues['Add-Content:Encoding']='UTF8';"
           "$PSDefaultParameterValues['Out-File:Encoding']='utf8';"
           "$PSDefaultParameterValues['Import-Csv:Encoding']='UTF8';"
           "$PSDefaultParameterValues['Export-Csv:Encoding']='UTF8';$ErrorActionPreference = 'Stop';"
           "trap { if ($_.FullyQualifiedErrorId -like 'NativeCommandError*') { "
           "[Console]::Error.WriteLine('[native "
           "stderr] ' + $_.ToString()); [Console]::Error.WriteLine('[Corvantis] The script stopped because a "
           "native program wrote the line above to a redirected stderr (2> or 2>&1). It is not necessarily "
           "an "
           "error from that program. some PowerShell versions turn redirected native stderr into error "
           "records, "
           "and $ErrorActionPreference was ''Stop'' at that point (the tool default, or set by the script), "
           "so "
           "the first stderr line ended the script; the program may have been stopped mid-run. Everything "
           "before "
           "that line already ran: files it wrote or appended are in place, so check them before rerunning "
           "(an "
           "append would repeat). Set $ErrorActionPreference = ''Continue'' before such a call and judge it "
           "by "
           "$LASTEXITCODE.'); } else { [Console]::Error.WriteLine($_.ToString()); } exit 1 }\r\n";
}

TEST(PowerShellRunner, PassesTheFiveOptionsAndTheEncodedScript) {
    // The bytes are UTF-16 with the low byte first and no byte order mark: "A" is 41 00, hence
    // "QQA=".
    EXPECT_EQ(Base64EncodeUtf16(u"A"), "QQA=");
    EXPECT_EQ(Base64EncodeUtf16(u""), "");
    // The second character lies beyond U+FFFF and needs a surrogate pair, D83D DE00. With E9 00 in
    // front that makes six bytes, so eight characters and no padding.
    EXPECT_EQ(Base64EncodeUtf16(u"\u00e9\U0001F600"), "6QA92ADe");

    cvtest::TempHome home;
    const std::string dump = home.Sub("argv.txt");
    ::setenv("CV_PWSH_STANDIN_DUMP", dump.c_str(), 1);
    // The quoted $a_b draws a lint hint; sh prints nothing for it.
    const std::string command = "echo \"$a_b\"; echo hi";
    CmdResult result = RunThroughStandin(StandinRequest(command));
    ::unsetenv("CV_PWSH_STANDIN_DUMP");

    const std::string argv = ReadFile(dump);
    std::vector<std::string> words;
    std::istringstream lines(argv);
    // The dump has one argument per line. That is unambiguous here because neither the options nor
    // the Base64 text contain a line break.
    for (std::string line; std::getline(lines, line);) words.push_back(line);
    // The program, five options and the encoded script. The check must stop the test on failure,
    // because words[6] is read further down.
    ASSERT_EQ(words.size(), 7u) << argv;
    EXPECT_EQ(words[0], CV_PWSH_STANDIN);
    EXPECT_EQ(std::vector<std::string>(words.begin() + 1, words.end() - 1),
              (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-OutputFormat", "Text",
                                        "-EncodedCommand"}));

    const std::vector<std::string> hints = PowerShellLintHints(command);
    ASSERT_EQ(hints.size(), 1u);
    // The expected lint line is a Write-Output with the hint in single quotes, so each quote
    // inside the hint has to be doubled.
    std::string lint = "Write-Output 'lint: ";
    for (char c : hints[0]) lint += c == '\'' ? std::string("''") : std::string(1, c);
    lint += "';\r\n";
    // Python decodes the script, so an error in the runner's own encoder cannot cancel itself out.
    // With validate=True any character outside the Base64 alphabet is an error.
    const cvtest::PythonRun decoded = cvtest::RunPython(
        "import base64,sys; sys.stdout.buffer.write(base64.b64decode(sys.argv[1], validate=True)"
        ".decode('utf-16-le').encode('utf-8'))",
        {words[6]});
    ASSERT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.output, ExpectedPrelude() + lint + command);

    // The lint line heads the output, then the command's own (a clean run's
    // lines are joined again without the final break).
    EXPECT_EQ(result.stdoutText, "lint: " + hints[0] + "\n\nhi");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.stderrText, "");
}

TEST(PowerShellRunner, CommandWithoutLintHasNoSecondLine) {
    // Without a hint the command follows the prelude's CR LF directly, with no empty line in
    // between.
    EXPECT_EQ(BuildPowerShellPrelude("echo hi"), Utf8ToUtf16(ExpectedPrelude() + "echo hi"));
}

TEST(PowerShellRunner, MissingPwshStartsNothingAndSaysHowToInstallIt) {
    cvtest::TempHome home;
    // Copied into a string before PATH changes, because the pointer from getenv may not survive a
    // setenv.
    const std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", home.Path().c_str(), 1);
    PowerShellRunRequest request = StandinRequest("echo hi");
    request.settingPath = "pwsh_standin";  // not a full path: skipped
    request.workingFolder = home.Path();
    // PATH now names just the empty home, so no pwsh can be found there. It is put back right
    // after the call, before any check can end the test.
    CmdResult result = RunThroughStandin(request);
    ::setenv("PATH", path.c_str(), 1);
    // No process ran, so there is no real exit code; -1 together with notStarted tells this apart
    // from a command that failed.
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_TRUE(result.notStarted);
    EXPECT_EQ(CommandResultChips(result).front(), "not run");
    EXPECT_EQ(result.stderrText, PowerShellMissingText(request.settingPath, request.configPath));
    for (const char* part : {"pwsh", "PowerShell 7", "install", "PowerShellPath", "pwsh_standin"})
        EXPECT_TRUE(Contains(result.stderrText, part)) << part;
    // Unset, it says where to set it.
    const std::string unset = PowerShellMissingText("", "/home/u/.config/Corvantis.conf");
    EXPECT_TRUE(Contains(unset, "set PowerShellPath in /home/u/.config/Corvantis.conf to the full path"))
        << unset;
    EXPECT_EQ(result.stdoutText, "");
    EXPECT_TRUE(result.presentedFiles.empty());
}

TEST(PowerShellRunner, FiveMebibytesKeepTheCapAndEndByThemselves) {
    cvtest::TempHome home;
    CmdResult result = RunThroughStandin(StandinRequest("head -c 5242880 /dev/zero | tr '\\0' x"));
    // A clean exit without a time-out shows that the pipe was still read after the cap. Had
    // reading stopped, tr would have blocked or failed on its next write.
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(result.stdoutTruncated);
    EXPECT_TRUE(result.truncated);
    EXPECT_FALSE(result.stderrTruncated);
    // The kept bytes are captured whole, the text becomes a preview.
    ASSERT_EQ(result.presentedFiles.size(), 1u);
    std::ifstream saved(result.presentedFiles[0].diskPath, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::string captured((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    // One line with no break keeps its bytes; the note counts what was dropped.
    EXPECT_EQ(result.stdoutDropped, 5242880u - 4194304u);
    EXPECT_EQ(captured, std::string(4194304, 'x') + "\n" + CaptureCapNote(5242880u - 4194304u));
    const std::vector<std::string> chips = CommandResultChips(result);
    EXPECT_NE(std::find(chips.begin(), chips.end(), "truncated"), chips.end());
}

TEST(PowerShellRunner, OutputIsValidUtf8AndTheChildHoldsOnlyItsThreeDescriptors) {
    // Octal 377 is the byte FF, which cannot occur in UTF-8. It is replaced by U+FFFD, the three
    // bytes EF BF BD. The expected "b" is a separate literal because it would otherwise be read as
    // another hex digit.
    CmdResult broken = RunThroughStandin(StandinRequest("printf 'a\\377b'"));
    EXPECT_EQ(broken.stdoutText,
              "a\xEF\xBF\xBD"
              "b");
    // The shell's own descriptors, read by the shell itself (no extra open).
    CmdResult fds = RunThroughStandin(StandinRequest("ls /proc/$$/fd; true"));
    EXPECT_EQ(fds.stdoutText, "0\n1\n2");
    CmdResult failing = RunThroughStandin(StandinRequest("echo bad >&2; exit 3"));
    EXPECT_EQ(failing.exitCode, 3);
    EXPECT_EQ(failing.stderrText, "bad\n");
}

TEST(PowerShellRunner, RunsInTheWorkingFolderElseUserProfileElseHome) {
    cvtest::TempHome home;
    const std::string folder = home.Sub("work");
    ::mkdir(folder.c_str(), 0700);
    // Each step takes away the choice before it, so pwd shows which folder comes next: the
    // request's own, then USERPROFILE, then HOME.
    PowerShellRunRequest request = StandinRequest("pwd");
    request.workingFolder = folder;
    EXPECT_EQ(RunThroughStandin(request).stdoutText, folder);

    request.workingFolder.clear();
    ::setenv("USERPROFILE", home.Path().c_str(), 1);
    EXPECT_EQ(RunThroughStandin(request).stdoutText, home.Path());
    ::unsetenv("USERPROFILE");
    const char* homeDir = ::getenv("HOME");
    // Building a string from a null pointer is undefined, so an unset HOME has to end the test
    // here.
    ASSERT_NE(homeDir, nullptr);
    EXPECT_EQ(RunThroughStandin(request).stdoutText, std::string(homeDir));
}

TEST(PowerShellRunner, TimeoutKillsTheTreeAndExplainsASilentCommand) {
    // The limit is 1500 ms, far below the sleep, and the note gives it in whole seconds, rounded
    // down to 1s.
    CmdResult result = RunThroughStandin(StandinRequest("sleep 30.0101", 1500));
    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.cancelled);
    // The second argument says that the command printed nothing, which selects the advice on
    // narrowing a search.
    EXPECT_EQ(result.stderrText, PowerShellTimeoutNote(1500, true));
    EXPECT_TRUE(Contains(result.stderrText, "[timed out after 1s with no output; Corvantis killed"));
    EXPECT_TRUE(Contains(result.stderrText, "exclude folders such as .git, build, node_modules"));
    // The sleep is a child of the shell, so this fails if only the shell itself was killed.
    EXPECT_FALSE(cvtest::ProcessWithCommandLineExists("sleep 30.0101"));

    CmdResult spoke = RunThroughStandin(StandinRequest("echo started; sleep 30.0102", 1500));
    EXPECT_TRUE(spoke.timedOut);
    // The final line break stays here; it is dropped only after a clean run.
    EXPECT_EQ(spoke.stdoutText, "started\n");
    EXPECT_EQ(spoke.stderrText, PowerShellTimeoutNote(1500, false));
    EXPECT_TRUE(Contains(spoke.stderrText, "; the last output above shows where it stopped.]\n"));
    EXPECT_FALSE(Contains(spoke.stderrText, "with no output"));
}

TEST(PowerShellRunner, BackgroundProcessIsStoppedAndNamed) {
    // The shell prints the PID of its background child and leaves at once, so the sleep outlives
    // it and has to be found and stopped.
    CmdResult result = RunThroughStandin(StandinRequest("sleep 30.0201 & echo $!; exit 0"));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.backgroundStopped);
    EXPECT_FALSE(result.buildHelpersCleaned);
    // After a clean run the PID may stand alone without a line break. find then returns npos, and
    // substr takes the whole text.
    const std::string pid = result.stdoutText.substr(0, result.stdoutText.find('\n'));
    ASSERT_FALSE(pid.empty());
    EXPECT_EQ(result.stderrText, BackgroundStoppedNote("PID " + pid + " sleep (running)"));
    EXPECT_FALSE(cvtest::ProcessWithCommandLineExists("sleep 30.0201"));
    const std::vector<std::string> chips = CommandResultChips(result);
    EXPECT_EQ(chips.back(), "background stopped");

    // A child that ends within the grace period is no leftover.
    CmdResult brief = RunThroughStandin(StandinRequest("sleep 0.5 & exit 0"));
    EXPECT_FALSE(brief.backgroundStopped);
    EXPECT_EQ(brief.stderrText, "");
}

TEST(PowerShellRunner, BuildHelpersAloneGetTheCleanupNotes) {
    const std::string helper =
        "C:\\Program Files\\Microsoft Visual "
        "Studio\\2022\\Community\\VC\\Tools\\MSVC\\14.38.33130\\bin\\Hostx64\\x64\\"
        "vctip.exe";
    PowerShellRunRequest request = StandinRequest("sleep 30.0301 & echo $!; exit 0");
    // Every process is reported under the helper's path, so an ordinary sleep is taken for a build
    // helper. The lambda refers to the local string, which must outlive both runs.
    request.imagePathOf = [&](pid_t) { return helper; };
    CmdResult clean = RunThroughStandin(request);
    const std::string pid = clean.stdoutText.substr(0, clean.stdoutText.find('\n'));
    EXPECT_TRUE(clean.backgroundStopped);
    EXPECT_TRUE(clean.buildHelpersCleaned);
    std::string note = BuildHelperNoteExit0("PID " + pid + " vctip.exe (running)");
    note.pop_back();  // a clean run's final break is dropped with the artifact lines
    // When all leftovers are build helpers the note goes to stdout and stderr stays empty, so a
    // good run does not look like a failed one.
    EXPECT_EQ(clean.stdoutText, pid + "\n" + note);
    EXPECT_EQ(clean.stderrText, "");
    EXPECT_EQ(CommandResultChips(clean).back(), "build helpers cleaned");

    // The same leftover after exit code 2 gets a different text, which names the code and says
    // that the helper did not cause it.
    request.command = "sleep 30.0302 & echo $!; exit 2";
    CmdResult failed = RunThroughStandin(request);
    const std::string pid2 = failed.stdoutText.substr(0, failed.stdoutText.find('\n'));
    EXPECT_EQ(failed.exitCode, 2);
    EXPECT_TRUE(failed.buildHelpersCleaned);
    EXPECT_EQ(failed.stdoutText,
              pid2 + "\n" + BuildHelperNoteOtherExit("PID " + pid2 + " vctip.exe (running)", 2));
    EXPECT_TRUE(Contains(failed.stdoutText, "Unrelated to the exit code 2;"));
    EXPECT_FALSE(cvtest::ProcessWithCommandLineExists("sleep 30.0301"));
    EXPECT_FALSE(cvtest::ProcessWithCommandLineExists("sleep 30.0302"));
}

TEST(PowerShellRunner, StopEndsTheWholeTreeAlsoWhatLeftWithSetsid) {
    // The first sleep leaves the shell's session and process group through setsid, so a signal to
    // the group alone would miss it.
    PowerShellRunRequest request = StandinRequest("setsid sleep 31.0401 & sleep 30.0401");
    request.cancel = std::make_shared<std::atomic<bool>>(false);
    // The half second lets both sleeps start before the flag is set. The lambda holds its own
    // shared pointer, so the flag lives as long as the thread needs it.
    std::thread stopper([flag = request.cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        flag->store(true);
    });
    CmdResult result = RunThroughStandin(request);
    // Joined before the checks, as destroying a thread that is still joinable ends the program.
    stopper.join();
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.stderrText, kCancelledByUserNote);
    EXPECT_FALSE(cvtest::ProcessWithCommandLineExists("sleep 31.0401"));
    EXPECT_FALSE(cvtest::ProcessWithCommandLineExists("sleep 30.0401"));

    // Whatever the command wrote to stderr stays, without the note.
    request.command = "echo err >&2; sleep 30.0402";
    // The flag is still set from the first run and would cancel this one at once. Clearing it here
    // cannot race with the first thread, which has been joined.
    request.cancel->store(false);
    std::thread again([flag = request.cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        flag->store(true);
    });
    CmdResult spoke = RunThroughStandin(request);
    again.join();
    EXPECT_TRUE(spoke.cancelled);
    EXPECT_EQ(spoke.stderrText, "err\n");
}

// Only where PowerShell 7 itself is installed.
TEST(PowerShellRunnerRealPwsh, PreludeAndCommandRunInPwsh) {
    const std::string program = FindPowerShellProgram("", nullptr);
    if (program.empty()) GTEST_SKIP() << "pwsh is not installed";
    // PowerShell has to join the two letters itself, so "hi" cannot come from an echo of the
    // command text.
    PowerShellRunRequest request = StandinRequest("Write-Output ('h' + 'i'); exit 4");
    request.settingPath = program;
    CmdResult result = RunThroughStandin(request);
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_TRUE(Contains(result.stdoutText, "hi")) << result.stdoutText;
}

TEST(LiveOutputLine, KeepsTheLastCompleteNonBlankLine) {
    // fresh tells whether a complete, non-blank line has arrived; line is that text without
    // trailing blanks. Blank lines never replace an earlier one, and an unfinished tail such as
    // "two" is held back.
    const struct {
        std::vector<std::string> chunks;
        bool fresh;
        std::string line;
    } cases[] = {
        {{"no line end"}, false, ""},
        {{"one\r\n", "two"}, true, "one"},
        {{"one\n", "   \t\n", "\r\n"}, true, "one"},
        {{"tail  \t\n"}, true, "tail"},
        {{"sp", "lit\n"}, true, "split"},
        {{"a\nb\n  \n\n"}, true, "b"},
        {{"pre", "fix\r\nnext"}, true, "prefix"},
        {{"  ", "\n"}, false, ""},
    };
    for (const auto& c : cases) {
        LiveOutputLine live;
        // Chunks come as the pipe delivers them, so a line may be split anywhere: "sp" and "lit\n"
        // must give "split".
        for (const std::string& chunk : c.chunks) live.Append(chunk.data(), chunk.size());
        std::string line;
        EXPECT_EQ(live.TakeFresh(line), c.fresh) << c.chunks[0];
        EXPECT_EQ(line, c.line) << c.chunks[0];
        // A line is handed out once; until another one is complete, the second call returns false.
        EXPECT_FALSE(live.TakeFresh(line));
    }
    // A long line keeps its last 512 bytes, never from inside a character.
    LiveOutputLine live;
    // One byte plus 400 letters of two bytes make 801. The last 512 begin at byte 289, which is
    // where a letter starts, so 256 whole letters remain.
    std::string longLine = "x";
    for (int i = 0; i < 400; ++i) longLine += "\xC3\xA9";
    longLine += "\n";
    live.Append(longLine.data(), longLine.size());
    std::string line;
    ASSERT_TRUE(live.TakeFresh(line));
    EXPECT_EQ(line.size(), 512u);
    EXPECT_EQ(line.substr(0, 2), "\xC3\xA9");
}

}  // namespace

TEST(PowerShellRunner, TimeOutHintsNameNoWindowsOnlyFolders) {
    // The Python runner's text is held to the same rule as both PowerShell variants. The limit of
    // 15000 ms has to appear as 15s in all three.
    for (const std::string& note : {PowerShellTimeoutNote(15000, true), PowerShellTimeoutNote(15000, false),
                                    PythonTimeoutNote(15000, true)}) {
        for (const char* windows : {".vs,", "x64", "Debug", "Release", "dialog"})
            EXPECT_FALSE(Contains(note, windows)) << windows << " in " << note;
        EXPECT_TRUE(Contains(note, "[timed out after 15s")) << note;
    }
    EXPECT_TRUE(Contains(PowerShellTimeoutNote(15000, true), "node_modules"));
}
