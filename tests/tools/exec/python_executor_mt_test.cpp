/*
 * Drives PythonExecutor through whole jobs and checks the results it posts back as events. Window
 * plays the receiving side: it owns the event handler and the shared flags, hands them over in
 * Parts, and stores what its handlers take out of the events. A test starts a job, waits with
 * WaitForResults until the handler has run, and then reads the stored results. The job body is the
 * executor's own for installs, and otherwise comes from ScriptBody or a lambda. The last test
 * needs no executor and checks how a finished result turns into a card.
 */
#include "tools/exec/python_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/events.h"
#include "platform/process.h"
#include "tests/support/recording_python.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "tools/core/tool_run_result.h"

namespace {

// Receives the executor's events as the window would.
struct Window {
    cvtest::TempDir work;
    // Declared before executor so that it outlives it: members are destroyed in reverse order, and
    // the executor goes while the handler, the flags and the folder still exist.
    wxEvtHandler owner;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    PythonExecutor::Flag cancel = std::make_shared<std::atomic<bool>>(false);
    PythonExecutor::Flag busy = std::make_shared<std::atomic<bool>>(false);
    std::vector<PythonRunResult> results;
    std::vector<bool> busyAtResult;
    std::vector<std::string> errors;
    // Run by the result handler, as a receiver that starts the next tool.
    std::function<void()> onResult;
    std::unique_ptr<PythonExecutor> executor;

    explicit Window(const std::string& interpreter, PythonJobBody body = nullptr,
                    std::function<PythonEnvList()> secrets = nullptr) {
        PythonExecutor::Parts parts;
        parts.owner = &owner;
        parts.ownerAlive = alive;
        parts.cancel = cancel;
        parts.busy = busy;
        parts.body = std::move(body);
        parts.secrets = std::move(secrets);
        // The name is captured by copy because the executor may call this after the constructor
        // has returned.
        parts.programs = [interpreter] { return ChoosePythonPrograms(interpreter); };
        executor = std::make_unique<PythonExecutor>(std::move(parts));
        owner.Bind(EVT_PYTHON_RESULT, [this](wxCommandEvent& event) {
            PythonRunResult result;
            ASSERT_TRUE(TakePythonRunResult(event, result));
            // Read before onResult, which may start another job and raise the flag again.
            busyAtResult.push_back(busy->load());
            results.push_back(std::move(result));
            if (onResult) onResult();
        });
        owner.Bind(EVT_PYTHON_ERROR,
                   [this](wxCommandEvent& event) { errors.push_back(event.GetString().utf8_string()); });
    }
    // The job has to end before the alive flag is cleared and the members go, since its result is
    // delivered to owner.
    ~Window() {
        cvtest::WaitUntil([this] { return !busy->load(); }, cvtest::kLongWait);
        ClearAliveFlag(alive);
    }
    bool WaitForResults(size_t count) {
        return cvtest::WaitUntil([&] { return results.size() >= count; }, cvtest::kLongWait) &&
               cvtest::Settle();
    }
};

// A job body that runs `script` from the job's folder through the runner, as
// the helper dispatch will.
PythonJobBody ScriptBody(const std::string& script) {
    return [script](const PythonJob& job, PythonRunResult& result) {
        const std::string path = job.workingDir + "/job.py";
        cvtest::WriteFile(path, script);
        RunFirstPythonCommand(job.limits, FindPythonInterpreter(job.programs, path, {}), job.workingDir,
                              result);
    };
}

TEST(PythonExecutor, InstallHandsPipOnePlainNameWithUser) {
    Window window(cvtest::RecordingPythonPath());
    // Quotes, capitals and the trailing newline are removed before pip sees the name, so this text
    // arrives as openpyxl, in the echo as well as in the arguments.
    ASSERT_TRUE(window.executor->StartInstall("\"OpenPyXL\"\n", window.work.Path(), 0));
    ASSERT_TRUE(window.WaitForResults(1));
    const PythonRunResult& result = window.results[0];
    EXPECT_EQ(result.runner, "python_install_package");
    EXPECT_EQ(result.commandEcho, "python_install_package openpyxl");
    EXPECT_EQ(result.interpreter, cvtest::RecordingPythonPath());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.stdoutText, "recorded\n");
    EXPECT_EQ(cvtest::RecordedArgv(window.work.Path()),
              (std::vector<std::string>{"-X", "utf8", "-B", "-m", "pip", "install", "--user",
                                        "--disable-pip-version-check", "openpyxl"}));
    // An install is not a user script: no stored key reaches pip.
    EXPECT_EQ(window.results.size(), 1u);
}

