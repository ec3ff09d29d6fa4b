#pragma once

// The powershell tool's executor: one command at a time per window. Start
// runs on the GUI thread and hands the command to a detached CmdWorkerThread,
// which runs it (powershell_runner.h) and posts exactly one
// EVT_COMMAND_RESULT with a CmdResultClientData unless the window has closed;
// progress lines go out as EVT_COMMAND_PROGRESS. The cancel and busy flags
// are shared atomics, so they can be the window's own and outlive the
// executor while a command runs.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <wx/event.h>
#include <wx/thread.h>

#include "tools/core/cmd_result.h"
#include "tools/exec/powershell_runner.h"

struct ToolContext;

class CommandExecutor {
public:
    using Flag = std::shared_ptr<std::atomic<bool>>;

    // Null flags are made here; the window passes its own to share them.
    CommandExecutor(wxEvtHandler* owner, std::weak_ptr<bool> ownerAlive, Flag cancelFlag = nullptr,
                    Flag busyFlag = nullptr);
    CommandExecutor(const CommandExecutor&) = delete;
    CommandExecutor& operator=(const CommandExecutor&) = delete;

    // False, posting nothing, for a blank command or while a command runs;
    // false after posting EVT_COMMAND_ERROR when the worker cannot start.
    // A timeout of 0 means 300000 ms.
    bool Start(const std::string& command, const std::string& workingFolder, int timeoutMs,
               const std::string& projectRoot);
    // The same, with the working folder, timeout, project and protected
    // stores of a tool call.
    bool Start(const std::string& command, const ToolContext& context);

    const Flag& CancelFlag() const { return m_cancel; }
    const Flag& BusyFlag() const { return m_busy; }
    bool Busy() const { return m_busy->load(); }

private:
    bool StartRequest(PowerShellRunRequest request);

    wxEvtHandler* m_owner;
    std::weak_ptr<bool> m_ownerAlive;
    Flag m_cancel;
    Flag m_busy;
};

// Runs one command and posts its result; deletes itself when done.
class CmdWorkerThread : public wxThread {
public:
    CmdWorkerThread(wxEvtHandler* owner, PowerShellRunRequest request, CommandExecutor::Flag busy,
                    std::weak_ptr<bool> alive);
    ~CmdWorkerThread() override = default;

protected:
    ExitCode Entry() override;

private:
    wxEvtHandler* m_owner;
    PowerShellRunRequest m_request;
    CommandExecutor::Flag m_busy;
    std::weak_ptr<bool> m_alive;
};

// The card of a finished command until the tool result controller makes it:
// "⚙", "PowerShell", the command as echo, stdout as body, stderr as error
// and the chips of its outcome.
struct ToolRunResult;
ToolRunResult MakeCommandRunResult(CmdResult result);
// Why no PowerShell command can run here (PowerShellMissingText), or "" when
// the program is found; on the GUI thread, since it reads the setting. A
// call is checked before it is asked about: no approval for what cannot run.
std::string PowerShellStartProblem();
// "not run" | "cancelled" | "timed out" | "exit <n>", the duration, "truncated", and
// "build helpers cleaned" or "background stopped".
std::vector<std::string> CommandResultChips(const CmdResult& result);
// "Command error: " + the worker error text.
std::string CommandErrorText(const std::string& eventText);
// Takes the CmdResult out of an EVT_COMMAND_RESULT, so this handler owns
// and frees it, and makes its card; false when the event carries none.
bool TakeCommandRunResult(wxCommandEvent& event, ToolRunResult& result, bool& cancelled);
