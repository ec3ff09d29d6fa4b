#pragma once

// The detached thread of one web fetch. It owns copies of everything it
// needs and shares only the executor's two atomic flags; it never touches a
// window: its one result reaches the owner through PostToAliveHandler, which
// drops it once the window has closed. It holds a WorkerScope for its whole
// life, so the process's exit waits for it. The thread object deletes itself
// when Entry returns.

#include <atomic>
#include <memory>
#include <string>

#include <wx/event.h>
#include <wx/thread.h>

#include "platform/worker_count.h"
#include "tools/core/tool_context.h"
#include "tools/web/web_fetch.h"

class WebFetchWorker : public wxThread {
public:
    WebFetchWorker(wxEvtHandler* owner, std::weak_ptr<bool> ownerAlive,
                   std::shared_ptr<std::atomic<bool>> cancel, std::shared_ptr<std::atomic<bool>> busy,
                   std::string url, std::string commandEcho, ToolContext context, WebFetchSeams seams);
    ~WebFetchWorker() override;

protected:
    ExitCode Entry() override;

private:
    platform::WorkerScope m_scope;
    wxEvtHandler* m_owner;
    std::weak_ptr<bool> m_ownerAlive;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::shared_ptr<std::atomic<bool>> m_busy;
    std::string m_url;
    std::string m_commandEcho;
    ToolContext m_context;
    WebFetchSeams m_seams;
};
