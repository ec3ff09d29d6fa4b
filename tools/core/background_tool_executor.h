#pragma once

// Runs a tool whose policy asks for the background worker on a thread of its
// own, one at a time, and posts the result to its handler as
// EVT_TOOL_WORKER_RESULT (a ToolWorkerResult client object, which the
// receiver deletes). The context is
// copied; the worker never touches the history or a window. Destroying the
// executor asks a running tool to stop and joins its thread.

#include <atomic>
#include <memory>
#include <thread>

#include <wx/clntdata.h>
#include <wx/event.h>

#include "tools/core/tool_registry.h"

struct ToolWorkerResult : public wxClientData {
    ToolInvocation call;
    DispatchOutcome outcome;
};

class BackgroundToolExecutor {
public:
    BackgroundToolExecutor(wxEvtHandler* handler, std::weak_ptr<bool> alive,
                           std::shared_ptr<std::atomic<bool>> cancel,
                           std::shared_ptr<std::atomic<bool>> busy);
    ~BackgroundToolExecutor();
    BackgroundToolExecutor(const BackgroundToolExecutor&) = delete;
    BackgroundToolExecutor& operator=(const BackgroundToolExecutor&) = delete;

    // False when the worker is busy or the tool is not a background tool.
    bool Start(const ToolInvocation& call, const ToolContext& context);

private:
    wxEvtHandler* m_handler;
    std::weak_ptr<bool> m_alive;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::shared_ptr<std::atomic<bool>> m_busy;
    std::thread m_thread;
};
