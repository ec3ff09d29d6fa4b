/*
 * Exercises a Unix socket over which a process asks a running instance for a new window.
 * SendNewWindowRequest connects and sends one byte; the listener's thread accepts the client,
 * checks the byte, marks a request as pending and calls onRequest; the owner collects it with
 * TakeRequest. Requests that arrive while one is pending merge into it without another callback.
 * Since the callback runs on the listener's thread, the tests wait on RequestCounter, or read
 * until the listener hangs up, before they rely on a count.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "platform/new_window_channel.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace {

using namespace std::chrono_literals;

// Counts onRequest calls (made on the listener thread).
class RequestCounter {
public:
    // The callback keeps a pointer to this counter, so the counter must outlive the listener. In
    // the fixture it does: the counter is a member, while each listener is local to a test body
    // and goes first.
    std::function<void()> Callback() {
        return [this] {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_count;
            m_cv.notify_all();
        };
    }
    // Waits for the total since construction, not for new calls, so a second request needs
    // WaitFor(2). The condition is tested before sleeping, so a call that came earlier is not
    // missed.
    bool WaitFor(int count, std::chrono::milliseconds limit = 5s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] { return m_count >= count; });
    }
    int Count() {
        // The lock is needed because m_count is changed on the listener's thread.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_count = 0;
};

// A raw client that can misbehave.
int ConnectRaw(const std::string& socketPath) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr starts zeroed and at most all but one byte is copied, so the path always ends in a zero
    // byte.
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends the request byte and waits until the listener hangs up, so the
// request has been handled when this returns.
bool SendAndWaitServed(const std::string& socketPath, char byte = platform::kNewWindowRequestByte) {
    int fd = ConnectRaw(socketPath);
    if (fd < 0) return false;
    // If the listener has already closed its end, MSG_NOSIGNAL makes send fail with an error
    // instead of raising SIGPIPE, which would end the test program.
    bool ok = ::send(fd, &byte, 1, MSG_NOSIGNAL) == 1;
    char sink;
    while (::read(fd, &sink, 1) > 0) {
    }
    ::close(fd);
    return ok;
}

mode_t ModeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

class NewWindowChannelTest : public ::testing::Test {
protected:
    cvtest::TempDir m_dir;
    // Built from m_dir, so it must be declared after it. This is just a name: the folder does not
    // exist until a listener or a test makes it.
    std::string m_folder = m_dir.Sub("corvantis");
    RequestCounter m_counter;
};

TEST_F(NewWindowChannelTest, RequestReachesListenerAndIsTakenOnce) {
    platform::NewWindowListener listener(m_folder);
    std::string error;
    ASSERT_TRUE(listener.Start(m_counter.Callback(), &error)) << error;
    // Start made the folder itself, open to its user alone, and the socket in it likewise.
    EXPECT_EQ(ModeOf(m_folder), 0700u);
    EXPECT_EQ(listener.SocketPath(), m_folder + "/newwindow.sock");
    EXPECT_EQ(ModeOf(listener.SocketPath()), 0600u);
    EXPECT_FALSE(listener.TakeRequest());

    ASSERT_TRUE(platform::SendNewWindowRequest(m_folder));
    ASSERT_TRUE(m_counter.WaitFor(1));
    EXPECT_TRUE(listener.TakeRequest());
    // Taking a request clears it, so one request opens one window.
    EXPECT_FALSE(listener.TakeRequest());

    ASSERT_TRUE(platform::SendNewWindowRequest(m_folder));
    ASSERT_TRUE(m_counter.WaitFor(2));
    EXPECT_TRUE(listener.TakeRequest());
}

TEST_F(NewWindowChannelTest, RequestsWhilePendingMergeIntoOne) {
    platform::NewWindowListener listener(m_folder);
    ASSERT_TRUE(listener.Start(m_counter.Callback()));
    // Each request has been handled before the next is sent. The count of 1 below therefore shows
    // merging, and not requests still on their way.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(SendAndWaitServed(listener.SocketPath()));
    EXPECT_EQ(m_counter.Count(), 1);
    EXPECT_TRUE(listener.TakeRequest());
    // Nothing is pending after TakeRequest, so this request calls back again and the count goes
    // from 1 to 2.
    ASSERT_TRUE(SendAndWaitServed(listener.SocketPath()));
    EXPECT_EQ(m_counter.Count(), 2);
    EXPECT_TRUE(listener.TakeRequest());
    EXPECT_FALSE(listener.TakeRequest());
}

TEST_F(NewWindowChannelTest, OnlyTheRequestByteCounts) {
    platform::NewWindowListener listener(m_folder);
    ASSERT_TRUE(listener.Start(m_counter.Callback()));
    ASSERT_TRUE(SendAndWaitServed(listener.SocketPath(), 'X'));
    // Connects and closes without a byte, so the listener sees the end of the stream where the
    // request should be.
    int silent = ConnectRaw(listener.SocketPath());
    ASSERT_GE(silent, 0);
    ::close(silent);
    ASSERT_TRUE(SendAndWaitServed(listener.SocketPath(), 'n'));
    // The wrong bytes were served before this line, so a callback for either of them would already
    // have been counted.
    EXPECT_EQ(m_counter.Count(), 0);
    EXPECT_FALSE(listener.TakeRequest());
    // After the clients it turned away, the listener still serves a proper request.
    ASSERT_TRUE(platform::SendNewWindowRequest(m_folder));
    ASSERT_TRUE(m_counter.WaitFor(1));
    EXPECT_TRUE(listener.TakeRequest());
}

// A client that connects and then says nothing holds the listener in its
// wait for the request byte. With no limit on that wait, Stop can only
// return by waking it.
TEST_F(NewWindowChannelTest, StopWakesTheWaitOnASilentClient) {
    platform::NewWindowListener listener(m_folder, /*requestByteTimeoutMs=*/-1);
    ASSERT_TRUE(listener.Start(m_counter.Callback()));
    int silent = ConnectRaw(listener.SocketPath());
    ASSERT_GE(silent, 0);
    // Accepted reaching 1 shows that the client has left the connection queue. Stop called any
    // earlier could find the listener still waiting for a connection, and the wait for the byte
    // would go untested.
    ASSERT_TRUE(cvtest::WaitUntil([&] { return listener.Accepted() == 1; }, cvtest::kDefaultWait,
                                  cvtest::WhileWaiting::LeaveEventsQueued));
    // A thread cannot be joined with a time limit, so the end of Stop is passed on through a
    // future, which can be waited for with one.
    std::promise<void> stopped;
    std::future<void> done = stopped.get_future();
    std::thread stopper([&] {
        listener.Stop();
        stopped.set_value();
    });
    // Only a listener that never wakes misses this; closing the client then
    // ends its wait, so the test still finishes.
    const bool joined = done.wait_for(60s) == std::future_status::ready;
    ::close(silent);
    stopper.join();
    EXPECT_TRUE(joined) << "Stop did not wake the wait for the request byte";
    EXPECT_FALSE(listener.IsRunning());
    // Stop removes the socket file as well, so the next request fails to connect.
    EXPECT_FALSE(cvtest::Exists(m_folder + "/newwindow.sock"));
    EXPECT_FALSE(platform::SendNewWindowRequest(m_folder));
    listener.Stop();  // idempotent
    EXPECT_EQ(m_counter.Count(), 0);

    // It can start again after a stop.
    ASSERT_TRUE(listener.Start(m_counter.Callback()));
    EXPECT_TRUE(platform::SendNewWindowRequest(m_folder));
    EXPECT_TRUE(m_counter.WaitFor(1));
}