// StartInstall returns true for a refused name too: true means that a result will come, not that a
// process runs. The refusal takes the same event path as a finished job, with exit code -1, an
// empty interpreter and the busy flag down as soon as the call returns.
TEST(PythonExecutor, ARefusedNameStartsNothingAndPostsItsText) {
    const struct {
        const char* package;
        const char* error;
    } cases[] = {
        {"openpyxl==3.1",
         "python_install_package accepts one simple package name only; no versions, paths, URLs, extras, pip "
         "flags, or requirements files."},
        {"-r", "python_install_package does not accept pip flags or requirements files."},
        {"requirements-dev.txt", "python_install_package does not accept pip flags or requirements files."},
        {".hidden", "python_install_package package names must start with a letter or digit."},
    };
    for (const auto& c : cases) {
        Window window(cvtest::RecordingPythonPath());
        EXPECT_TRUE(window.executor->StartInstall(c.package, window.work.Path(), 0));
        EXPECT_FALSE(window.busy->load());
        ASSERT_TRUE(window.WaitForResults(1));
        const PythonRunResult& result = window.results[0];
        EXPECT_EQ(result.stderrText, c.error) << c.package;
        EXPECT_EQ(result.exitCode, -1);
        EXPECT_EQ(result.toolName, "python_install_package");
        EXPECT_EQ(result.commandEcho, "python_install_package");
        EXPECT_EQ(result.interpreter, "");
        EXPECT_FALSE(cvtest::RecordingPythonRan(window.work.Path())) << c.package;
    }
}

