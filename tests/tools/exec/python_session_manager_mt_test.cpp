// The py tool's session manager with real kernels under Debian's python3:
// state kept per workspace, the refusals, time-outs, Stop, Shutdown, a kernel
// killed from outside, the idle rule on an injected clock and a worker
// thread that cannot start; the stand-in kernel where only a misbehaving
// one shows the fault.

#include "tools/exec/python_session_manager.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/timer.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <wx/event.h>

#include "app/events.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "tests/support/child_output.h"
#include "tools/exec/python_runner.h"
#include "tools/core/py_session_result.h"
#include "tools/core/tool_dispatch.h"
#include "tools/core/tool_invocation.h"
#include "tools/exec/py_session_files.h"
#include "tools/exec/py_tool.h"

namespace {

// The closing bracket belongs to the one opened by the text a test puts in front, such as the
// time-out or cancel note.
const std::string kStateLost = "all session variables are lost. The next py call starts a fresh session.]";
const std::string kSalvageNote =
    "[partial output above was salvaged from the capture files after the kill \xE2\x80\x94 it may be "
    "incomplete]";

bool Has(const std::vector<std::string>& chips, const std::string& chip) {
    return std::find(chips.begin(), chips.end(), chip) != chips.end();
}

// A text shorter than the head compares as unequal, and position 0 is valid even for an empty
// text, so no length check is needed.
bool StartsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

// The length check must come first: with a shorter text the unsigned subtraction would wrap, and
// compare would throw on the position.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Receives the manager's results as the window does, on an injectable clock
// and thread starter.
class Sessions : public ::testing::Test {
protected:
    cvtest::TempHome home;
    wxEvtHandler owner;
    // Shared with the manager and cleared in TearDown only after the manager has been destroyed.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // The same flag is handed to the manager, so a test can stop a call by storing true here
    // instead of calling Cancel.
    WindowToolExecutors::Flag cancel = WindowToolExecutors::NewFlag();
    // Seconds on the manager's clock, moved only by the tests: adding 1800 makes a session thirty
    // minutes older without waiting.
    std::atomic<double> now{10000};
    std::atomic<bool> failThreads{false};
    // The programs closure reads this when it is called, so a test may change it after SetUp and
    // before its first call.
    std::string interpreter = kDebianPython3;
    std::vector<PySessionResult> results;
    std::function<void()> onResult;  // after the result is recorded
    std::unique_ptr<PythonSessionManager> manager;

    void SetUp() override {
        // The result is recorded before onResult runs, so a hook that starts the next call already
        // sees this one in results. A failed assertion here leaves only the handler, not the test.
        owner.Bind(EVT_PYTHON_SESSION_RESULT, [this](wxCommandEvent& event) {
            const auto record = TakeClientData<PySessionResultClientData>(event);
            ASSERT_NE(record, nullptr);
            results.push_back(record->Result());
            if (onResult) onResult();
        });
        MakeManager();
    }

    // Also runs after a failed assertion, when a call may still be in flight. Shutdown ends that
    // call, and the wait lets it finish before the manager is destroyed. The closures and the
    // event handler use this fixture, so the detached workers get time to settle before its
    // members go.
    void TearDown() override {
        if (manager) {
            manager->Shutdown();
            cvtest::WaitUntil([this] { return !manager->Busy(); }, cvtest::kLongWait);
        }
        manager.reset();
        ClearAliveFlag(alive);
        cvtest::SettleAfterWorkers(cvtest::kLongWait);
    }

    void MakeManager() {
        PythonSessionManager::Parts parts;
        parts.owner = &owner;
        parts.alive = alive;
        parts.cancel = cancel;
        parts.programs = [this] { return ChoosePythonPrograms(interpreter); };
        parts.clock = [this] { return now.load(); };
        // Returning false without running the body plays a thread that could not be created.
        // Started threads are detached, so nothing joins them; TearDown waits for them to settle
        // instead.
        parts.startThread = [this](std::function<void()> body) {
            if (failThreads.load()) return false;
            std::thread(std::move(body)).detach();
            return true;
        };
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // The sanitizer-built stand-in reserves more than any data limit.
        parts.memoryLimitBytes = 0;
#endif
        manager = std::make_unique<PythonSessionManager>(std::move(parts));
    }

