// The real executable under Xvfb: start-up folders and log, a second launch
// answered with a window of the running instance, the "already running" box,
// and a clean shut-down when the last window closes.

#include <fstream>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/snglinst.h>
#include <wx/utils.h>

#include "platform/user.h"
#include "tests/app/main/x11_windows.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

pid_t Launch() {
    pid_t pid = ::fork();
    // execv returns only on failure. The child then leaves through _exit, which skips the exit
    // handlers it inherited from the test process, and reports 127.
    if (pid == 0) {
        const char* argv[] = {CORVANTIS_EXE, nullptr};
        ::execv(CORVANTIS_EXE, const_cast<char* const*>(argv));
        ::_exit(127);
    }
    return pid;
}

// Differs from -1 (still running) and from every real exit status, which is 0 or more.
constexpr int kAlreadyReaped = -2;

// Exit status, or -1 when the process is still running after `ms`.
int WaitExit(pid_t pid, int ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        // Death by a signal is reported as 128 plus its number, so SIGKILL (9) gives 137 and
        // cannot pass for a clean exit.
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0) return kAlreadyReaped;
        // Tested after waitpid, so a call with ms = 0 still polls once; Kill relies on that.
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Kill(pid_t pid) {
    // The pid check matters because kill() with 0 or -1 signals whole groups of processes, and -1
    // is what a failed fork leaves in the list. A process that a test has already waited for gives
    // kAlreadyReaped and is not signalled, since its pid may have been reused.
    if (pid > 0 && WaitExit(pid, 0) == -1) {
        ::kill(pid, SIGKILL);
        // Collects the killed child so that it does not stay behind as a zombie.
        WaitExit(pid, 5000);
    }
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    // A missing path gives 0, which fails the comparison with 0700, so the tests need no separate
    // existence check.
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

std::string LastLine(const std::string& text) {
    // Trailing line ends go first, otherwise the text after the last newline would be empty:
    // "a\nb\n" gives "b".
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

// Gives each test its own home, X session and list of launched processes. TearDown kills what
// still runs before the members are destroyed, so the processes are dealt with while m_home still
// exists.
class AppProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_x.Ok()) << "no X display";
        // A returning user: the first-run downloader is modal and would hold
        // every window's close request.
        ::mkdir(m_home.Sub(".config").c_str(), 0700);
        std::ofstream(m_home.Sub(".config/Corvantis.conf"), std::ios::app) << "FirstRunCompleted=1\n";
    }
    void TearDown() override {
        for (pid_t p : m_pids) Kill(p);
    }
    pid_t Start() {
        pid_t pid = Launch();
        // Recorded at once, so TearDown also reaches the process when a failed assertion leaves
        // the test early.
        m_pids.push_back(pid);
        return pid;
    }
    // Matches the title exactly and leaves out other windows of the process. The "already running"
    // box bears the same title, so its test calls WindowsOf directly.
    std::vector<cvtest::XWindowInfo> MainWindows(pid_t pid) {
        std::vector<cvtest::XWindowInfo> out;
        for (auto& w : m_x.WindowsOf(pid))
            if (w.title == "Corvantis") out.push_back(w);
        return out;
    }
    std::string DataDir() const { return m_home.Sub(".local/share/Corvantis"); }

    cvtest::TempHome m_home;
    cvtest::XSession m_x;
    std::vector<pid_t> m_pids;
};

TEST_F(AppProcessTest, StartsWithFoldersAndLogThenShutsDownCleanly) {
    pid_t app = Start();
    ASSERT_TRUE(cvtest::WaitUntil([&] { return MainWindows(app).size() == 1; },
                                  std::chrono::milliseconds(15000), cvtest::WhileWaiting::LeaveEventsQueued))
        << "no main window";

    // The empty entry stands for the data folder itself.
    for (const char* sub : {"", "/models", "/logs", "/config", "/conversations", "/cache", "/cache/kvslots"})
        EXPECT_EQ(ModeOf(DataDir() + sub), 0700u) << sub;
    EXPECT_TRUE(cvtest::Exists(m_home.Sub("Corvantis/Shared/Workspace")));
    EXPECT_EQ(ModeOf(m_home.Sub("Corvantis")), 0700u);

    m_x.RequestClose(MainWindows(app)[0].id);
    // The log is read only after the process has ended, so its last line is final.
    EXPECT_EQ(WaitExit(app, 10000), 0);

    std::string log = cvtest::ReadFile(DataDir() + "/logs/corvantis.log");
    EXPECT_NE(log.find("Corvantis: Corvantis log opened: " + DataDir() + "/logs/corvantis.log"),
              std::string::npos);
    EXPECT_NE(log.find("Corvantis: Application started - Model: "), std::string::npos);
    EXPECT_NE(LastLine(log).find("Corvantis: Application shutting down"), std::string::npos) << log;
}