// The same install runs twice, through the executor and directly, so the expected exit code comes
// from the pip that is present and not from a fixed number.
TEST(PythonExecutor, DebiansPipRefusesTheManagedInterpreterAsItSays) {
    // pip reads this before it would look at any index.
    const char* saved = std::getenv("PIP_NO_INDEX");
    ::setenv("PIP_NO_INDEX", "1", 1);
    Window window(kDebianPython3);
    ASSERT_TRUE(window.executor->StartInstall("openpyxl", window.work.Path(), 0));
    ASSERT_TRUE(window.WaitForResults(1));

    // The same pip run directly, for what it says on its own.
    platform::ChildProcess direct;
    platform::SpawnOptions options;
    options.argv = {
        kDebianPython3, "-X", "utf8", "-B", "-m", "pip", "install", "--user", "--disable-pip-version-check",
        "openpyxl"};
    options.workingDir = window.work.Path();
    options.stderrMode = platform::ChildStdio::Pipe;
    std::string error;
    ASSERT_TRUE(direct.Spawn(options, &error)) << error;
    std::string text;
    char buffer[4096];
    // Stderr is drained to its end before Wait, as a child that filled the pipe would block and
    // never exit.
    for (ssize_t got; (got = ::read(direct.StderrFd(), buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    ASSERT_TRUE(direct.Wait(-1));
    if (saved)
        ::setenv("PIP_NO_INDEX", saved, 1);
    else
        ::unsetenv("PIP_NO_INDEX");

    const PythonRunResult& result = window.results[0];
    // pip's fifteen lines give way to what to do instead, as the README says.
    ASSERT_NE(text.find("externally-managed-environment"), std::string::npos) << text;
    EXPECT_EQ(result.stderrText.find("externally-managed-environment"), std::string::npos)
        << result.stderrText;
    for (const char* said :
         {"sudo apt install python3-openpyxl", "PythonInterpreterPath", "virtual environment"})
        EXPECT_NE(result.stderrText.find(said), std::string::npos) << said;
    // Only the text is replaced; pip's own exit code passes through.
    EXPECT_EQ(result.exitCode, direct.ExitCode());
    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(result.stderrText.find("--break-system-packages"), std::string::npos);
}

TEST(PythonExecutor, StoredKeysGoOnlyToAUserScriptAndComeBackRedacted) {
    const PythonEnvList keys = {{"CVTEST_OPENAI_API_KEY", "sk-test-0123456789"},
                                {"CVTEST_SEARCH_TOKEN", "tok-abcdefghij"}};
    int secretReads = 0;
    // The script prints each variable whose name starts with CVTEST_, so stdout shows both that
    // the keys reached the child and that their values were replaced by [redacted:NAME] on the way
    // back.
    Window window(kDebianPython3,
                  ScriptBody("import os\nfor k in sorted(os.environ):\n"
                             "    if k.startswith('CVTEST_'): print(k, os.environ[k])\n"),
                  [&] {
                      ++secretReads;
                      return keys;
                  });
    ASSERT_TRUE(window.executor->Start("python_run_script", "", window.work.Path(), 0, 30000, ""));
    ASSERT_TRUE(window.WaitForResults(1));
    EXPECT_EQ(window.results[0].stdoutText,
              "CVTEST_OPENAI_API_KEY [redacted:CVTEST_OPENAI_API_KEY]\n"
              "CVTEST_SEARCH_TOKEN [redacted:CVTEST_SEARCH_TOKEN]\n");
    // The body is the same script, but csv_inspect is not a user script: it prints nothing because
    // no key was set, and the secrets function is not even called, so the count stays at 1.
    ASSERT_TRUE(window.executor->Start("csv_inspect", "{}", window.work.Path(), 0, 0, ""));
    ASSERT_TRUE(window.WaitForResults(2));
    EXPECT_EQ(window.results[1].stdoutText, "");
    EXPECT_EQ(window.results[1].exitCode, 0);
    EXPECT_EQ(secretReads, 1);
}

// Two jobs share one window. The script sleeps 30 seconds unless a file named quick exists, so the
// first run lasts until it is cancelled, while the second, started from the first one's result
// handler, prints at once.
TEST(PythonExecutor, OneJobAtATimeAndTheNextStartsFromTheHandler) {
    Window window(kDebianPython3,
                  ScriptBody("import os, time\nopen('started', 'w').close()\n"
                             "if not os.path.exists('quick'): time.sleep(30)\nprint('done')\n"));
    // A cancel left from before is cleared by the next start.
    window.cancel->store(true);
    ASSERT_TRUE(window.executor->Start("python_run_script", "", window.work.Path(), 0, 30000, ""));
    EXPECT_TRUE(window.busy->load());
    // Refused calls are neither queued nor answered with a result, so the final count stays at
    // two.
    EXPECT_FALSE(window.executor->Start("python_run_script", "", window.work.Path(), 0, 30000, ""));
    EXPECT_FALSE(window.executor->StartInstall("openpyxl", window.work.Path(), 0));
    // Waiting for the script's marker makes the cancel below hit a running child, not a job that
    // is still starting.
    ASSERT_TRUE(
        cvtest::WaitUntil([&] { return cvtest::Exists(window.work.Sub("started")); }, cvtest::kLongWait));
    bool nextStarted = false;
    window.onResult = [&] {
        window.onResult = nullptr;
        cvtest::WriteFile(window.work.Sub("quick"), "");
        nextStarted = window.executor->Start("python_run_script", "", window.work.Path(), 0, 30000, "");
    };
    window.cancel->store(true);
    ASSERT_TRUE(window.WaitForResults(2));
    ASSERT_EQ(window.results.size(), 2u);
    EXPECT_TRUE(nextStarted);
    // The flag has already dropped when a result is delivered; otherwise the start from inside the
    // handler would be refused as busy.
    EXPECT_EQ(window.busyAtResult, (std::vector<bool>{false, false}));
    EXPECT_TRUE(window.results[0].cancelled);
    EXPECT_EQ(window.results[0].stderrText, "[cancelled by user]\r\n");
    // Start cleared the cancel that ended the first run, or this run would have ended the same
    // way.
    EXPECT_FALSE(window.results[1].cancelled);
    EXPECT_EQ(window.results[1].stdoutText, "done\n");
    EXPECT_GT(window.results[1].durationSeconds, 0);
    EXPECT_TRUE(window.errors.empty());
}

TEST(PythonExecutor, TheLimitFallsBackInOrder) {
    std::vector<uint32_t> limits;
    Window window(kDebianPython3, [&](const PythonJob& job, PythonRunResult&) {
        limits.push_back(job.timeoutMs);
        EXPECT_EQ(job.limits.timeoutMs, job.timeoutMs);
    });
    // The caller's limit wins, then the fallback, then 15000 ms: 7000 with 30000 gives 7000, 0
    // with 30000 gives 30000, and two zeros give 15000.
    const struct {
        uint32_t timeout, fallback, expected;
    } cases[] = {{7000, 30000, 7000}, {0, 30000, 30000}, {0, 0, 15000}};
    for (const auto& c : cases) {
        const size_t before = window.results.size();
        ASSERT_TRUE(window.executor->Start("csv_inspect", "", window.work.Path(), c.timeout, c.fallback, ""));
        ASSERT_TRUE(window.WaitForResults(before + 1));
    }
    EXPECT_EQ(limits, (std::vector<uint32_t>{7000, 30000, 15000}));
}

TEST(PythonExecutor, TheFirstFormCardShowsTheOutcome) {
    PythonRunResult result;
    result.runner = result.toolName = "python_run_script";
    result.commandEcho = "python_run_script job.py";
    result.stdoutText = "out\n";
    result.stderrText = "[timed out after 1s]\r\n";
    result.interpreter = "py -3";
    result.exitCode = 137;
    result.timedOut = true;
    result.truncated = true;
    const ToolRunResult card = MakePythonRunResult(result);
    EXPECT_EQ(card.toolName, "python_run_script");
    EXPECT_EQ(card.commandEcho, "python_run_script job.py");
    EXPECT_EQ(card.body, "out\n");
    EXPECT_EQ(card.error, "[timed out after 1s]\r\n");
    // Exit code 137 gets no chip of its own beside "timed out", and 0.00s comes from a duration
    // that was not set.
    EXPECT_EQ(card.chips, (std::vector<std::string>{"timed out", "0.00s", "truncated", "py -3"}));
    // With exit code 0 and no timeout, stderr no longer counts as an error: it is appended to the
    // body after stdout. The cleared toolName makes the card fall back to runner.
    result.timedOut = false;
    result.exitCode = 0;
    result.toolName.clear();
    const ToolRunResult clean = MakePythonRunResult(result);
    EXPECT_EQ(clean.toolName, "python_run_script");
    EXPECT_EQ(clean.error, "");
    EXPECT_EQ(clean.body, "out\n[timed out after 1s]\r\n");
}

}  // namespace
