// The registry's python_run_script executor: its card, what it hands the
// Python runner, its two refusals, and the whole road to a real run.

#include "tools/catalog/python_run_script_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/events.h"
#include "tests/support/wait_until.h"
#include "tests/tools/core/script_lanes_fixture.h"
#include "tools/exec/python_executor.h"

namespace {

// Marked valid by hand, so the tests call the executor directly with no validation step before it.
// The "raw" text is what ExpectCard later looks for on the card.
ToolInvocation Call(const std::string& args) {
    ToolInvocation call;
    call.name = "python_run_script";
    call.args = args;
    call.rawText = "raw";
    call.valid = true;
    return call;
}

// An executor whose results are kept as the window keeps them.
struct Runner {
    // The executor keeps a pointer to this handler. Members are destroyed in reverse order, so the
    // handler, declared first, outlives the executor, declared last.
    wxEvtHandler owner;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    PythonExecutor::Flag busy = std::make_shared<std::atomic<bool>>(false);
    std::vector<PythonRunResult> results;
    std::unique_ptr<PythonExecutor> executor;

    // A null body is allowed: the executor then runs its own, which the last test relies on to
    // start a real script.
    explicit Runner(PythonJobBody body) {
        PythonExecutor::Parts parts;
        parts.owner = &owner;
        parts.ownerAlive = alive;
        parts.busy = busy;
        parts.body = std::move(body);
        parts.programs = [] { return ChoosePythonPrograms(kDebianPython3); };
        executor = std::make_unique<PythonExecutor>(std::move(parts));
        // A finished run comes back as an event on the owner. Results grow only when that event is
        // handled, so tests wait on the result count before reading what the run left behind.
        owner.Bind(EVT_PYTHON_RESULT, [this](wxCommandEvent& event) {
            PythonRunResult result;
            if (TakePythonRunResult(event, result)) results.push_back(std::move(result));
        });
    }
    // Bodies may capture a test's locals by reference, so the destructor first waits, up to the
    // long limit, for the running job to end. Only then is the alive flag cleared and the members
    // released.
    ~Runner() {
        cvtest::WaitUntil([this] { return !busy->load(); }, cvtest::kLongWait);
        ClearAliveFlag(alive);
    }
    DispatchDeps Deps() {
        // The pointer is borrowed from this Runner, which must outlive every use of the returned
        // deps.
        DispatchDeps deps;
        deps.python = executor.get();
        return deps;
    }
};

// Checks the card fields that are the same for a started run and for a refusal. Status, error and
// chips differ, so the tests check those themselves.
void ExpectCard(const DispatchOutcome& outcome, const std::string& echo) {
    EXPECT_EQ(outcome.result.toolName, "python_run_script");
    EXPECT_EQ(outcome.result.title, "Python Run");
    // The four bytes are the UTF-8 form of the snake emoji, U+1F40D.
    EXPECT_EQ(outcome.result.icon, "\xF0\x9F\x90\x8D");
    EXPECT_EQ(outcome.result.detail, "");
    EXPECT_EQ(outcome.result.rawCallText, "raw");
    EXPECT_EQ(outcome.result.commandEcho, echo);
}

}  // namespace

TEST(PythonRunScriptExecutor, WithoutARunnerItRefuses) {
    const DispatchOutcome outcome =
        ExecutePythonRunScriptTool(Call("s.py\n--x"), ToolContext(), DispatchDeps());
    EXPECT_EQ(outcome.status, DispatchStatus::Error);
    ExpectCard(outcome, "/python_run_script s.py\n--x");
    EXPECT_EQ(outcome.result.error, "Python runner not available in this context.");
    EXPECT_EQ(outcome.result.chips, std::vector<std::string>{"error"});
    // With empty arguments the echo is the bare command, with no trailing space.
    EXPECT_EQ(ExecutePythonRunScriptTool(Call(""), ToolContext(), DispatchDeps()).result.commandEcho,
              "/python_run_script");
}

