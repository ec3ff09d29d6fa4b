/*
 * Runs Python code in long-lived kernel processes, one per workspace key, so variables survive
 * from call to call. RunAsync claims the busy flag and starts a worker, which finds or starts the
 * workspace's session, sends the code as a JSON frame, waits for the reply and posts one result
 * event to the owner. When the exchange fails, is cancelled or runs out of time, the kernel is
 * killed, its printed output is read back from the capture files, and a notice is left for the
 * workspace's next fresh session. The worker, the trimmer thread and the public methods share one
 * Impl, whose main mutex guards the session map and the notices. Sessions are mostly dropped after
 * that mutex is released, so closing a kernel does not hold up the others.
 */
#include "tools/exec/python_session_manager.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include <wx/event.h>

#include "app/events.h"
#include "app/glyphs.h"
#include "platform/process.h"
#include "platform/worker_count.h"
#include "tools/core/py_session_result.h"
#include "tools/exec/output_capture.h"
#include "tools/exec/py_kernel_launcher.h"
#include "tools/exec/py_session_files.h"

namespace {

constexpr char kSalvageNote[] =
    "[partial output above was salvaged from the capture files after the kill " GLYPH_EM_DASH
    " it may be "
    "incomplete]";
// Closes a bracket that the message in front of it has opened, so it is used only as the end of
// such a message.
constexpr char kStateLostTail[] = "all session variables are lost. The next py call starts a fresh session.]";
// Told to a call whose new session became ready only after Shutdown had begun.
constexpr char kClosingText[] = "[cancelled " GLYPH_EM_DASH " Corvantis is closing]";
constexpr int kTrimIntervalMs = 100;
// How long a kernel whose pipe ended is given to be seen as exited, so its
// exit code can be told.
constexpr double kExitSettleSeconds = 0.5;
// How long a call started from the last result's handler waits for that
// worker to release its session.
constexpr std::chrono::seconds kReleaseWait(2);

// UTF-8 continuation bytes have the top bits 10: 0xA9 & 0xC0 is 0x80, so it is one, while the lead
// byte 0xC3 gives 0xC0 and is not.
bool IsContinuationByte(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Shows an exit code as an unsigned 32-bit number, so -1 reads 4294967295.
std::string Unsigned(int code) {
    return std::to_string(static_cast<uint32_t>(code));
}

// The catch covers only the start of the thread. An exception that leaves the body itself runs on
// the new thread and ends the program.
bool StartDetached(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

std::string PyCallLabel(const std::string& code) {
    // Without a line feed lf is npos, and substr then takes the whole code.
    const size_t lf = code.find('\n');
    std::string line = code.substr(0, lf);
    if (line.size() > kPyLabelLineMaxBytes) {
        // cut is the index of the first byte dropped, valid because the line is longer than the
        // limit. With a two-byte character at bytes 119 and 120, byte 120 is a continuation byte,
        // cut steps back to 119, and the label keeps 119 bytes.
        size_t cut = kPyLabelLineMaxBytes;
        // Byte 120 inside a character: the cut goes before that character.
        while (cut > 0 && IsContinuationByte(static_cast<unsigned char>(line[cut]))) --cut;
        line.resize(cut);
    }
    return "/py " + line + (lf != std::string::npos ? " ..." : "");
}

// Held by shared pointer from both the manager and the running worker, so it lasts until the later
// of the two lets go. No method here holds two of its three mutexes at once; keep it so, or fix an
// order for them.
struct PythonSessionManager::Impl {
    wxEvtHandler* owner = nullptr;
    std::weak_ptr<bool> alive;
    // Cleared by RunAsync, set by Cancel and Shutdown, and polled by the worker while it starts a
    // session or reads a reply. It may be shared with the window, which can then set it as well.
    WindowToolExecutors::Flag cancel;
    // Claimed by RunAsync with a compare-exchange and cleared by the worker as its last step, or
    // by RunAsync itself when no thread could be started.
    WindowToolExecutors::Flag busy = WindowToolExecutors::NewFlag();
    // Serves the idle rule alone. Deadlines and durations use MonotonicSeconds directly, so
    // replacing this clock does not move a timeout.
    Clock clock;
    ThreadStarter startThread;
    std::function<std::vector<PythonProgram>()> programs;
    unsigned long long memoryLimitBytes = kPySessionMemoryLimit;
    // Declared before the sessions, so it outlives them: the kernels it
    // started are closed before its thread ends.
    PyKernelLauncher launcher;

    // Guards sessions, closing, notices and runningKey. Slow work such as starting a kernel or
    // trimming a file is done without it.
    mutable std::mutex mutex;
    // The pointers are shared so that a worker's session stays alive after ResetSession or
    // Shutdown has taken it out of the map.
    std::map<std::string, std::shared_ptr<PySession>> sessions;
    bool closing = false;
    // By session key, why the last session was lost. The next session that starts for the key
    // takes the text away, so it is told once; a failed start leaves it in place.
    std::map<std::string, std::string> notices;
    // The key whose session is in use, empty between calls. CloseIdleSessions passes over it, as a
    // long cell would otherwise look idle.
    std::string runningKey;

    // Set once a call's result is queued, until the next call starts; busy
    // clears after it, and both change under idleMutex.
    std::mutex idleMutex;
    std::condition_variable idleChanged;
    bool resultPosted = false;

    // Works on a plain reference to this Impl, so it must be joined before the manager gives up
    // its shared pointer.
    std::thread trimmer;
    std::mutex trimmerMutex;
    std::condition_variable trimmerWake;
    bool trimmerStop = false;

    // One call's state on its worker.
    struct Call {
        std::string key;
        // In MonotonicSeconds, taken before any session start, so the reported duration includes
        // that start although the timeout does not.
        double start = 0;
        // Null until a session is found or started, and released in PostResult before busy clears.
        std::shared_ptr<PySession> session;
        PySessionResult result;
    };

    void ExecWorker(std::string code, std::string workspace, int32_t timeoutMs,
                    std::vector<PythonProgram> programRows);
    void Exchange(Call& call, int32_t timeoutMs);
    void ReadReply(Call& call, uint32_t requestId, double deadline, int32_t timeoutMs);
    // SIGINT to the kernel's group, then up to 500 ms for its reply or its
    // end, so the cell's cleanup reaches the capture files before the kill.
    void Interrupt(PySession& session);
    void KillAndSalvage(Call& call, const std::string& message, const std::string& reason);
    void PostResult(Call& call);
    void TrimCaptureFiles();
};

// Every return goes through PostResult, which also clears busy. A path that left without it would
// make RunAsync refuse all later calls.
void PythonSessionManager::Impl::ExecWorker(std::string code, std::string workspace, int32_t timeoutMs,
                                            std::vector<PythonProgram> programRows) {
    platform::WorkerScope scope;
    Call call;
    call.start = MonotonicSeconds();
    call.result.label = PyCallLabel(code);
    call.result.code = std::move(code);
    call.key = NormalizeSessionKey(workspace);

    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = sessions.find(call.key);
        if (found != sessions.end()) {
            const std::shared_ptr<PySession>& entry = found->second;
            // The code reported if HasExited does not supply one: -1 for an entry with a process
            // id, 0 for one without. A null entry skips the HasExited call and is handled as
            // exited.
            int exitCode = entry && entry->Pid() > 0 ? -1 : 0;
            if (entry && !entry->HasExited(&exitCode)) {
                // The reference and runningKey are taken under the same lock as the lookup, so
                // neither a reset nor an idle sweep can end the session in between.
                call.session = entry;
                runningKey = call.key;
            } else {
                call.result.previousExited = true;
                call.result.previousExitCode = exitCode;
                // Its process has ended, so closing it here is quick.
                sessions.erase(found);
            }
        }
    }

    // The start runs without the mutex, so SessionPid, ResetSession and Shutdown need not wait for
    // an interpreter to come up. The cancel flag goes along so that a stop can reach the start
    // too.
    if (!call.session) {
        PySessionStart start;
        start.workspace = workspace;
        start.key = call.key;
        start.programs = std::move(programRows);
        start.cancel = cancel.get();
        start.launcher = &launcher;
        start.memoryLimitBytes = memoryLimitBytes;
        std::string error;
        std::shared_ptr<PySession> session = StartPySession(start, error);
        if (!session) {
            call.result.stderrText = error;
            call.result.cancelled = cancel->load();
            PostResult(call);
            return;
        }
        session->SetLastUse(clock());
        call.result.newSession = true;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Looked up only after the start has succeeded, so a failed start does not use up the
            // explanation.
            const auto notice = notices.find(call.key);
            if (notice != notices.end()) {
                call.result.notice = std::move(notice->second);
                notices.erase(notice);
            }
        }
        bool closingNow = false;
        std::shared_ptr<PySession> replaced;  // released after the unlock
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Shutdown sets closing and empties the map under this same mutex. Either the flag is
            // seen here, or the new entry is in the map in time to be taken out by Shutdown;
            // without the check a session could be added after the map was emptied.
            closingNow = closing;
            if (!closingNow) {
                std::shared_ptr<PySession>& slot = sessions[call.key];
                // Normally null, since operator[] has just made the slot. A session that did stand
                // there is moved out, so that it does not end under the lock.
                replaced = std::move(slot);
                slot = session;
                runningKey = call.key;
            }
        }
        replaced.reset();
        if (closingNow) {
            call.result.cancelled = true;
            call.result.stderrText = kClosingText;
            PostResult(call);
            return;  // the new session closes with this worker's reference
        }
        call.session = std::move(session);
    }

