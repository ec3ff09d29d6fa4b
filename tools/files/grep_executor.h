#pragma once

// grep's executor: one search at a time per window. Start runs on the GUI
// thread and hands the search to a detached GrepWorker; the worker posts
// exactly one EVT_GREP_RESULT (id 0, client object a GrepResultClientData
// the receiver detaches and owns) unless the window has closed. The cancel
// and busy flags are shared atomics, so they can be the window's own (its
// Stop and its close set the cancel flag) and outlive the executor while a
// search runs.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wx/clntdata.h>
#include <wx/event.h>

#include "tools/core/tool_context.h"
#include "tools/files/grep_arguments.h"

wxDECLARE_EVENT(EVT_GREP_RESULT, wxCommandEvent);

struct GrepResult {
    std::string commandEcho;
    std::vector<std::string> chips;
    std::string body;
    std::string error;  // set only when nothing could be searched (or the target is refused)
    std::string detail;
    double elapsedSeconds = 0;
    bool cancelled = false;
    bool timedOut = false;
};

class GrepResultClientData : public wxClientData {
public:
    explicit GrepResultClientData(GrepResult result) : m_result(std::move(result)) {}
    GrepResult& Result() { return m_result; }

private:
    GrepResult m_result;
};

struct ToolRunResult;

// The tool card record of a finished search: tool "grep", title "Grep".
ToolRunResult MakeGrepRunResult(GrepResult result);

class GrepExecutor {
public:
    using Flag = std::shared_ptr<std::atomic<bool>>;

    // Null flags are made here; the window passes its own to share them.
    GrepExecutor(wxEvtHandler* owner, std::weak_ptr<bool> ownerAlive, Flag cancelFlag = nullptr,
                 Flag busyFlag = nullptr);
    GrepExecutor(const GrepExecutor&) = delete;
    GrepExecutor& operator=(const GrepExecutor&) = delete;

    // False, starting nothing and posting nothing, while a search runs, for
    // an empty pattern or more than 50 context lines, or when the thread
    // cannot start.
    bool Start(const std::string& pattern, const std::string& target, const std::string& commandEcho,
               const ToolContext& context, uint64_t contextLines);
    // The running search ends at its next check and still posts its result.
    void Cancel() { m_cancel->exchange(true); }
    bool Busy() const { return m_busy->load(); }
    const Flag& CancelFlag() const { return m_cancel; }
    const Flag& BusyFlag() const { return m_busy; }

private:
    wxEvtHandler* m_owner;
    std::weak_ptr<bool> m_ownerAlive;
    Flag m_cancel;
    Flag m_busy;
};