// A silent client is dropped once its time is up, and the next request is served.
TEST_F(NewWindowChannelTest, SilentClientIsDroppedAfterItsTime) {
    platform::NewWindowListener listener(m_folder, /*requestByteTimeoutMs=*/1);
    ASSERT_TRUE(listener.Start(m_counter.Callback()));
    int silent = ConnectRaw(listener.SocketPath());
    ASSERT_GE(silent, 0);
    // The listener hangs up on it: the read sees the end.
    char sink;
    // 0 is the end of the stream: the listener closed the connection, since this side has sent
    // nothing and is still open.
    EXPECT_EQ(::read(silent, &sink, 1), 0);
    ::close(silent);
    ASSERT_TRUE(SendAndWaitServed(listener.SocketPath()));
    EXPECT_EQ(m_counter.Count(), 1);
    // Accepted counts connections and not requests: the silent client and the served one make 2,
    // while onRequest ran once.
    EXPECT_EQ(listener.Accepted(), 2);
}

TEST_F(NewWindowChannelTest, SendWithoutListenerFails) {
    EXPECT_FALSE(platform::SendNewWindowRequest(m_folder));  // no folder
    // The folder gets the mode Start would give it, so the missing socket is all that is left to
    // make the request fail.
    cvtest::MakeDirs(m_folder);
    ::chmod(m_folder.c_str(), 0700);
    EXPECT_FALSE(platform::SendNewWindowRequest(m_folder));  // no socket
    {
        platform::NewWindowListener listener(m_folder);
        ASSERT_TRUE(listener.Start(m_counter.Callback()));
    }  // the destructor stops and removes the socket
    EXPECT_FALSE(platform::SendNewWindowRequest(m_folder));
}