    call.result.interpreter = call.session->Interpreter();
    call.result.pythonVersion = call.session->PythonVersion();
    Exchange(call, timeoutMs);
    PostResult(call);
}

// Sends one exec request and hands over to ReadReply. The session must already be in call.session,
// and both ways out leave the result filled for PostResult.
void PythonSessionManager::Impl::Exchange(Call& call, int32_t timeoutMs) {
    PySession& session = *call.session;
    const uint32_t requestId = session.TakeRequestId();
    session.CountExec();
    // The trimmed totals belong to one cell. Left over from the last one, they would be added to
    // this cell's count of dropped bytes.
    session.ResetTrimmed();
    call.result.execNumber = session.ExecCount();

    Poco::JSON::Object request;
    request.set("id", requestId);
    request.set("op", "exec");
    // A byte that is no UTF-8 would make the kernel refuse the whole frame.
    request.set("code", ReplaceInvalidUtf8(call.result.code));
    std::ostringstream text;
    request.stringify(text);
    std::string writeError;
    if (!WriteFrame(session, text.str(), writeError)) {
        // Exit state and kernel stderr are read before the kill, so they tell how the kernel ended
        // by itself and not what the kill did to it.
        int exitCode = -1;
        const bool ended = session.HasExited(&exitCode);
        const std::string kernelStderr = session.CopyStderr();
        // No message is passed because the text is built below. It has to be added afterwards:
        // KillAndSalvage replaces stderrText with the salvaged output.
        KillAndSalvage(call, std::string(),
                       ended ? "crashed (exit " + Unsigned(exitCode) + ")" : "died mid-request");
        std::string& err = call.result.stderrText;
        err += "\n[the Python session died";
        if (ended) err += " (exit " + Unsigned(exitCode) + ")";
        err += std::string(" " GLYPH_EM_DASH " ") + kStateLostTail;
        if (!kernelStderr.empty()) err += "\n[kernel stderr] " + kernelStderr;
        if (!writeError.empty()) err += "\n" + writeError;
        return;
    }
    // The time a session start took does not count against the call.
    ReadReply(call, requestId, MonotonicSeconds() + timeoutMs / 1000.0, timeoutMs);
}

