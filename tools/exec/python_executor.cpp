/*
 * Runs Python jobs on a worker thread, one at a time, and turns their results into cards. Start
 * claims the busy flag and packs a job; the worker runs the body, times it, releases the flag and
 * posts the result to the owner. The receiver unpacks it with TakePythonRunResult, and
 * MakePythonRunResult builds the card. Executor and worker share the busy and cancel flags.
 */
#include "tools/exec/python_executor.h"

#include "app/events.h"
#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "tools/core/command_policy.h"
#include "tools/core/tool_run_result.h"
#include "tools/exec/output_capture.h"
#include "tools/exec/python_helper_dispatch.h"

namespace {

const char kInstallTool[] = "python_install_package";
const char kThreadStartFailed[] = "Failed to start Python worker thread.";

// The exit code starts at -1, so a job that ends before setting one counts as failed in
// MakePythonRunResult.
PythonRunResult FreshResult(const std::string& tool) {
    PythonRunResult result;
    result.runner = tool;
    result.toolName = tool;
    result.commandEcho = tool;
    result.exitCode = -1;
    return result;
}

void PostResult(wxEvtHandler* owner, const std::weak_ptr<bool>& alive, PythonRunResult result) {
    auto* event = MakeCommandEvent(EVT_PYTHON_RESULT, 0, std::string());
    event->SetClientObject(new PythonRunResultClientData(std::move(result)));
    PostToAliveHandler(owner, alive, event);
}

}  // namespace

// Missing flags are made here, so m_cancel and m_busy are never null and the other methods use
// them unchecked.
PythonExecutor::PythonExecutor(Parts parts)
    : m_owner(parts.owner),
      m_ownerAlive(std::move(parts.ownerAlive)),
      m_cancel(parts.cancel ? std::move(parts.cancel) : std::make_shared<std::atomic<bool>>(false)),
      m_busy(parts.busy ? std::move(parts.busy) : std::make_shared<std::atomic<bool>>(false)),
      m_body(std::move(parts.body)),
      m_secrets(std::move(parts.secrets)),
      m_programs(std::move(parts.programs)) {}

bool PythonExecutor::Start(const std::string& tool, const std::string& args, const std::string& workingDir,
                           uint32_t timeoutMs, uint32_t fallbackMs, const std::string& projectRoot,
                           ScriptLaneLookups lanes) {
    bool expected = false;
    // Test and claim are one step, so two callers cannot both pass. From here the flag is held
    // until the worker or the failed start below clears it.
    if (!m_busy->compare_exchange_strong(expected, true)) return false;
    // Only after the claim: a refused Start must not wipe out a cancel meant for the running job.
    m_cancel->exchange(false);
    PythonJob job;
    job.tool = tool;
    job.args = args;
    job.workingDir = workingDir;
    // With 0 and a fallback of 300000 the limit is 300000; with both 0 it is 15000.
    job.timeoutMs = timeoutMs != 0 ? timeoutMs : fallbackMs;
    if (job.timeoutMs == 0) job.timeoutMs = kPythonDefaultTimeoutMs;
    job.projectRoot = projectRoot;
    job.lanes = std::move(lanes);
    job.programs = m_programs ? m_programs() : ChoosePythonPrograms(ReadPythonInterpreterSetting());
    job.limits.timeoutMs = job.timeoutMs;
    // The flag itself is shared, not its value, so a cancel set later is seen through the job's
    // limits.
    job.limits.cancel = m_cancel;
    // Only a user script gets the keys: the helpers are ours and need none.
    if (tool == "python_run_script" && m_secrets) job.limits.env = m_secrets();
    // The worker gets its own job and shared flags and holds no pointer to the executor. Being
    // detached it deletes itself after running, so the pointer must not be used once Run has
    // succeeded.
    auto* worker = new PythonWorkerThread(m_owner, m_ownerAlive, std::move(job), m_body, m_busy);
    if (worker->Create() != wxTHREAD_NO_ERROR || worker->Run() != wxTHREAD_NO_ERROR) {
        // A detached thread that never ran is deleted by hand.
        delete worker;
        // No worker will clear the flag now; left set, it would make each later Start return
        // false.
        m_busy->exchange(false);
        auto* event = MakeCommandEvent(EVT_PYTHON_ERROR, 0, std::string());
        event->SetString(kThreadStartFailed);
        PostToAliveHandler(m_owner, m_ownerAlive, event);
        return false;
    }
    return true;
}

