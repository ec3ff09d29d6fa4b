/*
 * Runs real scripts through the Python runner and checks what comes back: captured output, exit
 * codes, notes on timeout and cancel, the interpreter used and redacted keys. Most tests set
 * limits or programs on a Job and call its Run, which writes the script, builds one command per
 * program row and has the runner start the first that works. The tests on line length and on a
 * missing interpreter call the runner directly, because there a refusal is the expected result.
 * Scripts report process ids through files in the shared temporary folder, read back to see which
 * processes survived.
 */
#include "tools/exec/python_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace {

using namespace std::chrono_literals;

// Real scripts under Debian's interpreter, named by the setting as a user
// would: every row runs it.
struct Job {
    cvtest::TempDir dir;
    PythonProcessLimits limits;
    std::vector<PythonProgram> programs = ChoosePythonPrograms(kDebianPython3);

    PythonRunResult Run(const std::string& script, const std::vector<std::string>& args = {}) {
        // The script file is overwritten on each call, so one Job can run several scripts, but one
        // after another.
        cvtest::WriteFile(dir.Sub("job.py"), script);
        PythonRunResult result;
        // True means that a program was started and not that the script succeeded; runs that time
        // out or are cancelled pass here too.
        EXPECT_TRUE(RunFirstPythonCommand(limits, FindPythonInterpreter(programs, dir.Sub("job.py"), args),
                                          dir.Path(), result))
            << result.stderrText;
        return result;
    }
    // atoi gives 0 for text without a number, which Alive reports as not running.
    int PidIn(const std::string& name) const { return std::atoi(cvtest::ReadFile(dir.Sub(name)).c_str()); }
};

bool Alive(int pid) {
    // Signal 0 checks that the process exists and sends nothing. The guard matters because kill
    // treats 0 and negative numbers as groups of processes. A process that has ended but has not
    // been reaped still counts as existing.
    return pid > 1 && ::kill(pid, 0) == 0;
}

TEST(PythonRunner, KeepsExactlyTheCapAndGivesEndOfFileOnInput) {
    Job job;
    // 5 MiB is written and 4194304 bytes are kept. The exit code of 0 shows that the rest was
    // still read: a script facing a full pipe that nobody empties would block.
    const PythonRunResult big = job.Run("import sys\nsys.stdout.write('x' * (5 * 1024 * 1024))\n");
    EXPECT_EQ(big.exitCode, 0);
    EXPECT_EQ(big.stdoutText.size(), 4194304u);
    EXPECT_TRUE(big.truncated);
    EXPECT_EQ(big.interpreter, kDebianPython3);

    // input() raises EOFError when stdin is at its end. With an input left open the script would
    // wait until the timeout.
    const PythonRunResult input =
        job.Run("import sys\ntry:\n    input()\nexcept EOFError:\n    print('eof')\nprint(sys.executable)\n");
    EXPECT_EQ(input.stdoutText, "eof\n" + std::string(kDebianPython3) + "\n");
    EXPECT_FALSE(input.truncated);
    EXPECT_EQ(input.stderrText, "");
}

TEST(PythonRunner, TimeoutKillsTheGroupAndNotesOnlyAnEmptyStderr) {
    // The note depends on what was written: the long form when both streams are empty, the short
    // one when stdout has text, none when stderr has text. The 1500 ms limit is shown as whole
    // seconds, hence "1s".
    const struct {
        const char* before;  // what the script writes before it sleeps
        std::string stdoutText;
        std::string stderrText;
    } cases[] = {
        {"", "", PythonTimeoutNote(1500, true)},
        {"print('partial')", "partial\n", "[timed out after 1s]\r\n"},
        {"sys.stderr.write('busy\\n')", "", "busy\n"},
    };
    // The first row takes its expected text from the same function the runner may use, so the
    // wording is checked here separately.
    EXPECT_EQ(cases[0].stderrText.rfind("[timed out after 1s with no output. The script printed nothing", 0),
              0u);
    for (const auto& c : cases) {
        Job job;
        job.limits.timeoutMs = 1500;
        // The flush is needed because Python buffers stdout when it is a pipe, and a killed script
        // would lose "partial".
        const PythonRunResult result =
            job.Run(std::string("import os, sys, time\nopen('pid', 'w').write(str(os.getpid()))\n") +
                    c.before + "\nsys.stdout.flush()\ntime.sleep(60)\n");
        EXPECT_TRUE(result.timedOut) << c.before;
        EXPECT_FALSE(result.cancelled);
        // 137 is 128 plus 9, the number of SIGKILL.
        EXPECT_EQ(result.exitCode, 137);
        EXPECT_EQ(result.stdoutText, c.stdoutText);
        EXPECT_EQ(result.stderrText, c.stderrText);
        // The script's own pid serves as the group id, so the script has to lead its group, and an
        // empty list means that its children are gone too.
        EXPECT_TRUE(platform::ListProcessGroup(job.PidIn("pid")).empty());
    }
}