// Waits for the reply frame and turns each outcome into a result. The four failure codes each kill
// the session with their own message and notice; a frame that arrived is parsed, and it too costs
// the session if it makes no sense.
void PythonSessionManager::Impl::ReadReply(Call& call, uint32_t requestId, double deadline,
                                           int32_t timeoutMs) {
    PySession& session = *call.session;
    PySessionResult& result = call.result;
    std::string payload;
    std::string readError;
    const int code = ReadFrame(session, cancel.get(), deadline, payload, readError);
    // Call it only after KillAndSalvage, which overwrites stderrText, and with kernel stderr
    // copied before the kill.
    auto appendKernelNotes = [&](const std::string& kernelStderr) {
        if (!kernelStderr.empty()) result.stderrText += "\n[kernel stderr] " + kernelStderr;
        if (!readError.empty()) result.stderrText += "\n" + readError;
    };
    if (code == kPyFrameDeadline) {
        result.timedOut = true;
        // Whole seconds, rounded down: 30000 ms reads "30s" and 1500 ms reads "1s".
        const std::string seconds = std::to_string(timeoutMs / 1000);
        Interrupt(session);
        KillAndSalvage(call,
                       "[timed out after " + seconds + "s " GLYPH_EM_DASH " the Python session was killed; " +
                           kStateLostTail,
                       "timed out after " + seconds + "s and was killed");
        return;
    }
    if (code == kPyFrameCancelled) {
        result.cancelled = true;
        Interrupt(session);
        KillAndSalvage(
            call,
            std::string("[cancelled " GLYPH_EM_DASH " the Python session was killed; ") + kStateLostTail,
            "was cancelled and killed");
        return;
    }
    if (code == kPyFramePipeError) {
        int exitCode = 0;
        const double settle = MonotonicSeconds() + kExitSettleSeconds;
        while (!session.HasExited() && MonotonicSeconds() < settle)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!session.HasExited(&exitCode)) exitCode = 0;
        const std::string n = Unsigned(exitCode);
        const std::string kernelStderr = session.CopyStderr();
        KillAndSalvage(call, "[the Python session died (exit " + n + ") " GLYPH_EM_DASH " " + kStateLostTail,
                       "crashed (exit " + n + ")");
        appendKernelNotes(kernelStderr);
        return;
    }
    if (code == kPyFrameDesync) {
        const std::string kernelStderr = session.CopyStderr();
        KillAndSalvage(call,
                       "[the session's frame protocol desynced " GLYPH_EM_DASH
                       " the session was killed rather "
                       "than resynced; " +
                           std::string(kStateLostTail),
                       "hit the protocol desync guard and was killed");
        appendKernelNotes(kernelStderr);
        return;
    }

    std::string parseError;
    // Failures in here, thrown or found by a check, end up in parseError, the one thing tested
    // after the block. Fields already filled by then do no harm, as the salvage replaces both
    // output texts.
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var parsed = parser.parse(payload);
        Poco::JSON::Object::Ptr reply;
        // Valid JSON that is an array or a bare value leaves reply null and is refused.
        if (parsed.type() == typeid(Poco::JSON::Object::Ptr))
            reply = parsed.extract<Poco::JSON::Object::Ptr>();
        if (!reply) {
            parseError = "response is not a JSON object";
        } else {
            const Poco::Dynamic::Var id = reply->get("id");
            // A missing id counts as 0, and one that cannot be converted throws and becomes a
            // parse error.
            const uint64_t gotId = id.isEmpty() ? 0 : id.convert<uint64_t>();
            // The id ties the reply to this request, so an answer to another cell is not shown as
            // this one's.
            if (gotId != requestId) {
                parseError = "response id " + std::to_string(gotId) + " does not match request id " +
                             std::to_string(requestId);
            } else {
                // A missing key or a value of another type gives an empty string and does not fail
                // the reply.
                auto text = [&](const char* key) {
                    const Poco::Dynamic::Var value = reply->get(key);
                    return value.isString() ? value.extract<std::string>() : std::string();
                };
                // Only a JSON true counts; a number or a string reads as false.
                auto flag = [&](const char* key) {
                    const Poco::Dynamic::Var value = reply->get(key);
                    return value.isBoolean() && value.extract<bool>();
                };
                result.ok = flag("ok");
                result.stdoutText = text("stdout");
                result.stderrText = text("stderr");
                result.excType = text("exc_type");
                result.excMessage = text("exc_message");
                result.traceback = text("traceback");
                // Missing, non-numeric and negative values become 0, which also keeps a negative
                // number from being cast to an unsigned type.
                auto count = [&](const char* key) -> uint64_t {
                    const Poco::Dynamic::Var value = reply->get(key);
                    if (!value.isNumeric()) return 0;
                    const double number = value.convert<double>();
                    return number > 0 ? static_cast<uint64_t>(number) : 0;
                };
                // A capped stream ends on a line boundary with a note of what
                // was dropped. The cell has ended: one last trim counts what
                // came since the trimmer's last look, and what the file keeps
                // is the kernel's size up to the kept length; the rest is what
                // the trims cut.
                const bool outCapped = flag("stdout_truncated");
                const bool errCapped = flag("stderr_truncated");
                if (outCapped || errCapped)
                    session.AddTrimmed(TrimCaptureFile(session.Folder() + "/" + kKernelOutLogName),
                                       TrimCaptureFile(session.Folder() + "/" + kKernelErrLogName));
                // If the kernel reports the keep length plus 100 bytes, only the keep length
                // counts here. The other 100 were cut by the trim and are already in the trimmed
                // total, so they are not added twice.
                auto kept = [](uint64_t size) { return std::min<uint64_t>(size, kCaptureFileKeepBytes); };
                if (outCapped)
                    EndCappedText(result.stdoutText, kept(count("stdout_bytes")) + session.TrimmedOut());
                if (errCapped)
                    EndCappedText(result.stderrText, kept(count("stderr_bytes")) + session.TrimmedErr());
                result.truncated = flag("stdout_truncated") || flag("stderr_truncated");
                // Added only to a reply that was read properly; the kill paths return with their
                // own account of the lost state.
                if (result.previousExited)
                    result.stderrText = "[the previous Python session had exited (code " +
                                        std::to_string(result.previousExitCode) +
                                        ") " GLYPH_EM_DASH
                                        " a fresh session was started; variables from "
                                        "earlier py calls are gone.]\n" +
                                        result.stderrText;
            }
        }
    } catch (const Poco::Exception& e) {
        parseError = e.displayText();
    } catch (const std::exception& e) {
        parseError = e.what();
    }
    if (parseError.empty()) return;
    // Copied before the kill, like the other failure paths do, and appended once the salvage has
    // set stderrText.
    const std::string kernelStderr = session.CopyStderr();
    KillAndSalvage(call,
                   "[the session sent an unreadable response " GLYPH_EM_DASH " the session was killed; " +
                       std::string(kStateLostTail),
                   "sent an unreadable response and was killed");
    result.stderrText += "\nparse error: " + parseError;
    if (!kernelStderr.empty()) result.stderrText += "\n[kernel stderr] " + kernelStderr;
}

