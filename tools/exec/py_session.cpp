/*
 * Starts a Python kernel process, exchanges length-prefixed frames with it over its standard input
 * and output, and takes it down again. StartPySession tries the given interpreters in order and
 * returns the first session whose kernel answers a ping with ok. PySessionAccess::Started must
 * follow a successful spawn and precede the first read, because it records the pid and makes the
 * output pipe non-blocking, which the frame loop relies on. The session owns the child, its folder
 * and the kept standard error text, which a reader callback fills under a mutex while other
 * threads may copy it.
 */
#include "tools/exec/py_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>

#include "platform/pipe_readers.h"
#include "tools/core/system_error_text.h"
#include "tools/exec/child_exit.h"
#include "tools/exec/output_capture.h"
#include "tools/exec/py_kernel_launcher.h"
#include "tools/exec/py_session_files.h"
#include "tools/exec/python_runner.h"

namespace {

// A frame is this mark, the payload's byte count in decimal, a line feed and the payload. The 20
// bytes of the ping request go out as `CVPY1 20`, a line feed and the JSON text.
constexpr char kMagic[] = "CVPY1 ";
// Without the terminating zero: 6 bytes, the blank included.
constexpr size_t kMagicSize = sizeof kMagic - 1;
constexpr size_t kReadPiece = 65536;
// Rounds of stopping newly found descendants before the kill, so none
// forks a process the kill would miss.
constexpr int kFreezeRounds = 8;

// The start time is compared too, since the system may give a pid of an ended process to a new
// one.
bool Contains(const std::vector<platform::ProcessIdentity>& list, const platform::ProcessIdentity& p) {
    return std::any_of(list.begin(), list.end(), [&](const platform::ProcessIdentity& q) {
        return q.pid == p.pid && q.startTime == p.startTime;
    });
}

// The kernel's group and everything below it: stopped first (a stopped
// process forks nothing), listed until no new one turns up, then killed.
void KillKernelTree(pid_t root) {
    platform::KillProcessGroup(root, SIGSTOP);
    std::vector<platform::ProcessIdentity> seen;
    for (int round = 0; round < kFreezeRounds; ++round) {
        bool fresh = false;
        for (const platform::ProcessIdentity& p : platform::ListDescendants(root)) {
            if (Contains(seen, p)) continue;
            platform::SignalProcess(p.pid, SIGSTOP);
            seen.push_back(p);
            fresh = true;
        }
        if (!fresh) break;
    }
    // The group signal misses descendants that moved to another group, so the collected ones are
    // signalled one by one as well. SIGKILL also ends a stopped process, so nothing has to be
    // continued first.
    platform::KillProcessGroup(root, SIGKILL);
    for (const platform::ProcessIdentity& p : seen)
        if (platform::ProcessAlive(p)) platform::SignalProcess(p.pid, SIGKILL);
}

std::string PingRequest() {
    return "{\"id\":0,\"op\":\"ping\"}";
}

}  // namespace

// What the start, the reader and the writer reach inside a session.
struct PySessionAccess {
    // The child object exists before anything is spawned, because the destructor uses m_child
    // without a null check, also for a session dropped after a failed spawn.
    static std::shared_ptr<PySession> Make() {
        std::shared_ptr<PySession> s(new PySession());
        s->m_child = std::make_unique<platform::ChildProcess>();
        return s;
    }
    static platform::ChildProcess& Child(PySession& s) { return *s.m_child; }
    static void Set(PySession& s, std::string folder, std::string interpreter, std::string key) {
        s.m_folder = std::move(folder);
        s.m_interpreter = std::move(interpreter);
        s.m_key = std::move(key);
    }
    static void Started(PySession& s) {
        s.m_pid = s.m_child->Pid();
        s.m_watch = platform::ExitWatch(*s.m_child);
        s.m_lastUse.store(MonotonicSeconds());
        // The reader polls; a read past what waits must not block.
        const int fd = s.m_child->StdoutFd();
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        // A plain pointer, not a shared one: a shared one held by the session's own reader would
        // keep the session alive for good. The destructor stops and drops the reader before the
        // members it uses go away.
        PySession* self = &s;
        s.m_drain = std::make_unique<platform::PipeReaders>(
            -1, s.m_child->StderrFd(), 0, [self](const char* data, size_t size) {
                std::lock_guard<std::mutex> lock(self->m_stderrMutex);
                // Keeps the beginning of the output. Once the limit is reached, room is 0 and
                // later bytes are read but dropped, so the kernel does not block on a full pipe.
                // The min keeps the unsigned subtraction from wrapping.
                const size_t room = kPyStderrKeepBytes - std::min(kPyStderrKeepBytes, self->m_stderr.size());
                self->m_stderr.append(data, std::min(room, size));
            });
    }
    // After a failed handshake: the kernel killed and its standard error
    // read to the end, so the row's line shows what it said.
    static void Settle(PySession& s) {
        s.Kill();
        if (s.m_child->Started()) s.m_child->Wait(kPyCloseWaitMs);
        // The wait has a limit because a process that escaped the kill could hold the write end
        // open, and the end of the stream would then not come.
        if (s.m_drain)
            s.m_drain->WaitUntil(platform::PipeReaders::Clock::now() +
                                 std::chrono::milliseconds(kPyCloseWaitMs));
    }
    static void SetPythonVersion(PySession& s, std::string version) {
        s.m_pythonVersion = std::move(version);
    }
};