TEST(PythonRunner, ALeftBehindChildCostsTheGraceAndIsKilled) {
    // The first child inherits the script's output pipes and keeps them open after the script has
    // ended, so the readers see no end of file. The second has its output sent elsewhere, so the
    // pipes close with the script and no note appears.
    const struct {
        const char* popen;
        bool note;
    } cases[] = {
        {"subprocess.Popen(['sleep', '600'])", true},
        {"subprocess.Popen(['sleep', '600'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)", false},
    };
    for (const auto& c : cases) {
        Job job;
        const auto start = std::chrono::steady_clock::now();
        const PythonRunResult result = job.Run(std::string("import subprocess\np = ") + c.popen +
                                               "\nopen('child', 'w').write(str(p.pid))\nprint('left')\n");
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(result.exitCode, 0) << c.popen;
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.stdoutText, "left\n");
        EXPECT_EQ(result.stderrText, c.note ? kPythonOutputHeldOpenNote : "");
        // The readers were given their grace only where the pipe stayed open.
        if (c.note) {
            EXPECT_GE(took, 2s);
        }
        const int child = job.PidIn("child");
        // The kill and the reaping of an orphan take a moment, so this polls. The child sleeps for
        // 600 seconds and cannot have ended by itself within 5.
        EXPECT_TRUE(cvtest::WaitUntil([&] { return !Alive(child); }, 5s)) << child;
    }
}

TEST(PythonRunner, ASetsidChildHoldingThePipesDoesNotHoldTheRun) {
    Job job;
    // start_new_session puts the child in a session and group of its own while it still holds the
    // pipes. The run must therefore return by giving up on the readers, as killing the group does
    // not reach this child.
    const PythonRunResult result = job.Run(
        "import subprocess\np = subprocess.Popen(['sleep', '600'], start_new_session=True)\n"
        "open('child', 'w').write(str(p.pid))\n");
    const int child = job.PidIn("child");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.stderrText, kPythonOutputHeldOpenNote);
    // Out of the group's reach: only the test may end it.
    EXPECT_TRUE(Alive(child));
    platform::SignalProcess(child, SIGKILL);
}

TEST(PythonRunner, CancelKillsASleepingScript) {
    Job job;
    // The flag is shared with the stopper thread, which sets it while Run is still blocking this
    // one.
    job.limits.cancel = std::make_shared<std::atomic<bool>>(false);
    // Stop is pressed once the script is sure to be in its sleep.
    std::thread stopper([&] {
        // The limit keeps the thread from waiting forever if the script never starts; the flag is
        // then set all the same.
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (!cvtest::Exists(job.dir.Sub("pid")) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(10ms);
        job.limits.cancel->store(true);
    });
    const PythonRunResult result =
        job.Run("import os, time\nopen('pid', 'w').write(str(os.getpid()))\ntime.sleep(30)\n");
    // A std::thread must be joined before it is destroyed, or the program terminates.
    stopper.join();
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 137);
    EXPECT_EQ(result.stderrText, kPythonCancelledNote);
    EXPECT_TRUE(platform::ListProcessGroup(job.PidIn("pid")).empty());
}

TEST(PythonRunner, ArgumentsReachTheScriptUnchanged) {
    Job job;
    // Quotes, a trailing backslash, blanks alone, an empty string and text beyond ASCII are the
    // values that quoting or splitting a command line tends to change.
    const std::vector<std::string> args = {"say \"hi\"", "C:\\trailing\\", "   ", "",
                                           "caf\xC3\xA9 \xE2\x98\x95"};
    // A NUL byte cannot occur inside an argument, so it marks the borders without doubt. The
    // script writes bytes directly, which avoids newline translation and the encoding of stdout.
    const PythonRunResult result =
        job.Run("import sys\nsys.stdout.buffer.write('\\0'.join(sys.argv[1:]).encode())\n", args);
    std::string joined;
    // The one-character string is needed because the literal "\0" would be read as an empty C
    // string and add nothing.
    for (size_t i = 0; i < args.size(); ++i) joined += (i ? std::string(1, '\0') : "") + args[i];
    EXPECT_EQ(result.stdoutText, joined);
}

