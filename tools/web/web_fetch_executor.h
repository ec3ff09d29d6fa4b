#pragma once

// web_fetch_url's executor: one fetch at a time per window. Start runs on
// the GUI thread and hands the job to a detached WebFetchWorker, which posts
// exactly one EVT_WEB_FETCH_RESULT (app/events.h; id 0, a
// WebFetchResultClientData) unless the window has closed. The cancel flag is
// the window's own (its Stop and its close set it); its address is the token
// under which the open request is registered for AbortWebRequest, so Cancel
// ends a blocked read at once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <wx/event.h>

#include "tools/core/tool_context.h"
#include "tools/web/web_fetch.h"

inline constexpr int kWebFetchMaxTimeoutMs = 15000;

// The worker's time-out: `timeoutMs` within 1..15000, else 15000.
int ClampWebFetchTimeout(int timeoutMs);

// The cancel procedure: the flag, then AbortWebRequest on its token. For a
// window's cancel road, which may outlive the executor.
void CancelWebFetch(const std::shared_ptr<std::atomic<bool>>& cancel);

class WebFetchExecutor {
public:
    using Flag = std::shared_ptr<std::atomic<bool>>;

    // A null cancel flag is made here. `seams` reach every fetch (tests
    // answer names from a table; the product leaves them empty).
    WebFetchExecutor(wxEvtHandler* owner, std::weak_ptr<bool> ownerAlive, Flag cancelFlag = nullptr,
                     WebFetchSeams seams = {});
    // Runs the cancel procedure: a fetch still running ends at once and its
    // worker finishes on its own.
    ~WebFetchExecutor();
    WebFetchExecutor(const WebFetchExecutor&) = delete;
    WebFetchExecutor& operator=(const WebFetchExecutor&) = delete;

    // False, starting nothing and posting nothing, while a fetch runs, for a
    // blank URL, or when the thread cannot start.
    bool Start(const std::string& url, const std::string& commandEcho, const ToolContext& context);
    // CancelWebFetch on this executor's flag.
    void Cancel() { CancelWebFetch(m_cancel); }
    bool Busy() const { return m_busy->load(); }
    const Flag& CancelFlag() const { return m_cancel; }
    const Flag& BusyFlag() const { return m_busy; }

private:
    wxEvtHandler* m_owner;
    std::weak_ptr<bool> m_ownerAlive;
    Flag m_cancel;
    Flag m_busy;
    WebFetchSeams m_seams;
};