    std::string Workspace(const std::string& name) {
        const std::string path = home.Sub(name);
        cvtest::MakeDirs(path);
        return path;
    }

    // The count is the total since the test began, not the number still to come. Results arrive
    // only while events are pumped, which this wait does.
    bool WaitResults(size_t count) {
        return cvtest::WaitUntil([&] { return results.size() >= count; }, cvtest::kLongWait);
    }

    // One call to its result; a default result when none came.
    PySessionResult Run(const std::string& code, const std::string& workspace, int32_t timeoutMs = 0) {
        // Taken before the call starts, so that an earlier result is not mistaken for this one.
        const size_t before = results.size();
        if (!manager->RunAsync(code, workspace, timeoutMs)) {
            ADD_FAILURE() << "RunAsync refused: " << code;
            return PySessionResult();
        }
        if (!WaitResults(before + 1)) {
            ADD_FAILURE() << "no result for: " << code;
            return PySessionResult();
        }
        // The result is queued before busy clears, so this waits out the end of the call as well.
        // Tests that read the session's pid or start another call next rely on that.
        cvtest::WaitUntil([this] { return !manager->Busy(); });
        return results.back();
    }

    // Summarize fills three outputs; the body and error texts are dropped, as the tests read those
    // from the result's own fields.
    static std::vector<std::string> Chips(const PySessionResult& result) {
        std::string body, error;
        std::vector<std::string> chips;
        result.Summarize(body, error, chips);
        return chips;
    }
};

// A batch's next call starts from the last result's handler while that
// worker may still be releasing its session: it runs, never refused. A loop
// that wakes for the event at once, as the window's does (the test's pumped
// wait would give the worker time to finish).
TEST_F(Sessions, ACallStartedFromTheLastResultsHandlerRuns) {
    const std::string workspace = Workspace("batch");
    wxConsoleEventLoop loop;
    wxEventLoopActivator active(&loop);
    int started = 0;
    bool refused = false;
    bool running = false;  // the loop is inside Run
    // Each result starts the next call from inside its own event, until twenty have been started
    // or one is refused. A refusal ends the chain, since no further result would come to continue
    // it.
    onResult = [&] {
        if (started < 20 && !refused) {
            ++started;
            refused = !manager->RunAsync("x = " + std::to_string(started), workspace, 0);
        }
        // The loop may be asked to exit only while it is inside Run; results can also be delivered
        // by the pumped waits before and after it.
        if ((started == 20 || refused) && running) loop.ScheduleExit();
    };
    // Reset while the first call runs: its worker's release then ends the
    // kernel, which takes a while after the result is out.
    ASSERT_TRUE(manager->RunAsync("import time; time.sleep(0.3)", workspace, 0));
    // ResetSession returns false when the workspace has no session, so the kernel must be
    // registered before the reset below.
    ASSERT_TRUE(cvtest::WaitUntil([&] { return manager->SessionPid(workspace) != 0; }, cvtest::kLongWait));
    ASSERT_TRUE(manager->ResetSession(workspace));
    // A result that never comes ends the loop all the same.
    wxTimer deadline;
    deadline.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (running) loop.ScheduleExit();
    });
    deadline.StartOnce(static_cast<int>(cvtest::kLongWait.count()));
    running = true;
    loop.Run();
    running = false;
    deadline.Stop();
    // The hook holds references to this test's locals, and later waits, TearDown's included, can
    // still deliver events.
    onResult = nullptr;
    EXPECT_FALSE(refused) << "after " << started << " calls";
    EXPECT_EQ(started, 20);
    // The sleeping call and the twenty started from the handler make 21. All must be ok, the first
    // one too, although its session was reset while it ran.
    EXPECT_TRUE(cvtest::WaitUntil([&] { return results.size() == 21; }, cvtest::kLongWait));
    for (const PySessionResult& result : results) EXPECT_TRUE(result.ok) << result.stderrText;
}

