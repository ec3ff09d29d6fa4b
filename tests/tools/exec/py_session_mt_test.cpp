// The session kernel's process and frames, through the real cv_kernel.py
// under Debian's interpreter and through the stand-in kernel where only a
// misbehaving one shows the fault.

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "tests/support/child_output.h"
#include "tools/exec/output_capture.h"
#include "tools/exec/py_kernel_launcher.h"
#include "tools/exec/py_session.h"
#include "tools/exec/py_session_files.h"

namespace {

using namespace std::chrono_literals;

// Both rows carry the name "python3", so tests tell them apart by program path, which is what
// Interpreter() gives back.
const PythonProgram kDebian{"python3", "/usr/bin/python3"};
const PythonProgram kStandin{"python3", CV_PY_KERNEL_STANDIN};

// Polls because a killed process takes a moment to disappear; false means it was still there when
// the wait ran out.
bool WaitGone(pid_t pid) {
    return cvtest::WaitUntil([&] { return cvtest::ProcessGone(pid); }, cvtest::kDefaultWait,
                             cvtest::WhileWaiting::LeaveEventsQueued);
}

// The pipe inodes a process holds ("pipe:[123]").
std::set<std::string> PipesOf(pid_t pid) {
    // A set of inode names, so a pipe held on two descriptors counts once. A pid of 0 stands for
    // this process.
    std::set<std::string> pipes;
    const std::string dir = "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/fd";
    for (const std::string& name : cvtest::ListDir(dir)) {
        char target[256];
        const ssize_t n = ::readlink((dir + "/" + name).c_str(), target, sizeof target - 1);
        // A descriptor can close between the listing and this call, and then readlink fails; such
        // an entry is skipped.
        if (n <= 0) continue;
        // readlink writes no terminating zero, so the length it returned marks the end of the
        // text.
        const std::string link(target, static_cast<size_t>(n));
        if (link.rfind("pipe:", 0) == 0) pipes.insert(link);
    }
    return pipes;
}

// Meant for comparing two calls: a descriptor the listing itself may hold open is then in both
// counts and cancels out.
size_t OpenDescriptors() {
    return cvtest::ListDir("/proc/self/fd").size();
}

// Gives each test its own home, workspace and launcher. Sessions are locals of the test bodies, so
// they are released before these members, which in turn are destroyed in reverse order: the
// launcher first, the home last.
class PySessionTest : public ::testing::Test {
protected:
    cvtest::TempHome home;
    // Built from home, so home has to stay declared above it. A test may clear or change it before
    // Start, which reads it at each call.
    std::string workspace = home.Sub("Workspace");
    PyKernelLauncher launcher;

    void SetUp() override { cvtest::MakeDirs(workspace); }

    std::shared_ptr<PySession> Start(std::vector<PythonProgram> programs, std::string& error,
                                     const std::atomic<bool>* cancel = nullptr) {
        PySessionStart start;
        start.workspace = workspace;
        start.key = NormalizeSessionKey(workspace);
        // The stand-in shares this build's sanitizer, whose shadow memory
        // no 2 GiB data limit holds; the real interpreter keeps the limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        for (const PythonProgram& row : programs)
            if (row.program == kStandin.program) start.memoryLimitBytes = 0;
#endif
        // Moved out only after the sanitizer loop above has read the rows; programs is empty from
        // here on.
        start.programs = std::move(programs);
        start.cancel = cancel;
        start.launcher = &launcher;
        return StartPySession(start, error);
    }

    // Returns null on failure after recording it. ASSERT macros cannot be used in a function that
    // returns a value, so each caller has to check the pointer before using it.
    std::shared_ptr<PySession> StartDebian() {
        std::string error;
        std::shared_ptr<PySession> session = Start({kDebian}, error);
        EXPECT_TRUE(session) << error;
        return session;
    }