// The order matters: the kernel is killed before the wait, the reader stops before the pipe it
// reads is closed, and the folder is deleted last, when the kernel should no longer be using it.
PySession::~PySession() {
    Kill();
    m_child->CloseStdin();
    const bool reaped = m_child->Started() && m_child->Wait(kPyCloseWaitMs);
    if (m_drain) m_drain->Stop();
    m_drain.reset();
    m_watch.Reset();
    m_child->CloseStdout();
    m_child->CloseStderr();
    // One that did not go in time is killed again and reaped elsewhere.
    if (m_child->Started() && !reaped) TakeShellExitCode(m_child, true);
    m_child.reset();
    DeleteSessionFiles(m_folder);
}

bool PySession::Kill() {
    // The exchange lets exactly one caller do the kill. True means this call was the first, not
    // that a process was hit: a session that never got a pid returns true as well.
    if (m_killed.exchange(true)) return false;
    // Only the destructor reaps, so while anyone holds the session the pid
    // and its group are still the kernel's.
    if (m_pid > 1 && m_child && !m_child->Reaped()) KillKernelTree(m_pid);
    return true;
}

// A session without a pid counts as exited. exitCode is written only when the watch reports an
// end, so the caller's value survives in the other cases.
bool PySession::HasExited(int* exitCode) const {
    if (m_pid <= 0) return true;
    int code = -1;
    if (!m_watch.Ended(&code)) return false;
    if (exitCode) *exitCode = code;
    return true;
}

std::string PySession::CopyStderr() const {
    std::string copy;
    {
        std::lock_guard<std::mutex> lock(m_stderrMutex);
        copy = m_stderr;
    }
    // Cleaned after the lock is released, so the reader is not held up. The size limit may have
    // cut a character in half, which is one way invalid UTF-8 gets in here.
    return ReplaceInvalidUtf8(copy);
}

// Returns 1 for a complete header, 0 when more bytes are needed and -1 for a stream that does not
// follow the protocol. The two lengths are set only with 1: `CVPY1 20` and a line feed give
// headerLength 9 and payloadLength 20.
int ParseFrameHeader(const std::string& buffer, size_t& headerLength, size_t& payloadLength,
                     std::string& error) {
    const size_t lf = buffer.find('\n');
    if (lf == std::string::npos) {
        // Without this limit, output that never contains a line feed would be collected as a
        // header still to come.
        if (buffer.size() > kPyFrameNoHeaderLimit) {
            error = "protocol desync: no frame header in first 64 bytes";
            return -1;
        }
        return 0;
    }
    // The mark holds no line feed, so a match also proves that lf is at least kMagicSize and the
    // subtraction below cannot wrap. A line shorter than the mark compares as different.
    if (lf > kPyFrameHeaderLineMax || buffer.compare(0, kMagicSize, kMagic) != 0) {
        error = "protocol desync: bad frame header";
        return -1;
    }
    const std::string text = buffer.substr(kMagicSize, lf - kMagicSize);
    size_t value = 0;
    bool ok = !text.empty();
    for (const char c : text) {
        if (c < '0' || c > '9') {
            ok = false;
            break;
        }
        value = value * 10 + static_cast<size_t>(c - '0');
        // Checked after each digit, so value is within the limit before the next multiplication
        // and a long row of digits cannot overflow it. A length of 0 is valid and gives an empty
        // payload.
        if (value > kPyFrameMaxPayload) {
            ok = false;
            break;
        }
    }
    if (!ok) {
        error = "protocol desync: bad frame length '" + text + "'";
        return -1;
    }
    headerLength = lf + 1;
    payloadLength = value;
    return 1;
}

bool WriteFrame(PySession& session, const std::string& payload, std::string& error) {
    std::string frame;
    frame.reserve(payload.size() + 24);
    frame += kMagic;
    frame += std::to_string(payload.size());
    frame += '\n';
    frame += payload;
    // Cleared so that an old errno is not reported as this failure's cause; a write that fails
    // without setting one is reported as EBADF.
    errno = 0;
    if (PySessionAccess::Child(session).WriteStdin(frame.data(), frame.size())) return true;
    error = SystemErrorSentence("write(frame) failed", errno != 0 ? errno : EBADF);
    return false;
}