TEST_F(Sessions, StateLivesPerExactWorkspaceAndTheChipsTellANewSession) {
    const std::string work = Workspace("Work");
    const PySessionResult first = Run("x = 41", work);
    EXPECT_TRUE(first.ok) << first.stderrText;
    EXPECT_TRUE(first.newSession);
    EXPECT_EQ(first.label, "/py x = 41");
    const std::vector<std::string> firstChips = Chips(first);
    // A new session adds its chip at index 3, after the status, the exec number and the time
    // taken. The second call has no such chip, so its interpreter stands there and the count is
    // exactly four.
    ASSERT_GE(firstChips.size(), 4u);
    EXPECT_EQ(firstChips[0], "ok");
    EXPECT_EQ(firstChips[1], "#1");
    EXPECT_EQ(firstChips[3], "new session");

    const PySessionResult second = Run("x + 1", work);
    EXPECT_EQ(second.stdoutText, "42\n") << second.stderrText;
    EXPECT_FALSE(second.newSession);
    const std::vector<std::string> chips = Chips(second);
    ASSERT_EQ(chips.size(), 4u) << ::testing::PrintToString(chips);
    EXPECT_EQ(chips[0], "ok");
    EXPECT_EQ(chips[1], "#2");
    EXPECT_TRUE(EndsWith(chips[2], "s")) << chips[2];
    EXPECT_EQ(chips[3], second.interpreter);
    EXPECT_FALSE(second.interpreter.empty());
    EXPECT_FALSE(second.pythonVersion.empty());
    // The result is queued before the call counts as over: once busy is
    // clear, the event waits in the queue.
    ASSERT_TRUE(manager->RunAsync("x", work, 0));
    // Leaving events queued is what makes the order visible: an ordinary pumped wait would deliver
    // the result, and the count below would already be 3.
    ASSERT_TRUE(cvtest::WaitUntil([this] { return !manager->Busy(); }, cvtest::kLongWait,
                                  cvtest::WhileWaiting::LeaveEventsQueued));
    EXPECT_EQ(results.size(), 2u);
    owner.ProcessPendingEvents();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[2].stdoutText, "41\n");

    // Another folder, and one differing only in case, get kernels of their own.
    const pid_t workPid = manager->SessionPid(work);
    // The name differs from Work only in case. x was set to 41 in the other kernel, so a NameError
    // shows that nothing is shared.
    const PySessionResult other = Run("x", Workspace("work"));
    EXPECT_EQ(other.excType, "NameError");
    EXPECT_TRUE(other.newSession);
    EXPECT_NE(manager->SessionPid(home.Sub("work")), workPid);
    EXPECT_NE(workPid, 0);
    // The added /./ names the same folder, so the call must reach the first kernel and still find
    // its x.
    EXPECT_EQ(Run("x", work + "/./").stdoutText, "41\n");
}