    // One exec request and its reply as an object (null when none came).
    static Poco::JSON::Object::Ptr Exec(PySession& session, const std::string& code, double seconds = 30) {
        Poco::JSON::Object request;
        // Ids come from the session, not from a counter here, so the second Exec of a fresh
        // session carries 2, as the first test checks in the reply.
        request.set("id", session.TakeRequestId());
        request.set("op", "exec");
        request.set("code", code);
        std::ostringstream text;
        request.stringify(text);
        std::string error;
        if (!WriteFrame(session, text.str(), error)) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        std::string payload;
        // The caller gives a span in seconds; ReadFrame wants a point on the monotonic clock, so
        // the span is added to the present time.
        const int result = ReadFrame(session, nullptr, MonotonicSeconds() + seconds, payload, error);
        if (result != kPyFrameRead) {
            ADD_FAILURE() << "read gave " << result << ": " << error;
            return nullptr;
        }
        Poco::JSON::Parser parser;
        // A non-null result means only that a reply came. Code that raised still gives an object,
        // with "ok" false, so tests that care check that field themselves.
        return parser.parse(payload).extract<Poco::JSON::Object::Ptr>();
    }
};

TEST_F(PySessionTest, ARealKernelKeepsItsNamespaceInAPrivateFolderThatGoesWithIt) {
    std::shared_ptr<PySession> session = StartDebian();
    ASSERT_TRUE(session);
    // The program that runs, as the chip shows it.
    EXPECT_EQ(session->Interpreter(), kDebian.program);
    EXPECT_EQ(session->PythonVersion().rfind("3.", 0), 0u) << session->PythonVersion();
    EXPECT_EQ(session->Key(), workspace);
    const std::string folder = session->Folder();
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    // The mask 07777 takes in the setuid, setgid and sticky bits as well, so the folder must have
    // exactly 0700 and no extra bit.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::lstat((folder + "/cv_kernel.py").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    Poco::JSON::Object::Ptr reply = Exec(*session, "x = 41\nimport os\ncwd = os.getcwd()");
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->getValue<bool>("ok"));
    reply = Exec(*session, "x + 1");
    ASSERT_TRUE(reply);
    // The bare expression 41 + 1 is echoed as at a Python prompt, with a line feed. It also shows
    // that x survived from the request before.
    EXPECT_EQ(reply->getValue<std::string>("stdout"), "42\n");
    EXPECT_EQ(reply->getValue<int>("id"), 2);
    reply = Exec(*session, "print(cwd)");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->getValue<std::string>("stdout"), workspace + "\n");
    EXPECT_FALSE(session->HasExited());

    // Taken while the session still exists, since the next line drops the last reference to it.
    const pid_t pid = session->Pid();
    session.reset();
    // No wait here: once the release returns, both the folder and the process must already be
    // gone.
    EXPECT_FALSE(cvtest::Exists(folder));
    EXPECT_TRUE(cvtest::ProcessGone(pid));
}

TEST_F(PySessionTest, WithoutAWorkspaceTheKernelRunsInOurFolder) {
    // Runs after SetUp, so Start passes an empty workspace and an empty key.
    workspace.clear();
    std::shared_ptr<PySession> session = StartDebian();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->Key(), "");
    char cwd[4096];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    Poco::JSON::Object::Ptr reply = Exec(*session, "import os\nos.getcwd()");
    ASSERT_TRUE(reply);
    // The quotes come from the echo of a string expression; the print(cwd) in the test above gives
    // the path without them.
    EXPECT_EQ(reply->getValue<std::string>("stdout"), "'" + std::string(cwd) + "'\n");
}

TEST_F(PySessionTest, TheMemoryLimitFailsAHugeAllocationAndTheSessionLives) {
    std::shared_ptr<PySession> session = StartDebian();
    ASSERT_TRUE(session);
    ASSERT_TRUE(Exec(*session, "x = 7"));
    // 3 * 1024^3 is 3221225472 bytes, above the 2 GiB (2147483648) data limit, so the allocation
    // fails inside Python instead of ending the process. Reading x afterwards proves it is still
    // the same namespace.
    Poco::JSON::Object::Ptr reply = Exec(*session, "big = bytearray(3 * 1024 ** 3)");
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->getValue<bool>("ok"));
    EXPECT_EQ(reply->getValue<std::string>("exc_type"), "MemoryError");
    reply = Exec(*session, "x");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->getValue<std::string>("stdout"), "7\n");
}