void PythonSessionManager::Impl::Interrupt(PySession& session) {
    // A process id of 0 or 1 must not be signalled as a group: POSIX kill takes a negated 0 as the
    // sender's own group and a negated 1 as nearly every process.
    if (session.Killed() || session.Pid() <= 1) return;
    platform::KillProcessGroup(session.Pid(), SIGINT);
    // The reply (or the end) tells that the cell's finally blocks ran; no
    // cancel flag here, the call is being stopped already.
    std::string payload;
    // Payload, error and return code are all dropped. Whatever comes back, the caller goes on to
    // KillAndSalvage, so a late reply does not turn a stopped call into a finished one.
    std::string error;
    ReadFrame(session, nullptr, MonotonicSeconds() + kPyInterruptGraceSeconds, payload, error);
}

// Ends the session and rebuilds the output from its capture files. The message goes to this call's
// stderr, the reason into the notice for the next session. Both output texts are replaced, so
// callers add their own lines afterwards.
void PythonSessionManager::Impl::KillAndSalvage(Call& call, const std::string& message,
                                                const std::string& reason) {
    PySession& session = *call.session;
    // The kill comes before the files are read, so the kernel is no longer writing to them. The
    // session object itself stays alive through call.session, which is still needed for its
    // folder.
    session.Kill();
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = sessions.find(session.Key());
        // A reset or Shutdown may have removed the session during the call, so the entry is erased
        // only if it is still this very session.
        if (found != sessions.end() && found->second == call.session) sessions.erase(found);
        // A timeout of 30000 ms in the fourth cell leaves "timed out after 30s and was killed at
        // exec #4", which PostResult later sets into the fresh session's line. It replaces a "was
        // reset" left during the same call.
        if (!reason.empty())
            notices[call.key] = reason + " at exec #" + std::to_string(call.result.execNumber);
    }
    PySessionResult& result = call.result;
    // Also tells PostResult not to stamp a last use on the dead session.
    result.stateLost = true;
    bool outCut = false;
    bool errCut = false;
    result.stdoutText = ReadCaptureFileHead(session.Folder() + "/" + kKernelOutLogName, outCut);
    result.stderrText = ReadCaptureFileHead(session.Folder() + "/" + kKernelErrLogName, errCut);
    result.truncated = outCut || errCut;
    if (!result.stdoutText.empty() || !result.stderrText.empty())
        result.stderrText += std::string("\n") + kSalvageNote;
    if (!message.empty()) result.stderrText += "\n" + message;
}