TEST_F(Sessions, AnOutputOverTheCapEndsOnALineAndSaysHowMuchMoreCame) {
    const std::string work = Workspace("Work");
    // About 8 MB: the capture keeps 4 MiB, the trimmer cuts the file while
    // the cell runs.
    const int lines = 200000;
    const PySessionResult result =
        Run("for i in range(" + std::to_string(lines) + "): print(f'line {i} of a long output that goes on')",
            work);
    ASSERT_TRUE(result.ok) << result.stderrText.substr(0, 2000);
    EXPECT_TRUE(result.truncated);
    // Adds up the cell's exact output, since the width of i varies: 36 bytes a line plus the
    // digits of i, 8,288,890 bytes in all.
    uint64_t written = 0;
    for (int i = 0; i < lines; ++i)
        written += std::string("line " + std::to_string(i) + " of a long output that goes on\n").size();

    const std::string& text = result.stdoutText;
    // Begins with the newline that ends the last kept line, so a match at note means that note + 1
    // bytes of real output were kept.
    const std::string start = "\n[Corvantis output capture cap reached; at least ";
    const size_t note = text.rfind(start);
    ASSERT_NE(note, std::string::npos) << text.substr(text.size() - 300);
    EXPECT_TRUE(EndsWith(text, " more bytes of output were discarded.]\n")) << text.substr(note);
    EXPECT_LE(note, kPythonStreamCap);
    // The last line kept is whole.
    const size_t lastStart = text.rfind('\n', note - 1) + 1;
    // Runs from just after the previous newline up to the note. A cut in mid-line would lose the
    // start or the end checked below.
    const std::string last = text.substr(lastStart, note - lastStart);
    EXPECT_EQ(last.rfind("line ", 0), 0u) << last;
    EXPECT_TRUE(EndsWith(last, " of a long output that goes on")) << last;
    // What it says came on is what the cell wrote beyond the kept lines, give
    // or take what appended between the trimmer's look and its cut.
    std::string digits;
    // Reads the number up to the next space and drops its thousands separators, so 1,234,567
    // becomes 1234567.
    for (size_t at = note + start.size(); at < text.size() && text[at] != ' '; ++at)
        if (text[at] != ',') digits += text[at];
    const uint64_t said = std::stoull(digits);
    const uint64_t more = written - (note + 1);
    // The note says "at least", so the count may fall short of the true remainder but must never
    // exceed it. Half is the lowest accepted, to leave room for the trimmer's race with the
    // writer.
    EXPECT_LE(said, more);
    EXPECT_GE(said, more / 2) << "counted " << said << " of " << more;
}

TEST_F(Sessions, RefusesASecondCallWhileOneRunsAndCodeAboveTheLimit) {
    const std::string work = Workspace("Work");
    // The long sleep keeps the manager busy for both refusals below; Cancel ends it long before
    // the thirty seconds are over.
    ASSERT_TRUE(manager->RunAsync("import time; time.sleep(30)", work, 0));
    EXPECT_FALSE(manager->RunAsync("1", work, 0));
    // The executor reports the refusal on the card.
    ToolInvocation call;
    call.name = "py";
    // Two lines of code, so the echo must show the first one followed by an ellipsis.
    call.args = "print(1)\nprint(2)";
    ToolContext context;
    context.workingDir = work;
    DispatchDeps deps;
    deps.pythonSession = manager.get();
    const DispatchOutcome refused = ExecutePyTool(call, context, deps);
    EXPECT_EQ(refused.status, DispatchStatus::Error);
    EXPECT_EQ(refused.result.error,
              "Could not start the py execution (another session execution is already in flight).");
    EXPECT_EQ(refused.result.chips, std::vector<std::string>{"error"});
    EXPECT_EQ(refused.result.commandEcho, "/py print(1) ...");
    manager->Cancel();
    // One result is enough to wait for: the two refused calls post none, so the cancelled call is
    // results[0].
    ASSERT_TRUE(WaitResults(1));
    EXPECT_TRUE(results[0].cancelled);
    cvtest::WaitUntil([this] { return !manager->Busy(); });

    // Two bytes short of the limit, so the digit and two spaces make one byte too many and are
    // refused, while the digit and one space fit exactly. Trailing blanks count towards the size.
    const std::string limit(kPyCodeMaxBytes - 2, ' ');
    EXPECT_FALSE(manager->RunAsync("1" + limit + "  ", work, 0));
    const PySessionResult accepted = Run("1" + limit + " ", work);
    EXPECT_EQ(accepted.stdoutText, "1\n") << accepted.stderrText;
}