// deadline is a point on the MonotonicSeconds clock, not a duration. The callbacks refer to this
// call's locals, so the source must not be kept beyond it.
int ReadFrame(PySession& session, const std::atomic<bool>* cancel, double deadline, std::string& payload,
              std::string& error) {
    const std::string outLog = session.Folder() + "/" + kKernelOutLogName;
    const std::string errLog = session.Folder() + "/" + kKernelErrLogName;
    PyFrameSource source;
    source.fd = PySessionAccess::Child(session).StdoutFd();
    source.exited = [&session] { return session.HasExited(); };
    source.idle = [&] { session.AddTrimmed(TrimCaptureFile(outLog), TrimCaptureFile(errLog)); };
    return ReadFrameFrom(source, cancel, deadline, payload, error);
}

// Each round reads what waits, then checks for a complete frame, cancel, the deadline, the end of
// the stream and the kernel's exit, in that order, before it polls. A frame that has fully arrived
// is therefore returned even when cancel is set or the deadline has passed. Cancel and deadline
// leave error untouched, and payload is written only with kPyFrameRead.
int ReadFrameFrom(const PyFrameSource& source, const std::atomic<bool>* cancel, double deadline,
                  std::string& payload, std::string& error) {
    const int fd = source.fd;
    auto idle = [&] {
        if (source.idle) source.idle();
    };
    if (fd < 0) {
        error = SystemErrorSentence("read(frame) failed", EBADF);
        return kPyFramePipeError;
    }
    std::string buffer;
    bool haveHeader = false;
    size_t headerLength = 0;
    size_t payloadLength = 0;
    bool ended = false;  // end of file: nothing more can come
    std::unique_ptr<char[]> piece(new char[kReadPiece]);
    double lastTrim = -1;
    for (;;) {
        // Everything that waits now, but never past the frame.
        while (!ended) {
            // Once the header is known, only the missing bytes are asked for: with a header of 13
            // bytes, a payload of 100000 and 65536 bytes in the buffer, 34477 remain.
            const size_t want =
                haveHeader ? std::min(kReadPiece, headerLength + payloadLength - buffer.size()) : kReadPiece;
            // The frame is complete. Reading 0 bytes would return 0 and be mistaken for the end of
            // the stream.
            if (want == 0) break;
            const ssize_t got = ::read(fd, piece.get(), want);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (got < 0) {
                error = SystemErrorSentence("read(frame) failed", errno);
                return kPyFramePipeError;
            }
            if (got == 0) {
                // Only noted here, because the buffer may already hold the whole frame, which is
                // checked first.
                ended = true;
                break;
            }
            buffer.append(piece.get(), static_cast<size_t>(got));
            if (!haveHeader) {
                const int header = ParseFrameHeader(buffer, headerLength, payloadLength, error);
                if (header < 0) return kPyFrameDesync;
                if (header > 0) {
                    haveHeader = true;
                    // Bytes beyond the payload belong to no request.
                    if (buffer.size() > headerLength + payloadLength)
                        buffer.resize(headerLength + payloadLength);
                    buffer.reserve(headerLength + payloadLength);
                }
            }
        }
        if (haveHeader && buffer.size() >= headerLength + payloadLength) {
            payload.assign(buffer, headerLength, payloadLength);
            // Also called here, since a frame that was already waiting returns before the timed
            // call further down.
            idle();
            return kPyFrameRead;
        }
        if (cancel && cancel->load()) return kPyFrameCancelled;
        const double now = MonotonicSeconds();
        if (now >= deadline) return kPyFrameDeadline;
        if (ended) {
            error = "kernel process exited mid-request";
            return kPyFramePipeError;
        }
        if (source.exited && source.exited()) {
            // A process it left behind may still hold the pipe open: what
            // waits in it is read first.
            int waiting = 0;
            // The kernel may have written its last bytes between the read above and the exit
            // check, so waiting data sends the loop round again instead of failing the request.
            if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) continue;
            error = "kernel process exited mid-request";
            return kPyFramePipeError;
        }
        // The first round calls the hook at once. After that the clock limits it, because many
        // small pieces can wake the poll far more often than once per slice.
        if (lastTrim < 0 || now - lastTrim >= kPyFramePollMs / 1000.0) {
            idle();
            lastTrim = now;
        }
        const double left = (deadline - now) * 1000.0;
        // Rounded up, so 0.4 ms left waits 1 ms instead of spinning with a wait of 0. The slice
        // limit bounds how long a cancel or an exit goes unnoticed.
        const int wait = static_cast<int>(std::min<double>(kPyFramePollMs, std::ceil(std::max(left, 0.0))));
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, wait);
        // An interrupted poll just starts another round. The returned events are not looked at,
        // because the next read tells data, end of stream and failure apart.
        if (ready < 0 && errno != EINTR) {
            error = SystemErrorSentence("poll(frame) failed", errno);
            return kPyFramePipeError;
        }
    }
}