// The order matters: finish the result, mark it as posted, post it, release the session, then
// clear busy. The result is moved into the event, so nothing may read it after that.
void PythonSessionManager::Impl::PostResult(Call& call) {
    PySessionResult& result = call.result;
    if (!result.notice.empty())
        result.stderrText = "[fresh session " GLYPH_EM_DASH " the previous Python session " + result.notice +
                            "; variables from earlier py calls are lost]\n" + result.stderrText;
    // Idle time counts from the end of a call, so a long cell does not use up its session's 30
    // minutes.
    if (call.session && !result.stateLost) call.session->SetLastUse(clock());
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (runningKey == call.key) runningKey.clear();
    }
    result.durationSeconds = MonotonicSeconds() - call.start;
    wxCommandEvent* event = MakeCommandEvent(EVT_PYTHON_SESSION_RESULT, 0, std::string());
    event->SetClientObject(new PySessionResultClientData(std::move(result)));
    {
        // Set before the event is posted, because the handler may run at once and call RunAsync,
        // which then waits for the release and does not refuse.
        std::lock_guard<std::mutex> lock(idleMutex);
        resultPosted = true;
    }
    PostToAliveHandler(owner, alive, event);
    // After the session is released: a call started from the result's
    // handler may then find the kernel gone, never half-closed.
    call.session.reset();
    {
        // Changed under idleMutex so that a RunAsync that has just tested its condition but not
        // yet gone to sleep cannot miss the notification.
        std::lock_guard<std::mutex> lock(idleMutex);
        busy->store(false);
    }
    idleChanged.notify_all();
}