TEST_F(Sessions, ATimeOutInterruptsKillsAndTellsTheNextCall) {
    const std::string work = Workspace("Work");
    // The a is printed before the sleep, so there is output to salvage after the kill. The 1500 ms
    // limit is reported as 1s, in whole seconds.
    const PySessionResult slow = Run("print(\"a\"); import time; time.sleep(10)", work, 1500);
    const pid_t killed = manager->SessionPid(work);
    EXPECT_EQ(killed, 0);  // no longer in the map
    EXPECT_TRUE(slow.timedOut);
    EXPECT_TRUE(slow.stateLost);
    EXPECT_FALSE(slow.ok);
    EXPECT_EQ(slow.stdoutText, "a\n");
    EXPECT_NE(slow.stderrText.find(kSalvageNote), std::string::npos) << slow.stderrText;
    EXPECT_TRUE(EndsWith(slow.stderrText,
                         "\n[timed out after 1s \xE2\x80\x94 the Python session was killed; " + kStateLost))
        << slow.stderrText;
    std::vector<std::string> chips = Chips(slow);
    EXPECT_EQ(chips[0], "timed out");
    EXPECT_EQ(chips[1], "#1");
    EXPECT_TRUE(Has(chips, "state lost"));

    const PySessionResult next = Run("'x' in globals()", work);
    EXPECT_TRUE(
        StartsWith(next.stderrText,
                   "[fresh session \xE2\x80\x94 the previous Python session timed out after 1s and was "
                   "killed at exec #1; variables from earlier py calls are lost]\n"))
        << next.stderrText;
    EXPECT_EQ(next.stdoutText, "False\n");
    chips = Chips(next);
    // A session that replaces a lost one is marked restarted; the new session chip is for a
    // workspace that had none before.
    EXPECT_TRUE(Has(chips, "restarted"));
    EXPECT_FALSE(Has(chips, "new session"));
}