// A failure tied to one interpreter becomes a line in log and the next one is tried. A cancel, or
// a folder or script that cannot be made, ends the whole start with null.
std::shared_ptr<PySession> StartPySession(const PySessionStart& start, std::string& error) {
    if (!start.launcher) {
        error = "There is no launcher for the Python session.";
        return nullptr;
    }
    std::string log;
    for (const PythonProgram& program : start.programs) {
        if (start.cancel && start.cancel->load()) {
            error = "cancelled before the session could start";
            return nullptr;
        }
        const std::string folder = CreateSessionTempDir(error);
        if (folder.empty()) return nullptr;
        const std::string script = folder + "/" + kKernelScriptName;
        if (!WriteKernelScript(script, error)) {
            // Deleted by hand because no session owns the folder yet; from Set onwards the
            // session's destructor does it.
            DeleteSessionFiles(folder);
            return nullptr;
        }
        std::shared_ptr<PySession> session = PySessionAccess::Make();
        PySessionAccess::Set(*session, folder, ShownInterpreter(program.program), start.key);

        const PythonCommand command = FindPythonInterpreter({program}, script, {folder}).front();
        platform::SpawnOptions options;
        options.argv = PythonCommandArgv(command);
        options.workingDir = start.workspace;
        options.stdinMode = platform::ChildStdio::Pipe;
        options.stdoutMode = platform::ChildStdio::Pipe;
        options.stderrMode = platform::ChildStdio::Pipe;
        options.memoryLimitBytes = start.memoryLimitBytes;
        options.stdinPipeSize = kPyStdinPipeSize;
        options.killWithParent = true;
        // Spawned on the launcher's thread, owned and reaped by the session.
        platform::ChildProcess& child = PySessionAccess::Child(*session);
        std::string spawnError;
        if (!start.launcher->Spawn(child, options, &spawnError)) {
            const int err = child.SpawnErrno() != 0 ? child.SpawnErrno() : ENOENT;
            log += program.label + ": could not start " + program.program + " (" + DescribeSystemError(err) +
                   ")\n";
            continue;  // the session's end deletes its folder
        }
        PySessionAccess::Started(*session);

        std::string text;
        std::string payload;
        std::string readError;
        int code = -1;
        if (!WriteFrame(*session, PingRequest(), text)) {
            code = -1;
        } else {
            // The read error goes to a string of its own, so a failed handshake ends up in this
            // interpreter's log line and not in the caller's error.
            code = ReadFrame(*session, start.cancel, MonotonicSeconds() + kPyHandshakeSeconds, payload,
                             readError);
            if (code == kPyFrameCancelled) {
                error = "cancelled during session startup";
                return nullptr;
            }
            if (code == kPyFrameRead) {
                try {
                    Poco::JSON::Parser parser;
                    const Poco::Dynamic::Var parsed = parser.parse(payload);
                    const Poco::JSON::Object::Ptr reply = parsed.extract<Poco::JSON::Object::Ptr>();
                    // A missing key gives an empty Var, which is not a boolean, so the reply is
                    // rejected without an exception; `"ok":1` is rejected too.
                    const Poco::Dynamic::Var ok = reply->get("ok");
                    if (ok.isBoolean() && ok.extract<bool>()) {
                        const Poco::Dynamic::Var python = reply->get("python");
                        PySessionAccess::SetPythonVersion(*session,
                                                          python.isString() ? python.toString() : "");
                        return session;
                    }
                    text = "handshake ping was rejected by the kernel";
                } catch (const Poco::Exception& e) {
                    text = "handshake parse error: " + e.displayText();
                } catch (const std::exception& e) {
                    text = std::string("handshake parse error: ") + e.what();
                }
            } else if (code == kPyFrameDeadline) {
                text = "handshake timed out";
            } else {
                text = readError.empty() ? "handshake failed" : readError;
            }
        }
        PySessionAccess::Settle(*session);
        log += program.label + ": " + text;
        // Copied only after Settle, or the last words of a dying kernel could still be in the
        // pipe.
        const std::string said = session->CopyStderr();
        if (!said.empty()) log += " | stderr: " + said;
        log += "\n";
    }
    // An empty program list ends here as well, with nothing after the first sentence.
    error = "Could not start a Python session. Tried py -3, python, and python3.\n" + log;
    return nullptr;
}
