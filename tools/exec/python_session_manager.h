#pragma once

// The persistent Python sessions of one window: at most one live kernel per
// conversation workspace (keyed exactly by NormalizeSessionKey), at most one
// py call at a time. RunAsync hands the call to a detached worker that holds
// the shared Impl, so a window may go while its last call ends; the result
// arrives as one EVT_PYTHON_SESSION_RESULT (a PySessionResultClientData)
// through PostToAliveHandler. A call that is stopped or times out gets
// SIGINT first, so the cell's finally blocks run and print into the capture
// files, and its kernel is killed at most 500 ms later in any case; what it
// printed is salvaged and the next call for the workspace is told why its
// variables are gone. A trimmer thread keeps the capture files bounded; the
// destructor joins it.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/startup_tables.h"
#include "tools/core/window_tool_executors.h"
#include "tools/exec/py_session.h"

class wxEvtHandler;

inline constexpr size_t kPyCodeMaxBytes = 524288;
inline constexpr size_t kPyLabelLineMaxBytes = 120;
inline constexpr int32_t kPyDefaultTimeoutMs = 30000;
inline constexpr double kPyIdleCloseSeconds = 1800;
// From SIGINT to the kill of a stopped or timed-out call.
inline constexpr double kPyInterruptGraceSeconds = 0.5;

// "/py " and the code's first line, cut to at most 120 bytes before the
// character that holds byte 120, then " ..." when the code has more lines
// (a cut single line gets none). The card's echo and the result's label.
std::string PyCallLabel(const std::string& code);

class PythonSessionManager {
public:
    // The idle rule's clock, in seconds.
    using Clock = std::function<double()>;
    // Runs `body` on a detached thread; false when none could be started.
    using ThreadStarter = std::function<bool(std::function<void()> body)>;

    struct Parts {
        wxEvtHandler* owner = nullptr;  // receives EVT_PYTHON_SESSION_RESULT
        std::weak_ptr<bool> alive;
        // The window's py cancel flag (WindowToolExecutors::pythonSessionCancel);
        // null: one of its own.
        WindowToolExecutors::Flag cancel;
        // Read on the GUI thread at each call. Empty: the PythonInterpreterPath
        // setting's choice.
        std::function<std::vector<PythonProgram>()> programs;
        Clock clock;                // empty: MonotonicSeconds
        ThreadStarter startThread;  // empty: a detached std::thread
        unsigned long long memoryLimitBytes = kPySessionMemoryLimit;
    };

    explicit PythonSessionManager(Parts parts);
    // Shutdown, then the trimmer is stopped and joined.
    ~PythonSessionManager();
    PythonSessionManager(const PythonSessionManager&) = delete;
    PythonSessionManager& operator=(const PythonSessionManager&) = delete;

    // False, changing nothing, while a call runs, for code above 524288
    // bytes, after Shutdown, or when the worker thread cannot start (busy is
    // cleared again). A timeout of 0 means 30000 ms.
    bool RunAsync(const std::string& code, const std::string& workspace, int32_t timeoutMs);
    // Drops the workspace's session (it closes once no worker holds it);
    // false when it had none.
    bool ResetSession(const std::string& workspace);
    // Closes every session but the running call's that has been idle more
    // than 30 minutes; returns how many.
    size_t CloseIdleSessions();
    // Cancels the running call and closes every session; RunAsync refuses
    // from now on.
    void Shutdown();
    // The agent loop's stop: sets the cancel flag, nothing else.
    void Cancel();
    bool Busy() const;
    // The live kernel of a workspace, 0 when it has none.
    pid_t SessionPid(const std::string& workspace) const;

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};
