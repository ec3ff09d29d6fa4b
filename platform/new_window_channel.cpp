/*
 * Carries a "new window" request from a second launch to the running instance over a Unix socket.
 * Start prepares the folder and socket, then leaves accepting to a thread in Run, which passes
 * each connection to ServeConnection, one at a time. The atomic m_pending joins the two sides: the
 * thread sets it and calls back, and the window side clears it with TakeRequest. A pipe wakes the
 * thread from either of its waits, so Stop can join it before closing what it uses.
 */
#include "platform/new_window_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fs.h"
#include "platform/user.h"

namespace platform {

namespace {

constexpr const char* kSocketName = "newwindow.sock";

bool FillAddress(const std::string& path, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    // The path must fit with its final NUL: sun_path has 108 bytes on Linux, so 107 characters
    // pass and 108 are refused rather than cut short.
    if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string ResolveFolder(const std::string& folder) {
    return folder.empty() ? NewWindowChannelFolder() : folder;
}

void CloseIfOpen(int* fd) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
}

}  // namespace

std::string NewWindowChannelFolder() {
    std::string runtime = RuntimeDir();
    if (runtime.empty()) return std::string();
    return runtime + "/corvantis";
}

// The kernel records these credentials when the connection is made; the peer does not send them,
// so it cannot claim another uid.
bool PeerHasUid(int fd, uid_t uid) {
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    return cred.uid == uid;
}

// Every negative timeout becomes -1, the value with which poll waits without limit.
NewWindowListener::NewWindowListener(std::string folder, int requestByteTimeoutMs)
    : m_folder(std::move(folder)),
      m_requestByteTimeoutMs(requestByteTimeoutMs < 0 ? -1 : requestByteTimeoutMs) {}

NewWindowListener::~NewWindowListener() {
    Stop();
}

bool NewWindowListener::Start(std::function<void()> onRequest, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        CloseIfOpen(&m_listenFd);
        CloseIfOpen(&m_wakeRead);
        CloseIfOpen(&m_wakeWrite);
        return false;
    };
    if (m_thread.joinable()) return fail("The new-window listener is already running.");
    std::string folder = ResolveFolder(m_folder);
    if (folder.empty()) return fail("There is no private runtime folder for the new-window channel.");
    std::string why;
    if (!EnsurePrivateDirectory(folder, &why)) return fail(why);
    m_socketPath = folder + "/" + kSocketName;
    sockaddr_un addr;
    if (!FillAddress(m_socketPath, &addr))
        return fail("The new-window socket path is too long: " + m_socketPath);

    // A socket left by an instance that did not shut down. Only one instance
    // runs at a time (the instance lock), so anything here is stale.
    struct stat st;
    // bind fails on an existing name, so the old socket has to go first. A folder in its place is
    // left alone, and bind then reports the error.
    if (::lstat(m_socketPath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(m_socketPath.c_str());

    // Non-blocking, so that a client that vanishes between poll and accept4 cannot leave the
    // thread stuck in accept4, where the wake pipe would go unnoticed.
    m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listenFd < 0)
        return fail("Could not create the new-window socket: " + std::string(std::strerror(errno)));
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail("Could not bind the new-window socket " + m_socketPath + ": " + std::strerror(errno));
    ::chmod(m_socketPath.c_str(), 0600);
    if (::listen(m_listenFd, 16) != 0) {
        // Saved because unlink may overwrite errno. From bind onwards the socket file exists, so
        // each later failure also removes it.
        int e = errno;
        ::unlink(m_socketPath.c_str());
        return fail("Could not listen on the new-window socket: " + std::string(std::strerror(e)));
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        int e = errno;
        ::unlink(m_socketPath.c_str());
        return fail("Could not create the new-window wake pipe: " + std::string(std::strerror(e)));
    }
    m_wakeRead = pipeFds[0];
    m_wakeWrite = pipeFds[1];
    // The callback and the flag must be in place before the thread starts, since it may use both
    // at once. Clearing the flag drops a request left from an earlier run.
    m_onRequest = std::move(onRequest);
    m_pending.store(false);
    m_thread = std::thread([this] { Run(); });
    return true;
}

void NewWindowListener::Stop() {
    // A thread that ended by itself after a poll error is still joinable, so the cleanup below
    // runs for it too. Calling this from `onRequest` would make the thread join itself.
    if (!m_thread.joinable()) return;
    // The value does not matter: the thread only looks at whether the pipe is readable and never
    // reads it.
    char byte = 'q';
    while (::write(m_wakeWrite, &byte, 1) < 0 && errno == EINTR) {
    }
    // The join comes before the closing, as the thread may still be polling these descriptors or
    // running the callback.
    m_thread.join();
    CloseIfOpen(&m_listenFd);
    CloseIfOpen(&m_wakeRead);
    CloseIfOpen(&m_wakeWrite);
    ::unlink(m_socketPath.c_str());
    m_onRequest = nullptr;
}

// Reads and clears in one step, so a request arriving just afterwards finds nothing pending and
// calls back again.
bool NewWindowListener::TakeRequest() {
    return m_pending.exchange(false);
}

void NewWindowListener::Run() {
    while (true) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
        int rc = ::poll(fds, 2, -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the socket, so a stop wins over a connection that is waiting at the
        // same moment.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) {
            // These states would make poll return at once every time, so the thread ends instead
            // of spinning.
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
            continue;
        }
        int conn = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (conn < 0) continue;
        // Counts before the peer is checked, so refused and silent clients are included.
        ++m_accepted;
        ServeConnection(conn);
        ::close(conn);
    }
}

void NewWindowListener::ServeConnection(int fd) {
    // Only our own user may ask for a window.
    if (!PeerHasUid(fd, ::geteuid())) return;
    // Watching the pipe here as well keeps a silent client from delaying Stop. The wake byte stays
    // unread, so the next poll in Run sees it and ends the thread.
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
    int rc;
    do {
        rc = ::poll(fds, 2, m_requestByteTimeoutMs);
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0 || fds[1].revents || !(fds[0].revents & POLLIN)) return;
    char byte = 0;
    ssize_t n;
    do {
        n = ::read(fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    // A client that closes without sending gives n == 0 and is ignored.
    if (n != 1 || byte != kNewWindowRequestByte) return;
    // Auto-reset event: only the request that finds nothing pending wakes
    // the window side.
    if (!m_pending.exchange(true) && m_onRequest) m_onRequest();
}

// Three requests sent before the window side calls TakeRequest lead to one callback, though each
// sender gets true.
bool SendNewWindowRequest(const std::string& folder) {
    std::string dir = ResolveFolder(folder);
    if (dir.empty()) return false;
    // The folder must be ours and private, so the listener is ours too.
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077))
        return false;
    sockaddr_un addr;
    if (!FillAddress(dir + "/" + kSocketName, &addr)) return false;
    // Non-blocking, so a full queue at the listener makes connect fail at once instead of holding
    // up the second launch.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        char byte = kNewWindowRequestByte;
        ssize_t n;
        do {
            // MSG_NOSIGNAL turns a closed peer into an EPIPE error; otherwise SIGPIPE could end
            // the process.
            n = ::send(fd, &byte, 1, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        // True means the byte was handed over to the socket, not that a window has opened.
        ok = n == 1;
    }
    ::close(fd);
    return ok;
}

}  // namespace platform