TEST(PythonRunner, TheRenderedLineIsHeldTo32766) {
    Job job;
    cvtest::WriteFile(job.dir.Sub("len.py"), "import sys\nprint(len(sys.argv[1]))\n");
    auto command = [&](size_t n) {
        return FindPythonInterpreter(job.programs, job.dir.Sub("len.py"), {std::string(n, 'a')})[0];
    };
    // Measures the line with an empty argument and fills it up to the limit. This works if each
    // further letter adds one character, which the assertion below confirms before the result is
    // used.
    const size_t base = RenderPythonCommandLine(command(0)).size();
    const size_t fits = kPythonCommandLineMax - base;
    ASSERT_EQ(RenderPythonCommandLine(command(fits)).size(), 32766u);

    PythonRunResult runs;
    std::string log;
    EXPECT_TRUE(RunPythonProcess(job.limits, command(fits), job.dir.Path(), runs, log));
    EXPECT_EQ(runs.stdoutText, std::to_string(fits) + "\n");
    EXPECT_EQ(log, "");

    PythonRunResult refused;
    // One letter more makes 32767 and is refused before anything starts. The log was still empty
    // after the accepted run, so this message stands at its beginning.
    EXPECT_FALSE(RunPythonProcess(job.limits, command(fits + 1), job.dir.Path(), refused, log));
    EXPECT_EQ(log.rfind("py -3: command line too long (32767 UTF-16 chars). Large helper JSON", 0), 0u)
        << log;
    EXPECT_EQ(refused.interpreter, "");
}

// The PATH of one test, restored afterwards.
struct PathPrefix {
    // Members are initialised before the constructor's body, so this holds the old PATH by the
    // time the body changes it. The new folder goes in front and is therefore searched first.
    std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    explicit PathPrefix(const std::string& dir) { ::setenv("PATH", (dir + ":" + saved).c_str(), 1); }
    ~PathPrefix() { ::setenv("PATH", saved.c_str(), 1); }
};

TEST(PythonRunner, UnsetTheFirstRowRunsDebiansInterpreterWhateverIsOnPath) {
    cvtest::TempDir venv;
    platform::ChildProcess make;
    platform::SpawnOptions options;
    options.argv = {kDebianPython3, "-m", "venv", "--without-pip", venv.Sub("env")};
    std::string error;
    ASSERT_TRUE(make.Spawn(options, &error)) << error;
    ASSERT_TRUE(make.Wait(-1));
    ASSERT_EQ(make.ExitCode(), 0);
    // Set after the environment was built and kept until the test ends, so both runs below see the
    // venv's folder first on PATH.
    PathPrefix path(venv.Sub("env/bin"));

    Job job;
    job.programs = ChoosePythonPrograms("");
    // The third row is picked by index further down, so the test stops here if it is missing.
    ASSERT_EQ(job.programs.size(), 3u);
    const char* script = "import sys\nprint(sys.executable)\n";
    const PythonRunResult first = job.Run(script);
    // The chips name the program that ran, not the Windows launcher.
    EXPECT_EQ(first.interpreter, kDebianPython3);
    EXPECT_EQ(first.stdoutText, std::string(kDebianPython3) + "\n");
    // The "python3" row is PATH's: the venv, which Debian's packages do not serve.
    job.programs = {job.programs[2]};
    const PythonRunResult third = job.Run(script);
    EXPECT_EQ(third.interpreter, venv.Sub("env/bin/python3"));
    EXPECT_EQ(third.stdoutText, venv.Sub("env/bin/python3") + "\n");
}

TEST(PythonRunner, ASettingNamingAMissingFileStartsNothing) {
    Job job;
    job.programs = ChoosePythonPrograms(job.dir.Sub("no-python"));
    cvtest::WriteFile(job.dir.Sub("job.py"), "print('ran')\n");
    PythonRunResult result;
    // Called directly because Job::Run expects a start. The script would print "ran", so the empty
    // stdout below also shows that no other interpreter stepped in.
    EXPECT_FALSE(RunFirstPythonCommand(
        job.limits, FindPythonInterpreter(job.programs, job.dir.Sub("job.py"), {}), job.dir.Path(), result));
    const std::string missing = job.dir.Sub("no-python");
    // The setting replaces the program of all three rows but not their labels, so the same path
    // fails three times and each attempt leaves its own line.
    EXPECT_EQ(result.stderrText,
              "Could not start Python. Tried py -3, python, and python3.\n"
              "py -3: could not start " +
                  missing +
                  " (error 2, ENOENT)\n"
                  "python: could not start " +
                  missing +
                  " (error 2, ENOENT)\n"
                  "python3: could not start " +
                  missing + " (error 2, ENOENT)\n");
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.interpreter, "");
    EXPECT_EQ(result.stdoutText, "");
}

TEST(PythonRunner, InjectedKeysReachTheChildAndNeverLeaveIt) {
    Job job;
    job.limits.env = {{"OPENAI_API_KEY", "sk-live-0123456789"}, {"SHORT_KEY", "1234567"}};
    // The script prints the key's length because the key itself is replaced on the way out: 18
    // shows that the child received the real value. The 7-character value is passed through
    // unredacted.
    const PythonRunResult result = job.Run(
        "import os, sys\nk = os.environ['OPENAI_API_KEY']\nprint(k, os.environ['SHORT_KEY'], len(k))\n"
        "sys.stderr.write('key=' + k + '\\n')\n");
    EXPECT_EQ(result.stdoutText, "[redacted:OPENAI_API_KEY] 1234567 18\n");
    EXPECT_EQ(result.stderrText, "key=[redacted:OPENAI_API_KEY]\n");
}

}  // namespace