TEST_F(NewWindowChannelTest, StaleSocketIsReplaced) {
    cvtest::MakeDirs(m_folder);
    ::chmod(m_folder.c_str(), 0700);
    // A socket file left by a crashed instance: bound, never unlinked.
    std::string path = m_folder + "/newwindow.sock";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    // The file is there but nobody listens on it, so the request must fail, just as it does
    // without a file.
    EXPECT_FALSE(platform::SendNewWindowRequest(m_folder));

    platform::NewWindowListener listener(m_folder);
    std::string error;
    // bind refuses a path that already exists, so Start has to clear the old file away first.
    ASSERT_TRUE(listener.Start(m_counter.Callback(), &error)) << error;
    EXPECT_TRUE(platform::SendNewWindowRequest(m_folder));
    EXPECT_TRUE(m_counter.WaitFor(1));
}

TEST_F(NewWindowChannelTest, RefusesAFolderThatIsNotPrivate) {
    cvtest::MakeDirs(m_dir.Sub("real"));
    // The link leads to a real folder of the same user, so Start refuses it for being a link.
    ASSERT_EQ(::symlink(m_dir.Sub("real").c_str(), m_folder.c_str()), 0);
    platform::NewWindowListener listener(m_folder);
    std::string error;
    EXPECT_FALSE(listener.Start(m_counter.Callback(), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(listener.IsRunning());
}

TEST_F(NewWindowChannelTest, DefaultFolderIsInTheRuntimeFolder) {
    cvtest::TempHome home;
    EXPECT_EQ(platform::NewWindowChannelFolder(), home.Sub("run/corvantis"));
    // A listener and a request without a folder argument must both settle on
    // NewWindowChannelFolder, or they would not meet.
    platform::NewWindowListener listener;
    ASSERT_TRUE(listener.Start(m_counter.Callback()));
    EXPECT_EQ(listener.SocketPath(), home.Sub("run/corvantis/newwindow.sock"));
    EXPECT_TRUE(platform::SendNewWindowRequest());
    EXPECT_TRUE(m_counter.WaitFor(1));
    listener.Stop();
}

TEST(NewWindowPeerTest, PeerUidCheck) {
    int pair[2];
    // Both ends of the pair were made by this process, so the peer's user id is its own effective
    // one, and that id plus 1 must not match.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_TRUE(platform::PeerHasUid(pair[0], ::geteuid()));
    EXPECT_FALSE(platform::PeerHasUid(pair[0], ::geteuid() + 1));
    ::close(pair[0]);
    ::close(pair[1]);
    // A pipe has no peer whose user could be asked for. The answer must then be no, even for the
    // right user id.
    int notSocket[2];
    ASSERT_EQ(::pipe(notSocket), 0);
    EXPECT_FALSE(platform::PeerHasUid(notSocket[0], ::geteuid()));
    ::close(notSocket[0]);
    ::close(notSocket[1]);
}

TEST_F(NewWindowChannelTest, AnotherUserCannotAskForAWindow) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    platform::NewWindowListener listener(m_folder);
    ASSERT_TRUE(listener.Start(m_counter.Callback()));
    // Open the way for the other user on purpose; only the peer check remains.
    ::chmod(m_dir.Path().c_str(), 0755);
    ::chmod(m_folder.c_str(), 0755);
    ::chmod(listener.SocketPath().c_str(), 0666);
    // The address is made before the fork, so the child only has system calls to make. The
    // listener's thread is not copied into the child, and a lock it held at that moment, such as
    // the allocator's, would stay locked there.
    std::string path = listener.SocketPath();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    pid_t pid = ::fork();
    if (pid == 0) {
        // The group goes first, because without root the process could no longer change it. _exit
        // ends the child without running destructors, which would remove the folder the parent
        // still uses; the codes 2 and 3 tell which step failed.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
        char byte = platform::kNewWindowRequestByte;
        ::send(fd, &byte, 1, MSG_NOSIGNAL);  // the listener may already have hung up
        char sink;
        // Reads until the listener hangs up, so once the child has exited with 0 its connection
        // has been dealt with and the count can be checked.
        while (::read(fd, &sink, 1) > 0) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The listener has hung up on the stranger without a request.
    EXPECT_EQ(m_counter.Count(), 0);
    EXPECT_FALSE(listener.TakeRequest());
    // The same socket still serves its own user, so it was the sender that was refused and not the
    // listener that had stopped.
    ASSERT_TRUE(SendAndWaitServed(path));
    EXPECT_EQ(m_counter.Count(), 1);
    EXPECT_TRUE(listener.TakeRequest());
}

}  // namespace