// Every 100 ms copies the folders under the mutex, then trims the files without it, so slow file
// work does not block calls.
void PythonSessionManager::Impl::TrimCaptureFiles() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(trimmerMutex);
            // The condition ends the wait as soon as a stop is asked for, and also ignores wakeups
            // that come for no reason.
            trimmerWake.wait_for(lock, std::chrono::milliseconds(kTrimIntervalMs),
                                 [this] { return trimmerStop; });
            if (trimmerStop) return;
        }
        // Folders only: a session is never ended on this thread.
        std::vector<std::pair<std::string, std::string>> folders;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const auto& [key, session] : sessions)
                if (session && !session->Folder().empty()) folders.emplace_back(key, session->Folder());
        }
        for (const auto& [key, folder] : folders) {
            const uint64_t out = TrimCaptureFile(folder + "/" + kKernelOutLogName);
            const uint64_t err = TrimCaptureFile(folder + "/" + kKernelErrLogName);
            if (out == 0 && err == 0) continue;
            std::lock_guard<std::mutex> lock(mutex);
            // While the mutex was free the session may have been replaced under the same key.
            // Comparing folders keeps the cut bytes from being credited to the new one.
            const auto found = sessions.find(key);
            if (found != sessions.end() && found->second && found->second->Folder() == folder)
                found->second->AddTrimmed(out, err);
        }
    }
}

PythonSessionManager::PythonSessionManager(Parts parts) : m_impl(std::make_shared<Impl>()) {
    Impl& impl = *m_impl;
    impl.owner = parts.owner;
    impl.alive = std::move(parts.alive);
    impl.cancel = parts.cancel ? std::move(parts.cancel) : WindowToolExecutors::NewFlag();
    impl.clock = parts.clock ? std::move(parts.clock) : Clock(MonotonicSeconds);
    impl.startThread = parts.startThread ? std::move(parts.startThread) : ThreadStarter(StartDetached);
    impl.programs = std::move(parts.programs);
    impl.memoryLimitBytes = parts.memoryLimitBytes;
    // Started last, when the fields it uses are set.
    impl.trimmer = std::thread([&impl] { impl.TrimCaptureFiles(); });
}

// Closes the sessions first, then stops and joins the trimmer, and only then lets go of Impl.
// Destroying a thread that was not joined would end the program. A worker may still hold Impl and
// finish on its own.
PythonSessionManager::~PythonSessionManager() {
    Shutdown();
    {
        std::lock_guard<std::mutex> lock(m_impl->trimmerMutex);
        m_impl->trimmerStop = true;
    }
    m_impl->trimmerWake.notify_all();
    m_impl->trimmer.join();
    m_impl.reset();
}

