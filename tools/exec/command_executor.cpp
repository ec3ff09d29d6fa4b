/*
 * Carries a PowerShell command from the GUI thread to a detached worker and its outcome back into
 * a card. Both Start overloads fill a request and meet in StartRequest, which claims the shared
 * busy flag, adds the settings a worker must not read itself, and launches a CmdWorkerThread. The
 * worker runs the command, releases the flag and posts a CmdResult, which TakeCommandRunResult
 * later takes out of the event. Once claimed, the flag is released in one of two places: at the
 * end of Entry, or in StartRequest when the thread could not start.
 */
#include "tools/exec/command_executor.h"

#include <wx/fileconf.h>

#include "app/app_config.h"
#include "app/events.h"
#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "tools/core/tool_context.h"
#include "tools/core/tool_run_result.h"
#include "tools/exec/output_capture.h"

namespace {

bool IsBlankCommand(const std::string& command) {
    return command.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
}

// The user's configuration file, as every setting is read; on the GUI
// thread, since the configuration is not for workers.
std::string PowerShellPathSetting() {
    // A configuration that cannot be opened and a key that is not set look the same to callers:
    // both give an empty path.
    std::unique_ptr<wxFileConfig> config = OpenConfig();
    wxString value;
    if (config && config->Read(kPowerShellPathSettingKey, &value)) return value.utf8_string();
    return {};
}

}  // namespace

// Reads the setting through the same helper as StartRequest, so the check and the run that follows
// go by the same path unless the setting changes in between.
std::string PowerShellStartProblem() {
    const std::string setting = PowerShellPathSetting();
    if (!FindPowerShellProgram(setting, nullptr).empty()) return {};
    return PowerShellMissingText(setting, GetConfigFilePath());
}

// Null flags are replaced here, so m_cancel and m_busy can be dereferenced everywhere else without
// a test.
CommandExecutor::CommandExecutor(wxEvtHandler* owner, std::weak_ptr<bool> ownerAlive, Flag cancelFlag,
                                 Flag busyFlag)
    : m_owner(owner),
      m_ownerAlive(std::move(ownerAlive)),
      m_cancel(cancelFlag ? std::move(cancelFlag) : std::make_shared<std::atomic<bool>>(false)),
      m_busy(busyFlag ? std::move(busyFlag) : std::make_shared<std::atomic<bool>>(false)) {}

bool CommandExecutor::Start(const std::string& command, const std::string& workingFolder, int timeoutMs,
                            const std::string& projectRoot) {
    PowerShellRunRequest request;
    request.command = command;
    request.workingFolder = workingFolder;
    request.timeoutMs = timeoutMs;
    request.projectRoot = projectRoot;
    return StartRequest(std::move(request));
}

// Unlike the overload above, this one also hands on the protected store lists; there they keep the
// defaults of the request.
bool CommandExecutor::Start(const std::string& command, const ToolContext& context) {
    PowerShellRunRequest request;
    request.command = command;
    request.workingFolder = context.workingDir;
    request.timeoutMs = context.timeoutMs;
    request.projectRoot = context.projectRoot;
    request.protectedStoreFiles = context.protectedStoreFiles;
    request.protectedStoreFolders = context.protectedStoreFolders;
    return StartRequest(std::move(request));
}

bool CommandExecutor::StartRequest(PowerShellRunRequest request) {
    if (IsBlankCommand(request.command)) return false;
    bool expected = false;
    // Test and claim are one atomic step, so two starts cannot both find the flag free. From here
    // on each way out must see to it that the flag is cleared again.
    if (!m_busy->compare_exchange_strong(expected, true)) return false;
    // Reset only after the claim: a Start refused as busy must not wipe out the cancel request of
    // the command still running.
    m_cancel->exchange(false);
    if (request.timeoutMs <= 0) request.timeoutMs = kPowerShellDefaultTimeoutMs;
    request.cancel = m_cancel;
    request.settingPath = PowerShellPathSetting();
    request.configPath = GetConfigFilePath();
    wxEvtHandler* owner = m_owner;
    std::weak_ptr<bool> alive = m_ownerAlive;
    // The callback holds copies of the owner and its alive token, not `this`, because the executor
    // may be gone while the command still reports lines.
    request.progress = [owner, alive](const std::string& line) {
        auto* event = MakeCommandEvent(EVT_COMMAND_PROGRESS, 0, std::string());
        event->SetString(Utf8ToWx(line));
        PostToAliveHandler(owner, alive, event);
    };
    auto* worker = new CmdWorkerThread(m_owner, std::move(request), m_busy, m_ownerAlive);
    if (worker->Create() != wxTHREAD_NO_ERROR || worker->Run() != wxTHREAD_NO_ERROR) {
        // A detached thread that never ran is deleted by hand.
        delete worker;
        // Entry will not run, so nothing else would release the flag and each later Start would be
        // refused as busy.
        m_busy->exchange(false);
        auto* event = MakeCommandEvent(EVT_COMMAND_ERROR, 0, std::string());
        event->SetString("Failed to start command worker thread.");
        PostToAliveHandler(m_owner, m_ownerAlive, event);
        return false;
    }
    return true;
}