TEST(PythonRunScriptExecutor, HandsTheWholeTextTheTimeLimitAndTheLookupsToTheRunner) {
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    // The body fills this plain vector on another thread, so the test reads it only after the
    // run's result has arrived. It is declared before the Runner, so it is still there while the
    // Runner's destructor waits.
    std::vector<PythonJob> jobs;
    std::atomic<int> started{0};
    // The first job holds the runner until the gate opens.
    Runner runner([&](const PythonJob& job, PythonRunResult&) {
        jobs.push_back(job);
        // The increment yields the old count: 0 for the first job, which waits, and 1 for the next
        // accepted job, which passes straight through.
        if (started++ == 0) open.wait();
    });
    cvtest::ScriptLaneTree tree;
    ToolContext context = tree.Context(true);
    // Zero means no limit was given; the job is expected to carry 30000 instead.
    context.timeoutMs = 0;
    const DispatchOutcome first = ExecutePythonRunScriptTool(Call("report\na b"), context, runner.Deps());
    EXPECT_EQ(first.status, DispatchStatus::Async);
    ExpectCard(first, "/python_run_script report\na b");
    // Once the count is 1 the first job is inside the body and held there, so the next call is
    // certain to meet a busy runner.
    ASSERT_TRUE(cvtest::WaitUntil([&] { return started.load() == 1; }, cvtest::kLongWait));

    // One Python tool at a time: the second call is refused at once.
    const DispatchOutcome second = ExecutePythonRunScriptTool(Call("other.py"), context, runner.Deps());
    EXPECT_EQ(second.status, DispatchStatus::Error);
    EXPECT_EQ(second.result.error,
              "Could not start Python script runner (another Python helper is already running?).");
    EXPECT_EQ(second.result.chips, std::vector<std::string>{"error"});
    gate.set_value();
    ASSERT_TRUE(cvtest::WaitUntil([&] { return runner.results.size() == 1; }, cvtest::kLongWait));

    // Still one job: the refused call never reached the body.
    ASSERT_EQ(jobs.size(), 1u);
    const PythonJob& job = jobs[0];
    EXPECT_EQ(job.tool, "python_run_script");
    // The executor passes the text on unsplit, newline included; separating script from arguments
    // is left to the runner.
    EXPECT_EQ(job.args, "report\na b");
    EXPECT_EQ(job.workingDir, tree.workspace);
    EXPECT_EQ(job.projectRoot, tree.project);
    EXPECT_EQ(job.timeoutMs, 30000u);
    EXPECT_EQ(job.lanes.skillsFolder, tree.skills);
    EXPECT_TRUE(job.lanes.resolvers.workflowScript && job.lanes.resolvers.skillScript);

    // A limit above zero goes through unchanged. This call comes right after the first result and
    // must be accepted, so the runner has to be free again by the time its result is handled.
    context.timeoutMs = 1234;
    ASSERT_EQ(ExecutePythonRunScriptTool(Call("x.py"), context, runner.Deps()).status, DispatchStatus::Async);
    ASSERT_TRUE(cvtest::WaitUntil([&] { return runner.results.size() == 2; }, cvtest::kLongWait));
    EXPECT_EQ(jobs.at(1).timeoutMs, 1234u);
}

TEST(PythonRunScriptExecutor, TheRunnersOwnBodyRunsAProjectWorkflowScript) {
    Runner runner(nullptr);
    cvtest::ScriptLaneTree tree;
    // The script prints its argument list as a list, so the output shows how the text was split
    // and not just what it held.
    cvtest::WriteFile(tree.workflows + "/ledger_sum.py", "import sys\nprint('sum', sys.argv[1:])\n");
    // The script is named by folder and without its .py ending, and must still resolve to
    // ledger_sum.py. Each line after the name is one argument, so "--year 2026" stays whole
    // despite its space.
    const DispatchOutcome outcome = ExecutePythonRunScriptTool(Call("Workflows/ledger_sum\n--year 2026"),
                                                               tree.Context(true), runner.Deps());
    ASSERT_EQ(outcome.status, DispatchStatus::Async);
    ASSERT_TRUE(cvtest::WaitUntil([&] { return runner.results.size() == 1; }, cvtest::kLongWait));
    const PythonRunResult& result = runner.results[0];
    EXPECT_EQ(result.exitCode, 0) << result.stderrText;
    // Searching backwards from position 0 can only match at the start, so this is a starts-with
    // test and any later output is ignored.
    EXPECT_EQ(result.stdoutText.rfind("sum ['--year 2026']\n", 0), 0u) << result.stdoutText;
    // The runner's own echo differs from the card's: no slash, the resolved file name, a middle
    // dot (C2 B7) and a count of arguments.
    EXPECT_EQ(result.commandEcho, "python_run_script ledger_sum.py  \xC2\xB7  1 arg");
}
