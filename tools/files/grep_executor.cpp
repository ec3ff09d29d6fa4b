/*
 * Starts a search on its own thread and turns a finished result into a tool card record. The busy
 * flag admits one search at a time, and the worker gets the same flag objects, held by shared
 * pointers.
 */
#include "tools/files/grep_executor.h"

#include <wx/thread.h>

#include "tools/core/tool_run_result.h"
#include "tools/files/grep_worker.h"

wxDEFINE_EVENT(EVT_GREP_RESULT, wxCommandEvent);

GrepExecutor::GrepExecutor(wxEvtHandler* owner, std::weak_ptr<bool> ownerAlive, Flag cancelFlag,
                           Flag busyFlag)
    : m_owner(owner),
      m_ownerAlive(std::move(ownerAlive)),
      m_cancel(cancelFlag ? std::move(cancelFlag) : std::make_shared<std::atomic<bool>>(false)),
      m_busy(busyFlag ? std::move(busyFlag) : std::make_shared<std::atomic<bool>>(false)) {}

// The elapsed time and the cancelled and timed-out marks are not carried over.
ToolRunResult MakeGrepRunResult(GrepResult result) {
    ToolRunResult run;
    run.toolName = "grep";
    run.title = "Grep";
    run.commandEcho = std::move(result.commandEcho);
    run.chips = std::move(result.chips);
    run.body = std::move(result.body);
    run.error = std::move(result.error);
    run.detail = std::move(result.detail);
    return run;
}

bool GrepExecutor::Start(const std::string& pattern, const std::string& target,
                         const std::string& commandEcho, const ToolContext& context, uint64_t contextLines) {
    if (m_busy->load() || pattern.empty() || contextLines > kGrepMaxContextLines) return false;
    // Cleared before the worker exists; a Cancel left from an earlier search would otherwise stop
    // this one too.
    m_cancel->exchange(false);
    m_busy->exchange(true);
    // The worker's copy keeps nothing that belongs to the GUI thread.
    ToolContext copy = context;
    copy.connectionSetup = nullptr;
    copy.history = nullptr;
    copy.referenceResolvers = ToolReferenceResolvers();
    auto* worker = new GrepWorker(m_owner, m_ownerAlive, m_cancel, m_busy, pattern, target, commandEcho,
                                  std::move(copy), contextLines);
    if (worker->Create() != wxTHREAD_NO_ERROR) {
        delete worker;
        // No worker will run, so the flag is reset here; left set, it would make later Start calls
        // return false.
        m_busy->exchange(false);
        return false;
    }
    if (worker->Run() != wxTHREAD_NO_ERROR) {
        // A detached thread that never ran is deleted by hand.
        delete worker;
        m_busy->exchange(false);
        return false;
    }
    // The detached worker deletes itself when it ends, so its pointer must not be used after a
    // successful Run.
    return true;
}
