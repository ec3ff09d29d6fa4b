#pragma once

// One persistent Python session: a kernel process running cv_kernel.py in a
// private session folder, spoken to over its standard input and output in
// frames of "CVPY1 " + the payload length in decimal + LF + a JSON payload.
// One request is outstanding at a time and each gets one reply. A frame that
// breaks the rules is reported, never resynchronised: the owner then drops
// the session.
//
// The kernel leads its own process group, with three pipes (all our ends
// close-on-exec, every other descriptor closed in the child), a 2 GiB data
// limit and the parent-death signal tied to the launcher's thread. Its
// standard error is drained on a thread of its own (platform::PipeReaders)
// that keeps the first 65536 bytes and reads on, so a flood never blocks it.
// Releasing a session kills the group and every descendant still found,
// also one that left with setsid while its parent lived. Out of reach: a
// descendant whose parent chain ended before the release (reparented to
// init), and the descendants of a kernel the system killed with the
// application.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/startup_tables.h"
#include "platform/process.h"

namespace platform {
class PipeReaders;
}
class PyKernelLauncher;

inline constexpr size_t kPyFrameMaxPayload = 33554432;
// The line feed stands at most this many bytes after the frame's start.
inline constexpr size_t kPyFrameHeaderLineMax = 32;
// More bytes than this without any line feed: out of step.
inline constexpr size_t kPyFrameNoHeaderLimit = 64;
inline constexpr int kPyFramePollMs = 50;
inline constexpr size_t kPyStderrKeepBytes = 65536;
inline constexpr unsigned long long kPySessionMemoryLimit = 2147483648ULL;
inline constexpr int kPyStdinPipeSize = 4194304;
inline constexpr double kPyHandshakeSeconds = 10.0;
inline constexpr int kPyCloseWaitMs = 2000;

// ReadFrame's results.
enum PyFrameResult : int {
    kPyFrameRead = 0,
    kPyFrameDeadline = 1,
    kPyFrameCancelled = 2,
    kPyFramePipeError = 3,  // a failed pipe call, or the kernel ended first
    kPyFrameDesync = 4,
};

class PySession {
public:
    // Kills the kernel (once), closes its input, waits up to 2000 ms for it,
    // wakes and joins the drain, closes the pipes and deletes the folder. A
    // kernel that outlives the wait is reaped by a thread of its own.
    ~PySession();
    PySession(const PySession&) = delete;
    PySession& operator=(const PySession&) = delete;

    // Kills the kernel's group and every descendant still found. Only the
    // first call acts; true for that one.
    bool Kill();
    bool Killed() const { return m_killed.load(); }
    // True when there is no process or it has ended; then `exitCode` (when
    // given and there was a process) gets its status, 128 + a signal, or -1.
    bool HasExited(int* exitCode = nullptr) const;
    // What the kernel wrote to its standard error so far (at most 65536
    // bytes), ReplaceInvalidUtf8'd.
    std::string CopyStderr() const;

    pid_t Pid() const { return m_pid; }
    const std::string& Folder() const { return m_folder; }
    const std::string& Interpreter() const { return m_interpreter; }
    const std::string& PythonVersion() const { return m_pythonVersion; }
    const std::string& Key() const { return m_key; }
    // The id for the next exec request: 1, 2, ... (the handshake is 0).
    // Only the one worker of a session calls it.
    uint32_t TakeRequestId() { return m_nextRequestId++; }
    uint32_t ExecCount() const { return m_execCount.load(); }
    void CountExec() { m_execCount.fetch_add(1); }
    double LastUse() const { return m_lastUse.load(); }
    void SetLastUse(double seconds) { m_lastUse.store(seconds); }
    // Bytes cut from the capture files (standard output, standard error)
    // since the running exec began; the kernel empties them at its start.
    void AddTrimmed(uint64_t outBytes, uint64_t errBytes) {
        m_trimmedOut.fetch_add(outBytes);
        m_trimmedErr.fetch_add(errBytes);
    }
    void ResetTrimmed() {
        m_trimmedOut.store(0);
        m_trimmedErr.store(0);
    }
    uint64_t TrimmedOut() const { return m_trimmedOut.load(); }
    uint64_t TrimmedErr() const { return m_trimmedErr.load(); }

private:
    PySession() = default;
    friend struct PySessionAccess;

    std::unique_ptr<platform::ChildProcess> m_child;
    platform::ExitWatch m_watch;
    pid_t m_pid = 0;
    std::unique_ptr<platform::PipeReaders> m_drain;
    std::string m_stderr;  // under m_stderrMutex
    mutable std::mutex m_stderrMutex;
    std::string m_folder;
    std::string m_interpreter;
    std::string m_pythonVersion;
    std::string m_key;
    uint32_t m_nextRequestId = 1;
    std::atomic<uint32_t> m_execCount{0};
    std::atomic<double> m_lastUse{0};
    std::atomic<bool> m_killed{false};
    std::atomic<uint64_t> m_trimmedOut{0};
    std::atomic<uint64_t> m_trimmedErr{0};
};

struct PySessionStart {
    std::string workspace;  // the kernel's working folder; empty: ours
    std::string key;        // NormalizeSessionKey of it
    // The rows tried in order (ChoosePythonPrograms): label and program.
    std::vector<PythonProgram> programs;
    const std::atomic<bool>* cancel = nullptr;  // may be null
    PyKernelLauncher* launcher = nullptr;       // the owner's; required
    // The kernel's data limit (RLIMIT_DATA), none at 0: a stand-in built
    // with a sanitizer reserves shadow memory beyond any such limit.
    unsigned long long memoryLimitBytes = kPySessionMemoryLimit;
};

// Starts a kernel for each row in turn until one passes the handshake (a
// ping answered with "ok" true within 10 s); only a row that cannot start
// or fails the handshake moves on. Null with one sentence in `error` when
// none does ("Could not start a Python session. Tried py -3, python, and
// python3." and a line per row) or when something else failed first.
std::shared_ptr<PySession> StartPySession(const PySessionStart& start, std::string& error);

// Sends "CVPY1 <length>\n<payload>" as one buffer, looping over partial
// writes. False with "write(frame) failed (error N, ENAME)." on failure.
bool WriteFrame(PySession& session, const std::string& payload, std::string& error);
// Reads one reply frame, waiting in poll at most 50 ms at a time so that
// `cancel` and `deadline` (MonotonicSeconds) are seen; trims the capture
// files while it waits. Deadline and cancel leave `error` empty.
int ReadFrame(PySession& session, const std::atomic<bool>* cancel, double deadline, std::string& payload,
              std::string& error);

// Where ReadFrameFrom reads: a non-blocking descriptor, whether its writer
// has ended (may be empty), and what to do while it waits (may be empty).
struct PyFrameSource {
    int fd = -1;
    std::function<bool()> exited;
    std::function<void()> idle;
};
// ReadFrame over any source: the kernel's output, or a test's pipe. The
// end of the stream inside a frame is a pipe error, never a wait.
int ReadFrameFrom(const PyFrameSource& source, const std::atomic<bool>* cancel, double deadline,
                  std::string& payload, std::string& error);

// The header rules of the reply reader over what has arrived so far: 0 when
// more bytes are needed, 1 when the header is whole (its length with the
// line feed and the payload length), -1 when the stream is out of step
// (`error` says how).
int ParseFrameHeader(const std::string& buffer, size_t& headerLength, size_t& payloadLength,
                     std::string& error);