// The first path does not exist, the second row runs Debian's interpreter, and the third would
// start too. The interpreter path tells which one won, and the first row's failure must not remain
// in error after a success.
TEST_F(PySessionTest, ALaterRowRunsWhenAnEarlierCannotStart) {
    std::string error;
    std::shared_ptr<PySession> session =
        Start({{"py -3", home.Sub("no/python")}, {"python", kDebian.program}, {"python3", kStandin.program}},
              error);
    ASSERT_TRUE(session) << error;
    EXPECT_EQ(session->Interpreter(), kDebian.program);  // the second row's, not the third's
    EXPECT_EQ(error, "");
}

TEST_F(PySessionTest, NoRowStartingListsEachRowAndLeavesNoFolder) {
    // Set before Start because a child gets its environment when it is spawned.
    cvtest::ScopedEnv mode("CV_KERNEL_STANDIN_MODE", "die");
    std::string error;
    std::shared_ptr<PySession> session = Start(
        {{"py -3", home.Sub("no/py")}, {"python", home.Sub("no/python")}, {"python3", kStandin.program}},
        error);
    EXPECT_FALSE(session);
    // Two kinds of failure in row order: the first two programs cannot be started at all, while
    // the third does start but ends before answering, so its standard error is added to the
    // reason.
    EXPECT_EQ(error,
              "Could not start a Python session. Tried py -3, python, and python3.\n"
              "py -3: could not start " +
                  home.Sub("no/py") +
                  " (error 2, ENOENT)\n"
                  "python: could not start " +
                  home.Sub("no/python") +
                  " (error 2, ENOENT)\n"
                  "python3: kernel process exited mid-request | stderr: standin died\n\n");
    EXPECT_TRUE(cvtest::ListDir(PySessionsFolder()).empty());
}

TEST_F(PySessionTest, CancelBeforeAndDuringTheStart) {
    // Already set when Start is called, so the start must give up with its own message, different
    // from the one for a cancel that comes later.
    std::atomic<bool> cancel{true};
    std::string error;
    EXPECT_FALSE(Start({kDebian}, error, &cancel));
    EXPECT_EQ(error, "cancelled before the session could start");

    cvtest::ScopedEnv mode("CV_KERNEL_STANDIN_MODE", "mute");
    cancel = false;
    // Sets the flag once a session folder appears, so the cancel falls inside the start. Should
    // the wait run out, the flag is set all the same and Start is not left waiting on a silent
    // kernel.
    std::thread setter([&] {
        // The folder itself comes with the start: until then there is nothing to list.
        cvtest::WaitUntil(
            [&] {
                return cvtest::Exists(PySessionsFolder()) && !cvtest::ListDir(PySessionsFolder()).empty();
            },
            cvtest::kDefaultWait, cvtest::WhileWaiting::LeaveEventsQueued);
        cancel = true;
    });
    EXPECT_FALSE(Start({kStandin}, error, &cancel));
    setter.join();
    EXPECT_EQ(error, "cancelled during session startup");
    EXPECT_TRUE(cvtest::ListDir(PySessionsFolder()).empty());
}

TEST_F(PySessionTest, AKernelOutlivesTheThreadThatStartedItButNotItsLauncher) {
    std::shared_ptr<PySession> session;
    // The join means the starting thread has ended before the session is used. A kernel whose life
    // was tied to that thread would be dead by the Exec below.
    std::thread([&] { session = StartDebian(); }).join();
    ASSERT_TRUE(session);
    Poco::JSON::Object::Ptr reply = Exec(*session, "6 * 7");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->getValue<std::string>("stdout"), "42\n");

    // The owner's launcher gone, the kernel goes with it.
    auto own = std::make_unique<PyKernelLauncher>();
    PySessionStart start;
    start.programs = {kDebian};
    start.launcher = own.get();
    std::string error;
    std::shared_ptr<PySession> owned = StartPySession(start, error);
    ASSERT_TRUE(owned) << error;
    // The session object is still held, so the kernel's end here comes from the launcher's
    // destruction and not from releasing the session.
    own.reset();
    int code = 0;
    CV_EXPECT_WAIT(owned->HasExited(&code), cvtest::kDefaultWait, cvtest::WhileWaiting::LeaveEventsQueued);
    // A death by signal is reported as in a shell, 128 plus the signal number: 128 + 9 = 137.
    EXPECT_EQ(code, 128 + SIGKILL);
}