CmdWorkerThread::CmdWorkerThread(wxEvtHandler* owner, PowerShellRunRequest request,
                                 CommandExecutor::Flag busy, std::weak_ptr<bool> alive)
    : wxThread(wxTHREAD_DETACHED),
      m_owner(owner),
      m_request(std::move(request)),
      m_busy(std::move(busy)),
      m_alive(std::move(alive)) {
    // Covers a request that did not come through StartRequest, which has already replaced zero and
    // negative timeouts.
    if (m_request.timeoutMs == 0) m_request.timeoutMs = kPowerShellDefaultTimeoutMs;
}

wxThread::ExitCode CmdWorkerThread::Entry() {
    CmdResult result;
    result.command = m_request.command;
    const double t0 = MonotonicSeconds();
    RunPowerShellCommand(m_request, result);
    result.durationS = MonotonicSeconds() - t0;
    // Cleared before the post, so the next Start may already succeed.
    m_busy->exchange(false);
    auto* event = MakeCommandEvent(EVT_COMMAND_RESULT, 0, std::string());
    event->SetClientObject(new CmdResultClientData(std::move(result)));
    PostToAliveHandler(m_owner, m_alive, event);
    // A detached thread cannot be joined, so nobody reads this exit code; the result travels in
    // the event alone.
    return nullptr;
}

std::vector<std::string> CommandResultChips(const CmdResult& result) {
    std::vector<std::string> chips;
    // The order is the precedence: the first chip names one outcome only. A run marked both
    // cancelled and timed out shows "cancelled", and the exit code appears only when none of the
    // three flags is set.
    if (result.notStarted)
        chips.push_back("not run");
    else if (result.cancelled)
        chips.push_back("cancelled");
    else if (result.timedOut)
        chips.push_back("timed out");
    else
        chips.push_back("exit " + std::to_string(result.exitCode));
    chips.push_back(FormatFixed(result.durationS, "", result.durationS < 10 ? 2 : 1) + "s");
    if (result.truncated) chips.push_back("truncated");
    // The helper wording needs backgroundStopped as well; buildHelpersCleaned by itself adds no
    // chip.
    if (result.backgroundStopped)
        chips.push_back(result.buildHelpersCleaned ? "build helpers cleaned" : "background stopped");
    return chips;
}

// Takes the result by value so that the large texts can be moved into the card instead of copied.
ToolRunResult MakeCommandRunResult(CmdResult result) {
    ToolRunResult run;
    run.toolName = "powershell";
    run.icon = GLYPH_GEAR;
    run.title = "PowerShell";
    run.commandEcho = result.command;
    run.chips = CommandResultChips(result);
    run.body = std::move(result.stdoutText);
    run.error = std::move(result.stderrText);
    run.detail = "powershell";
    run.presentedFiles = std::move(result.presentedFiles);
    return run;
}

std::string CommandErrorText(const std::string& eventText) {
    return "Command error: " + eventText;
}

bool TakeCommandRunResult(wxCommandEvent& event, ToolRunResult& result, bool& cancelled) {
    const auto command = TakeClientData<CmdResultClientData>(event);
    if (!command) return false;
    // Read before the next line moves the result away. When the event carries no data, both output
    // parameters keep what they held.
    cancelled = command->Result().cancelled;
    result = MakeCommandRunResult(std::move(command->Result()));
    return true;
}
