/*
 * Runs one search on its own thread and moves the outcome, with the command echo, into a single
 * result event for the owner. Entry keeps a fixed order: search, post the event, then clear the
 * shared busy flag. Cancellation travels the other way, through a flag that the search reads while
 * it runs.
 */
#include "tools/files/grep_worker.h"

#include "app/events.h"
#include "tools/core/tool_format.h"
#include "tools/files/grep_executor.h"
#include "tools/files/grep_search.h"

// A detached wxThread deletes itself, so the object must come from new and cannot be joined.
GrepWorker::GrepWorker(wxEvtHandler* owner, std::weak_ptr<bool> ownerAlive,
                       std::shared_ptr<std::atomic<bool>> cancel, std::shared_ptr<std::atomic<bool>> busy,
                       std::string pattern, std::string target, std::string commandEcho, ToolContext context,
                       uint64_t contextLines)
    : wxThread(wxTHREAD_DETACHED),
      m_owner(owner),
      m_ownerAlive(std::move(ownerAlive)),
      m_cancel(std::move(cancel)),
      m_busy(std::move(busy)),
      m_pattern(std::move(pattern)),
      m_target(std::move(target)),
      m_commandEcho(std::move(commandEcho)),
      m_context(std::move(context)),
      m_contextLines(contextLines) {}

GrepWorker::~GrepWorker() = default;

wxThread::ExitCode GrepWorker::Entry() {
    const int64_t start = SteadyNowNs();
    GrepResult result;
    result.commandEcho = m_commandEcho;
    // The flag goes in by reference; the shared pointer held by this object keeps it alive for the
    // whole search.
    GrepOutcome outcome = RunGrepSearch(m_pattern, m_target, m_contextLines, m_context, *m_cancel, start);
    result.chips = std::move(outcome.chips);
    result.body = std::move(outcome.body);
    result.error = std::move(outcome.error);
    result.detail = std::move(outcome.detail);
    result.elapsedSeconds = outcome.elapsedSeconds;
    result.cancelled = outcome.cancelled;
    result.timedOut = outcome.timedOut;
    wxCommandEvent* event = MakeCommandEvent(EVT_GREP_RESULT, 0, std::string());
    event->SetClientObject(new GrepResultClientData(std::move(result)));
    PostToAliveHandler(m_owner, m_ownerAlive, event);
    // After the post: a new search may start as soon as this one's result is
    // on its way.
    m_busy->exchange(false);
    return static_cast<ExitCode>(nullptr);
}