// SIGKILL gives the owner no chance to run destructors or handlers, so the kernel's end cannot
// depend on the owner's own cleanup.
TEST_F(PySessionTest, AKilledOwnerLeavesNoKernel) {
    platform::SpawnOptions options;
    options.argv = {CV_PY_KERNEL_STANDIN, "own-session"};
    options.stdoutMode = platform::ChildStdio::Pipe;
    platform::ChildProcess owner;
    std::string error;
    ASSERT_TRUE(owner.Spawn(options, &error)) << error;
    std::string line;
    char c;
    while (::read(owner.StdoutFd(), &c, 1) == 1 && c != '\n') line += c;
    // atol gives 0 for an empty or non-numeric line, which the check below turns into a failure
    // before the value is used as a process id.
    const pid_t kernel = static_cast<pid_t>(std::atol(line.c_str()));
    ASSERT_GT(kernel, 1) << line;
    EXPECT_FALSE(cvtest::ProcessGone(kernel));
    ::kill(owner.Pid(), SIGKILL);
    owner.Wait(-1);
    EXPECT_TRUE(WaitGone(kernel));
}

TEST_F(PySessionTest, ReleaseKillsWhatTheCodeStartedAlsoInANewSession) {
    std::shared_ptr<PySession> session = StartDebian();
    ASSERT_TRUE(session);
    // The first child moves to a session of its own through setsid, out of reach of a signal to
    // the kernel's process group; the second stays where it was started.
    Poco::JSON::Object::Ptr reply = Exec(*session,
                                         "import subprocess\n"
                                         "p = subprocess.Popen(['setsid', 'sleep', '600'])\n"
                                         "q = subprocess.Popen(['sleep', '600'])\n"
                                         "print(p.pid, q.pid)");
    ASSERT_TRUE(reply);
    std::istringstream pids(reply->getValue<std::string>("stdout"));
    pid_t away = 0, near = 0;
    pids >> away >> near;
    ASSERT_GT(away, 1);
    ASSERT_GT(near, 1);
    // The name turns into "sleep" only after setsid has made the new session and replaced itself,
    // so Kill is not called before the child has really moved away.
    ASSERT_TRUE(cvtest::WaitUntil(
        [&] { return cvtest::ReadFile("/proc/" + std::to_string(away) + "/comm") == "sleep\n"; },
        cvtest::kDefaultWait, cvtest::WhileWaiting::LeaveEventsQueued));
    // The first call reports that it did the kill; the second finds it done and returns false.
    EXPECT_TRUE(session->Kill());
    EXPECT_FALSE(session->Kill());
    EXPECT_TRUE(WaitGone(away));
    EXPECT_TRUE(WaitGone(near));
    session.reset();
}

TEST_F(PySessionTest, AWriteToAKernelKilledFromOutsideFails) {
    std::shared_ptr<PySession> session = StartDebian();
    ASSERT_TRUE(session);
    ::kill(session->Pid(), SIGKILL);
    int code = 0;
    // Waits for the death first: while the kernel still held its end of the pipe, a short write
    // could succeed by landing in the pipe's buffer.
    CV_ASSERT_WAIT(session->HasExited(&code), cvtest::kDefaultWait, cvtest::WhileWaiting::LeaveEventsQueued);
    EXPECT_EQ(code, 128 + SIGKILL);
    std::string error;
    EXPECT_FALSE(WriteFrame(*session, "{\"id\":1,\"op\":\"exec\",\"code\":\"1\"}", error));
    // The failure has to come back as an error code; a SIGPIPE with its default action would end
    // the whole test program.
    EXPECT_EQ(error, "write(frame) failed (error 32, EPIPE).");
    std::string payload;
    EXPECT_EQ(ReadFrame(*session, nullptr, MonotonicSeconds() + 10, payload, error), kPyFramePipeError);
    EXPECT_EQ(error, "kernel process exited mid-request");
}