bool PythonSessionManager::RunAsync(const std::string& code, const std::string& workspace,
                                    int32_t timeoutMs) {
    if (code.size() > kPyCodeMaxBytes) return false;
    {
        // The next call of a batch starts from the last result's handler,
        // while that worker may still be releasing its session: it waits for
        // that, and only a call still running refuses it.
        std::unique_lock<std::mutex> idle(m_impl->idleMutex);
        // Passes at once unless a result is posted and busy still set. A call that is still
        // running is thus refused without delay, and a release that takes longer than 2 seconds is
        // refused at the exchange below.
        m_impl->idleChanged.wait_for(idle, kReleaseWait,
                                     [this] { return !m_impl->resultPosted || !m_impl->busy->load(); });
    }
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        if (m_impl->closing) return false;
        // Claimed under the same lock as the closing test, so Shutdown cannot come between the
        // two.
        bool idle = false;
        if (!m_impl->busy->compare_exchange_strong(idle, true)) return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_impl->idleMutex);
        // Cleared only after the claim: a further RunAsync during this call then finds no posted
        // result and is refused without waiting.
        m_impl->resultPosted = false;
    }
    // A stop left from the last call would end this one at once. It is cleared after the claim, so
    // a refused call does not undo the stop of the running one.
    m_impl->cancel->store(false);
    // Chosen on the calling thread and handed over by value, so the worker does not call the
    // programs function itself.
    std::vector<PythonProgram> programs =
        m_impl->programs ? m_impl->programs() : ChoosePythonPrograms(ReadPythonInterpreterSetting());
    // Negative timeouts take the default as well.
    const int32_t limit = timeoutMs > 0 ? timeoutMs : kPyDefaultTimeoutMs;
    // The worker's own reference, which keeps Impl valid if the manager is destroyed during the
    // call.
    std::shared_ptr<Impl> impl = m_impl;
    const bool started =
        m_impl->startThread([impl, code, workspace, limit, programs = std::move(programs)]() mutable {
            impl->ExecWorker(std::move(code), std::move(workspace), limit, std::move(programs));
        });
    // With no worker there is no PostResult to clear the flag, and no result event follows.
    if (!started) m_impl->busy->store(false);
    return started;
}

bool PythonSessionManager::ResetSession(const std::string& workspace) {
    const std::string key = NormalizeSessionKey(workspace);
    std::shared_ptr<PySession> dropped;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        const auto found = m_impl->sessions.find(key);
        if (found == m_impl->sessions.end()) return false;
        // During a running call the worker still holds the session, so the kernel goes on until
        // that call is done, while the next call starts a fresh one.
        dropped = std::move(found->second);
        m_impl->sessions.erase(found);
        m_impl->notices[key] = "was reset";
    }
    dropped.reset();
    return true;
}

size_t PythonSessionManager::CloseIdleSessions() {
    const double now = m_impl->clock();
    std::vector<std::shared_ptr<PySession>> idle;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        for (auto it = m_impl->sessions.begin(); it != m_impl->sessions.end();) {
            // The comparison is strict, so exactly 1800 seconds idle still keeps a session.
            if (it->first != m_impl->runningKey && it->second &&
                now - it->second->LastUse() > kPyIdleCloseSeconds) {
                m_impl->notices[it->first] = "was closed after 30 minutes idle";
                // Moved aside so that the kernels close after the unlock; the notice above has to
                // be written while the iterator is still valid.
                idle.push_back(std::move(it->second));
                it = m_impl->sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Counted before the clear, which is what lets the sessions go.
    const size_t count = idle.size();
    idle.clear();
    return count;
}

// Does not wait for a running worker: it raises the flag and drops the map's references, and the
// worker closes its own session when it releases it. A second call, such as the destructor's,
// finds an empty map.
void PythonSessionManager::Shutdown() {
    m_impl->cancel->store(true);
    std::map<std::string, std::shared_ptr<PySession>> closed;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        m_impl->closing = true;
        closed.swap(m_impl->sessions);
    }
    closed.clear();
}

void PythonSessionManager::Cancel() {
    m_impl->cancel->store(true);
}

bool PythonSessionManager::Busy() const {
    // Still true for a moment after the result event is posted, until the worker has released its
    // session.
    return m_impl->busy->load();
}

pid_t PythonSessionManager::SessionPid(const std::string& workspace) const {
    const std::string key = NormalizeSessionKey(workspace);
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    const auto found = m_impl->sessions.find(key);
    return found != m_impl->sessions.end() && found->second ? found->second->Pid() : 0;
}