bool PythonExecutor::StartInstall(const std::string& package, const std::string& workingDir,
                                  uint32_t timeoutMs) {
    // An early look, so that a bad name given while a job runs posts nothing. The binding claim is
    // the one in Start.
    if (m_busy->load()) return false;
    std::string name;
    std::string error;
    if (!NormalizePipPackageName(package, name, error)) {
        // The refusal travels as an ordinary failed result with exit code -1, and the busy flag is
        // never taken for it.
        PythonRunResult refused = FreshResult(kInstallTool);
        refused.stderrText = error;
        PostResult(m_owner, m_ownerAlive, std::move(refused));
        return true;
    }
    return Start(kInstallTool, name, workingDir, timeoutMs, kPythonInstallFallbackMs, "");
}

PythonWorkerThread::PythonWorkerThread(wxEvtHandler* owner, std::weak_ptr<bool> ownerAlive, PythonJob job,
                                       PythonJobBody body, PythonExecutor::Flag busy)
    : wxThread(wxTHREAD_DETACHED),
      m_owner(owner),
      m_ownerAlive(std::move(ownerAlive)),
      m_job(std::move(job)),
      m_body(std::move(body)),
      m_busy(std::move(busy)) {}

wxThread::ExitCode PythonWorkerThread::Entry() {
    PythonRunResult result = FreshResult(m_job.tool);
    const double t0 = MonotonicSeconds();
    try {
        RunTool(result);
    } catch (const std::exception& e) {
        // A job never throws to its caller: the failure is the result.
        result.exitCode = -1;
        // Replaces the error text only; other fields the body had already filled, such as its
        // output, are still posted.
        result.stderrText = std::string("The Python job failed: ") + e.what();
    }
    result.durationSeconds = MonotonicSeconds() - t0;
    // Cleared before the post, so the receiver may start the next job.
    m_busy->exchange(false);
    PostResult(m_owner, m_ownerAlive, std::move(result));
    return nullptr;
}

void PythonWorkerThread::RunTool(PythonRunResult& result) {
    if (m_body)
        m_body(m_job, result);
    else
        RunPythonHelperTool(m_job, result);
}

// Standard output stays the body even when the job failed. The result is taken by value because
// its texts are moved into the card.
ToolRunResult MakePythonRunResult(PythonRunResult result) {
    ToolRunResult run;
    run.toolName = !result.toolName.empty() ? result.toolName : result.runner;
    run.icon = GLYPH_GEAR;
    run.title = run.toolName;
    run.commandEcho = result.commandEcho;
    // One chip tells how the job ended: cancelled wins over timed out, and either hides the exit
    // code.
    if (result.cancelled)
        run.chips.push_back("cancelled");
    else if (result.timedOut)
        run.chips.push_back("timed out");
    else
        run.chips.push_back("exit " + std::to_string(result.exitCode));
    run.chips.push_back(FormatFixed(result.durationSeconds, "", result.durationSeconds < 10 ? 2 : 1) + "s");
    if (result.truncated) run.chips.push_back("truncated");
    if (!result.interpreter.empty()) run.chips.push_back(result.interpreter);
    run.body = std::move(result.stdoutText);
    const bool failed = result.exitCode != 0 || result.timedOut || result.cancelled;
    // A successful job that printed nothing also shows its standard error here, so the card does
    // not lose it. With output present the text is appended on a new line instead: "done" and
    // "warn" become two lines.
    if (failed || run.body.empty())
        run.error = std::move(result.stderrText);
    else if (!result.stderrText.empty())
        run.body += (run.body.back() == '\n' ? "" : "\n") + result.stderrText;
    run.presentedFiles = std::move(result.presentedFiles);
    return run;
}

// On false `result` is left as it was. Otherwise its content is moved out, and the emptied client
// object is freed on return.
bool TakePythonRunResult(wxCommandEvent& event, PythonRunResult& result) {
    const auto python = TakeClientData<PythonRunResultClientData>(event);
    if (!python) return false;
    result = std::move(python->Result());
    return true;
}