TEST_F(PySessionTest, KernelsHoldOnlyTheirOwnPipesAndNothingLeaks) {
    std::shared_ptr<PySession> warm = StartDebian();  // the launcher and libraries settle
    warm.reset();
    const size_t before = OpenDescriptors();
    const std::set<std::string> ours = PipesOf(0);
    {
        std::shared_ptr<PySession> a = StartDebian();
        std::shared_ptr<PySession> b = StartDebian();
        ASSERT_TRUE(a && b);
        cvtest::ScopedEnv mode("CV_KERNEL_STANDIN_MODE", "die");
        std::string error;
        // A failed start between the two live kernels, so that descriptors it left open would show
        // in the final count.
        EXPECT_FALSE(Start({kStandin}, error));
        const std::set<std::string> pipesA = PipesOf(a->Pid());
        const std::set<std::string> pipesB = PipesOf(b->Pid());
        // The second kernel started while this process held the first one's pipes, so an inherited
        // end would raise its count above three. Such a stray copy of a write end would also keep
        // the reader from seeing the end of the stream when the first kernel dies.
        EXPECT_EQ(pipesA.size(), 3u);
        EXPECT_EQ(pipesB.size(), 3u);
        const std::set<std::string> mine = PipesOf(0);
        for (const std::string& pipe : pipesA) {
            EXPECT_EQ(pipesB.count(pipe), 0u) << pipe;
            EXPECT_EQ(mine.count(pipe), 1u) << pipe;  // the other ends are ours
            EXPECT_EQ(ours.count(pipe), 0u) << pipe;
        }
        for (const std::string& pipe : pipesB) EXPECT_EQ(mine.count(pipe), 1u) << pipe;
    }
    // Counted after the block has released both sessions, so it covers their pipes as well as
    // those of the failed start.
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(PySessionTest, CaptureFilesAreTrimmedWhileTheReaderWaits) {
    std::shared_ptr<PySession> session = StartDebian();
    ASSERT_TRUE(session);
    const std::string out = session->Folder() + "/out.log";
    std::string error;
    // Writes 6000000 characters and then sleeps, so no reply comes and the reader stays inside
    // ReadFrame for the whole check.
    ASSERT_TRUE(WriteFrame(*session,
                           "{\"id\":1,\"op\":\"exec\",\"code\":\"import sys, time\\n"
                           "sys.stdout.write('x' * 6000000); sys.stdout.flush(); time.sleep(600)\"}",
                           error))
        << error;
    std::atomic<int> result{-1};
    std::thread reader([&] {
        std::string payload, readError;
        result = ReadFrame(*session, nullptr, MonotonicSeconds() + 60, payload, readError);
    });
    auto size = [&] {
        struct stat st {};
        return ::stat(out.c_str(), &st) == 0 ? st.st_size : -1;
    };
    // 4 * 1048576 + 1 = 4194305, the size a trimmed file keeps. Nothing else in this test touches
    // the file, so the trimming has to happen during the wait in ReadFrame.
    EXPECT_TRUE(cvtest::WaitUntil([&] { return size() == 4194305; }, cvtest::kDefaultWait,
                                  cvtest::WhileWaiting::LeaveEventsQueued))
        << size();
    // Ends the reader's wait from another thread; the pipe error below, in place of a deadline
    // result, shows that the kill woke it.
    session->Kill();
    reader.join();
    EXPECT_EQ(result.load(), kPyFramePipeError);
}

// The stand-in kernel: one misbehaviour per run, in the reply to the
// request after the handshake.
const char kStandinReply[] = "{\"id\": 0, \"ok\": true, \"op\": \"ping\", \"python\": \"standin\"}";

// The misbehaviour starts after the handshake, so each session starts normally and the fault shows
// in the one request that Exchange sends.
class PyStandinTest : public PySessionTest {
protected:
    // Starts the stand-in in `mode`, sends one request and reads its reply.
    int Exchange(const char* mode, double seconds, std::string& payload, std::string& error,
                 std::shared_ptr<PySession>* keep = nullptr) {
        cvtest::ScopedEnv env("CV_KERNEL_STANDIN_MODE", mode);
        std::shared_ptr<PySession> session = Start({kStandin}, error);
        if (!session) {
            ADD_FAILURE() << mode << ": " << error;
            return -1;
        }
        EXPECT_EQ(session->PythonVersion(), "standin") << mode;
        if (!WriteFrame(*session, "{\"id\":1,\"op\":\"exec\",\"code\":\"\"}", error)) {
            ADD_FAILURE() << mode << ": " << error;
            return -1;
        }
        const int code = ReadFrame(*session, nullptr, MonotonicSeconds() + seconds, payload, error);
        // Without keep, the session is released on return, and its kernel and collected standard
        // error go with it.
        if (keep) *keep = session;
        return code;
    }
};

TEST_F(PyStandinTest, FramesThatBreakTheRulesAreReportedNotResynchronised) {
    struct Case {
        const char* mode;
        int code;
        std::string error;
    };
    const Case cases[] = {
        // 64 bytes are not yet out of step: the reader waits on until the
        // kernel's end.
        {"header64", kPyFramePipeError, "kernel process exited mid-request"},
        {"header65", kPyFrameDesync, "protocol desync: no frame header in first 64 bytes"},
        {"badlength", kPyFrameDesync, "protocol desync: bad frame length '33554433'"},
    };
    for (const Case& c : cases) {
        std::string payload, error;
        EXPECT_EQ(Exchange(c.mode, 60, payload, error), c.code) << c.mode;
        EXPECT_EQ(error, c.error) << c.mode;
        // Nothing of a broken frame may reach the caller.
        EXPECT_EQ(payload, "") << c.mode;
    }
}

TEST_F(PyStandinTest, WellFormedRepliesPassHoweverTheyArrive) {
    std::string payload, error;
    ASSERT_EQ(Exchange("maxlength", 60, payload, error), kPyFrameRead) << error;
    // The largest length allowed, 33554432, is accepted, while the "badlength" case above is one
    // byte more and is refused. The check of the tail shows that the last bytes arrived too.
    EXPECT_EQ(payload.size(), kPyFrameMaxPayload);
    EXPECT_EQ(payload.substr(payload.size() - 4), "aa\"}");

    payload.clear();
    ASSERT_EQ(Exchange("split", 60, payload, error), kPyFrameRead) << error;
    EXPECT_EQ(payload, kStandinReply);

    // The kernel wrote 16 MiB on standard error before it replied, so the
    // drain read on past what it keeps.
    std::shared_ptr<PySession> session;
    payload.clear();
    ASSERT_EQ(Exchange("flood", 60, payload, error, &session), kPyFrameRead) << error;
    EXPECT_EQ(payload, kStandinReply);
    // Standard error has to be drained while the reply is awaited: a pipe holds far less than 16
    // MiB, so the kernel would block on its write and not get as far as replying.
    EXPECT_EQ(session->CopyStderr(), std::string(kPyStderrKeepBytes, 'e'));
}

TEST_F(PyStandinTest, ATrickledPayloadEndsAtTheDeadline) {
    std::string payload, error;
    // The deadline covers the whole frame. Bytes that keep arriving do not extend it, and the part
    // already read is not handed out.
    EXPECT_EQ(Exchange("trickle", 0.5, payload, error), kPyFrameDeadline);
    EXPECT_EQ(error, "");
    EXPECT_EQ(payload, "");

    std::atomic<bool> cancel{true};
    cvtest::ScopedEnv env("CV_KERNEL_STANDIN_MODE", "stall");
    std::shared_ptr<PySession> session = Start({kStandin}, error);
    ASSERT_TRUE(session) << error;
    // The flag was set from the beginning but is given only to this read, so the start above is
    // unaffected. With the deadline a minute away, the result can be put down to the flag. Like
    // the deadline, a cancel is told by its code and leaves error empty.
    EXPECT_EQ(ReadFrame(*session, &cancel, MonotonicSeconds() + 60, payload, error), kPyFrameCancelled);
    EXPECT_EQ(error, "");
}

}  // namespace