TEST_F(Sessions, StopRunsTheCellsCleanupThenKillsEvenACellThatIgnoresInterrupts) {
    const std::string work = Workspace("Work");
    struct Case {
        const char* name;
        std::string code;
        const char* salvaged;
    };
    // Each cell leaves a marker once it is running, so the stop finds it.
    const Case cases[] = {
        {"finally",
         "import time\ntry:\n    open('running', 'w').close()\n    time.sleep(30)\nfinally:\n    "
         "print('cleanup')\n",
         "cleanup\n"},
        {"ignores SIGINT",
         "import signal, time\nsignal.signal(signal.SIGINT, signal.SIG_IGN)\nopen('running', 'w').close()\n"
         "time.sleep(30)\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts a fresh kernel for each case, the last one having been killed. It takes exec #1,
        // which makes the stopped cell #2, the number the final check looks for.
        ASSERT_EQ(Run("1", work).stdoutText, "1\n");
        const pid_t pid = manager->SessionPid(work);
        ASSERT_GT(pid, 0);
        const size_t before = results.size();
        ASSERT_TRUE(manager->RunAsync(c.code, work, 0));
        // The cell opens the marker by a relative name, so it appears in the workspace. It is
        // removed at once, or the second case would find the first one's marker and stop too
        // early.
        ASSERT_TRUE(cvtest::WaitUntil([&] { return cvtest::Exists(work + "/running"); }, cvtest::kLongWait));
        ::unlink((work + "/running").c_str());
        // The test does not set the flag back, yet the next call must run normally, so an old stop
        // may not carry over into it.
        cancel->store(true);
        // Well before the 30 s sleep: the stop reached the kernel.
        ASSERT_TRUE(cvtest::WaitUntil([&] { return results.size() > before; }));
        // A reference into the vector, valid only until another result is added; it is not used
        // past the chip check, before events are pumped again.
        const PySessionResult& stopped = results.back();
        EXPECT_TRUE(stopped.cancelled);
        EXPECT_TRUE(stopped.stateLost);
        EXPECT_EQ(stopped.stdoutText, c.salvaged);
        EXPECT_TRUE(EndsWith(stopped.stderrText,
                             "[cancelled \xE2\x80\x94 the Python session was killed; " + kStateLost))
            << stopped.stderrText;
        EXPECT_EQ(Chips(stopped)[0], "cancelled");
        EXPECT_TRUE(cvtest::WaitUntil([&] { return cvtest::ProcessGone(pid); }));
        cvtest::WaitUntil([this] { return !manager->Busy(); });
    }
    EXPECT_NE(Run("1", work).stderrText.find("was cancelled and killed at exec #2"), std::string::npos);
}

TEST_F(Sessions, ShutdownDuringACallEndsItAsCancelledAndRefusesLaterCalls) {
    const std::string work = Workspace("Work");
    ASSERT_EQ(Run("1", work).stdoutText, "1\n");
    const pid_t pid = manager->SessionPid(work);
    ASSERT_TRUE(manager->RunAsync("import time; time.sleep(30)", work, 0));
    // Called without waiting for the cell to begin, so the call must end as cancelled however far
    // it has got. Its result still has to reach the owner.
    manager->Shutdown();
    ASSERT_TRUE(WaitResults(2));
    EXPECT_TRUE(results[1].cancelled);
    EXPECT_TRUE(cvtest::WaitUntil([&] { return cvtest::ProcessGone(pid); }));
    cvtest::WaitUntil([this] { return !manager->Busy(); });
    // Nothing is running any more, so this refusal comes from the shutdown and not from a busy
    // manager.
    EXPECT_FALSE(manager->RunAsync("1", work, 0));
    // The session folders go with the kernels.
    EXPECT_TRUE(cvtest::WaitUntil([] { return cvtest::ListDir(PySessionsFolder()).empty(); }))
        << ::testing::PrintToString(cvtest::ListDir(PySessionsFolder()));
}

TEST_F(Sessions, AKernelKilledBetweenCallsIsReportedWithItsExitCode) {
    const std::string work = Workspace("Work");
    ASSERT_TRUE(Run("x = 1", work).ok);
    const pid_t pid = manager->SessionPid(work);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // The next call must find a kernel that is already dead, not one still dying. SIGKILL is
    // signal 9, reported as 128 + 9 = 137.
    ASSERT_TRUE(cvtest::WaitUntil([&] { return cvtest::ProcessGone(pid); }));
    const PySessionResult next = Run("'x' in globals()", work);
    EXPECT_TRUE(
        StartsWith(next.stderrText, "[the previous Python session had exited (code 137) \xE2\x80\x94 "))
        << next.stderrText;
    EXPECT_EQ(next.stdoutText, "False\n");
    EXPECT_TRUE(next.previousExited);
    EXPECT_TRUE(Has(Chips(next), "restarted"));
}

TEST_F(Sessions, IdleSessionsCloseAfterMoreThanThirtyMinutesButNeverTheRunningOne) {
    const std::string work = Workspace("Work");
    const std::string busy = Workspace("Busy");
    ASSERT_TRUE(Run("x = 1", work).ok);
    // Exactly thirty minutes idle, which is not yet enough to close the session.
    now = now + 1800;
    EXPECT_EQ(manager->CloseIdleSessions(), 0u);
    ASSERT_TRUE(manager->RunAsync("import time; time.sleep(30)", busy, 0));
    ASSERT_TRUE(cvtest::WaitUntil([&] { return manager->SessionPid(busy) != 0; }, cvtest::kLongWait));
    // Read before the close, because SessionPid gives 0 once the session has left the map.
    const pid_t workPid = manager->SessionPid(work);
    // Long idle by the clock, but the running call's session stays.
    now = now + 5000;
    // The clock has gone from 10000 to 16800, so Work has been idle for 6800 seconds and is
    // closed. Busy is past 1800 seconds too, but its call is still running, so the count is 1.
    EXPECT_EQ(manager->CloseIdleSessions(), 1u);
    EXPECT_EQ(manager->SessionPid(work), 0);
    EXPECT_NE(manager->SessionPid(busy), 0);
    EXPECT_TRUE(cvtest::WaitUntil([&] { return cvtest::ProcessGone(workPid); }));
    manager->Cancel();
    ASSERT_TRUE(WaitResults(2));
    cvtest::WaitUntil([this] { return !manager->Busy(); });

    const PySessionResult next = Run("'x' in globals()", work);
    EXPECT_NE(next.stderrText.find("the previous Python session was closed after 30 minutes idle;"),
              std::string::npos)
        << next.stderrText;
    EXPECT_EQ(next.stdoutText, "False\n");
}

TEST_F(Sessions, ResetDropsTheSessionAndTheNextCallSaysSo) {
    const std::string work = Workspace("Work");
    // With no session for the workspace there is nothing to drop, which the return value tells.
    EXPECT_FALSE(manager->ResetSession(work));
    ASSERT_TRUE(Run("x = 1", work).ok);
    // Kept from before the reset, so the test can check that the process ends and not just that
    // the map entry goes.
    const pid_t pid = manager->SessionPid(work);
    EXPECT_TRUE(manager->ResetSession(work));
    EXPECT_TRUE(cvtest::WaitUntil([&] { return cvtest::ProcessGone(pid); }));
    const PySessionResult next = Run("1", work);
    EXPECT_TRUE(StartsWith(next.stderrText,
                           "[fresh session \xE2\x80\x94 the previous Python session was reset; variables "
                           "from earlier py calls are lost]\n"))
        << next.stderrText;
    EXPECT_TRUE(Has(Chips(next), "restarted"));
}

TEST_F(Sessions, AWorkerThatCannotStartLeavesTheManagerIdle) {
    const std::string work = Workspace("Work");
    failThreads = true;
    // The refusal must also undo any busy state, or the call after it, with threads working again,
    // would be turned away.
    EXPECT_FALSE(manager->RunAsync("1", work, 0));
    EXPECT_FALSE(manager->Busy());
    failThreads = false;
    EXPECT_EQ(Run("1", work).stdoutText, "1\n");
}

TEST_F(Sessions, AFailedStartIsPostedWithNoExecNumber) {
    // An absolute path is used for every row of the program list, so there is no other interpreter
    // to fall back on.
    interpreter = home.Sub("missing/python3");
    // RunAsync accepts the call, as the worker itself did start; the failure arrives as an
    // ordinary result. No cell ran, so the exec number stays 0.
    const PySessionResult failed = Run("1", Workspace("Work"));
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.execNumber, 0u);
    EXPECT_TRUE(StartsWith(failed.stderrText, "Could not start a Python session.")) << failed.stderrText;
    EXPECT_EQ(Chips(failed)[0], "error");
}

