#pragma once

// The detached thread of one grep search. It owns copies of everything it
// needs and shares only the executor's two atomic flags; it never touches a
// window: its one result reaches the owner through PostToAliveHandler, which
// drops it once the window has closed. The thread object deletes itself
// when Entry returns.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <wx/event.h>
#include <wx/thread.h>

#include "tools/core/tool_context.h"

class GrepWorker : public wxThread {
public:
    GrepWorker(wxEvtHandler* owner, std::weak_ptr<bool> ownerAlive, std::shared_ptr<std::atomic<bool>> cancel,
               std::shared_ptr<std::atomic<bool>> busy, std::string pattern, std::string target,
               std::string commandEcho, ToolContext context, uint64_t contextLines);
    ~GrepWorker() override;

protected:
    ExitCode Entry() override;

private:
    wxEvtHandler* m_owner;
    std::weak_ptr<bool> m_ownerAlive;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::shared_ptr<std::atomic<bool>> m_busy;
    std::string m_pattern;
    std::string m_target;
    std::string m_commandEcho;
    ToolContext m_context;
    uint64_t m_contextLines;
};