TEST_F(AppProcessTest, SecondLaunchOpensAWindowInTheRunningInstance) {
    pid_t app = Start();
    ASSERT_TRUE(cvtest::WaitUntil([&] { return MainWindows(app).size() == 1; },
                                  std::chrono::milliseconds(15000), cvtest::WhileWaiting::LeaveEventsQueued));
    cvtest::XWindowInfo first = MainWindows(app)[0];

    pid_t second = Start();
    // Any exit status will do here; only a process still running (-1) or already reaped (-2)
    // fails.
    EXPECT_GE(WaitExit(second, 5000), 0) << "second launch did not exit";
    ASSERT_TRUE(cvtest::WaitUntil([&] { return MainWindows(app).size() == 2; },
                                  std::chrono::milliseconds(10000), cvtest::WhileWaiting::LeaveEventsQueued))
        << "no second window";

    cvtest::XWindowInfo added;
    // The new window is found by id, so the test does not depend on the order in which windows are
    // listed.
    for (auto& w : MainWindows(app))
        if (w.id != first.id) added = w;
    // The new window is set off from the first by 48 in both directions: a first window at 100, 80
    // puts it at 148, 128.
    EXPECT_EQ(added.x, first.x + 48);
    EXPECT_EQ(added.y, first.y + 48);
    EXPECT_TRUE(m_x.WindowsOf(second).empty());

    // Closing one window keeps the process; closing the last ends it.
    m_x.RequestClose(added.id);
    ASSERT_TRUE(cvtest::WaitUntil([&] { return MainWindows(app).size() == 1; },
                                  std::chrono::milliseconds(5000), cvtest::WhileWaiting::LeaveEventsQueued));
    // Here -1 is the wanted result: the process is still running 300 ms after one of its two
    // windows closed.
    EXPECT_EQ(WaitExit(app, 300), -1);
    m_x.RequestClose(first.id);
    EXPECT_EQ(WaitExit(app, 10000), 0);
}

TEST_F(AppProcessTest, UnansweredSecondLaunchShowsTheAlreadyRunningBox) {
    // An instance that holds the lock but never listens.
    wxSingleInstanceChecker holder;
    // The name and folder must be the ones the executable uses for its own check, or the second
    // launch would not meet this lock. `holder` keeps it until the end of the test.
    ASSERT_TRUE(holder.Create("Corvantis-" + wxGetUserId(), wxString::FromUTF8(platform::RuntimeDir())));
    // Stops the test if some other process already held the lock.
    ASSERT_FALSE(holder.IsAnotherRunning());

    auto started = Clock::now();
    pid_t second = Start();
    std::vector<cvtest::XWindowInfo> box;
    ASSERT_TRUE(cvtest::WaitUntil(
        [&] {
            box = m_x.WindowsOf(second);
            return !box.empty();
        },
        std::chrono::milliseconds(10000), cvtest::WhileWaiting::LeaveEventsQueued))
        << "no message box";
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    // The box must not come at once: at least 1.8 seconds pass, measured from before the launch,
    // so process start-up is included.
    EXPECT_GE(waited, 1800);
    EXPECT_EQ(box[0].title, "Corvantis");
    // The second instance makes no folders, state or log.
    EXPECT_FALSE(cvtest::Exists(DataDir() + "/logs/corvantis.log"));

    m_x.RequestClose(box[0].id);
    EXPECT_GE(WaitExit(second, 5000), 0);
}

}  // namespace