// Replies no real kernel gives: another request's id, and bytes that are no
// frame. Either kills the session with the reason the next call reads.
TEST_F(Sessions, AReplyOutOfStepKillsTheSession) {
    interpreter = CV_PY_KERNEL_STANDIN;
    struct Case {
        const char* mode;
        // Looked for anywhere in the broken call's stderr, while tail must end it. The reason is
        // looked for in the following call's stderr.
        std::string note;
        std::string tail;
        std::string reason;
    };
    const Case cases[] = {
        {"split",
         "[the session sent an unreadable response \xE2\x80\x94 the session was killed; " + kStateLost,
         "\nparse error: response id 0 does not match request id 1",
         "sent an unreadable response and was killed at exec #1"},
        {"header65",
         "[the session's frame protocol desynced \xE2\x80\x94 the session was killed rather than resynced; " +
             kStateLost,
         "\nprotocol desync: no frame header in first 64 bytes",
         "hit the protocol desync guard and was killed at exec #1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Set before the call, as the kernel it starts takes the mode from its environment.
        cvtest::ScopedEnv mode("CV_KERNEL_STANDIN_MODE", c.mode);
        const std::string work = Workspace(c.mode);
        const PySessionResult broken = Run("1", work, 5000);
        EXPECT_TRUE(broken.stateLost);
        EXPECT_NE(broken.stderrText.find(c.note), std::string::npos) << broken.stderrText;
        EXPECT_TRUE(EndsWith(broken.stderrText, c.tail)) << broken.stderrText;
        EXPECT_EQ(manager->SessionPid(work), 0);
        // Applies to the replacement kernel only, the first one being dead. That kernel stalls, so
        // the 200 ms limit ends the call, and even a timed-out result must carry the reason the
        // earlier session was lost.
        cvtest::ScopedEnv quiet("CV_KERNEL_STANDIN_MODE", "stall");
        ASSERT_TRUE(manager->RunAsync("1", work, 200));
        // The size is read before any events are pumped, so the result of the call just started
        // cannot be in it yet.
        ASSERT_TRUE(WaitResults(results.size() + 1));
        EXPECT_NE(results.back().stderrText.find(c.reason), std::string::npos) << results.back().stderrText;
        cvtest::WaitUntil([this] { return !manager->Busy(); });
    }
}

}  // namespace
