#pragma once

// The Python tools' executor: one job at a time per window. Start runs on
// the GUI thread, takes the busy flag by compare-and-set, clears the cancel
// flag, reads the interpreter choice (and, for python_run_script only, the
// stored keys as environment variables) and hands the job to a detached
// PythonWorkerThread. The worker runs the job body, clears busy and posts
// exactly one EVT_PYTHON_RESULT with a PythonRunResultClientData unless the
// window has closed; EVT_PYTHON_ERROR when the thread cannot start. The
// flags are shared atomics, so they can be the window's own (the cancel
// flag is WindowToolExecutors::pythonCancel) and outlive the executor.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/event.h>
#include <wx/thread.h>

#include "platform/worker_count.h"
#include "tools/core/python_run_result.h"
#include "tools/exec/python_runner.h"

struct ToolRunResult;

inline constexpr uint32_t kPythonDefaultTimeoutMs = 15000;
inline constexpr uint32_t kPythonInstallFallbackMs = 300000;

// Everything one job needs, copied for its worker.
struct PythonJob {
    std::string tool;
    std::string args;
    std::string workingDir;
    uint32_t timeoutMs = kPythonDefaultTimeoutMs;
    std::string projectRoot;  // python_run_script only
    std::vector<PythonProgram> programs;
    PythonProcessLimits limits;  // the timeout, the cancel flag and the keys
};

// Fills the result of one job on the worker thread (the tool dispatch).
using PythonJobBody = std::function<void(const PythonJob& job, PythonRunResult& result)>;

// The default body is the helper table (RunPythonHelperTool,
// tools/exec/python_helper_dispatch.h).

class PythonExecutor {
public:
    using Flag = std::shared_ptr<std::atomic<bool>>;

    struct Parts {
        wxEvtHandler* owner = nullptr;
        std::weak_ptr<bool> ownerAlive;
        Flag cancel;         // null: made here
        Flag busy;           // null: made here
        PythonJobBody body;  // empty: RunPythonHelperTool
        // Read on the GUI thread at each Start. Empty: no keys.
        std::function<PythonEnvList()> secrets;
        // Empty: the PythonInterpreterPath setting's choice.
        std::function<std::vector<PythonProgram>()> programs;
    };

    explicit PythonExecutor(Parts parts);
    PythonExecutor(const PythonExecutor&) = delete;
    PythonExecutor& operator=(const PythonExecutor&) = delete;

    // False, posting nothing, while a job runs; false after posting
    // EVT_PYTHON_ERROR when the worker cannot start. The limit is
    // `timeoutMs`, else `fallbackMs`, else 15000.
    bool Start(const std::string& tool, const std::string& args, const std::string& workingDir,
               uint32_t timeoutMs, uint32_t fallbackMs, const std::string& projectRoot);
    // python_install_package with the normalised name. A refused name starts
    // nothing: its result is posted at once and true returned.
    bool StartInstall(const std::string& package, const std::string& workingDir, uint32_t timeoutMs);

    const Flag& CancelFlag() const { return m_cancel; }
    bool Busy() const { return m_busy->load(); }

private:
    wxEvtHandler* m_owner;
    std::weak_ptr<bool> m_ownerAlive;
    Flag m_cancel;
    Flag m_busy;
    PythonJobBody m_body;
    std::function<PythonEnvList()> m_secrets;
    std::function<std::vector<PythonProgram>()> m_programs;
};

// Runs one job and posts its result; deletes itself when done.
class PythonWorkerThread : public wxThread {
public:
    PythonWorkerThread(wxEvtHandler* owner, std::weak_ptr<bool> ownerAlive, PythonJob job, PythonJobBody body,
                       PythonExecutor::Flag busy);
    ~PythonWorkerThread() override = default;

protected:
    ExitCode Entry() override;
    // The job's body: the helper table, or the body a test handed in.
    void RunTool(PythonRunResult& result);

private:
    wxEvtHandler* m_owner;
    std::weak_ptr<bool> m_ownerAlive;
    PythonJob m_job;
    PythonJobBody m_body;
    PythonExecutor::Flag m_busy;
    platform::WorkerScope m_scope;
};

// The plain card of a finished job: the tool's name as title, the echo,
// stdout as body, stderr as error when the job failed, and its chips.
ToolRunResult MakePythonRunResult(PythonRunResult result);
// Takes the PythonRunResult out of an EVT_PYTHON_RESULT, so the handler
// owns and frees it; false when the event carries none.
bool TakePythonRunResult(wxCommandEvent& event, PythonRunResult& result);
